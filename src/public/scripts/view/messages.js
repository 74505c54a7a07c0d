// Message elements of the chat view, and the rebuild of the whole list from
// the current session. The streamed reply (engine/chat-client.js) writes into
// the same structure, so the class names here are shared with it.
import { state } from '../store/store.js';
import { els } from './elements.js';
import { renderMarkdownNodes, fillMarkdown } from './markdown.js';
import { renderMath } from './math.js';
import { plainTextMarkup, userMessageMarkup, dialogueInfoItems } from './message-format.js';
import { showToast } from './toast.js';
import { copyToClipboard } from './modal.js';
import { chunkChildren } from './block-chunks.js';
import { createToolRounds } from './tool-calls.js';
import { pathVersions } from '../store/message-tree.js';

const COPY_LABEL_RESET_MS = 2000;

export function createIcon(name) {
  const icon = document.createElement('span');
  icon.className = 'material-symbols-rounded';
  icon.setAttribute('aria-hidden', 'true');
  icon.textContent = name;
  return icon;
}

function div(className) {
  const element = document.createElement('div');
  element.className = className;
  return element;
}

// The folded thinking block; `nodes`, when given, are already cleaned.
export function createThinkingBlock(nodes = null) {
  const block = div('thinking-process');
  const wrapper = div('thinking-content-wrapper collapsed');
  const header = div('thinking-header');
  header.append(createIcon('expand_more'), document.createTextNode('思考过程'));
  header.setAttribute('role', 'button');
  header.tabIndex = 0;
  header.setAttribute('aria-expanded', 'false');
  header.addEventListener('click', () => {
    const open = wrapper.classList.toggle('collapsed') === false;
    header.setAttribute('aria-expanded', String(open));
  });
  const content = div('thinking-content markdown-body');
  // It scrolls on its own, so the keyboard must be able to reach it.
  content.tabIndex = 0;
  content.setAttribute('role', 'region');
  content.setAttribute('aria-label', '思考过程');
  if (nodes !== null) content.append(nodes);
  wrapper.append(header, content);
  block.append(wrapper);
  return block;
}

// A code block's copy button. `title` is left out for the transient buttons
// of a reply that is still streaming.
export function createCopyCodeButton(title) {
  const button = document.createElement('button');
  button.className = 'copy-code-btn';
  if (title) button.title = title;
  const label = document.createElement('span');
  label.textContent = 'Copy';
  button.append(createIcon('content_copy'), label);
  return button;
}

function resetLabelLater(label) {
  setTimeout(() => {
    label.textContent = 'Copy';
  }, COPY_LABEL_RESET_MS);
}

const FINAL_COPY_TITLE = 'Copy code';

// A stored reply's button; a streamed reply's button, once its turn has
// ended, takes this form in place (the end of a long reply would otherwise
// rebuild hundreds of them).
function addFinalCopyButton(pre) {
  const streamed = pre.querySelector(':scope > .copy-code-btn');
  if (streamed) streamed.title = FINAL_COPY_TITLE;
  else pre.append(createCopyCodeButton(FINAL_COPY_TITLE));
}

export function addStreamedCopyButtons(container) {
  for (const pre of container.querySelectorAll('pre')) {
    if (!pre.querySelector(':scope > .copy-code-btn')) pre.append(createCopyCodeButton(null));
  }
}

// The block is found when clicked: a streamed block may by then be another
// element holding the same code. Only the stored form has a tooltip. While a
// reply streams its buttons are rebuilt with every redraw, so their click
// does not wait for the clipboard.
async function copyCode(button) {
  const label = button.querySelector('span:last-child');
  const code = button.closest('pre')?.querySelector('code');
  if (button.title !== FINAL_COPY_TITLE) {
    if (code) navigator.clipboard.writeText(code.textContent).catch(() => {});
    label.textContent = 'Copied!';
    resetLabelLater(label);
    return;
  }
  if (!code) return;
  try {
    await navigator.clipboard.writeText(code.textContent);
    label.textContent = 'Copied!';
    resetLabelLater(label);
  } catch (error) {
    console.error('Copy failed', error);
    showToast('Failed to copy code.', 'error');
  }
}

function actionButton(className, title, iconName) {
  const button = document.createElement('button');
  button.className = `icon ${className}`;
  button.title = title;
  button.setAttribute('aria-label', title);
  button.append(createIcon(iconName));
  return button;
}

// One listener on the chat list serves the code blocks' copy buttons and
// the edit, regenerate, vote and version buttons of every message drawn into
// it; each of the last holds its message's index.
export function bindMessageActions({
  onEdit,
  onRegenerate,
  onVote,
  onEditReply,
  onSwitchVersion,
  onDeleteVersion,
  onBranch,
}) {
  els.chatList.addEventListener('click', (event) => {
    const copy = event.target.closest?.('pre > .copy-code-btn');
    if (copy) {
      copyCode(copy);
      return;
    }
    const button = event.target.closest?.('.message-footer button[data-message-index]');
    if (!button || button.disabled) return;
    const index = Number(button.dataset.messageIndex);
    if (button.classList.contains('edit-prompt')) onEdit(index);
    else if (button.classList.contains('edit-reply')) onEditReply(index);
    else if (button.classList.contains('regenerate')) onRegenerate(index);
    else if (button.classList.contains('version-previous')) onSwitchVersion(index, -1);
    else if (button.classList.contains('version-next')) onSwitchVersion(index, 1);
    else if (button.classList.contains('delete-version')) onDeleteVersion(index);
    else if (button.classList.contains('branch-chat')) onBranch(index);
    else if (button.dataset.feedbackType) onVote(button);
  });
}

// "‹ n / m ›" for a message with other versions.
function versionSwitcher({ position, count }, index) {
  const switcher = document.createElement('span');
  switcher.className = 'version-switcher';
  const step = (className, label, text, disabled) => {
    const button = document.createElement('button');
    button.className = `icon ${className}`;
    button.setAttribute('aria-label', label);
    button.title = label;
    button.textContent = text;
    button.disabled = disabled;
    button.dataset.messageIndex = String(index);
    return button;
  };
  const shown = document.createElement('span');
  shown.className = 'version-count';
  shown.textContent = `${position} / ${count}`;
  switcher.append(
    step('version-previous', 'Previous version', '‹', position <= 1),
    shown,
    step('version-next', 'Next version', '›', position >= count),
  );
  return switcher;
}

function indexedButton(className, title, icon, index) {
  const button = actionButton(className, title, icon);
  button.dataset.messageIndex = String(index);
  return button;
}

function buildActionRow(message, index, versions) {
  const row = div('action-btns');
  const isUser = message.role === 'user';
  const isAssistant = message.role === 'assistant';
  // The placeholder of a turn in progress has no index and no versions.
  const stored = Number.isInteger(index);
  if (isUser) row.append(indexedButton('edit-prompt', 'Edit message', 'edit', index));
  if (isAssistant && stored) row.append(indexedButton('edit-reply', 'Edit reply', 'edit_note', index));
  const copy = actionButton('copy', 'Copy', 'content_copy');
  copy.addEventListener('click', () => copyToClipboard(message.content ?? ''));
  row.append(copy);
  if (stored) {
    if (versions.count > 1) row.append(indexedButton('delete-version', 'Delete version', 'delete', index));
    row.append(indexedButton('branch-chat', 'Branch to new chat', 'call_split', index));
  }
  if (isAssistant) {
    row.append(indexedButton('regenerate', 'Regenerate', 'refresh', index));
    for (const [className, title, icon, type] of [
      ['thumb-up', '喜欢', 'thumb_up', 'like'],
      ['thumb-down', '不喜欢', 'thumb_down', 'dislike'],
    ]) {
      const button = actionButton(className, title, icon);
      button.dataset.feedbackType = type;
      button.dataset.messageIndex = String(index);
      if (message.feedbackSubmitted === type) button.classList.add('active');
      if (message.feedbackSubmitted) button.disabled = true;
      row.append(button);
    }
  }
  return row;
}

function buildDialogueInfo(info) {
  const line = div('dialogue-info');
  for (const item of dialogueInfoItems(info)) {
    const span = document.createElement('span');
    if (item.kind) span.className = `dialogue-${item.kind}`;
    if (item.icon) span.append(createIcon(item.icon), document.createTextNode(' '));
    span.append(document.createTextNode(item.text));
    line.append(span);
  }
  return line;
}

const ONE_VERSION = Object.freeze({ position: 1, count: 1 });

// `versions` is where the message stands among its versions ({ position,
// count }).
export function createMessageElement(message, index, versions = ONE_VERSION) {
  const settings = state.settings;
  const isUser = message.role === 'user';
  const isAssistant = message.role === 'assistant';
  const element = div(`message ${isUser ? 'outgoing' : 'incoming'}`);
  // Read in order, each message says whose it is.
  element.setAttribute('role', 'article');
  element.setAttribute('aria-label', isUser ? 'You' : 'Reply');

  const avatar = div('avatar');
  avatar.append(createIcon(isUser ? 'person' : 'smart_toy'));
  const content = div('message-content');

  // The calls came before the answer, so they stand above it.
  if (isAssistant && Array.isArray(message.toolRounds) && message.toolRounds.length > 0) {
    content.append(createToolRounds(message.toolRounds));
  }

  if (isAssistant && settings.showThinkingProcess && typeof message.thinking === 'string' && message.thinking !== '') {
    const block = createThinkingBlock(renderMarkdownNodes(message.thinking));
    renderMath(block);
    chunkChildren(block.querySelector('.thinking-content'));
    content.append(block);
  }

  const text = div('text');
  const raw = message.content ?? '';
  if (settings.displayMarkdown && isAssistant) {
    fillMarkdown(text, String(raw));
    chunkChildren(text);
    text.classList.add('markdown-body');
  } else {
    text.innerHTML = isUser ? userMessageMarkup(raw) : plainTextMarkup(raw);
  }
  content.append(text);
  finishMessageContent(content, message, index, null, versions);

  if (Number.isInteger(index)) element.dataset.index = String(index);
  element.append(avatar, content);
  return element;
}

// What follows a message's text: its timestamp, its footer (figures and
// actions) and the copy buttons of its code blocks (`codeBlocks` when the
// caller knows them, else found by a search).
export function finishMessageContent(content, message, index, codeBlocks = null, versions = ONE_VERSION) {
  const settings = state.settings;
  const isAssistant = message.role === 'assistant';
  if (settings.showTimestamps && message.timestamp) {
    const time = document.createElement('span');
    time.className = 'timestamp';
    time.textContent = new Date(message.timestamp).toLocaleString();
    content.append(time);
  }

  const footer = div('message-footer');
  if (isAssistant && message.dialogueInfo && settings.showDialogueInfo) {
    footer.append(buildDialogueInfo(message.dialogueInfo));
  }
  if (message.edited === true) {
    const mark = document.createElement('span');
    mark.className = 'edited-mark';
    mark.textContent = 'edited';
    footer.append(mark);
  }
  // The switcher stays in view; the other buttons show on hover.
  if (Number.isInteger(index) && versions.count > 1) footer.append(versionSwitcher(versions, index));
  footer.append(buildActionRow(message, index, versions));
  content.append(footer);

  for (const pre of codeBlocks ?? content.querySelectorAll('pre')) addFinalCopyButton(pre);
}

// A long chat is drawn in parts: the messages on screen first (the newest
// when the view follows the end, the oldest otherwise), the rest in small
// tasks after it, so that switching to a chat of hundreds of messages shows
// it at once and the page stays responsive while the rest comes in.
// The first part ends at FIRST_DRAWN messages or once it holds about two
// screens of text, whichever comes first: a reply's length is a fair guess at
// its height, and every message drawn here delays the switch.
const FIRST_DRAWN = 30;
const FIRST_DRAWN_CHARS = 8000;
const DRAWN_PER_TASK = 25;

const textLength = (message) => (typeof message?.content === 'string' ? message.content.length : 0);

// How many messages from `start` (walking by `step`) make the first part.
function firstPartLength(history, start, step) {
  let count = 0;
  let chars = 0;
  for (let i = start; i >= 0 && i < history.length && count < FIRST_DRAWN; i += step) {
    count += 1;
    chars += textLength(history[i]);
    if (chars >= FIRST_DRAWN_CHARS) break;
  }
  return count;
}
let drawingRest = null;

const versionAt = (versions, i) => versions?.[i] ?? ONE_VERSION;

function stopDrawingRest() {
  if (drawingRest) clearTimeout(drawingRest.timer);
  drawingRest = null;
}

function drawNextPart() {
  const { chatList, history, from, to, atEnd, versions } = drawingRest;
  if (atEnd) {
    // Older messages go in above; the view keeps its distance from the end.
    const start = Math.max(from, to - DRAWN_PER_TASK);
    const part = document.createDocumentFragment();
    for (let i = start; i < to; i++) part.append(createMessageElement(history[i], i, versionAt(versions, i)));
    const fromEnd = chatList.scrollHeight - chatList.scrollTop;
    chatList.prepend(part);
    chatList.scrollTop = chatList.scrollHeight - fromEnd;
    drawingRest.to = start;
  } else {
    const end = Math.min(to, from + DRAWN_PER_TASK);
    const part = document.createDocumentFragment();
    for (let i = from; i < end; i++) part.append(createMessageElement(history[i], i, versionAt(versions, i)));
    const placeholder = chatList.querySelector(':scope > .message[data-pending-reply]');
    chatList.insertBefore(part, placeholder);
    drawingRest.from = end;
  }
  if (drawingRest.from >= drawingRest.to) drawingRest = null;
}

function scheduleRest() {
  drawingRest.timer = setTimeout(() => {
    drawNextPart();
    if (drawingRest) scheduleRest();
  }, 0);
}

// A reply's blocks off screen stand at a guessed height until they are first
// drawn, so the end of a chat moves while the blocks near it get their real
// size. After a chat is opened at its end, the view follows the end for a
// while, until it holds still or the user scrolls, clicks or types.
const FOLLOW_FRAMES = 120;
const STILL_FRAMES = 10;
const USER_MOVES = ['wheel', 'touchstart', 'pointerdown', 'keydown'];
let following = null;

function stopFollowingEnd() {
  if (!following) return;
  cancelAnimationFrame(following.frame);
  for (const type of USER_MOVES) following.chatList.removeEventListener(type, stopFollowingEnd);
  following = null;
}

export function followChatEnd(chatList) {
  stopFollowingEnd();
  const follow = { chatList, frame: 0, left: FOLLOW_FRAMES, still: 0, height: chatList.scrollHeight, top: 0 };
  following = follow;
  for (const type of USER_MOVES) chatList.addEventListener(type, stopFollowingEnd, { passive: true });
  const step = () => {
    if (following !== follow) return;
    const height = chatList.scrollHeight;
    // Moved by someone else while the content held its size: left alone.
    if (height === follow.height && Math.abs(chatList.scrollTop - follow.top) > 1) {
      stopFollowingEnd();
      return;
    }
    follow.still = height === follow.height ? follow.still + 1 : 0;
    follow.height = height;
    chatList.scrollTop = height;
    follow.top = chatList.scrollTop;
    if (--follow.left <= 0 || follow.still >= STILL_FRAMES) stopFollowingEnd();
    else follow.frame = requestAnimationFrame(step);
  };
  chatList.scrollTop = follow.height;
  follow.top = chatList.scrollTop;
  follow.frame = requestAnimationFrame(step);
}

// Draws at once whatever of the open chat is not drawn yet, for code that
// needs an element for every message.
export function finishDrawingChat() {
  if (!drawingRest) return;
  clearTimeout(drawingRest.timer);
  while (drawingRest) drawNextPart();
}

export function renderChat() {
  stopDrawingRest();
  const chatList = els.chatList ?? document.querySelector('.chat-list');
  const body = document.body;
  const session = state.currentSessionId ? state.sessions[state.currentSessionId] : undefined;
  // The reply of a turn in progress exists only in its placeholder; a rebuild
  // during the turn (settings applied, feedback given) keeps it at the end so
  // the reply stays in view while it streams.
  const placeholder = state.isGenerating ? chatList.querySelector(':scope > .message[data-pending-reply]') : null;
  chatList.replaceChildren();
  if (!session) {
    stopFollowingEnd();
    body.classList.remove('hide-header');
    return;
  }
  const history = Array.isArray(session.history) ? session.history : [];
  const versions = pathVersions(session);
  const atEnd = Boolean(state.settings.autoScroll);
  const from = atEnd ? history.length - firstPartLength(history, history.length - 1, -1) : 0;
  const to = atEnd ? history.length : firstPartLength(history, 0, 1);
  for (let i = from; i < to; i++) chatList.append(createMessageElement(history[i], i, versionAt(versions, i)));
  if (placeholder) chatList.append(placeholder);
  body.classList.toggle('hide-header', history.length > 0);
  if (atEnd) followChatEnd(chatList);
  else stopFollowingEnd();
  if (from > 0 || to < history.length) {
    drawingRest = atEnd
      ? { chatList, history, from: 0, to: from, atEnd, versions }
      : { chatList, history, from: to, to: history.length, atEnd, versions };
    scheduleRest();
  }
}

// After a switch of versions at `start`: the messages above it stay as they
// are drawn, and the path from there on is drawn anew, the first part at once
// and the rest in small tasks, as a chat is.
export function redrawChatFrom(start) {
  const chatList = els.chatList ?? document.querySelector('.chat-list');
  const session = state.currentSessionId ? state.sessions[state.currentSessionId] : undefined;
  // Messages are the list's children in order, so the one above is found
  // without matching the selector against a long chat's every message.
  const above = chatList.children[start - 1];
  const kept =
    above?.dataset.index === String(start - 1)
      ? above
      : chatList.querySelector(`:scope > .message[data-index="${start - 1}"]`);
  // Parts still to come above, or nothing kept to draw below: drawn whole.
  if (!session || state.isGenerating || drawingRest?.atEnd || (start > 0 && kept === null)) {
    renderChat();
    return;
  }
  stopDrawingRest();
  while (chatList.lastElementChild !== null && chatList.lastElementChild !== kept) chatList.lastElementChild.remove();
  const history = session.history;
  const versions = pathVersions(session);
  const to = start + firstPartLength(history, start, 1);
  for (let i = start; i < to; i++) chatList.append(createMessageElement(history[i], i, versionAt(versions, i)));
  if (to < history.length) {
    drawingRest = { chatList, history, from: to, to: history.length, atEnd: false, versions };
    scheduleRest();
  }
}

export const LOADING_INDICATOR_MARKUP =
  '<div class="loading-indicator"><div class="dot"></div><div class="dot"></div><div class="dot"></div></div>';

// The reply of a turn in progress: an assistant message without index whose
// text block shows the loading dots as markup whatever the display mode.
export function createPlaceholderElement() {
  const element = createMessageElement({ role: 'assistant', content: LOADING_INDICATOR_MARKUP });
  element.querySelector('.message-content > .text').innerHTML = LOADING_INDICATOR_MARKUP;
  element.dataset.pendingReply = '';
  return element;
}
