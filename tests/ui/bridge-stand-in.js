// Stands in for the native host's message handler in a plain browser. Injected
// before any page script; records every call in window.__bridge.calls and
// answers like the host: a secret kept for the browsing context (it survives
// reloads through sessionStorage), link and window operations accepted, and
// refusals for the operations a test lists. Operations listed in `hold` are
// answered only once the test calls window.__bridge.release(op), like a
// keyring waiting to be unlocked.
// eslint-disable-next-line no-unused-vars -- the fixture that injects this file calls it
const installBridge = (options) => {
  const SECRET_KEY = '__kestry_test_secret';
  const CALLS_KEY = '__kestry_test_bridge_calls';
  const refuse = new Set(options?.refuse ?? []);
  const replies = options?.replies ?? {};
  if (options?.secret !== undefined && sessionStorage.getItem(SECRET_KEY) === null) {
    sessionStorage.setItem(SECRET_KEY, options.secret);
  }
  const calls = JSON.parse(sessionStorage.getItem(CALLS_KEY) ?? '[]');
  const held = new Map(
    (options?.hold ?? []).map((op) => {
      let release;
      const released = new Promise((resolve) => {
        release = resolve;
      });
      return [op, { released, release, isReleased: false }];
    }),
  );
  // Answers a test installs for an operation with window.__bridge.handle(op, fn),
  // such as a fake MCP host; fn gets the message and may return a promise.
  const handlers = new Map();
  const bridge = {
    calls,
    handle(op, fn) {
      handlers.set(op, fn);
    },
    // Whether a held operation is still waiting for the test.
    isHeld: (op) => held.has(op) && !held.get(op).isReleased,
    release(op) {
      const gate = held.get(op);
      gate.isReleased = true;
      gate.release();
    },
  };
  window.__bridge = bridge;

  async function answer(message) {
    if (held.has(message.op)) await held.get(message.op).released;
    if (refuse.has(message.op)) throw new Error(`refused: ${message.op}`);
    if (Object.prototype.hasOwnProperty.call(replies, message.op)) return replies[message.op];
    if (handlers.has(message.op)) return handlers.get(message.op)(message);
    switch (message.op) {
      case 'secret.get':
        return sessionStorage.getItem(SECRET_KEY) ?? '';
      case 'secret.set':
        if (message.value) sessionStorage.setItem(SECRET_KEY, String(message.value));
        else sessionStorage.removeItem(SECRET_KEY);
        return true;
      case 'link.open':
      case 'link.reveal':
        return true;
      // The host shows a notification only while its window is in the background.
      case 'notify.show':
        return 'shown';
      case 'notify.withdraw':
        return undefined;
      default:
        throw new Error(`unknown operation: ${message.op}`);
    }
  }

  window.webkit = {
    messageHandlers: {
      kestry: {
        postMessage(message) {
          // The host receives a copy, never the page's own object.
          const copy = JSON.parse(JSON.stringify(message));
          calls.push(copy);
          sessionStorage.setItem(CALLS_KEY, JSON.stringify(calls));
          return answer(copy);
        },
      },
    },
  };
};
