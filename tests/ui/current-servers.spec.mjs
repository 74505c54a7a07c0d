// Kestry against the wire shapes of today's local servers, driven as a user:
// reasoning in its own field, the OpenAI dialect, server token rates, images
// for vision models, thinking control and what a scan learns of each model.
import { test, expect, expectToast } from './fixtures.mjs';
import { ollamaThinkingStream, ollamaShow, ollamaTags } from '../support/wire/ollama.mjs';
import { llamaCppStream } from '../support/wire/llama-cpp.mjs';
import { vllmStream } from '../support/wire/vllm.mjs';
import { openAIModels } from '../support/wire/openai.mjs';
import {
  SESSION_A,
  settingsFor,
  startChat,
  gate,
  send,
  replies,
  turnEnded,
  historyOf,
  chatRequests,
  stopButton,
} from './turns-support.mjs';
import { openDataManagement } from './settings-support.mjs';

// Sends a prompt and waits until the server has its request and the turn is over.
async function sendTurn(page, server, text) {
  const before = chatRequests(server).length;
  await send(page, text);
  await expect.poll(() => chatRequests(server).length).toBe(before + 1);
  await turnEnded(page);
}

const THINKING = ['The user asks ', 'about the sky.'];
const ANSWER = ['The sky is ', '**blue**.'];

const thinkingBlock = (page) => replies(page).last().locator('.thinking-process');
const answerText = (page) => replies(page).last().locator('.message-content > .text');
const rateItem = (page) => replies(page).last().locator('.dialogue-info span').first();

// A body whose reasoning part is sent at once and whose answer waits for the test.
function pausedAfterReasoning(body, reasoningEnd) {
  const held = gate();
  return {
    held,
    reply: {
      chunks: [body.slice(0, reasoningEnd), held.promise, body.slice(reasoningEnd)],
      contentType: 'application/x-ndjson',
    },
  };
}

test.describe('reasoning in its own field', () => {
  const streams = [
    ['Ollama message.thinking', (s) => s.endpoint, ollamaThinkingStream({ thinking: THINKING, answer: ANSWER })],
    ['llama.cpp reasoning_content', (s) => s.openAIEndpoint, llamaCppStream({ reasoning: THINKING, answer: ANSWER })],
    ['vLLM reasoning', (s) => s.openAIEndpoint, vllmStream({ reasoning: THINKING, answer: ANSWER })],
  ];
  for (const [name, endpointOf, body] of streams) {
    test(`${name}: the thinking block shows while only reasoning has arrived, and is kept`, async ({
      app,
      page,
      chatServer,
    }) => {
      const { held, reply } = pausedAfterReasoning(body, body.lastIndexOf('\n', body.indexOf(ANSWER[0])) + 1);
      chatServer.reply(reply);
      await startChat(app, { settings: settingsFor(null, { apiEndpoint: endpointOf(chatServer) }) });
      await send(page, 'Why is the sky blue?');

      // Only reasoning so far: the header is there at once, its content folded,
      // and the loading dots have given way.
      await expect(thinkingBlock(page).locator('.thinking-header')).toBeVisible();
      await expect(thinkingBlock(page).locator('.thinking-header')).toContainText('思考过程');
      await expect(thinkingBlock(page).locator('.thinking-content-wrapper')).toHaveClass(/collapsed/);
      await expect(replies(page).last().locator('.loading-indicator')).toHaveCount(0);
      await expect(thinkingBlock(page).locator('.thinking-content')).toHaveText(THINKING.join(''));
      expect(await answerText(page).textContent()).not.toContain('sky is');

      held.open();
      await turnEnded(page);
      await expect(answerText(page).locator('strong')).toHaveText('blue');
      const [, reply1] = await historyOf(page);
      expect(reply1).toMatchObject({ role: 'assistant', content: 'The sky is **blue**.', thinking: THINKING.join('') });

      // After a restart the thinking is still there, and the next request
      // carries the answer only.
      await app.reload();
      await expect(thinkingBlock(page).locator('.thinking-header')).toBeVisible();
      await thinkingBlock(page).locator('.thinking-header').click();
      await expect(thinkingBlock(page).locator('.thinking-content')).toHaveText(THINKING.join(''));
      chatServer.reply({ body: ollamaThinkingStream({ answer: ['ok'] }) });
      await sendTurn(page, chatServer, 'And at sunset?');
      const second = chatRequests(chatServer)[1].json;
      expect(second.messages[2]).toEqual({ role: 'assistant', content: 'The sky is **blue**.' });
      expect(JSON.stringify(second)).not.toContain('The user asks');
    });
  }

  test('"Show Thinking Process" off hides field reasoning', async ({ app, page, chatServer }) => {
    chatServer.reply({
      body: ollamaThinkingStream({ thinking: THINKING, answer: ANSWER }),
      contentType: 'application/x-ndjson',
    });
    await startChat(app, { settings: settingsFor(chatServer, { showThinkingProcess: false }) });
    await sendTurn(page, chatServer, 'Why is the sky blue?');
    await expect(answerText(page)).toContainText('The sky is blue.');
    await expect(page.locator('.thinking-process')).toHaveCount(0);
    // Still stored, for when the switch goes back on.
    expect((await historyOf(page))[1].thinking).toBe(THINKING.join(''));
  });

  test('a stopped reply keeps the reasoning received before the stop', async ({ app, page, chatServer }) => {
    const body = ollamaThinkingStream({ thinking: THINKING, answer: ANSWER });
    const firstAnswer = body.split('\n').findIndex((line) => line.includes('The sky is'));
    const lines = body.split('\n');
    chatServer.reply({ chunks: [lines.slice(0, firstAnswer).join('\n') + '\n'], holdOpen: true });
    await startChat(app, { settings: settingsFor(chatServer) });
    await send(page, 'Why is the sky blue?');
    await expect(thinkingBlock(page).locator('.thinking-header')).toBeVisible();
    await stopButton(page).click();
    await turnEnded(page);
    await expectToast(page, 'info', '生成已停止');
    const reply = (await historyOf(page))[1];
    expect(reply.thinking).toBe(THINKING.join(''));
    expect(reply.content).toBe('已停止生成');
    await expect(thinkingBlock(page)).toHaveCount(1);
  });

  test('a field and a <think> block in the answer are both kept, field first', async ({ app, page, chatServer }) => {
    chatServer.reply({
      body: ollamaThinkingStream({ thinking: ['Field part.'], answer: ['<think>Tag part.</think>', 'Answer'] }),
    });
    await startChat(app, { settings: settingsFor(chatServer) });
    await sendTurn(page, chatServer, 'Both?');
    expect((await historyOf(page))[1]).toMatchObject({ thinking: 'Field part.\n\nTag part.', content: 'Answer' });
  });
});

test.describe('token rates from the server', () => {
  const cases = [
    [
      'Ollama eval figures',
      (s) => s.endpoint,
      ollamaThinkingStream({ answer: ['Hi'], evalCount: 282, evalDuration: 4_535_599_000 }),
      '62.2 token/s',
    ],
    [
      'llama.cpp timings',
      (s) => s.openAIEndpoint,
      llamaCppStream({ answer: ['Hi'], predictedPerSecond: 61.9 }),
      '61.9 token/s',
    ],
  ];
  for (const [name, endpointOf, body, shown] of cases) {
    test(`${name} give the exact rate`, async ({ app, page, chatServer }) => {
      chatServer.reply({ body });
      await startChat(app, { settings: settingsFor(null, { apiEndpoint: endpointOf(chatServer) }) });
      await sendTurn(page, chatServer, 'Hello');
      // The item starts with its icon's ligature name.
      await expect(rateItem(page)).toHaveText(new RegExp(`^\\S+ ${shown}$`));
      expect((await historyOf(page))[1].dialogueInfo.tokensPerSecond).toBe(shown.split(' ')[0]);
    });
  }

  test('an OpenAI usage count is timed from the first fragment', async ({ app, page, chatServer }) => {
    // The server waits 2 s before its first fragment and 1 s before its
    // count. Timed from the first fragment, 1,000 tokens give clearly more
    // than the same count over the whole request; the length estimate of
    // "Hi" would be half a token.
    const body = vllmStream({ answer: ['Hi'], completionTokens: 1000 });
    const cutAt = body.indexOf('data: ', body.indexOf('"Hi"'));
    chatServer.reply({ beforeHeaders: 2000, chunks: [body.slice(0, cutAt), 1000, body.slice(cutAt)] });
    await startChat(app, { settings: settingsFor(null, { apiEndpoint: chatServer.openAIEndpoint }) });
    await sendTurn(page, chatServer, 'Hello');
    const { tokensPerSecond, totalTime } = (await historyOf(page))[1].dialogueInfo;
    expect(Number(tokensPerSecond)).toBeGreaterThan((1000 / Number(totalTime)) * 1.3);
  });
});

test.describe('the request follows the dialect', () => {
  test('an OpenAI-style endpoint gets its own body; Ollama keeps its body', async ({ app, page, chatServer }) => {
    chatServer.reply({ body: llamaCppStream({ answer: ['ok'] }) }, { body: ollamaThinkingStream({ answer: ['ok'] }) });
    await startChat(app, {
      settings: settingsFor(null, {
        apiEndpoint: chatServer.openAIEndpoint,
        temperature: 0.3,
        customModels: ['test-model'],
      }),
    });
    await sendTurn(page, chatServer, 'one');
    const openAI = chatRequests(chatServer)[0].json;
    expect(Object.keys(openAI)).toEqual(['model', 'messages', 'stream', 'temperature', 'stream_options']);
    expect(openAI).toMatchObject({ temperature: 0.3, stream_options: { include_usage: true } });

    await openDataManagement(page);
    await page.locator('#api-endpoint').fill(chatServer.endpoint);
    await page.locator('#save-settings-btn').click();
    await sendTurn(page, chatServer, 'two');
    const ollama = chatRequests(chatServer)[1].json;
    expect(Object.keys(ollama)).toEqual(['model', 'messages', 'stream', 'options']);
    expect(ollama.options).toEqual({ temperature: 0.3 });
  });

  const PNG = Buffer.from(
    'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYGD4DwABBAEAHnOcQAAAAABJRU5ErkJggg==',
    'base64',
  );
  for (const [dialect, endpointOf, check] of [
    [
      'Ollama',
      (s) => s.endpoint,
      (message) =>
        expect(message).toEqual({ role: 'user', content: 'What is this?', images: [PNG.toString('base64')] }),
    ],
    [
      'OpenAI',
      (s) => s.openAIEndpoint,
      (message) =>
        expect(message).toEqual({
          role: 'user',
          content: [
            { type: 'text', text: 'What is this?' },
            { type: 'image_url', image_url: { url: `data:image/png;base64,${PNG.toString('base64')}` } },
          ],
        }),
    ],
  ]) {
    test(`an attached image reaches a vision model (${dialect})`, async ({ app, page, chatServer }) => {
      chatServer.reply(
        { body: ollamaThinkingStream({ answer: ['A dot.'] }) },
        { body: ollamaThinkingStream({ answer: ['Still a dot.'] }) },
      );
      await startChat(app, { settings: settingsFor(null, { apiEndpoint: endpointOf(chatServer) }) });
      await page.locator('#file-input').setInputFiles({ name: 'dot.png', mimeType: 'image/png', buffer: PNG });
      await sendTurn(page, chatServer, 'What is this?');
      check(chatRequests(chatServer)[0].json.messages[1]);
      // The picture goes again with the next turn, while the message is in the window.
      await sendTurn(page, chatServer, 'Sure?');
      check(chatRequests(chatServer)[1].json.messages[1]);
    });
  }
});

test.describe('what a scan learns, and thinking control', () => {
  function ollamaServerWithModels(chatServer) {
    chatServer.setTags(ollamaTags(['gpt-oss:20b', 'llama3.2:3b', 'qwen3:8b']));
    const shows = {
      'gpt-oss:20b': ollamaShow({
        capabilities: ['completion', 'tools', 'thinking'],
        architecture: 'gptoss',
        contextLength: 131072,
        thinkingValues: ['low', 'medium', 'high'],
      }),
      'qwen3:8b': ollamaShow({
        capabilities: ['completion', 'vision', 'thinking'],
        architecture: 'qwen3',
        contextLength: 40960,
        thinkingValues: [true, false],
      }),
    };
    // llama3.2 is not described: its details stay unknown while the scan goes on.
    chatServer.route(
      'POST',
      '/api/show',
      (request) => shows[request.json?.model] ?? { status: 404, body: '{"error":"model not found"}' },
    );
  }

  test('capability labels, levels, the fallback note and the think value sent', async ({ app, page, chatServer }) => {
    ollamaServerWithModels(chatServer);
    await startChat(app, { settings: settingsFor(chatServer, { model: '' }) });
    await openDataManagement(page);
    await page.locator('#scan-ollama-models-btn').click();
    await expectToast(page, 'success', '本地模型扫描成功');

    const labels = page.locator('#model-capabilities .model-detail');
    await page.locator('#model').selectOption('qwen3:8b');
    await expect(labels).toHaveText(['completion', 'vision', 'thinking', '40K context']);
    await page.locator('#model').selectOption('llama3.2:3b');
    await expect(page.locator('#model-capabilities')).toBeHidden();
    await page.locator('#model').selectOption('gpt-oss:20b');
    await expect(labels).toHaveText(['completion', 'thinking', 'tools', '128K context']);
    const choices = () => page.locator('#thinking-mode option').allTextContents();
    expect(await choices()).toEqual(['Model default', 'On', 'Off', 'Level: low', 'Level: medium', 'Level: high']);

    await page.locator('#thinking-mode').selectOption('high');
    await page.locator('#save-settings-btn').click();
    chatServer.reply(
      { body: ollamaThinkingStream({ answer: ['ok'] }) },
      { body: ollamaThinkingStream({ answer: ['ok'] }) },
    );
    await sendTurn(page, chatServer, 'Think hard');
    expect(chatRequests(chatServer).at(-1).json.think).toBe('high');

    // A model that lists no such level: the panel says so and the request
    // asks for the model's default.
    await openDataManagement(page);
    await page.locator('#model').selectOption('qwen3:8b');
    await expect(page.locator('#thinking-mode-note')).toBeVisible();
    await expect(page.locator('#thinking-mode-note')).toContainText('"high"');
    await page.locator('#save-settings-btn').click();
    await sendTurn(page, chatServer, 'Again');
    expect('think' in chatRequests(chatServer).at(-1).json).toBe(false);
  });

  test('on, off and a context window go to Ollama; a level goes to OpenAI as reasoning_effort', async ({
    app,
    page,
    chatServer,
  }) => {
    await startChat(app, { settings: settingsFor(chatServer, { customModels: ['test-model'] }) });
    const sent = [];
    for (const [mode, endpoint, contextWindow] of [
      ['off', chatServer.endpoint, '32768'],
      ['on', chatServer.endpoint, '0'],
      ['medium', chatServer.openAIEndpoint, '0'],
    ]) {
      await openDataManagement(page);
      await page.locator('#api-endpoint').fill(endpoint);
      await page.locator('#model').dispatchEvent('change');
      await page.locator('#thinking-mode').selectOption(mode);
      await page.locator('#context-window').fill(contextWindow);
      await page.locator('#save-settings-btn').click();
      chatServer.reply({ body: ollamaThinkingStream({ answer: ['ok'] }) });
      await sendTurn(page, chatServer, `mode ${mode}`);
      sent.push(chatRequests(chatServer).at(-1).json);
    }
    expect(sent[0]).toMatchObject({ think: false, options: { temperature: 0.8, num_ctx: 32768 } });
    expect(sent[1].think).toBe(true);
    expect(sent[1].options).toEqual({ temperature: 0.8 });
    expect(sent[2].reasoning_effort).toBe('medium');
    expect('think' in sent[2]).toBe(false);
  });

  test('an OpenAI-style scan lists /v1/models with the key', async ({ app, page, chatServer }) => {
    chatServer.route('GET', '/v1/models', openAIModels(['qwen3-8b', 'gemma-3-4b']));
    await startChat(app, { settings: settingsFor(null, { apiEndpoint: chatServer.openAIEndpoint, model: '' }) });
    await openDataManagement(page);
    await page.locator('#api-key').fill('sk-local');
    await page.locator('#scan-ollama-models-btn').click();
    await expectToast(page, 'success', '本地模型扫描成功');
    await expect(page.locator('#model-scan-status')).toHaveText('扫描完成！找到 2 个新模型');
    expect(await page.locator('#model option').allTextContents()).toEqual(['gemma-3-4b', 'qwen3-8b']);
    const list = chatServer.requests.find((r) => r.path === '/v1/models');
    expect(list.headers.authorization).toBe('Bearer sk-local');
  });

  test('attaching an image for a model known to lack vision says so', async ({ app, page, chatServer }) => {
    await startChat(app, {
      settings: settingsFor(chatServer, {
        model: 'llama3.2:3b',
        modelInfo: { 'llama3.2:3b': { capabilities: ['completion', 'tools'], thinkingLevels: [] } },
      }),
    });
    await page
      .locator('#file-input')
      .setInputFiles({ name: 'dot.png', mimeType: 'image/png', buffer: Buffer.from('x') });
    await expectToast(page, 'error', '模型 "llama3.2:3b" 不支持图像输入，它可能看不到附加的图片');
    await expect(page.locator('.file-chip')).toHaveCount(1);
  });
});

test('old stored chats load and render unchanged', async ({ app, page }) => {
  const history = [
    { role: 'user', content: 'Hi', timestamp: 1 },
    {
      role: 'assistant',
      content: 'Hello **there**',
      thinking: 'old thinking',
      timestamp: 2,
      dialogueInfo: { tokensPerSecond: '3.0', timeToFirstToken: '0.10', totalTime: '1.00', model: 'm' },
    },
    { role: 'assistant', content: 'No thinking', thinking: null, timestamp: 3 },
  ];
  await startChat(app, {
    settings: settingsFor(null),
    sessions: { [SESSION_A]: { name: 'Old', history, pinned: false, timestamp: 1 } },
  });
  await expect(replies(page)).toHaveCount(2);
  await expect(replies(page).first().locator('.thinking-process')).toHaveCount(1);
  await expect(replies(page).first().locator('.text strong')).toHaveText('there');
  await expect(replies(page).last().locator('.thinking-process')).toHaveCount(0);
  expect(await historyOf(page)).toEqual(history);
});
