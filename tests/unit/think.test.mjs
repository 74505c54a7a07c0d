import { test } from 'node:test';
import assert from 'node:assert/strict';
import fc from 'fast-check';
import { parseThinkContent, GrowingThinkSplit, TrimmedGrowth } from '../../src/public/scripts/engine/think.js';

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

// A reply cut into random pushes: after each one, the followed split equals
// the split of the whole reply so far.
test('the split followed push by push equals the split of the reply so far', () => {
  const piece = fc.constantFrom(
    '<think>',
    '</think>',
    '<thi',
    'nk>',
    '</th',
    'ink>',
    '<',
    '>',
    ' ',
    '\n',
    'a',
    'plan ',
    'B',
  );
  fc.assert(
    fc.property(fc.array(fc.array(piece, { maxLength: 6 }), { minLength: 1, maxLength: 12 }), (pushes) => {
      const split = new GrowingThinkSplit();
      let raw = '';
      let content = '';
      for (const parts of pushes) {
        const added = parts.join('');
        raw += added;
        const step = split.push(added);
        content = 'content' in step ? step.content : content + step.added;
        const expected = parseThinkContent(raw);
        assert.equal(step.thinking, expected.thinking, JSON.stringify(raw));
        assert.equal(content, expected.content, JSON.stringify(raw));
      }
    }),
    { numRuns: 2000 },
  );
});

test('the trimmed form of a growing text gains only at its end', () => {
  fc.assert(
    fc.property(
      fc.string({ maxLength: 4 }),
      fc.array(fc.constantFrom(' ', '\n', '\t', 'x', 'y z', '\u00a0'), { maxLength: 10 }),
      (start, pushes) => {
        const growth = new TrimmedGrowth(start);
        let text = start;
        let trimmed = start.trim();
        for (const added of pushes) {
          text += added;
          trimmed += growth.push(added);
          assert.equal(trimmed, text.trim(), JSON.stringify(text));
        }
      },
    ),
    { numRuns: 1000 },
  );
});
