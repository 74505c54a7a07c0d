// Presets and a chat's own values as a user meets them: made, edited,
// copied and deleted in the settings panel, picked for a chat from the
// header, a chat's values edited in place, the model's own default prompt,
// and presets in the settings file; each checked in the requests that go out.
import fs from 'node:fs/promises';
import { test, expect, expectToast, inMemory, storedItems, SETTINGS_KEY } from './fixtures.mjs';
import { ollamaStream } from '../support/fake-chat-server.mjs';
import { settingsFor, startChat, send, turnEnded, chatRecord, SESSION_A, SESSION_B } from './turns-support.mjs';
import { openSidebar } from './sessions-support.mjs';
import { importSettingsFile } from './settings-support.mjs';

const MODELS = ['gemma3:4b', 'llama3.2:3b', 'qwen3:8b'];
const reply = (text) => ({ contentType: 'application/x-ndjson', body: ollamaStream([text]) });
const chatBodies = (server) => server.requests.filter((r) => r.path === '/api/chat').map((r) => r.json);
const systemOf = (body) => body.messages.filter((m) => m.role === 'system').map((m) => m.content);
const dialog = (page) => page.locator('#custom-modal-overlay');

const PRESET = {
  id: 'preset_1',
  name: 'Terse',
  systemPrompt: 'Answer in one line.',
  model: 'gemma3:4b',
  temperature: 0.3,
  thinkingMode: 'off',
  contextWindow: 8192,
};

async function openPresets(page) {
  await page.locator('#settings-button').click();
  await page.locator('.settings-nav-item[data-section="customization"]').click();
  await expect(page.locator('#preset-list')).toBeVisible();
}

const presetRows = (page) => page.locator('#preset-list .preset-row .preset-name');

async function fillPresetDialog(page, { name, model, prompt, temperature, thinking, contextWindow }) {
  const box = dialog(page);
  if (name !== undefined) await box.getByLabel('Name').fill(name);
  if (model !== undefined) await box.getByLabel('Model').selectOption(model);
  if (prompt === null) await box.getByLabel('System prompt kind').selectOption('model-default');
  else if (prompt !== undefined) {
    await box.getByLabel('System prompt kind').selectOption('custom');
    await box.locator('#option-prompt').fill(prompt);
  }
  if (temperature !== undefined) await box.locator('#option-temperature').fill(String(temperature));
  if (thinking !== undefined) await box.getByLabel('Thinking').selectOption(thinking);
  if (contextWindow !== undefined) await box.getByLabel('Context window (tokens)').fill(String(contextWindow));
}

async function confirmDialog(page) {
  await dialog(page).locator('.modal-confirm-btn').click();
  await expect(dialog(page)).toHaveCount(0);
}

async function pickPreset(page, name) {
  await page.getByRole('button', { name: /^Preset: / }).click();
  await page.getByRole('listbox', { name: 'Presets' }).getByRole('option', { name }).click();
}

const storedSettings = async (page) => JSON.parse((await storedItems(page))[SETTINGS_KEY] ?? '{}');

test('a preset made in the settings goes into a chat; editing it later leaves that chat as it was', async ({
  app,
  page,
  chatServer,
}) => {
  await startChat(app, { settings: settingsFor(chatServer, { customModels: MODELS, model: 'llama3.2:3b' }) });
  await openPresets(page);
  await expect(page.locator('#preset-list')).toHaveText('No presets yet.');
  await page.getByRole('button', { name: 'New Preset' }).click();
  await expect(dialog(page).getByLabel('Name')).toBeFocused();
  await fillPresetDialog(page, {
    name: 'Terse',
    model: 'gemma3:4b',
    prompt: 'Answer in one line.',
    temperature: 0.3,
    thinking: 'off',
    contextWindow: 8192,
  });
  await confirmDialog(page);
  await expectToast(page, 'success', 'Preset "Terse" created');
  await expect(presetRows(page)).toHaveText(['Terse']);
  await expect
    .poll(async () => (await storedSettings(page)).presets?.map(({ id, ...rest }) => rest))
    .toEqual([{ ...PRESET, id: undefined }].map(({ id, ...rest }) => rest));
  await page.locator('.close-settings-panel').click();

  await pickPreset(page, 'Terse');
  await expectToast(page, 'success', 'Preset "Terse" applied to this chat');
  await expect(page.getByRole('button', { name: /^Preset: / })).toHaveAccessibleName('Preset: Terse');
  await expect(page.getByRole('button', { name: /^Model: / })).toHaveAccessibleName('Model: gemma3:4b');
  chatServer.reply(reply('One.'), reply('Two.'), reply('Three.'));
  await send(page, 'First chat');
  await turnEnded(page);

  // The preset changes afterwards.
  await openPresets(page);
  await page.getByRole('button', { name: 'Edit Terse' }).click();
  await fillPresetDialog(page, { prompt: 'Changed.', temperature: 0.9 });
  await confirmDialog(page);
  await expectToast(page, 'success', 'Preset "Terse" saved');
  await page.locator('.close-settings-panel').click();

  await send(page, 'Still the first chat');
  await turnEnded(page);

  await openSidebar(page);
  await page.locator('.new-session-button').click();
  await pickPreset(page, 'Terse');
  await send(page, 'A second chat');
  await turnEnded(page);

  const bodies = chatBodies(chatServer);
  expect(bodies.map((b) => [b.model, systemOf(b), b.options.temperature, b.options.num_ctx, b.think])).toEqual([
    ['gemma3:4b', ['Answer in one line.'], 0.3, 8192, false],
    ['gemma3:4b', ['Answer in one line.'], 0.3, 8192, false],
    ['gemma3:4b', ['Changed.'], 0.9, 8192, false],
  ]);
});

test('presets are copied and deleted in the settings, and a deleted one stays in the chats made from it', async ({
  app,
  page,
  chatServer,
}) => {
  await startChat(app, { settings: settingsFor(chatServer, { customModels: MODELS, presets: [PRESET] }) });
  await pickPreset(page, 'Terse');
  await openPresets(page);
  await page.getByRole('button', { name: 'Duplicate Terse', exact: true }).click();
  await page.getByRole('button', { name: 'Duplicate Terse', exact: true }).click();
  await expect(presetRows(page)).toHaveText(['Terse', 'Terse (copy 2)', 'Terse (copy)']);
  const copies = (await inMemory(page, 'settings')).presets;
  expect(new Set(copies.map((p) => p.id)).size).toBe(3);
  expect(copies.map(({ id, name, ...values }) => values)).toEqual(
    Array(3)
      .fill({ ...PRESET, id: undefined, name: undefined })
      .map(({ id, name, ...v }) => v),
  );

  await page.getByRole('button', { name: 'Delete Terse', exact: true }).click();
  await expect(dialog(page).locator('h4')).toHaveText('Delete the preset "Terse"?');
  await confirmDialog(page);
  await expectToast(page, 'success', 'Preset "Terse" deleted');
  await expect(presetRows(page)).toHaveText(['Terse (copy 2)', 'Terse (copy)']);
  await expect
    .poll(async () => (await storedSettings(page)).presets.map((p) => p.name))
    .toEqual(['Terse (copy 2)', 'Terse (copy)']);
  await page.locator('.close-settings-panel').click();

  // The chat keeps what it copied.
  await expect(page.getByRole('button', { name: /^Preset: / })).toHaveAccessibleName('Preset: Terse');
  chatServer.reply(reply('ok'));
  await send(page, 'Go');
  await turnEnded(page);
  expect(systemOf(chatBodies(chatServer)[0])).toEqual(['Answer in one line.']);
});

test("a chat's own values are edited from the header and can go back to the defaults", async ({
  app,
  page,
  chatServer,
}) => {
  await startChat(app, {
    settings: settingsFor(chatServer, { customModels: MODELS, model: 'qwen3:8b', temperature: 0.8 }),
  });
  const options = page.getByRole('button', { name: "This chat's settings" });
  await options.click();
  await expect(dialog(page).locator('#option-prompt')).toHaveValue('Be brief.');
  await fillPresetDialog(page, { prompt: 'Speak like a pirate.', temperature: 0.1, contextWindow: 4096 });
  await confirmDialog(page);
  await expect(options).toBeFocused();
  await expect(options).toHaveClass(/\bcustomised\b/);
  chatServer.reply(reply('Arr'), reply('Plain'), reply('Other'));
  await send(page, 'Hello');
  await turnEnded(page);

  await options.click();
  await expect(dialog(page).locator('#option-prompt')).toHaveValue('Speak like a pirate.');
  await dialog(page).getByRole('button', { name: 'Use the defaults' }).click();
  await expect(dialog(page).locator('#option-prompt')).toHaveValue('Be brief.');
  await confirmDialog(page);
  await expect(options).not.toHaveClass(/\bcustomised\b/);
  await send(page, 'Again');
  await turnEnded(page);

  // A cancelled dialog changes nothing.
  await options.click();
  await fillPresetDialog(page, { prompt: 'Never sent.' });
  await dialog(page).locator('.modal-cancel-btn').click();
  await send(page, 'Once more');
  await turnEnded(page);

  const bodies = chatBodies(chatServer);
  expect(bodies.map((b) => [systemOf(b), b.options.temperature, b.options.num_ctx])).toEqual([
    [['Speak like a pirate.'], 0.1, 4096],
    [['Be brief.'], 0.8, undefined],
    [['Be brief.'], 0.8, undefined],
  ]);
});

test.describe('the model default system prompt', () => {
  test('a chat set to the model default sends no system message; an empty prompt still sends one', async ({
    app,
    page,
    chatServer,
  }) => {
    await startChat(app, { settings: settingsFor(chatServer, { customModels: MODELS, systemPrompt: '' }) });
    chatServer.reply(reply('a'), reply('b'));
    await send(page, 'With an empty prompt');
    await turnEnded(page);
    await page.getByRole('button', { name: "This chat's settings" }).click();
    await fillPresetDialog(page, { prompt: null });
    await expect(dialog(page).locator('#option-prompt')).toBeDisabled();
    await confirmDialog(page);
    await send(page, 'With none');
    await turnEnded(page);
    const bodies = chatBodies(chatServer);
    expect(bodies.map(systemOf)).toEqual([[''], []]);
    expect(bodies[1].messages[0]).toMatchObject({ role: 'user' });
  });

  test('the settings default can be the model default, saved from the panel', async ({ app, page, chatServer }) => {
    await startChat(app, { settings: settingsFor(chatServer, { customModels: MODELS }) });
    await page.locator('#settings-button').click();
    await page.locator('.settings-nav-item[data-section="customization"]').click();
    await page.getByLabel('System prompt kind').selectOption('model-default');
    await page.locator('#save-settings-btn').click();
    chatServer.reply(reply('a'));
    await send(page, 'Hi');
    await turnEnded(page);
    expect(systemOf(chatBodies(chatServer)[0])).toEqual([]);
    await expect.poll(async () => (await storedSettings(page)).systemPromptMode).toBe('model-default');
  });
});

test.describe('presets in the settings file', () => {
  test('an export holds them and an import brings them back', async ({ app, page, chatServer }) => {
    await startChat(app, { settings: settingsFor(chatServer, { customModels: MODELS, presets: [PRESET] }) });
    await page.locator('#settings-button').click();
    await page.locator('.settings-nav-item[data-section="data-management"]').click();
    const downloaded = page.waitForEvent('download');
    await page.locator('#export-settings-btn').click();
    const exported = JSON.parse(await fs.readFile(await (await downloaded).path(), 'utf8'));
    expect(exported.presets).toEqual([PRESET]);

    const other = { ...PRESET, id: 'preset_2', name: 'Creative', systemPrompt: null, model: '', temperature: 1 };
    await importSettingsFile(page, JSON.stringify({ ...exported, presets: [other] }));
    await expectToast(page, 'success', '设置导入成功');
    await page.locator('.settings-nav-item[data-section="customization"]').click();
    await expect(presetRows(page)).toHaveText(['Creative']);
    await expect.poll(async () => (await storedSettings(page)).presets).toEqual([other]);
  });

  test('a file with a preset that does not fit is refused whole', async ({ app, page, chatServer }) => {
    await startChat(app, { settings: settingsFor(chatServer, { customModels: MODELS, presets: [PRESET] }) });
    await page.locator('#settings-button').click();
    await page.locator('.settings-nav-item[data-section="data-management"]').click();
    await importSettingsFile(
      page,
      JSON.stringify({ theme: 'light-mode', presets: [PRESET, { ...PRESET, id: 'preset_9', temperature: 5 }] }),
    );
    await expectToast(page, 'error', /^导入设置失败: presets: must be a list of presets \(preset 2 has a temperature/);
    expect((await inMemory(page, 'settings')).presets).toEqual([PRESET]);
    await expect(page.locator('body')).not.toHaveClass(/\blight-mode\b/);
  });
});

test("a preset's tools switch sets the chat's, and one without leaves it", async ({ app, page, chatServer }) => {
  const off = { ...PRESET, id: 'preset_2', name: 'No tools', tools: false };
  const on = { ...PRESET, id: 'preset_3', name: 'With tools', tools: true };
  await startChat(app, { settings: settingsFor(chatServer, { customModels: MODELS, presets: [PRESET, off, on] }) });
  const toolsSwitch = page.locator('#chat-tools-toggle');
  const chatToolsOff = async () => (await inMemory(page, 'sessions'))[SESSION_A].toolsOff === true;
  for (const [name, pressed] of [
    ['No tools', 'false'],
    ['Terse', 'false'],
    ['With tools', 'true'],
    ['Terse', 'true'],
  ]) {
    await pickPreset(page, name);
    await expect(toolsSwitch, name).toHaveAttribute('aria-pressed', pressed);
    expect(await chatToolsOff(), name).toBe(pressed === 'false');
  }
});

test("a chats file keeps each chat's own values, and a file without them still imports", async ({
  app,
  page,
  chatServer,
}) => {
  const own = {
    model: 'qwen3:8b',
    systemPrompt: null,
    temperature: 0.1,
    thinkingMode: 'off',
    contextWindow: 4096,
    presetName: 'Terse',
  };
  const history = [
    { role: 'user', content: 'Before', timestamp: 1_700_000_001_000 },
    { role: 'assistant', content: 'Yes', timestamp: 1_700_000_002_000 },
  ];
  const settings = settingsFor(chatServer, { customModels: MODELS, model: 'llama3.2:3b' });
  await startChat(app, { settings, sessions: { [SESSION_A]: { ...chatRecord('Own values', { history }), ...own } } });
  await page.locator('#settings-button').click();
  await page.locator('.settings-nav-item[data-section="data-management"]').click();
  const downloaded = page.waitForEvent('download');
  await page.locator('#export-all-chats-btn').click();
  const exported = JSON.parse(await fs.readFile(await (await downloaded).path(), 'utf8'));
  expect(exported[SESSION_A]).toMatchObject(own);

  // Another profile: the exported chat and one from a file of before.
  const OLD = 'session_1600000000000';
  await startChat(app, {
    settings,
    sessions: { [SESSION_B]: chatRecord('Here before', { timestamp: 1_600_000_000_001 }) },
    current: SESSION_B,
  });
  await page.locator('#settings-button').click();
  await page.locator('.settings-nav-item[data-section="data-management"]').click();
  const chooserShown = page.waitForEvent('filechooser');
  await page.locator('#import-all-chats-btn').click();
  const file = { ...exported, [OLD]: chatRecord('From an older file', { history, timestamp: 1_600_000_000_000 }) };
  await (
    await chooserShown
  ).setFiles({
    name: 'chats.json',
    mimeType: 'application/json',
    buffer: Buffer.from(JSON.stringify(file)),
  });
  await expectToast(page, 'success', '对话导入成功');
  await page.locator('.close-settings-panel').click();
  await expect(page.getByRole('button', { name: /^Model: / })).toHaveAccessibleName('Model: qwen3:8b');
  await expect(page.getByRole('button', { name: /^Preset: / })).toHaveAccessibleName('Preset: Terse');
  chatServer.reply(reply('a'), reply('b'));
  await send(page, 'Imported');
  await turnEnded(page);

  await openSidebar(page);
  await page.locator(`.chat-session-list li[data-session-id="${OLD}"]`).click();
  await expect(page.getByRole('button', { name: /^Model: / })).toHaveAccessibleName('Model: llama3.2:3b');
  await send(page, 'Old');
  await turnEnded(page);

  const bodies = chatBodies(chatServer);
  expect(
    bodies.map((b) => [b.model, systemOf(b), b.options.temperature, b.options.num_ctx ?? null, b.think ?? null]),
  ).toEqual([
    ['qwen3:8b', [], 0.1, 4096, false],
    ['llama3.2:3b', ['Be brief.'], 0.8, null, null],
  ]);
});

test('the preset list in the header leads to the presets in the settings', async ({ app, page, chatServer }) => {
  await startChat(app, { settings: settingsFor(chatServer, { customModels: MODELS }) });
  await expect(page.getByRole('button', { name: /^Preset: / })).toHaveAccessibleName('Preset: none');
  await page.getByRole('button', { name: /^Preset: / }).click();
  const list = page.getByRole('listbox', { name: 'Presets' });
  await expect(list.getByRole('option')).toHaveText(['Manage presets…']);
  await page.keyboard.press('Enter');
  await expect(page.locator('#settings-title')).toHaveText('Customization');
  await expect(page.getByRole('button', { name: 'New Preset' })).toBeFocused();
});
