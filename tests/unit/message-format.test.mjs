import { test } from 'node:test';
import assert from 'node:assert/strict';

import { plainTextMarkup, userMessageMarkup, dialogueInfoItems } from '../../src/public/scripts/view/message-format.js';
import { imageFragment, textFragment, markerFragment } from '../../src/public/scripts/engine/attachment-fragments.js';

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

test('user messages: attached images and text files drawn as such, everything else escaped', () => {
  const png = 'data:image/png;base64,iVBORw0KGgo=';
  const cases = [
    [
      'photo',
      `Look${imageFragment('cat "1".png', png)}`,
      `Look<br><img src="${png}" alt="cat &quot;1&quot;.png" class="attached-image">`,
    ],
    [
      'text file',
      `Read${textFragment('a<b>.txt', 'x < y & z\nline 2')}`,
      'Read<br><br>--- a&lt;b&gt;.txt ---<br><div class="attached-file-content">x &lt; y & z\nline 2</div>',
    ],
    ['marker', `Here${markerFragment('r.pdf')}`, 'Here<br><br>[File Attached: r.pdf]'],
    [
      'two images around text',
      `${imageFragment('a.png', png)} and ${imageFragment('b.png', png)}`,
      `<br><img src="${png}" alt="a.png" class="attached-image"> and <br><img src="${png}" alt="b.png" class="attached-image">`,
    ],
    // Typed look-alikes that are not the exact fragments stay text.
    ['typed image markup', '<img src=x onerror="alert(1)">', '&lt;img src=x onerror="alert(1)"&gt;'],
    [
      'script in the data URL',
      '<br><img src="javascript:alert(1)" alt="x" class="attached-image">',
      '&lt;br&gt;&lt;img src="javascript:alert(1)" alt="x" class="attached-image"&gt;',
    ],
    [
      'markup smuggled into a file block',
      '\n\n--- f ---\n<div class="attached-file-content"><script>x</script></div>',
      '<br><br>--- f ---<br>&lt;div class="attached-file-content"&gt;&lt;script&gt;x&lt;/script&gt;&lt;/div&gt;',
    ],
    [
      'attribute break-out in a name',
      '<br><img src="data:image/png;base64,AA==" alt="x" onerror="y" class="attached-image">',
      '&lt;br&gt;&lt;img src="data:image/png;base64,AA==" alt="x" onerror="y" class="attached-image"&gt;',
    ],
    ['plain text', 'a <b> & c\nd', 'a &lt;b&gt; & c<br>d'],
    [null, null, ''],
  ];
  for (const [name, input, expected] of cases) {
    assert.equal(userMessageMarkup(input), expected, String(name));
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
