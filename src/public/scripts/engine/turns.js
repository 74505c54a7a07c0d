// Conversation turns: send a prompt (with the files waiting to go with it),
// read the reply into the chat, and end with the reply completed, stopped or
// failed. One turn runs at a time. A reply that calls tools makes a round:
// its calls are asked for and run, their results go back with the next
// request, until the model answers without calls or the prompt has had its
// rounds. The views follow the turn through the store; nothing here draws.
import { state, tell } from '../store/store.js';
import { beginTurn, addPrompt, endTurn, liveReply } from '../store/turns.js';
import { clearAttachedFiles } from '../store/attachments.js';
import { beginToolTurn, endToolTurn, rememberToolRefusal, toolRoundsSoFar } from '../store/tool-calls.js';
import { askForModel, keepChatModel } from '../store/chat-options.js';
import { chatModel, chatSettings } from '../settings/chat-options.js';
import { requestReply } from './chat-client.js';
import { roundOf, runRound, toolOffer } from './tool-calls.js';
import { refusalNotice, withResults } from './tool-rules.js';
import { parseThinkContent } from './think.js';
import { processFile } from './attachments.js';
import { notifyReplyEnded } from '../platform/notifications.js';
import { windowInForce } from './context-window.js';
import { contextFigures } from './context-rules.js';
import {
  NO_MODEL_MESSAGE,
  STOPPED_TOAST,
  replyFigures,
  completedReply,
  stoppedReply,
  failedReply,
  failureMessage,
  joinThinking,
} from './turn-rules.js';

const modelOf = (sessionId) => chatModel(state.settings, state.sessions[sessionId]);

function pendingAttachments() {
  return Array.isArray(state.attachedFiles) ? state.attachedFiles : [];
}

const currentModel = () => chatModel(state.settings, state.sessions[state.currentSessionId]);

// Tells the user, and answers true, when the chat has no model; the model
// picker opens beside the notice.
export function refuseWithoutModel() {
  if (currentModel()) return false;
  tell(NO_MODEL_MESSAGE, 'error');
  askForModel();
  return true;
}

// Runs one turn in the current chat. `prompt` is the text to send (the
// files waiting are added to it, except on a regenerate, which sends the
// prompt already in the chat after cutting the history back to `cutAt`).
// Returns false when no turn starts.
export async function runTurn({ prompt: given = '', isRegeneration = false, cutAt = null } = {}) {
  if (refuseWithoutModel()) return false;
  let prompt = String(given ?? '').trim();
  if ((prompt === '' && pendingAttachments().length === 0) || state.isGenerating) return false;

  const sessionId = state.currentSessionId;
  const signal = beginTurn();
  const start = Date.now();
  let firstChunk = null;
  let reply = null;
  let ended = null; // 'finished' or 'failed': a stop is the user's own doing
  try {
    const pending = pendingAttachments();
    if (!isRegeneration && pending.length > 0) {
      const fragments = await Promise.all(pending.map((file) => processFile(file)));
      prompt += fragments.join('');
    }
    clearAttachedFiles();
    addPrompt(sessionId, prompt, { isRegeneration, cutAt });
    keepChatModel(sessionId);

    const answer = await replyWithTools(sessionId, signal, () => {
      if (firstChunk === null) firstChunk = Date.now();
    });
    const end = Date.now();
    // The window the prompt was measured against is asked for only when the
    // server counted the prompt, while the last words are painted: a long
    // reply's end of turn (storing it and settling its element) takes tens
    // of milliseconds.
    // The chat's own model and window, over the defaults.
    const settings = chatSettings(state.settings, state.sessions[sessionId]);
    const promptTokens = answer.stats?.promptTokens;
    const [contextWindow] = await Promise.all([
      promptTokens ? windowInForce(settings) : null,
      liveReply.painted(signal),
    ]);
    const figures = replyFigures({
      start,
      firstChunk,
      end,
      raw: answer.raw,
      reasoning: answer.reasoning,
      stats: answer.stats,
      model: settings.model,
    });
    Object.assign(figures, contextFigures(promptTokens, contextWindow));
    reply = completedReply(answer.raw, Date.now(), figures, answer.reasoning);
    ended = 'finished';
  } catch (error) {
    if (error?.name === 'AbortError') {
      reply = stoppedReply(error.partialReply, Date.now(), modelOf(sessionId), error.partialReasoning);
      tell(STOPPED_TOAST, 'info');
    } else {
      console.error('Error sending message:', error);
      reply = failedReply(error, Date.now());
      ended = 'failed';
      tell(`Error: ${failureMessage(error)}`, 'error');
    }
  } finally {
    const rounds = withResults(toolRoundsSoFar());
    if (reply && rounds.length > 0) reply = { ...reply, toolRounds: rounds };
    endToolTurn();
    endTurn(sessionId, reply);
  }
  if (ended !== null) notifyReplyEnded(ended, sessionId, reply);
  return true;
}

const roundLimit = () => {
  const limit = Number(state.settings.toolRoundLimit);
  return Number.isInteger(limit) && limit > 0 ? limit : 10;
};

// One request of the turn, sent again without tools when the server refuses
// them (remembered for that endpoint and model, and told to the user).
async function requestRound(sessionId, signal, onFirstChunk, offer) {
  try {
    return await requestReply(sessionId, liveReply, signal, onFirstChunk, {
      tools: offer.current?.tools ?? null,
      rounds: toolRoundsSoFar(),
    });
  } catch (error) {
    if (error?.name !== 'ToolRefusal') throw error;
    const { apiEndpoint, model } = chatSettings(state.settings, state.sessions[sessionId]);
    rememberToolRefusal(apiEndpoint, model, error.message);
    tell(refusalNotice(model, error.message), 'error');
    offer.current = null;
    return requestReply(sessionId, liveReply, signal, onFirstChunk, { rounds: toolRoundsSoFar() });
  }
}

// The reply to the prompt: requests and rounds of calls until the model
// answers without calls. Resolves with the last request's answer; the
// rounds are in the store (toolRoundsSoFar). A stop, here as anywhere in the
// turn, raises AbortError with the round's partial text.
async function replyWithTools(sessionId, signal, onFirstChunk) {
  beginToolTurn(sessionId);
  // Listing tools may wait for servers to start (and for the user's consent);
  // a stop does not wait for that.
  const offer = { current: await untilStopped(toolOffer(sessionId), signal) };
  for (let rounds = 0; ; rounds++) {
    const answer = await requestRound(sessionId, signal, onFirstChunk, offer);
    if (answer.calls.length === 0) return answer;
    const { thinking, content } = parseThinkContent(answer.raw);
    const parts = { content, thinking: joinThinking(answer.reasoning, thinking) };
    const limit = roundLimit();
    const overLimit =
      rounds >= limit ? `The call was not run: this prompt reached its limit of ${limit} rounds of tool calls.` : null;
    const round = roundOf(parts, answer.calls, offer.current?.offered ?? [], { overLimit });
    await runRound(sessionId, round, signal);
    if (signal.aborted) throw stoppedAfterCalls();
    if (overLimit !== null) {
      return {
        ...answer,
        raw: `Stopped after ${limit} rounds of tool calls (the limit is in Settings).`,
        reasoning: '',
      };
    }
  }
}

function untilStopped(promise, signal) {
  if (signal.aborted) return Promise.reject(stoppedAfterCalls());
  return new Promise((resolve, reject) => {
    const stop = () => reject(stoppedAfterCalls());
    signal.addEventListener('abort', stop, { once: true });
    promise.then(resolve, reject).finally(() => signal.removeEventListener('abort', stop));
  });
}

function stoppedAfterCalls() {
  const error = new DOMException('The user stopped the reply.', 'AbortError');
  return Object.assign(error, { partialReply: '', partialReasoning: '' });
}
