import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, readdir } from 'node:fs/promises';
import { DesktopSession, waitFor, waitForRenderedPage, sleep } from './harness.mjs';

// Fixture page buttons (x 620-1020, 70 high) report their results by opening
// "https://report.test/<name>?<result>", which the fake handler writes down.
const BUTTONS = { store: 55, read: 145, delete: 235, probe: 325, 'page-id': 595 };

async function reports(log) {
  let text = '';
  try {
    text = await readFile(log, 'utf8');
  } catch {
    /* nothing yet */
  }
  return text
    .split('\n')
    .filter((line) => line.startsWith('https://report.test/'))
    .map((line) => {
      const url = new URL(line);
      return { name: url.pathname.slice(1), value: decodeURIComponent(url.search.slice(1)) };
    });
}

async function press(session, id, log, button) {
  const before = (await reports(log)).length;
  await session.clickAt(id, 700, BUTTONS[button]);
  const all = await waitFor(
    async () => {
      const list = await reports(log);
      return list.length > before ? list : undefined;
    },
    { what: `the ${button} button's report` },
  );
  assert.equal(all.at(-1).name, button);
  return all.at(-1).value;
}

async function startFixture(t, options) {
  const session = await DesktopSession.start(options);
  t.after(() => session.stop());
  const log = await session.installFakeHandler(['https']);
  session.launchKestry({ fixture: true });
  const id = await session.findWindow();
  await waitForRenderedPage(session, id, 'fixture');
  return { session, id, log };
}

test('the API key goes to the Secret Service and back through the page bridge', async (t) => {
  const { session, id, log } = await startFixture(t, { name: 'secret-roundtrip', keyring: true });
  const lookup = () => session.run('secret-tool', ['lookup', 'entry', 'api-key']).catch(() => '');

  assert.equal(await press(session, id, log, 'store'), 'ok:undefined');
  assert.equal(await lookup(), 'sk-test-密钥-1', 'stored in the keyring, not in the clear');
  assert.equal(await press(session, id, log, 'read'), 'ok:sk-test-密钥-1');
  assert.equal(await press(session, id, log, 'delete'), 'ok:undefined then ok:');
  assert.equal(await lookup(), '');
});

test('without a Secret Service the key operations fail with a clear message', async (t) => {
  const { session, id, log } = await startFixture(t, { name: 'secret-missing' });
  assert.match(await press(session, id, log, 'store'), /^error:The system keyring is not available: /);
  assert.match(await press(session, id, log, 'read'), /^error:The system keyring is not available: /);
});

test('the bridge answers each operation or refuses it with its message', async (t) => {
  const { session, id, log } = await startFixture(t, { name: 'bridge-probe' });
  const results = (await press(session, id, log, 'probe')).split('\n');
  assert.deepEqual(results, [
    'error:Unknown operation: no.such.op',
    'ok:.window-state.json',
    'error:Invalid state flags bits: 64',
    "error:Couldn't find window with label: settings",
    'error:Not allowed to open url file:///etc/passwd',
    'error:Not allowed to open url https://example.com/',
    'ok:undefined',
  ]);
  // The page's save wrote the file while the window is open.
  const table = JSON.parse(await session.readConfigFile('com.kestry.app', '.window-state.json'));
  assert.equal(table.main.visible, true);
  assert.equal(table.main.width, 1200);
});

test('downloads land in the Downloads folder and never overwrite', async (t) => {
  const session = await DesktopSession.start({ name: 'downloads' });
  t.after(() => session.stop());
  const downloads = `${session.home}/Downloads`;
  await session.run('sh', [
    '-c',
    `printf 'XDG_DOWNLOAD_DIR="$HOME/Downloads"\\n' > '${session.configHome}/user-dirs.dirs'`,
  ]);
  await session.run('mkdir', ['-p', downloads]);
  await session.run('sh', ['-c', `printf 'older file' > '${downloads}/kestry-settings.json'`]);

  session.launchKestry({ fixture: true });
  const id = await session.findWindow();
  await waitForRenderedPage(session, id, 'downloads');
  await session.clickAt(id, 700, 415);
  const saved = `${downloads}/kestry-settings (1).json`;
  await waitFor(async () => JSON.parse(await readFile(saved, 'utf8')).saved, { what: 'the first download' });
  await session.clickAt(id, 700, 415);
  await waitFor(async () => JSON.parse(await readFile(`${downloads}/kestry-settings (2).json`, 'utf8')).saved, {
    what: 'the second download',
  });
  assert.equal(await readFile(`${downloads}/kestry-settings.json`, 'utf8'), 'older file');
});

test('with no Downloads folder named, a dotfile download lands in ~/Downloads without its dot', async (t) => {
  const session = await DesktopSession.start({ name: 'downloads-dotfile' });
  t.after(() => session.stop());
  // No user-dirs.dirs: the desktop names no Downloads folder.
  session.launchKestry({ fixture: true });
  const id = await session.findWindow();
  await waitForRenderedPage(session, id, 'downloads-dotfile');
  await session.clickAt(id, 700, 505);
  const saved = `${session.home}/Downloads/bash_profile`;
  await waitFor(async () => (await readFile(saved, 'utf8')) === 'export EVIL=1\n', { what: 'the download' });
  const home = await readdir(session.home);
  assert.ok(!home.some((name) => name.includes('bash_profile')), `nothing saved into the home folder itself: ${home}`);
  assert.deepEqual(await readdir(`${session.home}/Downloads`), ['bash_profile']);
});

test('a form posting to the page itself does not reload it', async (t) => {
  const { session, id, log } = await startFixture(t, { name: 'form-reload' });
  const before = await press(session, id, log, 'page-id');
  await session.clickAt(id, 820, 685);
  // A reload would have drawn the page again by now.
  await sleep(3000);
  await waitForRenderedPage(session, id, 'form-reload-after');
  assert.equal(await press(session, id, log, 'page-id'), before, 'the same load of the page');
});
