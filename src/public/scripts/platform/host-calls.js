// Functions the host calls in the page (see host/shell/main_window.cpp); in a
// plain browser nothing calls them.
import { state, tell } from '../store/store.js';
import { flushStorage } from '../store/storage.js';
import { stopTurn } from '../store/turns.js';
import { switchSession } from '../store/sessions.js';
import { deliverMcpEvent } from './mcp.js';

// Yields one task. Not a timer: the window is hidden while the host waits,
// and a hidden page's timers may run late.
function nextTask() {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

// Before the window goes: a reply still streaming is stopped (the turn then
// stores it as a stopped reply and saves), and every queued write reaches the
// database. The host waits for this a few seconds at most.
async function flushBeforeClose() {
  if (state.isGenerating) {
    stopTurn();
    while (state.isGenerating) await nextTask();
  }
  await flushStorage();
  return true;
}

// A notice from the host, such as a restarted page process: it explains
// something the user did not do, so it stays longer than a usual toast.
function showNotice(text) {
  tell(String(text), 'info', 8000);
}

export const CHAT_GONE = 'That chat has been deleted';

// A click on a desktop notification: the host has raised the window, and
// the chat the notification was about is shown. The id comes from outside
// the page, so only a chat the page has is opened.
function openChat(sessionId) {
  const id = String(sessionId);
  if (!Object.hasOwn(state.sessions, id)) {
    tell(CHAT_GONE, 'info');
    return false;
  }
  if (id !== state.currentSessionId) switchSession(id);
  return true;
}

// Server status and call progress from the host's MCP client.
function mcpEvent(text) {
  return deliverMcpEvent(text);
}

export const hostCalls = { flushBeforeClose, showNotice, mcpEvent, openChat };
