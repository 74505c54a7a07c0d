// The open chat as a turn goes: the prompt joins the list, a placeholder
// takes the reply, the reply streams into it (reply-view.js), and at the end
// of the turn the same element becomes the stored message. Everything here
// follows the store; the turn itself (engine/turns.js) draws nothing.
import { state, subscribe } from '../store/store.js';
import { watchReplies } from '../store/turns.js';
import { draftOf } from '../store/drafts.js';
import { els } from './elements.js';
import {
  renderChat,
  createPlaceholderElement,
  createMessageElement,
  finishDrawingChat,
  LOADING_INDICATOR_MARKUP,
} from './messages.js';
import { createRoundElement, updateCallBlock, renderChatToolsSwitch } from './tool-calls.js';
import { versionAtPath } from '../store/message-tree.js';
import { ReplyPainter, settleReply } from './reply-view.js';
import { resizeTextarea } from './main-screen.js';
import { replyAnnouncement } from './message-format.js';

// The reply being drawn: its chat, its placeholder and its painter.
let live = null;

// A stop or a close does not wait for the frame that paints the last words
// (a window hidden for closing draws none), nor does a minimized window for
// long.
const PAINT_WAIT_LIMIT_MS = 250;
function afterNextPaint(signal) {
  return new Promise((resolve) => {
    if (signal?.aborted) {
      resolve();
      return;
    }
    const timer = setTimeout(done, PAINT_WAIT_LIMIT_MS);
    function done() {
      clearTimeout(timer);
      signal?.removeEventListener('abort', done);
      resolve();
    }
    signal?.addEventListener('abort', done);
    requestAnimationFrame(() => {
      // The frame is painted once this frame's callbacks have run.
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        channel.port1.close();
        done();
      };
      channel.port2.postMessage(null);
    });
  });
}

function sendButton() {
  return document.getElementById('send-message-button');
}

function stopButton() {
  return els.stopGenerationButton ?? document.getElementById('stop-generation-btn');
}

function toggleStopButton(showStop) {
  const send = sendButton();
  const stop = stopButton();
  if (send) send.style.display = showStop ? 'none' : 'flex';
  if (stop) stop.style.display = showStop ? 'flex' : 'none';
}

function messageElements() {
  finishDrawingChat();
  return els.chatList.querySelectorAll(':scope > .message:not([data-pending-reply])');
}

// The new prompt joins the chat on screen; the chat is drawn anew only when
// the screen does not show the history up to it (a regenerate or an edit
// that cut the history).
function showNewPrompt(sessionId) {
  const history = state.sessions[sessionId]?.history;
  if (
    state.currentSessionId !== sessionId ||
    !Array.isArray(history) ||
    history.length === 0 ||
    messageElements().length !== history.length - 1 ||
    history.at(-1).role !== 'user'
  ) {
    renderChat();
    return;
  }
  els.chatList.querySelector(':scope > .message[data-pending-reply]')?.remove();
  els.chatList.append(createMessageElement(history.at(-1), history.length - 1));
  document.body.classList.add('hide-header');
}

function startReply(sessionId) {
  els.typingInput.value = '';
  resizeTextarea();
  showNewPrompt(sessionId);
  const placeholder = createPlaceholderElement();
  els.chatList.append(placeholder);
  if (state.settings.autoScroll) els.chatList.scrollTop = els.chatList.scrollHeight;
  live = { sessionId, placeholder, painter: new ReplyPainter(placeholder) };
}

// The streamed reply becomes the stored one in place, unless the chat on
// screen is no longer the one the reply was drawn into.
function showReply(sessionId) {
  const { placeholder = null, painter = null } = live?.sessionId === sessionId ? live : {};
  live = null;
  const history = state.sessions[sessionId]?.history;
  const inPlace =
    state.currentSessionId === sessionId &&
    Array.isArray(history) &&
    history.length > 0 &&
    placeholder?.isConnected &&
    placeholder === els.chatList.lastElementChild &&
    messageElements().length === history.length - 1;
  if (!inPlace) {
    renderChat();
    return;
  }
  settleReply(
    placeholder,
    history.at(-1),
    history.length - 1,
    versionAtPath(state.sessions[sessionId], history.length - 1),
  );
  if (state.settings.autoScroll && painter?.following !== false) els.chatList.scrollTop = els.chatList.scrollHeight;
}

// The polite live region hears of a reply once, when it has ended: never
// of each fragment, which would have a screen reader talk over itself.
function announceReply(sessionId) {
  const region = document.getElementById('reply-announcer');
  const reply = state.sessions[sessionId]?.history?.at(-1);
  if (region && reply?.role === 'assistant') region.textContent = replyAnnouncement(reply);
}

// The turn's calls in its placeholder: a round the model ended with calls
// moves out of the streamed text into a block of its own, and the next
// round streams into a fresh painter; a call's block follows its state.
function showToolTurn({ sessionId, key }) {
  if (!live || live.sessionId !== sessionId || !state.toolTurn) return;
  const content = live.placeholder.querySelector('.message-content');
  let box = content.querySelector(':scope > .tool-rounds');
  const rounds = state.toolTurn.rounds;
  if (key === undefined && (box?.children.length ?? 0) < rounds.length) {
    if (!box) {
      box = document.createElement('div');
      box.className = 'tool-rounds';
      content.prepend(box);
    }
    while (box.children.length < rounds.length) box.append(createRoundElement(rounds[box.children.length]));
    // The round's text and thinking are in its block now. While its calls
    // wait and run nothing streams, so no dots move either.
    content.querySelector(':scope > .thinking-process')?.remove();
    content.querySelector(':scope > .text').replaceChildren();
    live.painter = new ReplyPainter(live.placeholder);
    return;
  }
  if (key === undefined || !box) return;
  const calls = rounds.flatMap((round) => round.calls);
  const call = calls.find((c) => c.key === key);
  const block = box.querySelector(`.tool-call[data-call-key="${CSS.escape(key)}"]`);
  if (call && block) updateCallBlock(block, call);
  // Every call answered: the next request is on its way.
  const text = content.querySelector(':scope > .text');
  if (rounds.at(-1).calls.every((c) => typeof c.result === 'string') && text.childElementCount === 0) {
    text.innerHTML = LOADING_INDICATOR_MARKUP;
  }
}

// The prompt box shows the unsent text of the chat that has become current.
function showDraft() {
  const input = els.typingInput;
  if (!input) return;
  const text = draftOf(state.sessions[state.currentSessionId]);
  if (input.value === text) return;
  input.value = text;
  resizeTextarea();
}

export function bindChatView() {
  subscribe(({ current }) => {
    if (current) showDraft();
  });
  subscribe(({ toolTurn, chatTools, current, chat, settings, form }) => {
    if (toolTurn) showToolTurn(toolTurn);
    if (chatTools !== undefined || current || chat || settings || form) renderChatToolsSwitch();
  });
  subscribe(({ turn }) => {
    if (!turn) return;
    if (turn.busy !== undefined) toggleStopButton(turn.busy);
    if (turn.started !== undefined) startReply(turn.started);
    if (turn.ended !== undefined) {
      showReply(turn.ended);
      announceReply(turn.ended);
    }
  });
  watchReplies({
    start: () => live?.painter.start(),
    add: (answer, reasoning) => live?.painter.add(answer, reasoning),
    update: () => live?.painter.update(),
    finish: () => live?.painter.finish(),
    painted: (signal) => afterNextPaint(signal),
  });
}
