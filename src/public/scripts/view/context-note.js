// The quiet note above the prompt box about the open chat's share of the
// model's context window, from its last reply's figures.
import { state, subscribe } from '../store/store.js';
import { contextNoteText, contextUse } from '../engine/context-rules.js';

export function renderContextNote() {
  const note = document.getElementById('context-note');
  if (!note) return;
  const use = contextUse(state.sessions[state.currentSessionId]?.history);
  const text = contextNoteText(use);
  note.textContent = text;
  note.hidden = text === '';
  note.classList.toggle('context-full', use?.level === 'full');
}

export function bindContextNote() {
  subscribe((change) => {
    if (change.chat || change.current || change.turn?.ended !== undefined) renderContextNote();
  });
}
