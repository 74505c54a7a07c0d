import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  CHAT_INDEX_KEY,
  chatKey,
  chatKeysToReadFirst,
  indexText,
  readChatLayout,
  saveEntries,
} from '../../src/public/scripts/store/chat-records.js';
import {
  activityTime,
  isChatStub,
  listedSessions,
  sessionMatches,
} from '../../src/public/scripts/store/session-list.js';

const chat = (name, history = [], extra = {}) => ({ name, history, pinned: false, timestamp: 1000, ...extra });

// A stored layout as a key -> text map, read the way the page reads it.
function layoutOf(items) {
  const read = (key) => (Object.hasOwn(items, key) ? items[key] : null);
  return readChatLayout(read, Object.keys(items));
}

test('a saved layout reads back as the same chats in the same order', () => {
  const sessions = Object.fromEntries([
    ['session_3', chat('Third', [{ role: 'user', content: 'hi', timestamp: 5000 }])],
    ['__proto__', chat('An id that looks like a prototype')],
    ['session_1', chat('First', [], { pinned: true, extra: 'kept' })],
  ]);
  const { entries } = saveEntries(sessions, Object.keys(sessions), new Set(), null);
  const items = Object.fromEntries(entries);
  const layout = layoutOf(items);
  assert.equal(layout.present, true);
  assert.deepEqual(Object.keys(layout.sessions), ['session_3', '__proto__', 'session_1']);
  assert.equal(JSON.stringify(layout.sessions), JSON.stringify(sessions));
  assert.deepEqual([layout.unreadable, layout.missing], [[], []]);
  // The order survives for the list's tie-break.
  assert.deepEqual(
    listedSessions(layout.sessions, '').map(([id]) => id),
    ['session_1', 'session_3', '__proto__'],
  );
});

test('a save writes only the chats named, removes the gone ones, and the index only when it changed', () => {
  const sessions = { a: chat('A'), b: chat('B') };
  const first = saveEntries(sessions, ['a', 'b'], new Set(), null);
  assert.deepEqual(
    first.entries.map(([key]) => key),
    [chatKey('a'), chatKey('b'), CHAT_INDEX_KEY],
  );

  sessions.b.history.push({ role: 'user', content: 'more', timestamp: 2000 });
  const turn = saveEntries(sessions, ['b'], new Set(['a', 'b']), first.index);
  assert.deepEqual(
    turn.entries.map(([key]) => key),
    [chatKey('b'), CHAT_INDEX_KEY],
    'activity time is in the index',
  );

  const again = saveEntries(sessions, [], new Set(['a', 'b']), turn.index);
  assert.deepEqual(again.entries, [], 'a switch writes no chat');

  delete sessions.a;
  const gone = saveEntries(sessions, ['a'], new Set(['a', 'b']), turn.index);
  assert.deepEqual(
    gone.entries.map(([key, value]) => [key, value === null]),
    [
      [chatKey('a'), true],
      [CHAT_INDEX_KEY, false],
    ],
  );
  const never = saveEntries(sessions, ['zz'], new Set(['b']), gone.index);
  assert.deepEqual(never.entries, [], 'an id never stored is not removed');
});

test('damaged layouts: records the index misses are kept, bad records set aside, missing ones listed', () => {
  const index = indexText({ a: chat('A'), gone: chat('Gone'), bad: chat('Bad') });
  const cases = [
    {
      name: 'a record whose index entry never landed comes after the indexed ones',
      items: {
        [CHAT_INDEX_KEY]: index,
        [chatKey('a')]: JSON.stringify(chat('A')),
        [chatKey('late')]: JSON.stringify(chat('Late')),
      },
      ids: ['a', 'late'],
      unreadable: [],
      missing: ['gone', 'bad'],
    },
    {
      name: 'records that are not a chat are set aside',
      items: {
        [CHAT_INDEX_KEY]: index,
        [chatKey('a')]: '{"name":',
        [chatKey('bad')]: '[1,2]',
        [chatKey('gone')]: JSON.stringify(chat('G')),
      },
      ids: ['gone'],
      unreadable: [chatKey('a'), chatKey('bad')],
      missing: [],
    },
    {
      name: 'an unreadable index keeps every record, in key order',
      items: {
        [CHAT_INDEX_KEY]: 'not json',
        [chatKey('b')]: JSON.stringify(chat('B')),
        [chatKey('a')]: JSON.stringify(chat('A')),
      },
      ids: ['a', 'b'],
      unreadable: [CHAT_INDEX_KEY],
      missing: [],
    },
    {
      name: 'no index: no layout',
      items: { 'ai-assistant-sessions': '{}' },
      ids: [],
      unreadable: [],
      missing: [],
      absent: true,
    },
  ];
  for (const c of cases) {
    const layout = layoutOf(c.items);
    assert.equal(layout.present, !c.absent, c.name);
    assert.deepEqual(Object.keys(layout.sessions), c.ids, c.name);
    assert.deepEqual(
      layout.unreadable.map(([key]) => key),
      c.unreadable,
      c.name,
    );
    assert.deepEqual(layout.missing, c.missing, c.name);
  }
});

test('search reads file names but not the data of inline images, and follows edited content', () => {
  const image =
    '<br><img src="data:image/png;base64,QUJDRGVmZ2hpamtsbW5vcA==" alt="Holiday.PNG" class="attached-image">';
  const message = { role: 'user', content: `look${image}`, timestamp: 1 };
  const session = chat('Photos', [message]);
  const cases = [
    ['holiday.png', true],
    ['look', true],
    ['qujdrgvm', false],
    ['base64', false],
    ['image/png', false],
  ];
  for (const [query, expected] of cases) assert.equal(sessionMatches(session, query), expected, query);
  message.content = 'now about Zebras';
  assert.equal(sessionMatches(session, 'zebras'), true, 'a changed message is searched anew');
  assert.equal(sessionMatches(session, 'look'), false);
});

test('chats not read yet are listed from the index as stubs that a save leaves alone', () => {
  const sessions = {
    old: chat('Old', [{ role: 'user', content: 'needle', timestamp: 9000 }], { pinned: true }),
    cur: chat('Current', [{ role: 'user', content: 'hi', timestamp: 3000 }]),
  };
  const items = Object.fromEntries(saveEntries(sessions, Object.keys(sessions), new Set(), null).entries);
  items[chatKey('late')] = JSON.stringify(chat('Late'));
  items[`${chatKey('old')}.unreadable-5`] = 'not json';
  const keys = Object.keys(items);

  // The current chat and the one the index cannot list are read first; a
  // record kept aside is not a chat at all.
  assert.deepEqual(chatKeysToReadFirst(items[CHAT_INDEX_KEY], keys, 'cur').sort(), [chatKey('cur'), chatKey('late')]);
  assert.deepEqual(chatKeysToReadFirst('not json', keys, 'cur').sort(), [
    chatKey('cur'),
    chatKey('late'),
    chatKey('old'),
  ]);

  const read = [];
  const first = new Set(chatKeysToReadFirst(items[CHAT_INDEX_KEY], keys, 'cur'));
  const layout = readChatLayout(
    (key) => {
      read.push(key);
      return Object.hasOwn(items, key) ? items[key] : null;
    },
    keys,
    { deferred: (id) => !first.has(chatKey(id)) },
  );
  assert.deepEqual(read.sort(), [CHAT_INDEX_KEY, chatKey('cur'), chatKey('late')], 'the deferred record is not read');
  assert.deepEqual(Object.keys(layout.sessions), ['old', 'cur', 'late']);
  assert.deepEqual(layout.stubs, ['old']);
  assert.deepEqual([layout.unreadable, layout.missing], [[], []]);
  const stub = layout.sessions.old;
  assert.equal(isChatStub(stub), true);
  assert.deepEqual([stub.name, stub.pinned, activityTime(stub)], ['Old', true, 9000]);
  assert.deepEqual(
    listedSessions(layout.sessions, '').map(([id]) => id),
    ['old', 'cur', 'late'],
    'pinned first, then by activity, as if read',
  );
  assert.throws(() => stub.history.push({}), TypeError, 'a stub cannot be changed in place');

  // Saving every chat writes no record for the stub and keeps it in the index.
  const { entries } = saveEntries(
    layout.sessions,
    Object.keys(layout.sessions),
    new Set(Object.keys(layout.sessions)),
    null,
  );
  assert.deepEqual(
    entries.map(([key]) => key),
    [chatKey('cur'), chatKey('late'), CHAT_INDEX_KEY],
  );
  assert.match(Object.fromEntries(entries)[CHAT_INDEX_KEY], /"id":"old","name":"Old","pinned":true/);
});

test('with the keys not listed, the index stands for the stored records', () => {
  const sessions = { a: chat('A'), b: chat('B'), cur: chat('Current') };
  const items = Object.fromEntries(saveEntries(sessions, Object.keys(sessions), new Set(), null).entries);
  delete items[chatKey('b')];
  items[chatKey('late')] = JSON.stringify(chat('Late'));
  const read = (key) => (Object.hasOwn(items, key) ? items[key] : null);
  const cases = [
    // [current id, what was read first, stubs, sessions, missing]
    ['cur', [chatKey('cur')], ['a', 'b'], ['a', 'b', 'cur'], []],
    // A current chat the index does not name but whose record was read.
    ['late', [chatKey('late')], ['a', 'b', 'cur'], ['a', 'b', 'cur', 'late'], []],
    // A current id with no record, read as null: missing, not a chat.
    ['b', [], ['a', 'cur'], ['a', 'cur'], ['b']],
  ];
  for (const [current, keys, stubs, ids, missing] of cases) {
    const layout = readChatLayout(read, keys, { deferred: (id) => id !== current, listed: false });
    assert.deepEqual(layout.stubs, stubs, current);
    assert.deepEqual(Object.keys(layout.sessions), ids, current);
    assert.deepEqual(layout.missing, missing, current);
  }
});
