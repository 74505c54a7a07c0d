// The one application state shared by every operation of the page. Only
// settings, sessions, currentSessionId and feedback are ever persisted.
export const state = {
  settings: {},
  sessions: {},
  currentSessionId: null,
  feedback: [],
  isGenerating: false,
  abortController: null,
  attachedFiles: [],
};
