// Conversation turns: send a prompt and store the reply, stop the reply in
// progress, regenerate a reply, edit a prompt. One turn runs at a time.
import { state, update } from '../store/store.js';
import { els } from '../view/elements.js';
import { requestReply } from './chat-client.js';
import {
  NO_MODEL_MESSAGE,
  STOPPED_TOAST,
  EDIT_TITLE,
  nameFromFirstPrompt,
  replyFigures,
  userMessage,
  completedReply,
  stoppedReply,
  failedReply,
  failureMessage,
  editedPrompt,
} from './turn-rules.js';
import { processFile, clearAttachedFiles } from './attachments.js';
import { renderChat, createPlaceholderElement, createMessageElement, finishDrawingChat } from '../view/messages.js';
import { ReplyPainter, settleReply } from '../view/reply-view.js';
import { resizeTextarea } from '../view/main-screen.js';
import { showToast } from '../view/toast.js';
import { showPrompt, plainTextOf } from '../view/modal.js';

function pendingAttachments() {
  return Array.isArray(state.attachedFiles) ? state.attachedFiles : [];
}

function appendTo(sessionId, message) {
  const session = state.sessions[sessionId];
  // The session can vanish under a turn (all chats cleared); its reply goes with it.
  if (!session || !Array.isArray(session.history)) return null;
  session.history.push(message);
  return session;
}

// A long reply's end of turn (storing it and settling its element) takes tens
// of milliseconds; its last words are painted first. A stop or a close does
// not wait for that frame (a window hidden for closing draws none), nor does
// a minimized window for long.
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

export function toggleStopButton(showStop) {
  const send = sendButton();
  const stop = stopButton();
  if (send) send.style.display = showStop ? 'none' : 'flex';
  if (stop) stop.style.display = showStop ? 'flex' : 'none';
}

function refuseWithoutModel() {
  if (state.settings.model) return false;
  showToast(NO_MODEL_MESSAGE, 'error');
  return true;
}

export async function handleSendMessage(event, options = {}) {
  event?.preventDefault?.();
  if (refuseWithoutModel()) return;

  const input = els.typingInput;
  const override = options?.overridePrompt;
  const isRegeneration = options?.isRegeneration === true;
  let prompt = (override ? String(override) : input.value).trim();
  if ((prompt === '' && pendingAttachments().length === 0) || state.isGenerating) return;

  const sessionId = state.currentSessionId;
  state.isGenerating = true;
  state.abortController = new AbortController();
  toggleStopButton(true);
  const start = Date.now();
  let firstChunk = null;
  let placeholder = null;
  let painter = null;

  try {
    const pending = pendingAttachments();
    if (!isRegeneration && pending.length > 0) {
      const fragments = await Promise.all(pending.map((file) => processFile(file)));
      prompt += fragments.join('');
    }

    input.value = '';
    resizeTextarea();
    clearAttachedFiles();

    update({ chats: [sessionId], list: !isRegeneration }, () => {
      if (isRegeneration) return;
      const session = appendTo(sessionId, userMessage(prompt, Date.now()));
      const name = nameFromFirstPrompt(session, prompt);
      if (name !== null) session.name = name;
    });
    showNewPrompt(sessionId);

    placeholder = createPlaceholderElement();
    els.chatList.append(placeholder);
    if (state.settings.autoScroll) els.chatList.scrollTop = els.chatList.scrollHeight;
    painter = new ReplyPainter(placeholder);

    const reply = await requestReply(sessionId, painter, () => {
      if (firstChunk === null) firstChunk = Date.now();
    });
    const end = Date.now();
    await afterNextPaint(state.abortController.signal);
    const figures = replyFigures({
      start,
      firstChunk,
      end,
      raw: reply.raw,
      reasoning: reply.reasoning,
      stats: reply.stats,
      model: state.settings.model,
    });
    appendTo(sessionId, completedReply(reply.raw, Date.now(), figures, reply.reasoning));
  } catch (error) {
    if (error?.name === 'AbortError') {
      appendTo(sessionId, stoppedReply(error.partialReply, Date.now(), state.settings.model, error.partialReasoning));
      showToast(STOPPED_TOAST, 'info');
    } else {
      console.error('Error sending message:', error);
      appendTo(sessionId, failedReply(error, Date.now()));
      showToast(`Error: ${failureMessage(error)}`, 'error');
    }
  } finally {
    state.isGenerating = false;
    toggleStopButton(false);
    update({ chats: [sessionId] });
    showReply(sessionId, placeholder, painter);
  }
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

// The streamed reply becomes the stored one in place, unless the chat on
// screen is no longer the one the reply was drawn into.
function showReply(sessionId, placeholder, painter) {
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
  settleReply(placeholder, history.at(-1), history.length - 1);
  if (state.settings.autoScroll && painter?.following !== false) els.chatList.scrollTop = els.chatList.scrollHeight;
}

export function stopGeneration() {
  state.abortController?.abort();
}

function currentSession() {
  const session = state.sessions[state.currentSessionId];
  return session && Array.isArray(session.history) ? session : null;
}

// Regenerate and edit check the model before they cut the history: a send
// that is going to be refused must not take the old reply with it.
export function regenerateResponse(messageIndex) {
  if (state.isGenerating) return;
  const session = currentSession();
  if (!session || !Number.isInteger(messageIndex) || messageIndex < 1 || messageIndex >= session.history.length) return;
  const promptEntry = session.history[messageIndex - 1];
  // A blank prompt would make the send fall back to the prompt box, or return
  // after the cut: the reply would be gone and no turn started.
  const prompt = promptEntry?.content === null || promptEntry?.content === undefined ? '' : String(promptEntry.content);
  if (prompt.trim() === '' || refuseWithoutModel()) return;
  session.history.length = messageIndex;
  handleSendMessage(null, { overridePrompt: prompt, isRegeneration: true });
}

export function editMessage(index) {
  if (state.isGenerating) return;
  const session = currentSession();
  const message = session?.history[index];
  if (!message) return;
  const sessionId = state.currentSessionId;
  const plainText = plainTextOf(message.content);
  showPrompt(EDIT_TITLE, plainText, (answer) => {
    const text = editedPrompt(answer, plainText);
    if (text === null) return;
    // The dialog may be answered after the scene changed under it.
    if (state.isGenerating || state.currentSessionId !== sessionId || session.history[index] !== message) return;
    if (refuseWithoutModel()) return;
    session.history.length = index;
    handleSendMessage(null, { overridePrompt: text });
  });
}
