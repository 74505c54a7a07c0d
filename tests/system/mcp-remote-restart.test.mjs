// A remote tool server that restarts under Kestry: the new process never saw
// Kestry's session, the call that finds out is lost, and the next ones work
// on a new session without the user doing anything.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { resolve } from 'node:path';
import { waitFor } from './harness.mjs';
import { openDesktop } from './opening.mjs';
import { NODE, operation, setting } from './tool-servers.mjs';

// server-everything over Streamable HTTP on 127.0.0.1; port 0 lets the
// system pick one.
async function startRemote(t, port = 0) {
  const child = spawn(NODE, [resolve('tests/support/everything-http.mjs')], {
    env: { PATH: process.env.PATH, HOME: process.env.HOME, PORT: String(port) },
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const exited = new Promise((done) => child.on('exit', done));
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    await exited;
  };
  t.after(stop);
  let out = '';
  child.stdout.on('data', (chunk) => (out += chunk));
  const listening = await waitFor(() => out.match(/listening (\d+)/)?.[1], { what: 'server-everything over HTTP' });
  return { port: Number(listening), stop };
}

const sum = (page, callId) =>
  operation(page, 'mcp.call', { callId, server: 'remote', tool: 'get-sum', arguments: { a: 2, b: 3 } });

test('a remote server that restarted gets a new session, and calls work again', async (t) => {
  const first = await startRemote(t);
  const { page } = await openDesktop(t, { name: 'mcp-remote-restart', window: 'kestry' });
  await operation(page, 'mcp.configure', {
    servers: [setting('remote', { url: `http://127.0.0.1:${first.port}/mcp` })],
  });
  const { server } = await operation(page, 'mcp.start', { name: 'remote' });
  assert.equal(server.state, 'ready', server.message);
  const tools = server.tools.length;
  const before = await sum(page, 'before');
  assert.equal(before.outcome, 'done', before.message);
  assert.match(before.result.content[0].text, /is 5/);

  await first.stop();
  const second = await startRemote(t, first.port);
  assert.equal(second.port, first.port);

  // The new process does not know the session: that call is lost, and says so.
  const lost = await sum(page, 'lost');
  assert.equal(lost.outcome, 'failed', JSON.stringify(lost));
  assert.match(lost.message, /forgot the session/);

  // The new session's handshake takes a moment; then calls work as before.
  const after = await waitFor(
    async () => {
      const answer = await sum(page, `after-${Date.now()}`);
      return answer.outcome === 'done' ? answer : undefined;
    },
    { timeout: 15000, interval: 200, what: 'a call on the new session' },
  );
  assert.match(after.result.content[0].text, /is 5/);
  const { servers } = await operation(page, 'mcp.status');
  assert.equal(servers[0].state, 'ready', servers[0].message);
  assert.equal(servers[0].tools.length, tools, 'the same tools on the new session');
});
