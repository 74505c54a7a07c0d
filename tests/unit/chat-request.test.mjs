import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  buildHeaders,
  buildMessages,
  buildRequestBody,
  requestContent,
} from '../../src/public/scripts/engine/request.js';

const settings = {
  model: 'llama3',
  systemPrompt: 'Be brief.',
  temperature: 0.8,
  maxContextLength: 20,
  enableStreaming: true,
  apiKey: '',
};

test('request body members come in a fixed order', () => {
  const body = buildRequestBody(settings, [{ role: 'user', content: 'hi', timestamp: 1 }]);
  assert.deepEqual(Object.keys(body), ['model', 'messages', 'stream', 'options']);
  assert.equal(
    JSON.stringify(body),
    '{"model":"llama3","messages":[{"role":"system","content":"Be brief."},{"role":"user","content":"hi"}],' +
      '"stream":true,"options":{"temperature":0.8}}',
  );
  assert.equal(buildRequestBody({ ...settings, enableStreaming: false, temperature: 0 }, []).stream, false);
  assert.equal(buildRequestBody({ ...settings, temperature: 0 }, []).options.temperature, 0);
});

test('messages: system first, failures of the page left out, window of the last entries', async (t) => {
  const history = Array.from({ length: 30 }, (_, i) => ({
    role: i % 2 ? 'assistant' : 'user',
    content: `m${i}`,
    thinking: 'x',
    timestamp: i,
    dialogueInfo: {},
    feedbackSubmitted: 'like',
  }));
  await t.test('an empty system prompt still sends a system message', () => {
    assert.deepEqual(buildMessages({ ...settings, systemPrompt: '' }, [])[0], { role: 'system', content: '' });
  });
  await t.test('the last 20 of 30 entries', () => {
    const messages = buildMessages(settings, history);
    assert.equal(messages.length, 21);
    assert.deepEqual(messages[1], { role: 'user', content: 'm10' });
    assert.deepEqual(messages.at(-1), { role: 'assistant', content: 'm29' });
  });
  await t.test('a window may begin with a reply', () => {
    const messages = buildMessages({ ...settings, maxContextLength: 19 }, history);
    assert.equal(messages.length, 20);
    assert.deepEqual(messages[1], { role: 'assistant', content: 'm11' });
  });
  await t.test('each entry carries exactly role and content', () => {
    for (const message of buildMessages(settings, history)) {
      assert.deepEqual(Object.keys(message), ['role', 'content']);
    }
  });
  await t.test('error entries are filtered before the window is taken', () => {
    const mixed = [
      { role: 'user', content: 'a' },
      { role: 'error', content: 'boom' },
      { role: 'assistant', content: 'b' },
      { role: 'error', content: 'boom' },
      { role: 'user', content: 'c' },
    ];
    assert.deepEqual(
      buildMessages({ ...settings, maxContextLength: 2 }, mixed).map((m) => m.content),
      ['Be brief.', 'b', 'c'],
    );
  });
  await t.test('shorter history goes whole; missing history is empty', () => {
    assert.equal(buildMessages(settings, history.slice(0, 3)).length, 4);
    assert.equal(buildMessages(settings, undefined).length, 1);
  });
  await t.test('earlier failed and stopped replies go back as ordinary replies', () => {
    const replies = [
      { role: 'assistant', content: '抱歉，出错了: boom' },
      { role: 'assistant', content: '已停止生成' },
    ];
    assert.deepEqual(buildMessages(settings, replies).slice(1), replies);
  });
});

test('contents go as written except attachment markup of user messages', async (t) => {
  const image =
    '<br><img src="data:image/png;base64,iVBORw0KGgo=" alt="a &quot;b&quot; &lt;c&gt;.png" class="attached-image">';
  const textFile =
    '\n\n--- notes &lt;1&gt;.txt ---\n<div class="attached-file-content">a &lt; b &amp;&amp; c &gt; d\nline 2</div>';
  const cases = [
    { name: 'comparison in a prompt', role: 'user', content: '3 < 5 and 7 > 2', sent: '3 < 5 and 7 > 2' },
    { name: 'code with tags', role: 'user', content: 'Fix <div class="x">', sent: 'Fix <div class="x">' },
    { name: 'markup in a reply', role: 'assistant', content: '<b>bold</b> &lt;', sent: '<b>bold</b> &lt;' },
    { name: 'image attachment leaves nothing', role: 'user', content: `Compare${image}`, sent: 'Compare' },
    {
      name: 'text attachment: name line and text, brackets restored',
      role: 'user',
      content: `Compare${textFile}`,
      sent: 'Compare\n\n--- notes <1>.txt ---\na < b &amp;&amp; c > d\nline 2',
    },
    {
      name: 'image and text in order',
      role: 'user',
      content: `Compare${image}${textFile}`,
      sent: 'Compare\n\n--- notes <1>.txt ---\na < b &amp;&amp; c > d\nline 2',
    },
    {
      name: 'file marker stays',
      role: 'user',
      content: 'x\n\n[File Attached: a.pdf]',
      sent: 'x\n\n[File Attached: a.pdf]',
    },
    {
      name: 'attachment-like markup in a reply is left alone',
      role: 'assistant',
      content: `r${image}`,
      sent: `r${image}`,
    },
    { name: 'missing content', role: 'user', content: undefined, sent: '' },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      assert.equal(requestContent({ role: c.role, content: c.content }), c.sent);
    });
  }
});

test('headers carry the bearer key only when one is set', () => {
  assert.deepEqual(buildHeaders(settings), { 'Content-Type': 'application/json' });
  assert.deepEqual(buildHeaders({ ...settings, apiKey: 'sk-1' }), {
    'Content-Type': 'application/json',
    Authorization: 'Bearer sk-1',
  });
});

// What each dialect receives for the same conversation and settings.
const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYGD4DwABBAEAHnOcQAAAAABJRU5ErkJggg==';
const withImage = [
  {
    role: 'user',
    content: `What is this?<br><img src="data:image/png;base64,${PNG}" alt="dot.png" class="attached-image">`,
    timestamp: 1,
  },
];
const OLLAMA = 'http://127.0.0.1:11434/api/chat';
const OPENAI = 'http://127.0.0.1:8080/v1/chat/completions';

test("the request follows the endpoint's dialect", async (t) => {
  const cases = [
    [
      'Ollama keeps its body member for member',
      { apiEndpoint: OLLAMA },
      ['model', 'messages', 'stream', 'options'],
      { options: { temperature: 0.8 } },
    ],
    [
      'OpenAI: temperature at the top, usage asked for, no options',
      { apiEndpoint: OPENAI },
      ['model', 'messages', 'stream', 'temperature', 'stream_options'],
      { temperature: 0.8, stream_options: { include_usage: true } },
    ],
    [
      'OpenAI without streaming asks for no usage stream',
      { apiEndpoint: OPENAI, enableStreaming: false },
      ['model', 'messages', 'stream', 'temperature'],
      { stream: false },
    ],
    [
      'a trailing slash and a query still count as OpenAI',
      { apiEndpoint: `${OPENAI}/?x=1` },
      ['model', 'messages', 'stream', 'temperature', 'stream_options'],
      {},
    ],
    [
      'Ollama with a context window sends num_ctx',
      { apiEndpoint: OLLAMA, contextWindow: 32768 },
      ['model', 'messages', 'stream', 'options'],
      { options: { temperature: 0.8, num_ctx: 32768 } },
    ],
    [
      'OpenAI never gets num_ctx',
      { apiEndpoint: OPENAI, contextWindow: 32768 },
      ['model', 'messages', 'stream', 'temperature', 'stream_options'],
      {},
    ],
  ];
  for (const [name, extra, keys, members] of cases) {
    await t.test(name, () => {
      const body = buildRequestBody({ ...settings, ...extra }, [{ role: 'user', content: 'hi' }]);
      assert.deepEqual(Object.keys(body), keys);
      for (const [key, value] of Object.entries(members)) assert.deepEqual(body[key], value, key);
    });
  }
});

test('thinking control in each dialect', async (t) => {
  const levels = { 'gpt-oss': { capabilities: ['completion', 'thinking'], thinkingLevels: ['low', 'medium', 'high'] } };
  const cases = [
    // [name, endpoint, mode, model, expected think (Ollama) / reasoning_effort (OpenAI), undefined = member absent]
    ['model default sends nothing', OLLAMA, 'default', 'gpt-oss', undefined],
    ['on', OLLAMA, 'on', 'qwen3', true],
    ['off', OLLAMA, 'off', 'qwen3', false],
    ['a listed level goes as written', OLLAMA, 'high', 'gpt-oss', 'high'],
    ['a level the model does not list falls back to the default', OLLAMA, 'high', 'qwen3', undefined],
    ['OpenAI: a level is reasoning_effort', OPENAI, 'low', 'any', 'low'],
    ['OpenAI: on sends nothing', OPENAI, 'on', 'any', undefined],
    ['OpenAI: off sends nothing', OPENAI, 'off', 'any', undefined],
  ];
  for (const [name, apiEndpoint, thinkingMode, model, expected] of cases) {
    await t.test(name, () => {
      const body = buildRequestBody({ ...settings, apiEndpoint, thinkingMode, model, modelInfo: levels }, []);
      const member = apiEndpoint === OPENAI ? 'reasoning_effort' : 'think';
      assert.equal(Object.hasOwn(body, member), expected !== undefined, `${member} present`);
      assert.equal(body[member], expected);
      assert.equal('think' in body && apiEndpoint === OPENAI, false);
    });
  }
});

test("attached images go in the dialect's image member", async (t) => {
  await t.test('Ollama: base64 without the data: prefix, text without markup', () => {
    const [, message] = buildMessages({ ...settings, apiEndpoint: OLLAMA }, withImage);
    assert.deepEqual(message, { role: 'user', content: 'What is this?', images: [PNG] });
  });
  await t.test('OpenAI: a content array of text and image_url parts', () => {
    const [, message] = buildMessages({ ...settings, apiEndpoint: OPENAI }, withImage);
    assert.deepEqual(message, {
      role: 'user',
      content: [
        { type: 'text', text: 'What is this?' },
        { type: 'image_url', image_url: { url: `data:image/png;base64,${PNG}` } },
      ],
    });
  });
  await t.test('only while the window holds the message', () => {
    const history = [...withImage, { role: 'assistant', content: 'A dot.' }, { role: 'user', content: 'And now?' }];
    const messages = buildMessages({ ...settings, apiEndpoint: OLLAMA, maxContextLength: 2 }, history);
    assert.equal(
      messages.some((m) => 'images' in m),
      false,
    );
    assert.equal(buildMessages({ ...settings, apiEndpoint: OLLAMA }, history)[1].images.length, 1);
  });
  await t.test('a reply that quotes image markup sends no image', () => {
    const [, message] = buildMessages({ ...settings, apiEndpoint: OLLAMA }, [
      { role: 'assistant', content: withImage[0].content },
    ]);
    assert.deepEqual(Object.keys(message), ['role', 'content']);
  });
  await t.test('a message without images keeps exactly role and content', () => {
    for (const apiEndpoint of [OLLAMA, OPENAI]) {
      const [, message] = buildMessages({ ...settings, apiEndpoint }, [{ role: 'user', content: 'plain' }]);
      assert.deepEqual(message, { role: 'user', content: 'plain' });
    }
  });
});
