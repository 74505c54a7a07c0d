// The context meter's rules: the window in force from what each server says,
// a chat's share of it, the note for the input, and the message for a server
// that refuses a prompt too long for its window.
import test from 'node:test';
import assert from 'node:assert/strict';
import {
  requestedWindow,
  windowFromPs,
  windowFromProps,
  contextFigures,
  contextUse,
  contextNoteText,
  contextItemText,
  contextExceededMessage,
} from '../../src/public/scripts/engine/context-rules.js';
import { llamaCppContextFull as llamaCpp } from '../support/wire/llama-cpp.mjs';
import { ollamaShow } from '../support/wire/ollama.mjs';

test('the window Kestry asks for', () => {
  for (const [value, expected] of [
    [8192, 8192],
    [0, null],
    [-2048, null],
    [4096.5, null],
    ['16384', 16384],
    [undefined, null],
  ]) {
    assert.equal(requestedWindow({ contextWindow: value }), expected, String(value));
  }
});

test("Ollama's /api/ps: the loaded model's window, never another model's", () => {
  const body = {
    models: [
      { name: 'other:1b', model: 'other:1b', context_length: 2048 },
      { name: 'qwen3:8b', model: 'qwen3:8b', context_length: 8192, expires_at: '2026-12-18T05:00:00Z' },
    ],
  };
  assert.equal(windowFromPs(body, 'qwen3:8b'), 8192);
  assert.equal(windowFromPs(body, 'llama3'), null);
  assert.equal(windowFromPs({ models: [{ name: 'qwen3:8b' }] }, 'qwen3:8b'), null, 'an older server without the field');
  assert.equal(windowFromPs({ models: [{ name: 'qwen3:8b', context_length: '8192' }] }, 'qwen3:8b'), null);
  assert.equal(windowFromPs(null, 'qwen3:8b'), null);
});

test("the model's maximum from /api/show is no window in force", () => {
  // What /api/show says (a model able to take 40,960 tokens) has no
  // `models` list: read as /api/ps it gives nothing.
  assert.equal(windowFromPs(ollamaShow({ contextLength: 40960 }), 'qwen3:8b'), null);
});

test("llama.cpp's /props: its slot's context size", () => {
  assert.equal(windowFromProps({ default_generation_settings: { n_ctx: 4096 }, total_slots: 1 }), 4096);
  assert.equal(windowFromProps({ n_ctx: 2048 }), 2048);
  assert.equal(windowFromProps({ default_generation_settings: {} }), null);
  assert.equal(windowFromProps('nonsense'), null);
});

test('the figures a reply keeps', () => {
  assert.deepEqual(contextFigures(3000, 4096), { promptTokens: 3000, contextWindow: 4096 });
  assert.deepEqual(contextFigures(3000, null), { promptTokens: 3000 });
  assert.deepEqual(contextFigures(undefined, 4096), {});
  assert.deepEqual(contextFigures(0, 4096), {});
});

const reply = (promptTokens, contextWindow) => ({
  role: 'assistant',
  content: 'a',
  timestamp: 1,
  dialogueInfo: {
    tokensPerSecond: '1.0',
    timeToFirstToken: '0.10',
    totalTime: '1.00',
    model: 'm',
    promptTokens,
    contextWindow,
  },
});
const prompt = { role: 'user', content: 'q', timestamp: 1 };

test("a chat's share of the window and the input's note, from its last counted reply", () => {
  const cases = [
    ['no reply yet', [prompt], null, ''],
    ['a reply without figures', [prompt, { role: 'assistant', content: 'a', timestamp: 1 }], null, ''],
    ['half full', [prompt, reply(2048, 4096)], 'ok', ''],
    ['exactly 80% is not past it', [prompt, reply(4000, 5000)], 'ok', ''],
    [
      'past 80%',
      [prompt, reply(3482, 4096)],
      'near',
      "This chat takes 85% of the model's context window (3,482 of 4,096 tokens).",
    ],
    ['cut by the server', [prompt, reply(4090, 4096)], 'full', /no longer sees the start of this chat.*4,096 tokens/],
    ['over the window', [prompt, reply(5000, 4096)], 'full', /no longer sees the start/],
    [
      'the last counted reply counts, not an older one',
      [prompt, reply(4096, 4096), prompt, reply(1000, 8192)],
      'ok',
      '',
    ],
    [
      'a failed reply after it leaves the figures as they were',
      [prompt, reply(3482, 4096), prompt, { role: 'assistant', content: 'x', timestamp: 2 }],
      'near',
      /85%/,
    ],
    ['a count without a window says nothing', [prompt, reply(9000, undefined)], null, ''],
  ];
  for (const [name, history, level, note] of cases) {
    const use = contextUse(history);
    assert.equal(use?.level ?? null, level, name);
    const text = contextNoteText(use);
    if (note instanceof RegExp) assert.match(text, note, name);
    else assert.equal(text, note, name);
  }
});

test("the reply footer's context item", () => {
  assert.equal(contextItemText({ promptTokens: 1234, contextWindow: 4096 }), '1,234 / 4,096 context tokens (30%)');
  assert.equal(contextItemText({ promptTokens: 1234 }), '1,234 prompt tokens');
  assert.equal(contextItemText({ tokensPerSecond: '1.0' }), null);
});

test("a server's refusal of a prompt too long for its window", () => {
  const openAI = JSON.stringify({
    error: {
      message: "This model's maximum context length is 8192 tokens. However, your messages resulted in 9000 tokens.",
      type: 'invalid_request_error',
      code: 'context_length_exceeded',
    },
  });
  const vllm = JSON.stringify({
    object: 'error',
    message: "This model's maximum context length is 4096 tokens. However, you requested 5000 tokens.",
  });
  const cases = [
    ['llama.cpp', 400, llamaCpp, /too long for the model's context window \(5,120 tokens, the window holds 4,096\)/],
    ['the OpenAI dialect', 400, openAI, /too long for the model's context window, so the server refused it/],
    ['vLLM as plain text', 400, vllm, /too long/],
    ['some other refusal', 400, JSON.stringify({ error: 'model "x" not found' }), null],
    ['a server failure that mentions the context', 500, llamaCpp, null],
    ['a success', 200, llamaCpp, null],
  ];
  for (const [name, status, body, expected] of cases) {
    const message = contextExceededMessage(status, body);
    if (expected === null) assert.equal(message, null, name);
    else {
      assert.match(message, expected, name);
      assert.match(message, /Start a new chat/, name);
    }
  }
});
