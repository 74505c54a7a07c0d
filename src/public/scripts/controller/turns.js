// What the user does with turns: send the prompt box's text, stop the reply,
// regenerate a reply, and edit a prompt through its dialog.
import { state } from '../store/store.js';
import { stopTurn } from '../store/turns.js';
import { runTurn, refuseWithoutModel } from '../engine/turns.js';
import { EDIT_TITLE, editedPrompt } from '../engine/turn-rules.js';
import { els } from '../view/elements.js';
import { showPrompt, plainTextOf } from '../view/modal.js';

export function handleSendMessage(event) {
  event?.preventDefault?.();
  return runTurn({ prompt: els.typingInput.value });
}

export function stopGeneration() {
  stopTurn();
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
  runTurn({ prompt, isRegeneration: true, cutAt: messageIndex });
}

export function editMessage(index) {
  if (state.isGenerating) return;
  const session = currentSession();
  const message = session?.history[index];
  if (!message) return;
  promptForEdit(session, index, message, (text) => {
    if (refuseWithoutModel()) return;
    runTurn({ prompt: text, cutAt: index });
  });
}

// Asks for a new text of `message`, at `index` of `session`. `apply` gets it
// unless the answer changes nothing or a reply started, the chat changed or
// the message moved while the dialog was open.
export function promptForEdit(session, index, message, apply) {
  const sessionId = state.currentSessionId;
  const plainText = plainTextOf(message.content);
  showPrompt(EDIT_TITLE, plainText, (answer) => {
    const text = editedPrompt(answer, plainText);
    if (text === null) return;
    if (state.isGenerating || state.currentSessionId !== sessionId || session.history[index] !== message) return;
    apply(text);
  });
}
