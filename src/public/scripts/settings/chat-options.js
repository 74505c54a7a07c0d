// A chat's own request values over the settings' defaults. No DOM, no
// state: callers pass the settings record and the chat.
//
// The values a chat may hold of its own (optional members of the chat
// record; see store/session-list.js), each overriding the setting of the
// same name:
//   model          the chat's model
//   systemPrompt   its system prompt; null sends no system message at all
//                  (the model's own default)
//   temperature    0 to 1
//   thinkingMode   'default' | 'on' | 'off' | a level the model lists
//   contextWindow  tokens; 0 leaves the server's default
import { MAX_CONTEXT_WINDOW } from './form-values.js';

export const CHAT_OPTION_KEYS = Object.freeze([
  'model',
  'systemPrompt',
  'temperature',
  'thinkingMode',
  'contextWindow',
]);

// The settings' system prompt mode: 'custom' sends the prompt (even empty),
// 'model-default' sends none.
export const SYSTEM_PROMPT_MODES = Object.freeze(['custom', 'model-default']);

const isStepOfTenth = (value) => Math.abs(value * 10 - Math.round(value * 10)) < 1e-9;

// [test, what is allowed] per option; the same forms the settings take.
const OPTION_CHECKS = {
  model: [(value) => typeof value === 'string', 'text'],
  systemPrompt: [(value) => value === null || typeof value === 'string', 'text or null (the model default)'],
  temperature: [
    (value) => typeof value === 'number' && value >= 0 && value <= 1 && isStepOfTenth(value),
    'a number from 0 to 1 in steps of 0.1',
  ],
  thinkingMode: [
    (value) => typeof value === 'string' && value !== '' && value.length <= 64,
    'text of 1 to 64 characters',
  ],
  contextWindow: [
    (value) => Number.isInteger(value) && value >= 0 && value <= MAX_CONTEXT_WINDOW,
    `a whole number from 0 to ${MAX_CONTEXT_WINDOW}`,
  ],
};

// Null when `value` may stand for the chat's `key`, else what is allowed.
export function chatOptionProblem(key, value) {
  const check = OPTION_CHECKS[key];
  if (!check) return 'not a chat option';
  return check[0](value) ? null : check[1];
}

// The chat's own values that are usable, as a plain object. A member of
// the wrong form (a hand-edited record) counts as absent: the default is
// used.
export function ownChatOptions(session) {
  const own = {};
  if (session === null || typeof session !== 'object') return own;
  for (const key of CHAT_OPTION_KEYS) {
    if (!Object.hasOwn(session, key)) continue;
    if (chatOptionProblem(key, session[key]) === null) own[key] = session[key];
  }
  // An empty own model means none chosen for the chat: the default applies.
  if (own.model === '') delete own.model;
  return own;
}

// The model the chat uses: its own, else the settings' (the last chosen).
export function chatModel(settings, session) {
  return ownChatOptions(session).model ?? String(settings?.model ?? '');
}

// The settings a request of this chat is built from: the record with the
// chat's own values laid over it. `systemPrompt` is null when no system
// message goes out.
export function chatSettings(settings, session) {
  const base = { ...settings };
  if (base.systemPromptMode === 'model-default') base.systemPrompt = null;
  return { ...base, ...ownChatOptions(session) };
}

// Whether the chat's values differ from the defaults in any way.
export function hasOwnOptions(session) {
  return Object.keys(ownChatOptions(session)).some((key) => key !== 'model');
}
