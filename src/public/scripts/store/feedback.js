// The feedback log: like and dislike votes on replies, one per reply, listed
// in the settings panel's Feedback section and cleared there all at once.
import { data as state, update, tell } from './state.js';
import { getItem, setItem } from './storage.js';
import { parseStoredText, setAsideUnreadable } from './unreadable.js';
import { feedbackEntry, voteIndex, removeVoteMarks } from './feedback-rules.js';
import { allChatsLoaded } from './chat-storage.js';
import { messageIdAt } from './message-tree.js';

export const FEEDBACK_KEY = 'ai-assistant-feedback';

export function loadFeedback() {
  const text = getItem(FEEDBACK_KEY);
  const { value, unreadable } = parseStoredText(text);
  // A stored value that is not a list would be overwritten by the next vote;
  // it is kept aside like text that does not parse.
  if (unreadable || (value !== null && !Array.isArray(value))) {
    setAsideUnreadable(FEEDBACK_KEY, text);
    state.feedback = [];
    return;
  }
  state.feedback = value ?? [];
}

function saveFeedback() {
  setItem(FEEDBACK_KEY, JSON.stringify(state.feedback));
}

// The storage subscriber's part for the log.
export function persistFeedback(change) {
  if (change.feedback) saveFeedback();
}

// A vote of `type` on the reply at `messageIndex` (as the button holds it) of
// the current chat; one vote per reply.
export function vote(type, messageIndex) {
  const index = voteIndex(messageIndex);
  const session = state.sessions[state.currentSessionId];
  const history = Array.isArray(session?.history) ? session.history : [];
  if (index === null || index < 0 || index >= history.length) return;
  const message = history[index];
  if (!message || typeof message !== 'object') return;
  if (message.feedbackSubmitted) {
    tell('You have already provided feedback.', 'info');
    return;
  }
  const id = state.currentSessionId;
  update({ feedback: true }, () => {
    if (!Array.isArray(state.feedback)) state.feedback = [];
    state.feedback.push(feedbackEntry(id, index, message, type, Date.now(), messageIdAt(session, index)));
  });
  update({ chats: [id] }, () => {
    message.feedbackSubmitted = type;
  });
  tell('感谢您的反馈', 'success');
  update({ chat: true });
}

// Clears the log and every reply's vote mark, once the user has confirmed;
// the marks are in every chat, so all are read first.
export async function clearFeedback() {
  if (!(await allChatsLoaded())) return;
  update({ feedback: true, chats: null, chat: true }, () => {
    state.feedback = [];
    removeVoteMarks(state.sessions);
  });
  tell('所有反馈已清除', 'success');
}
