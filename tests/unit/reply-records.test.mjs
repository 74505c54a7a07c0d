import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  NO_RESPONSE,
  classifyLine,
  lineText,
  splitLines,
  statusErrorMessage,
  streamErrorMessage,
  streamFragment,
  wholeReply,
  streamFragments,
  recordStats,
  wholeReplyParts,
} from '../../src/public/scripts/engine/reply-records.js';

test('line splitting keeps the unfinished tail for the next chunk', async (t) => {
  const cases = [
    { buffer: '', text: 'a\nb\n', lines: ['a', 'b'], rest: '' },
    { buffer: '', text: 'a\nb', lines: ['a'], rest: 'b' },
    { buffer: '{"x":', text: '1}\n', lines: ['{"x":1}'], rest: '' },
    { buffer: 'p', text: 'q', lines: [], rest: 'pq' },
    { buffer: '', text: '\n\n', lines: ['', ''], rest: '' },
    { buffer: '', text: 'a\r\nb', lines: ['a\r'], rest: 'b' },
  ];
  for (const c of cases) {
    await t.test(JSON.stringify([c.buffer, c.text]), () => {
      assert.deepEqual(splitLines(c.buffer, c.text), { lines: c.lines, rest: c.rest });
    });
  }
});

test('lines of a streamed body', async (t) => {
  const cases = [
    { line: '', kind: 'skip' },
    { line: '   \t', kind: 'skip' },
    { line: 'data: [DONE]', kind: 'done' },
    { line: '[DONE]', kind: 'done' },
    { line: 'data: [DONE]\r', kind: 'done' },
    { line: 'data:  [DONE] ', kind: 'done' },
    { line: 'data: {"a":1}', kind: 'record', record: { a: 1 } },
    { line: '{"a":1}\r', kind: 'record', record: { a: 1 } },
    { line: ' data: {"a":1}', kind: 'invalid' },
    { line: 'data:{"a":1}', kind: 'invalid' },
    { line: 'event: message', kind: 'invalid' },
    { line: ': keep-alive', kind: 'invalid' },
    { line: 'data: data: {"a":1}', kind: 'invalid' },
  ];
  for (const c of cases) {
    await t.test(JSON.stringify(c.line), () => {
      const result = classifyLine(c.line);
      assert.equal(result.kind, c.kind);
      if (c.record) assert.deepEqual(result.record, c.record);
    });
  }
  assert.equal(lineText('data: x '), 'x');
  assert.equal(lineText('data:x'), 'data:x');
});

test('fragments of streamed records', async (t) => {
  const cases = [
    { name: 'OpenAI delta', record: { choices: [{ delta: { content: 'Hi' } }] }, fragment: 'Hi' },
    { name: 'OpenAI role-only delta', record: { choices: [{ delta: { role: 'assistant' } }] }, fragment: '' },
    { name: 'OpenAI empty choices', record: { choices: [] }, fragment: '' },
    {
      name: 'choices wins over message',
      record: { choices: [{ delta: {} }], message: { content: 'no' } },
      fragment: '',
    },
    { name: 'Ollama message', record: { message: { content: ' there' }, done: false }, fragment: ' there' },
    { name: 'Ollama closing record', record: { message: { content: '' }, done: true }, fragment: '' },
    { name: 'no content anywhere', record: { done: true }, fragment: '' },
    { name: 'not an object', record: 42, fragment: '' },
    { name: 'null', record: null, fragment: '' },
    { name: 'content not text', record: { message: { content: 7 } }, fragment: '' },
  ];
  for (const c of cases) {
    await t.test(c.name, () => assert.equal(streamFragment(c.record), c.fragment));
  }
});

test('streamed records that report a failure', async (t) => {
  const cases = [
    { record: { error: 'model not found' }, message: 'model not found' },
    { record: { error: { message: 'overloaded', type: 'server' } }, message: 'overloaded' },
    { record: { error: '' }, message: null },
    { record: { error: { code: 1 } }, message: null },
    { record: { message: { content: 'x' } }, message: null },
    { record: null, message: null },
  ];
  for (const c of cases) {
    await t.test(JSON.stringify(c.record), () => assert.equal(streamErrorMessage(c.record), c.message));
  }
});

test('whole replies', async (t) => {
  const cases = [
    { name: 'Ollama trimmed', record: { message: { content: '  Hello \n' } }, reply: 'Hello' },
    { name: 'Ollama blank', record: { message: { content: '  ' } }, reply: NO_RESPONSE },
    { name: 'Ollama missing', record: {}, reply: NO_RESPONSE },
    { name: 'OpenAI trimmed', record: { choices: [{ message: { content: ' Hi ' } }] }, reply: 'Hi' },
    { name: 'OpenAI empty', record: { choices: [{ message: { content: '' } }] }, reply: '' },
    { name: 'OpenAI missing', record: { choices: [] }, reply: '' },
  ];
  for (const c of cases) {
    await t.test(c.name, () => assert.equal(wholeReply(c.record), c.reply));
  }
});

test('failure message of an error status', async (t) => {
  const cases = [
    { name: 'error text', body: '{"error":"model \\"x\\" not found"}', message: 'model "x" not found' },
    {
      name: 'error object with message',
      body: '{"error":{"message":"Invalid key","type":"auth"}}',
      message: 'Invalid key',
    },
    {
      name: 'error object with empty message',
      body: '{"error":{"message":"","code":7}}',
      message: '{"message":"","code":7}',
    },
    { name: 'empty error', body: '{"error":""}', message: 'API 错误: 500 Internal Server Error' },
    { name: 'JSON without error', body: '{"detail":"x"}', message: 'API 错误: 500 Internal Server Error' },
    { name: 'JSON that is not an object', body: '"oops"', message: 'API 错误: 500 Internal Server Error' },
    { name: 'plain text', body: 'upstream down', message: 'upstream down' },
    { name: 'empty body', body: '', message: 'API 错误: 500 Internal Server Error' },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      assert.equal(statusErrorMessage(500, 'Internal Server Error', c.body), c.message);
    });
  }
});

test('reasoning and answer fragments of each dialect', async (t) => {
  const cases = [
    [
      'Ollama thinking',
      { message: { role: 'assistant', content: '', thinking: 'hmm' } },
      { answer: '', reasoning: 'hmm' },
    ],
    ['Ollama answer', { message: { content: 'Hi' } }, { answer: 'Hi', reasoning: '' }],
    [
      'llama.cpp reasoning_content',
      { choices: [{ delta: { reasoning_content: 'r' } }] },
      { answer: '', reasoning: 'r' },
    ],
    ['vLLM reasoning', { choices: [{ delta: { reasoning: 'v' } }] }, { answer: '', reasoning: 'v' }],
    [
      'a role-only first chunk',
      { choices: [{ delta: { role: 'assistant', content: null } }] },
      { answer: '', reasoning: '' },
    ],
    [
      'a usage chunk with empty choices',
      { choices: [], usage: { completion_tokens: 9 } },
      { answer: '', reasoning: '' },
    ],
    ['reasoning that is not text', { message: { content: 'a', thinking: 5 } }, { answer: 'a', reasoning: '' }],
  ];
  for (const [name, record, expected] of cases) {
    await t.test(name, () => assert.deepEqual(streamFragments(record), expected));
  }
});

test('token figures a record reports', async (t) => {
  const cases = [
    [
      'Ollama final record',
      { done: true, eval_count: 282, eval_duration: 4_535_599_000 },
      { tokensPerSecond: 282 / 4.535599, completionTokens: 282 },
    ],
    ['Ollama record without a duration', { done: true, eval_count: 282, eval_duration: 0 }, null],
    [
      'llama.cpp timings',
      { choices: [], timings: { predicted_per_second: 61.9 }, usage: { completion_tokens: 282 } },
      { tokensPerSecond: 61.9 },
    ],
    [
      'usage only',
      { choices: [], usage: { prompt_tokens: 2, completion_tokens: 282 } },
      { completionTokens: 282, promptTokens: 2 },
    ],
    [
      'Ollama final record with the prompt count',
      { done: true, prompt_eval_count: 3900, eval_count: 10, eval_duration: 1e9 },
      { tokensPerSecond: 10, completionTokens: 10, promptTokens: 3900 },
    ],
    ['a prompt count alone', { usage: { prompt_tokens: 812 } }, { promptTokens: 812 }],
    ['a prompt count that is no count', { prompt_eval_count: -4, usage: { prompt_tokens: '9' } }, null],
    ['an ordinary fragment', { message: { content: 'x' }, done: false }, null],
    ['nonsense counts', { usage: { completion_tokens: '12' }, timings: { predicted_per_second: -1 } }, null],
  ];
  for (const [name, record, expected] of cases) {
    await t.test(name, () => {
      const stats = recordStats(record);
      if (expected === null) assert.equal(stats, null);
      else for (const key of Object.keys(expected)) assert.ok(Math.abs(stats[key] - expected[key]) < 1e-9, key);
    });
  }
});

test('whole replies keep their reasoning apart', async (t) => {
  const cases = [
    [
      'Ollama',
      { message: { content: ' Blue. ', thinking: ' sky ' }, eval_count: 10, eval_duration: 1e9 },
      'Blue.',
      'sky',
      10,
    ],
    ['Ollama, reasoning only', { message: { content: '', thinking: 'sky' } }, '', 'sky', undefined],
    ['llama.cpp', { choices: [{ message: { content: 'A', reasoning_content: 'R' } }] }, 'A', 'R', undefined],
    ['vLLM', { choices: [{ message: { content: 'A', reasoning: 'R' } }] }, 'A', 'R', undefined],
  ];
  for (const [name, record, answer, reasoning, rate] of cases) {
    await t.test(name, () => {
      const parts = wholeReplyParts(record);
      assert.equal(parts.answer, answer);
      assert.equal(parts.reasoning, reasoning);
      assert.equal(parts.stats?.tokensPerSecond, rate);
    });
  }
  assert.equal(wholeReplyParts({ message: { content: '' } }).answer, NO_RESPONSE);
});
