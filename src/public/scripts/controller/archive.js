// The Data Management buttons for all chats: export to a file, import from
// one, and clear, each with the dialogs and toasts the user sees.
import { state, tell } from '../store/store.js';
import { refuseWhileGenerating } from '../store/sessions.js';
import { allChatsLoaded } from '../store/chat-storage.js';
import { applyImportedChats, clearChats } from '../store/archive.js';
import { archiveFileName, archiveParts } from '../store/archive-rules.js';
import { showConfirm } from '../view/modal.js';
import { offerDownload } from '../platform/download.js';
import { importJsonFile } from './json-import.js';

export async function exportAllChats() {
  if (!(await allChatsLoaded())) return;
  if (Object.keys(state.sessions ?? {}).length === 0) {
    tell('没有可导出的对话', 'error');
    return;
  }
  offerDownload(archiveParts(state.sessions), archiveFileName(new Date()));
  tell('所有对话已导出', 'success');
}

export function importAllChats() {
  importJsonFile({
    apply: applyImportedChats,
    successText: '对话导入成功',
    failurePrefix: '导入对话失败',
    consolePrefix: 'Error importing chats:',
  });
}

const BUSY_TEXT = 'AI正在回复中，请稍后清除';

// Refused while a reply is being generated: the turn appends its reply to a
// session that clearing would take away, and the new session could not be
// made current until the turn ends.
export function clearAllChats() {
  if (refuseWhileGenerating(BUSY_TEXT)) return;
  showConfirm('确认清除所有对话？', '此操作无法撤销，所有对话都将被删除', () => {
    if (refuseWhileGenerating(BUSY_TEXT)) return;
    clearChats();
  });
}
