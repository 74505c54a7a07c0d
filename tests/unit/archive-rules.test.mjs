import { test } from 'node:test';
import assert from 'node:assert/strict';
import fc from 'fast-check';
import {
  archiveFileName,
  archiveText,
  archiveParts,
  checkArchive,
  mergeSessions,
  newestSessionId,
  ArchiveShapeError,
} from '../../src/public/scripts/store/archive-rules.js';

const chat = (name, timestamp, history = [], pinned = false) => ({ name, history, pinned, timestamp });
const msg = (role, content, timestamp = 1, extra = {}) => ({ role, content, timestamp, ...extra });

test('the file name carries the UTC date', () => {
  const cases = [
    // 00:30 in a zone eight hours ahead of UTC is still the previous UTC day.
    [Date.parse('2024-03-01T00:30:00+08:00'), 'kestry-chats-2024-02-29.json'],
    [Date.parse('2024-12-31T23:59:59Z'), 'kestry-chats-2024-12-31.json'],
    [Date.parse('2025-01-01T00:00:00Z'), 'kestry-chats-2025-01-01.json'],
  ];
  for (const [when, name] of cases) assert.equal(archiveFileName(new Date(when)), name);
});

test('the file text is the store map indented by two spaces, in store order', () => {
  const sessions = {
    session_2: chat('B', 2),
    session_1: chat('A', 1, [msg('user', 'hi', 5, { feedbackSubmitted: 'like' })]),
  };
  const text = archiveText(sessions);
  assert.equal(text, JSON.stringify(sessions, null, 2));
  assert.ok(text.startsWith('{\n  "session_2": {\n    "name": "B"'));
  assert.deepEqual(Object.keys(JSON.parse(text)), ['session_2', 'session_1']);
});

test('files of the wrong shape are refused whole, naming the fault', () => {
  const good = chat('A', 1, [
    msg('user', 'q'),
    msg('assistant', 'a', 2, { thinking: null, dialogueInfo: { model: 'm' } }),
  ]);
  const cases = [
    ['a list', [good], /object of chats/],
    ['a number', 3, /object of chats/],
    ['null', null, /object of chats/],
    ['no name', { s: { ...good, name: 5 } }, /chat "s" has no text name/],
    ['no history', { s: { ...good, history: 'x' } }, /chat "s" has no history list/],
    ['pinned as text', { s: { ...good, pinned: 'yes' } }, /pinned/],
    ['no timestamp', { s: { name: 'A', history: [], pinned: false } }, /numeric timestamp/],
    ['unsent text that is not text', { s: { ...good, draft: 12 } }, /chat "s" has unsent text that is not text/],
    ['message content not text', { s: chat('A', 1, [msg('user', null)]) }, /message 0 has no text content/],
    [
      'message without role',
      { s: chat('A', 1, [msg('user', 'a'), { content: 'x', timestamp: 1 }]) },
      /message 1 has no text role/,
    ],
    [
      'message without time',
      { s: chat('A', 1, [{ role: 'user', content: 'x' }]) },
      /message 0 has no numeric timestamp/,
    ],
    ['message not an object', { s: chat('A', 1, ['hi']) }, /message 0 is not an object/],
    ['one bad among good', { ok: good, bad: chat(7, 1) }, /chat "bad"/],
    ['versions not a list', { s: { ...good, tree: { messages: {} } } }, /versions that are not a list/],
    ['a version not an object', { s: { ...good, tree: { messages: [3] } } }, /version 0 is not an object/],
    [
      'a version without content',
      { s: { ...good, tree: { messages: [{ parent: null, message: msg('user', 7) }] } } },
      /version 0 has no text content/,
    ],
    [
      'a version whose parent is a number',
      { s: { ...good, tree: { messages: [{ parent: 1, message: msg('user', 'x') }] } } },
      /version 0 has a parent that is not text/,
    ],
    [
      'current versions not an object',
      { s: { ...good, tree: { messages: [], current: [] } } },
      /current versions that are not an object/,
    ],
    ['a model that is not text', { s: { ...good, model: 7 } }, /chat "s" has a model that is not text/],
    ['a prompt that is neither text nor null', { s: { ...good, systemPrompt: 1 } }, /systemPrompt/],
    ['a temperature out of range', { s: { ...good, temperature: 9 } }, /temperature/],
    ['a context window that is not whole', { s: { ...good, contextWindow: 1.5 } }, /contextWindow/],
    ['a preset name that is not text', { s: { ...good, presetName: [] } }, /preset name/],
    ...[
      ['tool rounds not a list', 'x', /tool rounds that are not a list/],
      ['a tool round without calls', [{ content: '' }], /tool round 0 without a list of calls/],
      ['a tool round whose text is a number', [{ content: 1, calls: [] }], /tool round 0 whose text/],
      ['a tool call without a result', [{ calls: [{ name: 'a__b' }] }], /tool call 0 of round 0/],
      ['a tool call that is text', [{ calls: ['a__b'] }], /tool call 0 of round 0/],
    ].map(([label, toolRounds, pattern]) => [
      label,
      { s: chat('A', 1, [msg('user', 'q'), msg('assistant', 'a', 2, { toolRounds })]) },
      pattern,
    ]),
  ];
  for (const [label, value, pattern] of cases) {
    assert.throws(
      () => checkArchive(value),
      (error) => error instanceof ArchiveShapeError && pattern.test(error.message),
      label,
    );
  }
  // A chat's own values are optional; files with and without them import.
  const own = { ...good, model: 'qwen3:8b', systemPrompt: null, temperature: 0, thinkingMode: 'off', contextWindow: 0 };
  const fine = { s: good, 'any id': chat('', 0), empty: chat('E', 3), own: { ...own, presetName: 'Terse' } };
  assert.equal(checkArchive(fine), fine);
  // Unsent text travels with its chat; older files have none.
  const withDraft = { s: { ...good, draft: 'half a thought' } };
  assert.equal(checkArchive(withDraft), withDraft);
  // A reply that called tools imports with its calls.
  const call = {
    id: null,
    name: 'everything__get-sum',
    arguments: { a: 2 },
    state: 'done',
    result: '5',
    isError: false,
  };
  const withCalls = {
    s: chat('T', 1, [msg('user', 'q'), msg('assistant', 'a', 2, { toolRounds: [{ content: '', calls: [call] }] })]),
  };
  assert.equal(checkArchive(withCalls), withCalls);
});

test('merging keeps stored places, replaces by id and appends new ids in file order', () => {
  const stored = { a: chat('A', 1), b: chat('B', 2), c: chat('C', 3) };
  const imported = { z: chat('Z', 9), b: chat('B from file', 2, [msg('user', 'old')]), y: chat('Y', 8) };
  const merged = mergeSessions(stored, imported);
  assert.deepEqual(Object.keys(merged), ['a', 'b', 'c', 'z', 'y']);
  assert.equal(merged.b, imported.b);
  assert.equal(merged.a, stored.a);
  assert.deepEqual(Object.keys(stored), ['a', 'b', 'c'], 'the stored map itself is not changed');

  const again = mergeSessions(merged, JSON.parse(JSON.stringify(merged)));
  assert.deepEqual(Object.keys(again), Object.keys(merged), 'a file from the same store adds no session');
});

test('an id named like an object internal stays an ordinary chat', () => {
  const imported = JSON.parse('{"__proto__": {"name": "P", "history": [], "pinned": false, "timestamp": 5}}');
  checkArchive(imported);
  const merged = mergeSessions({ a: chat('A', 1) }, imported);
  assert.deepEqual(Object.keys(merged), ['a', '__proto__']);
  assert.equal(Object.getPrototypeOf(merged), Object.prototype);
  assert.equal(merged.name, undefined);
  assert.equal(Object.getOwnPropertyDescriptor(merged, '__proto__').value.name, 'P');
  assert.equal(JSON.parse(JSON.stringify(merged)).__proto__.name, 'P');
});

test('the newest-created session is picked, the earlier one winning a tie', () => {
  const cases = [
    [{}, null],
    [{ a: chat('A', 1) }, 'a'],
    [{ a: chat('A', 1), b: chat('B', 5), c: chat('C', 3) }, 'b'],
    [{ a: chat('A', 5), b: chat('B', 5) }, 'a'],
    [{ b: chat('B', 5), a: chat('A', 5) }, 'b'],
    [{ old: chat('O', -10), older: chat('P', -20) }, 'old'],
  ];
  for (const [sessions, expected] of cases)
    assert.equal(newestSessionId(sessions), expected, JSON.stringify(Object.keys(sessions)));
});

test('the archive written chat by chat is the same text as written whole', () => {
  const fixed = [
    {},
    { session_1: chat('A', 1) },
    {
      session_1: chat('Line\nbreak "quoted" \u2028 中文', 1, [
        msg('user', 'a\n  b', 2, { extra: { nested: [[], {}, [1, { x: null }]] } }),
      ]),
      __proto__x: chat('B', 2),
    },
    Object.fromEntries([['__proto__', chat('Prototype-looking id', 3)]]),
  ];
  for (const sessions of fixed) assert.equal(archiveParts(sessions).join(''), archiveText(sessions));
  fc.assert(
    fc.property(fc.dictionary(fc.string(), fc.dictionary(fc.string(), fc.jsonValue())), (sessions) => {
      assert.equal(archiveParts(sessions).join(''), archiveText(sessions));
    }),
    { numRuns: 300 },
  );
});

test('versions travel in a field of their own beside the path, and come back as they went', async () => {
  const { appendMessage, leavePath } = await import('../../src/public/scripts/store/message-tree.js');
  const versioned = chat('V', 5, [msg('user', 'q', 6), msg('assistant', 'first', 7)]);
  leavePath(versioned, 1);
  appendMessage(versioned, msg('assistant', 'second', 8, { toolRound: { calls: 1 } }));
  const sessions = { session_5: versioned, session_1: chat('Plain', 1, [msg('user', 'hi', 2)]) };
  const text = archiveParts(sessions).join('');
  const parsed = JSON.parse(text);
  // A reader that knows only the plain form gets the path on screen.
  assert.deepEqual(
    parsed.session_5.history.map((m) => [m.role, m.content]),
    [
      ['user', 'q'],
      ['assistant', 'second'],
    ],
  );
  assert.equal(parsed.session_5.tree.messages[0].message.content, 'first');
  assert.equal(parsed.session_1.tree, undefined, 'a chat without versions has no tree');
  const again = archiveParts(mergeSessions({}, checkArchive(parsed))).join('');
  assert.equal(again, text);
  // A file without the field imports as single paths, as written.
  const flat = { s: chat('A', 1, [msg('user', 'q'), msg('assistant', 'a', 2)]) };
  assert.equal(archiveText(checkArchive(JSON.parse(archiveText(flat)))), archiveText(flat));
});
