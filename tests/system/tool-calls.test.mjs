// A model calling the reference "everything" server's tools in the real
// program: the server pasted into the Tools section, its launch approved in
// the native dialog, each call approved on its card in the chat, and the
// fake chat server as a model that calls get-sum, a long operation (stopped)
// and get-tiny-image.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { waitFor } from './harness.mjs';
import { openDesktop, chatPosts } from './opening.mjs';
import { click, shown, pageCondition, saveSettings, sendPrompt, finishedReply, clickElement } from './webdriver.mjs';
import { NODE, REFERENCE, pressDialog } from './tool-servers.mjs';
import { ollamaStream } from '../support/fake-chat-server.mjs';
import { ollamaShow, ollamaToolCallStream } from '../support/wire/ollama.mjs';

const NDJSON = 'application/x-ndjson';
const MODEL = 'qwen3:8b';

const callRound = (name, args) => ({
  contentType: NDJSON,
  body: ollamaToolCallStream({ model: MODEL, calls: [{ name: `everything__${name}`, arguments: args }] }),
});

async function approveCard(page) {
  const button = await shown(page, '.tool-approval button[data-decision="once"]', { timeout: 60000 });
  await clickElement(page, button, { what: 'Allow once' });
}

const storedCalls = (page) =>
  page.executeScript(
    `const chat = window.kestry.state.sessions[window.kestry.state.currentSessionId];
     return JSON.parse(JSON.stringify(chat.history.filter((m) => m.toolRounds).map((m) => m.toolRounds[0].calls[0])));`,
  );

test('the model calls the everything server: a sum approved, a long operation stopped, an image shown', async (t) => {
  const { server, session, page } = await openDesktop(t, {
    name: 'tool-calls',
    server: true,
    accessibility: true,
    window: 'kestry',
    model: MODEL,
  });
  server.route('POST', '/api/show', ollamaShow({ capabilities: ['completion', 'tools'], architecture: 'qwen3' }));

  // The server pasted as a README gives it.
  await click(page, '#settings-button');
  await click(page, '.settings-nav-item[data-section="tools"]');
  const paste = await shown(page, '#mcp-paste');
  await paste.sendKeys(JSON.stringify({ mcpServers: { everything: { command: NODE, args: [REFERENCE.everything] } } }));
  await click(page, '#mcp-add-btn');
  await pageCondition(page, 'return window.kestry.state.settings.mcpServers?.length === 1', {
    what: 'the server to be added',
  });
  await saveSettings(page);

  await t.test('get-sum with 2 and 3, approved: the next request carries the sum, and the answer shows', async () => {
    server.reply(callRound('get-sum', { a: 2, b: 3 }), {
      contentType: NDJSON,
      body: ollamaStream(['The sum is ', '5.'], { model: MODEL }),
    });
    await sendPrompt(page, 'What is 2 + 3?');
    // The first turn that offers tools starts the server, which asks first.
    await pressDialog(session, 'Approve');
    await approveCard(page);
    const text = await finishedReply(page, 1, { timeout: 90000 });
    assert.ok(text.includes('The sum is 5.'), text);
    const [first, second] = chatPosts(server).filter((r) => r.path === '/api/chat');
    assert.ok(first.json.tools.some((tool) => tool.function.name === 'everything__get-sum'));
    assert.deepEqual(second.json.messages.at(-1), {
      role: 'tool',
      tool_name: 'everything__get-sum',
      content: 'The sum of 2 and 3 is 5.',
    });
    const [call] = await storedCalls(page);
    assert.equal(call.state, 'done');
  });

  await t.test('Stop during trigger-long-running-operation cancels the call', async () => {
    server.reply(callRound('trigger-long-running-operation', { duration: 30, steps: 30 }));
    // What the page asks of the host from now on, as the host receives it.
    await page.executeScript(`
      const handler = window.webkit.messageHandlers.kestry;
      const post = handler.postMessage.bind(handler);
      window.__hostOps = [];
      handler.postMessage = (message) => { window.__hostOps.push(message); return post(message); };`);
    const before = Date.now();
    await sendPrompt(page, 'Take your time');
    await approveCard(page);
    await pageCondition(
      page,
      `return document.querySelector('.chat-list > .message.incoming:last-child .tool-call')?.dataset.state === 'running'`,
      { what: 'the call to run' },
    );
    await click(page, '#stop-generation-btn');
    await finishedReply(page, 2, { timeout: 20000 });
    const calls = await storedCalls(page);
    const call = calls.at(-1);
    assert.equal(call.state, 'cancelled', JSON.stringify(call));
    assert.match(call.result, /cancelled/);
    assert.ok(Date.now() - before < 25000, 'the turn ended before the operation would have');
    const ops = await page.executeScript(
      'return window.__hostOps.map((m) => ({ op: m.op, fields: JSON.parse(m.json ?? "{}") }))',
    );
    const ran = ops.find((m) => m.op === 'mcp.call');
    const cancel = ops.find((m) => m.op === 'mcp.cancel');
    assert.equal(ran?.fields.tool, 'trigger-long-running-operation', JSON.stringify(ops));
    assert.equal(cancel?.fields.callId, ran.fields.callId, 'the cancellation names the running call');
    assert.equal(typeof call.durationMs, 'number');
  });

  await t.test('get-tiny-image shows the image in the call block', async () => {
    server.reply(callRound('get-tiny-image', {}), {
      contentType: NDJSON,
      body: ollamaStream(['A logo.'], { model: MODEL }),
    });
    await sendPrompt(page, 'Show me the image');
    await approveCard(page);
    await finishedReply(page, 3, { timeout: 60000 });
    await click(page, '.chat-list > .message.incoming:last-child .tool-call summary');
    const image = await waitFor(
      () =>
        page.executeScript(
          `const img = document.querySelector('.chat-list > .message.incoming:last-child img.tool-call-image');
           return img && img.complete && img.naturalWidth > 0 ? { src: img.src.slice(0, 22), width: img.naturalWidth } : null;`,
        ),
      { timeout: 20000, what: 'the image to be drawn' },
    );
    assert.equal(image.src, 'data:image/png;base64,');
    assert.ok(image.width > 0);
  });
});
