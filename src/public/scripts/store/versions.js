// The user's operations on the versions of a chat's messages: switch between
// them, delete one with what followed it, give a reply the user's own text,
// and copy the path up to a message into a chat of its own. Regenerate and
// edit add versions through the turn (turns.js).
import { data as state, update, tell } from './state.js';
import { switchSession, refuseWhileGenerating } from './sessions.js';
import { createSessionRecord } from './session-list.js';
import { addEditedReply, deleteVersion, messageIdAt, pathUpTo, switchVersion } from './message-tree.js';

function currentChat() {
  const session = state.sessions[state.currentSessionId];
  return session && Array.isArray(session.history) ? session : null;
}

// Chats whose switched path waits to be stored.
const switched = new Set();

function storeSwitched() {
  const ids = [...switched].filter((id) => Object.hasOwn(state.sessions, id));
  switched.clear();
  if (ids.length > 0) update({ chats: ids });
}

// Shows the version `step` places from the one at `index`; only the part of
// the chat from there on is drawn anew. The record of a long chat takes a
// while to write, so it is stored in the next task, once for switches made
// in a row: what is stored is only which version shows.
export function switchMessageVersion(index, step) {
  const session = currentChat();
  if (session === null || state.isGenerating) return;
  const id = state.currentSessionId;
  // Every version stays, so the chat's time and place in the list do too.
  const change = {};
  update(change, () => {
    const from = switchVersion(session, index, step);
    if (from >= 0) change.chatFrom = from;
  });
  if (change.chatFrom === undefined) return;
  if (switched.size === 0) setTimeout(storeSwitched, 0);
  switched.add(id);
}

// Deletes the version at `index` and everything that followed it, once the
// user has confirmed.
export function deleteMessageVersion(index) {
  const session = currentChat();
  if (session === null || refuseWhileGenerating('AI正在回复中，请稍后删除')) return;
  const id = messageIdAt(session, index);
  if (id === null) return;
  update({ chats: [state.currentSessionId], list: true, chat: true }, () => {
    deleteVersion(session, id);
  });
  tell('版本已删除', 'success');
}

// A new version of the reply at `index` with the user's text, marked as
// edited; the next request sends it.
export function editReply(index, text) {
  const session = currentChat();
  if (session === null || state.isGenerating) return;
  update({ chats: [state.currentSessionId], list: true, chat: true }, () => {
    addEditedReply(session, index, text, Date.now());
  });
}

// A new chat holding the path up to the message at `index`, made current.
export function branchToNewChat(index) {
  const session = currentChat();
  if (session === null || refuseWhileGenerating('AI正在回复中，请稍后新建')) return;
  if (index < 0 || index >= session.history.length) return;
  const { id, session: branch } = createSessionRecord(state.sessions, Date.now());
  branch.name = `${session.name} (branch)`;
  branch.history = pathUpTo(session, index);
  state.sessions[id] = branch;
  switchSession(id, [id]);
  tell('已复制到新对话', 'success');
}
