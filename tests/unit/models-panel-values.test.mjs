import { test } from 'node:test';
import assert from 'node:assert/strict';

import { parseMaxContextLength, parseToolRoundLimit } from '../../src/public/scripts/settings/form-values.js';

test('maximum context length: integer prefix, 0 and garbage give 20, held to 1..100', () => {
  const cases = [
    ['0', 20],
    ['-3', 1],
    ['500', 100],
    ['250', 100],
    ['12.9', 12],
    ['abc', 20],
    ['', 20],
    ['   ', 20],
    ['  42', 42],
    ['+7', 7],
    ['-0', 20],
    ['1', 1],
    ['100', 100],
    ['101', 100],
    ['1e3', 1],
    ['0x10', 20],
    ['33abc', 33],
    ['abc33', 20],
    [null, 20],
    [undefined, 20],
  ];
  for (const [text, expected] of cases) {
    assert.equal(parseMaxContextLength(text), expected, `from ${JSON.stringify(text)}`);
  }
});

test('tool rounds per prompt: whole rounds held to 1..100, nothing usable gives 10', () => {
  const cases = [
    ['3', 3],
    ['1', 1],
    ['100', 100],
    ['250', 100],
    ['4.7', 4],
    ['0', 10],
    ['-2', 10],
    ['', 10],
    ['many', 10],
  ];
  for (const [text, expected] of cases)
    assert.equal(parseToolRoundLimit(text), expected, `from ${JSON.stringify(text)}`);
});
