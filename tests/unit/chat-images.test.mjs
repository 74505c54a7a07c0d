import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  ChatImages,
  IMAGES_FIELD,
  chatImagePrefix,
  imageKeysOf,
  imageUrl,
  imageValue,
} from '../../src/public/scripts/store/chat-images.js';
import { saveEntries, chatKey, CHAT_INDEX_KEY } from '../../src/public/scripts/store/chat-records.js';
import { searchText } from '../../src/public/scripts/store/session-list.js';

const PNG =
  'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
const JPEG = `data:image/jpeg;base64,${Buffer.from('not really a jpeg, but bytes all the same').toString('base64')}`;
// Written back from its bytes, these would not read the same.
const ODD = [
  'data:image/svg+xml;charset=utf-8;base64,PHN2Zy8+',
  'data:image/PNG;base64,iVBORw0KGgo=',
  'data:image/png;base64,iVBORw0KGgo',
  'data:image/gif,GIF89a',
];

const fragment = (url, name = 'photo.png') => `<br><img src="${url}" alt="${name}" class="attached-image">`;

let counter = 0;
const images = () => new ChatImages({ newName: () => `n${++counter}` });

// Writes `entries` into a key -> value map, as storage would.
function apply(store, entries) {
  for (const [key, value] of entries) {
    if (value === null) store.delete(key);
    else store.set(key, value);
  }
  return store;
}

// What a fresh page makes of a stored record: parsed, images read back.
async function readBack(id, recordText, store) {
  const stored = JSON.parse(recordText);
  const urls = new Map();
  for (const key of imageKeysOf(stored)) {
    if (store.has(key)) urls.set(key, await imageUrl(store.get(key)));
  }
  return images().expand(id, stored, urls);
}

const chatWith = (history) => ({ name: 'Photos', pinned: false, timestamp: 1000, history });

test('a chat with images is stored without their data and reads back as the same text', async () => {
  const history = [
    { role: 'user', content: `Look${fragment(PNG)}${fragment(JPEG, 'b.jpg')}`, timestamp: 1 },
    { role: 'assistant', content: 'A red dot, and <img src="data:x"> written by the model.', timestamp: 2 },
    { role: 'user', content: `The same one again${fragment(PNG)}`, timestamp: 3 },
    ...ODD.map((url, at) => ({ role: 'user', content: `odd ${at}${fragment(url, `odd${at}`)}`, timestamp: 4 + at })),
    { role: 'user', content: `typed <br><img src="" alt="x" class="attached-image"> empty`, timestamp: 9 },
  ];
  const chat = chatWith(history);
  const original = JSON.stringify(chat);
  const own = images();
  const { record, entries } = own.record('session_1', chat);
  const text = JSON.stringify(record);

  assert.equal(JSON.stringify(chat), original, 'the chat in memory is left as it was');
  for (const url of [PNG, JPEG, ...ODD]) assert.ok(!text.includes(url), `the record holds no ${url.slice(0, 24)}`);
  const values = new Map(entries);
  assert.equal(values.size, 2 + ODD.length, 'one record per distinct image');
  for (const key of values.keys()) assert.ok(key.startsWith(chatImagePrefix('session_1')));
  const blobs = [...values.values()].filter((value) => value instanceof Blob);
  assert.deepEqual(blobs.map((blob) => blob.type).sort(), ['image/jpeg', 'image/png']);
  assert.deepEqual(
    [...values.values()].filter((value) => typeof value === 'string').sort(),
    [...ODD].sort(),
    'what bytes cannot give back exactly is kept as text',
  );

  const store = apply(new Map(), entries);
  const back = await readBack('session_1', text, store);
  assert.deepEqual(back.missing, []);
  assert.equal(JSON.stringify(back.chat), original);
  // Search knows each message's text without reading the images' data, and
  // knows what it would find by reading it all.
  for (const message of back.chat.history) assert.equal(searchText(message), searchText({ ...message }));
  assert.ok(!searchText(back.chat.history[0]).includes('base64'));
});

test('later saves write only new images and remove the ones no message holds', async () => {
  const own = images();
  const chat = chatWith([{ role: 'user', content: `one${fragment(PNG)}`, timestamp: 1 }]);
  const store = apply(new Map(), own.record('c', chat).entries);
  const [firstKey] = store.keys();

  chat.history.push({ role: 'assistant', content: 'ok', timestamp: 2 });
  assert.deepEqual(own.record('c', chat).entries, [], 'a turn without images writes no image');

  chat.history.push({ role: 'user', content: `two${fragment(JPEG)}`, timestamp: 3 });
  const added = own.record('c', chat).entries;
  assert.deepEqual(
    added.map(([key, value]) => [key === firstKey, value instanceof Blob]),
    [[false, true]],
  );
  apply(store, added);

  // Read by a fresh page, which then edits the first message: its image goes.
  const again = images();
  const stored = JSON.parse(JSON.stringify(own.record('c', chat).record));
  const urls = new Map(await Promise.all([...store].map(async ([key, value]) => [key, await imageUrl(value)])));
  const reread = again.expand('c', stored, urls);
  assert.equal(JSON.stringify(reread.chat), JSON.stringify(chat));
  assert.deepEqual(again.record('c', reread.chat).entries, [], 'a chat read back is not written again');
  reread.chat.history[0] = { ...reread.chat.history[0], content: 'one, without the photo' };
  assert.deepEqual(again.record('c', reread.chat).entries, [[firstKey, null]]);
});

test('missing image records and lists this page did not write', async () => {
  const own = images();
  const chat = chatWith([{ role: 'user', content: `x${fragment(PNG)}y`, timestamp: 1 }]);
  const { record } = own.record('c', chat);
  const [key] = imageKeysOf(record);

  const lost = await readBack('c', JSON.stringify(record), new Map());
  assert.deepEqual(lost.missing, [key]);
  assert.equal(lost.chat.history[0].content, `x${fragment('')}y`, 'the rest of the message stays');
  assert.ok(!Object.hasOwn(lost.chat.history[0], IMAGES_FIELD));

  const foreign = [
    'not a list',
    [[999, key]],
    [
      [3, key],
      [1, key],
    ],
    [[1, 'elsewhere:key']],
    [[1.5, key]],
  ];
  for (const list of foreign) {
    const message = { role: 'user', content: 'plain text', [IMAGES_FIELD]: list };
    assert.deepEqual(imageKeysOf(chatWith([message])), [], JSON.stringify(list));
    const { chat: read } = images().expand('c', chatWith([message]), new Map([[key, PNG]]));
    assert.deepEqual(read.history[0], { role: 'user', content: 'plain text' }, JSON.stringify(list));
  }
  const imported = chatWith([{ role: 'user', content: 'hi', [IMAGES_FIELD]: [[0, key]] }]);
  assert.ok(!JSON.stringify(images().record('c', imported).record).includes(IMAGES_FIELD), 'never stored as ours');
});

test('image values: bytes for data URLs that read back exactly', async () => {
  for (const url of [PNG, JPEG, 'data:image/png;base64,']) {
    const value = imageValue(url);
    assert.ok(value instanceof Blob, url.slice(0, 30));
    assert.equal(await imageUrl(value), url);
  }
  for (const url of ODD) assert.equal(imageValue(url), url);
  assert.equal(await imageUrl(42), null);
});

test("a removed chat takes its image records along, and no other chat's", () => {
  const own = images();
  const sessions = {
    a: chatWith([{ role: 'user', content: fragment(PNG), timestamp: 1 }]),
    'a/b': chatWith([{ role: 'user', content: fragment(JPEG), timestamp: 1 }]),
  };
  const first = saveEntries(sessions, ['a', 'a/b'], new Set(), null, { images: own });
  const store = apply(new Map(), first.entries);
  assert.equal(JSON.stringify(first.entries).includes(PNG.slice(30)), false);
  const bKeys = [...store.keys()].filter((key) => key.startsWith(chatImagePrefix('a/b')));
  assert.equal(bKeys.length, 1);

  delete sessions.a;
  const gone = saveEntries(sessions, ['a'], new Set(['a', 'a/b']), first.index, { images: own });
  // As the database removes a prefix: every key that starts with it.
  for (const prefix of gone.removePrefixes) {
    for (const key of [...store.keys()]) if (key.startsWith(prefix)) store.delete(key);
  }
  apply(store, gone.entries);
  assert.deepEqual([...store.keys()].filter((key) => key !== CHAT_INDEX_KEY).sort(), [chatKey('a/b'), ...bKeys].sort());
});

test('an image in a version off the path keeps its record through saves, and reads back', async () => {
  const { leavePath, appendMessage } = await import('../../src/public/scripts/store/message-tree.js');
  const chat = chatWith([
    { role: 'user', content: `First${fragment(PNG)}`, timestamp: 1 },
    { role: 'assistant', content: 'a dot', timestamp: 2 },
  ]);
  // The prompt is edited: the one with the image is a version off the path.
  leavePath(chat, 0);
  appendMessage(chat, { role: 'user', content: 'Second, no image', timestamp: 3 });
  const keeper = images();
  const store = new Map();
  const first = keeper.record('c', chat);
  apply(store, first.entries);
  assert.equal(imageKeysOf(first.record).length, 1);
  const again = keeper.record('c', chat);
  assert.deepEqual(again.entries, [], 'nothing removed, nothing written twice');
  const back = await readBack('c', JSON.stringify(first.record), store);
  assert.equal(back.chat.tree.messages[0].message.content, `First${fragment(PNG)}`);
  assert.deepEqual(back.missing, []);
});
