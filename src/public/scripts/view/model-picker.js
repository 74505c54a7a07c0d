// The settings panel's model choice: the dropdown of listed models, the line
// of what is known of the picked one, and its thinking choices.
import { state } from '../store/store.js';
import { pointAtListedModel } from '../store/models.js';
import { thinkingLevelsFor } from '../engine/request.js';
import { modelInfoLine, selectedModelFor } from '../models/model-rules.js';
import { renderModelManager } from './model-table.js';
import { ownChatOptions } from '../settings/chat-options.js';

const PLACEHOLDER_TEXT = 'Please scan or add the model first.';

function modelList() {
  const list = state.settings.customModels;
  return Array.isArray(list) ? list : [];
}

export function setScanStatus(text) {
  const status = document.getElementById('model-scan-status');
  if (status) status.textContent = text;
}

// The name picked in the dropdown, saved or not.
export function pickedModel() {
  return document.getElementById('model').value;
}

export function pickModel(name) {
  document.getElementById('model').value = name;
}

// Refills #model from the list and keeps `model` pointing at a listed name
// (in memory only; the next save stores it).
export function populateModelDropdown() {
  const select = document.getElementById('model');
  const list = modelList();
  const options = list.length === 0 ? [new Option(PLACEHOLDER_TEXT, '')] : list.map((name) => new Option(name, name));
  select.replaceChildren(...options);
  const chosen = selectedModelFor(list, state.settings.model);
  pointAtListedModel(chosen);
  // The current chat's own model, when listed, is what the list shows: the
  // header and the panel show one choice.
  const own = ownChatOptions(state.sessions[state.currentSessionId]).model;
  select.value = own !== undefined && list.includes(own) ? own : chosen;
  renderModelDetails();
  renderModelManager();
}

function knownModelInfo() {
  const info = state.settings.modelInfo;
  return info !== null && typeof info === 'object' && !Array.isArray(info) ? info : {};
}

// The line under the model list: what the server told of the model picked in
// the list (saved or not), as labelled items, so that it can grow into a table.
function renderCapabilityLine(name) {
  const line = document.getElementById('model-capabilities');
  if (!line) return;
  const items = modelInfoLine(Object.hasOwn(knownModelInfo(), name) ? knownModelInfo()[name] : null);
  line.replaceChildren(
    ...items.map(({ kind, text }) => {
      const item = document.createElement('span');
      item.className = `model-detail model-${kind}`;
      item.dataset.kind = kind;
      item.textContent = text;
      return item;
    }),
  );
  line.hidden = items.length === 0;
}

const THINKING_CHOICES = [
  ['default', 'Model default'],
  ['on', 'On'],
  ['off', 'Off'],
];

// The thinking choices for the model picked in the list: default, on, off and
// the levels it lists. A saved level the model does not list stays shown, with
// a note that requests fall back to the model's default.
function renderThinkingChoices(name) {
  const select = document.getElementById('thinking-mode');
  const note = document.getElementById('thinking-mode-note');
  if (!select) return;
  const current = select.dataset.loaded === 'true' ? select.value : state.settings.thinkingMode;
  const wanted = typeof current === 'string' && current !== '' ? current : 'default';
  const levels = thinkingLevelsFor({ ...state.settings, model: name, apiEndpoint: endpointFieldValue() });
  const options = [
    ...THINKING_CHOICES.map(([value, text]) => new Option(text, value)),
    ...levels.map((level) => new Option(`Level: ${level}`, level)),
  ];
  const unlisted = !options.some((option) => option.value === wanted);
  if (unlisted) options.push(new Option(`Level: ${wanted} (not offered)`, wanted));
  select.replaceChildren(...options);
  select.value = wanted;
  select.dataset.loaded = 'true';
  if (note) {
    note.textContent = unlisted
      ? `The chosen model does not list the level "${wanted}"; requests use the model default.`
      : '';
    note.hidden = !unlisted;
  }
}

export function endpointFieldValue() {
  const field = document.getElementById('api-endpoint');
  return field ? field.value.trim() : state.settings.apiEndpoint;
}

// Draws what is known of the model picked in the list. The form is filled
// from the settings when the panel opens; later calls keep the user's pick.
export function renderModelDetails({ fromSettings = true } = {}) {
  const select = document.getElementById('thinking-mode');
  if (select && fromSettings) select.dataset.loaded = 'false';
  const name = document.getElementById('model')?.value ?? state.settings.model;
  renderCapabilityLine(name);
  renderThinkingChoices(name);
}
