// The sidebar list of sessions, drawn from the store each time; rows whose
// name, pin and current mark are unchanged are reused rather than built again.

import { state } from '../state.js';
import { els } from './elements.js';
import { sanitizeHtml } from './markdown.js';
import { listedSessions, emptyListText } from '../store/session-list.js';
import { switchSession, pinSession, renameSession, deleteSession } from '../store/sessions.js';

function iconControl(ligature, classes, title, onClick) {
  const control = document.createElement('span');
  control.className = ['material-symbols-rounded', ...classes].join(' ');
  control.textContent = ligature;
  control.title = title;
  control.addEventListener('click', onClick);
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
  name.innerHTML = sanitizeHtml(String(session.name ?? ''));

  const actions = document.createElement('div');
  actions.className = 'session-actions';
  // The tooltip describes the state the session is in, not the click's effect.
  actions.append(
    iconControl(
      'push_pin',
      session.pinned ? ['pin-session', 'pinned'] : ['pin-session'],
      session.pinned ? '置顶' : '取消置顶',
      (event) => pinSession(event, id),
    ),
    iconControl('edit', ['rename-session'], '重命名对话', (event) => renameSession(event, id)),
    iconControl('delete', ['delete-session'], '删除对话', (event) => deleteSession(event, id)),
  );

  row.append(name, actions);
  row.addEventListener('click', () => switchSession(id));
  return row;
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

// Puts `rows` in the list, moving as few nodes as it can: while the user types
// a search, the rows left are usually the ones shown, in the same order.
function showRows(list, rows) {
  const shown = Array.from(list.children);
  let at = 0;
  for (const child of shown) {
    if (at < rows.length && child === rows[at]) at++;
  }
  if (at === rows.length) {
    const kept = new Set(rows);
    for (const child of shown) if (!kept.has(child)) child.remove();
    return;
  }
  list.replaceChildren(...rows);
}
