// The rules of tool calls, with no page and no state: the names tools are
// offered under, the calls a reply holds (put together from either dialect's
// records), what a call's outcome sends back to the model, and the messages a
// stored reply with calls becomes in the next request.
//
// The stored shape. Calls and their results are fields of the assistant
// message that answers the prompt, never entries of their own in `history`,
// so a reader that knows only the plain chat format (role, content,
// thinking, timestamp, dialogueInfo) still sees one prompt and one reply:
//
//   { role: 'assistant', content: '<the final answer>', thinking, timestamp, dialogueInfo,
//     toolRounds: [                      // in order; each round ended with calls
//       { content: '<text the model wrote before its calls>',
//         thinking: '<its reasoning>' | null,
//         calls: [
//           { id: 'call_…' | null,          // the model's own id; null when it sent none
//             name: 'server__tool',         // the name the model called
//             server, tool,                 // what that name meant when called (null: no such tool)
//             arguments: { … },             // parsed arguments (an object)
//             argumentsText?: '…',          // the OpenAI dialect's text, as sent
//             state: 'done' | 'error' | 'failed' | 'declined' | 'cancelled' | 'skipped',
//             result: '…',                  // the text that goes back to the model
//             isError: true | false,        // sent as a failure, so the model can try again
//             images: [{ mimeType, data }], // image parts of the result (base64)
//             durationMs } ] } ] }
//
// Every call holds a result once its turn is over, so every stored reply
// rebuilds into a request that servers accept.

export const TOOL_NAME_MAX = 64;
export const RESULT_MAX_CHARS = 16_000;
export const DECLINED_RESULT = 'The user declined this tool call.';
export const MALFORMED_CALL_MESSAGE = 'The model produced a malformed tool call';

const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const text = (value) => (typeof value === 'string' ? value : '');

// A short, stable hash (FNV-1a, 32 bits) in base 36.
export function shortHash(value) {
  let hash = 0x811c9dc5;
  for (let i = 0; i < value.length; i++) {
    hash ^= value.charCodeAt(i);
    hash = Math.imul(hash, 0x01000193) >>> 0;
  }
  return hash.toString(36).padStart(7, '0');
}

const cleanName = (value) => String(value ?? '').replace(/[^A-Za-z0-9_-]/g, '_');

function hashedName(base, key, salt = '') {
  const suffix = `_${shortHash(key + salt)}`;
  return base.slice(0, TOOL_NAME_MAX - suffix.length) + suffix;
}

// The names the tools are offered under: `server__tool`, with characters
// outside [A-Za-z0-9_-] made "_", and where that is longer than 64 or the
// same as another tool's, cut and given a hash of the server and tool.
// `tools` is [{ server, name, … }]; the answer keeps their order, each with
// `offeredName` beside its own fields.
export function offeredNames(tools) {
  const list = Array.isArray(tools) ? tools.filter((t) => isRecord(t) && typeof t.name === 'string') : [];
  const plain = list.map((tool) => `${cleanName(tool.server)}__${cleanName(tool.name)}`);
  const counts = new Map();
  for (const name of plain) counts.set(name, (counts.get(name) ?? 0) + 1);
  const taken = new Set(plain.filter((name) => name.length <= TOOL_NAME_MAX && counts.get(name) === 1));
  return list.map((tool, at) => {
    const name = plain[at];
    if (taken.has(name)) return { ...tool, offeredName: name };
    const key = `${tool.server}\u0000${tool.name}`;
    let offered = hashedName(name, key);
    for (let salt = 1; taken.has(offered); salt++) offered = hashedName(name, key, String(salt));
    taken.add(offered);
    return { ...tool, offeredName: offered };
  });
}

// The `tools` member of a request: the same array in both dialects.
export function requestTools(offered) {
  return offered.map((tool) => ({
    type: 'function',
    function: {
      name: tool.offeredName,
      description: text(tool.description) || text(tool.title),
      parameters: isRecord(tool.inputSchema) ? tool.inputSchema : { type: 'object', properties: {} },
    },
  }));
}

// Puts together the calls of one reply from its records. Ollama sends each
// call whole, as many times as it has calls, in any record (the one marked
// done too), with or without an id. The OpenAI dialect sends fragments keyed
// by `index`: the first carries id and name, the rest pieces of the
// arguments' text; a new id at an index already used starts a new call
// (Ollama's own /v1 puts every call at index 0).
export class ToolCallAssembler {
  constructor() {
    this.calls = [];
    this.open = new Map();
  }

  // Takes the tool-call part of one record, streamed or whole.
  add(record) {
    if (!isRecord(record)) return;
    if (Array.isArray(record.choices)) {
      const choice = record.choices[0];
      const delta = choice?.delta ?? choice?.message;
      const items = delta?.tool_calls;
      if (!Array.isArray(items)) return;
      const whole = choice?.delta === undefined;
      items.forEach((item, at) => this.addFragment(item, whole ? at : item?.index));
      return;
    }
    const items = record.message?.tool_calls;
    if (!Array.isArray(items)) return;
    for (const item of items) this.addWhole(item);
  }

  addWhole(item) {
    const fn = item?.function;
    if (!isRecord(fn)) return;
    const call = { id: text(item.id) || null, name: text(fn.name), dialect: 'ollama' };
    if (isRecord(fn.arguments)) call.arguments = fn.arguments;
    else if (typeof fn.arguments === 'string') call.argumentsText = fn.arguments;
    else call.arguments = {};
    if (Number.isInteger(fn.index)) call.index = fn.index;
    this.calls.push(call);
  }

  addFragment(item, index) {
    if (!isRecord(item)) return;
    const key = Number.isInteger(index) ? index : 0;
    const id = text(item.id);
    let call = this.open.get(key);
    if (!call || (id !== '' && call.id !== null && call.id !== id)) {
      call = { id: id || null, name: '', argumentsText: '', dialect: 'openai' };
      this.open.set(key, call);
      this.calls.push(call);
    } else if (id !== '' && call.id === null) {
      call.id = id;
    }
    const fn = item.function;
    if (!isRecord(fn)) return;
    if (typeof fn.name === 'string' && fn.name !== '' && call.name !== fn.name) call.name += fn.name;
    if (typeof fn.arguments === 'string') call.argumentsText += fn.arguments;
    else if (isRecord(fn.arguments)) call.argumentsText += JSON.stringify(fn.arguments);
  }

  // The complete calls (those with a name), in order: { id, name,
  // arguments, argumentsText?, argumentsError? }. Arguments given as text
  // are read here; text that is not a JSON object is an error the model
  // hears of in the call's result.
  finish() {
    return this.calls.filter((call) => call.name !== '').map(finishedCall);
  }
}

function finishedCall({ id, name, arguments: args, argumentsText, index }) {
  const call = { id, name };
  if (Number.isInteger(index)) call.index = index;
  if (argumentsText === undefined) {
    call.arguments = args;
    return call;
  }
  call.argumentsText = argumentsText;
  if (argumentsText.trim() === '') {
    call.arguments = {};
    return call;
  }
  try {
    const parsed = JSON.parse(argumentsText);
    if (isRecord(parsed)) call.arguments = parsed;
    else call.argumentsError = 'the arguments are not a JSON object';
  } catch (error) {
    call.argumentsError = `the arguments are not valid JSON (${error.message})`;
  }
  if (call.argumentsError) call.arguments = {};
  return call;
}

// Whether a failure record of Ollama's stream is its parser refusing what
// the model wrote as a call.
export function isMalformedCallError(message) {
  return /^error parsing tool call/i.test(String(message ?? ''));
}

// Whether a refused request was refused for carrying tools: llama.cpp
// without --jinja, very old llama.cpp, vLLM without its tool parser, a model
// that has no tool template.
export function isToolRefusal(message) {
  return /tool/i.test(String(message ?? ''));
}

// What to tell the user when a server refused tools.
export function refusalNotice(model, message) {
  let hint = '';
  if (/jinja/i.test(message)) hint = " Start llama.cpp's server with --jinja to use tools.";
  else if (/auto-tool-choice|tool-call-parser/i.test(message)) {
    hint = ' Start vLLM with --enable-auto-tool-choice and --tool-call-parser to use tools.';
  }
  return `The server refused tools for ${model} (${message}); the prompt went again without them.${hint}`;
}

const clip = (value) => {
  if (value.length <= RESULT_MAX_CHARS) return value;
  const note = `\n[Cut: the result had ${value.length} characters; the first ones are above.]`;
  return value.slice(0, RESULT_MAX_CHARS - note.length) + note;
};

// What a call's outcome (the host's answer to mcp.call) sends back to the
// model: { state, result, isError, images, durationMs }.
export function convertOutcome(answer) {
  const durationMs = Number.isFinite(answer?.durationMs) ? answer.durationMs : null;
  const outcome = answer?.outcome;
  const message = text(answer?.message);
  if (outcome === 'cancelled') {
    return {
      state: 'cancelled',
      result: `The call was cancelled${message ? ` (${message})` : ''}.`,
      isError: true,
      images: [],
      durationMs,
    };
  }
  if (outcome === 'failed') {
    return {
      state: 'failed',
      result: `The tool's server failed before answering${message ? `: ${message}` : '.'}`,
      isError: true,
      images: [],
      durationMs,
    };
  }
  if (outcome !== 'done') {
    return {
      state: 'error',
      result: `The tool call failed${message ? `: ${message}` : '.'}`,
      isError: true,
      images: [],
      durationMs,
    };
  }
  const result = isRecord(answer.result) ? answer.result : {};
  const parts = [];
  const images = [];
  for (const item of Array.isArray(result.content) ? result.content : []) {
    if (!isRecord(item)) continue;
    if (item.type === 'text') parts.push(text(item.text));
    else if (item.type === 'image' && typeof item.data === 'string') {
      const mimeType = text(item.mimeType) || 'image/png';
      images.push({ mimeType, data: item.data });
      parts.push(`[Image (${mimeType}): shown to the user.]`);
    } else if (item.type === 'audio') parts.push(`[Audio (${text(item.mimeType) || 'audio'}): not passed on.]`);
    else if (item.type === 'resource' && isRecord(item.resource)) {
      if (typeof item.resource.text === 'string') parts.push(item.resource.text);
      else
        parts.push(
          `[Resource ${text(item.resource.uri)} (${text(item.resource.mimeType) || 'binary'}): not passed on.]`,
        );
    } else if (item.type === 'resource_link')
      parts.push(`[Resource link: ${text(item.name)} ${text(item.uri)}]`.trim());
  }
  let body = parts.filter((part) => part !== '').join('\n');
  const hasText = (result.content ?? []).some?.((item) => item?.type === 'text' && text(item.text) !== '');
  if (!hasText && result.structuredContent !== undefined) {
    const structured = JSON.stringify(result.structuredContent);
    body = body === '' ? structured : `${structured}\n${body}`;
  }
  if (body === '') body = 'The tool returned nothing.';
  const isError = result.isError === true;
  return { state: isError ? 'error' : 'done', result: clip(body), isError, images, durationMs };
}

// The result of a call that never ran.
export function unranCall(state, result) {
  return { state, result, isError: state !== 'declined', images: [], durationMs: null };
}

// The rounds with a result for every call: one that has none (the turn
// ended some other way while it waited) counts as cancelled.
export function withResults(rounds) {
  return rounds.map((round) => ({
    ...round,
    calls: round.calls.map((call) =>
      typeof call.result === 'string'
        ? call
        : { ...call, ...unranCall('cancelled', 'The call was cancelled before it ran.') },
    ),
  }));
}

// What a tool message carries: a failure is marked as one in its text,
// since neither dialect has a flag for it.
export const resultText = (call) => {
  const body = typeof call?.result === 'string' ? call.result : 'The call has no result.';
  return call?.isError ? `Error: ${body}` : body;
};

// The ids an OpenAI-style request gives the calls of one round: the model's
// own, else (a call stored without one, from Ollama) one made from where the
// call stands, which is the same every time the chat is sent.
function callIds(round, place) {
  const seen = new Set();
  return round.calls.map((call, at) => {
    let id = typeof call.id === 'string' && call.id !== '' ? call.id : null;
    if (id === null || seen.has(id)) id = `call_${shortHash(`${place}/${at}`)}${at}`;
    seen.add(id);
    return id;
  });
}

function argumentsObject(call) {
  return isRecord(call.arguments) ? call.arguments : {};
}

// The messages one stored round of calls becomes, in the dialect asked for:
// the assistant's message with its calls, then one tool message per call in
// the calls' order (Ollama matches them by order and name), then, for a
// model that sees images, a user message with the images the results held.
export function roundMessages(round, { openAI, vision = false, place = '' }) {
  const calls = Array.isArray(round?.calls) ? round.calls : [];
  const content = text(round?.content);
  const messages = [];
  if (openAI) {
    const ids = callIds({ calls }, place);
    messages.push({
      role: 'assistant',
      content: content === '' ? null : content,
      tool_calls: calls.map((call, at) => ({
        id: ids[at],
        type: 'function',
        function: {
          name: call.name,
          // Text that was not JSON goes back as an empty object: servers
          // read the arguments of earlier calls, and the model learns of its
          // mistake from the result.
          arguments:
            typeof call.argumentsText === 'string' && !call.argumentsError
              ? call.argumentsText
              : JSON.stringify(argumentsObject(call)),
        },
      })),
    });
    calls.forEach((call, at) => messages.push({ role: 'tool', tool_call_id: ids[at], content: resultText(call) }));
  } else {
    const assistant = { role: 'assistant', content };
    if (typeof round?.thinking === 'string' && round.thinking !== '') assistant.thinking = round.thinking;
    assistant.tool_calls = calls.map((call) => {
      const item = {};
      if (typeof call.id === 'string' && call.id !== '') item.id = call.id;
      const fn = {};
      if (Number.isInteger(call.index)) fn.index = call.index;
      fn.name = call.name;
      fn.arguments = argumentsObject(call);
      item.function = fn;
      return item;
    });
    messages.push(assistant);
    for (const call of calls) messages.push({ role: 'tool', tool_name: call.name, content: resultText(call) });
  }
  const images = vision ? calls.flatMap((call) => (Array.isArray(call.images) ? call.images : [])) : [];
  if (images.length > 0) {
    const note = 'The images the tool calls above returned.';
    messages.push(
      openAI
        ? {
            role: 'user',
            content: [
              { type: 'text', text: note },
              ...images.map((image) => ({
                type: 'image_url',
                image_url: { url: `data:${image.mimeType};base64,${image.data}` },
              })),
            ],
          }
        : { role: 'user', content: note, images: images.map((image) => image.data) },
    );
  }
  return messages;
}

// The rounds of a stored reply, or [] when it has none.
export const toolRoundsOf = (message) =>
  message?.role === 'assistant' && Array.isArray(message.toolRounds) ? message.toolRounds.filter(isRecord) : [];

// The server and tool an offered name stands for, from the turn's offer.
export function resolveCall(call, offered) {
  const tool = offered.find((entry) => entry.offeredName === call.name);
  return tool ? { server: tool.server, tool: tool.name, annotations: tool.annotations ?? {} } : null;
}

// The key a chat keeps a tool under when the user allowed it for the chat.
export const allowKey = (server, tool) => `${server}\u0000${tool}`;

// Whether a call runs without asking: the tool allowed for this chat, or
// always allowed on a trusted server that marks the tool read-only.
export function preApproved({ server, tool, annotations }, { chatAllowed = [], servers = [] }) {
  if (chatAllowed.includes(allowKey(server, tool))) return true;
  const entry = servers.find((s) => s?.name === server);
  return Boolean(
    entry?.trusted &&
    Array.isArray(entry.alwaysAllowTools) &&
    entry.alwaysAllowTools.includes(tool) &&
    annotations?.readOnlyHint === true,
  );
}

// Whether the card may offer "Always allow".
export function mayAlwaysAllow({ server, annotations }, servers = []) {
  const entry = Array.isArray(servers) ? servers.find((s) => s?.name === server) : null;
  return Boolean(entry?.trusted && annotations?.readOnlyHint === true);
}
