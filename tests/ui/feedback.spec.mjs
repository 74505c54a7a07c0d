// Votes on replies and the feedback log in the settings panel's Feedback
// section, driven by clicks as a user would.
import { test, expect, expectToast, FEEDBACK_KEY, storedItems, expectStored, inMemory } from './fixtures.mjs';
import { ollamaStream } from '../support/fake-chat-server.mjs';
import { seedStorage } from './settings-support.mjs';
import {
  SESSION_A,
  SESSION_B,
  settingsFor,
  chatRecord,
  startChat,
  historyOf,
  turnEnded,
  expectStoredSessions,
  replies,
} from './turns-support.mjs';

// Each test starts the page twice (first run, then from seeded storage);
// on a loaded machine that alone can take most of the default time.
test.describe.configure({ timeout: 120_000 });

const msg = (role, content, timestamp, extra = {}) => ({ role, content, timestamp, ...extra });

const section = (page) => page.locator('#feedback-settings');
const items = (page) => section(page).locator('ul.feedback-list > li.feedback-item');
const dialog = (page) => page.locator('#custom-modal-overlay');

function conversation() {
  return [
    msg('user', 'Question one', 1),
    msg('assistant', 'Answer **one** <img src="x" onerror="window.__hacked = true">', 2, { thinking: null }),
    msg('user', 'Question two', 3),
    msg('assistant', 'Answer two', 4, { thinking: null }),
  ];
}

async function openFeedbackSection(page) {
  await page.locator('#settings-button').click();
  await page.locator('.settings-nav-item[data-section="feedback"]').click();
  await expect(section(page)).toBeVisible();
}

async function closePanel(page) {
  await page.locator('.close-settings-panel').click();
  await expect(page.locator('body')).not.toHaveClass(/\bsettings-open\b/);
}

// The colour a theme variable resolves to, for comparing computed colours.
function themeColor(page, variable) {
  return page.evaluate((name) => {
    const probe = document.createElement('span');
    probe.style.color = `var(${name})`;
    document.body.append(probe);
    const color = getComputedStyle(probe).color;
    probe.remove();
    return color;
  }, variable);
}

test('a like and a dislike are recorded once each and listed newest first', async ({ app, page }) => {
  await startChat(app, {
    settings: settingsFor(null),
    sessions: { [SESSION_A]: chatRecord('Chat 1', { history: conversation() }) },
  });
  const first = replies(page).nth(0);
  const before = Date.now();
  await first.locator('.thumb-up').click();
  await expectToast(page, 'success', '感谢您的反馈');
  await expect(first.locator('.thumb-up')).toHaveClass(/\bactive\b/);
  await expect(first.locator('.thumb-up')).toBeDisabled();
  await expect(first.locator('.thumb-down')).toBeDisabled();
  await expect(first.locator('.thumb-down')).not.toHaveClass(/\bactive\b/);
  await expect(replies(page).nth(1).locator('.thumb-up')).toBeEnabled();

  await replies(page).nth(1).locator('.thumb-down').click();
  await expect(replies(page).nth(1).locator('.thumb-down')).toHaveClass(/\bactive\b/);
  await expectToast(page, 'success', '感谢您的反馈', 2);
  // A voted reply's buttons take no further vote.
  await first.locator('.thumb-down').click({ force: true });

  const entries = await inMemory(page, 'feedback');
  expect(entries).toEqual([
    {
      sessionId: SESSION_A,
      messageIndex: 1,
      messageId: '2',
      messageContent: conversation()[1].content,
      feedbackType: 'like',
      timestamp: expect.any(Number),
    },
    {
      sessionId: SESSION_A,
      messageIndex: 3,
      messageId: '4',
      messageContent: 'Answer two',
      feedbackType: 'dislike',
      timestamp: expect.any(Number),
    },
  ]);
  expect(entries[0].timestamp).toBeGreaterThanOrEqual(before - 1000);
  await expectStored(page, (stored) => stored[FEEDBACK_KEY] === JSON.stringify(entries));
  const sessions = await expectStoredSessions(page, (s) => s[SESSION_A].history[3].feedbackSubmitted === 'dislike');
  expect(sessions[SESSION_A].history.map((m) => m.feedbackSubmitted)).toEqual([
    undefined,
    'like',
    undefined,
    'dislike',
  ]);

  await openFeedbackSection(page);
  await expect(items(page)).toHaveCount(2);
  const [newest, oldest] = [items(page).nth(0), items(page).nth(1)];
  await expect(newest.locator('.feedback-item-header .material-symbols-rounded')).toHaveText('thumb_down');
  await expect(oldest.locator('.feedback-item-header .material-symbols-rounded')).toHaveText('thumb_up');
  expect(await newest.locator('.material-symbols-rounded').evaluate((e) => getComputedStyle(e).color)).toBe(
    await themeColor(page, '--error-color'),
  );
  expect(await oldest.locator('.material-symbols-rounded').evaluate((e) => getComputedStyle(e).color)).toBe(
    await themeColor(page, '--success-color'),
  );
  const shownTime = await page.evaluate((t) => new Date(t).toLocaleString(), entries[0].timestamp);
  await expect(oldest.locator('.feedback-timestamp')).toHaveText(shownTime);
  // The voted text is sanitized, not rendered as Markdown.
  await expect(newest.locator('p.feedback-message-content')).toHaveText('Answer two');
  await expect(oldest.locator('p.feedback-message-content')).toContainText('Answer **one**');
  await expect(oldest.locator('p.feedback-message-content img')).toHaveCount(1);
  expect(await oldest.locator('p.feedback-message-content img').getAttribute('onerror')).toBeNull();
  expect(await page.evaluate(() => window.__hacked === true)).toBe(false);
  await expect(section(page).locator('#clear-all-feedback-btn')).toHaveText('Clear all feedback');
});

test('an empty log says so and offers no clear button', async ({ app, page }) => {
  await startChat(app, { settings: settingsFor(null) });
  await openFeedbackSection(page);
  await expect(section(page).locator('p')).toHaveText('No feedback records at this time.');
  await expect(section(page).locator('p')).toHaveCSS('text-align', 'center');
  expect(
    await section(page)
      .locator('p')
      .evaluate((e) => getComputedStyle(e).color),
  ).toBe(await themeColor(page, '--subheading-color'));
  await expect(section(page).locator('#clear-all-feedback-btn')).toHaveCount(0);
  await expect(items(page)).toHaveCount(0);
});

test('clearing asks first, empties the log and makes every reply votable again', async ({ app, page }) => {
  const voted = (type) => [msg('user', 'q', 1), msg('assistant', 'r', 2, { thinking: null, feedbackSubmitted: type })];
  const stored = [
    { sessionId: SESSION_A, messageIndex: 1, messageContent: 'r', feedbackType: 'like', timestamp: 1_700_000_000_000 },
    { sessionId: 'gone', messageIndex: 4, messageContent: 'odd', feedbackType: 'meh', timestamp: 1_700_000_000_500 },
  ];
  // The log and the marks as a previous run left them.
  await seedStorage(app, {
    'ai-assistant-settings': JSON.stringify(settingsFor(null)),
    'ai-assistant-sessions': JSON.stringify({
      [SESSION_A]: chatRecord('Chat 1', { history: voted('like') }),
      [SESSION_B]: chatRecord('Other', { history: voted('dislike'), timestamp: 1_700_000_100_000 }),
    }),
    'ai-assistant-current-session': SESSION_A,
    [FEEDBACK_KEY]: JSON.stringify(stored),
  });
  await expect(replies(page).locator('.thumb-up')).toBeDisabled();

  await openFeedbackSection(page);
  await expect(items(page)).toHaveCount(2);
  // An unknown type is listed as a dislike.
  await expect(items(page).nth(0).locator('.feedback-item-header .material-symbols-rounded')).toHaveText('thumb_down');
  expect(
    await items(page)
      .nth(0)
      .locator('.material-symbols-rounded')
      .evaluate((e) => getComputedStyle(e).color),
  ).toBe(await themeColor(page, '--error-color'));

  await section(page).locator('#clear-all-feedback-btn').click();
  await expect(dialog(page).locator('h4')).toHaveText('确认清除所有反馈？');
  await expect(dialog(page).locator('p')).toHaveText('此操作无法撤销');
  await dialog(page).locator('.modal-cancel-btn').click();
  await expect(items(page)).toHaveCount(2);
  expect(await inMemory(page, 'feedback')).toEqual(stored);

  await section(page).locator('#clear-all-feedback-btn').click();
  await dialog(page).locator('.modal-confirm-btn').click();
  await expectToast(page, 'success', '所有反馈已清除');
  await expect(section(page).locator('p')).toHaveText('No feedback records at this time.');
  await expect(section(page).locator('#clear-all-feedback-btn')).toHaveCount(0);
  expect(await inMemory(page, 'feedback')).toEqual([]);
  await expectStored(page, (s) => s[FEEDBACK_KEY] === '[]');
  const sessions = await expectStoredSessions(page, (s) => !('feedbackSubmitted' in s[SESSION_B].history[1]));
  expect('feedbackSubmitted' in sessions[SESSION_A].history[1]).toBe(false);

  await closePanel(page);
  await expect(replies(page).locator('.thumb-up')).toBeEnabled();
  await expect(replies(page).locator('.thumb-up')).not.toHaveClass(/\bactive\b/);
  await replies(page).locator('.thumb-down').click();
  await expect
    .poll(() => inMemory(page, 'feedback'))
    .toEqual([expect.objectContaining({ sessionId: SESSION_A, messageIndex: 1, feedbackType: 'dislike' })]);
});

test('a regenerated reply comes without a vote while the log keeps the old entry', async ({
  app,
  page,
  chatServer,
}) => {
  chatServer.reply({ contentType: 'application/x-ndjson', body: ollamaStream(['Fresh answer']) });
  await startChat(app, {
    settings: settingsFor(chatServer),
    sessions: {
      [SESSION_A]: chatRecord('Chat 1', {
        history: [msg('user', 'q', 1), msg('assistant', 'Old answer', 2, { thinking: null })],
      }),
    },
  });
  await replies(page).locator('.thumb-up').click();
  await expect(replies(page).locator('.thumb-up')).toBeDisabled();
  await replies(page).locator('.regenerate').click();
  await turnEnded(page);
  const history = await historyOf(page);
  expect(history[1].content).toBe('Fresh answer');
  expect(history[1].feedbackSubmitted).toBeUndefined();
  await expect(replies(page).locator('.thumb-up')).toBeEnabled();
  expect(await inMemory(page, 'feedback')).toEqual([
    expect.objectContaining({ messageIndex: 1, messageContent: 'Old answer', feedbackType: 'like' }),
  ]);
});

test('a stored log that cannot be read is kept aside and the run starts with an empty one', async ({ app, page }) => {
  await app.open();
  const consoleErrors = [];
  page.on('console', (message) => {
    if (message.type() === 'error') consoleErrors.push(message.text());
  });
  await seedStorage(app, { [FEEDBACK_KEY]: '[{"broken"' });
  expect(await inMemory(page, 'feedback')).toEqual([]);
  expect(consoleErrors.some((text) => text.includes(`Unreadable stored value under ${FEEDBACK_KEY}`))).toBe(true);
  await expectToast(
    page,
    'error',
    /^已保存的数据 ai-assistant-feedback 无法读取，原内容已另存为 ai-assistant-feedback\.unreadable-\d+/,
  );
  const asideKeys = (stored) => Object.keys(stored).filter((key) => key.startsWith(`${FEEDBACK_KEY}.unreadable-`));
  await expectStored(page, (stored) => asideKeys(stored).length === 1 && !(FEEDBACK_KEY in stored));
  const stored = await storedItems(page);
  expect(stored[asideKeys(stored)[0]]).toBe('[{"broken"');
});
