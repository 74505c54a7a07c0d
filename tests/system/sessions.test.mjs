// Conversations outlive the program: a chat held in one run is still the
// current chat, with its whole history, when Kestry is started again with the
// same user folders. The second run shows it and its request to the chat
// server carries it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { DesktopSession, waitFor } from './harness.mjs';
import { startWebDriven, setUpChat, sendPrompt, finishedReply, shownChat } from './webdriver.mjs';
import { startFakeChatServer, ollamaStream } from '../support/fake-chat-server.mjs';

const MODEL = 'restart-model';
const FIRST_PROMPT = 'Remember the word kiwi';
const FIRST_REPLY = 'Noted: kiwi.';
const SECOND_PROMPT = 'Which word was it?';

const posts = (server) => server.requests.filter((r) => r.method === 'POST');

test('the current chat and its history survive closing and restarting the program', async (t) => {
  const server = await startFakeChatServer();
  t.after(() => server.close());
  const session = await DesktopSession.start({ name: 'sessions-restart' });
  t.after(() => session.stop());

  // First run: point Kestry at the fake server and hold one exchange.
  let { kestry, id, page } = await startWebDriven(session);
  await setUpChat(page, { endpoint: server.endpoint, model: MODEL });
  server.reply({ contentType: 'application/x-ndjson', body: ollamaStream([FIRST_REPLY]) });
  await sendPrompt(page, FIRST_PROMPT);
  assert.equal(await finishedReply(page, 1), FIRST_REPLY);
  assert.equal(posts(server).length, 1);

  await session.closeWindow(id);
  const exit = await kestry.waitExit(60000);
  assert.equal(exit.code, 0, `first run ended badly: ${kestry.stderr}`);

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
  server.reply({ contentType: 'application/x-ndjson', body: ollamaStream(['kiwi']) });
  await sendPrompt(page, SECOND_PROMPT);
  const request = await waitFor(() => posts(server)[1], { timeout: 60000, what: 'the second chat request' });

  const conversation = request.json.messages.filter((m) => m.role !== 'system');
  assert.deepEqual(conversation, [
    { role: 'user', content: FIRST_PROMPT },
    { role: 'assistant', content: FIRST_REPLY },
    { role: 'user', content: SECOND_PROMPT },
  ]);
  assert.equal(request.json.model, MODEL);
  assert.equal(await finishedReply(page, 2), 'kiwi');
  assert.ok(kestry.running, `kestry exited: ${kestry.stderr}`);
});
