// The text typed into the prompt box and not sent yet, kept with its chat
// (an optional `draft` member that older records lack): in memory at every
// keystroke, so that a switch of chats finds it, and stored a moment later,
// once the typing pauses, so that a long chat is not written out at every
// key. The page's hiding stores what is still waiting.
import { data as state, update } from './state.js';
import { isChatStub } from './session-list.js';
import { flushStorage } from './storage.js';

const SAVE_AFTER_MS = 400;
const waiting = new Set();
let timer = null;

export function draftOf(session) {
  return typeof session?.draft === 'string' ? session.draft : '';
}

// Keeps `text` as chat `id`'s draft; an empty text drops the member.
export function keepDraft(id, text) {
  const session = state.sessions[id];
  const value = String(text ?? '');
  if (!session || isChatStub(session) || draftOf(session) === value) return;
  update({ draft: id }, () => {
    if (value === '') delete session.draft;
    else session.draft = value;
  });
  waiting.add(id);
  timer ??= setTimeout(saveDrafts, SAVE_AFTER_MS);
}

// A chat stored with its draft gone (a turn took the text) needs no save of
// its own for it.
export function forgetWaitingDraft(id) {
  waiting.delete(id);
}

// Stores the drafts typed since the last save.
export function saveDrafts() {
  clearTimeout(timer);
  timer = null;
  const ids = [...waiting].filter((id) => Object.hasOwn(state.sessions, id));
  waiting.clear();
  if (ids.length > 0) update({ chats: ids });
}

if (typeof window !== 'undefined') {
  const saveNow = () => {
    if (waiting.size === 0) return;
    saveDrafts();
    flushStorage();
  };
  window.addEventListener('pagehide', saveNow);
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') saveNow();
  });
}
