// A chat's own values over the settings' defaults, and presets: what a
// request is built from, what a chat takes from a preset, new and copied
// presets.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  chatSettings,
  chatModel,
  ownChatOptions,
  hasOwnOptions,
} from '../../src/public/scripts/settings/chat-options.js';
import {
  copyName,
  duplicatePresetOf,
  newPreset,
  presetChatValues,
  presetsProblem,
} from '../../src/public/scripts/settings/preset-rules.js';
import { defaultSettings } from '../../src/public/scripts/settings/load-rules.js';
import { buildRequestBody } from '../../src/public/scripts/engine/request.js';

const settings = { ...defaultSettings(), model: 'default-model', systemPrompt: 'Be brief.', temperature: 0.8 };
const history = [{ role: 'user', content: 'Hi', timestamp: 1 }];

test('the request takes the chat values over the defaults, each on its own', async (t) => {
  const cases = [
    [
      'an old chat without values uses every default',
      {},
      { model: 'default-model', system: 'Be brief.', temperature: 0.8 },
    ],
    ['its own model', { model: 'qwen3:8b' }, { model: 'qwen3:8b', system: 'Be brief.', temperature: 0.8 }],
    ['an empty own model means none chosen', { model: '' }, { model: 'default-model', system: 'Be brief.' }],
    ['its own prompt, even empty', { systemPrompt: '' }, { system: '' }],
    ['the model default sends no system message', { systemPrompt: null }, { system: undefined }],
    ['its own temperature, 0 included', { temperature: 0 }, { temperature: 0 }],
    ['its own context window', { contextWindow: 4096 }, { numCtx: 4096 }],
    ['its own thinking', { thinkingMode: 'off' }, { think: false }],
    // A hand-edited record must not send nonsense: the default stands in.
    [
      'a value of the wrong form is left out',
      { temperature: '0.1', model: 7, systemPrompt: 3 },
      {
        model: 'default-model',
        system: 'Be brief.',
        temperature: 0.8,
      },
    ],
  ];
  for (const [name, own, expected] of cases) {
    await t.test(name, () => {
      const body = buildRequestBody(chatSettings(settings, { name: 'c', history, ...own }), history);
      const system = body.messages.find((m) => m.role === 'system');
      if ('model' in expected) assert.equal(body.model, expected.model);
      if ('system' in expected) assert.equal(system?.content, expected.system);
      if (expected.system === undefined && 'system' in expected) assert.equal(body.messages[0].role, 'user');
      if ('temperature' in expected) assert.equal(body.options.temperature, expected.temperature);
      if ('numCtx' in expected) assert.equal(body.options.num_ctx, expected.numCtx);
      if ('think' in expected) assert.equal(body.think, expected.think);
    });
  }
});

test('the settings default can be the model default too, and a chat can still send its own', () => {
  const modelDefault = { ...settings, systemPromptMode: 'model-default' };
  assert.equal(buildRequestBody(chatSettings(modelDefault, null), history).messages[0].role, 'user');
  const own = chatSettings(modelDefault, { systemPrompt: 'Mine' });
  assert.deepEqual(buildRequestBody(own, history).messages[0], { role: 'system', content: 'Mine' });
});

test('which model a chat uses, and whether it has values of its own', () => {
  assert.equal(chatModel(settings, undefined), 'default-model');
  assert.equal(chatModel({ model: '' }, { model: 'x' }), 'x');
  assert.equal(chatModel({}, {}), '');
  assert.deepEqual(ownChatOptions({ model: 'x', name: 'c', presetName: 'p' }), { model: 'x' });
  assert.equal(hasOwnOptions({ model: 'x' }), false);
  assert.equal(hasOwnOptions({ systemPrompt: null }), true);
});

const PRESET = {
  id: 'preset_5',
  name: 'Coder',
  systemPrompt: 'Write code.',
  model: 'qwen2.5-coder:7b',
  temperature: 0.2,
  thinkingMode: 'off',
  contextWindow: 16384,
};

test('a chat takes copies of the preset values, its model only when the preset names one', () => {
  const values = presetChatValues(PRESET);
  assert.deepEqual(values, {
    presetName: 'Coder',
    systemPrompt: 'Write code.',
    temperature: 0.2,
    thinkingMode: 'off',
    contextWindow: 16384,
    model: 'qwen2.5-coder:7b',
  });
  assert.equal('model' in presetChatValues({ ...PRESET, model: '' }), false);
  // The tools switch: on clears the chat's "off", off sets it, absent leaves it.
  assert.deepEqual(
    [true, false, undefined].map((tools) => {
      const values = presetChatValues({ ...PRESET, tools });
      return [Object.hasOwn(values, 'toolsOff'), values.toolsOff];
    }),
    [
      [true, undefined],
      [true, true],
      [false, undefined],
    ],
  );
  assert.equal(presetChatValues({ ...PRESET, systemPrompt: null }).systemPrompt, null);
});

test('a new preset holds the defaults in force, under a fresh id', () => {
  const made = newPreset([PRESET, { ...PRESET, id: 'preset_100' }], 100, settings, 'Mine');
  assert.equal(made.id, 'preset_101');
  assert.deepEqual(
    { ...made, id: undefined },
    {
      id: undefined,
      name: 'Mine',
      systemPrompt: 'Be brief.',
      model: 'default-model',
      temperature: 0.8,
      thinkingMode: 'default',
      contextWindow: 0,
    },
  );
  assert.equal(newPreset([], 1, { ...settings, systemPromptMode: 'model-default' }, 'M').systemPrompt, null);
  assert.equal(presetsProblem([made, PRESET]), null);
});

test('a copy gets a name the list does not hold, and shares nothing with the original', () => {
  assert.equal(copyName('Coder', [PRESET]), 'Coder (copy)');
  assert.equal(copyName('Coder', [PRESET, { ...PRESET, name: 'Coder (copy)' }]), 'Coder (copy 2)');
  assert.ok(copyName('x'.repeat(80), []).length <= 80);
  const withTools = { ...PRESET, tools: false };
  const copy = duplicatePresetOf(withTools, [withTools], 7);
  assert.notEqual(copy.id, PRESET.id);
  assert.equal(copy.tools, false);
  copy.temperature = 1;
  assert.equal(withTools.temperature, 0.2);
  assert.equal(presetsProblem([withTools, copy]), null);
});
