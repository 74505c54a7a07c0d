// The settings panel's Tools section: the paste box, one card per MCP server
// (name, kind, the command or address, status, switches, actions) with its
// tools, and the editor of one server's entry. Drawn whole from the store at
// each change; the controller acts on what the user does.
import { state } from '../store/store.js';
import { configuredServers, mcpHostPresent, serverStatus } from '../store/mcp-servers.js';
import { KIND_LABELS, entryKind, serverStatusView, toolHints } from '../settings/mcp-servers.js';

const byId = (id) => document.getElementById(id);

let actions = {
  onAdd: () => {},
  onSwitchServer: () => {},
  onTrust: () => {},
  onSwitchTool: () => {},
  onStart: () => {},
  onStop: () => {},
  onEdit: () => {},
  onSaveEdit: () => {},
  onRemove: () => {},
};

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// A switch drawn as the panel's others; `focusKey` finds it again after a
// redraw, so that the keyboard stays where it was.
function toggle(label, checked, focusKey, onChange) {
  const holder = element('label', 'toggle-switch');
  const input = element('input');
  input.type = 'checkbox';
  input.checked = checked;
  input.setAttribute('aria-label', label);
  input.dataset.focusKey = focusKey;
  input.addEventListener('change', () => onChange(input.checked));
  holder.append(input, element('span', 'toggle-slider'));
  return holder;
}

function button(text, label, focusKey, onClick, className = 'settings-button') {
  const node = element('button', className, text);
  node.type = 'button';
  node.setAttribute('aria-label', label);
  node.dataset.focusKey = focusKey;
  node.addEventListener('click', onClick);
  return node;
}

function toolRow(setting, tool) {
  const row = element('li', 'mcp-tool');
  row.dataset.tool = tool.name;
  const text = element('div', 'mcp-tool-text');
  const head = element('div', 'mcp-tool-head');
  head.append(element('span', 'mcp-tool-name', tool.name));
  const title = tool.title || tool.annotations?.title;
  if (title && title !== tool.name) head.append(element('span', 'mcp-tool-title', title));
  for (const hint of toolHints(tool.annotations)) {
    const badge = element('span', 'mcp-hint', hint);
    badge.dataset.hint = hint;
    head.append(badge);
  }
  text.append(head);
  if (tool.description) text.append(element('p', 'mcp-tool-description', tool.description));
  const on = !setting.disabledTools.includes(tool.name);
  row.append(
    text,
    toggle(`Use tool ${tool.name} of ${setting.name}`, on, `tool:${setting.name}:${tool.name}`, (checked) =>
      actions.onSwitchTool(setting.name, tool.name, checked),
    ),
  );
  return row;
}

function serverCard(setting) {
  const status = serverStatus(setting.name);
  const view = serverStatusView(setting, status);
  const kind = entryKind(setting.entry);
  const card = element('li', 'mcp-server');
  card.dataset.server = setting.name;
  card.dataset.state = view.state;
  card.setAttribute('aria-label', `MCP server ${setting.name}`);

  const head = element('div', 'mcp-server-head');
  const title = element('div', 'mcp-server-title');
  title.append(element('span', 'mcp-server-name', setting.name), element('span', 'mcp-kind', KIND_LABELS[kind]));
  if (setting.trusted) title.append(element('span', 'mcp-hint mcp-trusted-mark', 'trusted'));
  head.append(
    title,
    toggle(`Use server ${setting.name}`, setting.enabled, `server:${setting.name}`, (checked) =>
      actions.onSwitchServer(setting.name, checked),
    ),
  );
  card.append(head, element('code', 'mcp-command', view.command));

  const line = element('div', 'mcp-status');
  line.dataset.state = view.state;
  line.append(element('span', 'mcp-status-dot'), element('span', 'mcp-status-label', view.label));
  card.append(line);
  if (view.message) card.append(element('p', 'mcp-status-message', view.message));
  if (view.missing.length > 0) {
    card.append(
      element(
        'p',
        'mcp-missing',
        `No value on this machine for ${view.missing.join(', ')}: Edit the server to type ${view.missing.length === 1 ? 'it' : 'them'}.`,
      ),
    );
  }
  if (view.errorLines.length > 0) {
    const output = element('pre', 'mcp-stderr', view.errorLines.join('\n'));
    output.setAttribute('aria-label', `Last lines of the error output of ${setting.name}`);
    output.tabIndex = 0;
    card.append(output);
  }

  const row = element('div', 'button-row mcp-actions');
  const trust = element('label', 'mcp-trust');
  const trustBox = element('input');
  trustBox.type = 'checkbox';
  trustBox.checked = setting.trusted;
  trustBox.dataset.focusKey = `trust:${setting.name}`;
  trustBox.addEventListener('change', () => actions.onTrust(setting.name, trustBox.checked));
  trust.append(trustBox, element('span', '', 'Trusted'));
  row.append(trust);
  if (view.state !== 'unsupported') {
    const running = view.state === 'starting' || view.state === 'ready';
    const start = button('Start', `Start ${setting.name}`, `start:${setting.name}`, () =>
      actions.onStart(setting.name),
    );
    start.disabled = running || !setting.enabled;
    const stop = button('Stop', `Stop ${setting.name}`, `stop:${setting.name}`, () => actions.onStop(setting.name));
    stop.disabled = !running;
    row.append(start, stop);
  }
  row.append(
    button('Edit', `Edit ${setting.name}`, `edit:${setting.name}`, () => actions.onEdit(setting.name)),
    button(
      'Remove',
      `Remove ${setting.name}`,
      `remove:${setting.name}`,
      () => actions.onRemove(setting.name),
      'settings-button danger-button',
    ),
  );
  card.append(row);

  const tools =
    status?.state === 'ready' && Array.isArray(status.tools) ? status.tools : state.mcp.knownTools[setting.name];
  if (Array.isArray(tools) && tools.length > 0) {
    const list = element('ul', 'mcp-tool-list');
    list.setAttribute('aria-label', `Tools of ${setting.name}`);
    list.append(...tools.map((tool) => toolRow(setting, tool)));
    card.append(list);
  }
  return card;
}

export function renderToolsSection() {
  const list = byId('mcp-server-list');
  if (!list) return;
  const present = mcpHostPresent();
  byId('mcp-no-host').hidden = present;
  byId('mcp-tools').hidden = !present;
  const servers = configuredServers();
  byId('mcp-empty').hidden = servers.length > 0;
  const focused = list.contains(document.activeElement) ? document.activeElement.dataset.focusKey : undefined;
  list.replaceChildren(...servers.map(serverCard));
  if (focused) {
    [...list.querySelectorAll('[data-focus-key]')].find((node) => node.dataset.focusKey === focused)?.focus();
  }
  // An editor of a server that went away goes too.
  const editor = byId('mcp-editor');
  if (!editor.hidden && !servers.some((setting) => setting.name === editor.dataset.server)) closeServerEditor();
}

function showProblem(id, text) {
  const node = byId(id);
  node.textContent = text;
  node.hidden = text === '';
}

export const pastedConfiguration = () => byId('mcp-paste').value;

export function showPasteProblem(text) {
  showProblem('mcp-paste-problem', text);
}

export function clearPaste() {
  byId('mcp-paste').value = '';
  showPasteProblem('');
}

export function openServerEditor(name, text) {
  const editor = byId('mcp-editor');
  editor.dataset.server = name;
  byId('mcp-edit-label').textContent = `Edit ${name}`;
  byId('mcp-edit-text').value = text;
  showProblem('mcp-edit-problem', '');
  editor.hidden = false;
  editor.scrollIntoView?.({ block: 'nearest' });
  byId('mcp-edit-text').focus();
}

export function closeServerEditor() {
  const editor = byId('mcp-editor');
  const name = editor.dataset.server;
  editor.hidden = true;
  delete editor.dataset.server;
  byId('mcp-edit-text').value = '';
  showProblem('mcp-edit-problem', '');
  // Back to the card's Edit button, where the user came from.
  [...byId('mcp-server-list').querySelectorAll('[data-focus-key]')]
    .find((node) => node.dataset.focusKey === `edit:${name}`)
    ?.focus();
}

export function showEditProblem(text) {
  showProblem('mcp-edit-problem', text);
}

export function bindToolsSection(given) {
  actions = given;
  byId('mcp-add-btn').addEventListener('click', () => actions.onAdd());
  byId('mcp-edit-save').addEventListener('click', () => {
    const editor = byId('mcp-editor');
    actions.onSaveEdit(editor.dataset.server, byId('mcp-edit-text').value);
  });
  byId('mcp-edit-cancel').addEventListener('click', closeServerEditor);
}
