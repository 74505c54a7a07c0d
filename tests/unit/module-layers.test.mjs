import { test } from 'node:test';
import assert from 'node:assert/strict';
import { build } from 'esbuild';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { layerFaults, importCycles } from '../../tools/module-layers.mjs';

const S = 'src/public/scripts/';
const metafileOf = (graph) => ({
  inputs: Object.fromEntries(
    Object.entries(graph).map(([file, imports]) => [S + file, { imports: imports.map((p) => ({ path: S + p })) }]),
  ),
});
const importers = (faults) => faults.map((f) => f.replace(/^(\S+) -> (\S+) .*$/, '$1 -> $2').replaceAll(S, ''));

test('each folder imports only what its layer may', () => {
  const cases = [
    // Allowed.
    { graph: { 'store/sessions.js': ['store/state.js', 'store/chat-records.js'] }, faults: [] },
    { graph: { 'store/turns.js': ['engine/turn-rules.js', 'settings/load-rules.js'] }, faults: [] },
    { graph: { 'engine/turn-rules.js': ['engine/think.js'] }, faults: [] },
    { graph: { 'engine/turns.js': ['store/turns.js', 'store/store.js'] }, faults: [] },
    { graph: { 'view/session-list.js': ['store/sessions.js', 'view/markdown.js'] }, faults: [] },
    { graph: { 'controller/archive.js': ['view/modal.js', 'store/archive.js'] }, faults: [] },
    { graph: { 'main.js': ['view/chat-view.js', 'controller/turns.js'] }, faults: [] },
    // A planted engine -> view import, and its neighbours.
    { graph: { 'engine/turns.js': ['view/messages.js'] }, faults: ['engine/turns.js -> view/messages.js'] },
    {
      graph: { 'engine/chat-client.js': ['view/reply-view.js'] },
      faults: ['engine/chat-client.js -> view/reply-view.js'],
    },
    { graph: { 'models/server.js': ['view/toast.js'] }, faults: ['models/server.js -> view/toast.js'] },
    { graph: { 'platform/host-calls.js': ['view/toast.js'] }, faults: ['platform/host-calls.js -> view/toast.js'] },
    { graph: { 'view/messages.js': ['controller/turns.js'] }, faults: ['view/messages.js -> controller/turns.js'] },
    // Store and rules stay pure.
    { graph: { 'store/sessions.js': ['view/messages.js'] }, faults: ['store/sessions.js -> view/messages.js'] },
    { graph: { 'store/api-key.js': ['platform/bridge.js'] }, faults: ['store/api-key.js -> platform/bridge.js'] },
    {
      graph: { 'settings/load-rules.js': ['engine/request.js'] },
      faults: ['settings/load-rules.js -> engine/request.js'],
    },
    { graph: { 'models/pull-rules.js': ['models/server.js'] }, faults: ['models/pull-rules.js -> models/server.js'] },
    // Only the store writes.
    { graph: { 'engine/turns.js': ['store/state.js'] }, faults: ['engine/turns.js -> store/state.js'] },
    { graph: { 'view/settings-panel.js': ['store/state.js'] }, faults: ['view/settings-panel.js -> store/state.js'] },
  ];
  for (const { graph, faults } of cases) {
    assert.deepEqual(importers(layerFaults(metafileOf(graph))), faults, JSON.stringify(graph));
  }
});

test('import cycles are found with their path', () => {
  const graph = {
    'view/model-picker.js': ['view/model-table.js'],
    'view/model-table.js': ['models/pull-rules.js', 'view/model-picker.js'],
    'models/pull-rules.js': ['models/model-rules.js'],
    'models/model-rules.js': [],
  };
  assert.deepEqual(importCycles(metafileOf(graph)), [
    `${S}view/model-picker.js -> ${S}view/model-table.js -> ${S}view/model-picker.js`,
  ]);
  delete graph['view/model-table.js'];
  assert.deepEqual(importCycles(metafileOf(graph)), []);
});

test("the page's own modules keep the rules and have no cycle", async () => {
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
  assert.deepEqual(importCycles(metafile), []);
});
