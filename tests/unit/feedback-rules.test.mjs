import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  voteIndex,
  feedbackEntry,
  entryIcon,
  listedEntries,
  removeVoteMarks,
} from '../../src/public/scripts/store/feedback-rules.js';

test('a vote button position is read as a decimal integer', () => {
  const cases = [
    ['0', 0],
    ['3', 3],
    ['07', 7],
    ['12abc', 12],
    ['-1', -1],
    ['', null],
    ['x', null],
    [undefined, null],
    ['0x10', 0],
  ];
  for (const [text, expected] of cases) assert.equal(voteIndex(text), expected, String(text));
});

test('an entry records session, position, message id, text, type and time in that order', () => {
  const entry = feedbackEntry(
    'session_1',
    3,
    { role: 'assistant', content: 'Answer **bold**', thinking: 'x' },
    'like',
    1234,
    '4',
  );
  assert.deepEqual(Object.entries(entry), [
    ['sessionId', 'session_1'],
    ['messageIndex', 3],
    ['messageId', '4'],
    ['messageContent', 'Answer **bold**'],
    ['feedbackType', 'like'],
    ['timestamp', 1234],
  ]);
});

test('icons: thumb up for a like, thumb down for anything else', () => {
  assert.deepEqual(entryIcon('like'), { name: 'thumb_up', color: 'var(--success-color)' });
  for (const type of ['dislike', 'meh', '', undefined, 'LIKE']) {
    assert.deepEqual(entryIcon(type), { name: 'thumb_down', color: 'var(--error-color)' }, String(type));
  }
});

test('the list shows the log reversed, whatever the timestamps say', () => {
  const log = [
    { timestamp: 5, n: 1 },
    { timestamp: 1, n: 2 },
    { timestamp: 9, n: 3 },
  ];
  assert.deepEqual(
    listedEntries(log).map((e) => e.n),
    [3, 2, 1],
  );
  assert.deepEqual(
    log.map((e) => e.n),
    [1, 2, 3],
    'the log keeps its order',
  );
  assert.deepEqual(listedEntries(null), []);
});

test('clearing takes the vote off every message of every session and nothing else', () => {
  const sessions = {
    a: {
      name: 'A',
      history: [
        { role: 'user', content: 'q' },
        { role: 'assistant', content: 'r', feedbackSubmitted: 'like', thinking: null },
      ],
    },
    b: { name: 'B', history: [{ role: 'assistant', content: 's', feedbackSubmitted: 'dislike' }] },
    c: { name: 'C', history: [] },
    // A reply voted and then regenerated: the vote is on a version off the path.
    d: {
      name: 'D',
      version: 2,
      history: [{ id: '1', role: 'user', content: 'q' }],
      tree: {
        messages: [{ parent: '1', message: { id: '2', role: 'assistant', content: 'old', feedbackSubmitted: 'like' } }],
      },
    },
  };
  assert.equal(removeVoteMarks(sessions), 3);
  assert.deepEqual(sessions.a.history[1], { role: 'assistant', content: 'r', thinking: null });
  assert.deepEqual(sessions.b.history[0], { role: 'assistant', content: 's' });
  assert.deepEqual(sessions.d.tree.messages[0].message, { id: '2', role: 'assistant', content: 'old' });
  assert.equal(removeVoteMarks(sessions), 0);
});
