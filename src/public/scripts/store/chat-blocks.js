// The messages of a large chat with versions, kept in block records beside
// its chat record. Switching a version moves messages between the path and
// the tree without changing any of them; with the messages inline, every
// switch would write the chat's whole record again. Here the chat record
// keeps the structure (the path, the tree, each message by its id alone)
// and a message lives in the block its id falls in, so a switch writes the
// small chat record and a turn writes it and the last block.
//
// Stored form of such a chat: its record as always, but each message is
// `{ "id": ... }` and BLOCKS_FIELD lists the block keys; a block is a JSON
// array of whole messages. A chat record and its blocks are written in one
// transaction, so they always agree on disk.
//
// No DOM, no storage: the caller reads and writes the records.
import { isVersioned } from './message-tree.js';
import { chatRecordText, messageText, sameShape, shapeOf } from './record-text.js';

export const BLOCK_KEY_PREFIX = 'kestry-block:';
export const BLOCKS_FIELD = 'kestryBlocks';
// Messages per block, and how many a chat holds before it is cut into
// blocks: below that, its record is small enough to write whole.
export const BLOCK_SIZE = 64;
export const BLOCKED_FROM = 2 * BLOCK_SIZE;

const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const DIGITS = /^[0-9]+$/;

// One chat's block records start with this; the id is encoded so that one
// chat's prefix is never the start of another's.
export const chatBlockPrefix = (id) => `${BLOCK_KEY_PREFIX}${encodeURIComponent(id)}/`;

const stubText = (message) => `{"id":${JSON.stringify(message.id)}}`;

function withoutField(chat) {
  if (!Object.hasOwn(chat, BLOCKS_FIELD)) return chat;
  const { [BLOCKS_FIELD]: _dropped, ...rest } = chat;
  return rest;
}

// Whether a stored chat record keeps its messages in blocks.
export const hasBlocks = (record) => isRecord(record) && Object.hasOwn(record, BLOCKS_FIELD);

// The block keys a stored chat record lists: null when its messages are
// inline, [] when the list is not one this page wrote for chat `id`.
export function blockKeysOf(id, record) {
  if (!hasBlocks(record)) return null;
  const keys = record[BLOCKS_FIELD];
  const prefix = chatBlockPrefix(id);
  const sound =
    Array.isArray(keys) && keys.length > 0 && keys.every((key) => typeof key === 'string' && key.startsWith(prefix));
  return sound ? keys : [];
}

const byId = (a, b) => Number(a.id) - Number(b.id) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);

function eachMessage(chat, visit) {
  for (const message of chat.history) visit(message);
  const rest = chat.tree?.messages;
  if (Array.isArray(rest)) for (const entry of rest) visit(entry?.message);
}

// Which blocks each chat's last stored record has, and what each message
// held when its block was last written.
export class ChatBlocks {
  // id -> { counts: Map of block key -> messages in it,
  //         known: WeakMap of message -> { id, key, stub, shape } }
  #chats = new Map();
  #size;
  #from;

  // `size` and `from` as BLOCK_SIZE and BLOCKED_FROM; tests make them small.
  constructor({ size = BLOCK_SIZE, from = BLOCKED_FROM } = {}) {
    this.#size = size;
    this.#from = from;
  }

  #blockOf(messageId) {
    return DIGITS.test(messageId) ? String(Math.floor(Number(messageId) / this.#size)) : 'x';
  }

  #know(known, prefix, message) {
    let entry = known.get(message);
    if (entry === undefined || entry.id !== message.id) {
      entry = { id: message.id, key: prefix + this.#blockOf(message.id), stub: stubText(message), shape: null };
      known.set(message, entry);
    }
    return entry;
  }

  // A stored chat record made whole again: its messages taken from `blocks`
  // (key -> block text or null). Returns the chat, or null when a block or
  // one of its messages is missing or does not read: the record is then
  // unreadable, and nothing is saved over it.
  expand(id, record, blocks) {
    const keys = blockKeysOf(id, record);
    if (keys === null) return record;
    if (keys.length === 0 || !Array.isArray(record.history)) return null;
    const found = new Map();
    const known = new WeakMap();
    const counts = new Map();
    const prefix = chatBlockPrefix(id);
    for (const key of keys) {
      let list = null;
      try {
        list = JSON.parse(blocks.get(key) ?? 'null');
      } catch {
        /* unreadable: refused below */
      }
      if (!Array.isArray(list) || !list.every((m) => isRecord(m) && typeof m.id === 'string')) return null;
      for (const message of list) {
        found.set(message.id, message);
        const entry = this.#know(known, prefix, message);
        // A message found in a block it does not belong to is written again.
        if (entry.key === key) entry.shape = shapeOf(message);
      }
      counts.set(key, list.length);
    }
    const take = (stub) => (isRecord(stub) && typeof stub.id === 'string' ? (found.get(stub.id) ?? null) : null);
    const history = record.history.map(take);
    if (history.includes(null)) return null;
    const chat = { ...withoutField(record), history };
    if (Array.isArray(record.tree?.messages)) {
      const messages = record.tree.messages.map((entry) => ({ ...entry, message: take(entry?.message) }));
      if (messages.some((entry) => entry.message === null)) return null;
      chat.tree = { ...record.tree, messages };
    }
    this.#chats.set(id, { counts, known });
    return chat;
  }

  // Chat `id`'s record text as written, and the block records to write or
  // remove with it ([key, text or null]). Only the blocks whose messages
  // changed are written.
  record(id, chat) {
    const before = this.#chats.get(id) ?? { counts: new Map(), known: new WeakMap() };
    const { known } = before;
    const prefix = chatBlockPrefix(id);
    const counts = new Map();
    const dirty = new Set();
    let total = 0;
    let blockable = isVersioned(chat) && Array.isArray(chat.history);
    if (blockable) {
      eachMessage(chat, (message) => {
        if (!isRecord(message) || typeof message.id !== 'string') {
          blockable = false;
          return;
        }
        const entry = this.#know(known, prefix, message);
        counts.set(entry.key, (counts.get(entry.key) ?? 0) + 1);
        if (entry.shape === null || !sameShape(message, entry.shape)) dirty.add(entry.key);
        total += 1;
      });
    }
    const entries = [];
    if (!blockable || total < this.#from) {
      for (const key of before.counts.keys()) entries.push([key, null]);
      this.#chats.delete(id);
      return { text: chatRecordText(withoutField(chat)), entries };
    }
    for (const [key, count] of counts) if (before.counts.get(key) !== count) dirty.add(key);
    for (const key of before.counts.keys()) if (!counts.has(key)) entries.push([key, null]);
    if (dirty.size > 0) {
      const rewritten = new Map(Array.from(dirty, (key) => [key, []]));
      eachMessage(chat, (message) => rewritten.get(known.get(message).key)?.push(message));
      for (const [key, messages] of rewritten) {
        messages.sort(byId);
        entries.push([key, `[${messages.map(messageText).join(',')}]`]);
        for (const message of messages) known.get(message).shape = shapeOf(message);
      }
    }
    this.#chats.set(id, { counts, known });
    const record = { ...withoutField(chat), [BLOCKS_FIELD]: [...counts.keys()].sort() };
    return { text: chatRecordText(record, (message) => known.get(message).stub), entries };
  }

  // Chat `id` is no longer stored.
  forget(id) {
    this.#chats.delete(id);
  }
}
