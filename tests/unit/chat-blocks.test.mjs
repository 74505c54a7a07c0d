import { test } from 'node:test';
import assert from 'node:assert/strict';

import { chatRecordText } from '../../src/public/scripts/store/record-text.js';
import {
  BLOCKED_FROM,
  BLOCKS_FIELD,
  ChatBlocks,
  blockKeysOf,
  chatBlockPrefix,
} from '../../src/public/scripts/store/chat-blocks.js';
import { deleteVersion, leavePath, appendMessage, switchVersion } from '../../src/public/scripts/store/message-tree.js';

// A chat of `turns` prompts with `versions` replies each, the last shown.
function versionedChat(turns, versions = 2) {
  let next = 1;
  const history = [];
  const others = [];
  for (let t = 0; t < turns; t += 1) {
    const prompt = { id: String(next++), role: 'user', content: `question ${t}`, timestamp: next };
    history.push(prompt);
    for (let v = 0; v < versions; v += 1) {
      const reply = { id: String(next++), role: 'assistant', content: `answer ${t}.${v}`, timestamp: next };
      if (v + 1 < versions) others.push({ parent: prompt.id, message: reply });
      else history.push(reply);
    }
  }
  return {
    version: 2,
    name: 'Versions',
    pinned: false,
    timestamp: 1,
    history,
    tree: { messages: others, current: {} },
  };
}

// What a save leaves on "disk" (a key -> text map), applied over `disk`.
function save(blocks, id, chat, disk) {
  const { text, entries } = blocks.record(id, chat);
  const written = new Map(entries);
  written.set(`chat:${id}`, text);
  for (const [key, value] of written) {
    if (value === null) disk.delete(key);
    else disk.set(key, value);
  }
  return written;
}

// The chat as a fresh start reads it back from `disk`.
function readBack(id, disk) {
  const record = JSON.parse(disk.get(`chat:${id}`));
  return new ChatBlocks().expand(id, record, disk);
}

test('record texts are what JSON.stringify writes, however odd the record', () => {
  const message = { id: '1', role: 'user', content: 'hi "there"\n', stats: { tokens: 3 }, gone: undefined };
  const cases = [
    { name: 'plain', history: [message], pinned: false, timestamp: 1 },
    { name: 'holes', history: [null, 3, 'text', undefined, [1, 2], message], skipped: undefined, fn: () => 1 },
    {
      version: 2,
      history: [message],
      tree: {
        messages: [
          { parent: '1', message: { id: '2', role: 'assistant', content: 'a' } },
          { message: { id: '3' }, parent: null },
          { parent: 7, message: { id: '4' } },
          { parent: '1', message: null },
          null,
          { parent: '1', message: { id: '5' }, extra: [true] },
        ],
        current: { '': '1' },
      },
    },
    { history: 'not a list', tree: ['not', 'a', 'tree'], when: new Date(0) },
    { history: [{ toJSON: () => 'custom', id: '9' }], tree: { messages: 'none' } },
  ];
  for (const record of cases) {
    assert.equal(chatRecordText(record), JSON.stringify(record));
    // Again, from what the first write kept.
    assert.equal(chatRecordText(record), JSON.stringify(record));
  }
});

test('a message changed after a save is written as it is now, and a change inside it throws', () => {
  const reply = { id: '2', role: 'assistant', content: 'first', stats: { tokens: 1 } };
  const chat = { history: [{ id: '1', role: 'user', content: 'q' }, reply] };
  chatRecordText(chat);
  reply.content = 'second';
  reply.feedbackSubmitted = 'up';
  assert.equal(chatRecordText(chat), JSON.stringify(chat));
  delete reply.feedbackSubmitted;
  assert.equal(chatRecordText(chat), JSON.stringify(chat));
  reply.stats = { tokens: 2 };
  assert.equal(chatRecordText(chat), JSON.stringify(chat));
  // A value inside a message is frozen once written, so that no change
  // to it can be missed by the next save.
  assert.throws(() => {
    reply.stats.tokens = 3;
  }, TypeError);
});

test('a large chat with versions is kept in blocks and reads back whole', () => {
  const chat = versionedChat(BLOCKED_FROM);
  const blocks = new ChatBlocks();
  const disk = new Map();
  save(blocks, 'chat/1', chat, disk);
  const record = JSON.parse(disk.get('chat:chat/1'));
  const keys = blockKeysOf('chat/1', record);
  assert.ok(keys.length > 1);
  assert.ok(keys.every((key) => key.startsWith(chatBlockPrefix('chat/1')) && disk.has(key)));
  assert.deepEqual(record.history[0], { id: '1' });
  assert.equal(JSON.stringify(readBack('chat/1', disk)), JSON.stringify(chat));
  // One chat's prefix is never the start of another's.
  assert.ok(!chatBlockPrefix('chat/10').startsWith(chatBlockPrefix('chat/1')));
});

test('a save writes only the blocks whose messages changed', () => {
  const chat = versionedChat(BLOCKED_FROM);
  const blocks = new ChatBlocks();
  const disk = new Map();
  const first = save(blocks, 'c', chat, disk);
  const blockCount = [...first.keys()].filter((key) => key !== 'chat:c').length;

  const cases = [
    ['nothing changed', () => {}, 0],
    ['a switch of versions', () => assert.ok(switchVersion(chat, 1, -1) >= 0), 0],
    ['a switch back', () => assert.ok(switchVersion(chat, 1, 1) >= 0), 0],
    [
      'a new version at the end',
      () => {
        leavePath(chat, chat.history.length - 1);
        appendMessage(chat, { role: 'assistant', content: 'again', timestamp: 9 });
      },
      1,
    ],
    ['a vote on an early reply', () => (chat.history[1].feedbackSubmitted = 'up'), 1],
    ['a version deleted', () => assert.ok(deleteVersion(chat, chat.tree.messages[0].message.id) !== null), 1],
  ];
  for (const [name, change, expected] of cases) {
    change();
    const written = save(blocks, 'c', chat, disk);
    const blockWrites = [...written.keys()].filter((key) => key !== 'chat:c');
    assert.equal(blockWrites.length, expected, name);
    assert.equal(JSON.stringify(readBack('c', disk)), JSON.stringify(chat), name);
  }
  assert.ok(blockCount > 2);
});

test('a chat that shrinks below the size keeps its messages inline again, and its blocks go', () => {
  const chat = versionedChat(BLOCKED_FROM / 2 + 1);
  const blocks = new ChatBlocks();
  const disk = new Map();
  save(blocks, 'c', chat, disk);
  assert.ok(blockKeysOf('c', JSON.parse(disk.get('chat:c'))).length > 0);
  // The second half of the chat goes.
  deleteVersion(chat, chat.history[chat.history.length / 2 + 1].id);
  assert.ok(chat.history.length > 0);
  const written = save(blocks, 'c', chat, disk);
  assert.ok([...written.values()].filter((value) => value === null).length > 0);
  assert.deepEqual([...disk.keys()], ['chat:c']);
  const record = JSON.parse(disk.get('chat:c'));
  assert.equal(blockKeysOf('c', record), null);
  assert.equal(JSON.stringify(record), JSON.stringify(chat));
  // Small and plain chats never use blocks; a stray field from elsewhere is
  // not written.
  const plain = { name: 'plain', history: [{ role: 'user', content: 'q' }], [BLOCKS_FIELD]: ['x'] };
  assert.equal(new ChatBlocks().record('p', plain).text, JSON.stringify({ name: 'plain', history: plain.history }));
});

test('a record whose blocks are missing or damaged does not read, so nothing is saved over it', () => {
  const chat = versionedChat(BLOCKED_FROM);
  const disk = new Map();
  save(new ChatBlocks(), 'c', chat, disk);
  const record = JSON.parse(disk.get('chat:c'));
  const [firstBlock] = blockKeysOf('c', record);
  const damaged = [
    ['a block missing', (d) => d.delete(firstBlock), record],
    ['a block that is not JSON', (d) => d.set(firstBlock, '[{"id":'), record],
    [
      'a message missing from its block',
      (d) => d.set(firstBlock, d.get(firstBlock).replace('"id":"1"', '"id":"x"')),
      record,
    ],
    ['a block of another chat', () => {}, { ...record, [BLOCKS_FIELD]: [chatBlockPrefix('other') + '0'] }],
    ['no block list', () => {}, { ...record, [BLOCKS_FIELD]: 'all' }],
  ];
  for (const [name, damage, stored] of damaged) {
    const copy = new Map(disk);
    damage(copy);
    assert.equal(new ChatBlocks().expand('c', stored, copy), null, name);
  }
});
