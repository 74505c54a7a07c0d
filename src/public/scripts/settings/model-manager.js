// Managing the models of an Ollama server from the Data Management section:
// pulling by name with a progress bar per pull (also shown outside the panel,
// so that a pull outlives it), removing a model from the server, and the
// table of what is known of each listed model.
import { state } from '../store/store.js';
import { escapeMarkup, showToast } from '../view/toast.js';
import { showConfirm } from '../view/modal.js';
import { saveSettings } from './settings.js';
import { populateModelDropdown } from './models.js';
import { mergeModelNames, modelInfoFromShow, showEndpointFor, sortModelNames, tagsEndpointFor } from './model-list.js';
import {
  applyPullRecord,
  deleteEndpointFor,
  errorMessageOf,
  loadedModelsFromPs,
  modelDetailsFromTags,
  modelNameProblem,
  modelTableRows,
  parsePullLine,
  pullEndpointFor,
  pullFigures,
  pullFigureTexts,
  runningEndpointFor,
  startPull,
  takeLines,
} from './model-pull.js';

// What the server named by the endpoint field told of its models. Kept in
// memory only: sizes and loaded state change on the server anyway.
const server = { tagsUrl: '', answers: false, details: new Map(), loaded: new Map() };
let probeCount = 0;

// Pulls by id, in the order started; each holds its progress and its elements.
const pulls = new Map();
let nextPullId = 1;

const byId = (id) => document.getElementById(id);

function listedModels() {
  const list = state.settings.customModels;
  return Array.isArray(list) ? list : [];
}

function knownInfo() {
  const info = state.settings.modelInfo;
  return info !== null && typeof info === 'object' && !Array.isArray(info) ? info : {};
}

function endpointField() {
  return byId('api-endpoint')?.value.trim() ?? '';
}

// The endpoint for a server request, or null after telling the user why not.
function endpointForRequest() {
  const endpoint = endpointField();
  if (!endpoint) {
    showToast('请先设置API端点', 'error');
    return null;
  }
  try {
    tagsEndpointFor(endpoint);
  } catch {
    showToast('无效的API端点URL', 'error');
    return null;
  }
  return endpoint;
}

function currentTagsUrl() {
  try {
    return tagsEndpointFor(endpointField());
  } catch {
    return '';
  }
}

// Pull and remove are offered only for a server that answers /api/tags,
// whatever dialect its chat endpoint speaks.
function serverAnswers() {
  return server.answers && server.tagsUrl !== '' && server.tagsUrl === currentTagsUrl();
}

// ---- The server's answers -----------------------------------------------

// A tags answer counts as the server answering, wherever it was read (the
// scan reads one too); which models are loaded is asked next.
export function noteTagsAnswer(tagsUrl, body) {
  if (tagsUrl !== server.tagsUrl) server.loaded = new Map();
  server.tagsUrl = tagsUrl;
  server.answers = true;
  server.details = modelDetailsFromTags(body);
  renderModelManager();
  refreshLoadedModels(probeCount);
}

// Asks the server named by the endpoint field for /api/tags (and so /api/ps).
// Only the user's own steps ask: a scan, a finished pull. Opening the panel
// or typing an endpoint sends nothing. A later ask makes an earlier answer
// stale.
export async function refreshServerModels() {
  const probe = ++probeCount;
  const tagsUrl = currentTagsUrl();
  if (tagsUrl !== server.tagsUrl) {
    Object.assign(server, { tagsUrl, answers: false, details: new Map(), loaded: new Map() });
    renderModelManager();
  }
  if (tagsUrl === '') return;
  let tags = null;
  try {
    const response = await fetch(tagsUrl, { method: 'GET' });
    const body = response.ok ? await response.json() : null;
    if (body !== null && typeof body === 'object' && Array.isArray(body.models)) tags = body;
  } catch {
    // No Ollama API there: pull and remove stay hidden.
  }
  if (probe !== probeCount) return;
  if (tags === null) {
    Object.assign(server, { answers: false, details: new Map(), loaded: new Map() });
    renderModelManager();
    return;
  }
  noteTagsAnswer(tagsUrl, tags);
}

async function refreshLoadedModels(probe) {
  const { tagsUrl } = server;
  let loaded = new Map();
  try {
    const response = await fetch(runningEndpointFor(tagsUrl), { method: 'GET' });
    if (response.ok) loaded = loadedModelsFromPs(await response.json());
  } catch {
    // Which models are loaded is a nicety; the table goes without it.
  }
  if (probe !== probeCount || tagsUrl !== server.tagsUrl) return;
  server.loaded = loaded;
  renderModelManager();
}

// ---- Drawing ------------------------------------------------------------

const COLUMNS = ['parameters', 'quantization', 'family', 'size', 'capabilities', 'context', 'loaded'];

function renderModelTable() {
  const table = byId('model-table');
  if (!table) return;
  const rows = modelTableRows(listedModels(), {
    info: knownInfo(),
    details: server.details,
    loaded: server.loaded,
    now: Date.now(),
  });
  const removable = serverAnswers();
  table.tBodies[0].replaceChildren(
    ...rows.map((row) => {
      const tr = document.createElement('tr');
      tr.dataset.model = row.name;
      const nameCell = document.createElement('th');
      nameCell.scope = 'row';
      nameCell.className = 'model-cell-name';
      nameCell.textContent = row.name;
      tr.append(nameCell);
      for (const column of COLUMNS) {
        const cell = document.createElement('td');
        cell.className = `model-cell-${column}`;
        cell.textContent = row[column];
        tr.append(cell);
      }
      const actions = document.createElement('td');
      actions.className = 'model-cell-actions';
      if (removable) {
        const remove = document.createElement('button');
        remove.type = 'button';
        remove.className = 'model-remove-btn';
        remove.title = `Remove ${row.name} from the server`;
        remove.setAttribute('aria-label', remove.title);
        remove.innerHTML = '<span class="material-symbols-rounded">delete_forever</span>';
        remove.addEventListener('click', () => removeModelFromServer(row.name));
        actions.append(remove);
      }
      tr.append(actions);
      return tr;
    }),
  );
  table.closest('.model-table-wrapper')?.toggleAttribute('hidden', rows.length === 0);
}

function renderSuggestions() {
  const list = byId('model-pull-suggestions');
  if (list) list.replaceChildren(...listedModels().map((name) => new Option(name, name)));
}

export function renderModelManager() {
  const actions = byId('model-server-actions');
  if (actions) actions.hidden = !serverAnswers();
  renderSuggestions();
  renderModelTable();
}

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// A pull's bar in the panel; made once, then only its texts change.
function makePullBar(pull) {
  const bar = element('div', 'model-pull');
  bar.dataset.model = pull.name;
  const head = element('div', 'model-pull-head');
  const close = element('button', 'settings-button model-pull-cancel', 'Cancel');
  close.type = 'button';
  close.addEventListener('click', () => (pull.outcome === null ? cancelPull(pull) : dismissPull(pull)));
  head.append(element('span', 'model-pull-name', pull.name), element('span', 'model-pull-status'), close);
  const progress = element('progress', 'model-pull-bar');
  progress.max = 100;
  const figures = element('div', 'model-pull-figures');
  for (const kind of ['bytes', 'percent', 'rate', 'left']) figures.append(element('span', `model-pull-${kind}`));
  bar.append(head, progress, figures);
  return bar;
}

function renderPullBar(pull) {
  const texts = pullFigureTexts(pullFigures(pull.progress));
  const bar = pull.bar;
  bar.dataset.state = pull.outcome ?? 'running';
  bar.querySelector('.model-pull-status').textContent = pull.outcome === 'error' ? pull.error : texts.status;
  bar.querySelector('.model-pull-bytes').textContent = texts.bytes;
  bar.querySelector('.model-pull-percent').textContent = texts.percent;
  bar.querySelector('.model-pull-rate').textContent = texts.rate;
  bar.querySelector('.model-pull-left').textContent = texts.left === '' ? '' : `${texts.left} left`;
  const progress = bar.querySelector('.model-pull-bar');
  if (texts.percent === '') progress.removeAttribute('value');
  else progress.value = Number.parseInt(texts.percent, 10);
  bar.querySelector('.model-pull-cancel').textContent = pull.outcome === null ? 'Cancel' : 'Dismiss';
}

// The indicator outside the panel: one line per running pull, hidden when none runs.
function renderIndicator() {
  const indicator = byId('model-pull-indicator');
  if (!indicator) return;
  const running = [...pulls.values()].filter((pull) => pull.outcome === null);
  indicator.replaceChildren(
    ...running.map((pull) => {
      const texts = pullFigureTexts(pullFigures(pull.progress));
      const line = element('div', 'model-pull-chip');
      line.dataset.model = pull.name;
      line.title = [texts.status, texts.bytes, texts.rate].filter(Boolean).join(' · ');
      line.append(
        element('span', 'material-symbols-rounded', 'download'),
        element('span', 'model-pull-chip-name', pull.name),
        element('span', 'model-pull-chip-percent', texts.percent || '…'),
      );
      return line;
    }),
  );
  indicator.hidden = running.length === 0;
}

function renderPull(pull) {
  if (pulls.has(pull.id)) renderPullBar(pull);
  renderIndicator();
}

function forgetPull(pull) {
  pulls.delete(pull.id);
  pull.bar.remove();
  renderIndicator();
}

// ---- Pulling -------------------------------------------------------------

// Ollama lists a name without a tag under ":latest"; the list should hold
// the name the server will list, so that a later scan adds no twin.
function listedNameFor(name) {
  const lastPart = name.slice(name.lastIndexOf('/') + 1);
  return lastPart.includes(':') ? name : `${name}:latest`;
}

export function pullModelFromField() {
  const field = byId('model-pull-name');
  const name = (field?.value ?? '').trim();
  const problem = modelNameProblem(name);
  if (problem !== '') {
    showToast(problem, 'error');
    return;
  }
  const endpoint = endpointForRequest();
  if (endpoint === null) return;
  if ([...pulls.values()].some((pull) => pull.outcome === null && pull.name === name && pull.endpoint === endpoint)) {
    showToast(`模型 "${escapeMarkup(name)}" 正在拉取中`, 'info');
    return;
  }
  field.value = '';
  startModelPull(name, endpoint);
}

function startModelPull(name, endpoint) {
  const pull = {
    id: nextPullId++,
    name,
    endpoint,
    controller: new AbortController(),
    progress: startPull(performance.now()),
    outcome: null,
    error: '',
  };
  pull.bar = makePullBar(pull);
  pulls.set(pull.id, pull);
  byId('model-pulls')?.append(pull.bar);
  renderPull(pull);
  runPull(pull);
}

async function runPull(pull) {
  try {
    const response = await fetch(pullEndpointFor(pull.endpoint), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ model: pull.name, stream: true }),
      signal: pull.controller.signal,
    });
    if (!response.ok) throw new Error(errorMessageOf(response.status, response.statusText, await response.text()));
    await readProgress(pull, response.body.getReader());
    if (pull.progress.outcome === 'success') await finishPull(pull);
    else if (pull.progress.outcome === 'error') failPull(pull, pull.progress.error);
    else failPull(pull, '连接在拉取完成前中断');
  } catch (error) {
    if (pull.controller.signal.aborted) return;
    failPull(pull, String(error?.message ?? error));
  }
}

async function readProgress(pull, reader) {
  const decoder = new TextDecoder();
  let rest = '';
  for (;;) {
    const { value, done } = await reader.read();
    const piece = done ? `${decoder.decode()}\n` : decoder.decode(value, { stream: true });
    const taken = takeLines(rest, piece);
    rest = taken.rest;
    for (const line of taken.lines) {
      const record = parsePullLine(line);
      if (record === null) {
        console.warn('Skipped a progress line that is not JSON:', line);
        continue;
      }
      pull.progress = applyPullRecord(pull.progress, record, performance.now());
      if (pull.progress.outcome !== null) break;
    }
    renderPull(pull);
    if (pull.progress.outcome !== null) {
      reader.cancel().catch(() => {});
      return;
    }
    if (done) return;
  }
}

// The pulled model joins the list as a scan would put it there, with what
// /api/show tells of it.
async function finishPull(pull) {
  pull.outcome = 'success';
  forgetPull(pull);
  const name = listedNameFor(pull.name);
  try {
    const answer = await fetch(showEndpointFor(pull.endpoint), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ model: name }),
    });
    if (answer.ok) state.settings.modelInfo = { ...knownInfo(), [name]: modelInfoFromShow(await answer.json()) };
  } catch (error) {
    console.warn(`No details for model ${name}:`, error);
  }
  state.settings.customModels = mergeModelNames(listedModels(), [name]);
  saveSettings();
  populateModelDropdown();
  showToast(`模型 "${escapeMarkup(name)}" 拉取完成`, 'success');
  refreshServerModels();
}

function failPull(pull, message) {
  pull.outcome = 'error';
  pull.error = message;
  renderPull(pull);
  showToast(`拉取模型 "${escapeMarkup(pull.name)}" 失败: ${escapeMarkup(message)}`, 'error');
}

function cancelPull(pull) {
  pull.outcome = 'cancelled';
  pull.controller.abort();
  forgetPull(pull);
  showToast(`已取消拉取模型 "${escapeMarkup(pull.name)}"`, 'info');
}

function dismissPull(pull) {
  forgetPull(pull);
}

// ---- Removing from the server ------------------------------------------

export function removeModelFromServer(name) {
  const problem = modelNameProblem(name);
  if (problem !== '') {
    showToast(problem, 'error');
    return;
  }
  const endpoint = endpointForRequest();
  if (endpoint === null) return;
  showConfirm(`从服务器删除模型 "${escapeMarkup(name)}"？`, '模型文件将从服务器上删除，此操作无法撤销', () =>
    deleteOnServer(name, endpoint),
  );
}

async function deleteOnServer(name, endpoint) {
  try {
    const response = await fetch(deleteEndpointFor(endpoint), {
      method: 'DELETE',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ model: name }),
    });
    if (!response.ok) throw new Error(errorMessageOf(response.status, response.statusText, await response.text()));
  } catch (error) {
    showToast(
      `从服务器删除模型 "${escapeMarkup(name)}" 失败: ${escapeMarkup(String(error?.message ?? error))}`,
      'error',
    );
    return;
  }
  state.settings.customModels = sortModelNames(listedModels().filter((entry) => entry !== name));
  if (Object.hasOwn(knownInfo(), name)) {
    const info = { ...knownInfo() };
    delete info[name];
    state.settings.modelInfo = info;
  }
  server.details.delete(name);
  server.loaded.delete(name);
  saveSettings();
  populateModelDropdown();
  showToast(`模型 "${escapeMarkup(name)}" 已从服务器删除`, 'success');
}

// Wires the section's own controls. Another endpoint typed in hides pull and
// remove until a scan shows that its server answers.
export function bindModelManager() {
  byId('model-pull-btn')?.addEventListener('click', pullModelFromField);
  byId('model-pull-name')?.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      pullModelFromField();
    }
  });
  byId('api-endpoint')?.addEventListener('input', renderModelManager);
}
