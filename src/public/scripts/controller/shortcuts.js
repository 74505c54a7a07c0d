// Keyboard shortcuts: new chat, search the chats, open the settings, copy
// the last reply, edit the last prompt from an empty input, and a sheet that
// lists them all. None acts while a dialog is open. Escape closes a dialog
// (its own rule) or the settings panel (the panel's), and else stops the
// reply under way.
import { state } from '../store/store.js';
import { createNewSession } from '../store/sessions.js';
import { els } from '../view/elements.js';
import { showAlert, copyToClipboard } from '../view/modal.js';
import { shortcutSheet } from '../view/main-screen.js';
import { openSettingsPanel } from '../view/settings-panel.js';
import { editMessage, stopGeneration } from './turns.js';

// [keys as written in the sheet, what they do]; the order of the sheet.
export const SHORTCUTS = [
  ['Ctrl+N', 'New chat'],
  ['Ctrl+K', 'Search chats'],
  ['Ctrl+,', 'Open settings'],
  ['Ctrl+Shift+C', 'Copy the last reply'],
  ['↑', 'Edit the last prompt (in an empty input)'],
  ['Enter', 'Send'],
  ['Shift+Enter', 'New line'],
  ['Esc', 'Close a dialog or the settings panel, else stop the reply'],
  ['Shift+F10', "A chat's menu (on its row): export or copy it as Markdown"],
  ['Ctrl+/', 'Show these shortcuts'],
];

const dialogOpen = () => document.getElementById('custom-modal-overlay') !== null;
const panelOpen = () => document.body.classList.contains('settings-open');

function currentHistory() {
  const history = state.sessions[state.currentSessionId]?.history;
  return Array.isArray(history) ? history : [];
}

function lastIndexOf(role) {
  const history = currentHistory();
  for (let at = history.length - 1; at >= 0; at--) if (history[at]?.role === role) return at;
  return -1;
}

function newChat() {
  createNewSession();
  if (!panelOpen()) els.typingInput.focus();
}

function searchChats() {
  if (!document.body.classList.contains('sidebar-open')) els.sidebarToggleButton.click();
  els.sessionSearch.focus();
  els.sessionSearch.select();
}

function copyLastReply() {
  const at = lastIndexOf('assistant');
  if (at !== -1) copyToClipboard(currentHistory()[at].content ?? '');
}

function showShortcutSheet() {
  showAlert('Keyboard shortcuts', shortcutSheet(SHORTCUTS));
}

// Which shortcut a key press is, if any: the key with Ctrl and, for one,
// Shift; letters in either case (Caps Lock, Shift).
function shortcutOf(event) {
  if (!event.ctrlKey || event.altKey || event.metaKey) return null;
  const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
  if (event.shiftKey) return key === 'c' ? copyLastReply : null;
  return (
    { n: newChat, k: searchChats, ',': () => panelOpen() || openSettingsPanel(), '/': showShortcutSheet }[key] ?? null
  );
}

function onKeyDown(event) {
  if (event.defaultPrevented || event.isComposing || dialogOpen()) return;
  if (event.key === 'Escape') {
    if (!panelOpen() && state.isGenerating) {
      event.preventDefault();
      stopGeneration();
    }
    return;
  }
  const action = shortcutOf(event);
  if (action === null) return;
  event.preventDefault();
  action();
}

// ↑ in an empty input opens the last prompt of the chat for editing, as its
// edit button would.
function onInputKeyDown(event) {
  if (event.key !== 'ArrowUp' || event.isComposing || event.shiftKey || event.ctrlKey || event.altKey) return;
  if (els.typingInput.value !== '' || state.isGenerating) return;
  const at = lastIndexOf('user');
  if (at === -1) return;
  event.preventDefault();
  editMessage(at);
}

export function bindShortcuts() {
  document.addEventListener('keydown', onKeyDown);
  els.typingInput.addEventListener('keydown', onInputKeyDown);
}
