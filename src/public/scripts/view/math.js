// TeX in replies: $…$, $$…$$, \(…\) and \[…\]. The Markdown pass only marks
// where math stands (an element whose data-math attribute gives the mode and
// whose text is the TeX source); after the sanitizer has cleaned the model's
// markup, KaTeX draws into those marks. KaTeX's own inline styles so never
// pass through the sanitizer, which drops every style the model writes.
// marked-katex-extension is loaded as a plain script, like marked; KaTeX
// itself on the first formula, which shows as its source until then.
import { library, whenLibraryLoads } from './libraries.js';

import { escapeMarkup as escapeText } from '../shared/escape.js';

function mark(token) {
  const tag = token.displayMode ? 'div' : 'span';
  const mode = token.displayMode ? 'display' : 'inline';
  return `<${tag} data-math="${mode}">${escapeText(token.text)}</${tag}>${token.type === 'blockKatex' || token.type === 'blockTexBracket' ? '\n' : ''}`;
}

// \[ … \] on lines of their own (or one line) as a block; \( … \) and an
// inline \[ … \] inside text. Markdown would otherwise read "\(" as an
// escaped parenthesis.
const BRACKET_BLOCK = /^ {0,3}\\\[((?:(?!\\\])[\s\S])+?)\\\] *(?:\n|$)/;
const BRACKET_INLINE = /^\\([([])([\s\S]+?)\\([)\]])/;

const bracketBlock = {
  name: 'blockTexBracket',
  level: 'block',
  start: (src) => src.match(/(^|\n) {0,3}\\\[/)?.index,
  tokenizer(src) {
    const match = BRACKET_BLOCK.exec(src);
    if (!match) return undefined;
    return { type: 'blockTexBracket', raw: match[0], text: match[1].trim(), displayMode: true };
  },
  renderer: mark,
};

const bracketInline = {
  name: 'inlineTexBracket',
  level: 'inline',
  start: (src) => {
    const at = src.search(/\\[([]/);
    return at === -1 ? undefined : at;
  },
  tokenizer(src) {
    const match = BRACKET_INLINE.exec(src);
    if (!match) return undefined;
    // "\(" closes with "\)" and "\[" with "\]".
    if ((match[1] === '(') !== (match[3] === ')')) return undefined;
    return { type: 'inlineTexBracket', raw: match[0], text: match[2].trim(), displayMode: match[1] === '[' };
  },
  renderer: mark,
};

// The extension for marked: the dollar forms from marked-katex-extension
// (which leaves prices such as "$5 and $10" alone), drawn as marks.
export function mathExtension() {
  const dollars = globalThis.markedKatex?.({ throwOnError: false });
  const extensions = (dollars?.extensions ?? []).map((extension) => ({ ...extension, renderer: mark }));
  return { extensions: [...extensions, bracketBlock, bracketInline] };
}

// Draws every math mark under `root`. A formula KaTeX cannot read keeps its
// source text, marked as an error.
export function renderMath(root) {
  const marks = root.querySelectorAll('[data-math]');
  if (marks.length === 0) return;
  const katex = library('math');
  if (!katex) return;
  for (const element of marks) {
    if (element.dataset.mathDrawn === 'true') continue;
    const tex = element.textContent;
    try {
      katex.render(tex, element, {
        displayMode: element.dataset.math === 'display',
        throwOnError: true,
        trust: false,
        output: 'html',
        strict: 'ignore',
      });
    } catch {
      element.textContent = tex;
      element.dataset.mathError = 'true';
      element.title = 'Could not read this formula';
    }
    element.dataset.mathDrawn = 'true';
  }
}

whenLibraryLoads('math', (root) => renderMath(root.body));
