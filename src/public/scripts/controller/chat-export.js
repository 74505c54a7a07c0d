// One chat as Markdown: exported to a file in the Downloads folder, or
// copied to the clipboard, from its row's menu.
import { state, tell } from '../store/store.js';
import { loadChat } from '../store/chat-storage.js';
import { isChatStub } from '../store/session-list.js';
import { chatMarkdown, markdownFileName } from '../store/chat-markdown-rules.js';
import { offerDownload } from '../platform/download.js';

// The chat with its messages read (a chat listed before its record was
// read holds none yet), or null when it is gone.
async function readChat(id) {
  if (!Object.hasOwn(state.sessions, id)) return null;
  if (isChatStub(state.sessions[id]) && !(await loadChat(id))) return null;
  return state.sessions[id] ?? null;
}

export async function exportChatMarkdown(id) {
  const session = await readChat(id);
  if (session === null) {
    tell('Could not read the chat to export it', 'error');
    return;
  }
  offerDownload(chatMarkdown(session), markdownFileName(session.name), 'text/markdown');
  tell('Chat exported as Markdown', 'success');
}

export async function copyChatMarkdown(id) {
  const session = await readChat(id);
  if (session === null) {
    tell('Could not read the chat to copy it', 'error');
    return;
  }
  try {
    await navigator.clipboard.writeText(chatMarkdown(session));
    tell('Chat copied as Markdown', 'success');
  } catch (error) {
    console.error('Failed to copy: ', error);
    tell('复制失败', 'error');
  }
}
