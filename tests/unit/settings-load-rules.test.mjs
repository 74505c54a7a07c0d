import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  readSettings,
  defaultSettings,
  SETTINGS_KEYS,
  withoutApiKey,
  settingsStorageText,
  settingsExportText,
  mergeImportedSettings,
  storedApiKeyMember,
} from '../../src/public/scripts/settings/load-rules.js';

// The record as the user would see it after a first start.
const EXPECTED_DEFAULTS = {
  theme: 'dark-mode',
  settingsWindowed: false,
  apiKey: '',
  apiEndpoint: 'http://127.0.0.1:11434/api/chat',
  model: '',
  customModels: [],
  maxContextLength: 20,
  systemPrompt: 'You are a helpful assistant.',
  temperature: 0.8,
  displayMarkdown: true,
  showDialogueInfo: false,
  enableStreaming: true,
  showThinkingProcess: true,
  autoRunCode: false,
  autoScroll: true,
  syntaxHighlighting: true,
  fontSize: 'medium',
  compactMode: false,
  showTimestamps: false,
  showAvatars: false,
  enableAnimations: true,
  welcomeTitle: 'Hello, there',
  welcomeSubtitle: 'How can I help you today?',
  welcomeSuggestions: '',
  showDisclaimer: false,
  disclaimerText: 'Kestry may display inaccurate info, so double-check its responses.',
  thinkingMode: 'default',
  contextWindow: 0,
  modelInfo: {},
  mcpServers: [],
  toolRoundLimit: 10,
  desktopNotifications: true,
  systemPromptMode: 'custom',
  presets: [],
};

test('nothing stored gives every default, 34 keys in the record order', () => {
  for (const stored of [null, undefined, {}, [], 'text', 42]) {
    const record = readSettings(stored);
    assert.deepEqual(record, EXPECTED_DEFAULTS, `stored ${JSON.stringify(stored)}`);
    assert.deepEqual(Object.keys(record), Object.keys(EXPECTED_DEFAULTS));
  }
  assert.equal(SETTINGS_KEYS.length, 34);
  assert.deepEqual(defaultSettings(), EXPECTED_DEFAULTS);
});

test('records never share the default model list', () => {
  const a = readSettings({});
  a.customModels.push('llama3');
  assert.deepEqual(readSettings({}).customModels, []);
  assert.deepEqual(defaultSettings().customModels, []);
});

// [description, key, stored value (undefined = absent), expected setting]
const PRESET = {
  id: 'preset_1',
  name: 'Terse',
  systemPrompt: null,
  model: '',
  temperature: 0.2,
  thinkingMode: 'off',
  contextWindow: 8192,
};

const CASES = [
  // non-empty rule
  ['non-empty: absent theme gives the default', 'theme', undefined, 'dark-mode'],
  ['non-empty: empty theme gives the default', 'theme', '', 'dark-mode'],
  ['non-empty: null theme gives the default', 'theme', null, 'dark-mode'],
  ['non-empty: false theme gives the default', 'theme', false, 'dark-mode'],
  ['non-empty: a stored theme is kept', 'theme', 'light-mode', 'light-mode'],
  ['non-empty: an unknown theme reads as the default', 'theme', 'neon', 'dark-mode'],
  ['non-empty: empty font size gives medium', 'fontSize', '', 'medium'],
  ['non-empty: context length 0 gives 20', 'maxContextLength', 0, 20],
  ['non-empty: context length 5 is kept', 'maxContextLength', 5, 5],
  ['non-empty: text "0" is no whole number and reads as 20', 'maxContextLength', '0', 20],
  ['non-empty: temperature 0.3 is kept', 'temperature', 0.3, 0.3],
  ['non-empty: temperature 0 stays 0', 'temperature', 0, 0],
  ['non-empty: temperature -0 stays 0', 'temperature', -0, 0],
  ['non-empty: empty temperature gives 0.8', 'temperature', '', 0.8],
  ['non-empty: false temperature gives 0.8', 'temperature', false, 0.8],
  ['non-empty: null temperature gives 0.8', 'temperature', null, 0.8],
  ['non-empty: an empty model list counts as a value', 'customModels', [], []],
  ['non-empty: a model list is kept', 'customModels', ['a', 'b'], ['a', 'b']],
  ['non-empty: empty model gives empty', 'model', '', ''],
  ['non-empty: a model is kept', 'model', 'qwen3:8b', 'qwen3:8b'],
  // present rule
  ['present: empty endpoint stays empty', 'apiEndpoint', '', ''],
  ['present: empty system prompt stays empty', 'systemPrompt', '', ''],
  ['present: empty welcome title stays empty', 'welcomeTitle', '', ''],
  ['present: empty welcome subtitle stays empty', 'welcomeSubtitle', '', ''],
  ['present: empty disclaimer stays empty', 'disclaimerText', '', ''],
  ['present: null is no text and reads as the default', 'systemPrompt', null, 'You are a helpful assistant.'],
  ['present: absent endpoint gives the default', 'apiEndpoint', undefined, 'http://127.0.0.1:11434/api/chat'],
  ['present: a number suggestion reads as the default', 'welcomeSuggestions', 7, ''],
  // only-true rule
  ['only-true: true turns it on', 'showAvatars', true, true],
  ['only-true: text "true" leaves it off', 'showAvatars', 'true', false],
  ['only-true: 1 leaves it off', 'compactMode', 1, false],
  ['only-true: absent leaves it off', 'settingsWindowed', undefined, false],
  ['only-true: false leaves it off', 'showDisclaimer', false, false],
  // unless-false rule
  ['unless-false: false turns it off', 'displayMarkdown', false, false],
  ['unless-false: text "false" leaves it on', 'displayMarkdown', 'false', true],
  ['unless-false: 0 leaves it on', 'enableStreaming', 0, true],
  ['unless-false: null leaves it on', 'enableAnimations', null, true],
  ['unless-false: absent leaves it on', 'syntaxHighlighting', undefined, true],
  // keys that older records lack
  ['a record without a thinking mode asks for the model default', 'thinkingMode', undefined, 'default'],
  ['a stored thinking level is kept', 'thinkingMode', 'high', 'high'],
  ['a record without a context window leaves the server default', 'contextWindow', undefined, 0],
  ['a stored context window is kept', 'contextWindow', 32768, 32768],
  ['a record without model details has none', 'modelInfo', undefined, {}],
  ['a record from before notifications has them on', 'desktopNotifications', undefined, true],
  ['notifications switched off stay off', 'desktopNotifications', false, false],
  ['a record without a prompt mode sends its system prompt', 'systemPromptMode', undefined, 'custom'],
  ['a stored model default mode is kept', 'systemPromptMode', 'model-default', 'model-default'],
  ['an unknown prompt mode reads as the default', 'systemPromptMode', 'none', 'custom'],
  ['a record without presets has none', 'presets', undefined, []],
  ['a stored list of presets is kept', 'presets', [PRESET], [PRESET]],
  ['a list holding a broken preset reads as none', 'presets', [PRESET, { ...PRESET, id: 'x' }], []],
];

test('load rules, key by key', async (t) => {
  for (const [description, key, storedValue, expected] of CASES) {
    await t.test(description, () => {
      const stored = storedValue === undefined ? {} : { [key]: storedValue };
      const record = readSettings(stored);
      assert.deepEqual(record[key], expected);
      // Only the key under test moves away from its default.
      for (const other of SETTINGS_KEYS) {
        if (other !== key) assert.deepEqual(record[other], EXPECTED_DEFAULTS[other], other);
      }
    });
  }
});

test('unknown members are dropped and the order is the table order', () => {
  const record = readSettings({ zzz: 1, disclaimerText: 'd', theme: 'light-mode', oldSetting: true });
  assert.equal('zzz' in record, false);
  assert.equal('oldSetting' in record, false);
  assert.deepEqual(Object.keys(record), SETTINGS_KEYS);
});

test('the key comes from the credential store unless the record still holds one', () => {
  assert.equal(readSettings({}, 'sk-store').apiKey, 'sk-store');
  assert.equal(readSettings({ apiKey: 'sk-old' }, 'sk-store').apiKey, 'sk-old');
  assert.equal(readSettings({ apiKey: '' }, 'sk-store').apiKey, '');
  assert.equal(readSettings({ apiKey: null }, 'sk-store').apiKey, '');
  assert.equal(storedApiKeyMember({ apiKey: 'sk-old' }), 'sk-old');
  assert.equal(storedApiKeyMember({ theme: 'x' }), null);
  assert.equal(storedApiKeyMember([]), null);
});

test('stored and exported texts leave out the key and keep the order', () => {
  const record = { ...readSettings({}, 'sk-secret'), extra: 'kept' };
  const stored = JSON.parse(settingsStorageText(record));
  assert.equal('apiKey' in stored, false);
  assert.equal(settingsStorageText(record).includes('sk-secret'), false);
  assert.deepEqual(Object.keys(stored), [...SETTINGS_KEYS.filter((k) => k !== 'apiKey'), 'extra']);

  const exported = settingsExportText(readSettings({}, 'sk-secret'));
  assert.equal(exported.includes('sk-secret'), false);
  assert.equal(Object.keys(JSON.parse(exported)).length, 33);
  assert.match(exported, /^\{\n {2}"theme": "dark-mode",\n {2}"settingsWindowed": false,/);
  assert.match(exported, /\n {2}"customModels": \[\],\n/);
  assert.deepEqual(withoutApiKey({ apiKey: 'x', a: 1 }), { a: 1 });
});

test('an import lays its members over the stored record', () => {
  const base = readSettings({ fontSize: 'large' }, 'sk-kept');
  const merged = mergeImportedSettings(base, { theme: 'light-mode', newThing: 1, temperature: 0.2 });
  assert.equal(merged.theme, 'light-mode');
  assert.equal(merged.fontSize, 'large');
  assert.equal(merged.apiKey, 'sk-kept');
  assert.equal(merged.temperature, 0.2);
  assert.deepEqual(Object.keys(merged), [...SETTINGS_KEYS, 'newThing']);
  assert.equal(base.theme, 'dark-mode', 'the base is not changed');

  const proto = mergeImportedSettings(base, JSON.parse('{"__proto__": {"polluted": true}}'));
  assert.equal(Object.getPrototypeOf(proto), Object.prototype);
  assert.equal(proto.polluted, undefined);
  assert.equal({}.polluted, undefined);
});

test('an import of anything but an object is refused', () => {
  const base = readSettings({});
  for (const [text, pattern] of [
    ['[1,2]', /a list/],
    ['"dark"', /a string/],
    ['3', /a number/],
    ['null', /null/],
    ['true', /a boolean/],
  ]) {
    assert.throws(() => mergeImportedSettings(base, JSON.parse(text)), pattern, text);
  }
});
