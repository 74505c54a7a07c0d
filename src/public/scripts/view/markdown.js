// Markdown to safe markup: marked renders, highlight.js colours code blocks,
// DOMPurify cleans the result. marked and DOMPurify are loaded by the page as
// plain scripts ahead of the main script, highlight.js on first use; all are
// reached through their globals.
import { state } from '../store/store.js';
import { isLocalAddress, cssCanLoad, contentClasses } from './content-rules.js';
import { mathExtension, renderMath } from './math.js';
import { library, whenLibraryLoads } from './libraries.js';
import { escapeMarkup as escapeHtml } from '../shared/escape.js';

let markedExtended = false;

const HTML_NAMESPACE = 'http://www.w3.org/1999/xhtml';

// The sanitizer's policy for markup from outside the app: nothing in it may
// load anything by itself, restyle the page or submit anything.
//  - <style> and style attributes go: sheets reach outside their element and
//    can fetch through url() and @import.
//  - Forms and their controls go (their text stays): a submit would navigate
//    the app. GFM task lists keep their checkboxes, inert and unnamed.
//  - srcset goes whatever it holds (src alone shows data: and blob: images);
//    popovers and their triggers go, since the top layer covers the app.
//  - ids and names get DOMPurify's "user-content-" prefix, so they neither
//    match the app's own #id rules nor shadow its globals.
//  - dialog, map and area go: an open dialog floats over the page, and an
//    area is a link that the app's link rule does not see.
const POLICY = {
  FORBID_TAGS: [
    'style',
    'form',
    'button',
    'select',
    'option',
    'optgroup',
    'textarea',
    'datalist',
    'output',
    'fieldset',
    'legend',
    'dialog',
    'map',
    'area',
  ],
  FORBID_ATTR: ['style', 'srcset', 'popover', 'popovertarget', 'popovertargetaction', 'commandfor', 'command'],
  SANITIZE_NAMED_PROPS: true,
};

// Attributes that make an element fetch their address as soon as it is drawn.
const LOADING_ATTRIBUTES = new Set(['src', 'poster', 'background']);
const MEDIA_ELEMENTS = new Set(['IMG', 'VIDEO', 'AUDIO', 'SOURCE', 'TRACK']);
const CHECKBOX_ATTRIBUTES = new Set(['type', 'checked', 'disabled']);
// Marks the sanitizer as configured; shared by every copy of this module.
const CONFIGURED = Symbol.for('kestry.contentPolicy');

function isHtml(node) {
  return node.namespaceURI === HTML_NAMESPACE;
}

function isLocal(address) {
  return isLocalAddress(address, globalThis.location.href);
}

function openElsewhere(link) {
  link.setAttribute('target', '_blank');
  link.setAttribute('rel', 'noopener noreferrer');
}

function dropUnwantedElement(node, data) {
  if (data.tagName === 'input' && (node.getAttribute('type') ?? '').trim().toLowerCase() !== 'checkbox') {
    node.remove();
  }
}

function filterAttribute(node, data) {
  const name = data.attrName;
  const value = data.attrValue;
  if (name === 'class') {
    data.attrValue = contentClasses(value);
    if (data.attrValue === '') data.keepAttr = false;
    return;
  }
  if (node.nodeName === 'INPUT') {
    if (!CHECKBOX_ATTRIBUTES.has(name)) data.keepAttr = false;
    return;
  }
  // DOMPurify lets data: through for media but not blob:, which holds
  // attachments made in this page just the same.
  if (name === 'src' && MEDIA_ELEMENTS.has(node.nodeName) && /^blob:/i.test(value)) {
    data.forceKeepAttr = true;
    return;
  }
  // An image's remote address becomes a link once the attributes are clean.
  if (node.nodeName === 'IMG' && name === 'src') return;
  const loads = LOADING_ATTRIBUTES.has(name) || (!isHtml(node) && (name === 'href' || name === 'xlink:href'));
  if (loads && !isLocal(value)) {
    data.keepAttr = false;
  } else if (!isHtml(node) && cssCanLoad(value)) {
    // SVG presentation attributes (fill, filter, cursor...) are read as CSS.
    data.keepAttr = false;
  }
}

// A remote image shows as a link with its alt text and address, which the
// user may open in the browser; the app itself never requests it.
function remoteImageAsLink(image) {
  const address = image.getAttribute('src');
  if (address === null || isLocal(address) || !image.parentNode) return;
  const alt = (image.getAttribute('alt') ?? '').trim();
  const link = image.ownerDocument.createElement('a');
  link.setAttribute('href', address);
  link.setAttribute('title', address);
  link.textContent = alt ? `${alt} (${address})` : address;
  openElsewhere(link);
  image.replaceWith(link);
}

function finishElement(node) {
  // Every link that leaves the sanitizer opens elsewhere, never in the page.
  // The attributes are set after DOMPurify's own filtering so that they survive.
  if (node.tagName === 'A') openElsewhere(node);
  else if (node.nodeName === 'INPUT') node.setAttribute('disabled', '');
  else if (node.nodeName === 'IMG') remoteImageAsLink(node);
}

function applyPolicy(purify, config) {
  purify.setConfig(config);
  purify.addHook('uponSanitizeElement', dropUnwantedElement);
  purify.addHook('uponSanitizeAttribute', filterAttribute);
  purify.addHook('afterSanitizeAttributes', finishElement);
}

// Installs the policy once per page, whichever copy of this module asks first.
export function configureDOMPurify() {
  const purify = globalThis.DOMPurify;
  if (purify[CONFIGURED]) return;
  purify[CONFIGURED] = true;
  applyPolicy(purify, POLICY);
}

// A second sanitizer under the same policy that hands back the cleaned nodes
// themselves: the model's markup is parsed once, and what goes into the page
// is exactly what was cleaned, not a string parsed again. One instance per
// page, kept on the library's global like the policy mark.
const NODES_SANITIZER = Symbol.for('kestry.nodesSanitizer');

function nodesSanitizer() {
  const purify = globalThis.DOMPurify;
  if (!purify[NODES_SANITIZER]) {
    const instance = purify(globalThis);
    applyPolicy(instance, { ...POLICY, RETURN_DOM_FRAGMENT: true });
    purify[NODES_SANITIZER] = instance;
  }
  return purify[NODES_SANITIZER];
}

// The cleaned nodes of `html`, in a fragment of their own.
export function sanitizedNodes(html) {
  return nodesSanitizer().sanitize(html);
}

// A code block is marked in the Markdown pass and coloured once the sanitizer
// has cleaned the model's markup, as math is drawn: highlight.js escapes the
// code and adds only its own spans, which the sanitizer then need not walk
// one by one at every draw of a stream.
function renderCodeBlock({ text, lang }) {
  const word = (lang || '').trim().split(/\s+/)[0] || '';
  const classAttr = word ? ` class="language-${escapeHtml(word)}"` : '';
  const mark = state.settings.syntaxHighlighting ? ' data-highlight="pending"' : '';
  return `<pre><code${classAttr}${mark}>${escapeHtml(text)}</code></pre>\n`;
}

let codeTemplate = null;

// The coloured nodes of `text`. Anything in highlight.js's output but its
// spans and their classes would not be its own, and goes through the
// sanitizer instead.
function colouredNodes(hljs, text, language) {
  const html = hljs.highlight(text, { language, ignoreIllegals: true }).value;
  codeTemplate ??= document.createElement('template');
  codeTemplate.innerHTML = html;
  for (const element of codeTemplate.content.querySelectorAll('*')) {
    const onlyClass =
      element.attributes.length === 0 || (element.attributes.length === 1 && element.hasAttribute('class'));
    if (element.tagName !== 'SPAN' || !onlyClass) return sanitizedNodes(html);
  }
  return codeTemplate.content;
}

// While a reply streams, a code block is coloured at the draw that closes it
// and again when it is kept at the next; a few of the last blocks coloured
// are kept to be copied instead.
const RECENT_CODE_LIMIT = 4;
const recentCode = new Map();

function highlightedNodes(hljs, text, word) {
  const language = word && hljs.getLanguage(word) ? word : 'plaintext';
  const key = `${language}\n${text}`;
  const recent = recentCode.get(key);
  if (recent) return recent.cloneNode(true);
  const nodes = colouredNodes(hljs, text, language);
  recentCode.set(key, nodes.cloneNode(true));
  if (recentCode.size > RECENT_CODE_LIMIT) recentCode.delete(recentCode.keys().next().value);
  return nodes;
}

// Colours the marked code blocks under `root`; until highlight.js has loaded
// (on the first block) they show as plain text and are coloured where they
// stand when it arrives, from their own text, as drawing them then would.
export function highlightCode(root) {
  const marks = root.querySelectorAll('code[data-highlight="pending"]');
  if (marks.length === 0) return;
  const hljs = library('highlight');
  if (!hljs) return;
  for (const code of marks) {
    const word = /(?:^|\s)language-(\S+)/.exec(code.className)?.[1] ?? '';
    code.replaceChildren(highlightedNodes(hljs, code.textContent, word));
    code.removeAttribute('data-highlight');
  }
}

whenLibraryLoads('highlight', highlightCode);

// The user has begun a prompt, so a reply is coming: the highlighter loads
// now, between keystrokes, rather than at the reply's first code block, where
// its 30 ms or so would hold up the first frames of the stream. Nothing loads
// while highlighting or Markdown is off.
export function loadHighlighterAhead() {
  const { displayMarkdown, syntaxHighlighting } = state.settings;
  if (!displayMarkdown || !syntaxHighlighting) return false;
  library('highlight');
  return true;
}

// The highlighting switch is read whenever a code block is drawn, so calling
// this again after a save only refreshes the options.
export function configureMarked() {
  const { marked } = globalThis;
  marked.setOptions({ gfm: true, breaks: true });
  if (!markedExtended) {
    markedExtended = true;
    marked.use({ renderer: { code: renderCodeBlock } });
    marked.use(mathExtension());
  }
}

// Fills `element` with the rendering of `text`: sanitized markup first, then
// the math drawn into it.
export function fillMarkdown(element, text) {
  element.replaceChildren(renderMarkdownNodes(text));
  renderMath(element);
}

// The rendering of `text` as cleaned nodes, as replies are drawn.
export function renderMarkdownNodes(text) {
  return markdownNodes(globalThis.marked.parse(text));
}

// marked's markup for a reply, cleaned, with its code coloured.
export function markdownNodes(html) {
  const nodes = sanitizedNodes(html);
  highlightCode(nodes);
  return nodes;
}

// The same rendering as markup.
export function renderMarkdown(text) {
  const box = document.createElement('div');
  box.append(renderMarkdownNodes(text));
  return box.innerHTML;
}

// Configures the sanitizer first, so that text drawn before start-up has
// configured it (an early toast) is held to the same policy.
export function sanitizeHtml(html) {
  configureDOMPurify();
  return globalThis.DOMPurify.sanitize(html);
}
