// Conversation turns: send a prompt (with the files waiting to go with it),
// read the reply into the chat, and end with the reply completed, stopped or
// failed. One turn runs at a time. The views follow the turn through the
// store; nothing here draws.
import { state, tell } from '../store/store.js';
import { beginTurn, addPrompt, endTurn, liveReply } from '../store/turns.js';
import { clearAttachedFiles } from '../store/attachments.js';
import { requestReply } from './chat-client.js';
import { processFile } from './attachments.js';
import {
  NO_MODEL_MESSAGE,
  STOPPED_TOAST,
  replyFigures,
  completedReply,
  stoppedReply,
  failedReply,
  failureMessage,
} from './turn-rules.js';

function pendingAttachments() {
  return Array.isArray(state.attachedFiles) ? state.attachedFiles : [];
}

// Tells the user, and answers true, when no model is chosen.
export function refuseWithoutModel() {
  if (state.settings.model) return false;
  tell(NO_MODEL_MESSAGE, 'error');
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
  try {
    const pending = pendingAttachments();
    if (!isRegeneration && pending.length > 0) {
      const fragments = await Promise.all(pending.map((file) => processFile(file)));
      prompt += fragments.join('');
    }
    clearAttachedFiles();
    addPrompt(sessionId, prompt, { isRegeneration, cutAt });

    const answer = await requestReply(sessionId, liveReply, signal, () => {
      if (firstChunk === null) firstChunk = Date.now();
    });
    const end = Date.now();
    // A long reply's end of turn (storing it and settling its element) takes
    // tens of milliseconds; its last words are painted first.
    await liveReply.painted(signal);
    const figures = replyFigures({
      start,
      firstChunk,
      end,
      raw: answer.raw,
      reasoning: answer.reasoning,
      stats: answer.stats,
      model: state.settings.model,
    });
    reply = completedReply(answer.raw, Date.now(), figures, answer.reasoning);
  } catch (error) {
    if (error?.name === 'AbortError') {
      reply = stoppedReply(error.partialReply, Date.now(), state.settings.model, error.partialReasoning);
      tell(STOPPED_TOAST, 'info');
    } else {
      console.error('Error sending message:', error);
      reply = failedReply(error, Date.now());
      tell(`Error: ${failureMessage(error)}`, 'error');
    }
  } finally {
    endTurn(sessionId, reply);
  }
  return true;
}
