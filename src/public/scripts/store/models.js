// The model catalogue's changes: the listed names and what is known of
// each (stored with the settings), what the server answered of its models,
// and the pulls under way.
import { data as state, update } from './state.js';
import { saveSettings } from './settings.js';
import { mergeModelNames, sortModelNames } from '../models/model-rules.js';

const listed = () => (Array.isArray(state.settings.customModels) ? state.settings.customModels : []);

function knownInfo() {
  const info = state.settings.modelInfo;
  return info !== null && typeof info === 'object' && !Array.isArray(info) ? info : {};
}

// Adds `names` to the list and what is known of some (name -> info), and
// stores the settings. `change` { modelList: true } leaves the settings
// panel's list (and its choice of a model) alone: the header's picker and
// the first run add names without choosing one.
export function addModels(names, details = new Map(), change = { models: true }) {
  const patch = { customModels: mergeModelNames(listed(), names) };
  if (details.size > 0) {
    const info = { ...knownInfo() };
    for (const [name, detail] of details) info[name] = detail;
    patch.modelInfo = info;
  }
  return saveSettings(patch, change);
}

// Takes `name` off the list (and, with `forget`, what is known of it).
export function removeListedModel(name, { forget = false } = {}) {
  const patch = { customModels: sortModelNames(listed().filter((entry) => entry !== name)) };
  if (forget && Object.hasOwn(knownInfo(), name)) {
    const info = { ...knownInfo() };
    delete info[name];
    patch.modelInfo = info;
  }
  if (forget) {
    update({ modelServer: true }, () => {
      delete state.modelServer.details[name];
      delete state.modelServer.loaded[name];
    });
  }
  return saveSettings(patch, { models: true });
}

// The model the settings point at, kept to a listed name; in memory until
// the next save.
export function pointAtListedModel(name) {
  if (state.settings.model !== name) update({}, () => (state.settings.model = name));
}

// What the server said: { tagsUrl, answers, details, loaded }, the last two
// as name -> value objects.
export function noteModelServer(patch) {
  update({ modelServer: true }, () => Object.assign(state.modelServer, patch));
}

let nextPullId = 1;

export function startModelPull(name, endpoint, progress) {
  const pull = { id: nextPullId++, name, endpoint, progress, outcome: null, error: '' };
  update({ pulls: true }, () => state.pulls.push(pull));
  return pull.id;
}

export function changeModelPull(id, patch) {
  const pull = state.pulls.find((entry) => entry.id === id);
  if (pull) update({ pulls: true }, () => Object.assign(pull, patch));
}

export function endModelPull(id) {
  update({ pulls: true }, () => {
    state.pulls = state.pulls.filter((entry) => entry.id !== id);
  });
}
