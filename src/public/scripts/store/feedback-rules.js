// Rules of the feedback log, apart from the page: reading a vote button's
// position, the entry a vote adds, how an entry is listed, and taking the
// vote marks off the messages.

// data-message-index read as a decimal integer; null when it is none.
export function voteIndex(text) {
  const index = Number.parseInt(String(text ?? ''), 10);
  return Number.isNaN(index) ? null : index;
}

export function feedbackEntry(sessionId, messageIndex, message, feedbackType, now) {
  return {
    sessionId,
    messageIndex,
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
    const history = Array.isArray(session?.history) ? session.history : [];
    for (const message of history) {
      if (message && typeof message === 'object' && Object.hasOwn(message, 'feedbackSubmitted')) {
        delete message.feedbackSubmitted;
        removed += 1;
      }
    }
  }
  return removed;
}
