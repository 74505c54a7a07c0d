// The user's operations on chats: switch to one, create one, delete, rename
// and pin. Each changes the state through `update`; storing and drawing are
// the subscribers' part (chat-storage.js, and the views).
import { data as state, update, tell } from './state.js';
import { loadChat } from './chat-storage.js';
import {
  createSessionRecord,
  isChatStub,
  nextSessionAfterDelete,
  normalizeSearch,
  searchText,
} from './session-list.js';
import { hasVersions, showPathTo } from './message-tree.js';

// A turn in progress holds the id of the session its reply goes to, so
// anything that would move or remove that session waits for the turn.
// Returns true (after telling the user) when the operation must not run.
export function refuseWhileGenerating(message) {
  if (!state.isGenerating) return false;
  tell(message, 'info');
  return true;
}

export function switchSession(id, changed = []) {
  if (refuseWhileGenerating('AI正在回复中，请稍后切换')) return;
  if (!Object.hasOwn(state.sessions, id)) return;
  if (isChatStub(state.sessions[id])) {
    loadChat(id).then((read) => read && switchSession(id, changed));
    return;
  }
  update({ current: true, list: true, chat: true, chats: changed }, () => {
    state.currentSessionId = id;
  });
}

// Opens a chat the search listed. When the text searched for is in a version
// off the chat's path and not on it, the chat opens on the path that holds it.
export function openSearchHit(id, text) {
  const search = normalizeSearch(text);
  const session = state.sessions[id];
  if (search === '' || state.isGenerating || !session) {
    switchSession(id);
    return;
  }
  if (isChatStub(session)) {
    loadChat(id).then((read) => read && openSearchHit(id, text));
    return;
  }
  if (!hasVersions(session)) {
    switchSession(id);
    return;
  }
  const holds = (message) => searchText(message).includes(search);
  const hit = session.history.some(holds) ? undefined : session.tree.messages.find(({ message }) => holds(message));
  if (hit === undefined) {
    switchSession(id);
    return;
  }
  update({ chats: [id] }, () => {
    showPathTo(session, hit.message.id);
  });
  switchSession(id);
}

export function createNewSession() {
  if (refuseWhileGenerating('AI正在回复中，请稍后新建')) return;
  const { id, session } = createSessionRecord(state.sessions, Date.now());
  state.sessions[id] = session;
  switchSession(id, [id]);
}

export const DELETE_BUSY_TEXT = 'AI正在回复中，请稍后删除';

// Deletes a chat the user has confirmed. The current chat gives way to the
// newest-created one left.
export function deleteSession(id) {
  if (Object.keys(state.sessions).length <= 1) {
    tell('无法删除最后一个对话', 'error');
    return;
  }
  if (!Object.hasOwn(state.sessions, id)) return;
  const wasCurrent = id === state.currentSessionId;
  if (wasCurrent && refuseWhileGenerating(DELETE_BUSY_TEXT)) return;
  const next = wasCurrent ? nextSessionAfterDelete(state.sessions, id) : null;
  // The chat that becomes current is drawn, so it is read first.
  if (next !== null && isChatStub(state.sessions[next])) {
    loadChat(next).then((read) => read && deleteSession(id));
    return;
  }
  update({ chats: [id], current: wasCurrent, list: true, chat: wasCurrent }, () => {
    delete state.sessions[id];
    if (wasCurrent) state.currentSessionId = next;
  });
  tell('对话已删除', 'success');
}

// Renames a chat to the user's answer; blanks change nothing.
export function renameSession(id, answer) {
  const name = String(answer ?? '').trim();
  if (name === '' || !Object.hasOwn(state.sessions, id)) return;
  if (isChatStub(state.sessions[id])) {
    loadChat(id).then((read) => read && renameSession(id, answer));
    return;
  }
  update({ chats: [id], list: true }, () => {
    state.sessions[id].name = name;
  });
  tell('对话名称已更新', 'success');
}

export function pinSession(id) {
  const session = state.sessions[id];
  if (!session) return;
  if (isChatStub(session)) {
    loadChat(id).then((read) => read && pinSession(id));
    return;
  }
  update({ chats: [id], list: true }, () => {
    session.pinned = !session.pinned;
  });
  tell(session.pinned ? '对话已置顶' : '对话已取消置顶', 'info');
}
