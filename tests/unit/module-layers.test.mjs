import { test } from 'node:test';
import assert from 'node:assert/strict';
import { build } from 'esbuild';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { layerFaults } from '../../tools/module-layers.mjs';

const S = 'src/public/scripts/';
const metafileOf = (graph) => ({
  inputs: Object.fromEntries(
    Object.entries(graph).map(([file, imports]) => [S + file, { imports: imports.map((p) => ({ path: S + p })) }]),
  ),
});

test('store and rule modules may import only the store and the rules', () => {
  const cases = [
    { graph: { 'store/sessions.js': ['store/store.js', 'store/chat-records.js'] }, faults: [] },
    { graph: { 'engine/turn-rules.js': ['engine/think.js'] }, faults: [] },
    { graph: { 'view/session-list.js': ['store/sessions.js', 'view/markdown.js'] }, faults: [] },
    { graph: { 'controller/archive.js': ['view/modal.js', 'store/archive.js'] }, faults: [] },
    { graph: { 'store/sessions.js': ['view/messages.js'] }, faults: ['store/sessions.js -> view/messages.js'] },
    { graph: { 'store/archive.js': ['controller/archive.js'] }, faults: ['store/archive.js -> controller/archive.js'] },
    {
      graph: { 'settings/load-rules.js': ['settings/panel.js'] },
      faults: ['settings/load-rules.js -> settings/panel.js'],
    },
    { graph: { 'store/feedback.js': ['main.js'] }, faults: ['store/feedback.js -> main.js'] },
  ];
  for (const { graph, faults } of cases) {
    assert.deepEqual(
      layerFaults(metafileOf(graph)),
      faults.map((f) => f.replace(/(\S+) -> (\S+)/, `${S}$1 -> ${S}$2`)),
      JSON.stringify(graph),
    );
  }
});

test("the page's own modules keep the rule", async () => {
  const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
  const { metafile } = await build({
    entryPoints: [path.join(root, S, 'main.js')],
    bundle: true,
    write: false,
    metafile: true,
    absWorkingDir: root,
    logLevel: 'silent',
  });
  assert.ok(Object.keys(metafile.inputs).length > 30, 'the whole page was read');
  assert.deepEqual(layerFaults(metafile), []);
});
