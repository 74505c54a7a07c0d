// A chat's messages as a tree of versions, with one path on screen. No DOM,
// no storage, no clock: callers pass the times in.
//
// The record keeps `history` as the path on screen, oldest first, exactly as
// a chat without versions has it, so that everything that reads a chat (the
// view, the request, an older reader of the archive) reads the path. What is
// off the path lives in `tree`:
//
//   version   2 once the chat has versions; a record without it is the plain
//             form, read as a single path
//   history   the current path; in a chat of version 2 every message has a
//             string `id`, unique in its chat
//   tree      { messages: [{ parent, message }], current: { [parent]: id } }
//             `messages` are the versions off the path (each with its
//             `parent`, the id of the message it follows, or null for a
//             chat's first messages), in the order they were made; `current`
//             names, at every message with more than one reply or prompt
//             after it (key "" for the chat's first messages), the one that
//             is shown, so that a path the user left comes back as it was
//
// In a plain chat a message's id is its place on the path counted from 1;
// the first version written makes those ids explicit, so an id taken from a
// plain chat (a vote's) still names the same message afterwards. Fields this
// module does not know, on a chat or on a message, are carried untouched.

// The views ask with the state's read-only view of a chat; walking a whole
// tree through it would cost a frame in a long chat, so the questions below
// that walk it read the chat itself (they hand back only new values).
import { rawOf } from './read-only.js';

export const TREE_VERSION = 2;
const ROOT = '';

const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const keyOf = (parent) => (parent === null || parent === undefined ? ROOT : parent);
const historyOf = (chat) => (Array.isArray(chat?.history) ? chat.history : []);
const treeMessagesOf = (chat) => (Array.isArray(chat?.tree?.messages) ? chat.tree.messages : []);

export const isVersioned = (chat) => Number(chat?.version) >= TREE_VERSION;

// Whether the chat keeps any version off its path.
export const hasVersions = (chat) => treeMessagesOf(chat).length > 0;

// The id of the message at `index` on the path.
export function messageIdAt(chat, index) {
  const message = historyOf(chat)[index];
  if (message === undefined) return null;
  return isVersioned(chat) && typeof message?.id === 'string' ? message.id : String(index + 1);
}

// Every message of the chat, on the path first, then the others.
export function allMessages(chat) {
  const rest = treeMessagesOf(chat);
  if (rest.length === 0) return historyOf(chat);
  return [...historyOf(chat), ...rest.map((entry) => entry?.message)];
}

// The newest message time over every version, or the chat's own time when it
// has none. Along a path each message is newer than the one it follows, so
// only the path's last message and the versions off it can be the newest.
export function newestTime(chat) {
  const history = historyOf(chat);
  let newest = history.length > 0 ? Number(history[history.length - 1]?.timestamp) || 0 : null;
  for (const entry of treeMessagesOf(chat)) {
    const time = Number(entry?.message?.timestamp) || 0;
    if (newest === null || time > newest) newest = time;
  }
  return newest ?? (Number(chat?.timestamp) || 0);
}

const DIGITS = /^[0-9]+$/;
const idNumber = (id) => (DIGITS.test(id) ? Number(id) : -1);

// Ids are numbers written in decimal, given in the order messages are made,
// so that versions list oldest first. `ages` holds each id's number.
const byAgeIn = (ages) => (a, b) => ages.get(a) - ages.get(b);

// What an index was built from: a change to any of it (a message appended,
// a version written elsewhere) makes the index stale.
const stampOf = (chat) => [
  chat.history,
  historyOf(chat).length,
  chat.tree,
  chat.tree?.messages,
  treeMessagesOf(chat).length,
  chat.tree?.current,
];
const sameStamp = (a, b) => a.length === b.length && a.every((part, at) => part === b[at]);

// Each chat's index, kept while the chat stays as it was indexed, so that a
// switch and the drawing after it walk a long chat once.
const indexes = new WeakMap();

// The structure behind one chat: every message by id with its parent, the
// children of every message in the order they were made, and the path's ids.
function indexOf(chat) {
  const kept = indexes.get(chat);
  if (kept !== undefined && sameStamp(kept.stamp, stampOf(chat))) return kept;
  const index = buildIndex(chat);
  indexes.set(chat, index);
  return index;
}

function buildIndex(chat) {
  const nodes = new Map();
  const children = new Map();
  const ages = new Map();
  const path = [];
  const add = (id, parent, message) => {
    nodes.set(id, { parent, message });
    ages.set(id, idNumber(id));
    const key = keyOf(parent);
    if (!children.has(key)) children.set(key, []);
    children.get(key).push(id);
  };
  let parent = null;
  for (const message of historyOf(chat)) {
    add(message.id, parent, message);
    path.push(message.id);
    parent = message.id;
  }
  for (const { parent: above, message } of treeMessagesOf(chat)) add(message.id, above, message);
  const byAge = byAgeIn(ages);
  for (const list of children.values()) if (list.length > 1) list.sort(byAge);
  const current = new Map(Object.entries(isRecord(chat.tree?.current) ? chat.tree.current : {}));
  return { nodes, children, path, current, byAge, stamp: stampOf(chat) };
}

// The path below `id` as the user left it: at each message the child named
// current, else the only or newest one.
function descend(index, id) {
  const below = [];
  let at = id;
  for (;;) {
    const kids = index.children.get(keyOf(at));
    if (kids === undefined || kids.length === 0) return below;
    const chosen = index.current.get(keyOf(at));
    at = kids.includes(chosen) ? chosen : kids[kids.length - 1];
    below.push(at);
  }
}

function ancestors(index, id) {
  const chain = [];
  for (let at = id; at !== null && at !== undefined; at = index.nodes.get(at)?.parent ?? null) chain.push(at);
  return chain.reverse();
}

// Writes the chat back from its index with `path` on screen: history, the
// versions off it in the order they were made, and the current child at
// every fork (the path's own where it passes one).
function write(chat, index, path) {
  for (let i = 0; i + 1 < path.length; i += 1) index.current.set(keyOf(path[i]), path[i + 1]);
  if (path.length > 0) index.current.set(ROOT, path[0]);
  const onPath = new Set(path);
  const rest = [...index.nodes.keys()].filter((id) => !onPath.has(id)).sort(index.byAge);
  const current = {};
  for (const [key, kids] of index.children) {
    if (kids.length < 2) continue;
    const chosen = index.current.get(key);
    current[key] = kids.includes(chosen) ? chosen : kids[kids.length - 1];
  }
  chat.history = path.map((id) => index.nodes.get(id).message);
  if (rest.length === 0) {
    delete chat.tree;
  } else {
    const tree = isRecord(chat.tree) ? chat.tree : {};
    tree.messages = rest.map((id) => ({ parent: index.nodes.get(id).parent, message: index.nodes.get(id).message }));
    tree.current = current;
    chat.tree = tree;
  }
  // The index now describes the chat as written.
  index.path = [...path];
  index.stamp = stampOf(chat);
  indexes.set(chat, index);
}

function largestId(chat) {
  let largest = 0;
  for (const message of allMessages(chat)) largest = Math.max(largest, idNumber(String(message?.id ?? '')));
  return largest;
}

// Makes the plain form's implicit ids explicit (a message's place on the
// path), so that versions can be added.
function makeVersioned(chat) {
  if (isVersioned(chat)) return;
  historyOf(chat).forEach((message, at) => {
    message.id = String(at + 1);
  });
  chat.version = TREE_VERSION;
  indexes.delete(chat);
}

// Appends `message` to the end of the path (a prompt, a reply). In a chat
// with versions it gets the next id, and becomes the current child of the
// message it follows. Returns the message.
export function appendMessage(chat, message) {
  if (!Array.isArray(chat.history)) chat.history = [];
  if (!isVersioned(chat)) {
    chat.history.push(message);
    return message;
  }
  message.id = String(largestId(chat) + 1);
  const parent = chat.history.length > 0 ? chat.history[chat.history.length - 1].id : null;
  chat.history.push(message);
  if (isRecord(chat.tree?.current)) {
    const siblings = treeMessagesOf(chat).filter((entry) => keyOf(entry.parent) === keyOf(parent));
    if (siblings.length > 0) chat.tree.current[keyOf(parent)] = message.id;
  }
  return message;
}

// Takes the path from `index` on off the screen, keeping it as a version, so
// that what is appended next is a new version of the message at `index`: a
// regenerated reply, an edited prompt. Returns false when there is no message
// at `index`.
export function leavePath(chat, index) {
  const history = historyOf(chat);
  if (!Number.isInteger(index) || index < 0 || index >= history.length) return false;
  makeVersioned(chat);
  const tree = indexOf(chat);
  write(chat, tree, tree.path.slice(0, index));
  // The path that was left stays the one shown below its messages; only the
  // fork being added to is decided by the next append.
  if (isRecord(chat.tree?.current)) {
    for (let i = index; i + 1 < tree.path.length; i += 1) {
      if ((tree.children.get(keyOf(tree.path[i])) ?? []).length > 1) {
        chat.tree.current[keyOf(tree.path[i])] = tree.path[i + 1];
      }
    }
  }
  indexes.delete(chat);
  return true;
}

// Adds a version of the reply at `index` with the user's own text, marked as
// edited, and shows it; what followed the old version stays with it.
// Returns the new message, or null when `index` holds no reply.
export function addEditedReply(chat, index, content, timestamp) {
  const old = historyOf(chat)[index];
  if (old?.role !== 'assistant' || !leavePath(chat, index)) return null;
  return appendMessage(chat, { role: 'assistant', content, timestamp, edited: true });
}

// Where message `id` stands among its versions: { position (from 1), count,
// ids }, or null when the chat has no such message.
export function versionsOf(chat, id) {
  chat = rawOf(chat);
  if (!hasVersions(chat)) {
    const at = historyOf(chat).findIndex((_, i) => messageIdAt(chat, i) === id);
    return at < 0 ? null : { position: 1, count: 1, ids: [id] };
  }
  const index = indexOf(chat);
  const node = index.nodes.get(id);
  if (node === undefined) return null;
  const ids = index.children.get(keyOf(node.parent));
  return { position: ids.indexOf(id) + 1, count: ids.length, ids: [...ids] };
}

// For each message on the path, { position, count } among its versions; null
// when the chat keeps no versions (every message is the only one).
export function pathVersions(chat) {
  chat = rawOf(chat);
  if (!hasVersions(chat)) return null;
  const index = indexOf(chat);
  return index.path.map((id) => {
    const ids = index.children.get(keyOf(index.nodes.get(id).parent));
    return { position: ids.indexOf(id) + 1, count: ids.length };
  });
}

// Shows the path through message `id`: the messages above it, and below it
// the path as the user left it. Returns the first index of the path that
// changed (the path's length when nothing did), or -1 when the chat has no
// such message.
export function showPathTo(chat, id, index = isVersioned(chat) ? indexOf(chat) : null) {
  if (!isVersioned(chat)) return messageIdAt(chat, Number(id) - 1) === id ? historyOf(chat).length : -1;
  if (!index.nodes.has(id)) return -1;
  const path = [...ancestors(index, id), ...descend(index, id)];
  let from = 0;
  while (from < path.length && from < index.path.length && path[from] === index.path[from]) from += 1;
  if (from === path.length && from === index.path.length) return from;
  write(chat, index, path);
  return from;
}

// Shows the version `step` places after (or before) the one at `index` on the
// path. Returns the first index that changed, or -1 when there is no such
// version.
export function switchVersion(chat, index, step) {
  const id = messageIdAt(chat, index);
  if (id === null || !hasVersions(chat)) return -1;
  const tree = indexOf(chat);
  const node = tree.nodes.get(id);
  if (node === undefined) return -1;
  const ids = tree.children.get(keyOf(node.parent));
  const target = ids[ids.indexOf(id) + step];
  return target === undefined ? -1 : showPathTo(chat, target, tree);
}

// How many messages deleting message `id` takes: itself and everything that
// followed it in any version.
export function deletionSize(chat, id) {
  chat = rawOf(chat);
  if (!isVersioned(chat)) {
    const at = Number(id) - 1;
    return messageIdAt(chat, at) === id ? historyOf(chat).length - at : 0;
  }
  const index = indexOf(chat);
  return index.nodes.has(id) ? subtree(index, id).length : 0;
}

function subtree(index, id) {
  const found = [];
  const stack = [id];
  while (stack.length > 0) {
    const at = stack.pop();
    found.push(at);
    stack.push(...(index.children.get(keyOf(at)) ?? []));
  }
  return found;
}

// Deletes message `id` and everything that followed it. When it was on
// screen, the next of its versions (else the one before) takes its place,
// with the path below it as the user left it. Returns the messages deleted,
// or null when the chat has no such message.
export function deleteVersion(chat, id) {
  if (!isVersioned(chat) && deletionSize(chat, id) === 0) return null;
  makeVersioned(chat);
  const index = indexOf(chat);
  const node = index.nodes.get(id);
  if (node === undefined) return null;
  const gone = subtree(index, id);
  const removed = gone.map((at) => index.nodes.get(at).message);
  const key = keyOf(node.parent);
  const siblings = index.children.get(key);
  const at = siblings.indexOf(id);
  const left = siblings.filter((sibling) => sibling !== id);
  for (const each of gone) {
    index.nodes.delete(each);
    index.children.delete(keyOf(each));
    index.current.delete(keyOf(each));
  }
  index.children.set(key, left);
  const onPath = index.path.indexOf(id);
  let path = index.path;
  if (onPath >= 0) {
    path = index.path.slice(0, onPath);
    const next = left[at] ?? left[at - 1];
    if (next !== undefined) path.push(next, ...descend(index, next));
  } else if (index.current.get(key) === id) {
    index.current.delete(key);
  }
  write(chat, index, path);
  return removed;
}

// Copies of the path up to and including `index`, for a new chat of its own:
// a plain single path, without the ids of this chat.
export function pathUpTo(chat, index) {
  return historyOf(chat)
    .slice(0, index + 1)
    .map((message) => {
      const { id: _id, ...copy } = JSON.parse(JSON.stringify(message));
      return copy;
    });
}

// A record as read from storage or an archive, made sound for the
// operations above. A plain record is returned as it is. In a record with
// versions, messages without an id get one, a version whose parent is gone
// (or that cannot be reached from the chat's start) is kept as a first
// message, a message listed twice is kept once, and a path that stops
// where a message has versions after it (a reply that never came) goes on
// as the user left it. Changes `chat` in place and returns it.
export function upgradeChat(chat) {
  if (!isRecord(chat) || !isVersioned(chat)) return chat;
  indexes.delete(chat);
  if (!Array.isArray(chat.history)) chat.history = [];
  const seen = new Set();
  let next = largestId(chat) + 1;
  const take = (message) => {
    if (!isRecord(message)) return false;
    if (typeof message.id !== 'string' || message.id === '' || seen.has(message.id)) message.id = String(next++);
    seen.add(message.id);
    return true;
  };
  chat.history = chat.history.filter(take);
  const rest = Array.isArray(chat.tree?.messages) ? chat.tree.messages : [];
  const kept = rest.filter((entry) => isRecord(entry) && take(entry.message));
  const known = new Set(seen);
  for (const entry of kept) {
    if (typeof entry.parent !== 'string' || !known.has(entry.parent)) entry.parent = null;
  }
  if (kept.length === 0) {
    delete chat.tree;
    return chat;
  }
  if (!isRecord(chat.tree)) chat.tree = {};
  chat.tree.messages = kept;
  if (!isRecord(chat.tree.current)) chat.tree.current = {};
  const index = buildIndex(chat);
  // A cycle among the versions reaches no first message: its members are
  // kept as first messages themselves.
  const reached = new Set(subtree(index, null).filter((id) => id !== null));
  for (const entry of chat.tree.messages) {
    if (!reached.has(entry.message.id)) entry.parent = null;
  }
  const sound = buildIndex(chat);
  const path = sound.path;
  const last = path.length > 0 ? path[path.length - 1] : null;
  write(chat, sound, [...path, ...descend(sound, last)]);
  return chat;
}

// The chat with `change(message)` in place of each message, on the path and
// off it; the chat itself when no message changed.
export function mapMessages(chat, change) {
  const history = historyOf(chat);
  let changed = false;
  const path = history.map((message) => {
    const result = change(message);
    if (result !== message) changed = true;
    return result;
  });
  const rest = treeMessagesOf(chat);
  let restChanged = false;
  const others = rest.map((entry) => {
    const result = change(entry?.message);
    if (result === entry?.message) return entry;
    restChanged = true;
    return { ...entry, message: result };
  });
  if (!changed && !restChanged) return chat;
  const copy = { ...chat, history: changed ? path : history };
  if (restChanged) copy.tree = { ...chat.tree, messages: others };
  return copy;
}

// Where the message at `index` on the path stands among its versions.
export function versionAtPath(chat, index) {
  const id = messageIdAt(chat, index);
  const versions = id === null || !hasVersions(chat) ? null : versionsOf(chat, id);
  return versions === null ? { position: 1, count: 1 } : { position: versions.position, count: versions.count };
}
