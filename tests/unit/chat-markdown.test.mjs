// One chat as Markdown: prompts as typed with their attachments (images
// inline as data: addresses, text files fenced so that nothing in them ends
// the block), replies as the model wrote them with their thinking folded, and
// a file name that is one name in the Downloads folder, never a path.
import test from 'node:test';
import assert from 'node:assert/strict';
import {
  chatMarkdown,
  promptMarkdown,
  markdownFileName,
  fenceFor,
} from '../../src/public/scripts/store/chat-markdown-rules.js';
import { imageFragment, textFragment, markerFragment } from '../../src/public/scripts/engine/attachment-fragments.js';

const PNG =
  'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';

test('a prompt as Markdown, with its attachments', () => {
  const cases = [
    ['plain text stays as typed', 'Use *stars* and <b>tags</b>', 'Use *stars* and <b>tags</b>'],
    ['an image goes inline as its data: address', `Look${imageFragment('cat.png', PNG)}`, `Look\n\n![cat.png](${PNG})`],
    [
      'brackets in an image name cannot end its text',
      `x${imageFragment('a]b[c.png', PNG)}`,
      `x\n\n![a\\]b\\[c.png](${PNG})`,
    ],
    [
      'a text file is fenced, its escaped angles as written',
      `Read${textFragment('notes.txt', 'if a < b > c')}`,
      'Read\n\n**notes.txt**\n\n```\nif a < b > c\n```',
    ],
    [
      'a text file holding a fence gets a longer one',
      `Read${textFragment('doc.md', '```js\nx\n```')}`,
      'Read\n\n**doc.md**\n\n````\n```js\nx\n```\n````',
    ],
    ['a file that was not read stays its marker', `See${markerFragment('a.pdf')}`, 'See\n\n[File Attached: a.pdf]'],
    [
      'an image fragment that holds no image data stays a name',
      'x<br><img src="blob:x" alt="y.png" class="attached-image">',
      'x\n\n[y.png]',
    ],
  ];
  for (const [name, content, expected] of cases) assert.equal(promptMarkdown(content), expected, name);
});

test('the fence is longer than any backtick run inside', () => {
  for (const [text, fence] of [
    ['plain', '```'],
    ['a `tick`', '```'],
    ['````four````', '`````'],
  ]) {
    assert.equal(fenceFor(text), fence, text);
  }
});

test('a whole chat: title, who wrote each message, replies with their thinking and calls', () => {
  const session = {
    name: '  Trip\nplans ',
    pinned: false,
    timestamp: 1,
    draft: 'not sent, not exported',
    history: [
      { role: 'user', content: `Where?${imageFragment('map.png', PNG)}`, timestamp: 1 },
      {
        role: 'assistant',
        content: '**Lisbon**, then:\n\n```sh\necho go\n```',
        thinking: 'Weigh the *options*',
        timestamp: 2,
        dialogueInfo: { tokensPerSecond: '1.0', timeToFirstToken: '0.1', totalTime: '1.0', model: 'qwen3:8b' },
        toolRounds: [
          { content: 'Looking it up', thinking: '', calls: [{ server: 'web', name: 'search', state: 'done' }] },
        ],
      },
      { role: 'user', content: 'Thanks', timestamp: 3 },
      { role: 'assistant', content: '抱歉，出错了: offline', timestamp: 4 },
    ],
  };
  assert.equal(
    chatMarkdown(session),
    [
      '# Trip plans',
      '## You',
      `Where?\n\n![map.png](${PNG})`,
      '## Assistant (qwen3:8b)',
      'Looking it up',
      '> Tool call: `web / search` (done)',
      '<details>\n<summary>Thinking</summary>\n\nWeigh the *options*\n\n</details>',
      '**Lisbon**, then:\n\n```sh\necho go\n```',
      '## You',
      'Thanks',
      '## Assistant',
      '抱歉，出错了: offline',
    ].join('\n\n') + '\n',
  );
  assert.equal(chatMarkdown({ name: '', history: [] }), '# Chat\n');
});

test('the file name is one name, never a path', () => {
  const cases = [
    ['Trip plans', 'Trip plans.md'],
    ['../../etc/passwd', 'etc passwd.md'],
    ['a/b\\c:d*e?f"g<h>i|j', 'a b c d e f g h i j.md'],
    ['...hidden', 'hidden.md'],
    ['line\nbreak\ttab\u0000nul', 'line break tab nul.md'],
    ['', 'chat.md'],
    ['///', 'chat.md'],
    ['名前 🌍', '名前 🌍.md'],
    ['x'.repeat(200), `${'x'.repeat(80)}.md`],
  ];
  for (const [name, expected] of cases) assert.equal(markdownFileName(name), expected, JSON.stringify(name));
});
