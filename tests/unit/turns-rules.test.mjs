import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  removeMarkup,
  nameFromFirstPrompt,
  replyFigures,
  stoppedReply,
  completedReply,
  failedReply,
  editedPrompt,
} from '../../src/public/scripts/engine/turn-rules.js';

test('markup removal', async (t) => {
  const cases = [
    ['tags go, text stays', '<b>Plan</b> a trip', 'Plan a trip'],
    ['an unclosed "<" takes the rest', 'a < b and c', 'a '],
    ['a lone ">" stays', 'a > b', 'a > b'],
    ['the search crosses line breaks', 'x<div\nclass="y">z', 'xz'],
    ['entities are not decoded', '&lt;b&gt; &amp;', '&lt;b&gt; &amp;'],
    ['white space is untouched', '  <i>a</i>  \n', '  a  \n'],
    [
      'an image fragment leaves nothing',
      'see<br><img src="data:image/png;base64,AAAA" alt="a.png" class="attached-image">',
      'see',
    ],
  ];
  for (const [name, input, expected] of cases) {
    await t.test(name, () => assert.equal(removeMarkup(input), expected));
  }
});

test('a new chat is named from its first prompt', async (t) => {
  const fresh = (name, history = [{ role: 'user', content: 'x' }]) => ({ name, history });
  const cases = [
    [
      '30 UTF-16 units after markup removal',
      fresh('Chat 1'),
      '<b>Plan</b> a trip to the mountains for the whole family',
      'Plan a trip to the mountains f',
    ],
    ['a user-given name in the default pattern is replaced', fresh('Chat about cats'), 'Hello', 'Hello'],
    ['"Chat" alone is kept', fresh('Chat'), 'Hello', null],
    ['"Chats" is kept', fresh('Chats'), 'Hello', null],
    ['a custom name is kept', fresh('Holiday'), 'Hello', null],
    ['only the first message names', fresh('Chat 1', [{}, {}, {}]), 'Hello', null],
    ['nothing left after removal gives "Chat"', fresh('Chat 1'), '<img src="x">', 'Chat'],
    ['not trimmed', fresh('Chat 1'), '<b></b>  spaced', '  spaced'],
    // A character outside the basic plane counts as two units; the cut may split it.
    ['counted in UTF-16 units', fresh('Chat 1'), `${'a'.repeat(29)}😀b`, `${'a'.repeat(29)}\uD83D`],
    [
      'the line breaks of a file fragment lead',
      fresh('Chat 1'),
      '\n\n--- notes.txt ---\n<div class="attached-file-content">hi</div>',
      '\n\n--- notes.txt ---\nhi',
    ],
  ];
  for (const [name, session, prompt, expected] of cases) {
    await t.test(name, () => assert.equal(nameFromFirstPrompt(session, prompt), expected));
  }
});

test('figures of a completed reply', async (t) => {
  const cases = [
    [
      '400 characters in 2 s',
      { start: 1000, firstChunk: 1500, end: 3000, raw: 'x'.repeat(400), model: 'm' },
      { tokensPerSecond: '50.0', timeToFirstToken: '0.50', totalTime: '2.00', model: 'm' },
    ],
    [
      'no fragment: a third of the total',
      { start: 0, firstChunk: null, end: 1000, raw: '', model: 'm' },
      { tokensPerSecond: '0.0', timeToFirstToken: '0.33', totalTime: '1.00', model: 'm' },
    ],
    [
      'zero time: only the rate is N/A',
      { start: 5, firstChunk: 5, end: 5, raw: 'abcd', model: 'm' },
      { tokensPerSecond: 'N/A', timeToFirstToken: '0.00', totalTime: '0.00', model: 'm' },
    ],
    [
      'the rate keeps one digit and is not pre-rounded',
      { start: 0, firstChunk: 100, end: 3000, raw: 'y'.repeat(10), model: 'm' },
      { tokensPerSecond: '0.8', timeToFirstToken: '0.10', totalTime: '3.00', model: 'm' },
    ],
    [
      'the think block counts toward the rate',
      { start: 0, firstChunk: 10, end: 1000, raw: '<think>ab</think>cd', model: 'm' },
      { tokensPerSecond: '4.8', timeToFirstToken: '0.01', totalTime: '1.00', model: 'm' },
    ],
    [
      'reasoning from its own field counts toward an estimate',
      { start: 0, firstChunk: 10, end: 1000, raw: 'abcd', reasoning: 'x'.repeat(16), model: 'm' },
      { tokensPerSecond: '5.0', timeToFirstToken: '0.01', totalTime: '1.00', model: 'm' },
    ],
    [
      'a server rate wins over the estimate (Ollama eval figures)',
      {
        start: 0,
        firstChunk: 10,
        end: 1000,
        raw: 'x'.repeat(4000),
        stats: { tokensPerSecond: 282 / 4.535599, completionTokens: 282 },
        model: 'm',
      },
      { tokensPerSecond: '62.2', timeToFirstToken: '0.01', totalTime: '1.00', model: 'm' },
    ],
    [
      'a token count is timed from the first fragment of any kind',
      { start: 0, firstChunk: 500, end: 2500, raw: 'x', stats: { completionTokens: 120 }, model: 'm' },
      { tokensPerSecond: '60.0', timeToFirstToken: '0.50', totalTime: '2.50', model: 'm' },
    ],
    [
      'a count that arrived with everything at once is timed over the whole',
      { start: 0, firstChunk: 2000, end: 2000, raw: 'x', stats: { completionTokens: 100 }, model: 'm' },
      { tokensPerSecond: '50.0', timeToFirstToken: '2.00', totalTime: '2.00', model: 'm' },
    ],
  ];
  for (const [name, input, expected] of cases) {
    await t.test(name, () => assert.deepEqual(replyFigures(input), expected));
  }
});

test('reply records', async (t) => {
  await t.test('a completed reply is split into thinking and content, members in order', () => {
    const info = { tokensPerSecond: '1.0', timeToFirstToken: '0.10', totalTime: '1.00', model: 'm' };
    const record = completedReply('<think>plan</think>Answer', 7, info);
    assert.deepEqual(Object.keys(record), ['role', 'content', 'thinking', 'timestamp', 'dialogueInfo']);
    assert.deepEqual(record, {
      role: 'assistant',
      content: 'Answer',
      thinking: 'plan',
      timestamp: 7,
      dialogueInfo: info,
    });
  });

  await t.test('a stopped reply keeps the raw answer and drops the thinking', () => {
    const cases = [
      ['nothing arrived', undefined, '已停止生成'],
      ['empty text', '', '已停止生成'],
      ['only a finished think block', '<think>half a plan</think>', '已停止生成'],
      ['Markdown stays Markdown', '**Bold** and `code`\n\n- item', '**Bold** and `code`\n\n- item'],
      ['the think block is split off', '<think>p</think>\nAns', 'Ans'],
    ];
    for (const [label, partial, content] of cases) {
      const record = stoppedReply(partial, 9, 'm');
      assert.deepEqual(
        record,
        {
          role: 'assistant',
          content,
          thinking: null,
          timestamp: 9,
          dialogueInfo: { tokensPerSecond: 'N/A', timeToFirstToken: 'N/A', totalTime: 'Stopped', model: 'm' },
        },
        label,
      );
    }
  });

  await t.test('reasoning from its own field is kept, before any think block', () => {
    const cases = [
      ['field only', 'Let me see.', 'Blue.', 'Let me see.', 'Blue.'],
      ['field and think block: field first', ' Field ', '<think>Tag</think>Answer', 'Field\n\nTag', 'Answer'],
      ['neither', '', 'Answer', null, 'Answer'],
    ];
    for (const [label, reasoning, raw, thinking, content] of cases) {
      const record = completedReply(raw, 1, {}, reasoning);
      assert.deepEqual([record.thinking, record.content], [thinking, content], label);
    }
  });

  await t.test('a stopped reply keeps the reasoning received in its own field', () => {
    const record = stoppedReply('<think>tag thinking is dropped</think>Partial', 9, 'm', 'Field reasoning so far');
    assert.equal(record.thinking, 'Field reasoning so far');
    assert.equal(record.content, 'Partial');
    assert.equal(stoppedReply('', 9, 'm', 'only thinking').content, '已停止生成');
  });

  await t.test('a failed reply has no thinking and no figures', () => {
    assert.deepEqual(failedReply(new Error('boom'), 3), {
      role: 'assistant',
      content: '抱歉，出错了: boom',
      timestamp: 3,
    });
    assert.equal(failedReply('plain', 3).content, '抱歉，出错了: plain');
  });
});

test('an edit starts a turn only with new, non-blank text', async (t) => {
  const cases = [
    ['same text with blanks around', '  hello \n', 'hello', null],
    ['blanks only', '   ', 'hello', null],
    ['cancelled (no answer)', undefined, 'hello', null],
    ['changed text, trimmed', '  hello there ', 'hello', 'hello there'],
    ['the old text had blanks around', 'hello', '\nhello  ', null],
  ];
  for (const [name, answer, plain, expected] of cases) {
    await t.test(name, () => assert.equal(editedPrompt(answer, plain), expected));
  }
});
