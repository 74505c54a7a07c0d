// The sidebar list of sessions, drawn from the store each time; rows whose
// name, pin and current mark are unchanged are reused rather than built again.

import { state } from '../store/store.js';
import { els } from './elements.js';
import { sanitizeHtml } from './markdown.js';
import { listedSessions, emptyListText } from '../store/session-list.js';

function iconControl(ligature, classes, title) {
  const control = document.createElement('span');
  control.className = ['material-symbols-rounded', ...classes].join(' ');
  control.textContent = ligature;
  control.title = title;
  return control;
}

function sessionRow(id, session) {
  const row = document.createElement('li');
  row.dataset.sessionId = id;
  if (id === state.currentSessionId) row.classList.add('active');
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
  actions.append(
    iconControl(
      'push_pin',
      session.pinned ? ['pin-session', 'pinned'] : ['pin-session'],
      session.pinned ? '置顶' : '取消置顶',
    ),
    iconControl('edit', ['rename-session'], '重命名对话'),
    iconControl('delete', ['delete-session'], '删除对话'),
  );

  row.append(name, actions);
  return row;
}

// One listener on the list serves every row drawn into it: a click on a
// row's control acts on that row without selecting it.
export function bindSessionList({ onSelect, onPin, onRename, onDelete }) {
  els.chatSessionList.addEventListener('click', (event) => {
    const row = event.target.closest?.('li[data-session-id]');
    if (!row) return;
    const id = row.dataset.sessionId;
    if (event.target.closest('.pin-session')) onPin(id);
    else if (event.target.closest('.rename-session')) onRename(id);
    else if (event.target.closest('.delete-session')) onDelete(id);
    else onSelect(id);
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

export function renderSessionList() {
  const list = els.chatSessionList;
  const searchText = els.sessionSearch?.value ?? '';
  const entries = listedSessions(state.sessions, searchText);
  if (entries.length === 0) {
    const empty = document.createElement('li');
    empty.className = 'session-list-empty';
    empty.textContent = emptyListText(searchText);
    list.replaceChildren(empty);
    return;
  }
  pruneRows();
  showRows(
    list,
    entries.map(([id, session]) => rowFor(id, session)),
  );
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
