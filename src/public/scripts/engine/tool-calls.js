// The tools a turn offers and the calls it runs: which tools go with a
// request, and one round's calls asked for one by one, run one after
// another through the host, each ending with a result. State changes go
// through the store; nothing here draws.
import { chatSettings } from '../settings/chat-options.js';
import { state, tell } from '../store/store.js';
import { addToolRound, allowAlways, allowForChat, askApproval, changeCall, toolsRefused } from '../store/tool-calls.js';
import { mcp, onMcpEvent } from '../platform/mcp.js';
import { describeModel } from '../models/server.js';
import { isOpenAIEndpoint } from './request.js';
import {
  DECLINED_RESULT,
  convertOutcome,
  offeredNames,
  preApproved,
  requestTools,
  resolveCall,
  unranCall,
} from './tool-rules.js';

const STOP_REASON = 'The user stopped the reply';
// How long a stopped call may take to answer its cancellation before the
// turn ends without waiting for it.
const CANCEL_WAIT_MS = 3000;

const enabledServers = (settings) =>
  (Array.isArray(settings.mcpServers) ? settings.mcpServers : []).filter((entry) => entry?.enabled !== false);

// Whether the chosen model may be offered tools: an Ollama model that says
// it can use them; any other endpoint's model unless it refused them.
async function modelTakesTools(settings) {
  if (toolsRefused(settings.apiEndpoint, settings.model)) return false;
  if (isOpenAIEndpoint(settings.apiEndpoint)) return true;
  const info = await describeModel(settings.apiEndpoint, settings.model);
  return Array.isArray(info?.capabilities) && info.capabilities.includes('tools');
}

// The tools this turn offers: { offered (each tool with its offered name),
// tools (the request's member) }, or null when none go.
export async function toolOffer(sessionId) {
  // The chat's own model decides whether tools can go.
  const settings = chatSettings(state.settings, state.sessions[sessionId]);
  if (state.sessions[sessionId]?.toolsOff === true) return null;
  if (!mcp.available() || enabledServers(settings).length === 0) return null;
  if (!(await modelTakesTools(settings))) return null;
  let answer;
  try {
    answer = await mcp.tools();
  } catch (error) {
    console.error('Error listing tools:', error);
    tell(`Tools are not available: ${error?.message ?? error}`, 'error');
    return null;
  }
  const offered = offeredNames(Array.isArray(answer?.tools) ? answer.tools : []);
  return offered.length === 0 ? null : { offered, tools: requestTools(offered) };
}

let callCount = 0;
const newKey = () => `call-${Date.now().toString(36)}-${(callCount += 1)}`;

// The round's calls with what each name meant: those that cannot run (no
// such tool, arguments that are not a JSON object) get their result now.
// Past the round limit nothing runs: each call gets a result saying so.
export function roundOf(answerParts, calls, offered, { overLimit = null } = {}) {
  return {
    content: answerParts.content,
    thinking: answerParts.thinking,
    calls: calls.map((call) => {
      const target = resolveCall(call, offered);
      const entry = {
        key: newKey(),
        id: call.id,
        name: call.name,
        server: target?.server ?? null,
        tool: target?.tool ?? null,
        arguments: call.arguments,
      };
      if (Number.isInteger(call.index)) entry.index = call.index;
      if (call.argumentsText !== undefined) entry.argumentsText = call.argumentsText;
      if (target) entry.annotations = target.annotations;
      if (overLimit !== null) Object.assign(entry, unranCall('skipped', overLimit));
      else if (!target) Object.assign(entry, unranCall('error', `There is no tool named ${call.name}.`));
      else if (call.argumentsError) {
        entry.argumentsError = call.argumentsError;
        Object.assign(
          entry,
          unranCall('error', `The call was not run: ${call.argumentsError}. The arguments were: ${call.argumentsText}`),
        );
      }
      return entry;
    }),
  };
}

const settled = (call) => typeof call.result === 'string';

// Runs one call through the host. A stop sends the cancellation and waits a
// little for the host to confirm it.
async function runCall(call, signal) {
  const callId = call.key;
  changeCall(call.key, { state: 'running', progress: null });
  const stopListening = onMcpEvent((event) => {
    if (event?.type === 'progress' && event.callId === callId) {
      changeCall(call.key, { progress: { progress: event.progress, total: event.total, message: event.message } });
    }
  });
  const started = Date.now();
  let cancelled = null;
  const onStop = () => {
    cancelled = mcp.cancel(callId, STOP_REASON).catch((error) => console.error('Error cancelling a tool call:', error));
  };
  signal.addEventListener('abort', onStop, { once: true });
  try {
    const running = mcp.call({ callId, server: call.server, tool: call.tool, args: call.arguments });
    const stopped = new Promise((resolve) => {
      const wait = () => setTimeout(() => resolve({ outcome: 'cancelled', message: STOP_REASON }), CANCEL_WAIT_MS);
      if (signal.aborted) wait();
      else signal.addEventListener('abort', wait, { once: true });
    });
    let answer;
    try {
      answer = await Promise.race([running, stopped]);
    } catch (error) {
      answer = { outcome: 'error', message: error?.message ?? String(error) };
    }
    if (signal.aborted && answer?.outcome !== 'cancelled') {
      answer = { outcome: 'cancelled', message: STOP_REASON, durationMs: answer?.durationMs };
    }
    const result = convertOutcome(answer);
    if (result.durationMs === null) result.durationMs = Date.now() - started;
    await cancelled;
    return result;
  } finally {
    signal.removeEventListener('abort', onStop);
    stopListening();
  }
}

// Asks for and runs the round's calls in order. Every call ends with a
// result: a stop leaves the calls not yet run "cancelled", so the chat holds
// a result for each.
export async function runRound(sessionId, round, signal) {
  addToolRound(round);
  for (const call of round.calls) {
    if (settled(call)) {
      changeCall(call.key, {});
      continue;
    }
    if (signal.aborted) {
      changeCall(call.key, unranCall('cancelled', 'The call was cancelled (the user stopped the reply).'));
      continue;
    }
    const target = { server: call.server, tool: call.tool, annotations: call.annotations };
    const allowedHere = preApproved(target, {
      chatAllowed: state.sessions[sessionId]?.toolsAllowed ?? [],
      servers: Array.isArray(state.settings.mcpServers) ? state.settings.mcpServers : [],
    });
    const decision = allowedHere ? 'once' : await askApproval(call.key, signal);
    if (decision === 'stopped' || signal.aborted) {
      changeCall(call.key, unranCall('cancelled', 'The call was cancelled (the user stopped the reply).'));
      continue;
    }
    if (decision === 'deny') {
      changeCall(call.key, unranCall('declined', DECLINED_RESULT));
      continue;
    }
    if (decision === 'chat') allowForChat(sessionId, call.server, call.tool);
    if (decision === 'always') {
      allowAlways(call.server, call.tool).catch((error) =>
        tell(`The choice was not saved: ${error?.message ?? error}`, 'error'),
      );
    }
    changeCall(call.key, await runCall(call, signal));
  }
}
