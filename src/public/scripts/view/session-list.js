// The sidebar list of sessions, drawn from the store each time; rows whose
// name, pin and current mark are unchanged are reused rather than built again.

import { state } from '../store/store.js';
import { els } from './elements.js';
import { sanitizeHtml } from './markdown.js';
import { listedSessions, emptyListText } from '../store/session-list.js';
import { searchReady, listedFromIndex, listedSessionsInSlices } from '../store/search-index.js';

// `label` names the control for a screen reader; the tooltip may say more.
function iconControl(ligature, classes, title, label, focusKey) {
  const control = document.createElement('span');
  control.className = ['material-symbols-rounded', ...classes].join(' ');
  control.textContent = ligature;
  control.title = title;
  control.setAttribute('role', 'button');
  control.setAttribute('aria-label', label);
  control.tabIndex = 0;
  control.dataset.focusKey = focusKey;
  return control;
}

function sessionRow(id, session) {
  const row = document.createElement('li');
  row.dataset.sessionId = id;
  row.dataset.focusKey = `row:${id}`;
  row.tabIndex = 0;
  if (id === state.currentSessionId) {
    row.classList.add('active');
    row.setAttribute('aria-current', 'true');
  }
  if (session.pinned) row.classList.add('pinned-session');

  const name = document.createElement('span');
  name.className = 'session-name';
  // Names come from storage and imports; markup in them is cleaned, not run.
  // Most names hold none, and a long list is drawn at start-up.
  const text = String(session.name ?? '');
  if (/[<&]/.test(text)) name.innerHTML = sanitizeHtml(text);
  else name.textContent = text;

  const actions = document.createElement('div');
  actions.className = 'session-actions';
  // The tooltip describes the state the session is in, not the click's effect.
  const pin = iconControl(
    'push_pin',
    session.pinned ? ['pin-session', 'pinned'] : ['pin-session'],
    session.pinned ? '置顶' : '取消置顶',
    'Pin',
    `pin:${id}`,
  );
  pin.setAttribute('aria-pressed', String(Boolean(session.pinned)));
  actions.append(
    pin,
    iconControl('edit', ['rename-session'], '重命名对话', 'Rename', `rename:${id}`),
    iconControl('delete', ['delete-session'], '删除对话', 'Delete', `delete:${id}`),
  );

  row.append(name, actions);
  return row;
}

// One listener on the list serves every row drawn into it: a click on a
// row's control acts on that row without selecting it.
// Enter or Space on a focused row or control acts as its click. A row's
// menu (export or copy it as Markdown) opens on a right click, Shift+F10 or
// the menu key.
export function bindSessionList({ onSelect, onPin, onRename, onDelete, onMenu }) {
  const act = (target) => {
    const row = target.closest?.('li[data-session-id]');
    if (!row) return;
    const id = row.dataset.sessionId;
    if (target.closest('.pin-session')) onPin(id);
    else if (target.closest('.rename-session')) onRename(id);
    else if (target.closest('.delete-session')) onDelete(id);
    else onSelect(id);
  };
  els.chatSessionList.addEventListener('click', (event) => act(event.target));
  const rowOf = (target) => (target instanceof Element ? target.closest('li[data-session-id]') : null);
  els.chatSessionList.addEventListener('contextmenu', (event) => {
    const row = rowOf(event.target);
    if (!row) return;
    event.preventDefault();
    // A right click opens it where the pointer is; the menu key's own event,
    // after its key press has opened the menu, changes nothing.
    onMenu(row.dataset.sessionId, row, event.button === 2 ? { x: event.clientX, y: event.clientY } : null);
  });
  els.chatSessionList.addEventListener('keydown', (event) => {
    const menuKey = event.key === 'ContextMenu' || (event.key === 'F10' && event.shiftKey);
    if (menuKey && rowOf(event.target)) {
      event.preventDefault();
      const row = rowOf(event.target);
      onMenu(row.dataset.sessionId, row, null);
      return;
    }
    if (event.key !== 'Enter' && event.key !== ' ') return;
    if (event.isComposing || event.ctrlKey || event.altKey || event.metaKey) return;
    if (!(event.target instanceof Element) || !event.target.matches('li[data-session-id], [role="button"]')) return;
    event.preventDefault();
    act(event.target);
  });
}

// Rows drawn before, by session id, with what each shows.
let drawnRows = new Map();

function rowFor(id, session) {
  const shows = `${id === state.currentSessionId}|${Boolean(session.pinned)}|${String(session.name ?? '')}`;
  const drawn = drawnRows.get(id);
  if (drawn !== undefined && drawn.shows === shows) return drawn.row;
  const row = sessionRow(id, session);
  drawnRows.set(id, { shows, row });
  return row;
}

// Forgets the rows of sessions that are gone.
function pruneRows() {
  if (drawnRows.size <= Object.keys(state.sessions).length) return;
  drawnRows = new Map([...drawnRows].filter(([id]) => Object.hasOwn(state.sessions, id)));
}

// Bumped by every drawing of the list, so that a search still working in
// slices gives way to a newer one.
let drawing = 0;

export function renderSessionList() {
  const searchText = els.sessionSearch?.value ?? '';
  const asked = ++drawing;
  // Until the text of every chat is known, a search works in slices and the
  // list shows its answer when it comes.
  if (searchText === '') {
    showList(listedSessions(state.sessions, searchText), searchText);
    return;
  }
  if (searchReady()) {
    showList(listedFromIndex(searchText), searchText);
    return;
  }
  listedSessionsInSlices(state.sessions, searchText, () => asked !== drawing).then((entries) => {
    if (entries !== null && asked === drawing) showList(entries, searchText);
  });
}

function showList(entries, searchText) {
  const list = els.chatSessionList;
  if (entries.length === 0) {
    const empty = document.createElement('li');
    empty.className = 'session-list-empty';
    empty.textContent = emptyListText(searchText);
    list.replaceChildren(empty);
    return;
  }
  pruneRows();
  // A row drawn anew (selected, pinned, renamed) replaces the one that had
  // the focus; its counterpart takes it.
  const focused = list.contains(document.activeElement) ? document.activeElement.dataset.focusKey : undefined;
  showRows(
    list,
    entries.map(([id, session]) => rowFor(id, session)),
  );
  if (focused !== undefined && !list.contains(document.activeElement)) {
    list.querySelector(`[data-focus-key="${CSS.escape(focused)}"]`)?.focus();
  }
}

// Puts `rows` in the list, moving as few nodes as it can. A row taken out
// and put back loses its layout, and a list of hundreds costs tens of
// milliseconds to lay out again; what usually changes is a row or two: a
// search hides rows, a switch or a rename rebuilds a row in place, a turn
// moves its chat to the top.
function showRows(list, rows) {
  const wanted = new Set(rows);
  let node = list.firstElementChild;
  const dropStale = () => {
    while (node !== null && !wanted.has(node)) {
      const next = node.nextElementSibling;
      node.remove();
      node = next;
    }
  };
  for (const row of rows) {
    dropStale();
    if (node === row) node = node.nextElementSibling;
    else list.insertBefore(row, node);
  }
  dropStale();
}
