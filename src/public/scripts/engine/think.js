// The think split: the first complete "<think>...</think>" block of a reply is
// its thinking, the rest its answer. Only a complete block counts, so a reply
// still streaming its thinking is all answer until the closing tag arrives.
export const THINK_OPEN = '<think>';
const OPEN = THINK_OPEN;
const CLOSE = '</think>';

export function parseThinkContent(rawContent) {
  const raw = rawContent ?? '';
  const start = raw.indexOf(OPEN);
  if (start === -1) return { thinking: null, content: raw };
  const end = raw.indexOf(CLOSE, start + OPEN.length);
  if (end === -1) return { thinking: null, content: raw };
  const thinking = raw.slice(start + OPEN.length, end).trim();
  const content = (raw.slice(0, start) + raw.slice(end + CLOSE.length)).trim();
  return { thinking, content };
}
