// The settings record in force: read at start, changed by the panel, the
// model catalogue and an import, and stored. Changes name what they touch:
//   settings  the record is stored again
//   display   what the page's look depends on changed (font size, switches)
//   theme     the theme alone changed
//   models    the model list or what is known of the models changed
//   apiKey    { from }: the credential store's key arrived
import { data as state, update } from './state.js';
import { setItem } from './storage.js';
import { readStoredJSON } from './unreadable.js';
import { storeApiKey } from './api-key.js';
import { SETTINGS_STORAGE_KEY, readSettings, settingsStorageText } from '../settings/load-rules.js';

const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

const keyInForce = () => String(state.settings?.apiKey ?? '');

// The record as the next start would read it, with the key in force. Stored
// JSON that is not an object would be replaced by the defaults at the next
// save, so it is set aside like text that does not parse.
export function readStoredSettings() {
  return readSettings(readStoredJSON(SETTINGS_STORAGE_KEY, isRecord), keyInForce());
}

export function loadSettings() {
  state.settings = readStoredSettings();
}

// The defaults, when the stored record could not be applied at start.
export function loadDefaultSettings() {
  state.settings = readSettings({}, keyInForce());
}

// The key store answered after start-up: the record takes the key it holds.
// Every change of the key since then went through the store too (see
// api-key.js), so the answer is the key in force.
export function adoptApiKey(key) {
  if (!state.settings || state.settings.apiKey === key) return;
  const from = keyInForce();
  update({ apiKey: { from } }, () => {
    state.settings.apiKey = key;
  });
}

// The storage subscriber's part for the settings record (never the key,
// which the credential store keeps).
export function persistSettings(change) {
  if (change.settings) setItem(SETTINGS_STORAGE_KEY, settingsStorageText(state.settings));
}

// Changes settings in memory only, until the next save, whoever makes it.
export function changeSettings(patch, change = { display: true }) {
  update(change, () => Object.assign(state.settings, patch));
}

// Changes and stores the record. Resolves once the credential store has
// answered for the key; the record itself is in web storage (memory) at
// return.
export function saveSettings(patch = {}, change = {}) {
  update({ ...change, settings: true }, () => Object.assign(state.settings, patch));
  return storeApiKey(state.settings.apiKey);
}

// Puts `record` in force, in memory; the views apply it. Throws, with the
// record before it back in force and applied, when applying it throws.
export function replaceSettings(record) {
  const previous = state.settings;
  try {
    update({ display: true, theme: true, form: true }, () => {
      state.settings = record;
    });
  } catch (error) {
    try {
      update({ display: true, theme: true, form: true }, () => {
        state.settings = previous;
      });
    } catch (again) {
      console.error('Error restoring the settings in force:', again);
    }
    throw error;
  }
}
