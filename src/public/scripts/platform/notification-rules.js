// When the page asks the host for a desktop notification, and what it says.
// Pure: the caller hands in the setting, the window's focus and the texts.

// What a notification is about: a reply that finished or failed, a tool
// call that waits for the user's approval.
export const NOTIFY_KINDS = Object.freeze(['finished', 'failed', 'approval']);

const HEADINGS = {
  finished: 'Reply finished',
  failed: 'Reply failed',
  approval: 'Tool call waiting for approval',
};

// Characters sent to the host, which cuts again: the bubble shows a few
// lines, the rest is in the chat.
export const TITLE_LIMIT = 80;
export const BODY_LIMIT = 200;

// Only while the user is elsewhere: a notification about the window in
// front of them is noise. The setting is on unless switched off.
export function shouldNotify({ enabled, focused, kind }) {
  return enabled !== false && !focused && NOTIFY_KINDS.includes(kind);
}

// One line of at most `limit` characters (whole code points), blanks run
// together, an ellipsis where it was cut.
export function oneLine(text, limit) {
  const chars = Array.from(
    String(text ?? '')
      .replace(/\s+/gu, ' ')
      .trim(),
  );
  if (chars.length <= limit) return chars.join('');
  return `${chars
    .slice(0, Math.max(0, limit - 1))
    .join('')
    .trimEnd()}…`;
}

// The notification's title and body. `title` and `body` are the caller's;
// without a title it names what happened and in which chat.
export function notificationText({ kind, chatName, title, body }) {
  const name = oneLine(chatName, TITLE_LIMIT);
  const heading = HEADINGS[kind] ?? HEADINGS.finished;
  const given = oneLine(title, TITLE_LIMIT);
  return {
    title: given !== '' ? given : oneLine(name === '' ? heading : `${heading}: ${name}`, TITLE_LIMIT),
    body: oneLine(body, BODY_LIMIT),
  };
}
