// Markdown to safe markup: marked renders, highlight.js colours code blocks,
// DOMPurify cleans the result. The three libraries are loaded by the page as
// plain scripts ahead of the main script and reached through their globals.
import { state } from '../state.js';

let purifyConfigured = false;
let markedExtended = false;

function escapeHtml(text) {
  return text
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

// Every link that leaves the sanitizer opens elsewhere, never in the page.
// The attributes are set after DOMPurify's own filtering so that they survive.
export function configureDOMPurify() {
  if (purifyConfigured) return;
  purifyConfigured = true;
  globalThis.DOMPurify.addHook('afterSanitizeAttributes', (node) => {
    if (node.tagName === 'A') {
      node.setAttribute('target', '_blank');
      node.setAttribute('rel', 'noopener noreferrer');
    }
  });
}

function renderCodeBlock({ text, lang }) {
  const word = (lang || '').trim().split(/\s+/)[0] || '';
  const classAttr = word ? ` class="language-${escapeHtml(word)}"` : '';
  let body;
  if (state.settings.syntaxHighlighting) {
    const hljs = globalThis.hljs;
    const language = word && hljs.getLanguage(word) ? word : 'plaintext';
    body = hljs.highlight(text, { language, ignoreIllegals: true }).value;
  } else {
    body = escapeHtml(text);
  }
  return `<pre><code${classAttr}>${body}</code></pre>\n`;
}

// The highlighting switch is read whenever a code block is drawn, so calling
// this again after a save only refreshes the options.
export function configureMarked() {
  const { marked } = globalThis;
  marked.setOptions({ gfm: true, breaks: true });
  if (!markedExtended) {
    markedExtended = true;
    marked.use({ renderer: { code: renderCodeBlock } });
  }
}

export function renderMarkdown(text) {
  return globalThis.DOMPurify.sanitize(globalThis.marked.parse(text));
}

export function sanitizeHtml(html) {
  return globalThis.DOMPurify.sanitize(html);
}
