// The chat endpoint client: sends a session's conversation and returns the
// reply (answer text as the model wrote it, reasoning from its own field,
// the server's token figures and the tool calls it holds). While a reply streams, the sink it is given
// hears of it: start(), add(answer, reasoning) for each fragment, update()
// while its session is in the foreground, and finish().
import { state } from '../store/store.js';
import { buildHeaders, buildRequestBody } from './request.js';
import { chatSettings } from '../settings/chat-options.js';
import { readStreamEvents } from './stream-reader.js';
import { apiKeyReady } from '../store/api-key.js';
import { MISSING_API_ENDPOINT, MISSING_MODEL, statusErrorMessage, wholeReplyParts } from './reply-records.js';
import { MALFORMED_CALL_MESSAGE, ToolCallAssembler, isMalformedCallError, isToolRefusal } from './tool-rules.js';
import { contextExceededMessage } from './context-rules.js';

class StreamFailure extends Error {}

// A server that would not take the request's tools; the turn sends it again
// without them.
export class ToolRefusal extends Error {
  constructor(message) {
    super(message);
    this.name = 'ToolRefusal';
  }
}

function failureText(message) {
  return isMalformedCallError(message) ? `${MALFORMED_CALL_MESSAGE}: ${message}` : message;
}

// Reads a streamed body into the reply, drawing it while the session is in
// the foreground.
async function readStream(response, requestSessionId, sink, onFirstChunk, signal) {
  sink.start();
  const reply = { raw: '', reasoning: '', stats: null, firstFragmentAt: null, calls: [] };
  const calls = new ToolCallAssembler();
  const fragmentArrived = () => {
    if (reply.firstFragmentAt === null) reply.firstFragmentAt = Date.now();
  };
  try {
    for await (const event of readStreamEvents(response.body, { signal })) {
      const foreground = state.currentSessionId === requestSessionId;
      if (event.type === 'done') {
        if (foreground) break;
      } else if (event.type === 'invalid') {
        if (foreground) console.error('Error parsing stream data:', event.error, event.text);
      } else if (event.type === 'error') {
        throw new StreamFailure(failureText(event.message));
      } else if (event.type === 'toolCalls') {
        calls.add(event.record);
      } else if (event.type === 'stats') {
        reply.stats = { ...reply.stats, ...event.stats };
      } else {
        // The view is handed each fragment, never the reply so far: reading
        // a long reply whole at every frame would cost more as it grows.
        if (event.type === 'answer') {
          reply.raw += event.text;
          sink.add(event.text);
        } else {
          reply.reasoning += event.text;
          sink.add('', event.text);
        }
        fragmentArrived();
        if (foreground) {
          onFirstChunk?.();
          sink.update();
        }
      }
    }
    reply.calls = calls.finish();
    return reply;
  } catch (error) {
    // A stopped turn keeps what the model had written until then.
    if (error && typeof error === 'object') {
      error.partialReply = reply.raw;
      error.partialReasoning = reply.reasoning;
    }
    throw error;
  } finally {
    sink.finish();
  }
}

async function readWhole(response, onFirstChunk) {
  const text = await response.text();
  const record = JSON.parse(text);
  const { answer, reasoning, stats } = wholeReplyParts(record);
  const calls = new ToolCallAssembler();
  calls.add(record);
  const found = calls.finish();
  onFirstChunk?.();
  // A reply that only calls tools has no answer to miss.
  const raw = found.length > 0 && !record?.choices && !String(record?.message?.content ?? '').trim() ? '' : answer;
  return { raw, reasoning, stats, firstFragmentAt: Date.now(), calls: found };
}

// Sends the session's conversation and reads the reply the way it was asked
// for: the streaming switch may change while the request is under way.
// `signal` stops it. `tools` (the request's tools member) and `rounds` (the
// turn's calls so far) go with it when given.
export async function requestReply(requestSessionId, sink, signal, onFirstChunk, { tools = null, rounds = [] } = {}) {
  // Start-up does not wait for the credential store; a send does, briefly,
  // so that its request carries the stored key.
  await apiKeyReady();
  // The chat's own values (model, prompt...) over the settings' defaults.
  const settings = chatSettings(state.settings, state.sessions[requestSessionId]);
  if (!settings.apiEndpoint) throw new Error(MISSING_API_ENDPOINT);
  if (!settings.model) throw new Error(MISSING_MODEL);

  const history = state.sessions[requestSessionId]?.history ?? [];
  const body = buildRequestBody(settings, history, { tools, rounds });
  const response = await fetch(settings.apiEndpoint, {
    method: 'POST',
    headers: buildHeaders(settings),
    body: JSON.stringify(body),
    signal,
  });

  if (!response.ok) {
    const text = await response.text();
    const message =
      contextExceededMessage(response.status, text) ?? statusErrorMessage(response.status, response.statusText, text);
    if (body.tools && !isMalformedCallError(message) && isToolRefusal(message)) throw new ToolRefusal(message);
    throw new Error(failureText(message));
  }
  if (body.stream && response.body) {
    return readStream(response, requestSessionId, sink, onFirstChunk, signal);
  }
  return readWhole(response, onFirstChunk);
}
