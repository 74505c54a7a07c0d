// The keyboard alone, pressed as a user presses it: Tab reaches every
// control of the main screen (the sidebar toggle, the settings button, the
// chat rows and their pin, rename and delete controls among them) and each
// works with Enter or Space; the focus ring shows in both themes; the
// settings panel holds the focus and gives it back; Escape closes a dialog,
// else the panel, else stops the reply under way.
import { test, expect, inMemory } from './fixtures.mjs';
import {
  settingsFor,
  startChat,
  chatRecord,
  promptBox,
  stopButton,
  turnEnded,
  send,
  historyOf,
  gate,
  SESSION_A,
  SESSION_B,
} from './turns-support.mjs';
import { ollamaStream } from '../support/fake-chat-server.mjs';

const history = [
  { role: 'user', content: 'Question', timestamp: 1_700_000_001_000 },
  { role: 'assistant', content: 'Answer', thinking: 'Pondering', timestamp: 1_700_000_002_000 },
];

async function open(app, server = null, theme = 'dark-mode') {
  await startChat(app, {
    settings: settingsFor(server, { theme }),
    sessions: {
      [SESSION_A]: chatRecord('First chat', { history }),
      [SESSION_B]: chatRecord('Second chat', { timestamp: 1_700_000_100_000 }),
    },
  });
}

// A short description of the focused element, for following Tab around.
function focused(page) {
  return page.evaluate(() => {
    const element = document.activeElement;
    if (!element || element === document.body) return 'body';
    if (element.id) return `#${element.id}`;
    const row = element.closest('li[data-session-id]');
    if (row) {
      const name = row.querySelector('.session-name').textContent;
      const control = ['pin-session', 'rename-session', 'delete-session'].find((c) => element.classList.contains(c));
      return control ? `${control}:${name}` : `row:${name}`;
    }
    return `.${[...element.classList].join('.')}`;
  });
}

// Presses Tab until `wanted` (a description as `focused` gives it, or a
// locator) has the focus, and returns every stop on the way.
async function tabTo(page, wanted, { limit = 60, back = false } = {}) {
  const seen = [];
  for (let i = 0; i < limit; i++) {
    await page.keyboard.press(back ? 'Shift+Tab' : 'Tab');
    const now = await focused(page);
    seen.push(now);
    const there =
      typeof wanted === 'string'
        ? now === wanted
        : await wanted.evaluate((element) => element === document.activeElement);
    if (there) return seen;
  }
  throw new Error(`Tab never reached ${wanted}; it went ${seen.join(' → ')}`);
}

test('Tab reaches the sidebar toggle, and the chat rows and their controls once the sidebar is open', async ({
  app,
  page,
}) => {
  await open(app);
  await promptBox(page).click();
  // The closed sidebar lies off screen: Tab passes its controls by.
  const closedStops = await tabTo(page, '#sidebar-toggle-button');
  expect(closedStops.filter((stop) => stop.startsWith('row:') || stop === '#session-search')).toEqual([]);
  await expect(page.locator('#sidebar-toggle-button')).toHaveAttribute('aria-expanded', 'false');
  await page.keyboard.press('Enter');
  await expect(page.locator('body')).toHaveClass(/\bsidebar-open\b/);
  await expect(page.locator('#sidebar-toggle-button')).toHaveAttribute('aria-expanded', 'true');

  // The newer chat is listed first.
  const stops = await tabTo(page, 'delete-session:First chat');
  for (const stop of [
    '#session-search',
    'row:First chat',
    'pin-session:First chat',
    'rename-session:First chat',
    'delete-session:First chat',
    'row:Second chat',
  ]) {
    expect(stops).toContain(stop);
  }
  // Shift+Tab back to the second chat's row; Enter opens it and the focus
  // stays on its row, drawn anew as the current one.
  await tabTo(page, 'row:Second chat', { back: true });
  await page.keyboard.press('Enter');
  await expect.poll(() => inMemory(page, 'currentSessionId')).toBe(SESSION_B);
  expect(await focused(page)).toBe('row:Second chat');
  await expect(page.locator(`li[data-session-id="${SESSION_B}"]`)).toHaveAttribute('aria-current', 'true');

  // Space on the pin pins it, and the focus stays on the pin.
  await page.keyboard.press('Tab');
  expect(await focused(page)).toBe('pin-session:Second chat');
  await page.keyboard.press(' ');
  await expect.poll(async () => (await inMemory(page, 'sessions'))[SESSION_B].pinned).toBe(true);
  expect(await focused(page)).toBe('pin-session:Second chat');
  await expect(page.locator(`li[data-session-id="${SESSION_B}"] .pin-session`)).toHaveAttribute('aria-pressed', 'true');

  // Rename from the keyboard: the dialog takes the focus and gives it back
  // to the rename control of the row drawn anew.
  await page.keyboard.press('Tab');
  expect(await focused(page)).toBe('rename-session:Second chat');
  await page.keyboard.press('Enter');
  const dialog = page.locator('#custom-modal-overlay');
  await expect(dialog.locator('textarea')).toBeFocused();
  await page.keyboard.type('Renamed');
  await page.keyboard.press('Enter');
  await expect(dialog).toHaveCount(0);
  await expect.poll(async () => (await inMemory(page, 'sessions'))[SESSION_B].name).toBe('Renamed');
  expect(await focused(page)).toBe('rename-session:Renamed');

  // Delete, confirmed from the keyboard: the row is gone and the focus goes
  // to the prompt box, not to nowhere.
  await page.keyboard.press('Tab');
  expect(await focused(page)).toBe('delete-session:Renamed');
  await page.keyboard.press('Enter');
  await expect(dialog.locator('.modal-cancel-btn')).toBeFocused();
  await page.keyboard.press('Tab');
  await page.keyboard.press('Enter');
  await expect.poll(async () => Object.keys(await inMemory(page, 'sessions'))).toEqual([SESSION_A]);
  await expect(promptBox(page)).toBeFocused();
});

test('the settings button opens the panel from the keyboard; the panel holds the focus and gives it back', async ({
  app,
  page,
}) => {
  await open(app);
  await promptBox(page).click();
  await tabTo(page, '#settings-button');
  await page.keyboard.press('Enter');
  await expect(page.locator('body')).toHaveClass(/\bsettings-open\b/);
  await expect(page.locator('.settings-nav-item[data-section="appearance"]')).toBeFocused();

  // The tabs work with the keyboard.
  await page.keyboard.press('Tab');
  await expect(page.locator('.settings-nav-item[data-section="behavior"]')).toBeFocused();
  await page.keyboard.press(' ');
  await expect(page.locator('#behavior-settings')).toHaveClass(/\bactive\b/);
  await expect(page.locator('.settings-nav-item[data-section="behavior"]')).toHaveAttribute('aria-selected', 'true');

  // Round and round, Tab never leaves the panel.
  const inPanel = () => page.evaluate(() => document.getElementById('settings-panel').contains(document.activeElement));
  for (let i = 0; i < 30; i++) {
    await page.keyboard.press('Tab');
    expect(await inPanel(), `Tab ${i + 1}`).toBe(true);
  }
  for (let i = 0; i < 5; i++) {
    await page.keyboard.press('Shift+Tab');
    expect(await inPanel(), `Shift+Tab ${i + 1}`).toBe(true);
  }
  // The close control works with Enter; the focus goes back to the gear.
  await page.locator('.close-settings-panel').focus();
  await page.keyboard.press('Enter');
  await expect(page.locator('body')).not.toHaveClass(/\bsettings-open\b/);
  await expect(page.locator('#settings-button')).toBeFocused();

  // Escape too gives the focus back to where it was.
  await promptBox(page).click();
  await page.keyboard.press('Control+,');
  await expect(page.locator('body')).toHaveClass(/\bsettings-open\b/);
  await page.keyboard.press('Escape');
  await expect(page.locator('body')).not.toHaveClass(/\bsettings-open\b/);
  await expect(promptBox(page)).toBeFocused();
});

test('the thinking block opens from the keyboard and its scrolling text takes the focus', async ({ app, page }) => {
  await open(app);
  await promptBox(page).click();
  const header = page.locator('.thinking-header');
  const content = page.locator('.thinking-content');
  // Folded, its text is no tab stop.
  const stops = await tabTo(page, '.thinking-header', { back: true });
  expect(stops).not.toContain('.thinking-content.markdown-body');
  await expect(header).toHaveAttribute('aria-expanded', 'false');
  await page.keyboard.press('Enter');
  await expect(header).toHaveAttribute('aria-expanded', 'true');
  await expect(content).toBeVisible();
  await page.keyboard.press('Tab');
  await expect(content).toBeFocused();
});

for (const theme of ['dark-mode', 'light-mode']) {
  test(`a focus ring shows on every kind of control in the ${theme}`, async ({ app, page }) => {
    await open(app, null, theme);
    await page.locator('#sidebar-toggle-button').click();
    await promptBox(page).click();
    const rings = [];
    for (const target of [
      '#sidebar-toggle-button',
      '#settings-button',
      `li[data-session-id="${SESSION_A}"]`,
      `li[data-session-id="${SESSION_B}"]`,
      `li[data-session-id="${SESSION_B}"] .rename-session`,
      '.new-session-button',
      '.thinking-header',
      '.message .copy',
    ]) {
      // Reached by Tab, so that :focus-visible applies as it does for a user.
      await tabTo(page, page.locator(target).first());
      const ring = await page.evaluate(() => {
        const style = getComputedStyle(document.activeElement);
        const background = getComputedStyle(document.body).backgroundColor;
        return { width: style.outlineWidth, styleName: style.outlineStyle, color: style.outlineColor, background };
      });
      rings.push({ target, ...ring });
    }
    for (const ring of rings) {
      expect(ring.styleName, ring.target).toBe('solid');
      expect(ring.width, ring.target).toBe('2px');
      expect(ring.color, ring.target).not.toBe(ring.background);
    }
  });
}

test('Escape stops the reply under way, and leaves it alone while a dialog or the panel is open', async ({
  app,
  page,
  chatServer,
}) => {
  const hold = gate();
  chatServer.reply({
    contentType: 'application/x-ndjson',
    chunks: [ollamaStream(['Partial answer'], { closing: false }), hold.promise],
    holdOpen: true,
  });
  await open(app, chatServer);
  await send(page, 'Go on');
  await expect(page.locator('.chat-list .message.incoming').last()).toContainText('Partial answer');

  // With the panel open, Escape closes the panel and the reply goes on.
  await page.keyboard.press('Control+,');
  await expect(page.locator('body')).toHaveClass(/\bsettings-open\b/);
  await page.keyboard.press('Escape');
  await expect(page.locator('body')).not.toHaveClass(/\bsettings-open\b/);
  expect(await inMemory(page, 'isGenerating')).toBe(true);

  // With a dialog open (the shortcut sheet), Escape closes the dialog only.
  await page.keyboard.press('Control+/');
  await expect(page.locator('#custom-modal-overlay')).toHaveCount(1);
  await page.keyboard.press('Escape');
  await expect(page.locator('#custom-modal-overlay')).toHaveCount(0);
  expect(await inMemory(page, 'isGenerating')).toBe(true);
  await expect(stopButton(page)).toBeVisible();

  // Then Escape stops it, keeping what had come.
  await page.keyboard.press('Escape');
  await turnEnded(page);
  hold.open();
  const last = (await historyOf(page)).at(-1);
  expect(last.content).toBe('Partial answer');
  expect(last.dialogueInfo.totalTime).toBe('Stopped');
});

test('a welcome suggestion is reached by Tab and sent with Enter', async ({ app, page, chatServer }) => {
  chatServer.reply({ contentType: 'application/x-ndjson', body: ollamaStream(['Sure.']) });
  await startChat(app, {
    settings: settingsFor(chatServer, { welcomeSuggestions: 'Plan a picnic|park\nWrite a haiku' }),
  });
  await promptBox(page).click();
  const card = page.locator('#welcome-suggestions .suggestion').nth(1);
  await tabTo(page, card, { back: true });
  await page.keyboard.press('Enter');
  await turnEnded(page);
  const sent = chatServer.requests.find((request) => request.path === '/api/chat');
  expect(sent.json.messages.at(-1)).toEqual({ role: 'user', content: 'Write a haiku' });
});
