// Which setting values an import accepts and a stored record keeps: exactly
// what the settings panel can produce. Anything else is refused on import and
// read back as the default, so that one odd value cannot stop start-up.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  readSettings,
  defaultSettings,
  mergeImportedSettings,
  settingProblem,
  everyKeyChecked,
  settingsExportText,
  SETTINGS_KEYS,
} from '../../src/public/scripts/settings/load-rules.js';

const PRESET = {
  id: 'preset_1',
  name: 'Terse',
  systemPrompt: null,
  model: 'qwen3:8b',
  temperature: 0.2,
  thinkingMode: 'off',
  contextWindow: 8192,
};

// [key, accepted values, refused values]
const CASES = [
  ['theme', ['light-mode', 'dark-mode', 'system-mode'], ['', ' ', 'neon', 'Light-Mode', null, 1, ['dark-mode']]],
  ['fontSize', ['small', 'medium', 'large'], ['', ' ', 'huge', 'medium ', null, 12, {}]],
  ['maxContextLength', [1, 20, 100], [0, 101, -1, 2.5, '20', null, NaN, Infinity]],
  ['temperature', [0, 0.1, 0.3, 0.1 + 0.2, 0.8, 1], [-0.1, 1.1, 0.25, 7, '0.5', null, NaN]],
  ['customModels', [[], ['llama3'], ['a', 'b:7b']], [['', 'a'], ['  '], [1], 'llama3', null, {}]],
  ['model', ['', 'qwen3:8b'], [null, 3, ['a']]],
  ['apiKey', ['', 'sk-1'], [null, 123, {}]],
  ['apiEndpoint', ['', 'http://127.0.0.1:11434/api/chat'], [null, 11434, false]],
  ['systemPrompt', ['', 'Be brief.'], [null, 0, []]],
  ['welcomeTitle', ['', 'Hi'], [null, 1]],
  ['welcomeSubtitle', ['', 'Hello'], [false]],
  ['welcomeSuggestions', ['', 'Tell a joke|bolt'], [7, ['a']]],
  ['disclaimerText', ['', 'Careful'], [null]],
  ['settingsWindowed', [true, false], ['true', 1, null, '']],
  ['enableStreaming', [true, false], ['false', 0, null]],
  ['compactMode', [true, false], ['yes']],
  ['thinkingMode', ['default', 'on', 'off', 'high', 'x'.repeat(64)], ['', 'x'.repeat(65), null, true, 2]],
  ['contextWindow', [0, 1, 32768, 10_000_000], [-1, 10_000_001, 1.5, '4096', null]],
  ['modelInfo', [{}, { 'qwen3:8b': { thinking: true } }], [[], null, 'x', 1]],
  [
    'mcpServers',
    [
      [],
      [
        {
          name: 'files',
          enabled: true,
          trusted: false,
          disabledTools: [],
          alwaysAllowTools: [],
          entry: { command: 'node', env: { KEY: null } },
        },
      ],
    ],
    [null, {}, 'files', [{ name: 'files' }], [null]],
  ],
  ['toolRoundLimit', [1, 10, 100], [0, 101, 2.5, '10', null]],
  ['systemPromptMode', ['custom', 'model-default'], ['', 'none', null, false]],
  [
    'presets',
    [[], [PRESET], [PRESET, { ...PRESET, id: 'preset_2', systemPrompt: 'Hi', tools: false }]],
    [
      {},
      [PRESET, PRESET],
      [{ ...PRESET, id: 'other_1' }],
      [{ ...PRESET, name: ' ' }],
      [{ ...PRESET, name: 'x'.repeat(81) }],
      [{ ...PRESET, model: null }],
      [{ ...PRESET, systemPrompt: 3 }],
      [{ ...PRESET, temperature: 1.5 }],
      [{ ...PRESET, thinkingMode: '' }],
      [{ ...PRESET, contextWindow: -1 }],
      [{ ...PRESET, tools: 'on' }],
      [null],
    ],
  ],
];

test('every key of the record has a check, so a new key cannot slip through unchecked', () => {
  assert.equal(everyKeyChecked(), true);
  const covered = new Set(CASES.map(([key]) => key));
  for (const key of SETTINGS_KEYS) {
    if (!covered.has(key))
      assert.equal(settingProblem(key, 'not a setting value'), 'true or false', `${key} is a switch`);
  }
});

test('values the panel can produce are accepted, others refused', async (t) => {
  for (const [key, accepted, refused] of CASES) {
    await t.test(key, () => {
      for (const value of accepted) assert.equal(settingProblem(key, value), null, `${key} = ${JSON.stringify(value)}`);
      for (const value of refused)
        assert.equal(typeof settingProblem(key, value), 'string', `${key} = ${JSON.stringify(value)}`);
    });
  }
});

test('members outside the table are not checked', () => {
  for (const value of [null, 1, 'x', [], {}]) assert.equal(settingProblem('someOtherMember', value), null);
});

test('an import with a refused value is refused whole, naming each bad member', async (t) => {
  const base = readSettings({ fontSize: 'large' }, 'sk-kept');
  const cases = [
    ['a blank font size', { fontSize: ' ' }, [/fontSize must be one of small, medium, large, not " "/]],
    [
      'a temperature out of range',
      { theme: 'light-mode', temperature: 7 },
      [/temperature must be a number from 0 to 1/],
    ],
    [
      'two bad members',
      { maxContextLength: 0, showAvatars: 'true', theme: 'light-mode' },
      [/maxContextLength must be a whole number from 1 to 100, not 0/, /showAvatars must be true or false, not "true"/],
    ],
    ['a key that is not text', { apiKey: 42 }, [/apiKey must be text/]],
    ['a long value is cut short in the message', { thinkingMode: 'y'.repeat(100) }, [/not "y{39}…/]],
    [
      'a preset that does not fit is named',
      { presets: [PRESET, { ...PRESET, id: 'preset_2', temperature: 3 }] },
      [/presets: must be a list of presets \(preset 2 has a temperature that is not a number from 0 to 1/],
    ],
  ];
  for (const [name, imported, patterns] of cases) {
    await t.test(name, () => {
      let error;
      assert.throws(
        () => mergeImportedSettings(base, imported),
        (thrown) => {
          error = thrown;
          return true;
        },
      );
      for (const pattern of patterns) assert.match(error.message, pattern);
      assert.equal(error.message.includes('theme'), false, 'a fine member is not named');
    });
  }
  assert.equal(base.fontSize, 'large', 'the base is not changed');
});

test('a stored value the panel could not produce reads as the default', async (t) => {
  const defaults = defaultSettings();
  const cases = [
    ['fontSize', ' '],
    ['fontSize', 'huge'],
    ['theme', 'neon'],
    ['maxContextLength', 500],
    ['maxContextLength', '5'],
    ['temperature', 3],
    ['customModels', 'llama3'],
    ['customModels', [null]],
    ['showAvatars', 'true'],
    ['welcomeTitle', 42],
    ['systemPrompt', null],
    ['apiEndpoint', {}],
    ['thinkingMode', 'x'.repeat(65)],
    ['contextWindow', -5],
    ['modelInfo', ['a']],
  ];
  for (const [key, value] of cases) {
    await t.test(`${key} = ${JSON.stringify(value)}`, () => {
      const record = readSettings({ [key]: value });
      assert.deepEqual(record[key], defaults[key]);
      assert.deepEqual(record, defaults, 'the other keys are untouched');
    });
  }
  await t.test('fine values next to a bad one are kept', () => {
    const record = readSettings({ fontSize: ' ', theme: 'light-mode', temperature: 0.2, customModels: ['a'] });
    assert.deepEqual(
      [record.fontSize, record.theme, record.temperature, record.customModels],
      ['medium', 'light-mode', 0.2, ['a']],
    );
  });
});

test('an exported file imports again unchanged', () => {
  const records = [
    defaultSettings(),
    readSettings({
      theme: 'system-mode',
      fontSize: 'small',
      customModels: ['a', 'b'],
      model: 'b',
      maxContextLength: 100,
      temperature: 0,
      settingsWindowed: true,
      welcomeSuggestions: 'x|bolt',
      thinkingMode: 'high',
      contextWindow: 8192,
    }),
  ];
  for (const record of records) {
    const merged = mergeImportedSettings(defaultSettings(), JSON.parse(settingsExportText(record)));
    assert.deepEqual(merged, { ...record, apiKey: '' });
  }
});
