// highlight.js and KaTeX are the page's two biggest scripts, and the first
// screen needs neither: they load when a code block or a formula is first
// drawn. Until then, code shows as plain text and math as its source; when
// the library arrives, whatever was drawn meanwhile is finished in place.

const LIBRARIES = {
  highlight: { global: 'hljs', script: 'public/highlight.min.js', sheet: 'public/atom-one-dark.min.css' },
  math: { global: 'katex', script: 'public/katex/katex.min.js', sheet: 'public/katex/katex.min.css' },
};

const loads = new Map();
const finishers = new Map();

// Ahead of the page's own sheet, which may restyle what the library draws.
function addSheet(href) {
  const link = document.createElement('link');
  link.rel = 'stylesheet';
  link.href = href;
  const own = document.querySelector('link[rel="stylesheet"][href$="styles/style.css"]');
  document.head.insertBefore(link, own);
}

function addScript(src) {
  return new Promise((resolve, reject) => {
    const script = document.createElement('script');
    script.src = src;
    script.onload = resolve;
    script.onerror = () => reject(new Error(`${src} could not be loaded`));
    document.head.append(script);
  });
}

// The library's global once it is there; until then undefined, and the first
// ask starts loading it.
export function library(name) {
  const found = globalThis[LIBRARIES[name].global];
  if (found) return found;
  loadLibrary(name);
  return undefined;
}

// Settles with the library's global once it has loaded (at once when the page
// already has it).
export function loadLibrary(name) {
  const { global, script, sheet } = LIBRARIES[name];
  if (globalThis[global]) return Promise.resolve(globalThis[global]);
  if (!loads.has(name)) {
    addSheet(sheet);
    const load = addScript(script).then(() => {
      for (const finish of finishers.get(name) ?? []) {
        try {
          finish(document);
        } catch (error) {
          console.error(`Could not finish what was drawn before ${name} loaded:`, error);
        }
      }
      return globalThis[global];
    });
    // A failed load may be tried again by the next drawing that needs it.
    load.catch((error) => {
      console.error(error);
      loads.delete(name);
    });
    loads.set(name, load);
  }
  return loads.get(name);
}

// `finish(root)` completes what was drawn under `root` without the library.
export function whenLibraryLoads(name, finish) {
  if (!finishers.has(name)) finishers.set(name, []);
  finishers.get(name).push(finish);
}
