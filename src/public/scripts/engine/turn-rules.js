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

// The four text figures of a completed reply. Times are in milliseconds;
// `firstChunk` is null when no fragment arrived. Tokens are estimated as a
// quarter of the raw reply's length in UTF-16 units, think block included.
export function replyFigures({ start, firstChunk, end, raw, model }) {
  const seconds = (end - start) / 1000;
  const firstSeconds = firstChunk === null || firstChunk === undefined
    ? seconds / 3
    : (firstChunk - start) / 1000;
  const tokens = String(raw ?? '').length / 4;
  return {
    tokensPerSecond: seconds === 0 ? 'N/A' : (tokens / seconds).toFixed(1),
    timeToFirstToken: firstSeconds.toFixed(2),
    totalTime: seconds.toFixed(2),
    model: model ?? '',
  };
}

export function userMessage(content, timestamp) {
  return { role: 'user', content, timestamp };
}

export function completedReply(raw, timestamp, dialogueInfo) {
  const { thinking, content } = parseThinkContent(raw);
  return { role: 'assistant', content, thinking, timestamp, dialogueInfo };
}

// A stopped reply keeps the answer text received so far as the model wrote
// it (not the markup drawn from it), so that it shows in either display mode
// and goes back to the model as written. Thinking is never kept.
export function stoppedReply(partialRaw, timestamp, model) {
  const { content } = parseThinkContent(String(partialRaw ?? ''));
  return {
    role: 'assistant',
    content: content.trim() === '' ? STOPPED_TEXT : content,
    thinking: null,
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
