// The tool calls of a reply: each round's text and its calls, every call a
// folded block (tool and server, arguments, state, result), and the approval
// card of a call waiting for the user. They stand apart from the reply's
// Markdown; a result's text is Markdown of its own, cleaned like a reply.
import { state } from '../store/store.js';
import { els } from './elements.js';
import { renderMarkdownNodes } from './markdown.js';
import { mayAlwaysAllow } from '../engine/tool-rules.js';

const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

const formatted = (value) => {
  try {
    return JSON.stringify(value ?? {}, null, 2);
  } catch {
    return String(value);
  }
};

// A call's arguments as the user should see them: the model's own text
// when it was not JSON.
const argumentsShown = (call) => (call.argumentsError ? String(call.argumentsText ?? '') : formatted(call.arguments));

function progressText(progress) {
  if (!progress) return 'Running…';
  const count = Number.isFinite(progress.total)
    ? `${progress.progress}/${progress.total}`
    : `${progress.progress ?? ''}`;
  return ['Running', count, progress.message].filter((part) => part !== undefined && part !== '').join(' · ');
}

export function stateText(call) {
  const ms = Number.isFinite(call.durationMs) ? ` in ${Math.round(call.durationMs)} ms` : '';
  switch (call.state) {
    case 'waiting':
      return 'Waiting';
    case 'approval':
      return 'Waiting for approval';
    case 'running':
      return progressText(call.progress);
    case 'done':
      return `Done${ms}`;
    case 'error':
      return `Error${ms}`;
    case 'failed':
      return 'Failed';
    case 'declined':
      return 'Declined';
    case 'cancelled':
      return 'Cancelled';
    case 'skipped':
      return 'Not run';
    default:
      return String(call.state ?? '');
  }
}

const SAFE_IMAGE_TYPE = /^image\/[a-z0-9.+-]+$/i;
const BASE64 = /^[A-Za-z0-9+/]*={0,2}$/;

function resultImages(call) {
  const images = [];
  for (const image of Array.isArray(call.images) ? call.images : []) {
    if (!SAFE_IMAGE_TYPE.test(String(image?.mimeType)) || !BASE64.test(String(image?.data))) continue;
    const img = element('img', 'tool-call-image');
    img.alt = `Image from ${call.tool ?? call.name}`;
    img.src = `data:${image.mimeType};base64,${image.data}`;
    images.push(img);
  }
  return images;
}

function fillResult(body, call) {
  const result = body.querySelector('.tool-call-result');
  const hasResult = typeof call.result === 'string';
  body.querySelector('.tool-call-result-label').hidden = !hasResult;
  result.hidden = !hasResult;
  if (!hasResult) {
    result.replaceChildren();
    return;
  }
  result.replaceChildren(renderMarkdownNodes(call.result), ...resultImages(call));
}

const APPROVAL_CHOICES = [
  ['once', 'Allow once'],
  ['chat', 'Allow for this chat'],
  ['always', 'Always allow'],
  ['deny', 'Deny'],
];

function approvalCard(call) {
  const card = element('div', 'tool-approval');
  card.tabIndex = -1;
  card.setAttribute('role', 'group');
  card.setAttribute('aria-label', `Approve the call of ${call.tool} from ${call.server}`);
  const title = element('div', 'tool-approval-title');
  title.append(
    'Run ',
    element('strong', 'tool-approval-tool', call.tool),
    ' from ',
    element('strong', 'tool-approval-server', call.server),
    '?',
  );
  const args = element('pre', 'tool-approval-arguments', argumentsShown(call));
  const actions = element('div', 'tool-approval-actions');
  const servers = Array.isArray(state.settings.mcpServers) ? state.settings.mcpServers : [];
  for (const [decision, label] of APPROVAL_CHOICES) {
    if (decision === 'always' && !mayAlwaysAllow(call, servers)) continue;
    const button = element('button', `tool-approval-button${decision === 'deny' ? ' deny' : ''}`, label);
    button.type = 'button';
    button.dataset.decision = decision;
    button.dataset.callKey = call.key;
    actions.append(button);
  }
  card.append(title, args, actions);
  return card;
}

// One call's block: `call` as stored, or as the turn under way holds it
// (with `key`, and `progress` while it runs).
export function createCallBlock(call) {
  const block = element('div', 'tool-call');
  if (call.key) block.dataset.callKey = call.key;
  const details = element('details', 'tool-call-details');
  const summary = element('summary', 'tool-call-summary');
  const icon = element('span', 'material-symbols-rounded', 'build');
  icon.setAttribute('aria-hidden', 'true');
  summary.append(
    icon,
    element('span', 'tool-call-tool', String(call.tool ?? call.name ?? '')),
    element('span', 'tool-call-server', call.server ? String(call.server) : 'unknown tool'),
    element('span', 'tool-call-state'),
  );
  const body = element('div', 'tool-call-body');
  body.append(
    element('div', 'tool-call-label', 'Arguments'),
    element('pre', 'tool-call-arguments', argumentsShown(call)),
    element('div', 'tool-call-label tool-call-result-label', 'Result'),
    element('div', 'tool-call-result markdown-body'),
  );
  details.append(summary, body);
  block.append(details);
  updateCallBlock(block, call);
  return block;
}

// The card takes the focus at the next frame: focusing scrolls it into
// view, which lays out the whole chat at once, and the frame lays it out
// anyway (with the round's block, which comes in the same task).
function focusAtNextFrame(card) {
  requestAnimationFrame(() => {
    if (card.isConnected) card.focus();
  });
}

// Brings a block up to date with its call; the approval card comes and goes
// with the state, and takes the focus when it comes.
export function updateCallBlock(block, call) {
  block.dataset.state = String(call.state ?? '');
  block.querySelector('.tool-call-state').textContent = stateText(call);
  fillResult(block.querySelector('.tool-call-body'), call);
  const card = block.querySelector(':scope > .tool-approval');
  if (call.state === 'approval' && !card) {
    const fresh = approvalCard(call);
    block.append(fresh);
    focusAtNextFrame(fresh);
  } else if (call.state !== 'approval' && card) {
    card.remove();
  }
}

function roundThinking(text) {
  const box = element('details', 'tool-round-thinking');
  box.append(element('summary', '', '思考过程'));
  const content = element('div', 'thinking-content markdown-body');
  content.append(renderMarkdownNodes(text));
  box.append(content);
  return box;
}

export function createRoundElement(round) {
  const box = element('div', 'tool-round');
  if (typeof round.thinking === 'string' && round.thinking !== '' && state.settings.showThinkingProcess) {
    box.append(roundThinking(round.thinking));
  }
  if (typeof round.content === 'string' && round.content.trim() !== '') {
    const text = element('div', 'tool-round-text markdown-body');
    text.append(renderMarkdownNodes(round.content));
    box.append(text);
  }
  for (const call of Array.isArray(round.calls) ? round.calls.filter(isRecord) : []) box.append(createCallBlock(call));
  return box;
}

// The rounds of a reply, stored or under way.
export function createToolRounds(rounds) {
  const box = element('div', 'tool-rounds');
  for (const round of rounds.filter(isRecord)) box.append(createRoundElement(round));
  return box;
}

// The approval cards' buttons. Enter alone never answers a card: a user
// typing a prompt must not approve a call by a key press meant for the box.
export function bindToolCards({ onDecide }) {
  els.chatList.addEventListener('click', (event) => {
    const button = event.target.closest?.('.tool-approval button[data-decision]');
    if (!button || button.disabled) return;
    for (const sibling of button.parentElement.querySelectorAll('button')) sibling.disabled = true;
    onDecide(button.dataset.callKey, button.dataset.decision);
  });
  els.chatList.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' || event.ctrlKey || event.altKey || event.metaKey || event.shiftKey) return;
    if (event.target.closest?.('.tool-approval')) event.preventDefault();
  });
}

// The chat's tools switch beside the prompt box: shown once tool servers
// are set up, pressed while the chat offers them.
export function renderChatToolsSwitch() {
  const button = document.getElementById('chat-tools-toggle');
  if (!button) return;
  const servers = Array.isArray(state.settings.mcpServers) ? state.settings.mcpServers : [];
  button.hidden = servers.length === 0;
  const on = state.sessions[state.currentSessionId]?.toolsOff !== true;
  button.setAttribute('aria-pressed', String(on));
  button.title = on ? 'Tools on for this chat' : 'Tools off for this chat';
  button.classList.toggle('off', !on);
}
