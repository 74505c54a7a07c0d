// The settings panel's Feedback section: the vote log, newest first, and the
// button that clears it.
import { state } from '../store/store.js';
import { entryIcon, listedEntries } from '../store/feedback-rules.js';
import { sanitizeHtml } from './markdown.js';

function feedbackSection() {
  return document.getElementById('feedback-settings');
}

function listItem(entry) {
  const item = document.createElement('li');
  item.className = 'feedback-item';
  const header = document.createElement('div');
  header.className = 'feedback-item-header';
  const { name, color } = entryIcon(entry?.feedbackType);
  const icon = document.createElement('span');
  icon.className = 'material-symbols-rounded';
  icon.textContent = name;
  icon.style.color = color;
  const time = document.createElement('span');
  time.className = 'feedback-timestamp';
  time.textContent = new Date(entry?.timestamp).toLocaleString();
  header.append(icon, time);
  const content = document.createElement('p');
  content.className = 'feedback-message-content';
  const text = entry?.messageContent;
  content.innerHTML = sanitizeHtml(text === null || text === undefined ? '' : String(text));
  item.append(header, content);
  return item;
}

export function renderFeedbackTab() {
  const section = feedbackSection();
  if (!section) return;
  section.replaceChildren();
  const entries = listedEntries(state.feedback);
  if (entries.length === 0) {
    const empty = document.createElement('p');
    empty.textContent = 'No feedback records at this time.';
    empty.style.textAlign = 'center';
    empty.style.color = 'var(--subheading-color)';
    section.append(empty);
    return;
  }
  const list = document.createElement('ul');
  list.className = 'feedback-list';
  for (const entry of entries) list.append(listItem(entry));
  const clear = document.createElement('button');
  clear.type = 'button';
  clear.id = 'clear-all-feedback-btn';
  clear.className = 'settings-button danger-button';
  clear.textContent = 'Clear all feedback';
  clear.style.width = '100%';
  clear.style.marginTop = '1.5rem';
  section.append(list, clear);
}

// The section is drawn again with each change; one listener on it serves
// every clear button it will hold.
export function bindFeedbackTab({ onClear }) {
  feedbackSection()?.addEventListener('click', (event) => {
    if (event.target.closest?.('#clear-all-feedback-btn')) onClear();
  });
}
