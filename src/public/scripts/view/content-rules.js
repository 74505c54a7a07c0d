// What markup from outside the app (replies, thinking, names, suggestions,
// feedback, imports) may keep. No DOM here, so node checks the rules; the
// sanitizer hooks in markdown.js apply them.

// Data held in the page itself, or a file of the app's own origin. Anything
// else, including an address without a scheme ("//host/x"), reaches a server.
export function isLocalAddress(value, pageAddress) {
  let url;
  let page;
  try {
    url = new URL(String(value ?? ''), pageAddress);
    page = new URL(pageAddress);
  } catch {
    return false;
  }
  if (url.protocol === 'data:' || url.protocol === 'blob:') return true;
  return url.protocol === page.protocol && url.host === page.host;
}

// CSS reads "\75 rl(" and "u/**/rl(" as "url(", so escapes and comments are
// undone before looking for a function that fetches.
function undoCssEscapes(text) {
  return text
    .replace(/\/\*[\s\S]*?(\*\/|$)/g, '')
    .replace(/\\([0-9a-f]{1,6})[ \t\n\r\f]?|\\([\s\S])/gi, (_, hex, other) => {
      if (other !== undefined) return other;
      const code = parseInt(hex, 16);
      return code > 0 && code <= 0x10ffff && (code < 0xd800 || code > 0xdfff) ? String.fromCodePoint(code) : '\ufffd';
    });
}

const FETCHING_FUNCTIONS = new Set([
  'url',
  'src',
  'image',
  'image-set',
  '-webkit-image-set',
  'cross-fade',
  '-webkit-cross-fade',
  'element',
]);
const CSS_FUNCTION = /(?<![\w-])([a-z-]+)\s*\(\s*['"]?\s*/gi;

// Whether a value read as CSS (an SVG presentation attribute such as fill,
// filter or cursor) could load something. "url(#id)" names a part of the
// same markup and loads nothing.
export function cssCanLoad(value) {
  const text = undoCssEscapes(String(value ?? ''));
  if (/@import/i.test(text)) return true;
  for (const match of text.matchAll(CSS_FUNCTION)) {
    const name = match[1].toLowerCase();
    if (!FETCHING_FUNCTIONS.has(name)) continue;
    if (name === 'url' && text[match.index + match[0].length] === '#') continue;
    return true;
  }
  return false;
}

// Classes that content may carry: the highlighter's tokens, code language
// names and the app's own fragments (loading dots, attachments). The app's
// layout classes stay out: one of them on a link would let a reply pin a
// full-window overlay over the app.
const FRAGMENT_CLASSES = new Set(['loading-indicator', 'dot', 'attached-image', 'attached-file-content']);

function isContentClass(name) {
  return (
    FRAGMENT_CLASSES.has(name) ||
    /^hljs(-[\w-]+)?$/.test(name) ||
    /^language-\S+$/.test(name) ||
    // highlight.js marks sub-scopes with trailing underscores ("function_").
    /^[a-z]+_+$/.test(name)
  );
}

export function contentClasses(value) {
  return String(value ?? '')
    .split(/[\t\n\f\r ]+/)
    .filter((name) => name && isContentClass(name))
    .join(' ');
}
