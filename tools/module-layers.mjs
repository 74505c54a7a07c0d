// The UI's layering rules, read from esbuild's metafile:
//   - only view/, controller/ and main.js import view modules (code that
//     draws or binds the DOM), and only controller/ and main.js import
//     controllers;
//   - the store and the rule modules (store/, settings/, shared/, any
//     *-rules.js, the think splitter) import only each other: no DOM, no
//     network, no view;
//   - only store/ imports the writable state (store/state.js): everyone
//     else reads the read-only view of store/store.js and changes the state
//     through the store's operations;
//   - no module imports itself back through others.
const SCRIPTS = 'src/public/scripts/';

const inFolder = (file, folder) => file.startsWith(`${SCRIPTS}${folder}/`);
const isMain = (file) => file === `${SCRIPTS}main.js`;

export const isPure = (file) =>
  ['store', 'settings', 'shared'].some((folder) => inFolder(file, folder)) ||
  file.endsWith('-rules.js') ||
  file === `${SCRIPTS}engine/think.js`;

// Why `file` may not import `imported`, or null when it may.
function fault(file, imported) {
  if (inFolder(imported, 'view') && !inFolder(file, 'view') && !inFolder(file, 'controller') && !isMain(file)) {
    return 'only view/, controller/ and main.js import views';
  }
  if (inFolder(imported, 'controller') && !inFolder(file, 'controller') && !isMain(file)) {
    return 'only controller/ and main.js import controllers';
  }
  if (isPure(file) && !isPure(imported)) return 'store and rule modules import only store and rule modules';
  if (imported === `${SCRIPTS}store/state.js` && !inFolder(file, 'store')) {
    return 'only store/ writes the state';
  }
  return null;
}

// Every import of the page's modules that breaks a rule, as
// "importer -> imported (rule)".
export function layerFaults(metafile) {
  const faults = [];
  for (const [file, input] of Object.entries(metafile.inputs)) {
    if (!file.startsWith(SCRIPTS)) continue;
    for (const { path } of input.imports ?? []) {
      if (!path.startsWith(SCRIPTS)) continue;
      const why = fault(file, path);
      if (why !== null) faults.push(`${file} -> ${path} (${why})`);
    }
  }
  return faults;
}

// The import cycles among the page's modules, each as its modules in order
// ("a -> b -> a"), found by a depth-first walk.
export function importCycles(metafile) {
  const graph = new Map();
  for (const [file, input] of Object.entries(metafile.inputs)) {
    if (!file.startsWith(SCRIPTS)) continue;
    graph.set(
      file,
      (input.imports ?? []).map(({ path }) => path).filter((path) => path.startsWith(SCRIPTS)),
    );
  }
  const cycles = [];
  const done = new Set();
  const onPath = [];
  const visit = (file) => {
    const at = onPath.indexOf(file);
    if (at !== -1) {
      cycles.push([...onPath.slice(at), file].join(' -> '));
      return;
    }
    if (done.has(file)) return;
    onPath.push(file);
    for (const next of graph.get(file) ?? []) visit(next);
    onPath.pop();
    done.add(file);
  };
  for (const file of [...graph.keys()].sort()) visit(file);
  return cycles;
}
