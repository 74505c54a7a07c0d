// A chat as Markdown from its row's menu, used as a user would (Shift+F10 on
// the focused row, or a right click): "Copy chat as Markdown" puts the
// document on the clipboard, "Export chat as Markdown" downloads one file
// named after the chat, its images inline as data: addresses.
import fs from 'node:fs';
import { test, expect, expectToast } from './fixtures.mjs';
import { settingsFor, startChat, chatRecord, SESSION_A, SESSION_B } from './turns-support.mjs';
import { imageFragment } from '../../src/public/scripts/engine/attachment-fragments.js';

const PNG =
  'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';

const history = [
  { role: 'user', content: `What is this?${imageFragment('dot.png', PNG)}`, timestamp: 1_700_000_001_000 },
  {
    role: 'assistant',
    content: 'A **single** pixel.',
    thinking: 'Tiny image',
    timestamp: 1_700_000_002_000,
    dialogueInfo: { tokensPerSecond: '9.0', timeToFirstToken: '0.10', totalTime: '1.00', model: 'test-model' },
  },
];

const EXPECTED =
  [
    '# Pixel: what/why',
    '## You',
    `What is this?\n\n![dot.png](${PNG})`,
    '## Assistant (test-model)',
    '<details>\n<summary>Thinking</summary>\n\nTiny image\n\n</details>',
    'A **single** pixel.',
  ].join('\n\n') + '\n';

async function open(app) {
  await startChat(app, {
    settings: settingsFor(null),
    sessions: {
      [SESSION_A]: chatRecord('Pixel: what/why', { history }),
      [SESSION_B]: chatRecord('Other', { timestamp: 1_700_000_100_000 }),
    },
    current: SESSION_B,
  });
  await app.page.locator('#sidebar-toggle-button').click();
}

const chatRow = (page) => page.locator(`li[data-session-id="${SESSION_A}"]`);
const menu = (page) => page.locator('.chat-menu[role="menu"]');

test('Copy chat as Markdown, from the keyboard, for a chat that is not the open one', async ({
  app,
  page,
  context,
}) => {
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  await open(app);
  await chatRow(page).focus();
  await page.keyboard.press('Shift+F10');
  await expect(menu(page)).toBeVisible();
  await expect(menu(page).getByRole('menuitem', { name: 'Export chat as Markdown' })).toBeFocused();
  await page.keyboard.press('ArrowDown');
  await expect(menu(page).getByRole('menuitem', { name: 'Copy chat as Markdown' })).toBeFocused();
  await page.keyboard.press('Enter');
  await expectToast(page, 'success', 'Chat copied as Markdown');
  expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(EXPECTED);
  await expect(menu(page)).toHaveCount(0);
  await expect(chatRow(page)).toBeFocused();
  // Copying opened no chat.
  await expect(chatRow(page)).not.toHaveClass(/\bactive\b/);

  // Escape closes the menu alone and gives the focus back.
  await page.keyboard.press('Shift+F10');
  await expect(menu(page)).toBeVisible();
  await page.keyboard.press('Escape');
  await expect(menu(page)).toHaveCount(0);
  await expect(chatRow(page)).toBeFocused();
  // A click elsewhere closes it too.
  await page.keyboard.press('Shift+F10');
  await expect(menu(page)).toBeVisible();
  await page.locator('.chat-view').click({ position: { x: 5, y: 5 } });
  await expect(menu(page)).toHaveCount(0);
});

test('Export chat as Markdown downloads one file named after the chat, images inline', async ({ app, page }) => {
  await open(app);
  await chatRow(page).click({ button: 'right' });
  const downloadStarted = page.waitForEvent('download');
  await menu(page).getByRole('menuitem', { name: 'Export chat as Markdown' }).click();
  const download = await downloadStarted;
  expect(download.suggestedFilename()).toBe('Pixel what why.md');
  expect(fs.readFileSync(await download.path(), 'utf8')).toBe(EXPECTED);
  await expectToast(page, 'success', 'Chat exported as Markdown');
});
