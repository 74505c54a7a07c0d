// Entry of the UI document: waits for the page and its stored data, then runs
// the start-up sequence once and wires every control.
import { state } from './state.js';
import { els, lookupElements } from './view/elements.js';
import { loadStorage } from './store/storage.js';
import { configureDOMPurify, configureMarked } from './view/markdown.js';

// The start-up sequence. Each step relies on the ones before it (later steps
// read the settings, the first rebuild needs the renderer configured), so the
// order matters; an operation whose module has not been written yet is left
// out at its place until it exists.
export async function initialize() {
  // 1. loadSettings: fill state.settings (defaults for missing keys).
  configureDOMPurify();
  configureMarked();
  // 4. loadFeedback: fill state.feedback.
  // 5. applyTheme.
  // 6. applyUISettings (ends with a rebuild of the chat view).
  // 7. loadSessions: fill state.sessions and state.currentSessionId.
  // 8. createNewSession when the current id names no stored session.
  // 9. switchSession(state.currentSessionId).
  addEventListeners();
  // 11. resizeTextarea.
}

// Connects each control of the page to its operation, once.
export function addEventListeners() {
  // Wiring of the controls goes here as their operations are written.
}

async function start() {
  lookupElements();
  await loadStorage();
  await initialize();
}

function whenParsed(run) {
  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', run, { once: true });
  } else {
    run();
  }
}

// Kept reachable for debugging from the web view's console; `ready` settles
// when start-up has finished.
const ready = new Promise((resolve) => {
  whenParsed(() => {
    start()
      .catch((error) => console.error('Error during start-up:', error))
      .then(() => resolve(true));
  });
});
globalThis.kestry = { state, els, ready };
