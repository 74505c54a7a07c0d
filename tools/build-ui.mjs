#!/usr/bin/env node
// Builds the UI document into plain files for the asset packer:
//   node tools/build-ui.mjs [--out DIR]     (default build/ui)
// The page's own scripts become one bundle; the libraries, the icon font and
// the Inter files are copied from node_modules so the program needs no network.
import { build, transform } from 'esbuild';
import { layerFaults } from './module-layers.mjs';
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

// The icon font's sheet, pointing at the font file beside it.
async function buildSymbols(out) {
  const pkg = path.join(modules, '@material-symbols', 'font-400');
  await copy(path.join(pkg, 'material-symbols-rounded.woff2'), path.join(out, 'public', 'symbols.woff2'));
  const css = await fs.readFile(path.join(pkg, 'rounded.css'), 'utf8');
  const rewritten = css.replace(/url\((["']?)\.\/material-symbols-rounded\.woff2\1\)/, 'url("./symbols.woff2")');
  if (rewritten === css) throw new Error('unexpected layout of rounded.css');
  await write(path.join(out, 'public', 'material-symbols-rounded.css'), rewritten);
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

  const page = await fs.readFile(path.join(root, 'src', 'index.html'), 'utf8');
  await write(path.join(out, 'index.html'), page.replaceAll('@KESTRY_VERSION@', await projectVersion()));
  const bundled = await build({
    entryPoints: [path.join(root, 'src', 'public', 'scripts', 'main.js')],
    outfile: path.join(out, 'public', 'scripts', 'main.js'),
    bundle: true,
    format: 'iife',
    minify: true,
    sourcemap: false,
    target: ['es2022'],
    logLevel: 'warning',
    metafile: true,
    absWorkingDir: root,
  });
  const faults = layerFaults(bundled.metafile);
  if (faults.length > 0) {
    throw new Error(`store and rule modules must not import views, controllers or the DOM:\n  ${faults.join('\n  ')}`);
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
  await buildSymbols(out);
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
