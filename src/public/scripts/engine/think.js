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

// The trimmed form of a text that only grows, followed without reading the
// text again: push(added) returns what the trimmed form gains at its end.
// `text` is where it starts.
export class TrimmedGrowth {
  constructor(text = '') {
    this.empty = text.trim() === '';
    // White space at the end, left out until text follows it.
    this.trailing = this.empty ? '' : text.slice(text.trimEnd().length);
  }

  push(added) {
    let grown = this.trailing + added;
    if (this.empty) grown = grown.trimStart();
    const gained = grown.trimEnd();
    this.trailing = grown.slice(gained.length);
    if (gained !== '') this.empty = false;
    return gained;
  }
}

// The think split of a reply that streams in, reading only what each push
// adds: a long reply is not searched whole at every frame. Until its first
// block closes, the reply is all answer and grows as it arrives; the one
// push that closes it splits the whole reply once. After that the block
// stays as it is and the answer grows at its end (trimmed, as the split
// trims it). push(added) returns { thinking, added } when the answer grew by
// `added`, or { thinking, content } when the answer changed as a whole.
export class GrowingThinkSplit {
  constructor() {
    this.raw = '';
    this.openAt = -1;
    this.thinking = null;
    this.answer = null;
    // The end of the reply so far, for a tag cut across two pushes.
    this.carry = '';
  }

  push(added) {
    if (this.answer !== null) return { thinking: this.thinking, added: this.answer.push(added) };
    const windowStart = this.raw.length - this.carry.length;
    const window = this.carry + added;
    this.raw += added;
    if (this.openAt === -1) {
      const at = window.indexOf(OPEN);
      if (at !== -1) this.openAt = windowStart + at;
    }
    if (this.openAt !== -1 && window.indexOf(CLOSE, Math.max(0, this.openAt + OPEN.length - windowStart)) !== -1) {
      const raw = this.raw;
      this.raw = '';
      const { thinking, content } = parseThinkContent(raw);
      const end = raw.indexOf(CLOSE, this.openAt + OPEN.length);
      this.thinking = thinking;
      this.answer = new TrimmedGrowth(raw.slice(0, this.openAt) + raw.slice(end + CLOSE.length));
      return { thinking, content };
    }
    this.carry = window.slice(-(CLOSE.length - 1));
    return { thinking: null, added };
  }
}
