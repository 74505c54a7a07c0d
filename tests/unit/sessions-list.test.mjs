import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  listedSessions,
  nextSessionAfterDelete,
  newSessionName,
  createSessionRecord,
  emptyListText,
  parseStoredSessions,
  parseStoredCurrentId,
  usableSessions,
} from '../../src/public/scripts/store/session-list.js';

const MINUTE = 60_000;
const WEEK = 7 * 24 * 60 * MINUTE;
const NOW = 1_765_000_000_000;

function session(name, { pinned = false, timestamp = NOW - WEEK, history = [] } = {}) {
  return { name, history, pinned, timestamp };
}
function msg(role, content, timestamp, extra = {}) {
  return { role, content, timestamp, ...extra };
}

// A small store where names, replies, thinking and attachment markup differ.
const store = {
  session_1: session('Groceries', {
    history: [
      msg('user', 'milk and eggs', NOW - 3 * MINUTE),
      msg('assistant', 'Buy some Zucchini too', NOW - 2 * MINUTE, { thinking: 'secret plan' }),
    ],
  }),
  session_2: session('Trip to İstanbul', { history: [msg('user', 'flights?', NOW - 10 * MINUTE)] }),
  session_3: session('Notes', {
    history: [msg('user', 'see file\n<div class="file">report.txt</div>', NOW - 20 * MINUTE)],
  }),
  session_4: session('Chat 4', { timestamp: NOW - MINUTE }),
};

test('search keeps sessions by name or content, lower-cased and untrimmed', () => {
  const cases = [
    { search: '', expect: ['session_4', 'session_1', 'session_2', 'session_3'] },
    { search: 'groc', expect: ['session_1'] },
    { search: 'GROC', expect: ['session_1'] },
    { search: 'zucchini', expect: ['session_1'], why: 'a word only in a reply' },
    { search: 'secret', expect: [], why: 'thinking is not searched' },
    { search: 'class="file"', expect: ['session_3'], why: 'attachment markup is searched as stored' },
    { search: 'chat 4', expect: ['session_4'] },
    { search: 'chat 4 ', expect: [], why: 'a trailing blank takes part in the match' },
    { search: ' eggs', expect: ['session_1'], why: 'a leading blank is kept too' },
    { search: 'nothing like this', expect: [] },
    { search: 'i̇stanbul', expect: ['session_2'], why: 'locale-independent lower-casing of İ' },
  ];
  for (const { search, expect, why } of cases) {
    const ids = listedSessions(store, search).map(([id]) => id);
    assert.deepEqual(ids, expect, `search ${JSON.stringify(search)}${why ? ` (${why})` : ''}`);
  }
});

test('ordering: pinned first, then newest activity, ties keep store order', () => {
  const cases = [
    {
      name: 'a week-old pinned session stands above a minute-old unpinned one',
      sessions: {
        session_new: session('new', { history: [msg('user', 'hi', NOW - MINUTE)] }),
        session_old: session('old', { pinned: true, history: [msg('user', 'hi', NOW - WEEK)] }),
      },
      expect: ['session_old', 'session_new'],
    },
    {
      name: 'activity is the last message time, else the creation time',
      sessions: {
        session_a: session('created long ago, talked to now', {
          timestamp: NOW - WEEK,
          history: [msg('user', 'x', NOW - WEEK), msg('assistant', 'y', NOW)],
        }),
        session_b: session('created recently, empty', { timestamp: NOW - MINUTE }),
        session_c: session('first message old, last one older', {
          timestamp: NOW - 2 * WEEK,
          history: [msg('user', 'x', NOW - 2 * MINUTE)],
        }),
      },
      expect: ['session_a', 'session_b', 'session_c'],
    },
    {
      name: 'equal activity times keep the order of the store',
      sessions: {
        session_z: session('z', { timestamp: NOW }),
        session_y: session('y', { timestamp: NOW }),
        session_x: session('x', { timestamp: NOW, pinned: true }),
        session_w: session('w', { timestamp: NOW, pinned: true }),
      },
      expect: ['session_x', 'session_w', 'session_z', 'session_y'],
    },
    {
      name: 'pinned sessions among themselves also go newest first',
      sessions: {
        session_p1: session('p1', { pinned: true, timestamp: NOW - WEEK }),
        session_u: session('u', { timestamp: NOW }),
        session_p2: session('p2', { pinned: true, timestamp: NOW - MINUTE }),
      },
      expect: ['session_p2', 'session_p1', 'session_u'],
    },
  ];
  for (const { name, sessions, expect } of cases) {
    assert.deepEqual(
      listedSessions(sessions, '').map(([id]) => id),
      expect,
      name,
    );
  }
});

test('next current session after deleting one', () => {
  const cases = [
    {
      name: 'the newest-created remaining session, even when another one is pinned',
      sessions: {
        session_1: session('pinned old', { pinned: true, timestamp: 1000 }),
        session_3: session('deleted', { timestamp: 3000 }),
        session_2: session('newer', { timestamp: 2000 }),
      },
      deleted: 'session_3',
      expect: 'session_2',
    },
    {
      name: 'message times play no part',
      sessions: {
        session_1: session('old but busy', { timestamp: 1000, history: [msg('user', 'x', 9000)] }),
        session_2: session('newer, quiet', { timestamp: 2000 }),
        session_5: session('deleted', { timestamp: 5000 }),
      },
      deleted: 'session_5',
      expect: 'session_2',
    },
    {
      name: 'equal creation times: the first in store order',
      sessions: {
        session_b: session('b', { timestamp: 2000 }),
        session_a: session('a', { timestamp: 2000 }),
        session_c: session('deleted', { timestamp: 1000 }),
      },
      deleted: 'session_c',
      expect: 'session_b',
    },
    {
      name: 'the deleted session is never chosen, even when it is the newest',
      sessions: { session_1: session('only other', { timestamp: 1 }), session_9: session('gone', { timestamp: 9 }) },
      deleted: 'session_9',
      expect: 'session_1',
    },
    { name: 'nothing left', sessions: { session_1: session('gone') }, deleted: 'session_1', expect: null },
  ];
  for (const { name, sessions, deleted, expect } of cases) {
    assert.equal(nextSessionAfterDelete(sessions, deleted), expect, name);
  }
});

test('new sessions are named from the count and get a free id', () => {
  assert.equal(newSessionName({}), 'Chat 1');
  const three = { session_1: session('a'), session_2: session('b'), session_3: session('Chat 4') };
  assert.equal(newSessionName(three), 'Chat 4', 'a session already named "Chat 4" does not matter');

  const { id, session: created } = createSessionRecord({}, NOW);
  assert.equal(id, `session_${NOW}`);
  assert.deepEqual(created, { name: 'Chat 1', history: [], pinned: false, timestamp: NOW });

  const taken = { [`session_${NOW}`]: session('first') };
  const second = createSessionRecord(taken, NOW);
  assert.notEqual(second.id, `session_${NOW}`, 'a second session in the same millisecond keeps the first');
  assert.equal(second.id, `session_${second.session.timestamp}`);
});

test('empty list text depends on whether a search is under way', () => {
  assert.equal(emptyListText(''), '暂无对话');
  assert.equal(emptyListText(' '), '无匹配对话');
  assert.equal(emptyListText('x'), '无匹配对话');
});

test('stored values: missing, "null", and unreadable text', () => {
  assert.deepEqual(parseStoredSessions(null), {});
  assert.deepEqual(parseStoredSessions('null'), {});
  // A list or a single value is no map of sessions: thrown like unreadable
  // text, so that it is kept aside rather than saved over.
  for (const text of ['[1,2]', '3', '"text"', 'true']) assert.throws(() => parseStoredSessions(text), TypeError, text);
  assert.deepEqual(Object.keys(parseStoredSessions('{"session_2":{},"session_1":{}}')), ['session_2', 'session_1']);
  assert.throws(() => parseStoredSessions('{"session_1": '), SyntaxError);

  assert.equal(parseStoredCurrentId(null), null);
  assert.equal(parseStoredCurrentId('null'), null);
  assert.equal(parseStoredCurrentId('session_5'), 'session_5');
});

test('stored entries that are not sessions are skipped, the rest kept in order', async (t) => {
  const kept = session('kept');
  const cases = [
    ['all usable', { a: kept, b: kept }, ['a', 'b'], 0],
    ['a null entry', { a: null, b: kept }, ['b'], 1],
    ['a list, a text, a number and a boolean', { a: [], b: 'x', c: 1, d: true, e: kept }, ['e'], 4],
    ['nothing usable', { a: null }, [], 1],
    ['an empty map', {}, [], 0],
  ];
  for (const [name, stored, ids, skipped] of cases) {
    await t.test(name, () => {
      const result = usableSessions(stored);
      assert.deepEqual(Object.keys(result.sessions), ids);
      assert.equal(result.skipped, skipped);
      for (const id of ids) assert.equal(result.sessions[id], stored[id]);
    });
  }
  await t.test('an id "__proto__" stays an id', () => {
    const { sessions } = usableSessions(JSON.parse('{"__proto__": {"name": "odd", "history": []}}'));
    assert.deepEqual(Object.keys(sessions), ['__proto__']);
    assert.equal(Object.getPrototypeOf(sessions), Object.prototype);
  });
});

test('a chat is listed by its newest message in any version, on screen or not', async () => {
  const { leavePath, appendMessage, switchVersion } = await import('../../src/public/scripts/store/message-tree.js');
  const older = {
    name: 'Older',
    pinned: false,
    timestamp: 1,
    history: [
      { role: 'user', content: 'q', timestamp: 10 },
      { role: 'assistant', content: 'a', timestamp: 20 },
    ],
  };
  const newer = {
    name: 'Newer',
    pinned: false,
    timestamp: 2,
    history: [{ role: 'user', content: 'x', timestamp: 30 }],
  };
  // The older chat's reply is regenerated later, and the user goes back to the first one.
  leavePath(older, 1);
  appendMessage(older, { role: 'assistant', content: 'b', timestamp: 40 });
  switchVersion(older, 1, -1);
  assert.equal(older.history[1].content, 'a');
  assert.deepEqual(
    listedSessions({ newer, older }, '').map(([id]) => id),
    ['older', 'newer'],
  );
});
