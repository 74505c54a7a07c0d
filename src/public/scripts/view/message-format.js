// Pure text rules of a message element: the plain-text block and the
// dialogue-info line. No DOM, so the rules are checked under node.
import { contextItemText } from '../engine/context-rules.js';

// Content shown "as written": only the angle brackets are escaped. "&" is
// left alone on purpose, because attached text is stored with character
// references that must show as the characters they name.
export function plainTextMarkup(content) {
  const text = content === null || content === undefined ? '' : String(content);
  return text.replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/\n/g, '<br>');
}

// The two attachment fragments a sent file leaves in a user message, exactly
// as they are written: an image's data URL and name, and a text file's name
// and its text (angle brackets already escaped). Anything else, including
// markup the user typed, stays escaped text.
const ATTACHMENT_FRAGMENT = new RegExp(
  [
    '<br><img src="(data:image/[\\w.+-]+;base64,[A-Za-z0-9+/]*={0,2})" alt="([^"<>]*)" class="attached-image">',
    '\\n\\n--- ([^\\n<>]*) ---\\n<div class="attached-file-content">([^<>]*)</div>',
  ].join('|'),
  'g',
);

// A user message as shown: its text escaped, with attached images drawn as
// images and attached text files as their block. Shown as text, an image's
// data URL is a wall of base64, and laying out one word that long stalls the
// page for seconds.
export function userMessageMarkup(content) {
  const text = content === null || content === undefined ? '' : String(content);
  let markup = '';
  let from = 0;
  for (const match of text.matchAll(ATTACHMENT_FRAGMENT)) {
    markup += plainTextMarkup(text.slice(from, match.index));
    const [, src, alt, name, body] = match;
    markup +=
      src !== undefined
        ? `<br><img src="${src}" alt="${alt}" class="attached-image">`
        : `${plainTextMarkup(`\n\n--- ${name} ---\n`)}<div class="attached-file-content">${body}</div>`;
    from = match.index + match[0].length;
  }
  return markup + plainTextMarkup(text.slice(from));
}

const NUMBER = /^[+-]?(\d+(\.\d*)?|\.\d+)$/;

function isFigure(value) {
  return NUMBER.test(String(value ?? '').trim());
}

function valueText(value) {
  return value === null || value === undefined ? '' : String(value);
}

// The four items under a reply. A stopped or instant reply stores markers
// such as "N/A" or "Stopped" instead of figures; the seconds unit is left
// off those so they do not read "N/As" or "Stoppeds".
export function dialogueInfoItems(info) {
  const seconds = (value) => (isFigure(value) ? `${valueText(value)}s` : valueText(value));
  const items = [
    { icon: 'bolt', text: `${valueText(info?.tokensPerSecond)} token/s` },
    { icon: 'timer', text: `${seconds(info?.timeToFirstToken)} (First response)` },
    { icon: null, text: `${seconds(info?.totalTime)} (总计)` },
    { icon: null, text: valueText(info?.model) },
  ];
  // How much of the context window the prompt took, where the server said.
  const context = contextItemText(info);
  if (context !== null) items.push({ icon: 'data_usage', text: context, kind: 'context' });
  return items;
}

const ANNOUNCED_CHARS = 300;

// What a screen reader hears once a reply has ended: how it ended, then the
// start of its text with the markup and Markdown marks left out.
export function replyAnnouncement(message) {
  const text = String(message?.content ?? '')
    .replace(/<[^>]*>/g, ' ')
    .replace(/[*_`#>|~]+/g, '')
    .replace(/\s+/g, ' ')
    .trim();
  const start = text.length > ANNOUNCED_CHARS ? `${text.slice(0, ANNOUNCED_CHARS)}…` : text;
  if (!message?.dialogueInfo) return `Reply failed: ${start}`;
  if (message.dialogueInfo.totalTime === 'Stopped') return `Reply stopped: ${start}`;
  return `Reply finished: ${start}`;
}
