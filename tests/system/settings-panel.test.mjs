// A user's first session with the real program: open the settings, scan a
// local model server, pick one of its models, save, and chat with it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { DesktopSession, waitFor, sleep } from './harness.mjs';
import { startDriven, measureChatControls, openDataManagement, saveSettings, sendPrompt } from './window-driver.mjs';
import { startFakeChatServer, ollamaStream } from '../support/fake-chat-server.mjs';

test('open the settings, scan a local server, pick a model, save and chat', async (t) => {
  const server = await startFakeChatServer();
  t.after(() => server.close());
  server.setTags({ models: [{ name: 'alpha-model' }, { name: 'beta-model' }] });
  server.reply({ body: ollamaStream(['Hello ', 'from ', 'beta.'], { model: 'beta-model' }), delayMs: 20 });

  const session = await DesktopSession.start({ name: 'settings-panel' });
  t.after(() => session.stop());
  const { kestry, size, driver } = await startDriven(session, 'first-use');
  assert.deepEqual([size.width, size.height], [1200, 800]);
  const at = await measureChatControls(size.width, size.height);

  await openDataManagement(driver, at);
  // xdotool types symbols by remapping keys on the fly, which can garble a
  // character on a busy machine; the server seeing no scan means the address
  // came out wrong, so it is typed again.
  for (let attempt = 1; ; attempt++) {
    const before = await driver.shoot('scan-before');
    await driver.fill(at.endpoint, server.endpoint);
    await driver.click(at.scan);
    try {
      await waitFor(() => server.requests.some((r) => r.method === 'GET' && r.path === '/api/tags'), {
        what: 'the scan to reach the model server',
        timeout: 20000,
      });
      // The list fills with the first name found.
      await driver.changed(before, { rect: at.modelSelect.box, minimum: 20, step: 'scanned' });
      break;
    } catch (error) {
      if (attempt === 3) throw error;
    }
  }
  const scanned = await driver.settled({ rect: at.modelSelect.box, step: 'scanned-settled' });

  // The list opens as the desktop's popup menu under the field; the next
  // entry is one arrow key down.
  await driver.clickAndWait(at.modelSelect, {
    rect: { ...at.modelSelect.box, y: at.modelSelect.box.y + at.modelSelect.box.height, height: 40 },
    minimum: 200,
    step: 'list-open',
  });
  await session.key('Down');
  await sleep(300);
  await session.key('Return');
  await driver.changed(scanned, { rect: at.modelSelect.box, minimum: 20, step: 'picked' });
  await saveSettings(driver, at);

  await sendPrompt(driver, at, 'Hello model');
  const chat = await waitFor(() => server.requests.find((r) => r.method === 'POST' && r.path === '/api/chat'), {
    what: 'the chat request',
    timeout: 60000,
  });
  assert.equal(chat.path, '/api/chat');
  assert.equal(chat.json.model, 'beta-model');
  assert.equal(chat.json.messages.at(-1).content, 'Hello model');
  assert.equal(chat.headers.authorization, undefined, 'no key was set, so none is sent');

  await driver.settled({ rect: at.chatView.box, step: 'replied' });
  assert.ok(kestry.running, `kestry exited early: ${kestry.stderr}`);
});
