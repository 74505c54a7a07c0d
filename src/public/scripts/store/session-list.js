// Pure rules of the session store and the sidebar list: naming, search,
// ordering and the choice of the next current session. No DOM, no storage.
import { rawOf } from './read-only.js';
import { allMessages, newestTime, upgradeChat } from './message-tree.js';

export const SESSION_ID_PREFIX = 'session_';

// A new session's id is its creation time. Two sessions created within the
// same millisecond would share an id and the second would overwrite the
// first, so the time moves on to the next free millisecond.
export function newSessionId(sessions, now) {
  let time = now;
  while (Object.hasOwn(sessions, SESSION_ID_PREFIX + time)) time += 1;
  return { id: SESSION_ID_PREFIX + time, time };
}

// Counted from the store as it is now, so names repeat after deletions.
export function newSessionName(sessions) {
  return `Chat ${Object.keys(sessions).length + 1}`;
}

// A chat's record: name, history, pinned and timestamp always; then,
// optional (older records lack them and read as "use the defaults"):
//   model          the chat's model, kept from its first turn or its pick
//   systemPrompt   its own system prompt; null sends no system message
//   temperature, thinkingMode, contextWindow   its own request values
//   presetName     the preset its values were copied from, to show
// (settings/chat-options.js reads them over the settings.)
export function createSessionRecord(sessions, now) {
  const { id, time } = newSessionId(sessions, now);
  return {
    id,
    session: { name: newSessionName(sessions), history: [], pinned: false, timestamp: time },
  };
}

function lowerText(value) {
  return typeof value === 'string' ? value.toLowerCase() : String(value ?? '').toLowerCase();
}

// The search text is lower-cased but never trimmed: a trailing blank is part
// of what the user asked for. Thinking texts are deliberately not searched.
export function normalizeSearch(text) {
  return lowerText(text);
}

// The base64 data of an inline image is not text anyone searches for; only
// its file name (the alt text) is.
const IMAGE_DATA = /\bsrc="data:[^"]*"/g;

// A message's lower-cased search text, kept while its content stays the same
// string, so that a keystroke does not lower-case the whole history again.
const searchTexts = new WeakMap();

const searchTextOf = (content) => content.replace(IMAGE_DATA, '').toLowerCase();

// The text without keeping it, unless it is kept already: for work over every
// message that keeps its own copy (search-index.js).
export function searchTextOnce(message) {
  const content = message?.content;
  if (typeof content !== 'string') return lowerText(content);
  const cached = searchTexts.get(rawOf(message));
  return cached !== undefined && cached.content === content ? cached.text : searchTextOf(content);
}

export function searchText(message) {
  const content = message?.content;
  if (typeof content !== 'string') return lowerText(content);
  const key = rawOf(message);
  const cached = searchTexts.get(key);
  if (cached !== undefined && cached.content === content) return cached.text;
  const text = searchTextOf(content);
  searchTexts.set(key, { content, text });
  return text;
}

// Gives a message read from storage its search text from `withoutImages`,
// its content less the data of its images, which its record holds: the
// first search then need not read through the images' data.
export function knowSearchText(message, withoutImages) {
  searchTexts.set(rawOf(message), { content: message.content, text: searchTextOf(withoutImages) });
}

export function sessionMatches(session, search) {
  if (search === '') return true;
  if (lowerText(session?.name).includes(search)) return true;
  return allMessages(session).some((message) => searchText(message).includes(search));
}

// A chat listed from the index before its record has been read: enough for
// the sidebar (name, pin, times). Frozen, so that nothing can change it in
// place, and never saved: its record on disk is the truth.
const stubActivity = new WeakMap();

export function chatStub({ name, pinned, timestamp, activity }) {
  const stub = Object.freeze({ name, pinned, timestamp, history: Object.freeze([]) });
  stubActivity.set(stub, activity);
  return stub;
}

export const isChatStub = (session) => stubActivity.has(rawOf(session));

// The newest message in any version, or the chat's creation when it has none.
export function activityTime(session) {
  if (isChatStub(session)) return Number(stubActivity.get(rawOf(session))) || 0;
  return newestTime(session);
}

// Entries [id, session] to show, pinned first, then most recent activity.
// Array.prototype.sort is stable, so equal keys keep the store's order.
export function listedSessions(sessions, searchText) {
  const search = normalizeSearch(searchText);
  return Object.entries(sessions)
    .filter(([, session]) => sessionMatches(session, search))
    .sort(([, a], [, b]) => {
      const pinDiff = Number(Boolean(b?.pinned)) - Number(Boolean(a?.pinned));
      if (pinDiff !== 0) return pinDiff;
      return activityTime(b) - activityTime(a);
    });
}

export function emptyListText(searchText) {
  return searchText === '' ? '暂无对话' : '无匹配对话';
}

// After the current session is deleted the newest-created remaining session
// takes its place; pinning and message times play no part, and the first in
// store order wins a tie.
export function nextSessionAfterDelete(sessions, deletedId) {
  let best = null;
  let bestTime = -Infinity;
  for (const [id, session] of Object.entries(sessions)) {
    if (id === deletedId) continue;
    const time = Number(session?.timestamp) || 0;
    if (best === null || time > bestTime) {
      best = id;
      bestTime = time;
    }
  }
  return best;
}

const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

// The stored map, or an empty one when nothing is stored. Text that is not
// JSON, or JSON that is not a map (a list, a number...), throws, so that the
// caller can keep it aside instead of saving over it.
export function parseStoredSessions(text) {
  if (text === null || text === undefined || text === '') return {};
  const value = JSON.parse(text);
  if (value === null) return {};
  if (!isRecord(value)) throw new TypeError('stored sessions are not a map of sessions');
  return value;
}

// The entries that can be shown and continued (objects), in stored order, and
// how many others were skipped.
export function usableSessions(stored) {
  const entries = Object.entries(stored);
  const usable = entries.filter(([, session]) => isRecord(session)).map(([id, session]) => [id, upgradeChat(session)]);
  // fromEntries defines own members, so an id "__proto__" stays an id.
  return { sessions: Object.fromEntries(usable), skipped: entries.length - usable.length };
}

// The current id is stored as plain text; the text "null" means none.
export function parseStoredCurrentId(text) {
  if (text === null || text === undefined || text === '' || text === 'null') return null;
  return text;
}
