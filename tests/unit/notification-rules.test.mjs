import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  shouldNotify,
  notificationText,
  oneLine,
  TITLE_LIMIT,
  BODY_LIMIT,
} from '../../src/public/scripts/platform/notification-rules.js';

test('whether a notification is asked for', async (t) => {
  // [name, setting, window focused, kind, expected]
  const cases = [
    ['a finished reply in the background', true, false, 'finished', true],
    ['a failed reply in the background', true, false, 'failed', true],
    ['a tool call waiting in the background', true, false, 'approval', true],
    ['a setting never saved counts as on', undefined, false, 'finished', true],
    ['nothing while the window has the focus', true, true, 'finished', false],
    ['nothing when switched off', false, false, 'failed', false],
    ['nothing for a stopped reply', true, false, 'stopped', false],
    ['nothing for an unknown kind', true, false, undefined, false],
  ];
  for (const [name, enabled, focused, kind, expected] of cases) {
    await t.test(name, () => assert.equal(shouldNotify({ enabled, focused, kind }), expected));
  }
});

test('one line of text', async (t) => {
  const cases = [
    ['short text stays', 'Paris.', 10, 'Paris.'],
    ['blanks run together', '  a\n\n b\t\tc ', 10, 'a b c'],
    ['exactly the limit stays', 'abcde', 5, 'abcde'],
    ['longer is cut with an ellipsis', 'abcdef', 5, 'abcd…'],
    ['no blank before the ellipsis', 'abc defgh', 5, 'abc…'],
    ['an emoji is one character, never split', '😀😀😀', 2, '😀…'],
    ['nothing is empty', undefined, 5, ''],
  ];
  for (const [name, text, limit, expected] of cases) {
    await t.test(name, () => assert.equal(oneLine(text, limit), expected));
  }
});

test('what a notification says', async (t) => {
  const long = 'word '.repeat(200);
  const cases = [
    [
      'a finished reply names its chat; the body is the reply',
      { kind: 'finished', chatName: 'Trip to Rome', body: 'Day one:\n- the Forum' },
      { title: 'Reply finished: Trip to Rome', body: 'Day one: - the Forum' },
    ],
    [
      'a failed reply',
      { kind: 'failed', chatName: 'Trip', body: 'HTTP 500' },
      { title: 'Reply failed: Trip', body: 'HTTP 500' },
    ],
    [
      'a chat without a name',
      { kind: 'approval', chatName: '', body: 'read_file' },
      { title: 'Tool call waiting for approval', body: 'read_file' },
    ],
    [
      'the caller’s own title wins',
      { kind: 'approval', chatName: 'Trip', title: 'filesystem wants to write', body: 'write_file' },
      { title: 'filesystem wants to write', body: 'write_file' },
    ],
    [
      'a blank title is no title',
      { kind: 'finished', chatName: 'Trip', title: '  ', body: 'ok' },
      { title: 'Reply finished: Trip', body: 'ok' },
    ],
  ];
  for (const [name, input, expected] of cases) {
    await t.test(name, () => assert.deepEqual(notificationText(input), expected));
  }
  await t.test('long names and replies are cut to the limits', () => {
    const text = notificationText({ kind: 'finished', chatName: long, body: long });
    assert.equal(Array.from(text.title).length, TITLE_LIMIT);
    assert.equal(Array.from(text.body).length, BODY_LIMIT);
    assert.ok(text.title.startsWith('Reply finished: word'));
    assert.ok(text.body.endsWith('…'));
  });
});
