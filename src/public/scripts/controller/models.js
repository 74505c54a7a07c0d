// What the user does with models: scan the endpoint's server, add or delete
// a name by hand, pull a model onto an Ollama server and remove one from it.
// Each asks the server (models/server.js), changes the store, and tells the
// user how it went.
import { state } from '../store/store.js';
import { tell } from '../store/store.js';
import {
  addModels,
  changeModelPull,
  endModelPull,
  noteModelServer,
  removeListedModel,
  startModelPull,
} from '../store/models.js';
import { isOpenAIEndpoint } from '../engine/request.js';
import { tagsEndpointFor } from '../models/model-rules.js';
import { applyPullRecord, modelDetailsFromTags, modelNameProblem, startPull } from '../models/pull-rules.js';
import {
  describeModel,
  fetchTags,
  installedModels,
  loadedModels,
  openAIModels,
  pullModel,
  removeModel,
} from '../models/server.js';
import { markup } from '../shared/escape.js';
import { showConfirm, showPrompt } from '../view/modal.js';
import { endpointFieldValue, pickedModel, pickModel, setScanStatus } from '../view/model-picker.js';
import { clearPullField, endpointField, fieldTagsUrl, pullFieldValue } from '../view/model-table.js';

const listedModels = () => (Array.isArray(state.settings.customModels) ? state.settings.customModels : []);

// ---- What the server says ------------------------------------------------

// A later ask makes an earlier answer stale.
let probeCount = 0;

// A tags answer counts as the server answering, wherever it was read (the
// scan reads one too); which models are loaded is asked next.
function noteTagsAnswer(tagsUrl, body) {
  const loaded = tagsUrl === state.modelServer.tagsUrl ? { ...state.modelServer.loaded } : {};
  noteModelServer({
    tagsUrl,
    answers: true,
    details: Object.fromEntries(modelDetailsFromTags(body)),
    loaded,
  });
  refreshLoadedModels(probeCount);
}

async function refreshLoadedModels(probe) {
  const { tagsUrl } = state.modelServer;
  const loaded = await loadedModels(tagsUrl);
  if (probe !== probeCount || tagsUrl !== state.modelServer.tagsUrl) return;
  noteModelServer({ loaded: Object.fromEntries(loaded) });
}

// Asks the server named by the endpoint field for /api/tags (and so /api/ps).
// Only the user's own steps ask: a scan, a finished pull. Opening the panel
// or typing an endpoint sends nothing.
export async function refreshServerModels() {
  const probe = ++probeCount;
  const tagsUrl = fieldTagsUrl();
  if (tagsUrl !== state.modelServer.tagsUrl) {
    noteModelServer({ tagsUrl, answers: false, details: {}, loaded: {} });
  }
  if (tagsUrl === '') return;
  const tags = await fetchTags(tagsUrl);
  if (probe !== probeCount) return;
  if (tags === null) {
    noteModelServer({ answers: false, details: {}, loaded: {} });
    return;
  }
  noteTagsAnswer(tagsUrl, tags);
}

// ---- The list ------------------------------------------------------------

// Asks the server named by the endpoint field, saved or not, for its
// installed models and merges them into the list. Scans are neither
// serialised nor cancellable: each merges into the list as it stands when
// its own answer arrives.
export async function scanOllamaModels() {
  const endpoint = endpointFieldValue();
  if (!endpoint) {
    tell('请先设置API端点', 'error');
    return;
  }
  let tagsUrl;
  try {
    tagsUrl = tagsEndpointFor(endpoint);
  } catch {
    tell('无效的API端点URL', 'error');
    return;
  }

  setScanStatus('正在扫描');
  try {
    const { names, details } = isOpenAIEndpoint(endpoint)
      ? { names: await openAIModels(endpoint, keyFieldValue()), details: new Map() }
      : await scanOllamaServer(tagsUrl, endpoint);
    addModels(names, details);
    setScanStatus(`扫描完成！找到 ${names.length} 个新模型`);
    tell('本地模型扫描成功', 'success');
    // Ollama's own OpenAI-style endpoint also answers /api/tags.
    if (isOpenAIEndpoint(endpoint)) refreshServerModels();
  } catch (error) {
    console.error('Error scanning Ollama models:', error);
    setScanStatus('扫描失败');
    tell(markup`扫描失败: ${String(error?.message ?? error)}`, 'error');
  }
}

function keyFieldValue() {
  return document.getElementById('api-key')?.value.trim() || state.settings.apiKey;
}

// Ollama: the installed names, then what /api/show tells of each. A server
// without /api/show, or a model it cannot describe, only goes without details.
async function scanOllamaServer(tagsUrl, endpoint) {
  const { names, body } = await installedModels(tagsUrl);
  noteTagsAnswer(tagsUrl, body);
  const described = await Promise.all(
    names.map(async (name) => {
      const info = await describeModel(endpoint, name, { fresh: true });
      return info === null ? null : [name, info];
    }),
  );
  return { names, details: new Map(described.filter(Boolean)) };
}

export function addCustomModel() {
  showPrompt('输入自定义模型名称', '', (answer) => {
    const name = String(answer ?? '').trim();
    if (!name) return;
    const list = listedModels();
    if (list.includes(name)) {
      tell('该模型已存在', 'info');
      return;
    }
    addModels([name]);
    // Only the dropdown moves to the new name; `model` follows on Save.
    pickModel(name);
    tell(markup`模型 "${name}" 已添加`, 'success');
  });
}

export function deleteSelectedModel() {
  const name = pickedModel();
  if (!name || listedModels().length === 0) {
    tell('No models can be deleted.', 'error');
    return;
  }
  showConfirm(markup`确认删除模型 "${name}"？`, '此操作无法撤销', () => {
    // The list may have changed while the dialog was open (a scan ending).
    if (!listedModels().includes(name)) {
      tell('找不到要删除的模型', 'error');
      return;
    }
    removeListedModel(name);
    tell(markup`模型 "${name}" 已删除`, 'success');
  });
}

// ---- Pulling -------------------------------------------------------------

// The endpoint for a server request, or null after telling the user why not.
function endpointForRequest() {
  const endpoint = endpointField();
  if (!endpoint) {
    tell('请先设置API端点', 'error');
    return null;
  }
  try {
    tagsEndpointFor(endpoint);
  } catch {
    tell('无效的API端点URL', 'error');
    return null;
  }
  return endpoint;
}

// Ollama lists a name without a tag under ":latest"; the list should hold
// the name the server will list, so that a later scan adds no twin.
function listedNameFor(name) {
  const lastPart = name.slice(name.lastIndexOf('/') + 1);
  return lastPart.includes(':') ? name : `${name}:latest`;
}

// Each running pull's way to stop it, by id.
const stoppers = new Map();

export function pullModelFromField() {
  const name = pullFieldValue();
  const problem = modelNameProblem(name);
  if (problem !== '') {
    tell(problem, 'error');
    return;
  }
  const endpoint = endpointForRequest();
  if (endpoint === null) return;
  if (state.pulls.some((pull) => pull.outcome === null && pull.name === name && pull.endpoint === endpoint)) {
    tell(markup`模型 "${name}" 正在拉取中`, 'info');
    return;
  }
  clearPullField();
  const id = startModelPull(name, endpoint, startPull(performance.now()));
  const controller = new AbortController();
  stoppers.set(id, controller);
  runPull(id, name, endpoint, controller.signal).finally(() => stoppers.delete(id));
}

const pullById = (id) => state.pulls.find((pull) => pull.id === id);

async function runPull(id, name, endpoint, signal) {
  let progress = pullById(id).progress;
  try {
    await pullModel(endpoint, name, {
      signal,
      onRecord: (record) => {
        progress = applyPullRecord(progress, record, performance.now());
        return progress.outcome !== null;
      },
      onRead: () => changeModelPull(id, { progress }),
    });
    changeModelPull(id, { progress });
    if (progress.outcome === 'success') await finishPull(id, name, endpoint);
    else if (progress.outcome === 'error') failPull(id, name, progress.error);
    else failPull(id, name, '连接在拉取完成前中断');
  } catch (error) {
    if (signal.aborted) return;
    failPull(id, name, String(error?.message ?? error));
  }
}

// The pulled model joins the list as a scan would put it there, with what
// /api/show tells of it.
async function finishPull(id, pulledName, endpoint) {
  endModelPull(id);
  const name = listedNameFor(pulledName);
  const info = await describeModel(endpoint, name, { fresh: true });
  addModels([name], info === null ? new Map() : new Map([[name, info]]));
  tell(markup`模型 "${name}" 拉取完成`, 'success');
  refreshServerModels();
}

function failPull(id, name, message) {
  changeModelPull(id, { outcome: 'error', error: message });
  tell(markup`拉取模型 "${name}" 失败: ${message}`, 'error');
}

export function cancelPull(id) {
  const pull = pullById(id);
  if (!pull) return;
  stoppers.get(id)?.abort();
  endModelPull(id);
  tell(markup`已取消拉取模型 "${pull.name}"`, 'info');
}

export function dismissPull(id) {
  endModelPull(id);
}

// ---- Removing from the server ------------------------------------------

export function removeModelFromServer(name) {
  const problem = modelNameProblem(name);
  if (problem !== '') {
    tell(problem, 'error');
    return;
  }
  const endpoint = endpointForRequest();
  if (endpoint === null) return;
  showConfirm(markup`从服务器删除模型 "${name}"？`, '模型文件将从服务器上删除，此操作无法撤销', () =>
    deleteOnServer(name, endpoint),
  );
}

async function deleteOnServer(name, endpoint) {
  try {
    await removeModel(endpoint, name);
  } catch (error) {
    tell(markup`从服务器删除模型 "${name}" 失败: ${String(error?.message ?? error)}`, 'error');
    return;
  }
  removeListedModel(name, { forget: true });
  tell(markup`模型 "${name}" 已从服务器删除`, 'success');
}

export const modelManagerActions = {
  onRemove: removeModelFromServer,
  onPull: pullModelFromField,
  onCancelPull: cancelPull,
  onDismissPull: dismissPull,
};
