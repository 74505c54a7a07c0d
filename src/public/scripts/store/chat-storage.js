// How the chats are kept: read at start (the current chat first, the rest in
// the background), moved from the older single-key layout, and saved one
// record per chat with a small index. The user's operations on chats are in
// sessions.js.
import { data as state, update, tell } from './state.js';
import {
  getItem,
  setItem,
  setItems,
  removeItem,
  storageKeys,
  listDeferredKeys,
  flushStorage,
  readStored,
  readDeferred,
  readDeferredSlice,
  noteSaveWork,
} from './storage.js';
import {
  CHAT_INDEX_KEY,
  CHAT_KEY_PREFIX,
  chatKey,
  chatKeysToReadFirst,
  indexEntries,
  isAsideKey,
  chatOfRecord,
  parseChat,
  parseRecord,
  readChatLayout,
  saveEntries,
} from './chat-records.js';
import { ChatImages, IMAGE_KEY_PREFIX, chatImagePrefix, imageKeysOf, imageUrl } from './chat-images.js';
import { BLOCK_KEY_PREFIX, ChatBlocks, blockKeysOf, chatBlockPrefix } from './chat-blocks.js';
import { setAsideUnreadable, keepCopyOfSkipped } from './unreadable.js';
import { isChatStub, parseStoredSessions, parseStoredCurrentId, usableSessions } from './session-list.js';

export const SESSIONS_KEY = 'ai-assistant-sessions';
export const CURRENT_SESSION_KEY = 'ai-assistant-current-session';

// Ids whose record is in storage, so that a save knows which to remove.
const storedIds = new Set();
let lastIndex = null;
let chatImages = new ChatImages();
let chatBlocks = new ChatBlocks();

export const CHAT_PREFIXES = [CHAT_KEY_PREFIX, IMAGE_KEY_PREFIX, BLOCK_KEY_PREFIX];
// Records of a chat's parts, which a failed save need not name.
export const PART_PREFIXES = [IMAGE_KEY_PREFIX, BLOCK_KEY_PREFIX];

const READ_FAILED = '读取对话失败';

// Chat records' texts (key -> text or null) as { text, chat }: chat is the
// record parsed, its images read back, or null when the text is not a chat.
async function readChats(texts) {
  const records = new Map();
  const blockKeys = [];
  for (const [key, text] of texts) {
    const record = text === null ? null : parseRecord(text);
    records.set(key, record);
    blockKeys.push(...(blockKeysOf(key.slice(CHAT_KEY_PREFIX.length), record) ?? []));
  }
  const blocks = blockKeys.length > 0 ? await readDeferred(blockKeys) : new Map();
  const parsed = new Map();
  const imageKeys = [];
  for (const [key, record] of records) {
    const id = key.slice(CHAT_KEY_PREFIX.length);
    const chat = chatOfRecord(record, (value) => chatBlocks.expand(id, value, blocks));
    parsed.set(key, chat);
    if (chat !== null) imageKeys.push(...imageKeysOf(chat));
  }
  const urls = new Map();
  if (imageKeys.length > 0) {
    const values = await readDeferred(imageKeys);
    await Promise.all(
      Array.from(values, async ([key, value]) => {
        const url = value === null ? null : await imageUrl(value);
        if (url !== null) urls.set(key, url);
      }),
    );
  }
  const result = new Map();
  const missing = [];
  for (const [key, chat] of parsed) {
    let value = chat;
    if (chat !== null) {
      const expanded = chatImages.expand(key.slice(CHAT_KEY_PREFIX.length), chat, urls);
      value = expanded.chat;
      missing.push(...expanded.missing);
    }
    result.set(key, { text: texts.get(key), chat: value });
  }
  if (missing.length > 0) {
    console.error('Stored images not found', missing);
    tell(`${READ_FAILED}: ${missing.length} image record(s) missing`, 'error');
  }
  return result;
}

// Whether the stored chat keys were left unlisted at start-up: the index
// then stands for them, and the walk of loadRemainingChats meets any record
// it does not name.
let unlisted = false;

// The chat records the first screen needs, read before start-up, as
// readChats gives them; the rest are read in the background
// (loadRemainingChats). With a readable index that is the current chat's
// record alone; without one, every record is listed (see
// chatKeysToReadFirst).
export async function readFirstChats() {
  chatImages = new ChatImages();
  chatBlocks = new ChatBlocks();
  const currentId = parseStoredCurrentId(getItem(CURRENT_SESSION_KEY));
  const index = getItem(CHAT_INDEX_KEY);
  unlisted = index !== null && indexEntries(index) !== null;
  if (unlisted) return readChats(await readDeferred(currentId === null ? [] : [chatKey(currentId)]));
  await listDeferredKeys();
  return readChats(await readDeferred(chatKeysToReadFirst(index, storageKeys(), currentId)));
}

export function loadSessions(firstRecords = new Map()) {
  storedIds.clear();
  lastIndex = null;
  // Read first: a save below writes the current id too.
  state.currentSessionId = parseStoredCurrentId(getItem(CURRENT_SESSION_KEY));
  const read = (key) => (firstRecords.has(key) ? firstRecords.get(key).text : getItem(key));
  const keys = unlisted
    ? Array.from(firstRecords).flatMap(([key, found]) => (found.text === null ? [] : [key]))
    : storageKeys();
  const layout = readChatLayout(read, keys, {
    deferred: (id) => !firstRecords.has(chatKey(id)),
    parse: (text, key) => (firstRecords.has(key) ? firstRecords.get(key).chat : parseChat(text)),
    listed: !unlisted,
  });
  walked = !unlisted;
  clearedUnwalked = false;
  for (const [key, text] of layout.unreadable) setAsideUnreadable(key, text);
  const oldText = getItem(SESSIONS_KEY);
  if (layout.present) {
    state.sessions = layout.sessions;
    for (const id of Object.keys(layout.sessions)) storedIds.add(id);
    lastIndex = getItem(CHAT_INDEX_KEY);
    if (layout.unreadable.length > 0 || layout.missing.length > 0) saveSessions();
    // A copy in the single-key layout left by a migration that did not get to
    // remove it: any chat it has that the records lack is taken over first.
    if (oldText !== null) migrateFromSingleKey(oldText, { onlyMissing: true });
  } else {
    state.sessions = {};
    migrateFromSingleKey(oldText, { onlyMissing: false });
  }
}

// Puts a chat's record, read from storage, in place of its stub. The stub
// may have gone meanwhile (deleted, cleared, replaced by an import): then the
// record is not wanted. `read` is what readChats gives for the record.
// Returns whether the list may read differently.
function adoptRecord(id, stub, { text, chat }) {
  if (state.sessions[id] !== stub || !Object.hasOwn(state.sessions, id)) return false;
  if (chat !== null) {
    state.sessions[id] = chat;
    return false;
  }
  // Gone from storage, or unreadable: the chat leaves the list, and a record
  // that does not read is kept aside rather than saved over.
  if (text !== null) setAsideUnreadable(chatKey(id), text);
  storedIds.delete(id);
  delete state.sessions[id];
  return true;
}

const loading = new Map();

// Reads chat `id` if it is a stub. Resolves with true once it is no longer
// one (read, or gone), false when storage could not be read (the user has
// been told; the stub stays and a later action tries again).
export function loadChat(id) {
  const stub = state.sessions[id];
  if (!Object.hasOwn(state.sessions, id) || !isChatStub(stub)) return Promise.resolve(true);
  if (!loading.has(id)) {
    const read = readDeferred([chatKey(id)])
      .then(readChats)
      .then((found) => {
        if (adoptRecord(id, stub, found.get(chatKey(id)))) update({ chats: [], list: true });
        return true;
      })
      .catch((error) => {
        console.error(`Could not read the stored chat ${id}`, error);
        tell(`${READ_FAILED}: ${error?.message ?? error}`, 'error');
        return false;
      })
      .finally(() => loading.delete(id));
    loading.set(id, read);
  }
  return loading.get(id);
}

const hasStubs = () => Object.values(state.sessions).some(isChatStub);

// Whether the walk below has met every stored chat record once since
// start-up (it is what finds the records an index does not name).
let walked = true;
// Set when every chat was cleared before the walk met them all: a record the
// index did not name then goes too, rather than coming back.
let clearedUnwalked = false;

// A stored record the index does not name (from a save whose index never
// landed), met by the walk: its chat joins the list, after the others.
function adoptUnnamed(id, { text, chat }) {
  if (clearedUnwalked) {
    setItems([[chatKey(id), null]], { removePrefixes: [chatImagePrefix(id), chatBlockPrefix(id)] });
    return false;
  }
  if (chat === null) {
    if (text !== null) setAsideUnreadable(chatKey(id), text);
    return false;
  }
  state.sessions[id] = chat;
  storedIds.add(id);
  return true;
}

// Every chat is about to go (see clearChats).
export function forgetUnwalkedChats() {
  if (!walked) clearedUnwalked = true;
}

let remaining = null;
// How many records the background reader takes at a time: small enough that
// the page keeps drawing frames between slices.
const SLICE = 8;

// Reads the chats still listed from the index, a slice at a time, and lists
// them again once all are in (search now sees their text). Resolves when no
// stub is left.
export function loadRemainingChats() {
  if (remaining === null) {
    remaining = (async () => {
      let after = null;
      let listChanged = false;
      const isUnnamed = (id) => !walked && !Object.hasOwn(state.sessions, id) && !storedIds.has(id);
      while (hasStubs() || !walked) {
        const { entries, last } = await readDeferredSlice(CHAT_KEY_PREFIX, after, SLICE);
        const wanted = entries.filter(([key]) => {
          const id = key.slice(CHAT_KEY_PREFIX.length);
          return isChatStub(state.sessions[id]) || (!isAsideKey(key) && isUnnamed(id));
        });
        for (const [key, read] of await readChats(new Map(wanted))) {
          const id = key.slice(CHAT_KEY_PREFIX.length);
          const stub = state.sessions[id];
          if (isChatStub(stub)) listChanged = adoptRecord(id, stub, read) || listChanged;
          else if (isUnnamed(id)) listChanged = adoptUnnamed(id, read) || listChanged;
        }
        if (last === null) {
          walked = true;
          break;
        }
        after = last;
        await nextTask();
      }
      // A stub the walk did not meet (its record gone from disk meanwhile)
      // is read on its own, which takes it off the list.
      const left = Object.keys(state.sessions).filter((id) => isChatStub(state.sessions[id]));
      const read = await Promise.all(left.map(loadChat));
      update({ chats: listChanged ? [] : undefined, list: true });
      return read.every(Boolean);
    })()
      .catch((error) => {
        console.error('Could not read the stored chats', error);
        tell(`${READ_FAILED}: ${error?.message ?? error}`, 'error');
        return false;
      })
      .finally(() => {
        remaining = null;
      });
  }
  return remaining;
}

// Resolves with true once every chat has been read (false when storage could
// not be read; the user has been told), for the operations that need them all.
export function allChatsLoaded() {
  return hasStubs() || !walked ? loadRemainingChats() : Promise.resolve(true);
}

const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0));

// Moves the single-key layout into per-chat records: writes them, reads them
// back from the database, and only then removes the old key, so that a crash
// at any point leaves at least one complete copy.
function migrateFromSingleKey(text, { onlyMissing }) {
  if (text === null) return;
  let sessions;
  try {
    const usable = usableSessions(parseStoredSessions(text));
    sessions = usable.sessions;
    if (usable.skipped > 0) keepCopyOfSkipped(SESSIONS_KEY, text, usable.skipped);
  } catch {
    // The move aside removes the key once the copy is safe.
    setAsideUnreadable(SESSIONS_KEY, text);
    return;
  }
  const taken = Object.keys(sessions).filter((id) => !onlyMissing || !Object.hasOwn(state.sessions, id));
  for (const id of taken) {
    Object.defineProperty(state.sessions, id, {
      value: sessions[id],
      enumerable: true,
      writable: true,
      configurable: true,
    });
  }
  saveSessions(taken);
  const expected = new Map(taken.map((id) => [chatKey(id), getItem(chatKey(id))]));
  expected.set(CHAT_INDEX_KEY, getItem(CHAT_INDEX_KEY));
  flushStorage()
    .then(() => readStored(Array.from(expected.keys())))
    .then((stored) => {
      if (stored === null) return;
      // A key saved again since holds its newer value.
      const intact = Array.from(expected).every(
        ([key, value]) => stored.get(key) === value || stored.get(key) === getItem(key),
      );
      if (intact) removeItem(SESSIONS_KEY);
      else console.error(`Chats not yet stored in their new records; ${SESSIONS_KEY} is kept`);
    })
    .catch((error) => console.error(`Could not check the chats' new records; ${SESSIONS_KEY} is kept`, error));
}

// Stores the chats named by `changed` (every chat when not given) and the
// index. A chat no longer in the state loses its record.
export function saveSessions(changed = null) {
  const start = performance.now();
  const ids = changed ?? [...new Set([...storedIds, ...Object.keys(state.sessions)])];
  const { entries, index, removePrefixes } = saveEntries(state.sessions, ids, storedIds, lastIndex, {
    images: chatImages,
    blocks: chatBlocks,
  });
  for (const id of ids) {
    if (Object.hasOwn(state.sessions, id)) storedIds.add(id);
    else storedIds.delete(id);
  }
  lastIndex = index;
  if (entries.length > 0 || removePrefixes.length > 0) setItems(entries, { removePrefixes });
  setItem(CURRENT_SESSION_KEY, String(state.currentSessionId));
  noteSaveWork(start);
}

// The storage subscriber: writes what a change names.
export function persistChats(change) {
  if (change.chats !== undefined) saveSessions(change.chats);
  else if (change.current) setItem(CURRENT_SESSION_KEY, String(state.currentSessionId));
}
