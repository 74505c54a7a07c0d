// Model management's calls to the chat server: the installed models
// (/api/tags, or an OpenAI-style /v1/models), which are loaded (/api/ps),
// what one model can do (/api/show, kept per endpoint and model), and
// pulling and removing a model. No DOM, no state: callers store the answers.
import { LineSplitter } from '../engine/stream-reader.js';
import {
  modelInfoFromShow,
  modelNamesFromOpenAIList,
  modelNamesFromTags,
  openAIModelsEndpointFor,
  showEndpointFor,
} from './model-rules.js';
import {
  deleteEndpointFor,
  errorMessageOf,
  loadedModelsFromPs,
  parsePullLine,
  pullEndpointFor,
  runningEndpointFor,
} from './pull-rules.js';

const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

async function failureOf(response) {
  return new Error(errorMessageOf(response.status, response.statusText, await response.text()));
}

// The body of /api/tags when the server answers it as Ollama does, else
// null. Deliberately no Authorization header: the key is for chat requests.
export async function fetchTags(tagsUrl) {
  try {
    const response = await fetch(tagsUrl, { method: 'GET' });
    const body = response.ok ? await response.json() : null;
    return isRecord(body) && Array.isArray(body.models) ? body : null;
  } catch {
    return null;
  }
}

// The installed names from /api/tags; throws with the status when the
// server refuses.
export async function installedModels(tagsUrl) {
  const response = await fetch(tagsUrl, { method: 'GET' });
  if (!response.ok) throw new Error(`无法连接到Ollama: ${response.statusText}`);
  const body = await response.json();
  return { names: modelNamesFromTags(body), body };
}

// The model ids an OpenAI-style server lists beside its chat endpoint; such
// a list may need the key, so it goes along when one is set.
export async function openAIModels(endpoint, key) {
  const headers = {};
  if (key) headers.Authorization = `Bearer ${key}`;
  const response = await fetch(openAIModelsEndpointFor(endpoint), { method: 'GET', headers });
  if (!response.ok) throw new Error(`无法获取模型列表: ${response.status} ${response.statusText}`);
  return modelNamesFromOpenAIList(await response.json());
}

// name -> expires_at of the loaded models; empty when the server cannot say.
export async function loadedModels(tagsUrl) {
  try {
    const response = await fetch(runningEndpointFor(tagsUrl), { method: 'GET' });
    if (response.ok) return loadedModelsFromPs(await response.json());
  } catch {
    // Which models are loaded is a nicety.
  }
  return new Map();
}

// What /api/show told of each model, by endpoint and name: a model's
// capabilities change only when it is pulled again or removed.
const described = new Map();
const showKey = (endpoint, name) => `${showEndpointFor(endpoint)}\n${name}`;

// What the server tells of model `name` (see modelInfoFromShow), or null
// when it cannot describe it. `fresh` asks again whatever is known.
export function describeModel(endpoint, name, { fresh = false } = {}) {
  const key = showKey(endpoint, name);
  if (!fresh && described.has(key)) return described.get(key);
  const answer = (async () => {
    try {
      const response = await fetch(showEndpointFor(endpoint), {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ model: name }),
      });
      if (!response.ok) return null;
      return modelInfoFromShow(await response.json());
    } catch (error) {
      console.warn(`No details for model ${name}:`, error);
      return null;
    }
  })();
  described.set(key, answer);
  // A model the server could not describe is asked about again next time.
  answer.then((info) => info === null && described.get(key) === answer && described.delete(key));
  return answer;
}

// Pulls `name`, handing each progress record to `onRecord` (which returns
// true to stop reading) and calling `onRead` after each piece of the body.
// Throws with the server's message when it refuses.
export async function pullModel(endpoint, name, { signal, onRecord, onRead = () => {} }) {
  const response = await fetch(pullEndpointFor(endpoint), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ model: name, stream: true }),
    signal,
  });
  if (!response.ok) throw await failureOf(response);
  described.delete(showKey(endpoint, name));
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  const lines = new LineSplitter();
  for (;;) {
    const { value, done } = await reader.read();
    const text = done ? decoder.decode() : decoder.decode(value, { stream: true });
    const found = lines.push(text);
    if (done) found.push(lines.rest());
    let stop = false;
    for (const line of found) {
      if (line.trim() === '') continue;
      const record = parsePullLine(line.trim());
      if (record === null) {
        console.warn('Skipped a progress line that is not JSON:', line);
        continue;
      }
      if (onRecord(record)) {
        stop = true;
        break;
      }
    }
    if (stop) {
      reader.cancel().catch(() => {});
      return;
    }
    onRead();
    if (done) return;
  }
}

// Removes `name` from the server; throws with the server's message.
export async function removeModel(endpoint, name) {
  const response = await fetch(deleteEndpointFor(endpoint), {
    method: 'DELETE',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ model: name }),
  });
  if (!response.ok) throw await failureOf(response);
  for (const key of described.keys()) if (key.endsWith(`\n${name}`)) described.delete(key);
}
