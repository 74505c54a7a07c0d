// What the sidebar's rows do: select a chat, and pin, rename or delete it,
// asking the user first where the action needs an answer.
import { state } from '../store/store.js';
import {
  openSearchHit,
  pinSession,
  renameSession,
  deleteSession,
  refuseWhileGenerating,
  DELETE_BUSY_TEXT,
} from '../store/sessions.js';
import { showConfirm, showPrompt } from '../view/modal.js';
import { openChatMenu } from '../view/chat-menu.js';
import { exportChatMarkdown, copyChatMarkdown } from './chat-export.js';
import { els } from '../view/elements.js';

function askToDelete(id) {
  if (id === state.currentSessionId && refuseWhileGenerating(DELETE_BUSY_TEXT)) return;
  showConfirm('确认删除对话？', '此操作无法撤销', () => deleteSession(id));
}

function askToRename(id) {
  const session = state.sessions[id];
  if (!session) return;
  showPrompt('输入新的对话名称', session.name, (answer) => renameSession(id, answer));
}

function showChatMenu(id, trigger, at) {
  openChatMenu(
    trigger,
    [
      { label: 'Export chat as Markdown', run: () => exportChatMarkdown(id) },
      { label: 'Copy chat as Markdown', run: () => copyChatMarkdown(id) },
    ],
    at,
  );
}

export const sessionListActions = {
  onSelect: (id) => openSearchHit(id, els.sessionSearch?.value ?? ''),
  onPin: pinSession,
  onRename: askToRename,
  onDelete: askToDelete,
  onMenu: showChatMenu,
};
