// Entry of the UI document: waits for the page and its stored data, then runs
// the start-up sequence once and wires every control.
import { state, subscribe } from './store/store.js';
import { els, lookupElements } from './view/elements.js';
import { loadStorage, listDeferredKeys, setStorageErrorReporter, watchSaves } from './store/storage.js';
import { configureDOMPurify, configureMarked, loadHighlighterAhead } from './view/markdown.js';
import { loadSettings, loadDefaultSettings, adoptApiKey, persistSettings } from './store/settings.js';
import { applyTheme, applyUISettings } from './view/display.js';
import { exportSettings, importSettings } from './controller/settings-file.js';
import { loadApiKey, apiKeyReady, useKeyStore } from './store/api-key.js';
import { callHost } from './platform/bridge.js';
import { showToast } from './view/toast.js';
import { markup } from './shared/escape.js';
import {
  loadSessions,
  readFirstChats,
  CHAT_PREFIXES,
  PART_PREFIXES,
  allChatsLoaded,
  persistChats,
} from './store/chat-storage.js';
import { createNewSession, switchSession } from './store/sessions.js';
import { keepDraft } from './store/drafts.js';
import { buildSearchIndex, followChatsForSearch, searchReady } from './store/search-index.js';
import { renderSessionList, bindSessionList } from './view/session-list.js';
import {
  openSettingsPanel,
  closeSettingsPanel,
  saveAndApplySettings,
  selectSettingsSection,
  chooseTheme,
  changeFontSize,
  changeCompactMode,
  showTemperatureValue,
  toggleDisclaimerGroup,
  closeSettingsOnEscape,
  closeSettingsOnOverlayClick,
  holdFocusInSettings,
  populateSettingsForm,
  followApiKey,
} from './view/settings-panel.js';
import { populateModelDropdown, renderModelDetails } from './view/model-picker.js';
import { bindModelManager, renderModelManager, renderPulls } from './view/model-table.js';
import { scanOllamaModels, addCustomModel, deleteSelectedModel, modelManagerActions } from './controller/models.js';
import { handleSendMessage, stopGeneration, regenerateResponse, editMessage } from './controller/turns.js';
import { addEventListenersForDragDrop, handleFileSelect, renderFilePreview } from './view/attachments.js';
import { bindChatView } from './view/chat-view.js';
import { bindContextNote } from './view/context-note.js';
import { bindShortcuts } from './controller/shortcuts.js';
import { bindToolCalls } from './controller/tool-calls.js';
import { drawWholeReplies } from './view/incremental-markdown.js';
import { watchReplyDraws } from './view/reply-view.js';
import { exportAllChats, importAllChats, clearAllChats } from './controller/archive.js';
import { loadFeedback, persistFeedback } from './store/feedback.js';
import { renderFeedbackTab, bindFeedbackTab } from './view/feedback-tab.js';
import { sessionListActions } from './controller/sessions.js';
import { voteFrom, askToClearFeedback } from './controller/feedback.js';
import { toggleSidebar, handleEnterKey, resizeTextarea, handleContextMenu, pressOnKey } from './view/main-screen.js';
import { renderChat, redrawChatFrom, bindMessageActions } from './view/messages.js';
import { onEditReply, onSwitchVersion, onDeleteVersion, onBranch } from './controller/versions.js';
import { hostCalls } from './platform/host-calls.js';
import { bindToolsSection, renderToolsSection } from './view/tools-section.js';
import { followMcpConfiguration, refreshServerStatus, startMcpClient, toolsActions } from './controller/tools.js';
import { watchNotifications } from './platform/notifications.js';
import { bindChatHeader, openModelPicker, renderChatHeader } from './view/chat-header.js';
import { bindPresetList, renderPresetList } from './view/preset-list.js';
import {
  askDefaultEndpoint,
  editChatOptions,
  learnModelMarks,
  openPresetSettings,
  openServerSettings,
  pickChatModel,
  pickPreset,
  presetListActions,
} from './controller/chat-header.js';

export const START_STEP_FAILED = '启动时出错';

// Runs one step of start-up. A step that throws is reported and the next one
// still runs: one bad stored value must not leave the page without controls.
// `recover` puts back what later steps rely on.
function runStep(name, step, recover) {
  try {
    step();
  } catch (error) {
    console.error(`Error during start-up (${name}):`, error);
    const message = error && error.message !== undefined ? error.message : String(error);
    showToast(markup`${START_STEP_FAILED} (${name}): ${message}`, 'error');
    if (recover) runStep(`${name}, recovering`, recover);
  }
}

const sessionMissing = () => !state.currentSessionId || !Object.hasOwn(state.sessions, state.currentSessionId);

// The start-up sequence. Each step relies on the ones before it (later steps
// read the settings, the first rebuild needs the renderer configured), so the
// order matters.
export function initialize(firstChats) {
  runStep('loadSettings', loadSettings, loadDefaultSettings);
  runStep('configureDOMPurify', configureDOMPurify);
  runStep('configureMarked', configureMarked);
  runStep('loadFeedback', loadFeedback);
  runStep('applyTheme', applyTheme);
  runStep('applyUISettings', applyUISettings);
  runStep('loadSessions', () => loadSessions(firstChats));
  // A stale current id never falls back to a stored session: a new one is made.
  runStep('createNewSession', () => {
    if (sessionMissing()) createNewSession();
  });
  runStep('switchSession', () => switchSession(state.currentSessionId));
  runStep('addEventListeners', addEventListeners);
  runStep('startMcpClient', () => {
    startMcpClient();
    renderToolsSection();
  });
  runStep('resizeTextarea', resizeTextarea);
}

// Connects each control of the page to its operation, once.
export function addEventListeners() {
  // Main screen and conversation turns. The prompt box's required mark only
  // styles the send button; the send operation alone decides what is sent,
  // so the browser's own check must not block the submit.
  els.typingForm.noValidate = true;
  els.typingForm.addEventListener('submit', (event) => handleSendMessage(event));
  els.typingInput.addEventListener('keydown', handleEnterKey);
  els.typingInput.addEventListener('input', resizeTextarea);
  els.typingInput.addEventListener('input', () => keepDraft(state.currentSessionId, els.typingInput.value));
  const loadAhead = () => {
    if (loadHighlighterAhead()) els.typingInput.removeEventListener('input', loadAhead);
  };
  els.typingInput.addEventListener('input', loadAhead);
  els.stopGenerationButton.addEventListener('click', stopGeneration);
  els.sidebarToggleButton.addEventListener('click', toggleSidebar);
  document.addEventListener('contextmenu', handleContextMenu);
  bindMessageActions({
    onEdit: editMessage,
    onRegenerate: regenerateResponse,
    onVote: voteFrom,
    onEditReply,
    onSwitchVersion,
    onDeleteVersion,
    onBranch,
  });
  els.fileInput.addEventListener('change', handleFileSelect);
  addEventListenersForDragDrop();

  els.newSessionButton.addEventListener('click', () => createNewSession());
  els.sessionSearch.addEventListener('input', () => renderSessionList());
  document.getElementById('export-settings-btn').addEventListener('click', exportSettings);
  document.getElementById('import-settings-btn').addEventListener('click', importSettings);
  document.getElementById('export-all-chats-btn').addEventListener('click', exportAllChats);
  document.getElementById('import-all-chats-btn').addEventListener('click', importAllChats);
  document.getElementById('clear-all-chats-btn').addEventListener('click', clearAllChats);
  bindSessionList(sessionListActions);
  bindFeedbackTab({ onClear: askToClearFeedback });

  // Settings panel and model catalogue.
  els.settingsButton.addEventListener('click', openSettingsPanel);
  els.closeSettingsPanel.addEventListener('click', closeSettingsPanel);
  els.settingsPanelOverlay.addEventListener('click', closeSettingsOnOverlayClick);
  els.saveSettingsButton.addEventListener('click', saveAndApplySettings);
  document.addEventListener('keydown', closeSettingsOnEscape);
  document.addEventListener('keydown', holdFocusInSettings);
  document.addEventListener('keydown', pressOnKey);
  for (const item of els.settingsNavItems) {
    item.addEventListener('click', () => selectSettingsSection(item));
  }
  for (const button of document.querySelectorAll('.theme-toggle-switch button')) {
    button.addEventListener('click', () => chooseTheme(button));
  }
  document.getElementById('temperature').addEventListener('input', showTemperatureValue);
  document.getElementById('show-disclaimer').addEventListener('change', toggleDisclaimerGroup);
  document.getElementById('font-size').addEventListener('change', changeFontSize);
  document.getElementById('compact-mode').addEventListener('change', changeCompactMode);
  els.scanModelsButton.addEventListener('click', scanOllamaModels);
  document.getElementById('model').addEventListener('change', () => renderModelDetails({ fromSettings: false }));
  els.addCustomModelButton.addEventListener('click', addCustomModel);
  els.deleteSelectedModelButton.addEventListener('click', deleteSelectedModel);
  bindModelManager(modelManagerActions);
  bindToolsSection(toolsActions);
  document.querySelector('.settings-nav-item[data-section="tools"]')?.addEventListener('click', refreshServerStatus);
  bindShortcuts();
  bindToolCalls();

  // The header above the chat, and the presets of the settings panel.
  bindChatHeader({
    onModelsOpen: () => learnModelMarks().catch((error) => console.warn('No model details:', error)),
    onModel: pickChatModel,
    onPreset: pickPreset,
    onManagePresets: openPresetSettings,
    onChatOptions: editChatOptions,
    onServerSettings: openServerSettings,
  });
  bindPresetList(presetListActions);
  renderChatHeader();
  renderPresetList();
}

// Changes that leave the header as it was (a tool call's states change
// several times a round).
const HEADER_UNTOUCHED = ['notice', 'pulls', 'attachments', 'feedback', 'turn', 'toolTurn'];
const touchesHeader = (change) => Object.keys(change).some((key) => !HEADER_UNTOUCHED.includes(key));

// The sidebar starts closed, so its list (long, in a large history) is not
// part of the first screen: during start-up it is drawn one task later, once
// the page is usable.
let holdList = false;
let listHeld = false;

function drawList() {
  if (holdList) listHeld = true;
  else renderSessionList();
}

function releaseList() {
  holdList = false;
  if (listHeld) {
    listHeld = false;
    renderSessionList();
  }
}

// The store's subscribers: storage writes what a change touched, then the
// views draw it.
function subscribeToStore() {
  subscribe((change) => {
    persistChats(change);
    followChatsForSearch(change);
    persistFeedback(change);
    persistSettings(change);
  });
  // The host's MCP client follows the stored list of servers.
  subscribe(followMcpConfiguration);
  subscribe((change) => {
    if (change.form) populateSettingsForm();
    if (change.theme) applyTheme();
    if (change.display) {
      configureMarked();
      applyUISettings();
    }
    if (change.models) populateModelDropdown();
    else if (change.modelServer) renderModelManager();
    if (change.pulls) renderPulls();
    if (change.apiKey) followApiKey(change.apiKey);
    if (change.attachments) renderFilePreview();
    if (change.list) drawList();
    if (change.chat && !change.display) renderChat();
    else if (change.chatFrom !== undefined && !change.display) redrawChatFrom(change.chatFrom);
    if (change.feedback) renderFeedbackTab();
    if (change.tools || change.form) renderToolsSection();
    if (change.notice) showToast(change.notice.text, change.notice.type, change.notice.duration);
    if (touchesHeader(change)) renderChatHeader();
    if (change.presets || change.form) renderPresetList();
    if (change.modelWanted) openModelPicker();
  });
  bindChatView();
  watchNotifications();
  bindContextNote();
}

async function start() {
  lookupElements();
  subscribeToStore();
  setStorageErrorReporter((message, error) => {
    console.error(message, error);
    showToast(message, 'error');
  });
  // A large history is mostly chat and image records: the first screen needs
  // only the current chat's, and the others are read once the page is usable.
  await loadStorage({ deferPrefixes: CHAT_PREFIXES, unnamed: PART_PREFIXES });
  let firstChats = new Map();
  try {
    firstChats = await readFirstChats();
  } catch (error) {
    console.error('Could not read the current chat', error);
  }
  // The key store may take long to answer (a keyring waiting to be unlocked);
  // the page starts without it, the key is filled in when it comes, and a
  // send waits for it (apiKeyReady).
  useKeyStore({ get: () => callHost('secret.get'), set: (value) => callHost('secret.set', { value }) });
  loadApiKey(adoptApiKey);
  holdList = true;
  try {
    initialize(firstChats);
  } finally {
    setTimeout(releaseList, 0);
  }
  askDefaultEndpoint().catch((error) => console.warn('The default endpoint was not asked:', error));
}

function whenParsed(run) {
  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', run, { once: true });
  } else {
    run();
  }
}

// Kept reachable for debugging from the web view's console: `started` settles
// when start-up has finished and every control is wired, `ready` once the key
// store has answered too (or the wait for it has run out).
const started = new Promise((resolve) => {
  whenParsed(() => {
    start()
      .catch((error) => console.error('Error during start-up:', error))
      .then(() => resolve(true));
  });
});
const ready = started.then(() => apiKeyReady()).then(() => true);
// The stored chat and image keys, left unlisted at start-up, are listed once
// the page is usable.
started.then(() => listDeferredKeys()).catch((error) => console.error('Could not list the stored chats', error));
// Every chat read too (search then sees all their text).
const loaded = started.then(() => new Promise((resolve) => setTimeout(resolve, 0))).then(() => allChatsLoaded());
// What search reads is made in the background before the user types: the
// chats read so far once the page is usable, the rest once they are in.
started.then(buildSearchIndex);
loaded.then(buildSearchIndex);
// The benchmarks' seams: the streaming baseline's whole-reply drawing,
// watchers of each reply draw and each save, and whether search has what it
// needs.
const benchmark = { drawWholeReplies, watchReplyDraws, watchSaves, searchReady };
globalThis.kestry = { state, els, started, ready, loaded, benchmark, ...hostCalls };
// Lets a start-up benchmark see readiness from outside the page: the lines
// only leave the page when the host copies its console (KESTRY_PAGE_CONSOLE).
started.then(() => console.info('kestry: usable'));
ready.then(() => console.info('kestry: ready'));
