// What the version buttons of a message do, with the dialogs they need:
// switch, delete (asking first, naming what goes), branch, and edit a reply
// in the same dialog as a prompt.
import { state } from '../store/store.js';
import { deletionSize, messageIdAt } from '../store/message-tree.js';
import { branchToNewChat, deleteMessageVersion, editReply, switchMessageVersion } from '../store/versions.js';
import { showConfirm } from '../view/modal.js';
import { promptForEdit } from './turns.js';

export const DELETE_VERSION_TITLE = '确认删除此版本？';

// The confirmation's text: the version and how many messages followed it.
export function deleteVersionText(following) {
  const after =
    following === 0
      ? 'This version will be deleted.'
      : `This version and the ${following} message${following === 1 ? '' : 's'} that followed it will be deleted.`;
  return `${after} 此操作无法撤销`;
}

function currentChat() {
  const session = state.sessions[state.currentSessionId];
  return session && Array.isArray(session.history) ? session : null;
}

export const onSwitchVersion = switchMessageVersion;
export const onBranch = branchToNewChat;

export function onDeleteVersion(index) {
  const session = currentChat();
  if (session === null || state.isGenerating) return;
  const id = messageIdAt(session, index);
  const size = id === null ? 0 : deletionSize(session, id);
  if (size === 0) return;
  const sessionId = state.currentSessionId;
  showConfirm(DELETE_VERSION_TITLE, deleteVersionText(size - 1), () => {
    // The dialog may be answered after the scene changed under it.
    if (state.currentSessionId !== sessionId || messageIdAt(currentChat(), index) !== id) return;
    deleteMessageVersion(index);
  });
}

export function onEditReply(index) {
  const session = currentChat();
  const message = session?.history[index];
  if (!message || message.role !== 'assistant' || state.isGenerating) return;
  promptForEdit(session, index, message, (text) => editReply(index, text));
}
