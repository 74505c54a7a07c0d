import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join, resolve } from 'node:path';
import { openDesktop } from './opening.mjs';
import { startWebDriven } from './webdriver.mjs';
import {
  REFERENCE,
  beginOperation,
  expectGroupsGone,
  operation,
  pressDialog,
  serverGroups,
  setting,
  settled,
} from './tool-servers.mjs';

// Each way Kestry can end, with servers running: none of their process
// groups may remain. The same desktop serves every start, so only the first
// asks for consent. A server that ignores TERM and leaves a child behind
// shows that Kestry itself ends the group; after a SIGKILL of Kestry only
// the kernel's TERM to its direct children is left, which such a server
// would ignore, so it runs only in the other cases.
const EXITS = [
  { way: 'the window closed', end: (session, driven) => session.closeWindow(driven.id) },
  { way: 'SIGTERM', end: (session, driven) => process.kill(driven.kestry.pid, 'SIGTERM') },
  { way: 'SIGINT', end: (session, driven) => process.kill(driven.kestry.pid, 'SIGINT') },
  { way: 'SIGHUP', end: (session, driven) => process.kill(driven.kestry.pid, 'SIGHUP') },
  // No chance to stop anything: the kernel's parent-death signal does it.
  { way: 'SIGKILL', end: (session, driven) => process.kill(driven.kestry.pid, 'SIGKILL'), killed: true },
];

test('no server outlives Kestry, however it ends', async (t) => {
  const { session } = await openDesktop(t, { name: 'mcp-exit', accessibility: true });
  const servers = [
    setting('everything', { command: 'node', args: [REFERENCE.everything] }),
    setting('memory', {
      command: 'node',
      args: [REFERENCE.memory],
      env: { MEMORY_FILE_PATH: join(session.root, 'm.jsonl') },
    }),
  ];
  const stubborn = setting('stubborn', { command: 'node', args: [resolve('tests/support/stubborn-mcp-server.mjs')] });
  let first = true;
  for (const { way, end, killed } of EXITS) {
    await t.test(way, async () => {
      const driven = await startWebDriven(session);
      const running = killed ? servers : [...servers, stubborn];
      await operation(driven.page, 'mcp.configure', { servers: running });
      const tools = await beginOperation(driven.page, 'mcp.tools');
      if (first) {
        for (let i = 0; i < running.length; i++) await pressDialog(session, 'Approve');
        first = false;
      }
      const answer = await settled(driven.page, tools);
      assert.deepEqual(
        answer.servers.map((s) => s.state),
        running.map(() => 'ready'),
        JSON.stringify(answer.servers.map((s) => s.message)),
      );
      const groups = await serverGroups(session, driven.kestry);
      assert.equal(groups.length, running.length, 'each server leads a process group of its own');

      await end(session, driven);
      const { code, signal } = await driven.kestry.waitExit(60000);
      if (killed) assert.equal(signal, 'SIGKILL');
      else assert.equal(code, 0, `exit status after ${way}; stderr: ${driven.kestry.stderr}`);
      await expectGroupsGone(session, groups, { what: `the servers' groups after ${way}` });
      await driven.webdriver.stop();
    });
  }
});
