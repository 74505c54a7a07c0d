// What the user does from the header above the chat and with presets: pick
// the chat's model or a preset, edit the chat's own values, and create,
// edit, duplicate and delete presets. Also the first run's question to the
// default endpoint.
import { state, tell } from '../store/store.js';
import { addModels } from '../store/models.js';
import {
  applyPreset,
  chooseChatModel,
  clearChatOptions,
  noteFirstRun,
  savePresets,
  setChatOptions,
} from '../store/chat-options.js';
import { saveSettings } from '../store/settings.js';
import { chatSettings, chatModel } from '../settings/chat-options.js';
import { defaultSettings } from '../settings/load-rules.js';
import { duplicatePresetOf, newPreset } from '../settings/preset-rules.js';
import { isOpenAIEndpoint } from '../engine/request.js';
import { apiKeyReady } from '../store/api-key.js';
import { modelNamesFromTags, tagsEndpointFor } from '../models/model-rules.js';
import { describeModel, fetchTags, openAIModels } from '../models/server.js';
import { markup } from '../shared/escape.js';
import { createModal, showConfirm } from '../view/modal.js';
import { optionForm, readOptionForm, fillOptionForm } from '../view/option-form.js';
import { openSettingsPanel, selectSettingsSection } from '../view/settings-panel.js';
import { els } from '../view/elements.js';

const currentChat = () => state.sessions[state.currentSessionId];
const presets = () => (Array.isArray(state.settings.presets) ? state.settings.presets : []);
const listedModels = () => (Array.isArray(state.settings.customModels) ? state.settings.customModels : []);

// ---- The model picker ------------------------------------------------------

// Asks the chat's server what each listed model can do, once per model
// (models/server.js keeps the answers): the picker shows the marks.
export async function learnModelMarks() {
  const endpoint = state.settings.apiEndpoint;
  if (!endpoint || isOpenAIEndpoint(endpoint)) return;
  try {
    tagsEndpointFor(endpoint);
  } catch {
    return;
  }
  const known = state.settings.modelInfo ?? {};
  const unknown = listedModels().filter((name) => !Object.hasOwn(known, name));
  if (unknown.length === 0) return;
  const answers = await Promise.all(unknown.map(async (name) => [name, await describeModel(endpoint, name)]));
  const details = new Map(answers.filter(([, info]) => info !== null));
  if (details.size > 0) addModels([], details, { modelList: true });
}

export function pickChatModel(name) {
  if (!state.currentSessionId) return;
  chooseChatModel(state.currentSessionId, name);
}

// ---- The first run -----------------------------------------------------------

// A new profile with no model: ask the default endpoint, once, quietly, for
// its models. One model is chosen at once; several wait in the picker; no
// answer leaves a hint on the welcome screen.
export async function askDefaultEndpoint() {
  const endpoint = defaultSettings().apiEndpoint;
  if (state.settings.model || state.settings.apiEndpoint !== endpoint) return;
  noteFirstRun({ status: 'asking', endpoint });
  let names;
  if (isOpenAIEndpoint(endpoint)) {
    await apiKeyReady();
    names = await openAIModels(endpoint, state.settings.apiKey).catch(() => null);
  } else {
    const body = await fetchTags(tagsEndpointFor(endpoint));
    names = body === null ? null : modelNamesFromTags(body);
  }
  // The user may have chosen meanwhile.
  if (state.settings.model) {
    noteFirstRun({ status: 'answered' });
    return;
  }
  if (names === null) {
    noteFirstRun({ status: 'silent' });
    return;
  }
  if (names.length > 0) await addModels(names, new Map(), { modelList: true });
  if (names.length === 1) await saveSettings({ model: names[0] }, { modelList: true, chatOptions: true });
  noteFirstRun({ status: names.length === 0 ? 'empty' : 'answered' });
}

export function openServerSettings() {
  openSettingsPanel();
  const item = els.settingsNavItems.find((entry) => entry.dataset.section === 'data-management');
  if (item) selectSettingsSection(item);
  document.getElementById('api-endpoint')?.focus();
}

// ---- Presets from the header ---------------------------------------------

export function pickPreset(id) {
  const preset = presets().find((entry) => entry.id === id);
  if (!preset || !state.currentSessionId) return;
  applyPreset(state.currentSessionId, preset);
  tell(markup`Preset "${preset.name}" applied to this chat`, 'success');
}

export function openPresetSettings() {
  openSettingsPanel();
  const item = els.settingsNavItems.find((entry) => entry.dataset.section === 'customization');
  if (item) selectSettingsSection(item);
  document.getElementById('presets-group')?.scrollIntoView({ block: 'start' });
  document.getElementById('new-preset-btn')?.focus();
}

// ---- The chat's own values ---------------------------------------------------

function defaultsInForce() {
  const settings = chatSettings(state.settings, null);
  return {
    systemPrompt: settings.systemPrompt,
    temperature: settings.temperature,
    thinkingMode: settings.thinkingMode,
    contextWindow: settings.contextWindow,
  };
}

export function editChatOptions() {
  const id = state.currentSessionId;
  const session = currentChat();
  if (!session) return;
  const values = chatSettings(state.settings, session);
  const form = optionForm(values, { model: chatModel(state.settings, session) });
  const reset = document.createElement('button');
  reset.type = 'button';
  reset.className = 'settings-button option-reset';
  reset.textContent = 'Use the defaults';
  reset.addEventListener('click', () => {
    fillOptionForm(form, defaultsInForce());
    form.dataset.reset = 'true';
  });
  form.append(reset);
  createModal('confirm', "This chat's settings", form, () => {
    if (state.sessions[state.currentSessionId] !== session) return;
    const chosen = readOptionForm(form);
    // Only what the user changed becomes the chat's own: after "Use the
    // defaults", what differs from the defaults; otherwise what differs
    // from what the dialog showed.
    const reset = form.dataset.reset === 'true';
    const base = reset ? defaultsInForce() : values;
    if (reset) clearChatOptions(id);
    const patch = {};
    for (const key of Object.keys(defaultsInForce())) if (chosen[key] !== base[key]) patch[key] = chosen[key];
    if (Object.keys(patch).length > 0) setChatOptions(id, patch);
  });
  form.querySelector('select, textarea, input')?.focus();
}

// ---- Presets in the settings panel -----------------------------------------

function presetDialog(title, preset, onSave) {
  const form = optionForm(preset, { preset: true, models: listedModels() });
  createModal('confirm', title, form, () => {
    const values = readOptionForm(form);
    if (values.name === '') values.name = preset.name || `Preset ${presets().length + 1}`;
    const saved = { ...preset, ...values };
    if (saved.tools === undefined) delete saved.tools;
    onSave(saved);
  });
  form.querySelector('#option-name')?.focus();
}

export function createPreset() {
  const preset = newPreset(presets(), Date.now(), state.settings, `Preset ${presets().length + 1}`);
  presetDialog('New preset', preset, (made) => {
    savePresets([...presets(), made]);
    tell(markup`Preset "${made.name}" created`, 'success');
  });
}

export function editPreset(id) {
  const preset = presets().find((entry) => entry.id === id);
  if (!preset) return;
  presetDialog('Edit preset', JSON.parse(JSON.stringify(preset)), (edited) => {
    if (!presets().some((entry) => entry.id === id)) {
      tell('The preset was deleted meanwhile', 'error');
      return;
    }
    savePresets(presets().map((entry) => (entry.id === id ? edited : entry)));
    tell(markup`Preset "${edited.name}" saved`, 'success');
  });
}

export function duplicatePreset(id) {
  const list = presets();
  const at = list.findIndex((entry) => entry.id === id);
  if (at < 0) return;
  const copy = duplicatePresetOf(list[at], list, Date.now());
  savePresets([...list.slice(0, at + 1), copy, ...list.slice(at + 1)]);
  tell(markup`Preset "${copy.name}" created`, 'success');
}

export function deletePreset(id) {
  const preset = presets().find((entry) => entry.id === id);
  if (!preset) return;
  showConfirm(markup`Delete the preset "${preset.name}"?`, '此操作无法撤销', () => {
    savePresets(presets().filter((entry) => entry.id !== id));
    tell(markup`Preset "${preset.name}" deleted`, 'success');
  });
}

export const presetListActions = {
  onNew: createPreset,
  onEdit: editPreset,
  onDuplicate: duplicatePreset,
  onDelete: deletePreset,
};
