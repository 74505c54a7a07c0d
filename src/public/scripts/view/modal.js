// In-window dialogs (alert, confirm, prompt) and the plain-text copy. The web
// view's own alert/confirm/prompt boxes are never used. One dialog at a time:
// a newer one replaces the open one without calling it back.
import { safeMarkup, removeAfterFade, showToast } from './toast.js';

const SHOW_DELAY_MS = 10;
const BUTTONS = {
  alert: { cancel: null, confirm: '确定' },
  confirm: { cancel: '取消', confirm: '确认' },
  prompt: { cancel: '取消', confirm: '确认' },
};

// The dialog on screen, or null. `dispose` drops it at once, unanswered.
let openDialog = null;

function modalHost() {
  let host = document.getElementById('custom-modal-placeholder');
  if (!host) {
    host = document.createElement('div');
    host.id = 'custom-modal-placeholder';
    document.body.appendChild(host);
  }
  return host;
}

function button(className, label) {
  const element = document.createElement('button');
  element.type = 'button';
  element.className = className;
  element.textContent = label;
  return element;
}

export const dialogIsOpen = () => openDialog !== null;

// Focus goes back where it was. An element drawn anew meanwhile (a renamed
// chat's row) is found by its focus key; one that is gone (a deleted chat)
// leaves the focus to the prompt box.
function giveFocusBack(element) {
  if (!(element instanceof HTMLElement)) return;
  let target = element.isConnected ? element : null;
  const key = element.dataset.focusKey;
  if (target === null && key !== undefined) target = document.querySelector(`[data-focus-key="${CSS.escape(key)}"]`);
  target ??= document.querySelector('.typing-input');
  target?.focus();
}

export function createModal(type, title, message, callback, defaultValue = '') {
  const kind = Object.hasOwn(BUTTONS, type) ? type : 'alert';
  if (openDialog) openDialog.dispose();
  // A dialog still fading out goes too, so that only one overlay carries the id.
  for (const stale of modalHost().querySelectorAll('#custom-modal-overlay')) stale.remove();

  const overlay = document.createElement('div');
  overlay.id = 'custom-modal-overlay';
  const content = document.createElement('div');
  content.className = 'modal-content';
  const heading = document.createElement('h4');
  heading.innerHTML = safeMarkup(title);
  // A message built by the page itself comes as nodes; any other text is
  // markup, shown cleaned.
  const text = document.createElement(message instanceof Node ? 'div' : 'p');
  if (message instanceof Node) text.replaceChildren(message);
  else text.innerHTML = safeMarkup(message);
  content.append(heading, text);

  let input = null;
  if (kind === 'prompt') {
    input = document.createElement('textarea');
    input.className = 'modal-input glass-input';
    input.setAttribute('aria-labelledby', 'custom-modal-title');
    input.rows = 4;
    input.value = defaultValue === null || defaultValue === undefined ? '' : String(defaultValue);
    content.append(input);
  }

  const buttons = document.createElement('div');
  buttons.className = 'modal-buttons';
  const labels = BUTTONS[kind];
  const cancelButton = labels.cancel ? button('modal-cancel-btn', labels.cancel) : null;
  const confirmButton = button('modal-confirm-btn', labels.confirm);
  if (cancelButton) buttons.append(cancelButton);
  buttons.append(confirmButton);
  content.append(buttons);
  overlay.append(content);

  overlay.setAttribute('role', kind === 'alert' ? 'alertdialog' : 'dialog');
  overlay.setAttribute('aria-modal', 'true');
  heading.id = 'custom-modal-title';
  overlay.setAttribute('aria-labelledby', heading.id);

  let answered = false;
  const returnFocus = document.activeElement;
  const onEscape = (event) => {
    if (event.key === 'Escape') close();
  };
  // Tab and Shift+Tab go round the dialog's own controls.
  const holdFocus = (event) => {
    if (event.key !== 'Tab') return;
    const controls = [...content.querySelectorAll('button, textarea, input, select, a[href]')].filter(
      (control) => !control.disabled,
    );
    if (controls.length === 0) return;
    const at = controls.indexOf(document.activeElement);
    const next = event.shiftKey ? (at <= 0 ? controls.length - 1 : at - 1) : (at + 1) % controls.length;
    event.preventDefault();
    controls[next].focus();
  };
  const detach = () => {
    document.removeEventListener('keydown', onEscape);
    document.removeEventListener('keydown', holdFocus);
    if (openDialog === dialog) openDialog = null;
    if (content.contains(document.activeElement)) giveFocusBack(returnFocus);
  };
  // Each answer acts on its own dialog only, so a callback that opens the
  // next dialog does not have it closed under it.
  function close() {
    if (answered) return;
    answered = true;
    detach();
    overlay.classList.remove('show');
    removeAfterFade(overlay);
  }
  function confirm() {
    if (answered) return;
    try {
      if (typeof callback === 'function') {
        if (input) callback(input.value);
        else callback();
      }
    } finally {
      close();
    }
  }
  const dialog = {
    dispose() {
      answered = true;
      detach();
      overlay.remove();
    },
  };

  confirmButton.addEventListener('click', confirm);
  if (cancelButton) cancelButton.addEventListener('click', close);
  // Only a click that both starts and ends on the dimmed area cancels, so a
  // text selection dragged out of the box does not.
  let pressedOnOverlay = false;
  overlay.addEventListener('mousedown', (event) => {
    pressedOnOverlay = event.target === overlay;
  });
  overlay.addEventListener('click', (event) => {
    if (event.target === overlay && pressedOnOverlay) close();
    pressedOnOverlay = false;
  });
  if (input) {
    input.addEventListener('keydown', (event) => {
      // Enter that ends an input-method composition belongs to the IME.
      if (event.key === 'Enter' && !event.shiftKey && !event.isComposing) {
        event.preventDefault();
        confirmButton.click();
      }
    });
  }

  openDialog = dialog;
  modalHost().appendChild(overlay);
  setTimeout(() => {
    if (!answered) overlay.classList.add('show');
  }, SHOW_DELAY_MS);
  document.addEventListener('keydown', onEscape);
  document.addEventListener('keydown', holdFocus);
  if (input) {
    input.focus();
    input.select();
  } else {
    // Not the confirming button: Enter alone must not confirm a deletion.
    (cancelButton ?? confirmButton).focus();
  }
}

export function showAlert(title, message) {
  createModal('alert', title, message);
}

export function showConfirm(title, message, callback) {
  createModal('confirm', title, message, callback ? () => callback() : undefined);
}

export function showPrompt(title, defaultValue, callback) {
  createModal('prompt', title, '', callback, defaultValue);
}

// The plain text of `text` (which may hold markup) goes to the clipboard. A
// template's content is parsed without a browsing context: no script runs,
// no image loads, no handler fires.
export function plainTextOf(text) {
  const template = document.createElement('template');
  template.innerHTML = text === null || text === undefined ? '' : String(text);
  return template.content.textContent;
}

export async function copyToClipboard(text) {
  try {
    await navigator.clipboard.writeText(plainTextOf(text));
    showToast('已复制到剪贴板', 'success');
  } catch (error) {
    console.error('Failed to copy: ', error);
    showToast('复制失败', 'error');
  }
}
