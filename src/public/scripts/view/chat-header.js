// The header above the chat: the current chat's model (a picker of the
// listed models with what each can do), the preset it was set from (a
// picker of the presets), and a button for the chat's own values. The
// first run's hint on the welcome screen is drawn here too.
import { state } from '../store/store.js';
import { chatModel, hasOwnOptions } from '../settings/chat-options.js';
import { capabilityMarks } from '../models/model-rules.js';
import { ListPopup } from './list-popup.js';

export const CHOOSE_MODEL_TEXT = 'Choose a model';
export const MANAGE_PRESETS = '\u0000manage';

const byId = (id) => document.getElementById(id);
const currentChat = () => state.sessions[state.currentSessionId];

let modelPopup = null;
let presetPopup = null;

function listedModels() {
  const list = state.settings.customModels;
  return Array.isArray(list) ? list.filter((name) => typeof name === 'string') : [];
}

function modelItems() {
  const current = chatModel(state.settings, currentChat());
  const names = listedModels();
  if (current !== '' && !names.includes(current)) names.unshift(current);
  const info = state.settings.modelInfo ?? {};
  return names.map((name) => ({
    value: name,
    label: name,
    marks: capabilityMarks(Object.hasOwn(info, name) ? info[name] : null),
    selected: name === current,
  }));
}

function presetItems() {
  const presets = Array.isArray(state.settings.presets) ? state.settings.presets : [];
  const chosen = currentChat()?.presetName;
  return [
    ...presets.map((preset) => ({ value: preset.id, label: preset.name, selected: preset.name === chosen })),
    { value: MANAGE_PRESETS, label: 'Manage presets…' },
  ];
}

// `onModelsOpen` runs when the model list opens (to learn what the models
// can do); `onModel(name)`, `onPreset(id)`, `onManagePresets()`,
// `onChatOptions()` and `onServerSettings()` (the first run's button) hear
// the user.
export function bindChatHeader({ onModelsOpen, onModel, onPreset, onManagePresets, onChatOptions, onServerSettings }) {
  modelPopup = new ListPopup({
    button: byId('model-menu-button'),
    popup: byId('model-menu-popup'),
    filter: byId('model-menu-filter'),
    list: byId('model-menu-list'),
    empty: byId('model-menu-empty'),
    emptyText: 'No listed model matches. Scan or add models in Settings → Data Management.',
    onOpen: () => {
      modelPopup.items = modelItems();
      onModelsOpen();
    },
    onPick: onModel,
  });
  presetPopup = new ListPopup({
    button: byId('preset-menu-button'),
    popup: byId('preset-menu-popup'),
    filter: byId('preset-menu-filter'),
    list: byId('preset-menu-list'),
    empty: byId('preset-menu-empty'),
    emptyText: 'No preset matches.',
    onOpen: () => {
      presetPopup.items = presetItems();
    },
    onPick: (value) => (value === MANAGE_PRESETS ? onManagePresets() : onPreset(value)),
  });
  byId('chat-options-button').addEventListener('click', onChatOptions);
  byId('first-run-settings-btn').addEventListener('click', onServerSettings);
}

export function openModelPicker() {
  modelPopup?.open();
}

// Draws the header from the state; an open list keeps its filter and place.
export function renderChatHeader() {
  const model = chatModel(state.settings, currentChat());
  const name = byId('model-menu-name');
  if (!name) return;
  name.textContent = model === '' ? CHOOSE_MODEL_TEXT : model;
  byId('model-menu-button').setAttribute('aria-label', `Model: ${model === '' ? CHOOSE_MODEL_TEXT : model}`);
  byId('model-menu-button').classList.toggle('unchosen', model === '');
  const preset = currentChat()?.presetName;
  const named = typeof preset === 'string' && preset !== '';
  byId('preset-menu-name').textContent = named ? preset : 'Preset';
  byId('preset-menu-button').setAttribute('aria-label', `Preset: ${named ? preset : 'none'}`);
  byId('chat-options-button').classList.toggle('customised', hasOwnOptions(currentChat()));
  modelPopup?.setItems(modelItems());
  presetPopup?.setItems(presetItems());
  renderFirstRunHint();
}

// Two lines on the welcome screen when the first run found no server (or
// a server without models) and no model is chosen.
function renderFirstRunHint() {
  const hint = byId('first-run-hint');
  if (!hint) return;
  const { status, endpoint } = state.firstRun;
  const noModel = chatModel(state.settings, currentChat()) === '';
  const show = noModel && (status === 'silent' || status === 'empty');
  hint.hidden = !show;
  if (!show) return;
  const [first, second] = hint.querySelectorAll('.first-run-line');
  const host = hostOf(endpoint);
  if (status === 'silent') {
    first.textContent = `No model server answered at ${host}. Start one there: run “ollama serve”.`;
    second.textContent = 'Or set another endpoint and scan its models in Settings → Data Management.';
  } else {
    first.textContent = `The model server at ${host} answered, but has no models yet.`;
    second.textContent = 'Pull one (e.g. qwen3:8b) or set another endpoint in Settings → Data Management.';
  }
}

function hostOf(endpoint) {
  try {
    return new URL(endpoint).host;
  } catch {
    return String(endpoint);
  }
}
