// Draws a growing Markdown text into an element so that, at every call, the
// element holds exactly what a full rendering of the text so far would hold,
// while only the unfinished tail is parsed, sanitized and drawn again.
//
// The text is cut into top-level blocks (marked's lexer). Blocks that no later
// text can change are drawn once and kept; only the blocks after them are
// drawn again. A block can still change while something after it can reach
// back, so the kept part only grows up to a point where:
//   - a later block has begun on a finished line, after a blank line (the
//     last block may still grow: an open list, table, quote, code fence or
//     paragraph; an unfinished line or a setext underline may still join
//     lines to the block before);
//   - every raw HTML element opened so far is closed (an open <details> would
//     wrap the blocks after it);
//   - no math block is open ($$ or \[ without its end);
//   - the markup of the kept blocks, parsed alone, leaves the page's HTML
//     parser where it began (no tag, comment or element left open);
// and the whole text holds no link reference definition, which can change
// links anywhere above it: then every call draws everything. A text that no
// longer begins with the kept part (a "</think>" that moved earlier text into
// the thinking block) starts over.
import { markdownNodes, renderMarkdownNodes } from './markdown.js';
import { appendChunked, chunkChildren, removeChunked } from './block-chunks.js';

const VOID_ELEMENTS = new Set([
  'area',
  'base',
  'br',
  'col',
  'embed',
  'hr',
  'img',
  'input',
  'link',
  'meta',
  'param',
  'source',
  'track',
  'wbr',
]);
const TAG = /<(\/?)([A-Za-z][\w-]*)\b[^<>]*?(\/?)>/g;
const LINK_DEFINITION = /(^|\n) {0,3}\[[^\]\n]+\]:/;
const CODE_SPAN = /`+[^`]*`+/g;
const MATH_BLOCK_START = /^(\${1,2}\n| {0,3}\\\[)/;

// Follows the HTML elements a block opens and closes, as the page's parser
// would: a closing tag without its opening one is ignored, and one closes
// every element opened after its own. Returns the elements still open.
function openElements(open, raw) {
  const stack = [...open];
  for (const match of raw.replace(CODE_SPAN, '').matchAll(TAG)) {
    const name = match[2].toLowerCase();
    if (VOID_ELEMENTS.has(name) || match[3] === '/') continue;
    if (match[1] !== '/') {
      stack.push(name);
    } else {
      const at = stack.lastIndexOf(name);
      if (at !== -1) stack.length = at;
    }
  }
  return stack;
}

// Whether a block leaves a math block open: an odd count of "$$", or a "\["
// without its "\]".
function opensMath(raw) {
  const text = raw.replace(CODE_SPAN, '');
  const dollars = (text.match(/\$\$/g) ?? []).length;
  const opens = (text.match(/\\\[/g) ?? []).length;
  const closes = (text.match(/\\\]/g) ?? []).length;
  return dollars % 2 === 1 || opens !== closes;
}

// Whether the line that ends just before `at` holds nothing but white space.
function endsWithBlankLine(text, at) {
  if (at === 0 || text[at - 1] !== '\n') return false;
  const lineStart = text.lastIndexOf('\n', at - 2) + 1;
  return /^[ \t]*$/.test(text.slice(lineStart, at - 1));
}

// A part that follows drawn content is cleaned as it would be inside the
// whole: with the page's body already begun, so that white space at its start
// is not dropped as white space before a document's body.
const BODY_BEGUN = '<wbr>';

// Marks the end of a part to be kept. The page's HTML parser carries state
// from one block's markup into the next in ways the Markdown blocks do not
// show: a tag left unfinished ("<details" at the end of a line takes the next
// block's first tag as an attribute), a comment, a raw-text element or a
// table left open. A part is kept only if this mark, put after it, is parsed
// as the last node at the top: then the markup after the part starts from
// where a fresh one would. The value is the page's own, so that no reply
// can forge the mark.
const SEAL = `data-kept-end="${Math.random().toString(36).slice(2)}"`;

function sanitizedFragment(tokens, links, follows, { sealed = false } = {}) {
  const list = [...tokens];
  list.links = links;
  let html = globalThis.marked.parser(list);
  if (follows) html = BODY_BEGUN + html;
  if (sealed) html += `<span ${SEAL}></span>`;
  const fragment = markdownNodes(html);
  if (follows && fragment.firstChild?.nodeName === 'WBR') fragment.firstChild.remove();
  if (sealed) {
    const seal = fragment.lastChild;
    if (seal?.nodeName !== 'SPAN' || seal.outerHTML !== `<span ${SEAL}></span>`) return null;
    seal.remove();
  }
  return fragment;
}

// The streaming benchmark's baseline draws every reply whole at each draw,
// as replies were once drawn; it turns this on through drawWholeReplies.
let wholeReplies = false;

export function drawWholeReplies(on) {
  wholeReplies = on === true;
}

export function drawsWholeReplies() {
  return wholeReplies;
}

export class IncrementalMarkdown {
  // `decorate(root)` finishes newly drawn nodes (math, copy buttons); it is
  // called on the kept part once and on the tail at every draw.
  constructor(element, { decorate = () => {} } = {}) {
    this.element = element;
    this.decorate = decorate;
    this.reset();
  }

  reset() {
    // The text drawn so far: the kept part (as the pieces it was kept in) and
    // the tail after it.
    this.text = '';
    this.keptPieces = [];
    this.keptLength = 0;
    this.keptNodes = 0;
    // The code blocks in the kept part, found as each part is kept.
    this.keptCode = [];
    this.tail = '';
    // The nodes drawn after the kept part, to be replaced at the next draw;
    // null when the element holds a whole draw.
    this.tailNodes = [];
    this.wholeOnly = false;
    // The text since the last line feed, which text added later may continue.
    this.openLine = '';
    this.element.replaceChildren();
  }

  // Whether `text` (beginning at the start of a line) holds what needs a full
  // draw every time: a link reference definition or a carriage return.
  static needsWholeDraw(text) {
    return LINK_DEFINITION.test(text) || text.includes('\r');
  }

  // The text drawn in full, as a stored message is drawn.
  drawWhole(text) {
    this.commit(this.planWhole(text, {}));
  }

  // Draws `text`, which need not continue what was drawn before: the kept
  // part stays when the text still begins with it.
  draw(text) {
    this.commit(this.planDraw(text));
  }

  // Draws the text of the last call with `added` after it. Only the new text
  // and the tail are read, so a long reply costs no pass over all of it.
  append(added) {
    this.commit(this.planAppend(added));
  }

  // A draw is made in two steps: a plan, which parses, sanitizes and
  // decorates the new nodes without touching the element, and its commit,
  // which puts them in. A stream plans at one frame and commits at the next,
  // so that no frame both builds nodes and lays them out. Nothing else may
  // draw into the element between the two.

  planDraw(text) {
    if (wholeReplies) return this.planWhole(text, { text });
    if (this.wholeOnly || IncrementalMarkdown.needsWholeDraw(text)) {
      return this.planWhole(text, { text, wholeOnly: true });
    }
    const kept = this.keptPieces.join('');
    const reset = !text.startsWith(kept) || (this.keptNodes > 0 && !this.element.hasChildNodes());
    const openLine = text.slice(text.lastIndexOf('\n') + 1);
    const base = reset ? { keptLength: 0, keptNodes: 0 } : this;
    return { ...this.planTail(text.slice(base.keptLength), base), reset, state: { text, openLine } };
  }

  planAppend(added) {
    if (wholeReplies || (this.keptNodes > 0 && !this.element.hasChildNodes())) {
      return this.planDraw(this.text + added);
    }
    const checked = this.openLine + added;
    const text = this.text + added;
    const openLine = checked.slice(checked.lastIndexOf('\n') + 1);
    if (this.wholeOnly || IncrementalMarkdown.needsWholeDraw(checked)) {
      return this.planWhole(text, { text, openLine, wholeOnly: true });
    }
    return { ...this.planTail(this.tail + added, this), state: { text, openLine } };
  }

  planWhole(text, state) {
    const nodes = renderMarkdownNodes(text === '' ? ' ' : text);
    this.decorate(nodes);
    return { whole: nodes, tail: text, state };
  }

  // Lays out `tail`, the text after the kept part (`base` tells how much is
  // kept): which blocks can no longer change and are kept, and the rest,
  // drawn anew.
  planTail(tail, base) {
    const tokens = globalThis.marked.lexer(tail);
    const links = tokens.links;

    // The blocks before the last one that is not blank may be kept, up to the
    // last point where nothing is left open.
    let last = tokens.length - 1;
    while (last >= 0 && tokens[last].type === 'space') last--;
    let keep = 0;
    let open = [];
    let math = false;
    let consumed = 0;
    let keepLength = 0;
    // Where the unfinished last line begins: it may still turn out to
    // continue the block before it ("</th" opens an HTML block, "</think>"
    // continues a list item; "2" after a list becomes its item "2. b").
    const lastLine = tail.lastIndexOf('\n') + 1;
    for (let i = 0; i < last; i++) {
      const raw = tokens[i].raw ?? '';
      // A block that begins like a math block but has not closed as one may
      // still become one when its end arrives further down.
      if (!tokens[i].type.endsWith('Katex') && !tokens[i].type.startsWith('blockTex') && MATH_BLOCK_START.test(raw))
        break;
      if (tail.slice(consumed, consumed + raw.length) !== raw) break; // the lexer rewrote its input
      consumed += raw.length;
      if (tokens[i].type !== 'code') open = openElements(open, raw);
      if (opensMath(raw)) math = !math;
      let next = consumed;
      for (let j = i + 1; j < last && tokens[j].type === 'space'; j++) next += (tokens[j].raw ?? '').length;
      if (next >= lastLine) break;
      // Only a blank line ends a block for good: a setext underline turns
      // every line above it, back to the last blank one, into one heading,
      // and a math block or a table row does not stop it.
      if (!endsWithBlankLine(tail, next)) continue;
      if (open.length === 0 && !math) {
        keep = i + 1;
        keepLength = consumed;
      }
    }

    let kept = null;
    if (keep > 0) {
      kept = sanitizedFragment(tokens.slice(0, keep), links, base.keptNodes > 0, { sealed: true });
      if (kept === null) {
        keep = 0;
        keepLength = 0;
      } else {
        this.decorate(kept);
      }
    }
    const keptCount = kept?.childNodes.length ?? 0;
    const rest =
      base.keptLength + keepLength === 0 && tail.trim() === ''
        ? sanitizedFragment(globalThis.marked.lexer(' '), links, false)
        : sanitizedFragment(tokens.slice(keep), links, base.keptNodes + keptCount > 0);
    this.decorate(rest);
    return { kept, rest, keptText: tail.slice(0, keepLength), tail: tail.slice(keepLength) };
  }

  // Puts in what `plan` drew. `finish(root)` first completes its nodes
  // where a library they wait for has loaded since the plan.
  commit(plan, finish = null) {
    if (plan.reset) this.reset();
    Object.assign(this, plan.state);
    if (plan.whole) {
      if (finish) finish(plan.whole);
      this.element.replaceChildren(plan.whole);
      this.keptPieces = [];
      this.keptLength = 0;
      this.keptNodes = 0;
      this.keptCode = [];
      this.tail = plan.tail;
      this.tailNodes = null;
      chunkChildren(this.element);
      return;
    }
    const keptNodes = [...(plan.kept?.childNodes ?? [])];
    if (finish) {
      if (plan.kept) finish(plan.kept);
      finish(plan.rest);
    }
    const placed = this.replaceTail([...keptNodes, ...plan.rest.childNodes]);
    this.keptCode.push(...codeBlocksIn(placed.slice(0, keptNodes.length)));
    this.keptNodes += keptNodes.length;
    if (plan.keptText !== '') {
      this.keptPieces.push(plan.keptText);
      this.keptLength += plan.keptText.length;
    }
    this.tail = plan.tail;
    this.tailNodes = placed.slice(keptNodes.length);
  }

  // The code blocks drawn, without a search of the whole element (a long
  // reply's end of turn gives each one its stored copy button); null after a
  // whole draw, which keeps no account of them.
  codeBlocks() {
    if (this.tailNodes === null) return null;
    return [...this.keptCode, ...codeBlocksIn(this.tailNodes)];
  }

  // Puts `fresh` (drawn, not yet in the page) where the tail's nodes stand,
  // and returns the nodes that now stand for them. A drawn node equal to its
  // fresh one stays, and a changed one with the same element and attributes
  // (the growing paragraph, list or code block) stays with only its changed
  // parts replaced: what stays in the page keeps its style and layout, and
  // an image in it is not loaded again.
  replaceTail(fresh) {
    if (this.tailNodes === null) this.element.replaceChildren();
    const old = this.tailNodes ?? [];
    const placed = [];
    let at = 0;
    while (at < old.length && at < fresh.length && old[at].isEqualNode(fresh[at])) placed.push(old[at++]);
    if (at < old.length && at < fresh.length && sameShell(old[at], fresh[at])) {
      morph(old[at], fresh[at]);
      placed.push(old[at++]);
    }
    removeChunked(old.slice(at));
    const added = fresh.slice(at);
    const fragment = document.createDocumentFragment();
    fragment.append(...added);
    appendChunked(this.element, fragment);
    return [...placed, ...added];
  }
}

// The <pre> elements among `nodes` and under them, in document order.
function codeBlocksIn(nodes) {
  const found = [];
  for (const node of nodes) {
    if (node.nodeType !== Node.ELEMENT_NODE) continue;
    if (node.tagName === 'PRE') found.push(node);
    found.push(...node.querySelectorAll('pre'));
  }
  return found;
}

// Whether `a` can become `b` by a change of its content alone: two texts, or
// two elements of the same name and attributes.
function sameShell(a, b) {
  if (a.nodeType === Node.TEXT_NODE) return b.nodeType === Node.TEXT_NODE;
  if (a.nodeType !== Node.ELEMENT_NODE || b.nodeType !== Node.ELEMENT_NODE) return false;
  if (a.tagName !== b.tagName || a.namespaceURI !== b.namespaceURI) return false;
  if (a.attributes.length !== b.attributes.length) return false;
  for (const { name, value } of b.attributes) if (a.getAttribute(name) !== value) return false;
  return true;
}

// Makes `target` equal to `source` (sameShell), moving in the parts of
// `source` that differ; equal children at either end stay.
function morph(target, source) {
  if (target.nodeType === Node.TEXT_NODE) {
    target.data = source.data;
    return;
  }
  const old = Array.from(target.childNodes);
  const fresh = Array.from(source.childNodes);
  let start = 0;
  while (start < old.length && start < fresh.length && old[start].isEqualNode(fresh[start])) start++;
  let oldEnd = old.length;
  let freshEnd = fresh.length;
  while (oldEnd > start && freshEnd > start && old[oldEnd - 1].isEqualNode(fresh[freshEnd - 1])) {
    oldEnd--;
    freshEnd--;
  }
  if (oldEnd - start === 1 && freshEnd - start === 1 && sameShell(old[start], fresh[start])) {
    morph(old[start], fresh[start]);
    return;
  }
  const before = old[oldEnd] ?? null;
  for (let i = start; i < oldEnd; i++) old[i].remove();
  for (let i = start; i < freshEnd; i++) target.insertBefore(fresh[i], before);
}
