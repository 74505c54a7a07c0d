// Toasts: short notices that stack at the bottom of the window and leave by
// themselves. Dialogs live in modal.js.
import { sanitizeHtml } from './markdown.js';
import { escapeMarkup } from '../shared/escape.js';

const ICONS = { info: 'info', success: 'check_circle', error: 'error' };
const SHOW_DELAY_MS = 10;
// Longer than the theme's .3s fade: a toast whose transition never runs (the
// style sheet not loaded, the window hidden) must still go away.
const FADE_FALLBACK_MS = 600;

// Off by the setting, or by the system's reduced-motion preference, which
// the style sheet honours as well.
export function animationsDisabled() {
  return (
    document.body.classList.contains('animations-disabled') ||
    Boolean(globalThis.matchMedia?.('(prefers-reduced-motion: reduce)').matches)
  );
}

// Markup from callers is shown in its cleaned form; without the sanitizer
// (it loads ahead of this script, so only in a broken page) it is shown as text.
export function safeMarkup(markup) {
  const text = markup === null || markup === undefined ? '' : String(markup);
  return globalThis.DOMPurify ? sanitizeHtml(text) : escapeMarkup(text);
}

// Takes an element away once its fade-out has run, or at once when the page
// runs without animations.
export function removeAfterFade(element) {
  if (animationsDisabled()) {
    element.remove();
    return;
  }
  const done = () => {
    clearTimeout(fallback);
    element.removeEventListener('transitionend', onEnd);
    element.remove();
  };
  const onEnd = (event) => {
    if (event.target === element) done();
  };
  const fallback = setTimeout(done, FADE_FALLBACK_MS);
  element.addEventListener('transitionend', onEnd);
}

function toastHost() {
  let host = document.getElementById('toast-container');
  if (!host) {
    host = document.createElement('div');
    host.id = 'toast-container';
    document.body.appendChild(host);
  }
  return host;
}

export function showToast(message, type = 'info', duration = 3000) {
  const kind = Object.hasOwn(ICONS, type) ? type : 'info';
  const toast = document.createElement('div');
  toast.className = `toast-message ${kind}`;

  toast.innerHTML = `<span class="material-symbols-rounded" aria-hidden="true">${ICONS[kind]}</span> ${safeMarkup(message)}`;

  toastHost().appendChild(toast);
  setTimeout(() => toast.classList.add('show'), SHOW_DELAY_MS);
  setTimeout(() => {
    toast.classList.remove('show');
    removeAfterFade(toast);
  }, duration);
}
