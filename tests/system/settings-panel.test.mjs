// A user's first session with the real program: open the settings, scan a
// local model server, pick one of its models, save, and chat with it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { waitFor } from './harness.mjs';
import {
  openDataManagement,
  fill,
  click,
  saveSettings,
  sendPrompt,
  finishedReply,
  pageCondition,
} from './webdriver.mjs';
import { openDesktop } from './opening.mjs';
import { ollamaStream } from '../support/fake-chat-server.mjs';

test('open the settings, scan a local server, pick a model, save and chat', async (t) => {
  const { server, session, kestry, id, page } = await openDesktop(t, {
    name: 'settings-panel',
    server: true,
    // The server knows its models and its reply before the window starts.
    prepare: ({ server }) => {
      server.setTags({ models: [{ name: 'alpha-model' }, { name: 'beta-model' }] });
      server.reply({ body: ollamaStream(['Hello ', 'from ', 'beta.'], { model: 'beta-model' }), delayMs: 20 });
    },
    window: 'kestry',
  });
  const size = await session.geometry(id);
  assert.deepEqual([size.width, size.height], [1200, 800]);

  await openDataManagement(page);
  await fill(page, '#api-endpoint', server.endpoint);
  await click(page, '#scan-ollama-models-btn');
  await waitFor(() => server.requests.some((r) => r.method === 'GET' && r.path === '/api/tags'), {
    what: 'the scan to reach the model server',
  });
  // The list fills with the server's models, the first one chosen.
  const options = await pageCondition(
    page,
    `const select = document.getElementById('model');
     const names = [...select.options].map((o) => o.value);
     return names.includes('beta-model') && select.value !== '' ? [names, select.value] : null;`,
    { what: 'the scanned models in the list' },
  );
  assert.deepEqual(options, [['alpha-model', 'beta-model'], 'alpha-model']);

  await click(page, '#model option[value="beta-model"]');
  assert.equal(await page.executeScript("return document.getElementById('model').value"), 'beta-model');
  await saveSettings(page);

  await sendPrompt(page, 'Hello model');
  const chat = await waitFor(() => server.requests.find((r) => r.method === 'POST' && r.path === '/api/chat'), {
    what: 'the chat request',
    timeout: 60000,
  });
  assert.equal(chat.json.model, 'beta-model');
  assert.equal(chat.json.messages.at(-1).content, 'Hello model');
  assert.equal(chat.headers.authorization, undefined, 'no key was set, so none is sent');

  assert.equal(await finishedReply(page, 1), 'Hello from beta.');
  assert.ok(kestry.running, `kestry exited early: ${kestry.stderr}`);
});
