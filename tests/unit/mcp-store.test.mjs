// The store's MCP operations: what each changes and names, what the read
// functions give the chat's tool calls, and server names that are odd keys.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { subscribe } from '../../src/public/scripts/store/store.js';
import { update } from '../../src/public/scripts/store/state.js';
import { readSettings } from '../../src/public/scripts/settings/load-rules.js';
import {
  configuredServers,
  noteServerStatus,
  noteServerStatuses,
  offeredTools,
  putServer,
  removeServer,
  serverStatus,
  setServerEnabled,
  setServerTrusted,
  setToolEnabled,
} from '../../src/public/scripts/store/mcp-servers.js';
import { serverSetting as server } from '../support/mcp-setting.mjs';

const tool = (serverName, name) => ({ server: serverName, name, annotations: { readOnlyHint: true } });

beforeEach(() => {
  update({}, (s) => {
    s.settings = readSettings({});
    // The state's own maps, emptied, so that their shape is the store's.
    for (const map of [s.mcp.statuses, s.mcp.knownTools]) for (const key of Object.keys(map)) delete map[key];
    s.mcp.host = true;
  });
});

// What the subscribers heard while `run` ran.
async function heard(run) {
  const changes = [];
  const stop = subscribe((change) => changes.push(change));
  try {
    await run();
  } finally {
    stop();
  }
  return changes;
}

test('a configuration change is stored; a status is not', async () => {
  assert.deepEqual(await heard(() => putServer(server('a'))), [{ tools: true, settings: true }]);
  assert.deepEqual(await heard(() => noteServerStatus({ name: 'a', state: 'starting' })), [{ tools: true }]);
  assert.deepEqual(await heard(() => noteServerStatuses([{ name: 'a', state: 'stopped' }])), [{ tools: true }]);
});

test('put adds at the end and replaces in place; remove forgets the status too', async () => {
  await putServer(server('a'));
  await putServer(server('b'));
  await putServer(server('a', { entry: { command: 'other' } }));
  assert.deepEqual(
    configuredServers().map((setting) => [setting.name, setting.entry.command]),
    [
      ['a', 'other'],
      ['b', 'node'],
    ],
  );
  noteServerStatus({ name: 'a', state: 'ready', tools: [tool('a', 'x')] });
  await removeServer('a');
  assert.deepEqual(
    configuredServers().map((setting) => setting.name),
    ['b'],
  );
  assert.equal(serverStatus('a'), undefined);
});

test('switches: a server, a tool, and the trust that always-allowed tools need', async () => {
  await putServer(server('a', { trusted: true, alwaysAllowTools: ['read'] }));
  await setToolEnabled('a', 'write', false);
  await setServerEnabled('a', false);
  assert.deepEqual(
    configuredServers()[0],
    server('a', {
      enabled: false,
      trusted: true,
      disabledTools: ['write'],
      alwaysAllowTools: ['read'],
    }),
  );
  await setServerTrusted('a', false);
  assert.deepEqual([configuredServers()[0].trusted, configuredServers()[0].alwaysAllowTools], [false, []]);
  // A server that is not configured is left alone.
  assert.deepEqual(await heard(() => setServerEnabled('nobody', true)), []);
});

test('the offered tools: ready, switched-on servers, without the tools switched off', async () => {
  await putServer(server('a', { disabledTools: ['write'] }));
  await putServer(server('b'));
  noteServerStatuses([
    { name: 'a', state: 'ready', tools: [tool('a', 'read'), tool('a', 'write')] },
    { name: 'b', state: 'starting' },
  ]);
  assert.deepEqual(offeredTools(), [tool('a', 'read')]);
  await setServerEnabled('a', false);
  assert.deepEqual(offeredTools(), []);
});

test('a server named like an object member is a plain key', async () => {
  for (const name of ['__proto__', 'constructor', 'hasOwnProperty']) {
    await putServer(server(name));
    noteServerStatus({ name, state: 'ready', tools: [tool(name, 'x')] });
    assert.equal(serverStatus(name).state, 'ready', name);
  }
  assert.equal(Object.prototype.state, undefined);
  assert.equal(serverStatus('toString'), undefined);
  assert.deepEqual(
    offeredTools().map((offered) => offered.server),
    ['__proto__', 'constructor', 'hasOwnProperty'],
  );
});
