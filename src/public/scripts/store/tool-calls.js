// The tool calls of the turn under way, as the chat view follows them: each
// round added as the model ends it with calls, each call's state as it is
// asked, run and answered, and the user's answers to the approval cards. Also
// what the user allows for a chat or always, a chat's tools switch, and the
// endpoints that refused tools.
import { data as state, update } from './state.js';
import { allowKey } from '../engine/tool-rules.js';
import { configuredServers, putServer } from './mcp-servers.js';

// Approval cards waiting for the user: call key -> resolve(decision).
const waiting = new Map();

export function beginToolTurn(sessionId) {
  update({ toolTurn: { sessionId } }, () => {
    state.toolTurn = { sessionId, rounds: [] };
  });
}

// The turn's rounds so far, as plain records (the stored shape).
export function toolRoundsSoFar() {
  return (state.toolTurn?.rounds ?? []).map(({ content, thinking, calls }) => ({
    content,
    thinking,
    calls: calls.map(({ key, progress, annotations, ...call }) => ({ ...call })),
  }));
}

// Adds a round whose calls all wait (each call has a `key` of its own).
export function addToolRound(round) {
  const turn = state.toolTurn;
  if (!turn) return;
  update({ toolTurn: { sessionId: turn.sessionId } }, () => {
    turn.rounds.push({ ...round, calls: round.calls.map((call) => ({ state: 'waiting', ...call })) });
  });
}

function findCall(key) {
  for (const round of state.toolTurn?.rounds ?? []) {
    const call = round.calls.find((c) => c.key === key);
    if (call) return call;
  }
  return null;
}

// Changes a call of the turn: its state, progress or result.
export function changeCall(key, patch) {
  const call = findCall(key);
  if (!call) return;
  update({ toolTurn: { sessionId: state.toolTurn.sessionId, key } }, () => Object.assign(call, patch));
}

// Shows the call's approval card and resolves with the user's answer:
// 'once', 'chat', 'always', 'deny', or 'stopped' when the turn stops first.
export function askApproval(key, signal) {
  changeCall(key, { state: 'approval' });
  return new Promise((resolve) => {
    const stop = () => decideCall(key, 'stopped');
    signal?.addEventListener('abort', stop, { once: true });
    waiting.set(key, (decision) => {
      signal?.removeEventListener('abort', stop);
      resolve(decision);
    });
    if (signal?.aborted) stop();
  });
}

export function decideCall(key, decision) {
  const resolve = waiting.get(key);
  if (!resolve) return false;
  waiting.delete(key);
  resolve(decision);
  return true;
}

export const isWaitingForApproval = (key) => waiting.has(key);

export function endToolTurn() {
  for (const key of [...waiting.keys()]) decideCall(key, 'stopped');
  const sessionId = state.toolTurn?.sessionId ?? null;
  update({ toolTurn: { sessionId, ended: true } }, () => {
    state.toolTurn = null;
  });
}

// The user allowed a tool for the rest of this chat.
export function allowForChat(sessionId, server, tool) {
  const session = state.sessions[sessionId];
  if (!session) return;
  update({ chats: [sessionId] }, () => {
    const allowed = Array.isArray(session.toolsAllowed) ? session.toolsAllowed : [];
    const key = allowKey(server, tool);
    if (!allowed.includes(key)) session.toolsAllowed = [...allowed, key];
  });
}

// The user always allows a (trusted, read-only) tool: kept with its server's
// entry in the settings, where the Tools section shows it.
export function allowAlways(server, tool) {
  const entry = configuredServers().find((setting) => setting.name === server);
  const list = Array.isArray(entry?.alwaysAllowTools) ? entry.alwaysAllowTools : [];
  if (!entry || list.includes(tool)) return Promise.resolve();
  return putServer({ ...entry, alwaysAllowTools: [...list, tool] });
}

// A chat's tools switch: off keeps tools out of its requests.
export function setChatTools(sessionId, on) {
  const session = state.sessions[sessionId];
  if (!session) return;
  update({ chats: [sessionId], chatTools: sessionId }, () => {
    if (on) delete session.toolsOff;
    else session.toolsOff = true;
  });
}

const refusalKey = (endpoint, model) => `${endpoint}\n${model}`;

export function rememberToolRefusal(endpoint, model, message) {
  update({}, () => {
    state.toolRefusals[refusalKey(endpoint, model)] = message;
  });
}

export const toolsRefused = (endpoint, model) => Object.hasOwn(state.toolRefusals, refusalKey(endpoint, model));
