// Behaviours of the main screen itself: the sidebar toggle, the welcome
// suggestions, the prompt box's keys and height, and the context-menu rule.
import { state } from '../store/store.js';
import { els } from './elements.js';
import { safeMarkup } from './toast.js';
import { parseWelcomeSuggestions } from './welcome-suggestions.js';
import { needsWholeIconFont, WHOLE_FONT_CLASS } from './icons.js';

export function renderWelcomeSuggestions() {
  const list = els.welcomeSuggestions || document.getElementById('welcome-suggestions');
  if (!list) return;
  list.replaceChildren();
  for (const { text, icon } of parseWelcomeSuggestions(state.settings.welcomeSuggestions)) {
    const item = document.createElement('li');
    item.className = 'suggestion';
    // A list item still (a button role would break the list), reached by Tab.
    item.tabIndex = 0;
    const heading = document.createElement('h4');
    heading.className = 'text';
    heading.innerHTML = safeMarkup(text);
    const glyph = document.createElement('span');
    glyph.className = 'icon material-symbols-rounded';
    glyph.innerHTML = safeMarkup(icon);
    if (needsWholeIconFont(glyph.textContent)) glyph.classList.add(WHOLE_FONT_CLASS);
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

export function toggleSidebar() {
  const body = document.body;
  const open = body.classList.contains('sidebar-closed');
  body.classList.toggle('sidebar-closed', !open);
  body.classList.toggle('sidebar-open', open);
  els.sidebarToggleButton?.setAttribute('aria-expanded', String(open));
}

// Enter and Space act on the page's controls that are not buttons of their
// own (icons standing for buttons, the settings tabs, cards) as a click would.
export function pressOnKey(event) {
  if (event.defaultPrevented || event.isComposing || event.ctrlKey || event.altKey || event.metaKey) return;
  if (event.key !== 'Enter' && event.key !== ' ') return;
  const target = event.target;
  if (!(target instanceof HTMLElement) || target instanceof HTMLButtonElement) return;
  if (!target.matches('[role="button"], [role="tab"], .suggestion')) return;
  event.preventDefault();
  target.click();
}

// Enter sends, Shift+Enter breaks the line. An Enter that confirms an input
// method's composition (Chinese, Japanese...) belongs to the input method.
export function handleEnterKey(event) {
  if (event.key !== 'Enter' || event.shiftKey || event.isComposing) return;
  event.preventDefault();
  const form = els.typingForm || document.querySelector('.typing-form');
  form?.dispatchEvent(new Event('submit', { cancelable: true, bubbles: true }));
}

// Shrinks first so that the scroll height is the content's own; the style
// sheet caps the height, past which the box scrolls.
export function resizeTextarea() {
  const input = els.typingInput || document.querySelector('.typing-input');
  if (!input) return;
  input.style.height = 'auto';
  input.style.height = `${input.scrollHeight}px`;
}

// The web view's own menu is useful only where text can be edited or code
// copied; elsewhere it would offer "Reload" and "Back" on the app's page.
export function handleContextMenu(event) {
  const target = event.target instanceof Element ? event.target : event.target?.parentElement;
  if (target && (target.isContentEditable || target.closest('input, textarea, pre'))) return;
  event.preventDefault();
}

// The list of keyboard shortcuts, from [keys, what they do] pairs.
export function shortcutSheet(shortcuts) {
  const list = document.createElement('ul');
  list.className = 'shortcut-sheet';
  for (const [keys, what] of shortcuts) {
    const item = document.createElement('li');
    const key = document.createElement('kbd');
    key.textContent = keys;
    item.append(key, document.createTextNode(what));
    list.append(item);
  }
  return list;
}
