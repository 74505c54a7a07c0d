#!/usr/bin/env node
// Builds the UI document into plain files for the asset packer:
//   node tools/build-ui.mjs [--out DIR]     (default build/ui)
// The page's own scripts become one bundle; the libraries, the icon font and
// the Inter files are copied from node_modules so the program needs no network.
import { build, transform } from 'esbuild';
import fontverter from 'fontverter';
import * as harfbuzz from 'harfbuzzjs';
import subsetFont from 'subset-font';
import { layerFaults, importCycles } from './module-layers.mjs';
import fs from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const modules = path.join(root, 'node_modules');

function parseArgs(argv) {
  let out = path.join(root, 'build', 'ui');
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--out' && argv[i + 1]) {
      out = path.resolve(argv[++i]);
    } else if (argv[i].startsWith('--out=')) {
      out = path.resolve(argv[i].slice('--out='.length));
    } else {
      throw new Error(`unknown argument: ${argv[i]}`);
    }
  }
  return { out };
}

// The version lives in one place, the CMake project; the page shows it.
async function projectVersion() {
  const cmake = await fs.readFile(path.join(root, 'CMakeLists.txt'), 'utf8');
  const match = cmake.match(/project\(\s*kestry\s+VERSION\s+([0-9.]+)/);
  if (!match) throw new Error('CMakeLists.txt names no project version');
  return match[1];
}

async function copy(from, to) {
  await fs.mkdir(path.dirname(to), { recursive: true });
  await fs.copyFile(from, to);
}

async function write(to, text) {
  await fs.mkdir(path.dirname(to), { recursive: true });
  await fs.writeFile(to, text);
}

const INTER_WEIGHTS = [400, 500, 600, 700];
// The subsets @fontsource ships, with the unicode ranges of its own CSS, so
// each file downloads only when a character of its range appears.
async function buildInter(out) {
  const fontsDir = path.join(out, 'public', 'fonts');
  const sheets = [];
  for (const weight of INTER_WEIGHTS) {
    const css = await fs.readFile(path.join(modules, '@fontsource', 'inter', `${weight}.css`), 'utf8');
    for (const block of css.split('@font-face').slice(1)) {
      const file = block.match(/files\/([\w-]+\.woff2)/)?.[1];
      const range = block.match(/unicode-range:\s*([^;]+);/)?.[1];
      if (!file) continue;
      await copy(path.join(modules, '@fontsource', 'inter', 'files', file), path.join(fontsDir, file));
      sheets.push(
        '@font-face {\n' +
          "  font-family: 'Inter';\n" +
          '  font-style: normal;\n' +
          '  font-display: swap;\n' +
          `  font-weight: ${weight};\n` +
          `  src: url(./${file}) format('woff2');\n` +
          (range ? `  unicode-range: ${range.trim()};\n` : '') +
          '}\n',
      );
    }
  }
  if (sheets.length === 0) throw new Error('no Inter font files found');
  await write(path.join(fontsDir, 'inter.css'), sheets.join('\n'));
}

// The icon font holds over four thousand icons, and a page that loads all of
// them spends about a quarter of a second of CPU decoding it at every start.
// The page's own font keeps only the icons the page can name: every word of
// its markup and scripts that is an icon's ligature (a few ordinary words
// that happen to be icons come along). Its glyphs are chosen by the icons'
// own code points and no layout closure, which keeps every ligature from
// pulling in the rest. The whole font stays beside it, for names the page does
// not know (the icon a user gives a welcome card); it loads only when such an
// icon is drawn.
const SYMBOLS_PACKAGE = path.join(modules, '@material-symbols', 'font-400');

async function pageWords() {
  const files = [path.join(root, 'src', 'index.html')];
  const walk = async (dir) => {
    for (const entry of await fs.readdir(dir, { withFileTypes: true })) {
      const at = path.join(dir, entry.name);
      if (entry.isDirectory()) await walk(at);
      else if (entry.name.endsWith('.js')) files.push(at);
    }
  };
  await walk(path.join(root, 'src', 'public', 'scripts'));
  const words = new Set();
  for (const file of files) {
    for (const [word] of (await fs.readFile(file, 'utf8')).matchAll(/[a-z][a-z0-9_]*/g)) words.add(word);
  }
  return words;
}

// The icons among `words`: each one a single glyph after shaping, with the
// code point that glyph has in the font's character map.
function iconsAmong(font, words) {
  const face = new harfbuzz.Face(new harfbuzz.Blob(font));
  const shaper = new harfbuzz.Font(face);
  const glyphsOf = (text) => {
    const buffer = new harfbuzz.Buffer();
    buffer.addText(text);
    buffer.guessSegmentProperties();
    harfbuzz.shape(shaper, buffer);
    const glyphs = buffer.getGlyphInfos().map((info) => info.codepoint);
    return glyphs;
  };
  const codePointOf = new Map();
  for (const codePoint of Array.from(face.collectUnicodes())) {
    if (codePoint < 0xe000) continue; // the icons live in the private use area
    const glyphs = glyphsOf(String.fromCodePoint(codePoint));
    if (glyphs.length === 1 && !codePointOf.has(glyphs[0])) codePointOf.set(glyphs[0], codePoint);
  }
  const icons = new Map();
  for (const word of [...words].sort()) {
    const glyphs = glyphsOf(word);
    if (word.length > 1 && glyphs.length === 1 && codePointOf.has(glyphs[0]))
      icons.set(word, codePointOf.get(glyphs[0]));
  }
  return icons;
}

// Writes both fonts and their sheet; returns the names the page's font holds.
async function buildSymbols(out) {
  const whole = await fs.readFile(path.join(SYMBOLS_PACKAGE, 'material-symbols-rounded.woff2'));
  const icons = iconsAmong(await fontverter.convert(whole, 'truetype'), await pageWords());
  const letters = [...new Set([...icons.keys()].join(''))].join('');
  const codePoints = String.fromCodePoint(...icons.values());
  const subset = await subsetFont(whole, letters + codePoints, { targetFormat: 'woff2', noLayoutClosure: true });
  await write(path.join(out, 'public', 'symbols.woff2'), subset);
  await copy(
    path.join(SYMBOLS_PACKAGE, 'material-symbols-rounded.woff2'),
    path.join(out, 'public', 'symbols-all.woff2'),
  );

  const css = await fs.readFile(path.join(SYMBOLS_PACKAGE, 'rounded.css'), 'utf8');
  const rewritten = css.replace(/url\((["']?)\.\/material-symbols-rounded\.woff2\1\)/, 'url("./symbols.woff2")');
  if (rewritten === css) throw new Error('unexpected layout of rounded.css');
  const face = rewritten.match(/@font-face\s*\{[^}]*\}/)?.[0];
  if (!face) throw new Error('unexpected layout of rounded.css');
  const wholeFace = face
    .replace('"Material Symbols Rounded"', '"Material Symbols Rounded All"')
    .replace('./symbols.woff2', './symbols-all.woff2');
  if (wholeFace === face) throw new Error('unexpected layout of rounded.css');
  await write(
    path.join(out, 'public', 'material-symbols-rounded.css'),
    `${rewritten}\n${wholeFace}\n.material-symbols-rounded.all-symbols {\n  font-family: "Material Symbols Rounded All";\n}\n`,
  );
  return [...icons.keys()];
}

// The packaged libraries name source maps that are not shipped.
async function copyScript(from, to) {
  const source = await fs.readFile(from, 'utf8');
  await write(to, source.replace(/\n?\/\/# sourceMappingURL=\S+\s*$/, '\n'));
}

async function minify(from, to) {
  const source = await fs.readFile(from, 'utf8');
  const result = await transform(source, { minify: true, loader: 'js', legalComments: 'none' });
  await write(to, result.code);
}

async function main() {
  const { out } = parseArgs(process.argv.slice(2));
  await fs.rm(out, { recursive: true, force: true });
  await fs.mkdir(out, { recursive: true });

  const iconNames = await buildSymbols(out);
  const page = await fs.readFile(path.join(root, 'src', 'index.html'), 'utf8');
  await write(path.join(out, 'index.html'), page.replaceAll('@KESTRY_VERSION@', await projectVersion()));
  const bundled = await build({
    entryPoints: [path.join(root, 'src', 'public', 'scripts', 'main.js')],
    outfile: path.join(out, 'public', 'scripts', 'main.js'),
    bundle: true,
    format: 'iife',
    // KESTRY_READABLE_UI keeps names, for reading CPU profiles.
    minify: !process.env.KESTRY_READABLE_UI,
    sourcemap: false,
    target: ['es2022'],
    logLevel: 'warning',
    metafile: true,
    absWorkingDir: root,
    define: { KESTRY_ICON_SUBSET: JSON.stringify(iconNames.join(' ')) },
  });
  const faults = [...layerFaults(bundled.metafile), ...importCycles(bundled.metafile).map((c) => `cycle: ${c}`)];
  if (faults.length > 0) {
    throw new Error(`the UI's modules break their layers:\n  ${faults.join('\n  ')}`);
  }
  await copy(path.join(root, 'src', 'public', 'styles', 'style.css'), path.join(out, 'public', 'styles', 'style.css'));
  for (const name of await fs.readdir(path.join(root, 'src', 'public', 'icon'))) {
    await copy(path.join(root, 'src', 'public', 'icon', name), path.join(out, 'public', 'icon', name));
  }

  await minify(path.join(modules, 'marked', 'lib', 'marked.umd.js'), path.join(out, 'public', 'marked.min.js'));
  await copyScript(path.join(modules, 'dompurify', 'dist', 'purify.min.js'), path.join(out, 'public', 'purify.min.js'));
  await copyScript(
    path.join(modules, '@highlightjs', 'cdn-assets', 'highlight.min.js'),
    path.join(out, 'public', 'highlight.min.js'),
  );
  await copy(
    path.join(modules, '@highlightjs', 'cdn-assets', 'styles', 'atom-one-dark.min.css'),
    path.join(out, 'public', 'atom-one-dark.min.css'),
  );
  await buildInter(out);
  await buildKatex(out);
}

// KaTeX for math in replies: its script, marked's math extension, and its
// sheet with the woff2 fonts only (every engine Kestry runs in reads woff2).
async function buildKatex(out) {
  const dist = path.join(modules, 'katex', 'dist');
  await copyScript(path.join(dist, 'katex.min.js'), path.join(out, 'public', 'katex', 'katex.min.js'));
  await minify(
    path.join(modules, 'marked-katex-extension', 'lib', 'index.umd.js'),
    path.join(out, 'public', 'katex', 'marked-katex.min.js'),
  );
  const css = await fs.readFile(path.join(dist, 'katex.min.css'), 'utf8');
  const rewritten = css.replace(
    /src:url\((fonts\/[\w-]+\.woff2)\) format\("woff2"\)(,url\([^)]*\) format\("[\w]+"\))*/g,
    'src:url($1) format("woff2")',
  );
  if (/\.woff\)|\.ttf\)/.test(rewritten)) throw new Error('unexpected layout of katex.min.css');
  await write(path.join(out, 'public', 'katex', 'katex.min.css'), rewritten);
  for (const name of await fs.readdir(path.join(dist, 'fonts'))) {
    if (name.endsWith('.woff2'))
      await copy(path.join(dist, 'fonts', name), path.join(out, 'public', 'katex', 'fonts', name));
  }
}

main().catch((error) => {
  console.error(`build-ui: ${error.message}`);
  process.exit(1);
});
