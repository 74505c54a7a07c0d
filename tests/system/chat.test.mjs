// A whole conversation turn in the real program: Kestry under Xvfb with a
// window manager, the fake chat server as its endpoint, everything done with
// the mouse and the keyboard through xdotool.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { DesktopSession, waitFor, sleep } from './harness.mjs';
import { startDriven, measureChatControls, setUpChat } from './window-driver.mjs';
import { startFakeChatServer, ollamaStream } from '../support/fake-chat-server.mjs';

const MODEL = 'fake-model-7b';
const PROMPT = 'Name the planets';
const REPLY_LINES = ['Mercury', 'Venus', 'Earth', 'Mars', 'Jupiter', 'Saturn', 'Uranus', 'Neptune'].map(
  (planet, i) => `${i + 1}. **${planet}** is planet number ${i + 1} from the Sun.`,
);

test('a prompt typed and sent with Enter comes back as a rendered reply', async (t) => {
  const server = await startFakeChatServer();
  t.after(() => server.close());
  const session = await DesktopSession.start({ name: 'chat' });
  t.after(() => session.stop());

  const { kestry, size, driver } = await startDriven(session, 'turn');
  const at = await measureChatControls(size.width, size.height);
  // The reply area: the chat view above the typing area.
  const chatArea = { ...at.chatView.box, height: Math.max(1, at.typingArea.box.y - at.chatView.box.y) };

  // Settings as a user sets them: the endpoint typed in, a custom model
  // added through its dialog, then saved.
  const idle = await setUpChat(driver, at, { endpoint: server.endpoint, model: MODEL });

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

  await driver.click(at.prompt);
  await session.type(PROMPT);
  await driver.changed(idle, { rect: at.typingArea.box, step: 'prompt-typed' });
  await session.key('Return');

  const request = await waitFor(() => server.requests.find((r) => r.method === 'POST'), {
    timeout: 60000,
    what: 'the chat request',
  });
  assert.equal(request.path, '/api/chat');
  assert.equal(request.json.model, MODEL);
  assert.deepEqual(request.json.messages.at(-1), { role: 'user', content: PROMPT });
  assert.equal(request.json.stream, true);

  // The prompt and the waiting dots are drawn before any reply exists (the
  // dots bounce, so this picture is taken once the prompt shows).
  await driver.changed(idle, { rect: chatArea, step: 'prompt-shown' });
  await sleep(1500);
  const waiting = await driver.shoot('waiting');
  release();

  // The eight reply lines fill much more of the chat view than the dots did.
  await driver.changed(waiting, { rect: chatArea, minimum: 4000, step: 'reply-arriving' });
  const done = await driver.settled({ rect: chatArea, step: 'reply' });
  assert.ok((await driver.changedPixels(waiting, done, chatArea)) > 4000, 'the reply was not drawn');
  assert.equal(server.requests.filter((r) => r.method === 'POST').length, 1);
  assert.ok(kestry.running, `kestry exited: ${kestry.stderr}`);
});
