// The settings panel: filling the form from the settings, reading it back
// on Save, the sections, the controls that act at once, and closing.
import { state } from '../store/store.js';
import { changeSettings, saveSettings } from '../store/settings.js';
import { els } from './elements.js';
import { showToast } from './toast.js';
import { renderFeedbackTab } from './feedback-tab.js';
import { applyTheme } from './display.js';
import { parseContextWindow, parseMaxContextLength, parseToolRoundLimit } from '../settings/form-values.js';
import { populateModelDropdown } from './model-picker.js';
import { dialogIsOpen } from './modal.js';
import { setChatOptions } from '../store/chat-options.js';
import { chatModel } from '../settings/chat-options.js';

// Switches of the form and the keys they stand for.
const TOGGLES = [
  ['settings-windowed-mode', 'settingsWindowed'],
  ['display-markdown', 'displayMarkdown'],
  ['syntax-highlighting', 'syntaxHighlighting'],
  ['show-dialogue-info', 'showDialogueInfo'],
  ['compact-mode', 'compactMode'],
  ['show-timestamps', 'showTimestamps'],
  ['show-avatars', 'showAvatars'],
  ['enable-animations', 'enableAnimations'],
  ['enable-streaming', 'enableStreaming'],
  ['auto-scroll', 'autoScroll'],
  ['show-thinking-process', 'showThinkingProcess'],
  ['auto-run-code', 'autoRunCode'],
  ['desktop-notifications', 'desktopNotifications'],
  ['show-disclaimer', 'showDisclaimer'],
];

// Text fields read back trimmed; the system prompt is kept exactly as typed.
const TRIMMED_TEXTS = [
  ['api-key', 'apiKey'],
  ['api-endpoint', 'apiEndpoint'],
  ['welcome-title-input', 'welcomeTitle'],
  ['welcome-subtitle-input', 'welcomeSubtitle'],
  ['welcome-suggestions-input', 'welcomeSuggestions'],
  ['custom-disclaimer-input', 'disclaimerText'],
];

const field = (id) => document.getElementById(id);

// Imported values are taken as they stand, so a field may meet a number,
// null or nothing where text is expected.
const fieldText = (value) => (value === null || value === undefined ? '' : String(value));

function showDisclaimerGroup(visible) {
  field('custom-disclaimer-group').style.display = visible ? 'flex' : 'none';
}

export function populateSettingsForm() {
  const settings = state.settings;
  field('api-key').value = fieldText(settings.apiKey);
  field('api-endpoint').value = fieldText(settings.apiEndpoint);
  populateModelDropdown();

  field('max-context-length').value = fieldText(settings.maxContextLength);
  field('context-window').value = fieldText(settings.contextWindow);
  field('tool-round-limit').value = fieldText(settings.toolRoundLimit);
  field('system-prompt').value = fieldText(settings.systemPrompt);
  field('system-prompt-mode').value = settings.systemPromptMode === 'model-default' ? 'model-default' : 'custom';
  field('temperature').value = fieldText(settings.temperature);
  field('temperature-value').textContent = fieldText(settings.temperature);
  for (const [id, key] of TOGGLES) field(id).checked = Boolean(settings[key]);
  field('font-size').value = fieldText(settings.fontSize);
  field('welcome-title-input').value = fieldText(settings.welcomeTitle);
  field('welcome-subtitle-input').value = fieldText(settings.welcomeSubtitle);
  field('welcome-suggestions-input').value = fieldText(settings.welcomeSuggestions);
  field('custom-disclaimer-input').value = fieldText(settings.disclaimerText);
  showDisclaimerGroup(Boolean(settings.showDisclaimer));

  applyTheme();
}

export function selectSettingsSection(item) {
  for (const other of els.settingsNavItems) {
    other.classList.remove('active');
    other.setAttribute('aria-selected', 'false');
  }
  for (const block of els.settingsContents) block.classList.remove('active');
  const key = item.dataset.section;
  item.classList.add('active');
  item.setAttribute('aria-selected', 'true');
  field(`${key}-settings`)?.classList.add('active');
  const spans = item.querySelectorAll('span');
  els.settingsTitle.textContent = spans.length > 0 ? spans[spans.length - 1].textContent : '';
  if (key === 'feedback') renderFeedbackTab();
}

// Where the focus was before the panel opened; it goes back there.
let focusBeforePanel = null;

export function openSettingsPanel() {
  const wasOpen = document.body.classList.contains('settings-open');
  populateSettingsForm();
  document.body.classList.add('settings-open');
  els.settingsPanelOverlay.style.display = 'flex';
  // The section in use when the panel was last closed comes back.
  const active = els.settingsNavItems.find((item) => item.classList.contains('active')) ?? els.settingsNavItems[0];
  if (active) selectSettingsSection(active);
  if (!wasOpen) {
    focusBeforePanel = document.activeElement;
    active?.focus();
  }
}

export function closeSettingsPanel() {
  const panel = document.getElementById('settings-panel');
  // A dialog over the panel that closes with it hands the focus on too.
  const hadFocus = dialogIsOpen() || (panel?.contains(document.activeElement) ?? false);
  document.body.classList.remove('settings-open');
  els.settingsPanelOverlay.style.display = 'none';
  const back = focusBeforePanel;
  focusBeforePanel = null;
  if (!hadFocus) return;
  if (back instanceof HTMLElement && back.isConnected && back !== document.body) back.focus();
  else els.settingsButton?.focus();
}

const FOCUSABLE = 'button, input, select, textarea, a[href], [tabindex="0"]';

// The controls of `container` that Tab can reach now: shown and enabled.
export function tabStops(container) {
  return [...container.querySelectorAll(FOCUSABLE)].filter(
    (element) => !element.disabled && !element.closest('[inert]') && element.getClientRects().length > 0,
  );
}

// While the panel is open, Tab and Shift+Tab go round its controls and never
// reach the screen behind it. A dialog over it holds the focus itself.
export function holdFocusInSettings(event) {
  if (event.key !== 'Tab' || event.defaultPrevented || !document.body.classList.contains('settings-open')) return;
  if (dialogIsOpen()) return;
  const panel = document.getElementById('settings-panel');
  const stops = panel ? tabStops(panel) : [];
  if (stops.length === 0) return;
  const at = stops.indexOf(document.activeElement);
  const inside = panel.contains(document.activeElement);
  let next = null;
  if (!inside) next = event.shiftKey ? stops.at(-1) : stops[0];
  else if (!event.shiftKey && at === stops.length - 1) next = stops[0];
  else if (event.shiftKey && at === 0) next = stops.at(-1);
  if (next === null) return;
  event.preventDefault();
  next.focus();
}

export function saveAndApplySettings() {
  const patch = {};
  for (const [id, key] of TRIMMED_TEXTS) patch[key] = field(id).value.trim();
  patch.model = field('model').value;
  patch.maxContextLength = parseMaxContextLength(field('max-context-length').value);
  patch.contextWindow = parseContextWindow(field('context-window').value);
  patch.toolRoundLimit = parseToolRoundLimit(field('tool-round-limit').value);
  patch.thinkingMode = field('thinking-mode').value || 'default';
  patch.systemPrompt = field('system-prompt').value;
  patch.systemPromptMode = field('system-prompt-mode').value === 'model-default' ? 'model-default' : 'custom';
  patch.temperature = Number(field('temperature').value);
  for (const [id, key] of TOGGLES) patch[key] = field(id).checked;
  patch.fontSize = field('font-size').value;

  // The list shows the current chat's model: a change of it is the chat's
  // pick too, as in the header.
  const id = state.currentSessionId;
  if (patch.model !== '' && patch.model !== chatModel(state.settings, state.sessions[id])) {
    setChatOptions(id, { model: patch.model });
  }
  saveSettings(patch, { display: true, chatOptions: true });
  closeSettingsPanel();
  showToast('设置已保存', 'success');
}

// Controls that act at once. What they change lives in memory until the
// next save of the settings, whoever makes it.

export function chooseTheme(button) {
  changeSettings({ theme: button.dataset.theme }, { theme: true });
  for (const other of button.parentElement.querySelectorAll('button')) {
    other.classList.toggle('active', other === button);
  }
}

export function changeFontSize(event) {
  changeSettings({ fontSize: event.target.value });
}

export function changeCompactMode(event) {
  changeSettings({ compactMode: event.target.checked });
}

export function showTemperatureValue(event) {
  field('temperature-value').textContent = event.target.value;
}

export function toggleDisclaimerGroup(event) {
  showDisclaimerGroup(event.target.checked);
}

// Escape anywhere closes the panel; a dialog open over it closes by its
// own Escape rule at the same key press. The key is then spent: it stops
// no reply.
export function closeSettingsOnEscape(event) {
  if (event.key !== 'Escape' || event.defaultPrevented || !document.body.classList.contains('settings-open')) return;
  event.preventDefault();
  closeSettingsPanel();
}

// Only a click on the dimmed area itself; clicks inside the panel bubble
// up with the panel's elements as target.
export function closeSettingsOnOverlayClick(event) {
  if (event.target === els.settingsPanelOverlay) closeSettingsPanel();
}

// The credential store's key arrived after start-up: the field follows
// unless the user has typed into it.
export function followApiKey({ from }) {
  const input = field('api-key');
  if (input && input.value === from) input.value = String(state.settings.apiKey ?? '');
}
