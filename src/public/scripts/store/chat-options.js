// A chat's own values (model, system prompt, temperature, thinking, context
// window), the presets they can be copied from, and the first run's question
// to the server. Changes name what they touch:
//   chatOptions  the current chat's values may read differently
//   presets      the list of presets changed (stored with the settings)
//   firstRun     what the first run learnt of the server changed
//   modelWanted  the user must choose a model (the picker opens)
//   modelList    the listed models or the model chosen changed, from
//                outside the settings panel (which fills its list on opening)
import { data as state, update } from './state.js';
import { saveSettings } from './settings.js';
import { CHAT_OPTION_KEYS, chatModel } from '../settings/chat-options.js';
import { presetChatValues } from '../settings/preset-rules.js';

const chatOf = (id) => (Object.hasOwn(state.sessions, id) ? state.sessions[id] : null);

// Sets (or, for undefined, removes) the chat's own values.
export function setChatOptions(id, patch) {
  const session = chatOf(id);
  if (!session) return;
  const change = { chats: [id], chatOptions: true };
  if (Object.hasOwn(patch, 'toolsOff')) change.chatTools = id;
  update(change, () => {
    for (const [key, value] of Object.entries(patch)) {
      if (value === undefined) delete session[key];
      else session[key] = value;
    }
  });
}

// The user picked `name` for the chat: the chat keeps it, and it becomes
// the model new chats start with.
export function chooseChatModel(id, name) {
  setChatOptions(id, { model: name });
  if (state.settings.model !== name) return saveSettings({ model: name }, { modelList: true, chatOptions: true });
  return Promise.resolve();
}

// A chat that never had a model of its own keeps the one its first turn
// used, so that a later pick elsewhere (the new default) does not move it.
export function keepChatModel(id) {
  const session = chatOf(id);
  if (!session || Object.hasOwn(session, 'model')) return;
  const model = chatModel(state.settings, session);
  if (model !== '') setChatOptions(id, { model });
}

// The chat takes the preset's values, copied: editing the preset later
// leaves it as it is. A preset that names a model is a pick of that model.
export function applyPreset(id, preset) {
  const values = presetChatValues(preset);
  setChatOptions(id, values);
  if (values.model !== undefined && state.settings.model !== values.model) {
    return saveSettings({ model: values.model }, { modelList: true, chatOptions: true });
  }
  return Promise.resolve();
}

// The chat's values (the model aside) go back to following the defaults.
export function clearChatOptions(id) {
  const patch = { presetName: undefined };
  for (const key of CHAT_OPTION_KEYS) if (key !== 'model') patch[key] = undefined;
  setChatOptions(id, patch);
}

export function savePresets(presets) {
  return saveSettings({ presets }, { presets: true });
}

// What the first run's question to the server found: { status: 'asking' |
// 'answered' | 'empty' | 'silent', endpoint }.
export function noteFirstRun(patch) {
  update({ firstRun: true }, () => Object.assign(state.firstRun, patch));
}

export function askForModel() {
  update({ modelWanted: true });
}
