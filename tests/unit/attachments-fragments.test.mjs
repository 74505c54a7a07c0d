import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  fragmentKind,
  imageFragment,
  textFragment,
  markerFragment,
  chipIndex,
} from '../../src/public/scripts/engine/attachment-fragments.js';
import { requestContent } from '../../src/public/scripts/engine/request.js';

test('the MIME type picks how a file is folded in', () => {
  const cases = [
    ['image/png', 'image'],
    ['image/svg+xml', 'image'],
    ['text/plain', 'text'],
    ['text/markdown', 'text'],
    ['application/json', 'marker'],
    ['application/pdf', 'marker'],
    ['', 'marker'],
    [undefined, 'marker'],
    ['IMAGE/PNG', 'marker'],
    ['x-text/plain', 'marker'],
  ];
  for (const [type, kind] of cases) assert.equal(fragmentKind(type), kind, String(type));
});

test('fragments are written byte for byte, with names and texts escaped', () => {
  const cases = [
    [
      imageFragment('cat.png', 'data:image/png;base64,iVBO'),
      '<br><img src="data:image/png;base64,iVBO" alt="cat.png" class="attached-image">',
    ],
    [
      imageFragment('a "b" <c>.png', 'data:image/png;base64,AA=='),
      '<br><img src="data:image/png;base64,AA==" alt="a &quot;b&quot; &lt;c&gt;.png" class="attached-image">',
    ],
    [
      textFragment('notes.txt', 'a < b && c > d\n"quoted"'),
      '\n\n--- notes.txt ---\n<div class="attached-file-content">a &lt; b && c &gt; d\n"quoted"</div>',
    ],
    [textFragment('<x>.txt', ''), '\n\n--- &lt;x&gt;.txt ---\n<div class="attached-file-content"></div>'],
    [
      textFragment('"q".txt', '</div><script>'),
      '\n\n--- "q".txt ---\n<div class="attached-file-content">&lt;/div&gt;&lt;script&gt;</div>',
    ],
    [markerFragment('report.pdf'), '\n\n[File Attached: report.pdf]'],
    [markerFragment('<b>.json'), '\n\n[File Attached: &lt;b&gt;.json]'],
  ];
  for (const [actual, expected] of cases) assert.equal(actual, expected);
});

test('the request builder takes out what the fragments add, and only that', () => {
  const prompt =
    'Compare' +
    imageFragment('x "1".png', 'data:image/png;base64,AAAA') +
    textFragment('<odd>.txt', 'if (a < b) { return a > 0; }\n</div> is text here') +
    markerFragment('r.pdf');
  assert.equal(
    requestContent({ role: 'user', content: prompt }),
    'Compare\n\n--- <odd>.txt ---\nif (a < b) { return a > 0; }\n</div> is text here\n\n[File Attached: r.pdf]',
  );
});

test('a chip position is a whole number naming a pending file', () => {
  const cases = [
    ['0', 3, 0],
    ['2', 3, 2],
    ['3', 3, null],
    ['-1', 3, null],
    ['1.5', 3, null],
    ['', 3, null],
    ['x', 3, null],
    [undefined, 3, null],
    ['0', 0, null],
  ];
  for (const [text, length, expected] of cases) assert.equal(chipIndex(text, length), expected, `${text}/${length}`);
});
