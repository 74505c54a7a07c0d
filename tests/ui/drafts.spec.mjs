// The unsent text in the prompt box belongs to its chat: kept when the user
// switches chats, across a restart, and in the chats file; a send, a
// regenerate or an edit still empties the box and forgets it.
import fs from 'node:fs';
import { test, expect, inMemory } from './fixtures.mjs';
import {
  settingsFor,
  startChat,
  chatRecord,
  promptBox,
  typePrompt,
  send,
  turnEnded,
  expectStoredSessions,
  SESSION_A,
  SESSION_B,
} from './turns-support.mjs';
import { ollamaStream } from '../support/fake-chat-server.mjs';
import { openDataManagement } from './settings-support.mjs';

const history = [
  { role: 'user', content: 'Question', timestamp: 1_700_000_001_000 },
  { role: 'assistant', content: 'Answer', timestamp: 1_700_000_002_000, dialogueInfo: { model: 'test-model' } },
];

async function open(app, server = null) {
  await startChat(app, {
    settings: settingsFor(server),
    sessions: {
      [SESSION_A]: chatRecord('First chat', { history }),
      [SESSION_B]: chatRecord('Second chat', { timestamp: 1_700_000_100_000 }),
    },
  });
  await app.page.locator('#sidebar-toggle-button').click();
}

const row = (page, id) => page.locator(`li[data-session-id="${id}"] .session-name`);

async function switchTo(page, id) {
  await row(page, id).click();
  await expect.poll(() => inMemory(page, 'currentSessionId')).toBe(id);
}

test('each chat keeps its own unsent text, across switches and a restart', async ({ app, page }) => {
  await open(app);
  await typePrompt(page, 'Half a thought');
  await page.keyboard.press('Shift+Enter');
  await page.keyboard.type('and a second line');
  await switchTo(page, SESSION_B);
  await expect(promptBox(page)).toHaveValue('');
  await typePrompt(page, 'For the other chat');
  await switchTo(page, SESSION_A);
  await expect(promptBox(page)).toHaveValue('Half a thought\nand a second line');
  // The box grew to the text it was given back.
  const height = await promptBox(page).evaluate((box) => box.getBoundingClientRect().height);
  await switchTo(page, SESSION_B);
  await expect(promptBox(page)).toHaveValue('For the other chat');
  expect(await promptBox(page).evaluate((box) => box.getBoundingClientRect().height)).toBeLessThan(height);

  // Stored with each chat, once the typing has paused.
  await expectStoredSessions(
    page,
    (chats) =>
      chats[SESSION_A].draft === 'Half a thought\nand a second line' && chats[SESSION_B].draft === 'For the other chat',
  );
  await app.reload();
  await expect(promptBox(page)).toHaveValue('For the other chat');
  await page.locator('#sidebar-toggle-button').click();
  await switchTo(page, SESSION_A);
  await expect(promptBox(page)).toHaveValue('Half a thought\nand a second line');

  // Emptying the box forgets the text.
  await promptBox(page).fill('');
  await promptBox(page).press('End');
  await expectStoredSessions(page, (chats) => !('draft' in chats[SESSION_A]));
});

test('text typed just before the window closes is kept', async ({ app, page, context }) => {
  await open(app);
  await typePrompt(page, 'typed at the last moment');
  // A new page of the same profile stands for the next launch; the old one
  // is closed at once, before the pause after typing has run out.
  await page.close({ runBeforeUnload: true });
  const next = await context.newPage();
  await next.goto('/');
  await next.waitForFunction(() => window.kestry?.loaded);
  await next.evaluate(() => window.kestry.loaded);
  await expect(next.locator('.typing-input')).toHaveValue('typed at the last moment');
});

test('a send, a regenerate and an edit each empty the box and forget its text', async ({ app, page, chatServer }) => {
  chatServer.reply(
    { contentType: 'application/x-ndjson', body: ollamaStream(['Sent']) },
    { contentType: 'application/x-ndjson', body: ollamaStream(['Again']) },
    { contentType: 'application/x-ndjson', body: ollamaStream(['Edited']) },
  );
  await open(app, chatServer);
  await send(page, 'Sent at once');
  await turnEnded(page);
  await expect(promptBox(page)).toHaveValue('');

  for (const [what, act] of [
    ['regenerate', () => page.locator('.chat-list .regenerate').last().click()],
    [
      'edit',
      async () => {
        await page.locator('.chat-list .edit-prompt').last().click();
        await page.locator('#custom-modal-overlay textarea').fill('Edited prompt');
        await page.keyboard.press('Enter');
      },
    ],
  ]) {
    await typePrompt(page, `typed before the ${what}`);
    await expectStoredSessions(page, (chats) => chats[SESSION_A].draft === `typed before the ${what}`);
    await act();
    await turnEnded(page);
    await expect(promptBox(page), what).toHaveValue('');
    expect((await inMemory(page, 'sessions'))[SESSION_A].draft, what).toBeUndefined();
    await expectStoredSessions(page, (chats) => !('draft' in chats[SESSION_A]), what);
  }
  // Switching away and back brings nothing back.
  await switchTo(page, SESSION_B);
  await switchTo(page, SESSION_A);
  await expect(promptBox(page)).toHaveValue('');
});

test('the chats file carries the unsent text, and an import brings it back', async ({ app, page }) => {
  await open(app);
  await typePrompt(page, 'kept in the file');
  await openDataManagement(page);
  const downloadStarted = page.waitForEvent('download');
  await page.locator('#export-all-chats-btn').click();
  const text = fs.readFileSync(await (await downloadStarted).path(), 'utf8');
  const exported = JSON.parse(text);
  expect(exported[SESSION_A].draft).toBe('kept in the file');
  expect(exported[SESSION_B].draft).toBeUndefined();

  // A file from elsewhere: its chat comes with its unsent text.
  exported[SESSION_B].draft = 'from the file';
  const chooserShown = page.waitForEvent('filechooser');
  await page.locator('#import-all-chats-btn').click();
  await (
    await chooserShown
  ).setFiles({
    name: 'chats.json',
    mimeType: 'application/json',
    buffer: Buffer.from(JSON.stringify(exported)),
  });
  await expect.poll(async () => (await inMemory(page, 'sessions'))[SESSION_B].draft).toBe('from the file');
  await page.locator('.close-settings-panel').click();
  await switchTo(page, SESSION_B);
  await expect(promptBox(page)).toHaveValue('from the file');
});
