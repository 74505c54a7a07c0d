// The presets in the settings panel: one row per preset with what it holds
// and its Edit, Duplicate and Delete buttons, and the New Preset button.
import { state } from '../store/store.js';

const byId = (id) => document.getElementById(id);

function summaryOf(preset) {
  const parts = [preset.model === '' ? "the chat's model" : preset.model];
  parts.push(preset.systemPrompt === null ? 'model default prompt' : 'own prompt');
  parts.push(`temperature ${preset.temperature}`);
  if (preset.thinkingMode !== 'default') parts.push(`thinking ${preset.thinkingMode}`);
  if (preset.contextWindow > 0) parts.push(`${preset.contextWindow} tokens`);
  if (typeof preset.tools === 'boolean') parts.push(preset.tools ? 'tools on' : 'tools off');
  return parts.join(' · ');
}

function actionButton(action, text, preset) {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = `settings-button preset-${action}`;
  button.dataset.action = action;
  button.dataset.presetId = preset.id;
  button.textContent = text;
  button.setAttribute('aria-label', `${text} ${preset.name}`);
  return button;
}

export function renderPresetList() {
  const list = byId('preset-list');
  if (!list) return;
  const presets = Array.isArray(state.settings.presets) ? state.settings.presets : [];
  if (presets.length === 0) {
    const empty = document.createElement('li');
    empty.className = 'preset-list-empty';
    empty.textContent = 'No presets yet.';
    list.replaceChildren(empty);
    return;
  }
  list.replaceChildren(
    ...presets.map((preset) => {
      const row = document.createElement('li');
      row.className = 'preset-row';
      row.dataset.presetId = preset.id;
      const text = document.createElement('div');
      text.className = 'preset-text';
      const name = document.createElement('span');
      name.className = 'preset-name';
      name.textContent = preset.name;
      const summary = document.createElement('span');
      summary.className = 'preset-summary';
      summary.textContent = summaryOf(preset);
      text.append(name, summary);
      const actions = document.createElement('div');
      actions.className = 'preset-actions';
      actions.append(
        actionButton('edit', 'Edit', preset),
        actionButton('duplicate', 'Duplicate', preset),
        actionButton('delete', 'Delete', preset),
      );
      row.append(text, actions);
      return row;
    }),
  );
}

// `onNew()`, `onEdit(id)`, `onDuplicate(id)`, `onDelete(id)`.
export function bindPresetList({ onNew, onEdit, onDuplicate, onDelete }) {
  byId('new-preset-btn').addEventListener('click', onNew);
  byId('preset-list').addEventListener('click', (event) => {
    const button = event.target instanceof Element ? event.target.closest('button[data-action]') : null;
    if (!button) return;
    const act = { edit: onEdit, duplicate: onDuplicate, delete: onDelete }[button.dataset.action];
    act?.(button.dataset.presetId);
  });
}
