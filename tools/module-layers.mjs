// The UI's layering rule, read from esbuild's metafile: the store and the
// rule modules hold state and pure logic, so they import only each other
// (and the think splitter), never a view, a controller, the DOM helpers or
// the page's entry. Views draw and bind events; controllers wire the two.
const SCRIPTS = 'src/public/scripts/';

const isPure = (file) =>
  file.startsWith(`${SCRIPTS}store/`) || file.endsWith('-rules.js') || file === `${SCRIPTS}engine/think.js`;

// Every import of a pure module that reaches outside the pure layer, as
// "importer -> imported".
export function layerFaults(metafile) {
  const faults = [];
  for (const [file, input] of Object.entries(metafile.inputs)) {
    if (!file.startsWith(SCRIPTS) || !isPure(file)) continue;
    for (const { path } of input.imports ?? []) {
      if (!isPure(path)) faults.push(`${file} -> ${path}`);
    }
  }
  return faults;
}
