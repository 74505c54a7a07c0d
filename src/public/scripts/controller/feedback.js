// Votes from a reply's buttons and the Feedback section's clear button.
import { vote, clearFeedback } from '../store/feedback.js';
import { showConfirm } from '../view/modal.js';

export function voteFrom(button) {
  vote(button.dataset.feedbackType, button.dataset.messageIndex);
}

export function askToClearFeedback() {
  showConfirm('确认清除所有反馈？', '此操作无法撤销', clearFeedback);
}
