import { test } from 'node:test';
import assert from 'node:assert/strict';

import { data } from '../../src/public/scripts/store/state.js';
import {
  buildSearchIndex,
  followChatsForSearch,
  listedFromIndex,
  listedSessionsInSlices,
  searchReady,
} from '../../src/public/scripts/store/search-index.js';
import { listedSessions } from '../../src/public/scripts/store/session-list.js';
import { appendMessage, leavePath } from '../../src/public/scripts/store/message-tree.js';

const message = (role, content, timestamp) => ({ role, content, timestamp });

function chats() {
  const versioned = {
    name: 'Trip',
    pinned: false,
    timestamp: 1,
    history: [message('user', 'Plan a trip', 2), message('assistant', 'Go to the Mountains', 3)],
  };
  leavePath(versioned, 1);
  appendMessage(versioned, message('assistant', 'Go to the sea', 4));
  return {
    a: versioned,
    b: { name: 'Cooking', pinned: true, timestamp: 5, history: [message('user', 'bread<br>rolls', 6)] },
    c: { name: 'Empty', pinned: false, timestamp: 7, history: [] },
  };
}

const ids = (entries) => entries.map(([id]) => id);

test('the index answers as a search through every message would, versions off the path included', async () => {
  data.sessions = chats();
  assert.equal(searchReady(), false);
  await buildSearchIndex();
  assert.equal(searchReady(), true);
  for (const text of ['', 'mountains', 'sea', 'trip', 'cook', 'bread', 'rolls', 'breadr', 'E', 'nothing', ' ']) {
    assert.deepEqual(ids(listedFromIndex(text)), ids(listedSessions(data.sessions, text)), `"${text}"`);
    assert.deepEqual(ids(await listedSessionsInSlices(data.sessions, text)), ids(listedSessions(data.sessions, text)));
  }
  assert.deepEqual(ids(listedFromIndex('mountains')), ['a'], 'found in a version not on screen');
  assert.deepEqual(ids(listedFromIndex('\u0000')), [], 'no match across two messages');
});

test('a chat that changes is read again before the index answers for it', async () => {
  data.sessions = chats();
  await buildSearchIndex();
  appendMessage(data.sessions.c, message('user', 'Fresh words', 8));
  followChatsForSearch({ chats: ['c'] });
  assert.equal(searchReady(), false);
  await new Promise((resolve) => setTimeout(resolve, 20));
  await buildSearchIndex();
  assert.equal(searchReady(), true);
  assert.deepEqual(ids(listedFromIndex('fresh')), ['c']);
  // An import replaces the chats with new objects: none is known until read.
  data.sessions = chats();
  assert.equal(searchReady(), false);
  followChatsForSearch({ chats: null });
  await new Promise((resolve) => setTimeout(resolve, 20));
  await buildSearchIndex();
  assert.deepEqual(ids(listedFromIndex('fresh')), []);
});
