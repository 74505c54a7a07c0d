// Desktop notifications through the host: a reply that ends, or a tool call
// that waits, while the user is in another window. Clicking one opens its
// chat (host-calls.js); opening the chat any other way withdraws it.
import { state, subscribe, tell } from '../store/store.js';
import { callHost, hasHost } from './bridge.js';
import { shouldNotify, notificationText } from './notification-rules.js';

export const NOTIFY_FAILED = 'Desktop notification failed';

// Chats with a notification on the desktop.
const notified = new Set();
let failureTold = false;

export function windowFocused() {
  return document.visibilityState === 'visible' && document.hasFocus();
}

// Asks the host to tell the user, unless the window has the user's focus or
// the setting is off. `kind` is one of NOTIFY_KINDS; `title` may be left out
// (it then says what happened in which chat); `body` is plain text, cut here
// and by the host. Resolves true when the host showed it.
export async function notifyIfUnfocused({ kind, sessionId, title, body }) {
  if (!hasHost() || typeof sessionId !== 'string' || sessionId === '') return false;
  if (!shouldNotify({ enabled: state.settings?.desktopNotifications, focused: windowFocused(), kind })) return false;
  const chatName = state.sessions?.[sessionId]?.name;
  try {
    const answer = await callHost('notify.show', { sessionId, ...notificationText({ kind, chatName, title, body }) });
    if (answer === 'shown') notified.add(sessionId);
    return answer === 'shown';
  } catch (error) {
    // Said once a run: the user is away, and every reply would repeat it.
    if (!failureTold) tell(`${NOTIFY_FAILED}: ${error?.message ?? error}`, 'error');
    failureTold = true;
    return false;
  }
}

// A turn's end, as the turn engine reports it: the reply's text (or the
// failure's) is the body.
export function notifyReplyEnded(kind, sessionId, reply) {
  return notifyIfUnfocused({ kind, sessionId, body: reply?.content ?? '' });
}

export function withdrawNotification(sessionId) {
  if (!notified.delete(sessionId)) return;
  callHost('notify.withdraw', { sessionId }).catch((error) =>
    console.error('Could not withdraw a notification', error),
  );
}

export function approvalBody({ server, tool }) {
  return `${server} wants to run ${tool}`;
}

// Tool calls of the turn under way whose approval card was announced.
const announcedCalls = new Set();

// A call of the turn under way that has just started waiting for the user.
function followToolTurn(change) {
  if (change.toolTurn.ended) {
    announcedCalls.clear();
    return;
  }
  const { key, sessionId } = change.toolTurn;
  if (key === undefined || announcedCalls.has(key)) return;
  for (const round of state.toolTurn?.rounds ?? []) {
    const call = round.calls.find((c) => c.key === key);
    if (call?.state !== 'approval') continue;
    announcedCalls.add(key);
    notifyIfUnfocused({ kind: 'approval', sessionId, body: approvalBody(call) });
  }
}

// The chat's notification goes once the user sees the chat: when it is
// opened, or when the window comes back with it open. An approval card that
// appears while the user is away is announced.
export function watchNotifications() {
  subscribe((change) => {
    if (change.current) withdrawNotification(state.currentSessionId);
    if (change.toolTurn) followToolTurn(change);
  });
  window.addEventListener('focus', () => withdrawNotification(state.currentSessionId));
  document.addEventListener('visibilitychange', () => {
    if (windowFocused()) withdrawNotification(state.currentSessionId);
  });
}
