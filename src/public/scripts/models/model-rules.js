// The model list's rules, free of the page so that node can test them:
// where a server lists its models, how its answer is read, and how names
// are merged and ordered.

export const INVALID_TAGS_FORMAT = '从Ollama返回的格式无效';

// Plain UTF-16 code-unit order: "Zephyr" before "alpaca", no locale rules.
export function compareCodeUnits(a, b) {
  if (a < b) return -1;
  if (a > b) return 1;
  return 0;
}

export function sortModelNames(names) {
  return [...names].sort(compareCodeUnits);
}

// The model list lives at the root of the chat endpoint's host, whatever
// path the endpoint has. URL.host already leaves out a scheme's default
// port and keeps IPv6 brackets. Throws a TypeError for text that is not an
// absolute URL.
export function tagsEndpointFor(endpoint) {
  const url = new URL(endpoint);
  return `${url.protocol}//${url.host}/api/tags`;
}

// Reads the names out of a parsed model list: `body[listKey]` holds entries
// whose `nameKey` is the name, kept in the server's order. Entries without a
// usable name (missing, not text, empty) are skipped: an empty name would be
// indistinguishable from the dropdown's placeholder.
function namesFromList(body, listKey, nameKey) {
  const entries = body !== null && typeof body === 'object' ? body[listKey] : undefined;
  if (!Array.isArray(entries)) throw new Error(INVALID_TAGS_FORMAT);
  const names = [];
  for (const entry of entries) {
    const name = entry !== null && typeof entry === 'object' ? entry[nameKey] : undefined;
    if (typeof name === 'string' && name !== '') names.push(name);
  }
  return names;
}

// Ollama's /api/tags.
export function modelNamesFromTags(body) {
  return namesFromList(body, 'models', 'name');
}

// Union by exact comparison, sorted; the inputs are left untouched.
export function mergeModelNames(current, found) {
  return sortModelNames(new Set([...(current || []), ...found]));
}

// The result of the selection rule for a list and the chosen model: the
// chosen one when listed, else the first name, else none.
export function selectedModelFor(list, model) {
  if (model && list.includes(model)) return model;
  return list.length > 0 ? list[0] : '';
}

// An OpenAI-style server lists its models beside its chat endpoint:
// ".../v1/chat/completions" -> ".../v1/models".
export function openAIModelsEndpointFor(endpoint) {
  const url = new URL(endpoint);
  const base = url.pathname.replace(/\/chat\/completions\/?$/, '');
  return `${url.protocol}//${url.host}${base}/models`;
}

// Ollama describes one model at the root of the host.
export function showEndpointFor(endpoint) {
  const url = new URL(endpoint);
  return `${url.protocol}//${url.host}/api/show`;
}

// An OpenAI-style /v1/models list.
export function modelNamesFromOpenAIList(body) {
  return namesFromList(body, 'data', 'id');
}

const KNOWN_CAPABILITIES = ['completion', 'vision', 'thinking', 'tools', 'embedding'];

// What a /api/show answer says of a model: its capabilities (those Kestry
// knows, in a fixed order), the context length of its architecture, and the
// named thinking levels it accepts (true/false are not levels).
export function modelInfoFromShow(body) {
  const record = body !== null && typeof body === 'object' ? body : {};
  const listed = Array.isArray(record.capabilities) ? record.capabilities : [];
  const capabilities = KNOWN_CAPABILITIES.filter((name) => listed.includes(name));
  const modelInfo = record.model_info !== null && typeof record.model_info === 'object' ? record.model_info : {};
  const architecture = modelInfo['general.architecture'];
  const length = typeof architecture === 'string' ? modelInfo[`${architecture}.context_length`] : undefined;
  const values = Array.isArray(record.thinking?.values) ? record.thinking.values : [];
  const info = {
    capabilities,
    thinkingLevels: values.filter((value) => typeof value === 'string' && value !== ''),
  };
  if (Number.isInteger(length) && length > 0) info.contextLength = length;
  return info;
}

// "40960" -> "40K", 131072 -> "128K", 1048576 -> "1M"; smaller numbers as they are.
export function formatTokenCount(count) {
  if (!Number.isFinite(count) || count <= 0) return '';
  if (count >= 1024 * 1024 && count % (1024 * 1024) === 0) return `${count / (1024 * 1024)}M`;
  if (count >= 1024 && count % 1024 === 0) return `${count / 1024}K`;
  if (count >= 1000) return `${Math.round(count / 1000)}K`;
  return String(count);
}

// The words of the line under the model list, or [] when nothing is known.
export function modelInfoLine(info) {
  if (info === null || typeof info !== 'object') return [];
  const parts = [];
  for (const name of Array.isArray(info.capabilities) ? info.capabilities : [])
    parts.push({ kind: 'capability', text: name });
  const length = formatTokenCount(info.contextLength);
  if (length !== '') parts.push({ kind: 'context', text: `${length} context` });
  return parts;
}

// Whether the model is known to take no images: only a model whose
// capabilities the server reported and which lacks "vision".
export function knownToLackVision(info) {
  return Array.isArray(info?.capabilities) && info.capabilities.length > 0 && !info.capabilities.includes('vision');
}

// The marks the model picker shows beside a name: what the server said the
// model can do, of the three that change what a chat can send.
const MARKED_CAPABILITIES = ['vision', 'tools', 'thinking'];

export function capabilityMarks(info) {
  const listed = Array.isArray(info?.capabilities) ? info.capabilities : [];
  return MARKED_CAPABILITIES.filter((name) => listed.includes(name));
}
