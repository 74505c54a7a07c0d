// Reading the chat endpoint's replies: lines of a streamed body, the records
// they hold, the text fragment of a record, and failure messages. No DOM.

export const MISSING_API_ENDPOINT = 'API端点未设置，请在设置中添加';
export const MISSING_MODEL = '模型未选择，请在设置中选择一个模型';
export const NO_RESPONSE = '抱歉，我无法获取响应';

// Splits decoded text appended to `buffer` into complete lines; the text after
// the last line feed is kept for the next chunk.
export function splitLines(buffer, text) {
  const pieces = (buffer + text).split('\n');
  const rest = pieces.pop();
  return { lines: pieces, rest };
}

// A leading "data: " (exactly one blank) marks an event-stream data line;
// white space around the rest, a carriage return included, is dropped.
export function lineText(line) {
  const withoutPrefix = line.startsWith('data: ') ? line.slice('data: '.length) : line;
  return withoutPrefix.trim();
}

// What one line of a streamed body means:
//   { kind: 'skip' }                      blank line
//   { kind: 'done' }                      the "[DONE]" marker
//   { kind: 'record', record }            a JSON record
//   { kind: 'invalid', text, error }      anything else (event names, comments...)
export function classifyLine(line) {
  if (line.trim() === '') return { kind: 'skip' };
  const text = lineText(line);
  if (text === '') return { kind: 'skip' };
  if (text === '[DONE]') return { kind: 'done' };
  try {
    return { kind: 'record', record: JSON.parse(text) };
  } catch (error) {
    return { kind: 'invalid', text, error };
  }
}

function hasChoices(record) {
  return record !== null && typeof record === 'object' && 'choices' in record;
}

function asText(value) {
  return typeof value === 'string' ? value : '';
}

// The fragment a streamed record adds; a member missing at any level gives "".
export function streamFragment(record) {
  return streamFragments(record).answer;
}

// Reasoning travels in its own member on current servers: Ollama's
// `message.thinking`, and `reasoning_content` (llama.cpp, LM Studio, older
// vLLM) or `reasoning` (vLLM, Ollama's OpenAI dialect) beside the content.
function reasoningOf(part) {
  return asText(part?.reasoning_content) || asText(part?.reasoning) || asText(part?.thinking);
}

// The answer and reasoning fragments of a streamed record.
export function streamFragments(record) {
  const part = hasChoices(record) ? record.choices?.[0]?.delta : record?.message;
  return { answer: asText(part?.content), reasoning: reasoningOf(part) };
}

// Whether a record carries tool calls or pieces of them, in either dialect
// (a streamed delta or a whole message).
export function hasToolCalls(record) {
  const part = hasChoices(record) ? (record.choices?.[0]?.delta ?? record.choices?.[0]?.message) : record?.message;
  return Array.isArray(part?.tool_calls) && part.tool_calls.length > 0;
}

const positive = (value) => typeof value === 'number' && Number.isFinite(value) && value > 0;

// Token figures a record reports, or null:
//   { tokensPerSecond }    measured by the server (Ollama's eval figures,
//                          llama.cpp's timings)
//   { completionTokens }   a count only (an OpenAI-style usage record); the
//                          reader times it itself
//   { promptTokens }       the prompt's length in tokens (Ollama's
//                          prompt_eval_count, the usage record's
//                          prompt_tokens), beside either of the above
export function recordStats(record) {
  if (record === null || typeof record !== 'object') return null;
  const prompt = [record.prompt_eval_count, record.usage?.prompt_tokens].find(positive);
  const withPrompt = (stats) => (prompt === undefined ? stats : { ...stats, promptTokens: prompt });
  if (positive(record.eval_count) && positive(record.eval_duration)) {
    return withPrompt({
      tokensPerSecond: record.eval_count / (record.eval_duration / 1e9),
      completionTokens: record.eval_count,
    });
  }
  const perSecond = record.timings?.predicted_per_second;
  if (positive(perSecond)) return withPrompt({ tokensPerSecond: perSecond });
  const tokens = record.usage?.completion_tokens;
  if (positive(tokens)) return withPrompt({ completionTokens: tokens });
  return prompt === undefined ? null : { promptTokens: prompt };
}

// A streamed record that reports a failure (Ollama keeps status 200 and sends
// {"error": "..."} in the middle of the stream). Returns its message or null.
export function streamErrorMessage(record) {
  const error = record?.error;
  if (typeof error === 'string' && error !== '') return error;
  if (error && typeof error === 'object' && typeof error.message === 'string' && error.message !== '') {
    return error.message;
  }
  return null;
}

// The reply of a whole (not streamed) body.
export function wholeReply(record) {
  return wholeReplyParts(record).answer;
}

// Answer, reasoning and token figures of a whole body.
export function wholeReplyParts(record) {
  const stats = recordStats(record);
  if (hasChoices(record)) {
    const message = record.choices?.[0]?.message;
    return { answer: asText(message?.content).trim(), reasoning: reasoningOf(message).trim(), stats };
  }
  const content = asText(record?.message?.content).trim();
  const reasoning = reasoningOf(record?.message).trim();
  // A reasoning model's reply is not "no response" just because its answer is empty.
  const answer = content === '' && reasoning === '' ? NO_RESPONSE : content;
  return { answer, reasoning, stats };
}

function nonEmpty(value) {
  return value !== undefined && value !== null && value !== '' ? value : null;
}

// The failure message of a response whose status is not a success.
export function statusErrorMessage(status, statusText, bodyText) {
  const fallback = `API 错误: ${status} ${statusText}`;
  let parsed;
  try {
    parsed = JSON.parse(bodyText);
  } catch {
    return bodyText !== '' ? bodyText : fallback;
  }
  const error = parsed !== null && typeof parsed === 'object' ? parsed.error : undefined;
  const message = error !== null && typeof error === 'object' ? nonEmpty(error.message) : null;
  const chosen = message ?? nonEmpty(error);
  if (chosen === null) return fallback;
  return typeof chosen === 'string' ? chosen : JSON.stringify(chosen);
}
