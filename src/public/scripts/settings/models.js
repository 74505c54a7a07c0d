// The model catalogue: the dropdown of the settings panel, the scan of a
// local server's installed models, and adding or deleting a name by hand.
import { state } from '../store/store.js';
import { escapeMarkup, showToast } from '../view/toast.js';
import { showConfirm, showPrompt } from '../view/modal.js';
import { saveSettings } from './settings.js';
import { isOpenAIEndpoint, thinkingLevelsFor } from '../engine/request.js';
import {
  mergeModelNames,
  modelInfoFromShow,
  modelInfoLine,
  modelNamesFromOpenAIList,
  modelNamesFromTags,
  openAIModelsEndpointFor,
  selectedModelFor,
  showEndpointFor,
  sortModelNames,
  tagsEndpointFor,
} from './model-list.js';
import { noteTagsAnswer, refreshServerModels, renderModelManager } from './model-manager.js';

const PLACEHOLDER_TEXT = 'Please scan or add the model first.';

function modelList() {
  const list = state.settings.customModels;
  return Array.isArray(list) ? list : [];
}

function setScanStatus(text) {
  const status = document.getElementById('model-scan-status');
  if (status) status.textContent = text;
}

// Refills #model from the list and keeps `model` pointing at a listed name
// (in memory only; the next save stores it).
export function populateModelDropdown() {
  const select = document.getElementById('model');
  const list = modelList();
  const options = list.length === 0 ? [new Option(PLACEHOLDER_TEXT, '')] : list.map((name) => new Option(name, name));
  select.replaceChildren(...options);
  const chosen = selectedModelFor(list, state.settings.model);
  state.settings.model = chosen;
  select.value = chosen;
  renderModelDetails();
  renderModelManager();
}

function knownModelInfo() {
  const info = state.settings.modelInfo;
  return info !== null && typeof info === 'object' && !Array.isArray(info) ? info : {};
}

// The line under the model list: what the server told of the model picked in
// the list (saved or not), as labelled items, so that it can grow into a table.
function renderCapabilityLine(name) {
  const line = document.getElementById('model-capabilities');
  if (!line) return;
  const items = modelInfoLine(Object.hasOwn(knownModelInfo(), name) ? knownModelInfo()[name] : null);
  line.replaceChildren(
    ...items.map(({ kind, text }) => {
      const item = document.createElement('span');
      item.className = `model-detail model-${kind}`;
      item.dataset.kind = kind;
      item.textContent = text;
      return item;
    }),
  );
  line.hidden = items.length === 0;
}

const THINKING_CHOICES = [
  ['default', 'Model default'],
  ['on', 'On'],
  ['off', 'Off'],
];

// The thinking choices for the model picked in the list: default, on, off and
// the levels it lists. A saved level the model does not list stays shown, with
// a note that requests fall back to the model's default.
function renderThinkingChoices(name) {
  const select = document.getElementById('thinking-mode');
  const note = document.getElementById('thinking-mode-note');
  if (!select) return;
  const current = select.dataset.loaded === 'true' ? select.value : state.settings.thinkingMode;
  const wanted = typeof current === 'string' && current !== '' ? current : 'default';
  const levels = thinkingLevelsFor({ ...state.settings, model: name, apiEndpoint: endpointFieldValue() });
  const options = [
    ...THINKING_CHOICES.map(([value, text]) => new Option(text, value)),
    ...levels.map((level) => new Option(`Level: ${level}`, level)),
  ];
  const unlisted = !options.some((option) => option.value === wanted);
  if (unlisted) options.push(new Option(`Level: ${wanted} (not offered)`, wanted));
  select.replaceChildren(...options);
  select.value = wanted;
  select.dataset.loaded = 'true';
  if (note) {
    note.textContent = unlisted
      ? `The chosen model does not list the level "${wanted}"; requests use the model default.`
      : '';
    note.hidden = !unlisted;
  }
}

function endpointFieldValue() {
  const field = document.getElementById('api-endpoint');
  return field ? field.value.trim() : state.settings.apiEndpoint;
}

// Draws what is known of the model picked in the list. The form is filled
// from the settings when the panel opens; later calls keep the user's pick.
export function renderModelDetails({ fromSettings = true } = {}) {
  const select = document.getElementById('thinking-mode');
  if (select && fromSettings) select.dataset.loaded = 'false';
  const name = document.getElementById('model')?.value ?? state.settings.model;
  renderCapabilityLine(name);
  renderThinkingChoices(name);
}

// Asks the server named by the endpoint field, saved or not, for its
// installed models and merges them into the list. Scans are neither
// serialised nor cancellable: each merges into the list as it stands when
// its own answer arrives.
export async function scanOllamaModels() {
  const endpoint = document.getElementById('api-endpoint').value.trim();
  if (!endpoint) {
    showToast('请先设置API端点', 'error');
    return;
  }
  let tagsUrl;
  try {
    tagsUrl = tagsEndpointFor(endpoint);
  } catch {
    showToast('无效的API端点URL', 'error');
    return;
  }

  setScanStatus('正在扫描');
  try {
    const { names, details } = isOpenAIEndpoint(endpoint)
      ? await scanOpenAIModels(endpoint)
      : await scanOllamaServer(tagsUrl, endpoint);
    state.settings.customModels = mergeModelNames(modelList(), names);
    if (details.size > 0) {
      const info = { ...knownModelInfo() };
      for (const [name, detail] of details) info[name] = detail;
      state.settings.modelInfo = info;
    }
    saveSettings();
    populateModelDropdown();
    setScanStatus(`扫描完成！找到 ${names.length} 个新模型`);
    showToast('本地模型扫描成功', 'success');
    // Ollama's own OpenAI-style endpoint also answers /api/tags.
    if (isOpenAIEndpoint(endpoint)) refreshServerModels();
  } catch (error) {
    console.error('Error scanning Ollama models:', error);
    setScanStatus('扫描失败');
    // Toast texts are read as markup; names and server texts show as typed.
    showToast(`扫描失败: ${escapeMarkup(String(error?.message ?? error))}`, 'error');
  }
}

// Ollama: the installed names, then what /api/show tells of each. A server
// without /api/show, or a model it cannot describe, only goes without details.
async function scanOllamaServer(tagsUrl, endpoint) {
  // Deliberately no Authorization header: the key is for chat requests only.
  const response = await fetch(tagsUrl, { method: 'GET' });
  if (!response.ok) {
    throw new Error(`无法连接到Ollama: ${response.statusText}`);
  }
  const body = await response.json();
  const names = modelNamesFromTags(body);
  noteTagsAnswer(tagsUrl, body);
  const showUrl = showEndpointFor(endpoint);
  const described = await Promise.all(
    names.map(async (name) => {
      try {
        const answer = await fetch(showUrl, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({ model: name }),
        });
        if (!answer.ok) return null;
        return [name, modelInfoFromShow(await answer.json())];
      } catch (error) {
        console.warn(`No details for model ${name}:`, error);
        return null;
      }
    }),
  );
  return { names, details: new Map(described.filter(Boolean)) };
}

// An OpenAI-style server lists its model ids beside the chat endpoint; such a
// list may need the key, so it goes along when one is set.
async function scanOpenAIModels(endpoint) {
  const headers = {};
  const key = document.getElementById('api-key')?.value.trim() || state.settings.apiKey;
  if (key) headers.Authorization = `Bearer ${key}`;
  const response = await fetch(openAIModelsEndpointFor(endpoint), { method: 'GET', headers });
  if (!response.ok) {
    throw new Error(`无法获取模型列表: ${response.status} ${response.statusText}`);
  }
  return { names: modelNamesFromOpenAIList(await response.json()), details: new Map() };
}

export function addCustomModel() {
  showPrompt('输入自定义模型名称', '', (answer) => {
    const name = String(answer ?? '').trim();
    if (!name) return;
    const list = modelList();
    if (list.includes(name)) {
      showToast('该模型已存在', 'info');
      return;
    }
    state.settings.customModels = sortModelNames([...list, name]);
    saveSettings();
    populateModelDropdown();
    // Only the dropdown moves to the new name; `model` follows on Save.
    document.getElementById('model').value = name;
    showToast(`模型 "${escapeMarkup(name)}" 已添加`, 'success');
  });
}

export function deleteSelectedModel() {
  const name = document.getElementById('model').value;
  if (!name || modelList().length === 0) {
    showToast('No models can be deleted.', 'error');
    return;
  }
  showConfirm(`确认删除模型 "${escapeMarkup(name)}"？`, '此操作无法撤销', () => {
    // The list may have changed while the dialog was open (a scan ending).
    const list = modelList();
    if (!list.includes(name)) {
      showToast('找不到要删除的模型', 'error');
      return;
    }
    state.settings.customModels = sortModelNames(list.filter((entry) => entry !== name));
    saveSettings();
    populateModelDropdown();
    showToast(`模型 "${escapeMarkup(name)}" 已删除`, 'success');
  });
}
