// How chats lie in storage: each chat's record under a key of its own, so a
// save writes only the chats that changed, and a small index that keeps their
// order (which breaks ties in the list and after a deletion) with what the
// sidebar shows of each. The chat records are the truth; the index gives the
// order. No DOM, no storage: the caller passes a reader.
import { activityTime, chatStub, isChatStub } from './session-list.js';
import { chatImagePrefix } from './chat-images.js';
import { upgradeChat } from './message-tree.js';
import { chatRecordText } from './record-text.js';
import { chatBlockPrefix, hasBlocks } from './chat-blocks.js';

export const CHAT_INDEX_KEY = 'kestry-chat-index';
export const CHAT_KEY_PREFIX = 'kestry-chat:';
const INDEX_VERSION = 1;

export const chatKey = (id) => CHAT_KEY_PREFIX + id;

const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

export function indexText(sessions) {
  const chats = Object.entries(sessions).map(([id, session]) => ({
    id,
    name: session?.name,
    pinned: Boolean(session?.pinned),
    timestamp: session?.timestamp,
    activity: activityTime(session),
  }));
  return JSON.stringify({ version: INDEX_VERSION, chats });
}

// The entries of a stored index by id, in order ({ name, pinned, timestamp,
// activity }), or null when its text is not an index.
export function indexEntries(text) {
  const value = parseRecord(text);
  if (value === null || !Array.isArray(value.chats)) return null;
  const entries = new Map();
  for (const chat of value.chats) {
    if (typeof chat?.id !== 'string' || entries.has(chat.id)) continue;
    entries.set(chat.id, {
      name: typeof chat.name === 'string' ? chat.name : String(chat.name ?? ''),
      pinned: Boolean(chat.pinned),
      timestamp: chat.timestamp,
      activity: Number(chat.activity) || 0,
    });
  }
  return entries;
}

// Saved aside (see unreadable.js) under the record's key and a suffix: not a
// chat of its own.
export const isAsideKey = (key) => key.includes('.unreadable-');

function chatIdsOf(keys) {
  return keys
    .filter((key) => key.startsWith(CHAT_KEY_PREFIX) && !isAsideKey(key))
    .map((key) => key.slice(CHAT_KEY_PREFIX.length));
}

// The chat records to read before the first screen: the current chat's, and
// every record the index cannot list (it names no such chat, or there is no
// readable index). The others can wait, listed from the index.
export function chatKeysToReadFirst(indexText, keys, currentId) {
  const entries = indexText === null ? null : indexEntries(indexText);
  return chatIdsOf(keys)
    .filter((id) => id === currentId || entries === null || !entries.has(id))
    .map(chatKey);
}

// Reads the stored layout through `read(key)` (text or null) given the
// stored keys; `parse(text, key)` makes a record's text a chat (null when it
// is not one). Chats for which `deferred(id)` holds are not read: a stub
// listed from their index entry stands in for them. With `listed` false,
// `keys` holds only the records read so far and every chat the index names
// counts as stored: a record the index does not name is found later, by the
// walk that reads the deferred chats. Returns:
//   present      whether an index is stored at all;
//   sessions     the readable chats: the index's order first, then records
//                the index does not name (written by a save whose index never
//                landed), in key order;
//   stubs        the ids among them that are stubs, in order;
//   unreadable   [key, text] of chat records (or the index) that do not parse
//                into a chat, to be set aside rather than saved over;
//   missing      ids the index names without a record.
export function readChatLayout(read, keys, { deferred = () => false, parse = parseChat, listed = true } = {}) {
  const index = read(CHAT_INDEX_KEY);
  const result = { present: index !== null, sessions: {}, stubs: [], unreadable: [], missing: [] };
  if (index === null) return result;
  let named = indexEntries(index);
  if (named === null) {
    result.unreadable.push([CHAT_INDEX_KEY, index]);
    named = new Map();
  }
  const ids = chatIdsOf(keys);
  const stored = new Set(listed ? ids : [...ids, ...named.keys()]);
  const others = ids.filter((id) => !named.has(id)).sort();
  const entries = [];
  for (const id of [...named.keys(), ...others]) {
    if (named.has(id) && stored.has(id) && deferred(id)) {
      entries.push([id, chatStub(named.get(id))]);
      result.stubs.push(id);
      continue;
    }
    const text = read(chatKey(id));
    if (text === null) {
      result.missing.push(id);
      continue;
    }
    const value = parse(text, chatKey(id));
    if (value === null) result.unreadable.push([chatKey(id), text]);
    else entries.push([id, value]);
  }
  // fromEntries defines own members, so an id "__proto__" stays an id.
  result.sessions = Object.fromEntries(entries);
  return result;
}

// Text as the JSON object it holds, or null when it holds none.
export function parseRecord(text) {
  try {
    const value = JSON.parse(text);
    return isRecord(value) ? value : null;
  } catch {
    return null;
  }
}

// One chat record's text as a chat, or null when it is not one (a record
// whose messages are in blocks cannot be read from its text alone).
export const parseChat = (text) => chatOfRecord(parseRecord(text));

const inlineOnly = (record) => (hasBlocks(record) ? null : record);

// A parsed chat record as a chat, or null. A record whose messages are in
// blocks (see chat-blocks.js) is not a chat until `expand(record)` puts them
// back, giving null when it cannot. A record with versions is made sound
// here (see upgradeChat); a plain one is read as it is, and stays so on disk
// until the chat changes.
export function chatOfRecord(record, expand = inlineOnly) {
  const whole = record === null ? null : expand(record);
  return whole === null ? null : upgradeChat(whole);
}

// The entries of one save: the records of `ids` that exist (or their removal
// when they no longer do), and the index when it differs from `lastIndex`.
// With `images` (a ChatImages), image data goes to records of its own, and
// with `blocks` (a ChatBlocks) a large chat's messages do; a chat removed
// takes those records along: `removePrefixes` are the key prefixes whose
// every record goes.
export function saveEntries(sessions, ids, stored, lastIndex, { images = null, blocks = null } = {}) {
  const entries = [];
  const removePrefixes = [];
  for (const id of ids) {
    // A chat not read yet keeps the record it has.
    if (isChatStub(sessions[id])) continue;
    if (Object.hasOwn(sessions, id)) {
      let record = sessions[id];
      if (images !== null) {
        const cut = images.record(id, record);
        record = cut.record;
        entries.push(...cut.entries);
      }
      if (blocks === null) {
        entries.push([chatKey(id), chatRecordText(record)]);
      } else {
        const cut = blocks.record(id, record);
        entries.push(...cut.entries, [chatKey(id), cut.text]);
      }
    } else if (stored.has(id)) {
      entries.push([chatKey(id), null]);
      if (images !== null) {
        images.forget(id);
        removePrefixes.push(chatImagePrefix(id));
      }
      if (blocks !== null) {
        blocks.forget(id);
        removePrefixes.push(chatBlockPrefix(id));
      }
    }
  }
  const index = indexText(sessions);
  if (index !== lastIndex) entries.push([CHAT_INDEX_KEY, index]);
  return { entries, index, removePrefixes };
}
