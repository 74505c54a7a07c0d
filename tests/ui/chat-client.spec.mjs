// The chat endpoint client in Chromium against the fake chat server: the real
// module is imported into the loaded page and asked for a reply, which the
// server streams in real chunks.
import net from 'node:net';
import { test, expect, SETTINGS_KEY } from './fixtures.mjs';
import { defaultSettings } from '../../src/public/scripts/settings/load-rules.js';
import { ollamaStream, openAIStream, ollamaWhole, openAIWhole } from '../support/fake-chat-server.mjs';
import { gate } from './turns-support.mjs';

const SESSION = 'session_1700000000000';

// A full record, as the page holds one, pointed at the fake server.
function baseSettings(endpoint) {
  return { ...defaultSettings(), apiEndpoint: endpoint, model: 'test-model' };
}

// Loads the page, puts a placeholder reply into the chat list and starts
// requestReply for the session, drawn into it; the call's outcome (the
// answer text) lands in window.__t.result. These module copies are not the
// page's own, so the test writes their state directly.
async function startRequest(app, server, { settings = {}, history = [{ role: 'user', content: 'Hello' }] } = {}) {
  // The page's own start-up runs on the same settings, so that its drawing of
  // the opening chat (which follows the end for a while when auto-scroll is
  // on) cannot scroll the list under the reply these module copies stream.
  await app.seed(
    { [SETTINGS_KEY]: JSON.stringify({ ...baseSettings(server.endpoint), ...settings }) },
    { clear: true },
  );
  await app.page.evaluate(
    async ({ settings, history, session }) => {
      const [{ data: state }, client, messages, markdown, apiKey, view] = await Promise.all([
        import('/src/public/scripts/store/state.js'),
        import('/src/public/scripts/engine/chat-client.js'),
        import('/src/public/scripts/view/messages.js'),
        import('/src/public/scripts/view/markdown.js'),
        import('/src/public/scripts/store/api-key.js'),
        import('/src/public/scripts/view/reply-view.js'),
      ]);
      // These module copies are not the page's own: their key store is asked
      // here, as start-up asks the page's, so that a call does not wait out
      // the key store's time limit.
      apiKey.useKeyStore({ get: () => Promise.resolve(''), set: () => Promise.resolve() });
      await apiKey.loadApiKey();
      state.settings = settings;
      markdown.configureDOMPurify();
      markdown.configureMarked();
      state.sessions = { [session]: { name: 'Chat 1', history, pinned: false, timestamp: 1 } };
      state.currentSessionId = session;
      state.abortController = new AbortController();
      const element = messages.createPlaceholderElement();
      document.querySelector('.chat-list').replaceChildren(element);
      // As after a turn's first rebuild: the history is not empty, so the
      // welcome header is gone and no longer covers the chat list.
      document.body.classList.add('hide-header');
      const t = { state, element, firstChunks: 0 };
      window.__t = t;
      t.result = client
        .requestReply(session, new view.ReplyPainter(element), state.abortController.signal, () => {
          t.firstChunks++;
        })
        .then(
          ({ raw }) => ({ reply: raw }),
          (error) => ({ error: { name: error.name, message: error.message } }),
        );
    },
    { settings: { ...baseSettings(server.endpoint), ...settings }, history, session: SESSION },
  );
}

const outcome = (page) =>
  page.evaluate(async () => ({ ...(await window.__t.result), firstChunks: window.__t.firstChunks }));
const textArea = (page) => page.locator('.chat-list .message .message-content > .text');

test.describe('streamed replies', () => {
  test('Ollama lines split inside multi-byte characters arrive whole', async ({ app, chatServer, page }) => {
    const fragments = ['你好', '，世界', ' 🌍', ' **bold**', '\n\n- item'];
    const body = ollamaStream(fragments);
    // One byte per chunk: every multi-byte character is cut somewhere.
    chatServer.reply({ body, chunkSize: 1, delayMs: 0, contentType: 'application/x-ndjson' });
    await startRequest(app, chatServer);
    const result = await outcome(page);
    expect(result).toEqual({ reply: fragments.join(''), firstChunks: fragments.length });
    await expect(textArea(page)).toContainText('你好，世界 🌍 bold');
    await expect(textArea(page).locator('strong')).toHaveText('bold');
    await expect(textArea(page).locator('li')).toHaveText('item');
    await expect(page.locator('.loading-indicator')).toHaveCount(0);
    expect(await textArea(page).textContent()).not.toContain('\uFFFD');
  });

  test('bytes that are not UTF-8 become replacement characters', async ({ app, chatServer, page }) => {
    const line = Buffer.concat([
      Buffer.from('{"message":{"content":"a'),
      Buffer.from([0xff, 0xc3]),
      Buffer.from('b"}}\n'),
    ]);
    chatServer.reply({ chunks: [line, ollamaStream(['!'])] });
    await startRequest(app, chatServer);
    expect((await outcome(page)).reply).toBe('a\uFFFD\uFFFDb!');
  });

  // The server would keep the body open after its end of the reply; the
  // client must not wait for it.
  const ENDS = [
    [
      'OpenAI events: blank lines skipped, [DONE] ends the read',
      openAIStream(['Hel', 'lo', '!']) +
        `data: ${JSON.stringify({ choices: [{ delta: { content: ' never read' } }] })}\n\n`,
      'text/event-stream',
    ],
    [
      "Ollama's record marked done ends the read",
      ollamaStream(['Hel', 'lo', '!']) + ollamaStream([' never read'], { closing: false }),
      'application/x-ndjson',
    ],
  ];
  for (const [name, body, contentType] of ENDS) {
    test(name, async ({ app, chatServer, page }) => {
      chatServer.reply({ body, splitAt: [7, 40, 90], contentType, holdOpen: true });
      await startRequest(app, chatServer);
      expect(await outcome(page)).toEqual({ reply: 'Hello!', firstChunks: 3 });
      await expect(textArea(page)).toHaveText('Hello!');
      // The rest of the body is dropped, not left hanging on the connection.
      await chatServer.waitForAbort();
    });
  }

  test('non-data lines of an event stream are logged and skipped', async ({ app, chatServer, page }) => {
    const logged = [];
    page.on('console', (message) => {
      if (message.type() === 'error') logged.push(message.text());
    });
    const body =
      ': keep-alive\nevent: message\n' +
      `data:${JSON.stringify({ choices: [{ delta: { content: 'no blank' } }] })}\n` +
      `data: ${JSON.stringify({ choices: [{ delta: { content: 'kept' } }] })}\n\ndata: [DONE]\n\n`;
    chatServer.reply({ body, contentType: 'text/event-stream' });
    await startRequest(app, chatServer);
    expect(await outcome(page)).toEqual({ reply: 'kept', firstChunks: 1 });
    expect(logged.filter((text) => text.startsWith('Error parsing stream data:'))).toHaveLength(3);
  });

  test('plain-text display shows the raw content, markup inert', async ({ app, chatServer, page }) => {
    chatServer.reply({ body: ollamaStream(['**a**\n', '<b>b</b>']) });
    await startRequest(app, chatServer, { settings: { displayMarkdown: false } });
    expect((await outcome(page)).reply).toBe('**a**\n<b>b</b>');
    expect(await textArea(page).evaluate((el) => [el.textContent, el.querySelector('b, strong, br')])).toEqual([
      '**a**\n<b>b</b>',
      null,
    ]);
  });

  test('draws at most once per frame however many fragments arrive', async ({ app, chatServer, page }) => {
    const fragments = Array.from({ length: 400 }, (_, i) => `w${i} `);
    // All 400 lines in one write: a per-fragment redraw would draw 400 times.
    const headers = gate();
    chatServer.reply({ body: ollamaStream(fragments), beforeHeaders: headers.promise });
    await startRequest(app, chatServer);
    await page.evaluate(() => {
      const text = window.__t.element.querySelector('.text');
      // One draw changes the text in one task, however many nodes it moves
      // (a long reply's blocks sit in chunks): one observer call each.
      window.__draws = 0;
      new MutationObserver(() => {
        window.__draws += 1;
      }).observe(text, { childList: true, subtree: true, characterData: true });
      // New text arrives only with a read, so a reply drawn once per frame is
      // drawn at most once per read that brought data (plus emptying the
      // placeholder), however the network cut the body.
      window.__reads = 0;
      const read = ReadableStreamDefaultReader.prototype.read;
      ReadableStreamDefaultReader.prototype.read = async function countedRead(...args) {
        const result = await read.apply(this, args);
        if (!result.done) window.__reads++;
        return result;
      };
    });
    headers.open();
    const result = await outcome(page);
    expect(result.firstChunks).toBe(400);
    expect(result.reply).toBe(fragments.join(''));
    const { draws, reads } = await page.evaluate(() => ({ draws: window.__draws, reads: window.__reads }));
    expect(reads).toBeGreaterThan(0);
    expect(draws).toBeGreaterThan(1);
    expect(draws).toBeLessThanOrEqual(reads + 1);
    expect(draws).toBeLessThan(40);
    await expect(textArea(page)).toHaveText(fragments.join('').trim());
  });

  test('auto-scroll follows the reply only when switched on', async ({ app, chatServer, page }) => {
    const lines = Array.from({ length: 120 }, (_, i) => `line ${i}\n\n`);
    for (const autoScroll of [true, false]) {
      await test.step(`autoScroll ${autoScroll}`, async () => {
        chatServer.reply({ body: ollamaStream(lines), chunkSize: 200 });
        await startRequest(app, chatServer, { settings: { autoScroll } });
        await outcome(page);
        const { top, bottom } = await page.locator('.chat-list').evaluate((list) => ({
          top: list.scrollTop,
          bottom: list.scrollHeight - list.clientHeight,
        }));
        expect(bottom).toBeGreaterThan(100);
        if (autoScroll) expect(top).toBeGreaterThanOrEqual(bottom - 2);
        else expect(top).toBe(0);
      });
    }
  });
});

test.describe('thinking while streaming', () => {
  test('streams in the text area, then moves into a folded block when </think> arrives', async ({
    app,
    chatServer,
    page,
  }) => {
    const pause = gate();
    const pause2 = gate();
    chatServer.reply({
      chunks: [
        ollamaStream(['<think>', 'weighing ', 'options'], { closing: false }),
        pause.promise,
        ollamaStream(['</think>', 'The answer'], { closing: false }),
        pause2.promise,
        ollamaStream([' is 42. <think>second</think>']),
      ],
    });
    await startRequest(app, chatServer);
    const text = textArea(page);
    await expect(text).toHaveText('weighing options');
    await expect(page.locator('.thinking-process')).toHaveCount(0);

    pause.open();
    const block = page.locator('.message-content > .thinking-process:first-child');
    await expect(block).toHaveCount(1);
    await expect(block.locator('.thinking-content-wrapper')).toHaveClass(/\bcollapsed\b/);
    await expect(block.locator('.thinking-header')).toHaveText(/expand_more\s*思考过程/);
    await expect(block.locator('.thinking-content.markdown-body')).toHaveText('weighing options');
    await expect(text).toHaveText('The answer');

    // The header folds and unfolds the block while the reply streams.
    await block.locator('.thinking-header').click();
    await expect(block.locator('.thinking-content-wrapper')).not.toHaveClass(/\bcollapsed\b/);

    pause2.open();
    const result = await outcome(page);
    expect(result.reply).toBe('<think>weighing options</think>The answer is 42. <think>second</think>');
    // Only the first block is thinking; a later one stays with the answer.
    await expect(text).toHaveText('The answer is 42. second');
    await expect(page.locator('.thinking-process')).toHaveCount(1);
  });

  for (const [name, settings, fragments, visible] of [
    [
      'thinking hidden when the setting is off',
      { showThinkingProcess: false },
      ['<think>secret</think>', 'Shown'],
      'Shown',
    ],
    ['an empty think block adds no block', {}, ['<think></think>', 'Answer'], 'Answer'],
  ]) {
    test(name, async ({ app, chatServer, page }) => {
      chatServer.reply({ body: ollamaStream(fragments) });
      await startRequest(app, chatServer, { settings });
      expect((await outcome(page)).reply).toBe(fragments.join(''));
      await expect(textArea(page)).toHaveText(visible);
      await expect(page.locator('.thinking-process')).toHaveCount(0);
    });
  }
});

test.describe('streamed code blocks', () => {
  test.use({ permissions: ['clipboard-read', 'clipboard-write'] });

  test('carry a copy button that copies the code', async ({ app, chatServer, page }) => {
    chatServer.reply({ body: ollamaStream(['Run:\n\n```js\n', 'const a = 1 < 2;\n', '```\n']) });
    await startRequest(app, chatServer);
    await outcome(page);
    const pre = textArea(page).locator('pre');
    await expect(pre.locator('code.language-js .hljs-keyword')).toHaveText('const');
    const button = pre.locator('.copy-code-btn');
    await expect(button).toHaveCount(1);
    expect(await button.getAttribute('title')).toBeNull();
    await expect(button).toHaveText(/content_copy\s*Copy/);
    await button.click();
    await expect(button.locator('span:last-child')).toHaveText('Copied!');
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe('const a = 1 < 2;');
    await expect(button.locator('span:last-child')).toHaveText('Copy', { timeout: 4000 });
  });
});

test.describe('whole replies', () => {
  for (const [name, body, reply] of [
    ['Ollama, trimmed', ollamaWhole('  Hi there \n'), 'Hi there'],
    ['Ollama without content', JSON.stringify({ message: { content: '   ' } }), '抱歉，我无法获取响应'],
    ['OpenAI, trimmed', openAIWhole('\n Sure. '), 'Sure.'],
    ['OpenAI with empty content', openAIWhole(''), ''],
  ]) {
    test(name, async ({ app, chatServer, page }) => {
      chatServer.reply({ body });
      await startRequest(app, chatServer, { settings: { enableStreaming: false } });
      expect(await outcome(page)).toEqual({ reply, firstChunks: 1 });
      expect(chatServer.requests[0].json.stream).toBe(false);
      // Nothing is drawn: the loading indicator stays until the turn rebuilds the view.
      await expect(page.locator('.chat-list .loading-indicator .dot')).toHaveCount(3);
    });
  }
});

test.describe('failures', () => {
  const cases = [
    ['error member as text', { status: 404, body: '{"error":"model \\"x\\" not found"}' }, 'model "x" not found'],
    [
      'error object with a message',
      { status: 401, body: '{"error":{"message":"Invalid API key","type":"auth"}}' },
      'Invalid API key',
    ],
    ['empty body', { status: 503, statusText: 'Service Unavailable', body: '' }, 'API 错误: 503 Service Unavailable'],
    ['plain-text body', { status: 500, body: 'upstream exploded', contentType: 'text/plain' }, 'upstream exploded'],
    [
      'JSON without an error member',
      { status: 502, statusText: 'Bad Gateway', body: '{"detail":1}' },
      'API 错误: 502 Bad Gateway',
    ],
  ];
  for (const [name, reply, message] of cases) {
    test(`error status: ${name}`, async ({ app, chatServer, page }) => {
      chatServer.reply(reply);
      await startRequest(app, chatServer);
      expect(await outcome(page)).toEqual({ error: { name: 'Error', message }, firstChunks: 0 });
    });
  }

  for (const [name, settings, message] of [
    ['no endpoint', { apiEndpoint: '' }, 'API端点未设置，请在设置中添加'],
    ['no model', { model: '' }, '模型未选择，请在设置中选择一个模型'],
  ]) {
    test(`refused before sending: ${name}`, async ({ app, chatServer, page }) => {
      await startRequest(app, chatServer, { settings });
      expect((await outcome(page)).error).toEqual({ name: 'Error', message });
      expect(chatServer.requests).toHaveLength(0);
    });
  }

  test("connection refused gives the HTTP facility's message", async ({ app, page }) => {
    const closed = net.createServer();
    await new Promise((resolve) => closed.listen(0, '127.0.0.1', resolve));
    const { port } = closed.address();
    await new Promise((resolve) => closed.close(resolve));
    await startRequest(app, { endpoint: `http://127.0.0.1:${port}/api/chat` });
    expect((await outcome(page)).error).toEqual({ name: 'TypeError', message: 'Failed to fetch' });
  });

  test('an unusable URL fails without a request', async ({ app, chatServer, page }) => {
    await startRequest(app, chatServer, { settings: { apiEndpoint: 'http://exa mple:99999/x' } });
    const { error } = await outcome(page);
    expect(error.name).toBe('TypeError');
    expect(error.message).not.toBe('');
  });

  test('a stream broken in the middle fails and keeps what was drawn', async ({ app, chatServer, page }) => {
    // The pause lets the first piece reach the page before the connection breaks.
    chatServer.reply({ chunks: [ollamaStream(['partial '], { closing: false }), 500], destroyAfter: true });
    await startRequest(app, chatServer);
    const result = await outcome(page);
    expect(result.error.name).toBe('TypeError');
    expect(result.error.message).not.toBe('');
    await expect(textArea(page)).toHaveText('partial');
  });

  test("a whole reply that is not JSON fails with the parser's message", async ({ app, chatServer, page }) => {
    chatServer.reply({ body: 'hello there', contentType: 'text/plain' });
    await startRequest(app, chatServer, { settings: { enableStreaming: false } });
    const { error } = await outcome(page);
    expect(error.name).toBe('SyntaxError');
    expect(error.message).toMatch(/JSON/);
  });
});

test.describe('stopping', () => {
  test('while waiting for the response raises AbortError', async ({ app, chatServer, page }) => {
    const never = gate();
    chatServer.reply({ beforeHeaders: never.promise, body: ollamaWhole('late') });
    await startRequest(app, chatServer);
    await expect.poll(() => chatServer.requests.length).toBe(1);
    await page.evaluate(() => window.__t.state.abortController.abort());
    expect((await outcome(page)).error.name).toBe('AbortError');
    await chatServer.waitForAbort();
    never.open();
  });

  test('in the middle of a stream raises AbortError and keeps the text on screen', async ({
    app,
    chatServer,
    page,
  }) => {
    chatServer.reply({ chunks: [ollamaStream(['Half ', 'way'], { closing: false })], holdOpen: true });
    await startRequest(app, chatServer);
    await expect(textArea(page)).toHaveText('Half way');
    await page.evaluate(() => window.__t.state.abortController.abort());
    const result = await outcome(page);
    expect(result.error.name).toBe('AbortError');
    expect(result.firstChunks).toBe(2);
    await expect(textArea(page)).toHaveText('Half way');
    await chatServer.waitForAbort();
  });
});

test.describe('request', () => {
  test('carries the settings, the system message and the last entries in a fixed member order', async ({
    app,
    chatServer,
    page,
  }) => {
    const history = [];
    for (let i = 0; i < 30; i++) {
      history.push({
        role: i % 2 ? 'assistant' : 'user',
        content: `m${i}`,
        thinking: 't',
        timestamp: i,
        dialogueInfo: { model: 'x' },
        feedbackSubmitted: 'like',
      });
      if (i === 25) history.push({ role: 'error', content: 'page failure' });
    }
    chatServer.reply({ body: ollamaStream(['ok']) });
    await startRequest(app, chatServer, {
      history,
      settings: { apiKey: 'sk-test', systemPrompt: '', temperature: 0.3, maxContextLength: 19 },
    });
    expect((await outcome(page)).reply).toBe('ok');
    const [request] = chatServer.requests;
    expect(request.method).toBe('POST');
    expect(request.path).toBe('/api/chat');
    expect(request.headers['content-type']).toBe('application/json');
    expect(request.headers.authorization).toBe('Bearer sk-test');
    const expected = [{ role: 'system', content: '' }];
    for (let i = 11; i < 30; i++) expected.push({ role: i % 2 ? 'assistant' : 'user', content: `m${i}` });
    expect(request.body).toBe(
      JSON.stringify({
        model: 'test-model',
        messages: expected,
        stream: true,
        options: { temperature: 0.3 },
      }),
    );
  });

  test('without a key there is no Authorization header', async ({ app, chatServer, page }) => {
    chatServer.reply({ body: ollamaStream(['ok']) });
    await startRequest(app, chatServer);
    await outcome(page);
    expect(chatServer.requests[0].headers.authorization).toBeUndefined();
  });

  test('contents go as written; attachment markup becomes the file text and the image data', async ({
    app,
    chatServer,
    page,
  }) => {
    const image = '<br><img src="data:image/png;base64,iVBORw0KGgo=" alt="cat.png" class="attached-image">';
    const file = '\n\n--- a.txt ---\n<div class="attached-file-content">a &lt; b\n&lt;tag&gt;</div>';
    chatServer.reply({ body: ollamaStream(['ok']) });
    await startRequest(app, chatServer, {
      history: [
        { role: 'user', content: '3 < 5 and 7 > 2' },
        { role: 'assistant', content: 'Use `<div>` & <b>tags</b>' },
        { role: 'user', content: `Compare${image}${file}` },
      ],
    });
    await outcome(page);
    expect(chatServer.requests[0].json.messages.slice(1)).toEqual([
      { role: 'user', content: '3 < 5 and 7 > 2' },
      { role: 'assistant', content: 'Use `<div>` & <b>tags</b>' },
      { role: 'user', content: 'Compare\n\n--- a.txt ---\na < b\n<tag>', images: ['iVBORw0KGgo='] },
    ]);
  });
});

test.describe('body endings and error records', () => {
  test('a last line without a line feed still counts', async ({ app, chatServer, page }) => {
    // A server that ignores "stream": one JSON object, no line feed.
    chatServer.reply({ body: ollamaWhole('Whole answer') });
    await startRequest(app, chatServer);
    expect(await outcome(page)).toEqual({ reply: 'Whole answer', firstChunks: 1 });
    await expect(textArea(page)).toHaveText('Whole answer');
  });

  test('an OpenAI event cut off at the end of the body still counts', async ({ app, chatServer, page }) => {
    const body =
      openAIStream(['a', 'b'], { done: false }) + `data: ${JSON.stringify({ choices: [{ delta: { content: 'c' } }] })}`;
    chatServer.reply({ body, splitAt: [body.length - 3] });
    await startRequest(app, chatServer);
    expect((await outcome(page)).reply).toBe('abc');
  });

  for (const [name, record, message] of [
    ['text', { error: 'model requires more system memory' }, 'model requires more system memory'],
    ['object with message', { error: { message: 'context window exceeded', code: 400 } }, 'context window exceeded'],
  ]) {
    test(`a streamed error record (${name}) ends the call as a failure`, async ({ app, chatServer, page }) => {
      chatServer.reply({
        chunks: [ollamaStream(['Start '], { closing: false }), `${JSON.stringify(record)}\n`, ollamaStream(['never'])],
        delayMs: 20,
      });
      await startRequest(app, chatServer);
      const result = await outcome(page);
      expect(result.error).toEqual({ name: 'Error', message });
      await expect(textArea(page)).toHaveText('Start');
    });
  }
});

test.describe('background lines', () => {
  test('after the session changes nothing is drawn and [DONE] no longer ends the read', async ({
    app,
    chatServer,
    page,
  }) => {
    const pause = gate();
    chatServer.reply({
      chunks: [
        ollamaStream(['Visible'], { closing: false }),
        pause.promise,
        ollamaStream([' hidden'], { closing: false }),
        'data: [DONE]\nnot json\n',
        ollamaStream([' tail'], { closing: false }),
      ],
    });
    await startRequest(app, chatServer);
    await expect(textArea(page)).toHaveText('Visible');
    await page.evaluate(() => {
      window.__t.state.currentSessionId = null;
    });
    pause.open();
    const result = await outcome(page);
    expect(result).toEqual({ reply: 'Visible hidden tail', firstChunks: 1 });
    await expect(textArea(page)).toHaveText('Visible');
  });
});
