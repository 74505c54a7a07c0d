// Presets: named sets of a chat's values, kept in the settings record under
// `presets` (a list, in the user's order). No DOM, no state.
//
// A preset:
//   id             'preset_' and a number, unique in the list
//   name           what the user calls it (1 to 80 characters)
//   systemPrompt   text, or null for the model's own default (no system message)
//   model          the model a chat takes; '' leaves the chat's model as it is
//   temperature    0 to 1 in steps of 0.1
//   thinkingMode   'default' | 'on' | 'off' | a level
//   contextWindow  tokens; 0 leaves the server's default
//   tools          optional: true turns the chat's tools switch on (the tool
//                  servers that are on in the Tools section), false off;
//                  absent leaves the chat's switch as it is. A chat does not
//                  choose single servers, so neither does a preset.
// Applying a preset copies its values into the chat, so a later edit of the
// preset leaves the chats made from it as they are.
import { chatOptionProblem } from './chat-options.js';

export const PRESET_ID_PREFIX = 'preset_';
export const MAX_PRESET_NAME = 80;
const PRESET_VALUE_KEYS = ['systemPrompt', 'temperature', 'thinkingMode', 'contextWindow'];

const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

// Why one preset does not fit, or null when it does.
export function presetProblem(preset) {
  if (!isRecord(preset)) return 'is not an object';
  if (typeof preset.id !== 'string' || !preset.id.startsWith(PRESET_ID_PREFIX)) return 'has no preset id';
  if (typeof preset.name !== 'string' || preset.name.trim() === '' || preset.name.length > MAX_PRESET_NAME) {
    return `has no name of 1 to ${MAX_PRESET_NAME} characters`;
  }
  if (typeof preset.model !== 'string') return 'has a model that is not text';
  for (const key of PRESET_VALUE_KEYS) {
    const problem = chatOptionProblem(key, preset[key]);
    if (problem !== null) return `has a ${key} that is not ${problem}`;
  }
  if (preset.tools !== undefined && typeof preset.tools !== 'boolean')
    return 'has a tools switch that is not true or false';
  return null;
}

// Null when `list` is a usable list of presets, else what is wrong with it.
export function presetsProblem(list) {
  if (!Array.isArray(list)) return 'a list of presets';
  const ids = new Set();
  for (let at = 0; at < list.length; at += 1) {
    const problem = presetProblem(list[at]);
    if (problem !== null) return `a list of presets (preset ${at + 1} ${problem})`;
    if (ids.has(list[at].id)) return `a list of presets (preset ${at + 1} repeats the id ${list[at].id})`;
    ids.add(list[at].id);
  }
  return null;
}

// A fresh id: the time, moved on past any id the list holds.
export function newPresetId(presets, now) {
  const taken = new Set(presets.map((preset) => preset.id));
  let time = now;
  while (taken.has(PRESET_ID_PREFIX + time)) time += 1;
  return PRESET_ID_PREFIX + time;
}

// A new preset holding the defaults in force, named `name`.
export function newPreset(presets, now, settings, name) {
  return {
    id: newPresetId(presets, now),
    name,
    systemPrompt: settings.systemPromptMode === 'model-default' ? null : String(settings.systemPrompt ?? ''),
    model: String(settings.model ?? ''),
    temperature: chatOptionProblem('temperature', settings.temperature) === null ? settings.temperature : 0.8,
    thinkingMode: chatOptionProblem('thinkingMode', settings.thinkingMode) === null ? settings.thinkingMode : 'default',
    contextWindow: chatOptionProblem('contextWindow', settings.contextWindow) === null ? settings.contextWindow : 0,
  };
}

// "Name (copy)", then "Name (copy 2)"... whichever the list does not hold.
export function copyName(name, presets) {
  const names = new Set(presets.map((preset) => preset.name));
  const base = name.slice(0, MAX_PRESET_NAME - 10);
  let candidate = `${base} (copy)`;
  for (let n = 2; names.has(candidate); n += 1) candidate = `${base} (copy ${n})`;
  return candidate;
}

export function duplicatePresetOf(preset, presets, now) {
  // A JSON copy: presets are JSON, and the state hands out read-only views.
  const copy = JSON.parse(JSON.stringify(preset));
  return { ...copy, id: newPresetId(presets, now), name: copyName(preset.name, presets) };
}

// What a chat takes from the preset: its values, its model when it names
// one, and its name to show.
export function presetChatValues(preset) {
  const values = { presetName: preset.name };
  for (const key of PRESET_VALUE_KEYS) values[key] = preset[key];
  if (preset.model !== '') values.model = preset.model;
  // The chat's switch is stored as `toolsOff` (store/tool-calls.js).
  if (preset.tools === true) values.toolsOff = undefined;
  if (preset.tools === false) values.toolsOff = true;
  return values;
}
