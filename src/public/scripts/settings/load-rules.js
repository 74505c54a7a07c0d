// The settings record: its keys in their stored order, their defaults, and
// how a stored record is read back. No DOM, no storage: callers hand in the
// parsed record and get a plain object back.

export const SETTINGS_STORAGE_KEY = 'ai-assistant-settings';
export const SETTINGS_FILE_NAME = 'kestry-settings.json';

// How a stored value becomes a setting.
export const RULE = Object.freeze({
  PRESENT: 'present',        // stored value whenever the key exists
  NON_EMPTY: 'non-empty',    // stored value unless '', 0, false, null or absent
  ONLY_TRUE: 'only-true',    // true only for the boolean true
  UNLESS_FALSE: 'unless-false', // false only for the boolean false
  SECRET: 'secret',          // kept in the credential store, not in the record
});

// [key, default, rule] in the record's order; the order is also the order of
// the members in storage and in an exported file.
const TABLE = [
  ['theme', 'dark-mode', RULE.NON_EMPTY],
  ['settingsWindowed', false, RULE.ONLY_TRUE],
  ['apiKey', '', RULE.SECRET],
  ['apiEndpoint', 'http://127.0.0.1:11434/api/chat', RULE.PRESENT],
  ['model', '', RULE.NON_EMPTY],
  ['customModels', [], RULE.NON_EMPTY],
  ['maxContextLength', 20, RULE.NON_EMPTY],
  ['systemPrompt', 'You are a helpful assistant.', RULE.PRESENT],
  ['temperature', 0.8, RULE.NON_EMPTY],
  ['displayMarkdown', true, RULE.UNLESS_FALSE],
  ['showDialogueInfo', false, RULE.ONLY_TRUE],
  ['enableStreaming', true, RULE.UNLESS_FALSE],
  ['showThinkingProcess', true, RULE.UNLESS_FALSE],
  ['autoRunCode', false, RULE.ONLY_TRUE],
  ['autoScroll', true, RULE.UNLESS_FALSE],
  ['syntaxHighlighting', true, RULE.UNLESS_FALSE],
  ['fontSize', 'medium', RULE.NON_EMPTY],
  ['compactMode', false, RULE.ONLY_TRUE],
  ['showTimestamps', false, RULE.ONLY_TRUE],
  ['showAvatars', false, RULE.ONLY_TRUE],
  ['enableAnimations', true, RULE.UNLESS_FALSE],
  ['welcomeTitle', 'Hello, there', RULE.PRESENT],
  ['welcomeSubtitle', 'How can I help you today?', RULE.PRESENT],
  ['welcomeSuggestions', '', RULE.PRESENT],
  ['showDisclaimer', false, RULE.ONLY_TRUE],
  ['disclaimerText', 'Kestry may display inaccurate info, so double-check its responses.', RULE.PRESENT],
];

export const SETTINGS_KEYS = Object.freeze(TABLE.map(([key]) => key));

const hasOwn = (obj, key) => Object.prototype.hasOwnProperty.call(obj, key);

// Lists are copied so that no two records ever share one.
function fresh(value) {
  return Array.isArray(value) ? [...value] : value;
}

export function defaultSettings() {
  const record = {};
  for (const [key, fallback] of TABLE) record[key] = fresh(fallback);
  return record;
}

function readValue(key, fallback, rule, stored) {
  const present = hasOwn(stored, key);
  const value = stored[key];
  switch (rule) {
    case RULE.PRESENT:
      return present ? value : fresh(fallback);
    case RULE.ONLY_TRUE:
      return value === true;
    case RULE.UNLESS_FALSE:
      return value !== false;
    case RULE.NON_EMPTY:
      // A temperature of 0 is a real choice (deterministic answers), so a
      // stored number 0 survives here; everywhere else 0 means "unset".
      if (key === 'temperature' && value === 0) return 0;
      if (!present || value === '' || value === 0 || value === false || value === null) {
        return fresh(fallback);
      }
      return value;
    default:
      return fresh(fallback);
  }
}

function isRecord(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

// Builds the record from the parsed stored JSON (anything; only an object
// contributes) and the key from the credential store. A stored `apiKey`
// member left over from older records wins over `apiKey`, so that it can be
// moved into the credential store. Keys outside the table are dropped.
export function readSettings(stored, apiKey = '') {
  const source = isRecord(stored) ? stored : {};
  const record = {};
  for (const [key, fallback, rule] of TABLE) {
    if (rule === RULE.SECRET) {
      record[key] = hasOwn(source, 'apiKey') ? keyText(source.apiKey) : keyText(apiKey);
    } else {
      record[key] = readValue(key, fallback, rule, source);
    }
  }
  return record;
}

function keyText(value) {
  if (value === undefined || value === null) return '';
  return typeof value === 'string' ? value : String(value);
}

// The stored record leaves out the key but keeps every other member in the
// record's order, including members an import added.
export function withoutApiKey(record) {
  const out = {};
  for (const key of Object.keys(record)) {
    if (key !== 'apiKey') out[key] = record[key];
  }
  return out;
}

export function settingsStorageText(record) {
  return JSON.stringify(withoutApiKey(record));
}

export function settingsExportText(record) {
  return JSON.stringify(withoutApiKey(record), null, 2);
}

export function storedApiKeyMember(stored) {
  return isRecord(stored) && hasOwn(stored, 'apiKey') ? keyText(stored.apiKey) : null;
}

// Lays an imported file's object over the stored record. Anything but a JSON
// object is refused before it can change a setting; values inside are taken
// as they stand.
export function mergeImportedSettings(base, imported) {
  if (!isRecord(imported)) {
    const what = Array.isArray(imported) ? 'a list' : imported === null ? 'null' : `a ${typeof imported}`;
    throw new Error(`the file holds ${what}, not a settings object`);
  }
  const merged = { ...base };
  for (const key of Object.keys(imported)) {
    // Defined as own data so that a member named "__proto__" stays a member.
    Object.defineProperty(merged, key, {
      value: imported[key], enumerable: true, writable: true, configurable: true,
    });
  }
  return merged;
}
