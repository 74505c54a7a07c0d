import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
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

const everything = (extra = {}) => setting('everything', { command: 'node', args: [REFERENCE.everything], ...extra });

test('a stdio server starts after the launch dialog is approved, and a changed command asks again', async (t) => {
  const { session, page } = await openDesktop(t, { name: 'mcp-consent', accessibility: true, window: 'kestry' });
  const expected = await listToolsDirectly([REFERENCE.everything]);
  assert.ok(expected.length > 5, `the reference server lists ${expected.length} tools`);
  await recordPushes(page);

  const configured = await operation(page, 'mcp.configure', { servers: [everything()] });
  assert.equal(configured.servers[0].state, 'stopped', 'configuring starts nothing');
  assert.equal(configured.servers[0].command, `${NODE} ${REFERENCE.everything}`, 'shown resolved before any start');

  const start = await beginOperation(page, 'mcp.start', { name: 'everything' });
  const dialog = await pressDialog(session, 'Approve', { details: true });
  assert.equal(dialog.modal, true, 'the dialog is modal');
  assert.equal(dialog.application, 'com.kestry.app', "the host's own dialog, not the page's");
  const shown = dialog.texts;
  const text = shown.join('\n');
  assert.ok(text.includes(`${NODE} ${REFERENCE.everything}`), `the resolved command line in full:\n${text}`);
  assert.match(text, /your user's rights/);
  assert.ok(text.includes(`HOME=${session.home}`), 'the environment the server gets');
  assert.ok(shown.includes(session.home), 'the working folder');

  const { server } = await settled(page, start);
  assert.equal(server.state, 'ready', server.message);
  assert.equal(server.command, `${NODE} ${REFERENCE.everything}`);
  assert.deepEqual(server.tools.map((tool) => tool.name).sort(), [...expected].sort());
  const states = (await pushes(page)).filter((p) => p.type === 'status').map((p) => p.server.state);
  assert.deepEqual(states.slice(0, 2), ['starting', 'ready'], 'the page hears each change');

  const approvals = JSON.parse(await session.readConfigFile('com.kestry.app', 'mcp-approvals.json'));
  assert.match(approvals.approved.everything, /^[0-9a-f]{64}$/);

  await t.test('the same configuration starts again without asking', async () => {
    assert.equal((await operation(page, 'mcp.stop', { name: 'everything' })).server.state, 'stopped');
    const again = await operation(page, 'mcp.start', { name: 'everything' }, { timeout: 30000 });
    assert.equal(again.server.state, 'ready', again.server.message);
  });

  await t.test('a changed command stops the server and asks again; Cancel declines', async () => {
    const changed = await operation(page, 'mcp.configure', {
      servers: [everything({ args: [REFERENCE.everything, 'stdio'] })],
    });
    assert.equal(changed.servers[0].state, 'stopped', 'a changed launch is stopped');
    const asked = await beginOperation(page, 'mcp.start', { name: 'everything' });
    const texts = await pressDialog(session, 'Cancel');
    assert.ok(texts.join('\n').includes(`${REFERENCE.everything} stdio`), 'the dialog shows the new command');
    const { server: declined } = await settled(page, asked);
    assert.equal(declined.state, 'declined');
    // A prompt that offers tools does not ask again; no dialog is pressed here.
    const tools = await operation(page, 'mcp.tools', {}, { timeout: 20000 });
    assert.deepEqual(
      tools.servers.map((s) => s.state),
      ['declined'],
    );
    assert.deepEqual(tools.tools, []);
  });
});

test('a server gets the allow-listed environment and its own variables, never the rest of Kestry’s', async (t) => {
  const { session, page } = await openDesktop(t, {
    name: 'mcp-environment',
    keyring: true,
    accessibility: true,
    window: 'kestry',
    env: { OPENAI_API_KEY: 'sk-planted-in-kestry', KESTRY_PLANTED_VARIABLE: 'planted', LC_TIME: 'C.UTF-8' },
  });
  const entry = { command: 'node', args: [REFERENCE.everything], env: { PLAIN_SETTING: null, SERVER_TOKEN: null } };
  await operation(page, 'mcp.configure', { servers: [setting('everything', entry)] });
  await operation(page, 'mcp.secrets.set', {
    name: 'everything',
    env: { PLAIN_SETTING: 'shown in full', SERVER_TOKEN: 'tok-kept-in-the-keyring' },
    headers: {},
  });
  const stored = await session.run('secret-tool', ['lookup', 'server', 'everything']);
  assert.ok(stored.includes('tok-kept-in-the-keyring'), 'the values live in the Secret Service');

  const start = await beginOperation(page, 'mcp.start', { name: 'everything' });
  const texts = (await pressDialog(session, 'Approve')).join('\n');
  assert.ok(texts.includes("PLAIN_SETTING='shown in full'"), texts);
  assert.ok(texts.includes('SERVER_TOKEN=••••••••'), 'a credential is masked in the dialog');
  assert.ok(!texts.includes('tok-kept-in-the-keyring'));
  assert.ok(!texts.includes('OPENAI_API_KEY'));
  assert.equal((await settled(page, start)).server.state, 'ready');

  const call = await operation(page, 'mcp.call', {
    callId: 'env-1',
    server: 'everything',
    tool: 'get-env',
    arguments: {},
  });
  assert.equal(call.outcome, 'done', call.message);
  const seen = JSON.parse(call.result.content[0].text);
  const allowed = /^(HOME|USER|LOGNAME|PATH|SHELL|LANG|LC_.*|TMPDIR|XDG_.*)$/;
  const extra = Object.keys(seen).filter(
    (name) => !allowed.test(name) && !['PLAIN_SETTING', 'SERVER_TOKEN'].includes(name),
  );
  assert.deepEqual(extra, [], 'nothing else of Kestry’s environment arrives');
  assert.equal(seen.OPENAI_API_KEY, undefined);
  assert.equal(seen.SERVER_TOKEN, 'tok-kept-in-the-keyring');
  assert.equal(seen.PLAIN_SETTING, 'shown in full');
  assert.equal(seen.LC_TIME, 'C.UTF-8');
  assert.equal(seen.HOME, session.home);
  assert.equal(typeof call.durationMs, 'number');
});

test('the filesystem and memory servers reach ready; an unknown command fails plainly', async (t) => {
  const { session, page } = await openDesktop(t, { name: 'mcp-reference', accessibility: true, window: 'kestry' });
  const shared = join(session.root, 'shared-folder');
  const memoryFolder = join(session.root, 'memory');
  await mkdir(shared, { recursive: true });
  await mkdir(memoryFolder, { recursive: true });
  await writeFile(join(shared, 'note.txt'), 'hello from the test');
  const memoryFile = join(memoryFolder, 'memory.jsonl');
  const servers = [
    setting('filesystem', { command: 'node', args: [REFERENCE.filesystem, shared] }),
    setting('memory', { command: NODE, args: [REFERENCE.memory], env: { MEMORY_FILE_PATH: memoryFile } }),
    setting('missing', { command: 'kestry-no-such-server', args: ['--stdio'] }),
  ];
  await operation(page, 'mcp.configure', { servers });
  const tools = await beginOperation(page, 'mcp.tools');
  // One dialog at a time, in the order of the configuration; the unknown
  // command fails before any dialog.
  for (const name of ['filesystem', 'memory']) {
    const texts = (await pressDialog(session, 'Approve')).join('\n');
    assert.ok(texts.includes(`“${name}”`), `the dialog names ${name}: ${texts}`);
  }
  const answer = await settled(page, tools);
  const byName = Object.fromEntries(answer.servers.map((s) => [s.name, s]));
  assert.equal(byName.filesystem.state, 'ready', byName.filesystem.message);
  assert.equal(byName.memory.state, 'ready', byName.memory.message);
  assert.equal(byName.missing.state, 'failed');
  assert.match(byName.missing.message, /kestry-no-such-server.*was not found/);

  for (const [name, args, env] of [
    ['filesystem', [REFERENCE.filesystem, shared], {}],
    ['memory', [REFERENCE.memory], { MEMORY_FILE_PATH: memoryFile }],
  ]) {
    const direct = await listToolsDirectly(args, { env });
    const listed = answer.tools.filter((tool) => tool.server === name).map((tool) => tool.name);
    assert.deepEqual(listed.sort(), direct.sort(), `${name}'s tools`);
  }

  const read = await operation(page, 'mcp.call', {
    callId: 'read-1',
    server: 'filesystem',
    tool: 'read_text_file',
    arguments: { path: join(shared, 'note.txt') },
  });
  assert.equal(read.outcome, 'done', read.message);
  assert.match(JSON.stringify(read.result.content), /hello from the test/);

  const remembered = await operation(page, 'mcp.call', {
    callId: 'memory-1',
    server: 'memory',
    tool: 'create_entities',
    arguments: { entities: [{ name: 'Kestry', entityType: 'program', observations: ['tested'] }] },
  });
  assert.equal(remembered.outcome, 'done', remembered.message);
  assert.match(await readFile(memoryFile, 'utf8'), /Kestry/, 'the memory file is the one configured');
});

test('without a keyring the values work for this run only, the page is told, and nothing is written', async (t) => {
  const { session, page } = await openDesktop(t, { name: 'mcp-no-keyring', accessibility: true, window: 'kestry' });
  const entry = { command: 'node', args: [REFERENCE.everything], env: { SERVER_TOKEN: null } };
  await operation(page, 'mcp.configure', { servers: [setting('everything', entry)] });
  await assert.rejects(
    operation(page, 'mcp.secrets.set', { name: 'everything', env: { SERVER_TOKEN: 'tok-memory-only' }, headers: {} }),
    /keyring is not available.*kept for this run only/,
  );
  const start = await beginOperation(page, 'mcp.start', { name: 'everything' });
  await pressDialog(session, 'Approve');
  assert.equal((await settled(page, start)).server.state, 'ready');
  const call = await operation(page, 'mcp.call', { callId: 'env-2', server: 'everything', tool: 'get-env' });
  assert.equal(JSON.parse(call.result.content[0].text).SERVER_TOKEN, 'tok-memory-only');

  const written = await session
    .run('grep', ['-rl', '--binary-files=text', 'tok-memory-only', session.configHome, session.dataHome, session.home])
    .catch((error) => (error.code === 1 ? '' : Promise.reject(error)));
  assert.equal(written, '', 'the value is in no file');
});
