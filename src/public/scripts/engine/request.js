// The body and headers of a chat request, without touching the page.
import { roundMessages, toolRoundsOf } from './tool-rules.js';

// Attachment markup that the page itself writes into a user message. Image
// fragments carry a data URL, which goes to the model in the dialect's own
// image member rather than as text; text files carry their text with angle
// brackets escaped for display. Nothing else of a content is changed: what
// the user and the model wrote goes as written.
const IMAGE_FRAGMENT = /<br><img src="([^"]*)" alt="[^"]*" class="attached-image">/g;
const TEXT_FILE_FRAGMENT = /\n\n--- ([^\n]*) ---\n<div class="attached-file-content">([^<]*)<\/div>/g;
const DATA_URL = /^data:([^;,]+);base64,(.*)$/s;

const unescapeAngles = (text) => text.replace(/&lt;/g, '<').replace(/&gt;/g, '>');
const unescapeAttribute = (text) => unescapeAngles(text).replace(/&quot;/g, '"');

const contentText = (message) =>
  message?.content === null || message?.content === undefined ? '' : String(message.content);

// An endpoint whose path ends in /chat/completions speaks the OpenAI dialect;
// every other one is taken for Ollama's.
export function isOpenAIEndpoint(endpoint) {
  let path;
  try {
    path = new URL(String(endpoint ?? '')).pathname;
  } catch {
    path = String(endpoint ?? '').split(/[?#]/)[0];
  }
  return /\/chat\/completions\/?$/.test(path);
}

export function requestContent(message) {
  const content = contentText(message);
  if (message?.role !== 'user') return content;
  return content
    .replace(IMAGE_FRAGMENT, '')
    .replace(TEXT_FILE_FRAGMENT, (_, name, text) => `\n\n--- ${unescapeAngles(name)} ---\n${unescapeAngles(text)}`);
}

// The images attached to a user message, as { mimeType, base64 }. Anything in
// an image fragment that is not a base64 data URL is not an image a model can take.
export function attachedImages(message) {
  if (message?.role !== 'user') return [];
  const images = [];
  for (const match of contentText(message).matchAll(IMAGE_FRAGMENT)) {
    const parts = unescapeAttribute(match[1]).match(DATA_URL);
    if (parts && parts[2] !== '') images.push({ mimeType: parts[1], base64: parts[2] });
  }
  return images;
}

function requestMessage(message, openAI) {
  const text = requestContent(message);
  const images = attachedImages(message);
  if (images.length === 0) return { role: message.role, content: text };
  if (openAI) {
    return {
      role: message.role,
      content: [
        { type: 'text', text },
        ...images.map(({ mimeType, base64 }) => ({
          type: 'image_url',
          image_url: { url: `data:${mimeType};base64,${base64}` },
        })),
      ],
    };
  }
  return { role: message.role, content: text, images: images.map(({ base64 }) => base64) };
}

// Whether the chosen model takes images, as the last scan learnt it.
export function seesImages(settings) {
  const capabilities = settings?.modelInfo?.[settings?.model]?.capabilities;
  return Array.isArray(capabilities) && capabilities.includes('vision');
}

// One history entry as the request's messages: a reply that called tools
// becomes its rounds (each the assistant's calls and their results) and
// then its answer, so a cut of the history never parts a call from its
// result.
function entryMessages(message, openAI, vision, place) {
  const rounds = toolRoundsOf(message);
  if (rounds.length === 0) return [requestMessage(message, openAI)];
  return [
    ...rounds.flatMap((round, at) => roundMessages(round, { openAI, vision, place: `${place}/${at}` })),
    requestMessage(message, openAI),
  ];
}

// System message first, then the last `maxContextLength` entries of the
// history that are not failures of the page itself (role "error"), then the
// rounds of calls of the turn under way. A system prompt of null (the
// model's default) sends no system message; an empty one still sends one.
export function buildMessages(settings, history, rounds = []) {
  const entries = (Array.isArray(history) ? history : []).filter((m) => m?.role !== 'error');
  const limit = Number(settings.maxContextLength);
  const window = limit > 0 ? entries.slice(-Math.floor(limit)) : entries;
  const openAI = isOpenAIEndpoint(settings.apiEndpoint);
  const vision = seesImages(settings);
  const first = entries.length - window.length;
  const system = settings.systemPrompt === null ? [] : [{ role: 'system', content: settings.systemPrompt ?? '' }];
  return [
    ...system,
    ...window.flatMap((m, at) => entryMessages(m, openAI, vision, `${m?.timestamp ?? ''}/${first + at}`)),
    ...rounds.flatMap((round, at) => roundMessages(round, { openAI, vision, place: `turn/${at}` })),
  ];
}

// What the thinking setting asks of the model: undefined (the model's own
// default), true, false, or a level text. A level the chosen model does not
// list falls back to the model's default, since a server refuses levels it
// does not know.
export function thinkingRequest(settings) {
  const mode = settings?.thinkingMode;
  if (mode === 'on') return true;
  if (mode === 'off') return false;
  if (typeof mode !== 'string' || mode === '' || mode === 'default') return undefined;
  return thinkingLevelsFor(settings).includes(mode) ? mode : undefined;
}

// The reasoning-effort levels that the OpenAI dialect documents; its model
// list says nothing of levels, so these are offered for any of its models.
export const OPENAI_REASONING_LEVELS = Object.freeze(['low', 'medium', 'high']);

// The named levels the chosen model offers.
export function thinkingLevelsFor(settings) {
  if (isOpenAIEndpoint(settings?.apiEndpoint)) return [...OPENAI_REASONING_LEVELS];
  const info = settings?.modelInfo?.[settings?.model];
  const levels = Array.isArray(info?.thinkingLevels) ? info.thinkingLevels : [];
  return levels.filter((level) => typeof level === 'string' && level !== '');
}

function contextWindow(settings) {
  const tokens = Number(settings.contextWindow);
  return Number.isInteger(tokens) && tokens > 0 ? tokens : null;
}

// The members are written in a fixed order. Ollama's body is model, messages,
// stream, options (then think when asked for); the OpenAI dialect takes its
// temperature at the top level and has no options member.
// `tools` (the request's tools member, when tools are offered) follows the
// messages; `rounds` are the turn's rounds of calls so far.
export function buildRequestBody(settings, history, { tools = null, rounds = [] } = {}) {
  const messages = buildMessages(settings, history, rounds);
  const offered = Array.isArray(tools) && tools.length > 0 ? tools : null;
  const stream = Boolean(settings.enableStreaming);
  const temperature = Number(settings.temperature);
  const think = thinkingRequest(settings);
  if (isOpenAIEndpoint(settings.apiEndpoint)) {
    const body = { model: settings.model, messages };
    if (offered) body.tools = offered;
    Object.assign(body, { stream, temperature });
    if (stream) body.stream_options = { include_usage: true };
    if (typeof think === 'string') body.reasoning_effort = think;
    return body;
  }
  const options = { temperature };
  const numCtx = contextWindow(settings);
  if (numCtx !== null) options.num_ctx = numCtx;
  const body = { model: settings.model, messages };
  if (offered) body.tools = offered;
  Object.assign(body, { stream, options });
  if (think !== undefined) body.think = think;
  return body;
}

export function buildHeaders(settings) {
  const headers = { 'Content-Type': 'application/json' };
  if (settings.apiKey) headers.Authorization = `Bearer ${settings.apiKey}`;
  return headers;
}
