// Conversations outlive the program: a chat held in one run is still the
// current chat, with its whole history and its photo, when Kestry is started
// again with the same user folders. The second run shows it and its request
// to the chat server carries it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { waitFor } from './harness.mjs';
import { startWebDriven, sendPrompt, finishedReply, shownChat, dropPhoto, PNG_BASE64 } from './webdriver.mjs';
import { openDesktop, closeAndExpectExit, chatPosts } from './opening.mjs';
import { ollamaStream } from '../support/fake-chat-server.mjs';

const MODEL = 'restart-model';
const FIRST_PROMPT = 'Remember the word kiwi';
const FIRST_REPLY = 'Noted: kiwi.';
const SECOND_PROMPT = 'Which word was it?';

// The page's stored image records: [key, type, size].
const STORED_IMAGES = `
  const done = arguments[arguments.length - 1];
  const open = indexedDB.open('kestry', 1);
  open.onsuccess = () => {
    const tx = open.result.transaction('items', 'readonly');
    const range = IDBKeyRange.bound('kestry-image:', 'kestry-image:\uffff');
    const keys = tx.objectStore('items').getAllKeys(range);
    const values = tx.objectStore('items').getAll(range);
    tx.oncomplete = () => {
      open.result.close();
      done(keys.result.map((key, at) => [key, values.result[at] instanceof Blob ? values.result[at].type : typeof values.result[at], values.result[at].size]));
    };
  };
  open.onerror = () => done(String(open.error));`;

test('the current chat and its history survive closing and restarting the program', async (t) => {
  // First run: point Kestry at the fake server and hold one exchange.
  const opened = await openDesktop(t, { name: 'sessions-restart', server: true, window: 'kestry', model: MODEL });
  const { server, session, id } = opened;
  let { kestry, page } = opened;
  server.reply({ contentType: 'application/x-ndjson', body: ollamaStream([FIRST_REPLY]) });
  assert.equal(await dropPhoto(page), 1);
  await sendPrompt(page, FIRST_PROMPT);
  assert.equal(await finishedReply(page, 1), FIRST_REPLY);
  assert.equal(chatPosts(server).length, 1);
  // The photo's data is kept by the engine's database as bytes of its own.
  const images = await waitFor(
    async () => {
      const found = await page.executeAsyncScript(STORED_IMAGES);
      return Array.isArray(found) && found.length > 0 ? found : null;
    },
    { what: 'the stored photo' },
  );
  assert.deepEqual(
    images.map(([, type, size]) => [type, size]),
    [['image/png', atob(PNG_BASE64).length]],
  );

  await closeAndExpectExit(session, kestry, id, { what: 'the first run' });

  // Second run, same folders: the stored chat is shown, and a new prompt
  // goes out with it.
  ({ kestry, page } = await startWebDriven(session));
  const stored = [
    ['user', FIRST_PROMPT],
    ['assistant', FIRST_REPLY],
  ];
  await waitFor(async () => JSON.stringify(await shownChat(page)) === JSON.stringify(stored), {
    what: 'the stored chat',
  }).catch(async (error) => {
    assert.deepEqual(await shownChat(page), stored, error.message);
  });
  const photo = await page.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const img = document.querySelector('.chat-list > .message.outgoing img.attached-image');
    img.decode().then(() => done([img.getAttribute('src'), img.naturalWidth]), (e) => done(String(e)));`);
  assert.deepEqual(photo, [`data:image/png;base64,${PNG_BASE64}`, 1]);
  server.reply({ contentType: 'application/x-ndjson', body: ollamaStream(['kiwi']) });
  await sendPrompt(page, SECOND_PROMPT);
  const request = await waitFor(() => chatPosts(server)[1], { timeout: 60000, what: 'the second chat request' });

  const conversation = request.json.messages.filter((m) => m.role !== 'system');
  assert.deepEqual(conversation, [
    { role: 'user', content: FIRST_PROMPT, images: [PNG_BASE64] },
    { role: 'assistant', content: FIRST_REPLY },
    { role: 'user', content: SECOND_PROMPT },
  ]);
  assert.equal(request.json.model, MODEL);
  assert.equal(await finishedReply(page, 2), 'kiwi');
  assert.ok(kestry.running, `kestry exited: ${kestry.stderr}`);
});
