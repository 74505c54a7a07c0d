// Reads a chat endpoint's response body into typed events, with no page and
// no global state, so node can feed it real Response objects:
//   { type: 'answer', text }       a fragment of the reply's answer
//   { type: 'reasoning', text }    a fragment of the model's reasoning field
//   { type: 'stats', stats }       token figures the server reported
//   { type: 'toolCalls', record }  a record that holds (parts of) tool calls
//   { type: 'error', message }     a failure record inside a 200 body
//   { type: 'invalid', text, error }  a line that is not a record
//   { type: 'done' }               the server's end of the reply: the "[DONE]"
//                                  marker, or Ollama's record marked done
// The consumer decides what each event means for its turn; leaving the loop
// early cancels the body.
import { classifyLine, hasToolCalls, recordStats, streamErrorMessage, streamFragments } from './reply-records.js';

// A line longer than this is not a reply any server sends; holding it would
// only grow memory until the page dies.
export const MAX_LINE_CHARS = 64 * 1024 * 1024;
export const LINE_TOO_LONG = '流数据中的一行过长，已停止读取';

// Collects decoded text into lines. Only the new text is scanned for line
// feeds, and the unfinished line is kept as pieces, so a long line costs time
// in proportion to its length rather than to its length squared.
export class LineSplitter {
  constructor(maxLineChars = MAX_LINE_CHARS) {
    this.maxLineChars = maxLineChars;
    this.pieces = [];
    this.pendingLength = 0;
  }

  push(text) {
    const lines = [];
    let from = 0;
    for (let at = text.indexOf('\n'); at !== -1; at = text.indexOf('\n', from)) {
      this.pieces.push(text.slice(from, at));
      lines.push(this.pieces.join(''));
      this.pieces = [];
      this.pendingLength = 0;
      from = at + 1;
    }
    if (from < text.length) {
      this.pendingLength += text.length - from;
      if (this.pendingLength > this.maxLineChars) throw new Error(LINE_TOO_LONG);
      this.pieces.push(text.slice(from));
    }
    return lines;
  }

  // The text after the last line feed.
  rest() {
    const text = this.pieces.join('');
    this.pieces = [];
    this.pendingLength = 0;
    return text;
  }
}

function* eventsOfLine(line) {
  const parsed = classifyLine(line);
  if (parsed.kind === 'skip') return;
  if (parsed.kind === 'done') {
    yield { type: 'done' };
    return;
  }
  if (parsed.kind === 'invalid') {
    yield { type: 'invalid', text: parsed.text, error: parsed.error };
    return;
  }
  const failure = streamErrorMessage(parsed.record);
  if (failure !== null) {
    yield { type: 'error', message: failure };
    return;
  }
  const { reasoning, answer } = streamFragments(parsed.record);
  if (reasoning !== '') yield { type: 'reasoning', text: reasoning };
  if (answer !== '') yield { type: 'answer', text: answer };
  if (hasToolCalls(parsed.record)) yield { type: 'toolCalls', record: parsed.record };
  const stats = recordStats(parsed.record);
  if (stats !== null) yield { type: 'stats', stats };
  // Ollama's last record says so itself; the body may end a little later,
  // and the reply need not wait for that to be drawn whole.
  if (parsed.record?.done === true) yield { type: 'done' };
}

// Events of a streamed body (Ollama NDJSON or OpenAI-style server-sent
// events, told apart by each record's shape).
export async function* readStreamEvents(body, { signal, maxLineChars = MAX_LINE_CHARS } = {}) {
  const reader = body.getReader();
  const decoder = new TextDecoder('utf-8');
  const splitter = new LineSplitter(maxLineChars);
  let finished = false;
  try {
    for (;;) {
      if (signal?.aborted) throw signal.reason ?? new DOMException('The operation was aborted.', 'AbortError');
      const { done, value } = await reader.read();
      if (done) break;
      for (const line of splitter.push(decoder.decode(value, { stream: true }))) yield* eventsOfLine(line);
    }
    // A body whose last line has no line feed (a server that answers a
    // streamed request with one JSON object) still counts that line.
    const tail = splitter.push(decoder.decode());
    for (const line of [...tail, splitter.rest()]) yield* eventsOfLine(line);
    finished = true;
  } finally {
    if (!finished) reader.cancel().catch(() => {});
  }
}
