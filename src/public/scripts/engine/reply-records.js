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
  if (hasChoices(record)) return asText(record.choices?.[0]?.delta?.content);
  return asText(record?.message?.content);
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
  if (hasChoices(record)) return asText(record.choices?.[0]?.message?.content).trim();
  const content = asText(record?.message?.content).trim();
  return content === '' ? NO_RESPONSE : content;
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
