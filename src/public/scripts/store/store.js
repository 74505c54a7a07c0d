// The application state and the one way to change it. A step changes the
// state through `update` and names what it touched; subscribers (storage,
// the views) act on that. Only settings, sessions, currentSessionId and
// feedback are ever persisted.
//
// What a change may name:
//   chats     ids of chats whose stored record changed; null means every chat
//   current   the current chat is another one (its id is stored)
//   list      the sidebar's rows may read differently
//   chat      the open chat must be drawn again
//   feedback  the feedback log changed
//   settings  the settings record changed
//   notice    { text, type }: something to tell the user
export const state = {
  settings: {},
  sessions: {},
  currentSessionId: null,
  feedback: [],
  isGenerating: false,
  abortController: null,
  attachedFiles: [],
};

const subscribers = [];

export function subscribe(listener) {
  subscribers.push(listener);
  return () => {
    const at = subscribers.indexOf(listener);
    if (at >= 0) subscribers.splice(at, 1);
  };
}

// Every subscriber hears of the change even when one before it throws (a
// view that fails to draw must not keep the change from being stored); the
// first failure is then thrown to the caller.
export function update(change, apply) {
  if (apply) apply(state);
  let failure = null;
  for (const listener of [...subscribers]) {
    try {
      listener(change);
    } catch (error) {
      failure ??= { error };
    }
  }
  if (failure) throw failure.error;
}

export function tell(text, type) {
  update({ notice: { text, type } });
}
