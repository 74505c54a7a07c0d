// The application state and the one way to change it, for the store's own
// modules alone: an operation changes the state through `update` and names
// what it touched; subscribers (storage, the views) act on that. Everything
// else reads the state through store.js, which hands out a read-only view.
// Only settings, sessions, currentSessionId and feedback are ever persisted.
//
// What a change may name:
//   chats     ids of chats whose stored record changed; null means every chat
//   current   the current chat is another one (its id is stored)
//   list      the sidebar's rows may read differently
//   chat      the open chat must be drawn again
//   chatFrom  the open chat's path changed from this index on (a switch of
//             versions): only that part is drawn again
//   feedback  the feedback log changed
//   settings  the settings record changed
//   notice    { text, type, duration }: something to tell the user
//   attachments  the files waiting to go with the next prompt changed
//   turn      { started | ended: sessionId }: a turn began or ended
//   draft     id of the chat whose unsent text changed (stored later, as chats)
//   modelServer  what the endpoint's server said of its models changed
//   pulls     a model pull began, progressed or ended
//   toolTurn  { sessionId, key? }: the calls of the turn under way changed
//             (a round added, or call `key` changed state)
//   chatTools a chat's tools switch changed (its id)
//   tools     the MCP servers' configuration or what the host said of them changed
// (and the settings' own, listed in settings.js)
export const data = {
  settings: {},
  sessions: {},
  currentSessionId: null,
  feedback: [],
  isGenerating: false,
  abortController: null,
  attachedFiles: [],
  // What the server named by the endpoint field told of its models, in
  // memory only: sizes and loaded state change on the server anyway.
  modelServer: { tagsUrl: '', answers: false, details: {}, loaded: {} },
  // Model pulls in the order started: { id, name, endpoint, progress,
  // outcome, error }.
  pulls: [],
  // The calls of the turn under way, while it runs: { sessionId, rounds:
  // [{ content, thinking, calls: [call with key, state, progress] }] }.
  toolTurn: null,
  // Tools an endpoint refused, by endpoint and model: the message it gave.
  // In memory only: a restarted server (given --jinja, say) is asked again.
  toolRefusals: {},
  // What the host said of the MCP servers, in memory only (store/mcp-servers.js).
  // By server name; no prototype, so that any name a user pastes is a plain key.
  mcp: { host: false, statuses: Object.create(null), knownTools: Object.create(null) },
  // What asking the default endpoint for its models at the first start
  // found (chat-options.js); status '' until asked.
  firstRun: { status: '', endpoint: '' },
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
  if (apply) apply(data);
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

// `text` is markup, shown cleaned; `duration` in ms, the usual when not given.
export function tell(text, type, duration = undefined) {
  update({ notice: { text, type, duration } });
}
