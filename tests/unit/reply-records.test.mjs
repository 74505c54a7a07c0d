import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  NO_RESPONSE, classifyLine, lineText, splitLines, statusErrorMessage, streamErrorMessage, streamFragment, wholeReply,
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
    { name: 'choices wins over message', record: { choices: [{ delta: {} }], message: { content: 'no' } }, fragment: '' },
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
    { name: 'error object with message', body: '{"error":{"message":"Invalid key","type":"auth"}}', message: 'Invalid key' },
    { name: 'error object with empty message', body: '{"error":{"message":"","code":7}}', message: '{"message":"","code":7}' },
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
