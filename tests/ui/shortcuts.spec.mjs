// Keyboard shortcuts, pressed as a user presses them: new chat, search,
// settings, copy the last reply, edit the last prompt with ↑, the sheet that
// lists them; dialogs hold focus and give it back, and shortcuts wait while
// a dialog is open.
import { test, expect, inMemory, expectToast } from './fixtures.mjs';
import { settingsFor, startChat, chatRecord, promptBox, SESSION_A } from './turns-support.mjs';

const history = [
  { role: 'user', content: 'First question', timestamp: 1_700_000_001_000 },
  { role: 'assistant', content: 'First **answer**', timestamp: 1_700_000_002_000 },
  { role: 'user', content: 'Second question', timestamp: 1_700_000_003_000 },
  { role: 'assistant', content: 'Last answer, <b>markup</b> and all', timestamp: 1_700_000_004_000 },
];

async function open(app) {
  await startChat(app, {
    settings: settingsFor(null),
    sessions: { [SESSION_A]: chatRecord('Chat with history', { history }) },
  });
}

const dialog = (page) => page.locator('#custom-modal-overlay');

test('Ctrl+N starts a new chat, Ctrl+K searches the chats, Ctrl+, opens the settings', async ({ app, page }) => {
  await open(app);
  await page.keyboard.press('Control+n');
  await expect.poll(() => inMemory(page, 'currentSessionId')).not.toBe(SESSION_A);
  expect(Object.keys(await inMemory(page, 'sessions'))).toHaveLength(2);
  await expect(promptBox(page)).toBeFocused();

  await page.keyboard.press('Control+k');
  await expect(page.locator('body')).toHaveClass(/\bsidebar-open\b/);
  await expect(page.locator('#session-search')).toBeFocused();
  await page.keyboard.type('second');
  await expect(page.locator('.chat-session-list > li .session-name')).toHaveText(['Chat with history']);

  await page.keyboard.press('Control+,');
  await expect(page.locator('body')).toHaveClass(/\bsettings-open\b/);
  await page.keyboard.press('Escape');
  await expect(page.locator('body')).not.toHaveClass(/\bsettings-open\b/);
});

test('Ctrl+Shift+C copies the last reply as text', async ({ app, page, context }) => {
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  await open(app);
  await promptBox(page).click();
  await page.keyboard.press('Control+Shift+C');
  await expectToast(page, 'success', '已复制到剪贴板');
  expect(await page.evaluate(() => navigator.clipboard.readText())).toBe('Last answer, markup and all');
});

test('↑ in an empty input edits the last prompt; the dialog holds focus and gives it back', async ({ app, page }) => {
  await open(app);
  await promptBox(page).click();
  await page.keyboard.type('x');
  await page.keyboard.press('ArrowUp');
  await expect(dialog(page)).toHaveCount(0);
  // ↑ moved the caret to the start.
  await page.keyboard.press('End');
  await page.keyboard.press('Backspace');
  await page.keyboard.press('ArrowUp');
  await expect(dialog(page)).toHaveAttribute('role', 'dialog');
  const field = dialog(page).locator('textarea');
  await expect(field).toBeFocused();
  await expect(field).toHaveValue('Second question');
  // Tab goes round the dialog's controls and never leaves it.
  for (const expected of ['.modal-cancel-btn', '.modal-confirm-btn', 'textarea', '.modal-cancel-btn']) {
    await page.keyboard.press('Tab');
    await expect(dialog(page).locator(expected)).toBeFocused();
  }
  // Shortcuts wait while a dialog is open.
  await page.keyboard.press('Control+n');
  expect(Object.keys(await inMemory(page, 'sessions'))).toHaveLength(1);
  await page.keyboard.press('Escape');
  await expect(dialog(page)).toHaveCount(0);
  await expect(promptBox(page)).toBeFocused();
  expect((await inMemory(page, 'sessions'))[SESSION_A].history).toHaveLength(4);
});

test('Ctrl+/ shows every shortcut, written as keys', async ({ app, page }) => {
  await open(app);
  await promptBox(page).click();
  await page.keyboard.press('Control+/');
  await expect(dialog(page)).toHaveAttribute('role', 'alertdialog');
  const keys = await dialog(page).locator('.shortcut-sheet kbd').allTextContents();
  expect(keys).toEqual(expect.arrayContaining(['Ctrl+N', 'Ctrl+K', 'Ctrl+,', 'Ctrl+Shift+C', 'Ctrl+/', 'Esc']));
  await expect(dialog(page).locator('.modal-confirm-btn')).toBeFocused();
  await page.keyboard.press('Enter');
  await expect(dialog(page)).toHaveCount(0);
  await expect(promptBox(page)).toBeFocused();
});
