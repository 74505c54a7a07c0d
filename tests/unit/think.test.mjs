import { test } from 'node:test';
import assert from 'node:assert/strict';
import { parseThinkContent } from '../../src/public/scripts/engine/think.js';

test('think split', async (t) => {
  const cases = [
    { name: 'thinking then answer', raw: '<think>plan</think>Answer', thinking: 'plan', content: 'Answer' },
    {
      name: 'unfinished block is all content, untrimmed',
      raw: ' <think>unfinished ',
      thinking: null,
      content: ' <think>unfinished ',
    },
    { name: 'no block leaves text untouched', raw: '  plain\n', thinking: null, content: '  plain\n' },
    { name: 'both sides trimmed', raw: '<think>\n  idea \n</think>\n\nAnswer  ', thinking: 'idea', content: 'Answer' },
    {
      name: 'text around the block is joined',
      raw: 'Before <think>x</think> after',
      thinking: 'x',
      content: 'Before  after',
    },
    {
      name: 'only the first block counts',
      raw: '<think>a</think>mid<think>b</think>end',
      thinking: 'a',
      content: 'mid<think>b</think>end',
    },
    { name: 'shortest span', raw: '<think>a</think>b</think>', thinking: 'a', content: 'b</think>' },
    { name: 'empty block gives empty thinking', raw: '<think></think>Answer', thinking: '', content: 'Answer' },
    {
      name: 'tags are exact: attributes do not count',
      raw: '<think id="1">a</think>b',
      thinking: null,
      content: '<think id="1">a</think>b',
    },
    {
      name: 'tags are exact: upper case does not count',
      raw: '<THINK>a</THINK>b',
      thinking: null,
      content: '<THINK>a</THINK>b',
    },
    {
      name: 'closing tag before opening one is ignored',
      raw: '</think>x<think>y',
      thinking: null,
      content: '</think>x<think>y',
    },
    { name: 'missing content', raw: undefined, thinking: null, content: '' },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      assert.deepEqual(parseThinkContent(c.raw), { thinking: c.thinking, content: c.content });
    });
  }
});
