// In the real window: text typed into the prompt box and not sent is still
// there when Kestry is closed at once and started again, and a chat exported
// as Markdown from its row's menu lands as one file in the Downloads folder,
// its photo inline.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, readdir } from 'node:fs/promises';
import { Key } from 'selenium-webdriver';
import { waitFor } from './harness.mjs';
import {
  startWebDriven,
  sendPrompt,
  finishedReply,
  shown,
  clickElement,
  pageCondition,
  dropPhoto,
  PNG_BASE64,
} from './webdriver.mjs';
import { openDesktop, closeAndExpectExit, makeDownloadsFolder } from './opening.mjs';
import { ollamaStream } from '../support/fake-chat-server.mjs';

const UNSENT = 'typed and never sent';
test('unsent text survives a restart, and a chat exported as Markdown lands in Downloads', async (t) => {
  let downloads;
  const opened = await openDesktop(t, {
    name: 'drafts-markdown',
    server: true,
    window: 'kestry',
    model: 'draft-model',
    prepare: async ({ session }) => {
      downloads = await makeDownloadsFolder(session);
    },
  });
  const { server, session, id, kestry } = opened;
  let { page } = opened;
  server.reply({ contentType: 'application/x-ndjson', body: ollamaStream(['A ', 'single pixel.']) });
  assert.equal(await dropPhoto(page), 1);
  await sendPrompt(page, 'What is this?');
  assert.equal(await finishedReply(page, 1), 'A single pixel.');

  // Typed, then the window closed straight away.
  const box = await shown(page, '.typing-input');
  await box.sendKeys(UNSENT);
  await page.wait(async () => (await box.getProperty('value')) === UNSENT, 10000, 'the text to be typed');
  await closeAndExpectExit(session, kestry, id, { what: 'the first run' });

  ({ page } = await startWebDriven(session));
  await pageCondition(page, "return document.querySelector('.typing-input')?.value === arguments[0]", {
    args: [UNSENT],
    what: 'the unsent text back in the prompt box',
  });

  // The chat's menu from the keyboard: its row focused, Shift+F10, Enter on
  // "Export chat as Markdown".
  await clickElement(page, await shown(page, '#sidebar-toggle-button'), { what: 'the sidebar toggle' });
  const row = await shown(page, '.chat-session-list li.active');
  await page.executeScript('arguments[0].focus();', row);
  await row.sendKeys(Key.chord(Key.SHIFT, Key.F10));
  const item = await shown(page, '.chat-menu [role="menuitem"]');
  assert.equal(await item.getText(), 'Export chat as Markdown');
  await item.sendKeys(Key.ENTER);

  const file = await waitFor(
    async () => {
      const names = (await readdir(downloads)).filter((name) => name.endsWith('.md'));
      return names.length === 1 ? names[0] : null;
    },
    { what: 'the Markdown file in Downloads' },
  );
  assert.equal(file, 'What is this.md');
  const text = await waitFor(
    async () => {
      const read = await readFile(`${downloads}/${file}`, 'utf8');
      return read.endsWith('single pixel.\n') ? read : null;
    },
    { what: 'the whole file' },
  );
  assert.match(text, /^# What is this\?\n\n## You\n\nWhat is this\?/);
  assert.ok(text.includes(`![dot.png](data:image/png;base64,${PNG_BASE64})`), text.slice(0, 300));
  assert.match(text, /## Assistant \(draft-model\)\n\nA single pixel\.\n$/);
  assert.deepEqual(await readdir(downloads), [file]);
});
