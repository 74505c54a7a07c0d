// The Data Management section's view of the server's models: the table of
// what is known of each listed model, the pull and remove controls (shown
// only for a server that answers /api/tags), a bar per pull in the panel and
// an indicator outside it, so that a pull outlives the panel.
import { state } from '../store/store.js';
import { tagsEndpointFor } from '../models/model-rules.js';
import { modelTableRows, pullFigures, pullFigureTexts } from '../models/pull-rules.js';
import { createIcon } from './messages.js';

const byId = (id) => document.getElementById(id);
const COLUMNS = ['parameters', 'quantization', 'family', 'size', 'capabilities', 'context', 'loaded'];

let actions = { onRemove: () => {}, onPull: () => {}, onCancelPull: () => {}, onDismissPull: () => {} };

function listedModels() {
  const list = state.settings.customModels;
  return Array.isArray(list) ? list : [];
}

function knownInfo() {
  const info = state.settings.modelInfo;
  return info !== null && typeof info === 'object' && !Array.isArray(info) ? info : {};
}

export function endpointField() {
  return byId('api-endpoint')?.value.trim() ?? '';
}

// The /api/tags address of the endpoint field, or '' when it is no address.
export function fieldTagsUrl() {
  try {
    return tagsEndpointFor(endpointField());
  } catch {
    return '';
  }
}

// Pull and remove are offered only for a server that answers /api/tags,
// whatever dialect its chat endpoint speaks.
function serverAnswers() {
  const server = state.modelServer;
  return server.answers && server.tagsUrl !== '' && server.tagsUrl === fieldTagsUrl();
}

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function renderModelTable() {
  const table = byId('model-table');
  if (!table) return;
  const server = state.modelServer;
  const rows = modelTableRows(listedModels(), {
    info: knownInfo(),
    details: new Map(Object.entries(server.details)),
    loaded: new Map(Object.entries(server.loaded)),
    now: Date.now(),
  });
  const removable = serverAnswers();
  table.tBodies[0].replaceChildren(
    ...rows.map((row) => {
      const tr = document.createElement('tr');
      tr.dataset.model = row.name;
      const nameCell = element('th', 'model-cell-name', row.name);
      nameCell.scope = 'row';
      tr.append(nameCell);
      for (const column of COLUMNS) tr.append(element('td', `model-cell-${column}`, row[column]));
      const cell = element('td', 'model-cell-actions');
      if (removable) {
        const remove = element('button', 'model-remove-btn');
        remove.type = 'button';
        remove.title = `Remove ${row.name} from the server`;
        remove.setAttribute('aria-label', remove.title);
        remove.append(createIcon('delete_forever'));
        remove.addEventListener('click', () => actions.onRemove(row.name));
        cell.append(remove);
      }
      tr.append(cell);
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
  const controls = byId('model-server-actions');
  if (controls) controls.hidden = !serverAnswers();
  renderSuggestions();
  renderModelTable();
}

// ---- Pulls ---------------------------------------------------------------

// Each pull's bar by id: made once, then only its texts change.
const bars = new Map();

function makePullBar(pull) {
  const bar = element('div', 'model-pull');
  bar.dataset.model = pull.name;
  const head = element('div', 'model-pull-head');
  const close = element('button', 'settings-button model-pull-cancel', 'Cancel');
  close.type = 'button';
  close.addEventListener('click', () => {
    const now = state.pulls.find((entry) => entry.id === pull.id);
    if (now?.outcome === null) actions.onCancelPull(pull.id);
    else actions.onDismissPull(pull.id);
  });
  head.append(element('span', 'model-pull-name', pull.name), element('span', 'model-pull-status'), close);
  const progress = element('progress', 'model-pull-bar');
  progress.max = 100;
  const figures = element('div', 'model-pull-figures');
  for (const kind of ['bytes', 'percent', 'rate', 'left']) figures.append(element('span', `model-pull-${kind}`));
  bar.append(head, progress, figures);
  return bar;
}

function renderPullBar(pull, bar) {
  const texts = pullFigureTexts(pullFigures(pull.progress));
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
  const running = state.pulls.filter((pull) => pull.outcome === null);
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

// Draws the pulls as the store holds them: a bar for each, in order; the
// bar of a pull that ended is taken away.
export function renderPulls() {
  const ids = new Set(state.pulls.map((pull) => pull.id));
  for (const [id, bar] of bars) {
    if (!ids.has(id)) {
      bar.remove();
      bars.delete(id);
    }
  }
  for (const pull of state.pulls) {
    let bar = bars.get(pull.id);
    if (!bar) {
      bar = makePullBar(pull);
      bars.set(pull.id, bar);
      byId('model-pulls')?.append(bar);
    }
    renderPullBar(pull, bar);
  }
  renderIndicator();
}

export function pullFieldValue() {
  return (byId('model-pull-name')?.value ?? '').trim();
}

export function clearPullField() {
  const field = byId('model-pull-name');
  if (field) field.value = '';
}

// Wires the section's own controls. Another endpoint typed in hides pull and
// remove until a scan shows that its server answers.
export function bindModelManager(given) {
  actions = given;
  byId('model-pull-btn')?.addEventListener('click', () => actions.onPull());
  byId('model-pull-name')?.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      actions.onPull();
    }
  });
  byId('api-endpoint')?.addEventListener('input', renderModelManager);
}
