// How chats lie in storage: each chat's record under a key of its own, so a
// save writes only the chats that changed, and a small index that keeps their
// order (which breaks ties in the list and after a deletion) with what the
// sidebar shows of each. The chat records are the truth; the index gives the
// order. No DOM, no storage: the caller passes a reader.
import { activityTime } from './session-list.js';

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

// The ids of a stored index in order, or null when its text is not an index.
export function indexOrder(text) {
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isRecord(value) || !Array.isArray(value.chats)) return null;
  const ids = value.chats.map((chat) => chat?.id).filter((id) => typeof id === 'string');
  return [...new Set(ids)];
}

// Reads the stored layout through `read(key)` (text or null) given every
// stored key. Returns:
//   present      whether an index is stored at all;
//   sessions     the readable chats: the index's order first, then records
//                the index does not name (written by a save whose index never
//                landed), in key order;
//   unreadable   [key, text] of chat records (or the index) that do not parse
//                into a chat, to be set aside rather than saved over;
//   missing      ids the index names without a record.
export function readChatLayout(read, keys) {
  const index = read(CHAT_INDEX_KEY);
  const result = { present: index !== null, sessions: {}, unreadable: [], missing: [] };
  if (index === null) return result;
  let order = indexOrder(index);
  if (order === null) {
    result.unreadable.push([CHAT_INDEX_KEY, index]);
    order = [];
  }
  const named = new Set(order);
  const others = keys
    .filter((key) => key.startsWith(CHAT_KEY_PREFIX))
    .map((key) => key.slice(CHAT_KEY_PREFIX.length))
    .filter((id) => !named.has(id))
    .sort();
  const entries = [];
  for (const id of [...order, ...others]) {
    const text = read(chatKey(id));
    if (text === null) {
      result.missing.push(id);
      continue;
    }
    let value;
    try {
      value = JSON.parse(text);
    } catch {
      value = undefined;
    }
    if (isRecord(value)) entries.push([id, value]);
    else result.unreadable.push([chatKey(id), text]);
  }
  // fromEntries defines own members, so an id "__proto__" stays an id.
  result.sessions = Object.fromEntries(entries);
  return result;
}

// The entries of one save: the records of `ids` that exist (or their removal
// when they no longer do), and the index when it differs from `lastIndex`.
export function saveEntries(sessions, ids, stored, lastIndex) {
  const entries = [];
  for (const id of ids) {
    if (Object.hasOwn(sessions, id)) entries.push([chatKey(id), JSON.stringify(sessions[id])]);
    else if (stored.has(id)) entries.push([chatKey(id), null]);
  }
  const index = indexText(sessions);
  if (index !== lastIndex) entries.push([CHAT_INDEX_KEY, index]);
  return { entries, index };
}
