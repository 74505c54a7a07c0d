// Conversations outlive the program: a chat held in one run is still the
// current chat, with its whole history, when Kestry is started again with the
// same user folders. The second run's request to the chat server carries the
// history it found, which is what the test reads.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { DesktopSession, waitFor } from './harness.mjs';
import { startDriven, measureChatControls, setUpChat, sendPrompt } from './window-driver.mjs';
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
  let { kestry, id, size, driver } = await startDriven(session, 'first');
  const at = await measureChatControls(size.width, size.height);
  await setUpChat(driver, at, { endpoint: server.endpoint, model: MODEL });
  server.reply({ contentType: 'application/x-ndjson', body: ollamaStream([FIRST_REPLY]) });
  await sendPrompt(driver, at, FIRST_PROMPT);
  await waitFor(() => posts(server).length === 1, { timeout: 60000, what: 'the first chat request' });
  // The turn stores its reply when the stream ends and then redraws.
  await driver.settled({ rect: at.chatView.box, step: 'first-reply' });

  await session.closeWindow(id);
  const exit = await kestry.waitExit(60000);
  assert.equal(exit.code, 0, `first run ended badly: ${kestry.stderr}`);

  // Second run, same folders: a new prompt goes out with the stored history.
  ({ kestry, id, driver } = await startDriven(session, 'second'));
  // The stored chat is shown once start-up has run.
  await driver.drawn(at.chatView, 'history-shown');
  await session.xdotool('windowactivate', '--sync', id);
  await driver.settled({ step: 'second-started' });
  server.reply({ contentType: 'application/x-ndjson', body: ollamaStream(['kiwi']) });
  await sendPrompt(driver, at, SECOND_PROMPT);
  const request = await waitFor(() => posts(server)[1], { timeout: 60000, what: 'the second chat request' });
  await driver.shoot('second-sent');

  const conversation = request.json.messages.filter((m) => m.role !== 'system');
  assert.deepEqual(conversation, [
    { role: 'user', content: FIRST_PROMPT },
    { role: 'assistant', content: FIRST_REPLY },
    { role: 'user', content: SECOND_PROMPT },
  ]);
  assert.equal(request.json.model, MODEL);
  assert.ok(kestry.running, `kestry exited: ${kestry.stderr}`);
});
