// The chat endpoint client: sends a session's conversation and returns the raw
// reply text, drawing a streamed reply into its placeholder as it arrives.
import { state } from '../state.js';
import { els } from '../view/elements.js';
import { renderMarkdown } from '../view/markdown.js';
import { createThinkingBlock, addStreamedCopyButtons } from '../view/messages.js';
import { parseThinkContent } from './think.js';
import { buildHeaders, buildRequestBody } from './request.js';
import {
  MISSING_API_ENDPOINT,
  MISSING_MODEL,
  classifyLine,
  splitLines,
  statusErrorMessage,
  streamErrorMessage,
  streamFragment,
  wholeReply,
} from './reply-records.js';

// Redraws of one streamed reply, at most one per animation frame: a redraw
// renders and sanitizes the whole reply so far, so drawing per fragment would
// cost more with every fragment of a long reply.
class ReplyPainter {
  constructor(messageElement) {
    this.messageElement = messageElement;
    this.contentElement = messageElement.querySelector('.message-content');
    this.textArea = messageElement.querySelector('.message-content > .text')
      ?? messageElement.querySelector('.text');
    this.thinkingBlock = null;
    this.text = '';
    this.frame = null;
    this.dirty = false;
  }

  clear() {
    this.textArea.innerHTML = '';
  }

  update(text) {
    this.text = text;
    this.dirty = true;
    if (this.frame === null) {
      this.frame = requestAnimationFrame(() => {
        this.frame = null;
        this.draw();
      });
    }
  }

  // Draws what is pending now, so the final state is on screen when the call
  // ends (a stopped turn keeps what the placeholder shows).
  finish() {
    if (this.frame !== null) {
      cancelAnimationFrame(this.frame);
      this.frame = null;
    }
    this.draw();
  }

  draw() {
    if (!this.dirty) return;
    this.dirty = false;
    const settings = state.settings;
    const { thinking, content } = parseThinkContent(this.text);

    if (thinking && settings.showThinkingProcess && !this.thinkingBlock) {
      this.thinkingBlock = createThinkingBlock('');
      this.contentElement.insertBefore(this.thinkingBlock, this.contentElement.firstChild);
    }
    if (this.thinkingBlock) {
      this.thinkingBlock.querySelector('.thinking-content').innerHTML = renderMarkdown(thinking || ' ');
    }
    if (settings.displayMarkdown) {
      this.textArea.innerHTML = renderMarkdown(content || ' ');
      addStreamedCopyButtons(this.textArea);
    } else {
      this.textArea.textContent = content;
    }
    if (settings.autoScroll) {
      const chatList = els.chatList ?? document.querySelector('.chat-list');
      if (chatList) chatList.scrollTop = chatList.scrollHeight;
    }
  }
}

class StreamFailure extends Error {}

async function readStream(response, requestSessionId, painter, onFirstChunk) {
  painter.clear();
  const reader = response.body.getReader();
  const decoder = new TextDecoder('utf-8');
  let buffer = '';
  let reply = '';

  // Returns true when the line ends the reading ("[DONE]" in the foreground).
  const handleLine = (line) => {
    const foreground = state.currentSessionId === requestSessionId;
    const parsed = classifyLine(line);
    if (parsed.kind === 'skip') return false;
    if (parsed.kind === 'done') return foreground;
    if (parsed.kind === 'invalid') {
      if (foreground) console.error('Error parsing stream data:', parsed.error, parsed.text);
      return false;
    }
    const failure = streamErrorMessage(parsed.record);
    if (failure !== null) throw new StreamFailure(failure);
    const fragment = streamFragment(parsed.record);
    if (fragment === '') return false;
    reply += fragment;
    if (foreground) {
      onFirstChunk?.();
      painter.update(reply);
    }
    return false;
  };

  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      const { lines, rest } = splitLines(buffer, decoder.decode(value, { stream: true }));
      buffer = rest;
      for (const line of lines) {
        if (handleLine(line)) {
          reader.cancel().catch(() => {});
          return reply;
        }
      }
    }
    // A body whose last line has no line feed (a server that answers a
    // streamed request with one JSON object) still counts that line.
    const { lines, rest } = splitLines(buffer, decoder.decode());
    for (const line of [...lines, rest]) {
      if (handleLine(line)) break;
    }
    return reply;
  } catch (error) {
    if (error instanceof StreamFailure) reader.cancel().catch(() => {});
    // A stopped turn keeps what the model had written until then.
    if (error && typeof error === 'object') error.partialReply = reply;
    throw error;
  } finally {
    painter.finish();
  }
}

async function readWhole(response, onFirstChunk) {
  const text = await response.text();
  const reply = wholeReply(JSON.parse(text));
  onFirstChunk?.();
  return reply;
}

export async function getAIResponse(requestSessionId, messageElement, onFirstChunk) {
  const settings = state.settings;
  if (!settings.apiEndpoint) throw new Error(MISSING_API_ENDPOINT);
  if (!settings.model) throw new Error(MISSING_MODEL);

  const history = state.sessions[requestSessionId]?.history ?? [];
  const response = await fetch(settings.apiEndpoint, {
    method: 'POST',
    headers: buildHeaders(settings),
    body: JSON.stringify(buildRequestBody(settings, history)),
    signal: state.abortController?.signal,
  });

  if (!response.ok) {
    const text = await response.text();
    throw new Error(statusErrorMessage(response.status, response.statusText, text));
  }
  if (state.settings.enableStreaming && response.body) {
    return readStream(response, requestSessionId, new ReplyPainter(messageElement), onFirstChunk);
  }
  return readWhole(response, onFirstChunk);
}
