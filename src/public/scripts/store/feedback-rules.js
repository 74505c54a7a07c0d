// Rules of the feedback log, apart from the page: reading a vote button's
// position, the entry a vote adds, how an entry is listed, and taking the
// vote marks off the messages.
import { allMessages } from './message-tree.js';

// data-message-index read as a decimal integer; null when it is none.
export function voteIndex(text) {
  const index = Number.parseInt(String(text ?? ''), 10);
  return Number.isNaN(index) ? null : index;
}

// `messageId` names the message wherever its versions move it; the position
// stays beside it for readers of the older entries, which had only that.
export function feedbackEntry(sessionId, messageIndex, message, feedbackType, now, messageId = null) {
  return {
    sessionId,
    messageIndex,
    messageId,
    messageContent: message.content,
    feedbackType,
    timestamp: now,
  };
}

// Anything that is not a like is listed as a dislike.
export function entryIcon(feedbackType) {
  return feedbackType === 'like'
    ? { name: 'thumb_up', color: 'var(--success-color)' }
    : { name: 'thumb_down', color: 'var(--error-color)' };
}

// Newest vote first: the order of casting reversed, timestamps not consulted.
export function listedEntries(log) {
  return Array.isArray(log) ? [...log].reverse() : [];
}

// Removes every vote mark; returns how many messages carried one.
export function removeVoteMarks(sessions) {
  let removed = 0;
  for (const session of Object.values(sessions ?? {})) {
    for (const message of allMessages(session)) {
      if (message && typeof message === 'object' && Object.hasOwn(message, 'feedbackSubmitted')) {
        delete message.feedbackSubmitted;
        removed += 1;
      }
    }
  }
  return removed;
}
