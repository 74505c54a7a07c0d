// The model catalogue: the dropdown of the settings panel, the scan of a
// local server's installed models, and adding or deleting a name by hand.
import { state } from '../state.js';
import { escapeMarkup, showToast } from '../view/toast.js';
import { showConfirm, showPrompt } from '../view/modal.js';
import { saveSettings } from './settings.js';
import {
  mergeModelNames,
  modelNamesFromTags,
  selectedModelFor,
  sortModelNames,
  tagsEndpointFor,
} from './model-list.js';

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
  const options = list.length === 0
    ? [new Option(PLACEHOLDER_TEXT, '')]
    : list.map((name) => new Option(name, name));
  select.replaceChildren(...options);
  const chosen = selectedModelFor(list, state.settings.model);
  state.settings.model = chosen;
  select.value = chosen;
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
    // Deliberately no Authorization header: the key is for chat requests only.
    const response = await fetch(tagsUrl, { method: 'GET' });
    if (!response.ok) {
      throw new Error(`无法连接到Ollama: ${response.statusText}`);
    }
    const names = modelNamesFromTags(await response.json());
    state.settings.customModels = mergeModelNames(modelList(), names);
    saveSettings();
    populateModelDropdown();
    setScanStatus(`扫描完成！找到 ${names.length} 个新模型`);
    showToast('本地模型扫描成功', 'success');
  } catch (error) {
    console.error('Error scanning Ollama models:', error);
    setScanStatus('扫描失败');
    // Toast texts are read as markup; names and server texts show as typed.
    showToast(`扫描失败: ${escapeMarkup(String(error?.message ?? error))}`, 'error');
  }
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
