// How much of the model's context window a chat's prompt takes: the window
// in force (what Kestry asks for, else what the server says it loaded, else
// the server's own default), the figures kept with a reply, the note the
// input shows, and the message for a server that refuses a prompt too long
// for it. No DOM, no requests.

const positiveInteger = (value) => Number.isInteger(value) && value > 0;
const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

// Past this share of the window the input says so.
export const NEAR_FULL = 0.8;
// Ollama cuts the oldest part of a prompt that does not fit, keeping a few
// tokens short of the window: a prompt this close to it has been cut.
export const CUT_AT = 0.98;

// The window Kestry asks Ollama for ("Context window (tokens)"), or null.
export function requestedWindow(settings) {
  const tokens = Number(settings?.contextWindow);
  return positiveInteger(tokens) ? tokens : null;
}

// The context length Ollama's /api/ps reports for the loaded `model` (the
// window in force, unlike the model's maximum in /api/show), or null.
export function windowFromPs(body, model) {
  const models = isRecord(body) && Array.isArray(body.models) ? body.models : [];
  for (const entry of models) {
    if (!isRecord(entry) || (entry.name !== model && entry.model !== model)) continue;
    if (positiveInteger(entry.context_length)) return entry.context_length;
  }
  return null;
}

// The context size of a llama.cpp server's slot, from its /props, or null.
export function windowFromProps(body) {
  if (!isRecord(body)) return null;
  const slot = body.default_generation_settings;
  if (isRecord(slot) && positiveInteger(slot.n_ctx)) return slot.n_ctx;
  return positiveInteger(body.n_ctx) ? body.n_ctx : null;
}

// The members a reply keeps: the prompt's token count when the server
// reported one, and the window it was measured against when known.
export function contextFigures(promptTokens, contextWindow) {
  if (!positiveInteger(promptTokens)) return {};
  return positiveInteger(contextWindow) ? { promptTokens, contextWindow } : { promptTokens };
}

// The last reply of `history` that carries a prompt count, as
// { promptTokens, contextWindow, share, level } where level is 'ok', 'near'
// (past NEAR_FULL) or 'full' (the start of the chat was cut); null when no
// reply carries both figures.
export function contextUse(history) {
  const list = Array.isArray(history) ? history : [];
  for (let at = list.length - 1; at >= 0; at--) {
    const info = list[at]?.role === 'assistant' ? list[at].dialogueInfo : null;
    if (!isRecord(info) || !positiveInteger(info.promptTokens)) continue;
    if (!positiveInteger(info.contextWindow)) return null;
    const share = info.promptTokens / info.contextWindow;
    const level = share >= CUT_AT ? 'full' : share > NEAR_FULL ? 'near' : 'ok';
    return { promptTokens: info.promptTokens, contextWindow: info.contextWindow, share, level };
  }
  return null;
}

const count = (value) => value.toLocaleString('en-US');

// The reply footer's item: "1,234 / 4,096 context tokens (30%)".
export function contextItemText(info) {
  if (!isRecord(info) || !positiveInteger(info.promptTokens)) return null;
  if (!positiveInteger(info.contextWindow)) return `${count(info.promptTokens)} prompt tokens`;
  const percent = Math.round((info.promptTokens / info.contextWindow) * 100);
  return `${count(info.promptTokens)} / ${count(info.contextWindow)} context tokens (${percent}%)`;
}

const RAISE_IT = 'Start a new chat, or raise "Context window (tokens)" in Settings → Data Management.';

// The note under the input, or '' when there is nothing to say.
export function contextNoteText(use) {
  if (use === null || use.level === 'ok') return '';
  if (use.level === 'full') {
    return (
      `The model no longer sees the start of this chat: the prompt filled its whole context window ` +
      `(${count(use.contextWindow)} tokens) and the server dropped the oldest part. ${RAISE_IT}`
    );
  }
  const percent = Math.round(use.share * 100);
  return (
    `This chat takes ${percent}% of the model's context window ` +
    `(${count(use.promptTokens)} of ${count(use.contextWindow)} tokens).`
  );
}

const EXCEEDED = [
  /exceeds? the available context size/i,
  /maximum context length/i,
  /context length exceeded/i,
  /context (?:size|window|length) (?:has been |was )?exceeded/i,
  /too (?:long|many tokens) for the (?:model'?s? )?context/i,
];

// The message for a refusal because the prompt does not fit the server's
// context (llama.cpp answers 400 with type "exceed_context_size_error"; the
// OpenAI dialect's code is "context_length_exceeded"), or null for any
// other failure.
export function contextExceededMessage(status, bodyText) {
  if (status < 400 || status >= 500) return null;
  let error;
  try {
    const parsed = JSON.parse(bodyText);
    error = isRecord(parsed) ? parsed.error : null;
  } catch {
    error = null;
  }
  const text = isRecord(error) ? String(error.message ?? '') : typeof error === 'string' ? error : String(bodyText);
  const marked =
    isRecord(error) && (error.type === 'exceed_context_size_error' || error.code === 'context_length_exceeded');
  if (!marked && !EXCEEDED.some((pattern) => pattern.test(text))) return null;
  const sent = isRecord(error) && positiveInteger(error.n_prompt_tokens) ? error.n_prompt_tokens : null;
  const room = isRecord(error) && positiveInteger(error.n_ctx) ? error.n_ctx : null;
  const figures = sent !== null && room !== null ? ` (${count(sent)} tokens, the window holds ${count(room)})` : '';
  return (
    `The chat is too long for the model's context window${figures}, so the server refused it. ` +
    `Start a new chat, or give the model a larger window: "Context window (tokens)" in Settings → ` +
    `Data Management for Ollama, the server's own context size (llama.cpp's --ctx-size) for others.`
  );
}
