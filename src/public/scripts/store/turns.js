// A conversation turn's changes to the state: the turn begins (one at a
// time), its prompt joins the chat, and its reply (completed, stopped or
// failed) ends it. While the reply streams, its fragments go straight to the
// views that draw it (watchReplies), not through every subscriber: a fast
// model sends a thousand a second.
import { data as state, update } from './state.js';
import { rawOf } from './read-only.js';
import { nameFromFirstPrompt, userMessage } from '../engine/turn-rules.js';
import { appendMessage, leavePath } from './message-tree.js';
import { forgetWaitingDraft } from './drafts.js';

// Marks the turn as under way. Returns the signal that a stop raises.
export function beginTurn() {
  const controller = new AbortController();
  update({ turn: { busy: true } }, () => {
    state.isGenerating = true;
    state.abortController = controller;
  });
  return controller.signal;
}

// Puts the turn's prompt at the end of the chat: a regenerate sends the
// prompt already there, after the path from `cutAt` on is set aside as a
// version (an edit sets it aside too, and adds its new prompt beside the old
// one). The chat may have gone meanwhile (all chats cleared); the turn then
// goes on without it.
export function addPrompt(sessionId, prompt, { isRegeneration = false, cutAt = null } = {}) {
  update({ chats: [sessionId], list: !isRegeneration, turn: { started: sessionId } }, () => {
    const session = state.sessions[sessionId];
    if (!session || !Array.isArray(session.history)) return;
    // The box is emptied for every kind of turn, and its draft with it.
    delete session.draft;
    forgetWaitingDraft(sessionId);
    if (Number.isInteger(cutAt)) leavePath(session, cutAt);
    if (isRegeneration) return;
    appendMessage(session, userMessage(prompt, Date.now()));
    const name = nameFromFirstPrompt(session, prompt);
    if (name !== null) session.name = name;
  });
}

// Ends the turn with `reply` (null when there is none to keep) appended to
// its chat, if the chat is still there.
export function endTurn(sessionId, reply) {
  update({ chats: [sessionId], turn: { busy: false, ended: sessionId } }, () => {
    state.isGenerating = false;
    state.abortController = null;
    const session = state.sessions[sessionId];
    if (reply && session && Array.isArray(session.history)) appendMessage(session, rawOf(reply));
  });
}

// Stops the turn under way; it ends with what the model wrote so far.
export function stopTurn() {
  state.abortController?.abort();
}

const replyViews = [];

// `view` draws the reply as it streams: start(), add(answer, reasoning) per
// fragment, update() when the reply is in the foreground, finish(), and
// painted(signal), which resolves once what it drew is on screen.
export function watchReplies(view) {
  replyViews.push(view);
}

// The sink a turn's reply streams into.
export const liveReply = {
  start: () => replyViews.forEach((view) => view.start()),
  add: (answer, reasoning = '') => replyViews.forEach((view) => view.add(answer, reasoning)),
  update: () => replyViews.forEach((view) => view.update()),
  finish: () => replyViews.forEach((view) => view.finish()),
  painted: (signal) => Promise.all(replyViews.map((view) => view.painted(signal))),
};
