// Behaviours of the main screen itself: the welcome suggestions.
import { state } from '../state.js';
import { els } from './elements.js';
import { safeMarkup } from './toast.js';
import { parseWelcomeSuggestions } from './welcome-suggestions.js';

export function renderWelcomeSuggestions() {
  const list = els.welcomeSuggestions || document.getElementById('welcome-suggestions');
  if (!list) return;
  list.replaceChildren();
  for (const { text, icon } of parseWelcomeSuggestions(state.settings.welcomeSuggestions)) {
    const item = document.createElement('li');
    item.className = 'suggestion';
    const heading = document.createElement('h4');
    heading.className = 'text';
    heading.innerHTML = safeMarkup(text);
    const glyph = document.createElement('span');
    glyph.className = 'icon material-symbols-rounded';
    glyph.innerHTML = safeMarkup(icon);
    item.append(heading, glyph);
    item.addEventListener('click', handleSuggestionClick);
    list.appendChild(item);
  }
}

// The card's visible text (tags dropped) replaces the prompt, then the form
// is submitted exactly as Enter would, so the send operation decides the rest.
export function handleSuggestionClick(event) {
  const card = event.currentTarget;
  const input = els.typingInput || document.querySelector('.typing-input');
  const form = els.typingForm || document.querySelector('.typing-form');
  if (!card || !input || !form) return;
  input.value = card.querySelector('.text')?.textContent ?? '';
  form.dispatchEvent(new Event('submit', { cancelable: true, bubbles: true }));
}
