// Files dropped onto the main area: the overlay during the drag, the chips,
// the fragments a send folds into the prompt and what reaches the endpoint.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test, expect, expectToast, inMemory } from './fixtures.mjs';
import { ollamaStream } from '../support/fake-chat-server.mjs';
import {
  SESSION_A,
  SESSION_B,
  settingsFor,
  chatRecord,
  startChat,
  promptBox,
  messages,
  send,
  historyOf,
  turnEnded,
  expectStoredSessions,
  chatRequests,
} from './turns-support.mjs';
import { drag, dropFiles, chips, expectChips, PNG_BASE64 } from './attachments-support.mjs';

// Each test starts the page twice (first run, then from seeded storage);
// on a loaded machine that alone can take most of the default time.
test.describe.configure({ timeout: 120_000 });

const NDJSON = 'application/x-ndjson';
const reply = (text) => ({ contentType: NDJSON, body: ollamaStream([text]) });
const overlay = (page) => page.locator('#drag-drop-overlay');
const main = (page) => page.locator('.main-content');

test.describe('dragging files onto the main area', () => {
  test('the overlay follows the pointer in and out of the area; a drop lists the files as chips', async ({
    app,
    page,
  }) => {
    await startChat(app, { settings: settingsFor(null) });
    await expect(overlay(page)).toBeHidden();

    // Entering a child before leaving the one behind keeps the overlay up.
    const files = [{ name: 'a.txt', type: 'text/plain', text: 'A' }];
    expect((await drag(page, '.chat-list', 'dragenter', { files })).cancelled).toBe(true);
    await expect(main(page)).toHaveClass(/\bdrag-over\b/);
    await expect(overlay(page)).toBeVisible();
    expect((await drag(page, '.chat-list', 'dragover', { files })).cancelled).toBe(true);
    await drag(page, '.typing-form', 'dragenter', { files });
    await drag(page, '.chat-list', 'dragleave', { files });
    await expect(main(page)).toHaveClass(/\bdrag-over\b/);
    await drag(page, '.typing-input', 'dragenter', { files });
    await drag(page, '.typing-form', 'dragleave', { files });
    await expect(overlay(page)).toBeVisible();
    await drag(page, '.typing-input', 'dragleave', { files });
    await expect(main(page)).not.toHaveClass(/\bdrag-over\b/);
    await expect(overlay(page)).toBeHidden();
    await expect(chips(page)).toHaveCount(0);

    // Three files at once, then one of them again: chips in drop order.
    await dropFiles(page, [
      { name: 'one.txt', type: 'text/plain', text: '1' },
      { name: 'two <b>.png', type: 'image/png', base64: PNG_BASE64 },
      { name: 'three.pdf', type: 'application/pdf', text: '%PDF' },
    ]);
    await expect(main(page)).not.toHaveClass(/\bdrag-over\b/);
    await expectChips(page, ['one.txt', 'two <b>.png', 'three.pdf']);
    await expect(page.locator('body')).toHaveClass(/\bhas-files\b/);
    await dropFiles(page, [{ name: 'one.txt', type: 'text/plain', text: '1' }], '.typing-input');
    await expectChips(page, ['one.txt', 'two <b>.png', 'three.pdf', 'one.txt']);

    // Removing the second renumbers the rest.
    await chips(page).nth(1).locator('.remove-file-btn').click();
    await expectChips(page, ['one.txt', 'three.pdf', 'one.txt']);
    await expect(chips(page).first().locator('.remove-file-btn')).toHaveAttribute('title', 'Remove file');
    for (let i = 0; i < 3; i += 1) await chips(page).last().locator('.remove-file-btn').click();
    await expectChips(page, []);
    await expect(page.locator('body')).not.toHaveClass(/\bhas-files\b/);
  });

  test('a drag of selected text shows the overlay but its drop adds nothing; drops outside the area are not taken', async ({
    app,
    page,
  }) => {
    await startChat(app, { settings: settingsFor(null) });
    await drag(page, '.chat-list', 'dragenter', { text: 'some words' });
    await expect(overlay(page)).toBeVisible();
    await drag(page, '.chat-list', 'drop', { text: 'some words' });
    await expect(overlay(page)).toBeHidden();

    await page.locator('#sidebar-toggle-button').click();
    await dropFiles(page, [{ name: 'side.txt', type: 'text/plain', text: 'x' }], '.chat-session-list');
    await expect(main(page)).not.toHaveClass(/\bdrag-over\b/);
    await expect(chips(page)).toHaveCount(0);
    expect(await inMemory(page, 'attachedFiles')).toHaveLength(0);
  });

  test('files chosen through the file input become chips, and choosing the same file again adds it again', async ({
    app,
    page,
  }) => {
    await startChat(app, { settings: settingsFor(null) });
    const file = { name: 'pick.txt', mimeType: 'text/plain', buffer: Buffer.from('picked') };
    await page.locator('#file-input').setInputFiles([file]);
    await expectChips(page, ['pick.txt']);
    await expect(page.locator('#file-input')).toHaveValue('');
    await page.locator('#file-input').setInputFiles([file]);
    await expectChips(page, ['pick.txt', 'pick.txt']);
  });
});

test.describe('sending with attachments', () => {
  test('an image and a text file follow the prompt in the message; the endpoint gets the text and the image data, no markup', async ({
    app,
    page,
    chatServer,
  }) => {
    chatServer.reply(reply('Both seen.'));
    await startChat(app, { settings: settingsFor(chatServer) });
    await dropFiles(page, [
      { name: 'dot.png', type: 'image/png', base64: PNG_BASE64 },
      { name: 'notes "v2".txt', type: 'text/plain', text: 'if a < b then 你好 > c\nline 2' },
    ]);
    await send(page, 'Compare');
    await turnEnded(page);

    const expected =
      'Compare' +
      `<br><img src="data:image/png;base64,${PNG_BASE64}" alt="dot.png" class="attached-image">` +
      '\n\n--- notes "v2".txt ---\n<div class="attached-file-content">if a &lt; b then 你好 &gt; c\nline 2</div>';
    const [prompt, answer] = await historyOf(page);
    expect(prompt).toEqual({ role: 'user', content: expected, timestamp: expect.any(Number) });
    expect(answer.content).toBe('Both seen.');
    await expectStoredSessions(page, (s) => s[SESSION_A].history[0]?.content === expected);

    const [request] = chatRequests(chatServer);
    const sent = request.json.messages;
    expect(sent[sent.length - 1]).toEqual({
      role: 'user',
      content: 'Compare\n\n--- notes "v2".txt ---\nif a < b then 你好 > c\nline 2',
      images: [PNG_BASE64],
    });
    expect(request.body).not.toContain('attached-image');
    expect(request.body).not.toContain('data:image');

    // The sent message shows the picture and the file's text, not their markup.
    const sent_ = page.locator('.message.outgoing .text').last();
    const image = sent_.locator('img.attached-image');
    await expect(image).toHaveAttribute('alt', 'dot.png');
    expect(await image.evaluate((img) => img.decode().then(() => img.naturalWidth))).toBe(1);
    await expect(sent_.locator('.attached-file-content')).toHaveText('if a < b then 你好 > c\nline 2');
    await expect(sent_).toContainText('Compare');
    await expect(sent_).toContainText('--- notes "v2".txt ---');
    await expect(sent_).not.toContainText('<img');
    await expect(sent_).not.toContainText('base64');

    await expect(chips(page)).toHaveCount(0);
    await expect(page.locator('body')).not.toHaveClass(/\bhas-files\b/);
  });

  test('with an empty prompt box the files alone make the message and name the chat', async ({
    app,
    page,
    chatServer,
  }) => {
    chatServer.reply(reply('Got them.'));
    await startChat(app, { settings: settingsFor(chatServer) });
    const pdf = { name: 'report.pdf', type: 'application/pdf', text: '%PDF-1.4' };
    await dropFiles(page, [pdf, pdf]);
    await promptBox(page).click();
    await page.keyboard.press('Enter');
    await turnEnded(page);

    const marker = '\n\n[File Attached: report.pdf]';
    const [prompt] = await historyOf(page);
    expect(prompt.content).toBe(marker + marker);
    const sessions = await expectStoredSessions(page, (s) => s[SESSION_A].history.length === 2);
    expect(sessions[SESSION_A].name).toBe((marker + marker).slice(0, 30));
    expect(chatRequests(chatServer)[0].json.messages.at(-1).content).toBe(marker + marker);
  });

  test('pending files stay with the window across a session switch and go into the session then current', async ({
    app,
    page,
    chatServer,
  }) => {
    chatServer.reply(reply('Noted.'));
    await startChat(app, {
      settings: settingsFor(chatServer),
      sessions: {
        [SESSION_A]: chatRecord('Chat 1'),
        [SESSION_B]: chatRecord('Other', { history: [], timestamp: 1_700_000_100_000 }),
      },
    });
    await dropFiles(page, [{ name: 'keep.md', type: 'text/markdown', text: '# Title' }]);
    await page.locator('#sidebar-toggle-button').click();
    await page.locator('.chat-session-list').getByText('Other').click();
    await expect.poll(() => inMemory(page, 'currentSessionId')).toBe(SESSION_B);
    await expectChips(page, ['keep.md']);
    await send(page, 'Here');
    await turnEnded(page);
    expect((await historyOf(page, SESSION_B))[0].content).toBe(
      'Here\n\n--- keep.md ---\n<div class="attached-file-content"># Title</div>',
    );
    expect(await historyOf(page, SESSION_A)).toEqual([]);
  });

  test('a regeneration drops the pending files without sending them', async ({ app, page, chatServer }) => {
    chatServer.reply(reply('Again.'));
    const history = [
      { role: 'user', content: 'Hello', timestamp: 1 },
      { role: 'assistant', content: 'Hi.', thinking: null, timestamp: 2 },
    ];
    await startChat(app, {
      settings: settingsFor(chatServer),
      sessions: { [SESSION_A]: chatRecord('Chat 1', { history: history }) },
    });
    await dropFiles(page, [{ name: 'unused.txt', type: 'text/plain', text: 'SECRET-TEXT' }]);
    await page.locator('.message.incoming .regenerate').click();
    await turnEnded(page);
    await expect(chips(page)).toHaveCount(0);
    const [request] = chatRequests(chatServer);
    expect(request.body).not.toContain('SECRET-TEXT');
    expect((await historyOf(page)).map((m) => m.content)).toEqual(['Hello', 'Again.']);
  });

  test('a file that can no longer be read fails the turn and leaves the prompt and the files pending', async ({
    app,
    page,
    chatServer,
  }) => {
    await startChat(app, {
      settings: settingsFor(chatServer),
      sessions: {
        [SESSION_A]: chatRecord('Chat 1', { history: [{ role: 'user', content: 'Earlier', timestamp: 1 }] }),
      },
    });
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'kestry-attach-'));
    const file = path.join(folder, 'gone.txt');
    fs.writeFileSync(file, 'soon deleted');
    try {
      await page.locator('#file-input').setInputFiles(file);
      await expectChips(page, ['gone.txt']);
      fs.rmSync(file);
      await send(page, 'Read this');
      await turnEnded(page);
    } finally {
      fs.rmSync(folder, { recursive: true, force: true });
    }

    const history = await historyOf(page);
    expect(history).toHaveLength(2);
    expect(history[0].content).toBe('Earlier');
    expect(history[1]).toEqual({
      role: 'assistant',
      content: expect.stringMatching(/^抱歉，出错了: \S/),
      timestamp: expect.any(Number),
    });
    const message = history[1].content.slice('抱歉，出错了: '.length);
    await expectToast(page, 'error', `Error: ${message}`);
    await expect(promptBox(page)).toHaveValue('Read this');
    await expectChips(page, ['gone.txt']);
    expect(chatRequests(chatServer)).toHaveLength(0);
    await expect(messages(page)).toHaveCount(2);
  });
});
