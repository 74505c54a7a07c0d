// The text rules of a conversation turn: the name a new chat takes from its
// first prompt, the figures of a reply, and the records a turn appends.
// No DOM and no clock here; callers pass the times in.
import { parseThinkContent } from './think.js';

export const NO_MODEL_MESSAGE = '请在设置中选择或添加一个模型';
export const STOPPED_TEXT = '已停止生成';
export const STOPPED_TOAST = '生成已停止';
export const EDIT_TITLE = '编辑您的消息';
const NAME_LENGTH = 30;

// Deletes every "<" through the next ">" (across lines); a "<" that is never
// closed takes the rest of the text with it. Entities stay as written.
export function removeMarkup(text) {
  return String(text ?? '').replace(/<[^>]*(>|$)/g, '');
}

// The new name of a session whose history has just received its first
// message, or null when the name stays. Only the default names ("Chat 1",
// and names a user gave in that pattern) are replaced.
export function nameFromFirstPrompt(session, prompt) {
  if (!session || !Array.isArray(session.history) || session.history.length !== 1) return null;
  if (typeof session.name !== 'string' || !session.name.startsWith('Chat ')) return null;
  const name = removeMarkup(prompt).slice(0, NAME_LENGTH);
  return name === '' ? 'Chat' : name;
}

// The thinking of a reply: the reasoning field's text first, then a
// "<think>" block of the answer; null when there is neither.
export function joinThinking(reasoning, tagThinking) {
  const parts = [String(reasoning ?? '').trim(), String(tagThinking ?? '').trim()].filter((part) => part !== '');
  return parts.length === 0 ? null : parts.join('\n\n');
}

// Tokens per second: the server's own figure when it reports one; else its
// token count over the time from the first fragment of any kind to the end;
// else an estimate of a quarter token per UTF-16 unit of everything the model
// wrote, reasoning and think block included, over the whole time.
function tokensPerSecond({ start, firstChunk, end, raw, reasoning, stats }) {
  if (Number.isFinite(stats?.tokensPerSecond) && stats.tokensPerSecond > 0) {
    return stats.tokensPerSecond.toFixed(1);
  }
  if (Number.isFinite(stats?.completionTokens) && stats.completionTokens > 0) {
    const from = firstChunk ?? start;
    const span = (end - from) / 1000 > 0 ? (end - from) / 1000 : (end - start) / 1000;
    if (span > 0) return (stats.completionTokens / span).toFixed(1);
  }
  const seconds = (end - start) / 1000;
  const tokens = (String(raw ?? '').length + String(reasoning ?? '').length) / 4;
  return seconds === 0 ? 'N/A' : (tokens / seconds).toFixed(1);
}

// The four text figures of a completed reply. Times are in milliseconds;
// `firstChunk` is null when no fragment arrived.
export function replyFigures({ start, firstChunk, end, raw, reasoning = '', stats = null, model }) {
  const seconds = (end - start) / 1000;
  const firstSeconds = firstChunk === null || firstChunk === undefined ? seconds / 3 : (firstChunk - start) / 1000;
  return {
    tokensPerSecond: tokensPerSecond({ start, firstChunk, end, raw, reasoning, stats }),
    timeToFirstToken: firstSeconds.toFixed(2),
    totalTime: seconds.toFixed(2),
    model: model ?? '',
  };
}

export function userMessage(content, timestamp) {
  return { role: 'user', content, timestamp };
}

export function completedReply(raw, timestamp, dialogueInfo, reasoning = '') {
  const { thinking, content } = parseThinkContent(raw);
  return { role: 'assistant', content, thinking: joinThinking(reasoning, thinking), timestamp, dialogueInfo };
}

// A stopped reply keeps the answer text received so far as the model wrote
// it (not the markup drawn from it), so that it shows in either display mode
// and goes back to the model as written. Thinking inside the answer text is
// never kept; reasoning that came in its own field is, since nothing of the
// answer goes with it.
export function stoppedReply(partialRaw, timestamp, model, partialReasoning = '') {
  const { content } = parseThinkContent(String(partialRaw ?? ''));
  return {
    role: 'assistant',
    content: content.trim() === '' ? STOPPED_TEXT : content,
    thinking: joinThinking(partialReasoning, null),
    timestamp,
    dialogueInfo: { tokensPerSecond: 'N/A', timeToFirstToken: 'N/A', totalTime: 'Stopped', model: model ?? '' },
  };
}

export function failureMessage(error) {
  if (error && typeof error === 'object' && 'message' in error) return String(error.message);
  return String(error);
}

export function failedReply(error, timestamp) {
  return { role: 'assistant', content: `抱歉，出错了: ${failureMessage(error)}`, timestamp };
}

// Whether an edit's answer starts a new turn: not when it is blank or the
// same text as before, ignoring surrounding blanks.
export function editedPrompt(answer, plainText) {
  const text = String(answer ?? '').trim();
  if (text === '' || text === String(plainText ?? '').trim()) return null;
  return text;
}
