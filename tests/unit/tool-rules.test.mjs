import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  RESULT_MAX_CHARS,
  TOOL_NAME_MAX,
  ToolCallAssembler,
  convertOutcome,
  isMalformedCallError,
  isToolRefusal,
  offeredNames,
  preApproved,
  mayAlwaysAllow,
  allowKey,
  roundMessages,
  withResults,
} from '../../src/public/scripts/engine/tool-rules.js';
import { buildMessages, buildRequestBody } from '../../src/public/scripts/engine/request.js';
import { readStreamEvents } from '../../src/public/scripts/engine/stream-reader.js';

const ollamaRecord = (message, extra = {}) => ({
  model: 'qwen3',
  created_at: '2026-01-01T00:00:00Z',
  message: { role: 'assistant', content: '', ...message },
  done: false,
  ...extra,
});
const ollamaCall = (name, args, extra = {}) => ({ ...extra, function: { name, arguments: args } });
const chunk = (delta, finish = null) => ({
  id: 'c1',
  object: 'chat.completion.chunk',
  choices: [{ index: 0, delta, finish_reason: finish }],
});
const fragment = (index, fields) => chunk({ tool_calls: [{ index, ...fields }] });

function assemble(records) {
  const assembler = new ToolCallAssembler();
  for (const record of records) assembler.add(record);
  return assembler.finish();
}

const ASSEMBLER_CASES = [
  {
    name: 'Ollama: one call whole, with id and index',
    records: [
      ollamaRecord({ thinking: 'Need the weather.' }),
      ollamaRecord({
        tool_calls: [{ id: 'call_k3x9a2bq', function: { index: 0, name: 'w__get', arguments: { city: 'New York' } } }],
      }),
      ollamaRecord({}, { done: true, done_reason: 'stop' }),
    ],
    calls: [{ id: 'call_k3x9a2bq', name: 'w__get', index: 0, arguments: { city: 'New York' } }],
  },
  {
    name: 'Ollama: calls in the record marked done, without ids',
    records: [
      ollamaRecord({ content: 'Let me look.' }),
      ollamaRecord(
        { tool_calls: [ollamaCall('w__get', { city: 'Oslo' }), ollamaCall('w__get', { city: 'Rome' })] },
        { done: true, done_reason: 'stop' },
      ),
    ],
    calls: [
      { id: null, name: 'w__get', arguments: { city: 'Oslo' } },
      { id: null, name: 'w__get', arguments: { city: 'Rome' } },
    ],
  },
  {
    name: 'Ollama: parallel calls spread over records keep their order',
    records: [
      ollamaRecord({ tool_calls: [ollamaCall('a__one', {})] }),
      ollamaRecord({ content: '' }),
      ollamaRecord({ tool_calls: [ollamaCall('b__two', { n: 2 })] }),
      ollamaRecord({}, { done: true }),
    ],
    calls: [
      { id: null, name: 'a__one', arguments: {} },
      { id: null, name: 'b__two', arguments: { n: 2 } },
    ],
  },
  {
    name: 'OpenAI: fragments joined per index, two calls',
    records: [
      chunk({
        role: 'assistant',
        content: null,
        tool_calls: [{ index: 0, id: 'call_a1', type: 'function', function: { name: 'w__get', arguments: '' } }],
      }),
      fragment(0, { function: { arguments: '{"city":' } }),
      fragment(0, { function: { arguments: '"Paris"}' } }),
      fragment(1, { id: 'call_b2', type: 'function', function: { name: 'w__get', arguments: '{"city":"Oslo"}' } }),
      chunk({}, 'tool_calls'),
    ],
    calls: [
      { id: 'call_a1', name: 'w__get', argumentsText: '{"city":"Paris"}', arguments: { city: 'Paris' } },
      { id: 'call_b2', name: 'w__get', argumentsText: '{"city":"Oslo"}', arguments: { city: 'Oslo' } },
    ],
  },
  {
    name: "OpenAI: every call at index 0 with a new id (Ollama's /v1), finish_reason stop",
    records: [
      fragment(0, { id: 'call_1', type: 'function', function: { name: 'a__x', arguments: '{"q":1}' } }),
      fragment(0, { id: 'call_2', type: 'function', function: { name: 'a__y', arguments: '{"q":2}' } }),
      chunk({}, 'stop'),
    ],
    calls: [
      { id: 'call_1', name: 'a__x', argumentsText: '{"q":1}', arguments: { q: 1 } },
      { id: 'call_2', name: 'a__y', argumentsText: '{"q":2}', arguments: { q: 2 } },
    ],
  },
  {
    name: 'OpenAI: a repeated id at its index adds to the same call',
    records: [
      fragment(0, { id: 'call_1', function: { name: 'a__x', arguments: '{"q"' } }),
      fragment(0, { id: 'call_1', function: { arguments: ':1}' } }),
    ],
    calls: [{ id: 'call_1', name: 'a__x', argumentsText: '{"q":1}', arguments: { q: 1 } }],
  },
  {
    name: 'OpenAI: empty arguments text is no arguments',
    records: [fragment(0, { id: 'c', function: { name: 'a__now', arguments: '' } })],
    calls: [{ id: 'c', name: 'a__now', argumentsText: '', arguments: {} }],
  },
  {
    name: 'OpenAI: arguments that are not JSON are an error for the model',
    records: [fragment(0, { id: 'c', function: { name: 'a__x', arguments: '{"city": Paris' } })],
    calls: [
      { id: 'c', name: 'a__x', argumentsText: '{"city": Paris', arguments: {}, argumentsError: /not valid JSON/ },
    ],
  },
  {
    name: 'OpenAI: arguments that are JSON but no object are an error too',
    records: [fragment(0, { id: 'c', function: { name: 'a__x', arguments: '[1,2]' } })],
    calls: [{ id: 'c', name: 'a__x', argumentsText: '[1,2]', arguments: {}, argumentsError: /not a JSON object/ }],
  },
  {
    name: 'OpenAI: a whole (not streamed) reply with calls',
    records: [
      {
        choices: [
          {
            index: 0,
            message: {
              role: 'assistant',
              content: null,
              tool_calls: [{ id: 'call_w', type: 'function', function: { name: 'a__x', arguments: '{"a":2,"b":3}' } }],
            },
            finish_reason: 'tool_calls',
          },
        ],
      },
    ],
    calls: [{ id: 'call_w', name: 'a__x', argumentsText: '{"a":2,"b":3}', arguments: { a: 2, b: 3 } }],
  },
  {
    name: 'a call without a name is not a call; text alone makes no round',
    records: [
      fragment(0, { function: { arguments: '{}' } }),
      chunk({ content: '<tool_call>{"name":"x"}</tool_call>' }),
    ],
    calls: [],
  },
];

test('the call assembler reads both dialects', async (t) => {
  for (const { name, records, calls } of ASSEMBLER_CASES) {
    await t.test(name, () => {
      const found = assemble(records);
      assert.equal(found.length, calls.length);
      calls.forEach((expected, at) => {
        const { argumentsError, ...rest } = expected;
        const { argumentsError: gotError, ...got } = found[at];
        assert.deepEqual(got, rest);
        if (argumentsError) assert.match(gotError, argumentsError);
        else assert.equal(gotError, undefined);
      });
    });
  }
});

test("the stream reader hands over tool records of both dialects, the done record's too", async () => {
  const body = (text) => new Response(text).body;
  const ollama = [
    ollamaRecord({ content: 'x' }),
    ollamaRecord({ tool_calls: [ollamaCall('a__x', { q: 1 })] }, { done: true, done_reason: 'stop' }),
  ]
    .map((r) => `${JSON.stringify(r)}\n`)
    .join('');
  const events = [];
  for await (const event of readStreamEvents(body(ollama))) events.push(event.type);
  assert.deepEqual(events, ['answer', 'toolCalls', 'done']);

  const openAI = [fragment(0, { id: 'c', function: { name: 'a__x', arguments: '{}' } }), chunk({}, 'tool_calls')]
    .map((r) => `data: ${JSON.stringify(r)}\n\n`)
    .join('');
  const types = [];
  for await (const event of readStreamEvents(body(`${openAI}data: [DONE]\n\n`))) types.push(event.type);
  assert.deepEqual(types, ['toolCalls', 'done']);
});

test('failure messages: a malformed call and a refusal of tools', () => {
  const cases = [
    ['error parsing tool call: raw=\'{"name": get_weather\'', true, true],
    ['tools param requires --jinja flag', false, true],
    ['Cannot use tools with stream', false, true],
    ['"auto" tool choice requires --enable-auto-tool-choice and --tool-call-parser to be set', false, true],
    ['model "x" not found, try pulling it first', false, false],
  ];
  for (const [message, malformed, refusal] of cases) {
    assert.equal(isMalformedCallError(message), malformed, message);
    assert.equal(isToolRefusal(message), refusal, message);
  }
});

test('offered names: server__tool, cleaned, cut to 64 and kept unique', async (t) => {
  const cases = [
    ['plain names join', [{ server: 'everything', name: 'get-sum' }], ['everything__get-sum']],
    ['dots, spaces and non-ASCII become _', [{ server: 'my files', name: 'read.file/ü' }], ['my_files__read_file__']],
  ];
  for (const [name, tools, expected] of cases) {
    await t.test(name, () =>
      assert.deepEqual(
        offeredNames(tools).map((tool) => tool.offeredName),
        expected,
      ),
    );
  }
  await t.test('a long name is cut with a hash, and stays the same every time', () => {
    const tool = { server: 'server', name: 'x'.repeat(128) };
    const [once] = offeredNames([tool]);
    const [again] = offeredNames([tool]);
    assert.equal(once.offeredName.length, TOOL_NAME_MAX);
    assert.match(once.offeredName, /^server__x+_[0-9a-z]+$/);
    assert.equal(once.offeredName, again.offeredName);
  });
  await t.test('names that clean to the same text all get hashes and differ', () => {
    const names = offeredNames([
      { server: 'a.b', name: 't' },
      { server: 'a_b', name: 't' },
      { server: 'c', name: 't' },
    ]).map((tool) => tool.offeredName);
    assert.equal(new Set(names).size, 3);
    assert.equal(names[2], 'c__t');
    for (const name of names.slice(0, 2)) assert.match(name, /^a_b__t_[0-9a-z]+$/);
  });
  await t.test('long names with the same start differ after the cut', () => {
    const long = 'y'.repeat(80);
    const names = offeredNames([
      { server: 's', name: `${long}1` },
      { server: 's', name: `${long}2` },
    ]).map((tool) => tool.offeredName);
    assert.notEqual(names[0], names[1]);
    for (const name of names) assert.ok(name.length <= TOOL_NAME_MAX && /^[A-Za-z0-9_-]+$/.test(name), name);
  });
  await t.test('200 tools from 5 servers all get valid, distinct names', () => {
    const tools = [];
    for (let s = 0; s < 5; s++) for (let i = 0; i < 40; i++) tools.push({ server: `srv.${s}`, name: `tool ${i % 20}` });
    const names = offeredNames(tools).map((tool) => tool.offeredName);
    assert.equal(new Set(names).size, 200);
    for (const name of names) assert.ok(name.length <= TOOL_NAME_MAX && /^[A-Za-z0-9_-]+$/.test(name), name);
  });
});

const done = (content, extra = {}) => ({ outcome: 'done', result: { content, ...extra }, durationMs: 12 });

const RESULT_CASES = [
  [
    'text parts are joined',
    done([
      { type: 'text', text: 'a' },
      { type: 'text', text: 'b' },
    ]),
    { state: 'done', result: 'a\nb', isError: false },
  ],
  [
    'structuredContent as JSON when there is no text',
    done([], { structuredContent: { sum: 5 } }),
    { state: 'done', result: '{"sum":5}', isError: false },
  ],
  [
    'structuredContent is left out beside its text copy',
    done([{ type: 'text', text: '5' }], { structuredContent: { sum: 5 } }),
    { state: 'done', result: '5', isError: false },
  ],
  [
    "a text resource's text",
    done([{ type: 'resource', resource: { uri: 'file:///a.txt', text: 'hello', mimeType: 'text/plain' } }]),
    { state: 'done', result: 'hello', isError: false },
  ],
  [
    'an image becomes a placeholder line and is kept apart',
    done([{ type: 'image', data: 'iVBORw0KGgo=', mimeType: 'image/png' }]),
    {
      state: 'done',
      result: '[Image (image/png): shown to the user.]',
      isError: false,
      images: [{ mimeType: 'image/png', data: 'iVBORw0KGgo=' }],
    },
  ],
  [
    'isError goes back as an error',
    done([{ type: 'text', text: 'no such file' }], { isError: true }),
    { state: 'error', result: 'no such file', isError: true },
  ],
  [
    'a JSON-RPC error',
    { outcome: 'error', message: 'Invalid params' },
    { state: 'error', result: 'The tool call failed: Invalid params', isError: true },
  ],
  ['a crashed server', { outcome: 'failed', message: 'the server exited' }, { state: 'failed', isError: true }],
  ['a cancellation', { outcome: 'cancelled', message: 'timed out after 60 s' }, { state: 'cancelled', isError: true }],
  [
    'an empty result still says something',
    done([]),
    { state: 'done', result: 'The tool returned nothing.', isError: false },
  ],
];

test('a call outcome becomes what goes back to the model', async (t) => {
  for (const [name, answer, expected] of RESULT_CASES) {
    await t.test(name, () => {
      const converted = convertOutcome(answer);
      for (const [key, value] of Object.entries(expected)) assert.deepEqual(converted[key], value, key);
      if (!expected.images) assert.deepEqual(converted.images, []);
    });
  }
  await t.test('a long result is cut to the limit, with a note', () => {
    const converted = convertOutcome(done([{ type: 'text', text: 'z'.repeat(50_000) }]));
    assert.ok(converted.result.length <= RESULT_MAX_CHARS);
    assert.match(converted.result, /50000 characters/);
    assert.ok(converted.result.startsWith('z'.repeat(15_000)));
  });
});

const storedRound = {
  content: 'Looking it up.',
  thinking: 'Need both.',
  calls: [
    {
      id: null,
      name: 'w__get',
      server: 'w',
      tool: 'get',
      arguments: { city: 'Oslo' },
      state: 'done',
      result: '18°C',
      isError: false,
      images: [],
    },
    {
      id: null,
      name: 'w__get',
      server: 'w',
      tool: 'get',
      arguments: { city: 'Rome' },
      state: 'declined',
      result: 'The user declined this tool call.',
      isError: false,
      images: [],
    },
  ],
};

test('a stored round rebuilds in each dialect', async (t) => {
  await t.test('Ollama: arguments as objects, tool_name matched by order', () => {
    assert.deepEqual(roundMessages(storedRound, { openAI: false }), [
      {
        role: 'assistant',
        content: 'Looking it up.',
        thinking: 'Need both.',
        tool_calls: [
          { function: { name: 'w__get', arguments: { city: 'Oslo' } } },
          { function: { name: 'w__get', arguments: { city: 'Rome' } } },
        ],
      },
      { role: 'tool', tool_name: 'w__get', content: '18°C' },
      { role: 'tool', tool_name: 'w__get', content: 'The user declined this tool call.' },
    ]);
  });
  await t.test('OpenAI: ids made for calls stored without, the same in the call and its result', () => {
    const [assistant, first, second] = roundMessages(storedRound, { openAI: true, place: 'p' });
    const ids = assistant.tool_calls.map((call) => call.id);
    assert.equal(new Set(ids).size, 2);
    assert.deepEqual([first.tool_call_id, second.tool_call_id], ids);
    assert.equal(assistant.tool_calls[0].function.arguments, '{"city":"Oslo"}');
    assert.equal(assistant.thinking, undefined);
    assert.deepEqual(roundMessages(storedRound, { openAI: true, place: 'p' })[0].tool_calls, assistant.tool_calls);
  });
  await t.test('OpenAI: invalid arguments text goes back as {} and the error result is marked', () => {
    const round = {
      content: '',
      calls: [
        {
          id: 'c1',
          name: 'a__x',
          arguments: {},
          argumentsText: '{bad',
          argumentsError: 'x',
          result: 'not run',
          isError: true,
        },
      ],
    };
    const [assistant, tool] = roundMessages(round, { openAI: true });
    assert.equal(assistant.content, null);
    assert.equal(assistant.tool_calls[0].function.arguments, '{}');
    assert.deepEqual(tool, { role: 'tool', tool_call_id: 'c1', content: 'Error: not run' });
  });
  await t.test('a vision model gets the images in a user message after the results', () => {
    const round = {
      content: '',
      calls: [
        {
          id: 'c',
          name: 'e__img',
          arguments: {},
          result: '[Image]',
          isError: false,
          images: [{ mimeType: 'image/png', data: 'AAAA' }],
        },
      ],
    };
    const ollama = roundMessages(round, { openAI: false, vision: true });
    assert.deepEqual(ollama.at(-1), {
      role: 'user',
      content: 'The images the tool calls above returned.',
      images: ['AAAA'],
    });
    const openAI = roundMessages(round, { openAI: true, vision: true });
    assert.deepEqual(openAI.at(-1).content[1], { type: 'image_url', image_url: { url: 'data:image/png;base64,AAAA' } });
    assert.equal(roundMessages(round, { openAI: false, vision: false }).length, 2);
  });
});

test('a calls-free history reads as before, and a cut never parts a call from its result', () => {
  const settings = { apiEndpoint: 'http://127.0.0.1:1/api/chat', systemPrompt: 's', maxContextLength: 2, model: 'm' };
  const history = [
    { role: 'user', content: 'first', timestamp: 1 },
    { role: 'assistant', content: 'old', timestamp: 2 },
    { role: 'user', content: 'weather?', timestamp: 3 },
    { role: 'assistant', content: 'Oslo 18°C, Rome declined.', timestamp: 4, toolRounds: [storedRound] },
  ];
  const messages = buildMessages(settings, history);
  assert.deepEqual(
    messages.map((m) => m.role),
    ['system', 'user', 'assistant', 'tool', 'tool', 'assistant'],
  );
  assert.equal(messages.at(-1).content, 'Oslo 18°C, Rome declined.');
  // A window of one entry still holds the whole reply: its calls and results.
  const cut = buildMessages({ ...settings, maxContextLength: 1 }, history);
  assert.deepEqual(
    cut.map((m) => m.role),
    ['system', 'assistant', 'tool', 'tool', 'assistant'],
  );
});

test('the request carries tools after the messages and the rounds of the turn under way', () => {
  const tools = [{ type: 'function', function: { name: 'a__x', description: '', parameters: { type: 'object' } } }];
  const history = [{ role: 'user', content: 'go', timestamp: 1 }];
  for (const apiEndpoint of ['http://127.0.0.1:1/api/chat', 'http://127.0.0.1:1/v1/chat/completions']) {
    const body = buildRequestBody({ apiEndpoint, model: 'm', maxContextLength: 20, temperature: 0.5 }, history, {
      tools,
      rounds: [storedRound],
    });
    assert.deepEqual(Object.keys(body).slice(0, 3), ['model', 'messages', 'tools'], apiEndpoint);
    assert.deepEqual(
      body.messages.map((m) => m.role),
      ['system', 'user', 'assistant', 'tool', 'tool'],
    );
    const none = buildRequestBody({ apiEndpoint, model: 'm', maxContextLength: 20 }, history, { tools: [] });
    assert.equal('tools' in none, false);
  }
});

test('approval: allowed for the chat, or always for a trusted read-only tool only', () => {
  const target = { server: 'fs', tool: 'read', annotations: { readOnlyHint: true } };
  const trusted = [{ name: 'fs', trusted: true, alwaysAllowTools: ['read'] }];
  const untrusted = [{ name: 'fs', trusted: false, alwaysAllowTools: ['read'] }];
  assert.equal(preApproved(target, { servers: trusted }), true);
  assert.equal(preApproved(target, { servers: untrusted }), false);
  assert.equal(preApproved({ ...target, annotations: {} }, { servers: trusted }), false);
  assert.equal(preApproved(target, { chatAllowed: [allowKey('fs', 'read')] }), true);
  assert.equal(preApproved(target, { chatAllowed: [allowKey('fs', 'write')] }), false);
  assert.equal(mayAlwaysAllow(target, trusted), true);
  assert.equal(mayAlwaysAllow(target, untrusted), false);
  assert.equal(mayAlwaysAllow({ ...target, annotations: { readOnlyHint: false } }, trusted), false);
});

test('a call left without a result ends cancelled', () => {
  const [round] = withResults([{ content: '', calls: [{ name: 'a__x', state: 'running' }, storedRound.calls[0]] }]);
  assert.equal(round.calls[0].state, 'cancelled');
  assert.equal(typeof round.calls[0].result, 'string');
  assert.deepEqual(round.calls[1], storedRound.calls[0]);
});
