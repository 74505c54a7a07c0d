// A whole conversation turn in the real program: Kestry under Xvfb with a
// window manager, the fake chat server as its endpoint, the page driven
// through WebKit's WebDriver. The window as the screen shows it after the
// reply is kept as `chat-turn.png`, the README's screenshot.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFile } from 'node:fs/promises';
import { join } from 'node:path';
import { artifactsDir, waitFor } from './harness.mjs';
import { WindowShots } from './window-shots.mjs';
import { sendPrompt, finishedReply, pageCondition, shownChat } from './webdriver.mjs';
import { openDesktop, chatPosts } from './opening.mjs';
import { ollamaStream } from '../support/fake-chat-server.mjs';

const MODEL = 'fake-model-7b';
const PROMPT = 'Name the planets';
const PLANETS = ['Mercury', 'Venus', 'Earth', 'Mars', 'Jupiter', 'Saturn', 'Uranus', 'Neptune'];
const REPLY_LINES = PLANETS.map((planet, i) => `${i + 1}. **${planet}** is planet number ${i + 1} from the Sun.`);

test('a prompt typed and sent with Enter comes back as a rendered reply', async (t) => {
  // Settings as a user sets them: the endpoint typed in, a custom model
  // added through its dialog, then saved.
  const { server, session, kestry, id, page } = await openDesktop(t, {
    name: 'chat',
    server: true,
    window: 'kestry',
    model: MODEL,
  });

  // The reply waits for the test, so the window can be seen before it.
  let release;
  const released = new Promise((resolvePromise) => {
    release = resolvePromise;
  });
  server.reply({
    contentType: 'application/x-ndjson',
    beforeHeaders: released,
    chunks: ollamaStream(REPLY_LINES.map((line) => `${line}\n`)).split(/(?<=\n)/),
    delayMs: 30,
  });
  await sendPrompt(page, PROMPT);

  const request = await waitFor(() => chatPosts(server)[0], {
    timeout: 60000,
    what: 'the chat request',
  });
  assert.equal(request.path, '/api/chat');
  assert.equal(request.json.model, MODEL);
  assert.deepEqual(request.json.messages.at(-1), { role: 'user', content: PROMPT });
  assert.equal(request.json.stream, true);

  // The prompt and the waiting dots are shown before any reply exists.
  await pageCondition(
    page,
    `const pending = document.querySelector('.chat-list > .message.incoming[data-pending-reply]');
     return pending?.querySelectorAll('.loading-indicator .dot').length === 3 &&
       pending.getBoundingClientRect().height > 0;`,
    { what: 'the waiting dots' },
  );
  assert.deepEqual(await shownChat(page), [
    ['user', PROMPT],
    ['assistant', ''],
  ]);
  const shots = new WindowShots(session, id, 'turn');
  const waiting = await shots.shoot('waiting');
  release();

  const text = await finishedReply(page, 1);
  for (const line of REPLY_LINES) assert.ok(text.includes(line.replace(/^\d+\. |\*\*/g, '')), `${line} in ${text}`);
  // Markdown drawn as a numbered list with the planets in bold, on screen.
  const list = await page.executeScript(
    `const reply = document.querySelector('.chat-list > .message.incoming .text');
     return [...reply.querySelectorAll('ol > li')].map((li) => ({
       bold: li.querySelector('strong')?.textContent,
       height: li.getBoundingClientRect().height,
     }));`,
  );
  assert.deepEqual(
    list.map((item) => item.bold),
    PLANETS,
  );
  assert.ok(
    list.every((item) => item.height > 0),
    'every list item is drawn',
  );
  assert.equal(chatPosts(server).length, 1);

  // The README's picture of the window, once the screen shows the reply:
  // the eight lines fill much more of the window than the dots did.
  await shots.changed(waiting, { minimum: 4000, step: 'reply-arriving' });
  const shot = await shots.settled({ step: 'reply' });
  await copyFile(shot, join(artifactsDir(), 'chat-turn.png'));
  assert.ok(kestry.running, `kestry exited: ${kestry.stderr}`);
});
