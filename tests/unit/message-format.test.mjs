import { test } from 'node:test';
import assert from 'node:assert/strict';

import { plainTextMarkup, dialogueInfoItems } from '../../src/public/scripts/view/message-format.js';

test('plain text block: angle brackets escaped, "&" kept, newlines as breaks', () => {
  const cases = [
    ['<b>hi</b>', '&lt;b&gt;hi&lt;/b&gt;'],
    ['a &lt; b', 'a &lt; b'],
    ['fish & chips &amp; peas', 'fish & chips &amp; peas'],
    ['line one\nline two', 'line one<br>line two'],
    ['\n\n', '<br><br>'],
    ['<script>alert(1)</script>', '&lt;script&gt;alert(1)&lt;/script&gt;'],
    ['<img src=x onerror="alert(1)">', '&lt;img src=x onerror="alert(1)"&gt;'],
    ['**bold** and `code`', '**bold** and `code`'],
    ['"quoted" \'single\'', '"quoted" \'single\''],
    ['', ''],
    [undefined, ''],
    [null, ''],
    [42, '42'],
  ];
  for (const [input, expected] of cases) {
    assert.equal(plainTextMarkup(input), expected, `input ${JSON.stringify(input)}`);
  }
});

test('dialogue info reads figures with units and markers without the seconds unit', () => {
  const texts = (info) => dialogueInfoItems(info).map((item) => item.text);
  const cases = [
    {
      info: { tokensPerSecond: '42.5', timeToFirstToken: '0.31', totalTime: '2.40', model: 'qwen3:8b' },
      expect: ['42.5 token/s', '0.31s (First response)', '2.40s (总计)', 'qwen3:8b'],
    },
    {
      info: { tokensPerSecond: 'N/A', timeToFirstToken: 'N/A', totalTime: 'Stopped', model: 'llama3' },
      expect: ['N/A token/s', 'N/A (First response)', 'Stopped (总计)', 'llama3'],
    },
    {
      info: { tokensPerSecond: 'N/A', timeToFirstToken: '0.00', totalTime: '0.00', model: '' },
      expect: ['N/A token/s', '0.00s (First response)', '0.00s (总计)', ''],
    },
    {
      info: { tokensPerSecond: '1', timeToFirstToken: '<b>5</b>', totalTime: '3', model: '<i>m</i>' },
      expect: ['1 token/s', '<b>5</b> (First response)', '3s (总计)', '<i>m</i>'],
    },
  ];
  for (const { info, expect } of cases) assert.deepEqual(texts(info), expect, JSON.stringify(info));
  assert.deepEqual(
    dialogueInfoItems(cases[0].info).map((item) => item.icon),
    ['bolt', 'timer', null, null],
  );
});
