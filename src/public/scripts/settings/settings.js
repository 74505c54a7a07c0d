// The settings record at run time: reading and writing it, applying the theme
// and the display switches to the page.
import { state, update } from '../store/store.js';
import { els } from '../view/elements.js';
import { setItem } from '../store/storage.js';
import { readStoredJSON } from '../store/unreadable.js';
import { renderWelcomeSuggestions } from '../view/main-screen.js';
import { renderChat } from '../view/messages.js';
import { getApiKey, storeApiKey } from './api-key.js';
import { SETTINGS_STORAGE_KEY, readSettings, settingsStorageText } from './load-rules.js';

const FONT_SIZE_CLASSES = ['font-size-small', 'font-size-medium', 'font-size-large'];

const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

// The record as the next start would read it. Stored JSON that is not an
// object would be replaced by the defaults at the next save, so it is set
// aside like text that does not parse.
export function readStoredSettings() {
  return readSettings(readStoredJSON(SETTINGS_STORAGE_KEY, isRecord), getApiKey());
}

export function loadSettings() {
  state.settings = readStoredSettings();
}

// The key store answered after start-up: the record takes the key it holds.
// Every change of the key since then went through the store too (see
// api-key.js), so the answer is the key in force. The panel's field follows
// unless the user has typed into it.
export function adoptApiKey(key) {
  if (!state.settings || state.settings.apiKey === key) return;
  const input = document.getElementById('api-key');
  if (input && input.value === String(state.settings.apiKey ?? '')) input.value = key;
  state.settings.apiKey = key;
}

// The storage subscriber's part for the settings record (never the key,
// which the credential store keeps).
export function persistSettings(change) {
  if (change.settings) setItem(SETTINGS_STORAGE_KEY, settingsStorageText(state.settings));
}

// Resolves once the credential store has answered for the key; the record
// itself is in web storage (memory) at return.
export function saveSettings() {
  update({ settings: true });
  return storeApiKey(state.settings.apiKey);
}

function prefersDark() {
  return Boolean(globalThis.matchMedia?.('(prefers-color-scheme: dark)').matches);
}

export function applyTheme() {
  const { theme } = state.settings;
  const light = theme === 'system-mode' ? !prefersDark() : theme === 'light-mode';
  document.body.classList.toggle('light-mode', light);
  for (const button of document.querySelectorAll('.theme-toggle-switch button')) {
    button.classList.toggle('active', button.dataset.theme === theme);
  }
}

const asText = (value) => (value === null || value === undefined ? '' : String(value));

export function applyUISettings() {
  const settings = state.settings;
  const body = document.body;

  // Checked again here: a record in memory can come from anywhere, and an
  // unknown size must not stop the rest of the display settings.
  const size = FONT_SIZE_CLASSES.includes(`font-size-${settings.fontSize}`) ? settings.fontSize : 'medium';
  body.classList.remove(...FONT_SIZE_CLASSES);
  body.classList.add(`font-size-${size}`);
  body.classList.toggle('compact-mode', settings.compactMode === true);
  body.classList.toggle('show-avatars', settings.showAvatars === true);
  body.classList.toggle('animations-disabled', settings.enableAnimations === false);

  const overlay = els.settingsPanelOverlay || document.getElementById('settings-panel-overlay');
  overlay?.classList.toggle('windowed-view', settings.settingsWindowed === true);

  const title = els.welcomeTitle || document.getElementById('welcome-title');
  if (title) title.textContent = asText(settings.welcomeTitle);
  const subtitle = els.welcomeSubtitle || document.getElementById('welcome-subtitle');
  if (subtitle) subtitle.textContent = asText(settings.welcomeSubtitle);

  renderWelcomeSuggestions();

  body.classList.toggle('show-disclaimer', settings.showDisclaimer === true);
  const disclaimer = els.disclaimerText || document.getElementById('disclaimer-text-element');
  if (disclaimer) disclaimer.textContent = asText(settings.disclaimerText);

  renderChat();
}
