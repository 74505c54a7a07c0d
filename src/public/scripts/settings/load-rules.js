// The settings record: its keys in their stored order, their defaults, and
// how a stored record is read back. No DOM, no storage: callers hand in the
// parsed record and get a plain object back.
import { serverListProblem } from './mcp-servers.js';

import { SYSTEM_PROMPT_MODES } from './chat-options.js';
import { presetsProblem } from './preset-rules.js';

export const SETTINGS_STORAGE_KEY = 'ai-assistant-settings';
export const SETTINGS_FILE_NAME = 'kestry-settings.json';

// How a stored value becomes a setting.
export const RULE = Object.freeze({
  PRESENT: 'present', // stored value whenever the key exists
  NON_EMPTY: 'non-empty', // stored value unless '', 0, false, null or absent
  ONLY_TRUE: 'only-true', // true only for the boolean true
  UNLESS_FALSE: 'unless-false', // false only for the boolean false
  SECRET: 'secret', // kept in the credential store, not in the record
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
  // Added later; older records lack them and read as the defaults.
  ['thinkingMode', 'default', RULE.NON_EMPTY], // 'default' | 'on' | 'off' | a level the model lists
  ['contextWindow', 0, RULE.NON_EMPTY], // tokens; 0 leaves the server's default
  ['modelInfo', {}, RULE.NON_EMPTY], // what the last scan learnt of each model, by name
  ['mcpServers', [], RULE.PRESENT], // the Tools section's servers (docs/mcp-bridge.md)
  ['toolRoundLimit', 10, RULE.NON_EMPTY], // rounds of tool calls one prompt may take
  ['desktopNotifications', true, RULE.UNLESS_FALSE], // while the window is in the background
  ['systemPromptMode', 'custom', RULE.NON_EMPTY], // 'custom' sends systemPrompt, 'model-default' none
  ['presets', [], RULE.NON_EMPTY], // named sets of a chat's values (preset-rules.js)
];

export const SETTINGS_KEYS = Object.freeze(TABLE.map(([key]) => key));

// What the settings panel can produce for each key, as [test, what is allowed].
// An imported value outside it is refused and a stored one reads as the
// default: a blank font size once made applying the display settings throw at
// every start. Switches (only-true and unless-false keys) take booleans; every
// other key of the table needs a row here.
const oneOf = (...values) => [(value) => values.includes(value), `one of ${values.join(', ')}`];
const wholeNumber = (min, max) => [
  (value) => Number.isInteger(value) && value >= min && value <= max,
  `a whole number from ${min} to ${max}`,
];
const ANY_TEXT = [(value) => typeof value === 'string', 'text'];
const textUpTo = (max) => [
  (value) => typeof value === 'string' && value !== '' && value.length <= max,
  `text of 1 to ${max} characters`,
];
const SWITCH = [(value) => typeof value === 'boolean', 'true or false'];
const CHECKS = {
  theme: oneOf('light-mode', 'dark-mode', 'system-mode'),
  apiKey: ANY_TEXT,
  apiEndpoint: ANY_TEXT,
  model: ANY_TEXT,
  customModels: [
    (value) => Array.isArray(value) && value.every((name) => typeof name === 'string' && name.trim() !== ''),
    'a list of model names',
  ],
  maxContextLength: wholeNumber(1, 100),
  systemPrompt: ANY_TEXT,
  // The slider's steps; the tolerance absorbs binary fractions such as 0.30000000000000004.
  temperature: [
    (value) =>
      typeof value === 'number' && value >= 0 && value <= 1 && Math.abs(value * 10 - Math.round(value * 10)) < 1e-9,
    'a number from 0 to 1 in steps of 0.1',
  ],
  fontSize: oneOf('small', 'medium', 'large'),
  welcomeTitle: ANY_TEXT,
  welcomeSubtitle: ANY_TEXT,
  welcomeSuggestions: ANY_TEXT,
  disclaimerText: ANY_TEXT,
  thinkingMode: textUpTo(64),
  contextWindow: wholeNumber(0, 10_000_000),
  modelInfo: [isRecord, 'an object'],
  // The third member says what is wrong in words of its own, naming the
  // server and field.
  mcpServers: [(value) => serverListProblem(value) === null, 'a list of MCP servers', serverListProblem],
  toolRoundLimit: wholeNumber(1, 100),
  systemPromptMode: oneOf(...SYSTEM_PROMPT_MODES),
  presets: [
    (value) => presetsProblem(value) === null,
    'a list of presets',
    (value) => `must be ${presetsProblem(value)}`,
  ],
};

function checkFor(key) {
  if (hasOwn(CHECKS, key)) return CHECKS[key];
  const row = TABLE.find(([name]) => name === key);
  return row && (row[2] === RULE.ONLY_TRUE || row[2] === RULE.UNLESS_FALSE) ? SWITCH : null;
}

// Whether every key of the record has a check (a row added to the table
// without one would let any value through).
export function everyKeyChecked() {
  return TABLE.every(([key]) => checkFor(key) !== null);
}

// Null when `value` is one the panel could have given `key` (or the key is
// not a setting), else what is allowed.
export function settingProblem(key, value) {
  const check = checkFor(key);
  if (check === null || check[0](value)) return null;
  return check[1];
}

const hasOwn = (obj, key) => Object.prototype.hasOwnProperty.call(obj, key);

// Lists are copied so that no two records ever share one.
function fresh(value) {
  if (Array.isArray(value)) return [...value];
  if (value !== null && typeof value === 'object') return { ...value };
  return value;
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
      const value = readValue(key, fallback, rule, source);
      record[key] = settingProblem(key, value) === null ? value : fresh(fallback);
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

function describe(value) {
  const text = JSON.stringify(value) ?? String(value);
  return text.length > 40 ? `${text.slice(0, 40)}…` : text;
}

// Lays an imported file's object over the stored record. Anything but a JSON
// object, or a setting the panel could not have produced, is refused before
// it can change anything; members outside the table are taken as they stand.
export function mergeImportedSettings(base, imported) {
  if (!isRecord(imported)) {
    const what = Array.isArray(imported) ? 'a list' : imported === null ? 'null' : `a ${typeof imported}`;
    throw new Error(`the file holds ${what}, not a settings object`);
  }
  const problems = Object.keys(imported)
    .map((key) => [key, settingProblem(key, imported[key])])
    .filter(([, allowed]) => allowed !== null)
    .map(([key, allowed]) => {
      const explain = checkFor(key)[2];
      return explain
        ? `${key}: ${explain(imported[key])}`
        : `${key} must be ${allowed}, not ${describe(imported[key])}`;
    });
  if (problems.length > 0) throw new Error(problems.join('; '));
  const merged = { ...base };
  for (const key of Object.keys(imported)) {
    // Defined as own data so that a member named "__proto__" stays a member.
    Object.defineProperty(merged, key, {
      value: imported[key],
      enumerable: true,
      writable: true,
      configurable: true,
    });
  }
  return merged;
}
