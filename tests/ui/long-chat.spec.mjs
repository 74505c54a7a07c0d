// A chat of hundreds of messages is drawn in parts: what is on screen at
// once, the rest in the tasks after, every message in its place.
import { test, expect } from './fixtures.mjs';
import { ollamaStream } from '../support/fake-chat-server.mjs';
import { openSidebar } from './sessions-support.mjs';
import { settingsFor, chatRecord, startChat, turnEnded, messages, SESSION_A, SESSION_B } from './turns-support.mjs';

const LENGTH = 300;
const longHistory = Array.from({ length: LENGTH }, (_, i) => ({
  role: i % 2 ? 'assistant' : 'user',
  content: `message ${i}`,
  timestamp: 1_700_000_000_000 + i,
}));

async function startOnShortChat(app, chatServer, autoScroll) {
  await startChat(app, {
    settings: settingsFor(chatServer, { autoScroll, displayMarkdown: false }),
    sessions: {
      [SESSION_A]: chatRecord('Short', { history: [{ role: 'user', content: 'hi', timestamp: 1 }] }),
      [SESSION_B]: chatRecord('Long', { history: longHistory, timestamp: 1_700_000_100_000 }),
    },
    current: SESSION_A,
  });
  await openSidebar(app.page);
}

// Clicks the long chat's row and counts the messages drawn by the time the
// click has been handled.
const switchAndCount = (page) =>
  page.evaluate((id) => {
    document.querySelector(`[data-session-id="${id}"]`).click();
    return document.querySelectorAll('.chat-list > .message').length;
  }, SESSION_B);

const drawnTexts = (page) =>
  page
    .locator('.chat-list > .message .message-content > .text')
    .evaluateAll((texts) => texts.map((t) => t.textContent));

const expectedTexts = (history) => history.map((m) => m.content);

for (const autoScroll of [true, false]) {
  test(`with auto-scroll ${autoScroll ? 'on the newest' : 'off the oldest'} messages show at once, then every message in order`, async ({
    app,
    page,
    chatServer,
  }) => {
    await startOnShortChat(app, chatServer, autoScroll);
    const atOnce = await switchAndCount(page);
    expect(atOnce).toBeGreaterThan(0);
    expect(atOnce).toBeLessThan(LENGTH);
    const shown = await drawnTexts(page);
    expect(shown[autoScroll ? shown.length - 1 : 0]).toBe(autoScroll ? `message ${LENGTH - 1}` : 'message 0');

    await expect(messages(page)).toHaveCount(LENGTH);
    expect(await drawnTexts(page)).toEqual(expectedTexts(longHistory));
    const view = await page
      .locator('.chat-list')
      .evaluate((list) => ({ top: list.scrollTop, fromEnd: list.scrollHeight - list.scrollTop - list.clientHeight }));
    if (autoScroll) expect(view.fromEnd).toBeLessThanOrEqual(2);
    else expect(view.top).toBe(0);
  });
}

test('a prompt sent before the rest is drawn joins the end of the whole chat', async ({ app, page, chatServer }) => {
  chatServer.reply({ body: ollamaStream(['the answer']) });
  await startOnShortChat(app, chatServer, true);
  // Switch and send in one task, so that no part of the rest has been drawn.
  const atOnce = await page.evaluate((id) => {
    document.querySelector(`[data-session-id="${id}"]`).click();
    const drawn = document.querySelectorAll('.chat-list > .message').length;
    document.querySelector('.typing-input').value = 'one more';
    document.querySelector('#send-message-button').click();
    return drawn;
  }, SESSION_B);
  expect(atOnce).toBeLessThan(LENGTH);
  await turnEnded(page);
  await expect(messages(page)).toHaveCount(LENGTH + 2);
  expect(await drawnTexts(page)).toEqual([...expectedTexts(longHistory), 'one more', 'the answer']);
  // The reply's buttons act on its own index in the whole chat.
  await expect(messages(page).last().locator('.regenerate')).toHaveAttribute('data-message-index', String(LENGTH + 1));
});

// Replies long enough that most of their blocks are off screen, where they
// stand at a guessed height until first drawn.
const longReply = (i) =>
  Array.from(
    { length: 30 },
    (_, p) =>
      `Paragraph ${p} of reply ${i}, with words enough to wrap across several lines at this width. `.repeat(3) + '\n\n',
  ).join('') + `\`\`\`js\nconst x = ${i};\n\`\`\`\n\nEND ${i}`;
const longReplies = Array.from({ length: 24 }, (_, i) => ({
  role: i % 2 ? 'assistant' : 'user',
  content: i % 2 ? longReply(i) : `question ${i}`,
  timestamp: 1_700_000_000_000 + i,
}));

const distanceFromEnd = (page) =>
  page.locator('.chat-list').evaluate((list) => list.scrollHeight - list.scrollTop - list.clientHeight);

test('a chat of long replies opens at its end once every block near it has its real size', async ({
  app,
  page,
  chatServer,
}) => {
  await startChat(app, {
    settings: settingsFor(chatServer, { autoScroll: true }),
    sessions: { [SESSION_A]: chatRecord('Long replies', { history: longReplies }) },
  });
  await expect(messages(page)).toHaveCount(longReplies.length);
  await expect.poll(() => distanceFromEnd(page)).toBeLessThanOrEqual(2);
  await page.waitForTimeout(500);
  expect(await distanceFromEnd(page)).toBeLessThanOrEqual(2);
  await expect(page.locator('.chat-list > .message').last().getByText('END 23')).toBeInViewport();

  // The user scrolls up: the view stays where the user put it.
  await page.locator('.chat-list').hover();
  await page.mouse.wheel(0, -1500);
  await expect.poll(() => distanceFromEnd(page)).toBeGreaterThan(1000);
  await page.waitForTimeout(500);
  expect(await distanceFromEnd(page)).toBeGreaterThan(1000);
});
