// What the sidebar's search reads, made before the user types: for each
// chat, the lower-cased text of every message in every version as one
// string, worked out in the background a slice at a time once the page is
// usable, after an import, and for each chat that changes. A keystroke then
// looks once into each chat's text. Until every chat is done, a search
// answers in slices, so that no keystroke holds the page for long.
import { data as state } from './state.js';
import { rawOf } from './read-only.js';
import { allMessages } from './message-tree.js';
import { isChatStub, listedSessions, normalizeSearch, searchText, searchTextOnce } from './session-list.js';

// Work per slice, short enough that a frame still gets drawn beside it.
const SLICE_MS = 8;

// Chats (their objects) whose every message's text is known: the texts
// joined by a character no search holds, so that no match spans two messages.
const known = new WeakMap();
const BETWEEN = '\u0000';
// Bumped when a chat changes, so that a pass that began before it does not
// count the chat as done.
const changes = new WeakMap();

const isKnown = (session) => isChatStub(session) || known.has(rawOf(session));

// Whether a search can run at once: every chat's text is known.
export function searchReady() {
  for (const session of Object.values(state.sessions)) if (!isKnown(session)) return false;
  return true;
}

const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0));

let running = null;

// Works through the chats not yet known, in slices, until none is left.
function build() {
  running ??= (async () => {
    let sliceStart = performance.now();
    const pause = async () => {
      if (performance.now() - sliceStart < SLICE_MS) return;
      await nextTask();
      sliceStart = performance.now();
    };
    for (let pass = 0; !searchReady() && pass < 100; pass += 1) {
      for (const session of Object.values(state.sessions)) {
        if (isKnown(session)) continue;
        const raw = rawOf(session);
        const seen = changes.get(raw) ?? 0;
        const texts = [];
        for (const message of allMessages(raw)) {
          texts.push(searchTextOnce(message));
          await pause();
        }
        if ((changes.get(raw) ?? 0) === seen) known.set(raw, texts.join(BETWEEN));
        await pause();
      }
    }
  })().finally(() => {
    running = null;
  });
  return running;
}

// Starts the background work, once the page is usable.
export function buildSearchIndex() {
  return build();
}

// The storage subscriber's part: chats that changed are worked out again.
export function followChatsForSearch(change) {
  if (change.chats === undefined) return;
  const ids = change.chats === null ? Object.keys(state.sessions) : change.chats;
  for (const id of ids) {
    const session = state.sessions[id];
    if (session === undefined || session === null || typeof session !== 'object') continue;
    const raw = rawOf(session);
    known.delete(raw);
    changes.set(raw, (changes.get(raw) ?? 0) + 1);
  }
  if (running === null) setTimeout(build, 0);
}

// The list's entries for `text` once searchReady() holds, as listedSessions
// gives them, read from each chat's text.
export function listedFromIndex(text) {
  const search = normalizeSearch(text);
  const kept = {};
  for (const [id, session] of Object.entries(state.sessions)) {
    const found =
      String(session?.name ?? '')
        .toLowerCase()
        .includes(search) ||
      (!isChatStub(session) && !search.includes(BETWEEN) && known.get(rawOf(session))?.includes(search));
    if (found) Object.defineProperty(kept, id, { value: session, enumerable: true });
  }
  return listedSessions(kept, '');
}

// The list's entries for `text`, as listedSessions gives them, worked out in
// slices. `isStale()` ends the work early (a newer keystroke), with null.
export async function listedSessionsInSlices(sessions, text, isStale = () => false) {
  const search = normalizeSearch(text);
  let sliceStart = performance.now();
  const kept = {};
  for (const [id, session] of Object.entries(sessions)) {
    let found = String(session?.name ?? '')
      .toLowerCase()
      .includes(search);
    for (const message of found ? [] : allMessages(session)) {
      if (performance.now() - sliceStart >= SLICE_MS) {
        await nextTask();
        if (isStale()) return null;
        sliceStart = performance.now();
      }
      if (searchText(message).includes(search)) {
        found = true;
        break;
      }
    }
    if (found) Object.defineProperty(kept, id, { value: session, enumerable: true });
  }
  // Only what matched is left: the order is the list's own.
  return listedSessions(kept, '');
}
