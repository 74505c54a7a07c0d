import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { resolve } from 'node:path';
import { waitFor } from './harness.mjs';
import { openDesktop } from './opening.mjs';
import {
  NODE,
  REFERENCE,
  beginOperation,
  listToolsDirectly,
  operation,
  pressDialog,
  pushes,
  recordPushes,
  setting,
  settled,
} from './tool-servers.mjs';

const FAKE = resolve('tests/support/fake-mcp-server.mjs');
const fake = (name, ...args) => setting(name, { command: 'node', args: [FAKE, ...args] });

// What each broken server must come to: its state, and words of its message
// or error output the user is shown.
const FAULTS = [
  { server: fake('crashing', '--mode=crash-after', '--count=1'), state: 'failed', message: /exited with status 3/ },
  {
    server: fake('unfinished', '--mode=no-newline'),
    state: 'failed',
    message: /exited/,
    stderr: /closed its output in the middle of a message/,
  },
  { server: fake('huge-line', '--mode=huge-line'), state: 'failed', message: /longer than 32 MiB/ },
  { server: fake('noisy', '--mode=flood-stderr', '--stderr=first words'), state: 'ready', stderr: /noise noise/ },
  { server: fake('unknown-id', '--mode=unknown-id'), state: 'ready', stderr: /kestry: .*id/i },
];

test('broken servers each get a plain status, and Kestry goes on working', async (t) => {
  const { session, page } = await openDesktop(t, { name: 'mcp-faults', accessibility: true, window: 'kestry' });
  const good = fake('good');
  const reporting = fake('reporting', '--progress=3', '--delay-ms=300');
  const configured = [...FAULTS.map((f) => f.server), good, reporting];
  await operation(page, 'mcp.configure', { servers: configured });
  const tools = await beginOperation(page, 'mcp.tools');
  for (let i = 0; i < configured.length; i++) await pressDialog(session, 'Approve');
  const answer = await settled(page, tools);
  const byName = Object.fromEntries(answer.servers.map((s) => [s.name, s]));

  for (const fault of FAULTS) {
    await t.test(fault.server.name, async () => {
      // A server that fails after its start may still be settling.
      const status = await waitFor(
        async () => {
          const { servers } = await operation(page, 'mcp.status');
          const found = servers.find((s) => s.name === fault.server.name);
          return found.state === fault.state ? found : undefined;
        },
        {
          timeout: 20000,
          what: `${fault.server.name} to be ${fault.state}; it was ${JSON.stringify(byName[fault.server.name])}`,
        },
      );
      if (fault.message) assert.match(status.message, fault.message);
      if (fault.stderr) assert.match(status.stderr, fault.stderr);
      assert.ok(status.stderr.length < 64 * 1024, 'the error output shown is only its end');
    });
  }

  await t.test('a well-behaved server beside them still answers calls', async () => {
    assert.equal(byName.good.state, 'ready');
    const call = await operation(page, 'mcp.call', {
      callId: 'add-1',
      server: 'good',
      tool: 'add',
      arguments: { a: 2, b: 3 },
    });
    assert.equal(call.outcome, 'done', call.message);
    assert.match(JSON.stringify(call.result), /5/);
  });

  await t.test("a call's progress reaches the page, then its answer", async () => {
    await recordPushes(page);
    const call = await operation(page, 'mcp.call', {
      callId: 'progress-1',
      server: 'reporting',
      tool: 'echo',
      arguments: { text: 'done' },
    });
    assert.equal(call.outcome, 'done', call.message);
    const progress = (await pushes(page)).filter((p) => p.type === 'progress');
    assert.deepEqual(
      progress.map((p) => [p.callId, p.progress, p.total, p.message]),
      [1, 2, 3].map((step) => ['progress-1', step, 3, `Step ${step} of 3`]),
    );
  });

  await t.test('a server that never answers the handshake fails after 30 seconds', async () => {
    await operation(page, 'mcp.configure', { servers: [fake('silent', '--mode=silent'), good] });
    const start = await beginOperation(page, 'mcp.start', { name: 'silent' });
    await pressDialog(session, 'Approve');
    const started = Date.now();
    const { server } = await settled(page, start, { timeout: 60000 });
    assert.equal(server.state, 'failed');
    assert.match(server.message, /did not answer "initialize" within 30 s/);
    assert.ok(Date.now() - started >= 25000, 'not before its time limit');
  });

  await t.test('mcp.cancel ends a running call at once, and its late answer is ignored', async () => {
    const call = await beginOperation(page, 'mcp.call', {
      callId: 'slow-1',
      server: 'good',
      tool: 'slow',
      arguments: {},
    });
    await operation(page, 'mcp.cancel', { callId: 'slow-1', reason: 'The user stopped the turn.' });
    const cancelled = await settled(page, call);
    assert.equal(cancelled.outcome, 'cancelled');
    assert.equal(cancelled.message, 'The user stopped the turn.');
    // The late answer is ignored: the next call gets its own.
    const next = await operation(page, 'mcp.call', {
      callId: 'echo-1',
      server: 'good',
      tool: 'echo',
      arguments: { text: 'hi' },
    });
    assert.equal(next.outcome, 'done', next.message);
    assert.match(JSON.stringify(next.result), /hi/);
  });
});

test('a remote server over Streamable HTTP reaches ready without a launch dialog; a refused address fails', async (t) => {
  const { page } = await openDesktop(t, { name: 'mcp-remote', window: 'kestry' });
  const child = spawn(NODE, [resolve('tests/support/everything-http.mjs')], { stdio: ['ignore', 'pipe', 'pipe'] });
  t.after(() => child.kill('SIGTERM'));
  let out = '';
  child.stdout.on('data', (chunk) => (out += chunk));
  const port = await waitFor(() => out.match(/listening (\d+)/)?.[1], { what: 'the HTTP server' });
  const expected = await listToolsDirectly([REFERENCE.everything]);

  const refused = await new Promise((done) => {
    const probe = spawn(NODE, [
      '-e',
      "const s=require('net').createServer().listen(0,'127.0.0.1',()=>{console.log(s.address().port);s.close()})",
    ]);
    probe.stdout.on('data', (chunk) => done(String(chunk).trim()));
  });
  await operation(page, 'mcp.configure', {
    servers: [
      setting('remote', { url: `http://127.0.0.1:${port}/mcp` }),
      setting('nobody', { url: `http://127.0.0.1:${refused}/mcp` }),
    ],
  });
  const answer = await operation(page, 'mcp.tools', {}, { timeout: 45000 });
  const byName = Object.fromEntries(answer.servers.map((s) => [s.name, s]));
  assert.equal(byName.remote.state, 'ready', byName.remote.message);
  assert.equal(byName.remote.kind, 'http');
  assert.deepEqual(byName.remote.tools.map((tool) => tool.name).sort(), [...expected].sort());
  assert.equal(byName.nobody.state, 'failed');
  assert.ok(byName.nobody.message.length > 0, 'says why');
});
