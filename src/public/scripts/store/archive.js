// The chat archive's changes to the store: a file's chats merged in, and
// every chat cleared at once.
import { data as state, update, tell } from './state.js';
import { switchSession, createNewSession } from './sessions.js';
import { forgetUnwalkedChats } from './chat-storage.js';
import { checkArchive, mergeSessions, newestSessionId } from './archive-rules.js';

// Merges the file's text into the store. Throws before changing anything
// when the text is not JSON or not a map of well-formed chats.
export function applyImportedChats(text) {
  const imported = checkArchive(JSON.parse(text));
  update({ chats: null, list: true }, () => {
    state.sessions = mergeSessions(state.sessions, imported);
  });
  const newest = newestSessionId(state.sessions);
  if (newest !== null) switchSession(newest);
}

// Every chat goes, and one new empty chat is made current.
export function clearChats() {
  forgetUnwalkedChats();
  update({ chats: null }, () => {
    state.sessions = {};
    state.currentSessionId = null;
  });
  createNewSession();
  tell('所有对话已清除', 'success');
}
