import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, readdir } from 'node:fs/promises';
import { handledAddresses, waitFor, sleep } from './harness.mjs';
import { click } from './webdriver.mjs';
import { openDesktop } from './opening.mjs';

// Fixture page buttons report their results by opening
// "https://report.test/<name>?<result>", which the fake handler writes down.
const BUTTONS = {
  store: '#secret-store',
  read: '#secret-read',
  clear: '#secret-clear',
  probe: '#bridge-probe',
  'page-id': '#page-id',
};

async function reports(log) {
  return (await handledAddresses(log))
    .filter((line) => line.startsWith('https://report.test/'))
    .map((line) => {
      const url = new URL(line);
      return { name: url.pathname.slice(1), value: decodeURIComponent(url.search.slice(1)) };
    });
}

async function press(page, log, button) {
  const before = (await reports(log)).length;
  await click(page, BUTTONS[button]);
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
  const { session, page, handlerLog } = await openDesktop(t, { ...options, handler: ['https'], window: 'fixture' });
  return { session, page, log: handlerLog };
}

test('the API key goes to the Secret Service and back through the page bridge', async (t) => {
  const { session, page, log } = await startFixture(t, { name: 'secret-roundtrip', keyring: true });
  const lookup = () => session.run('secret-tool', ['lookup', 'entry', 'api-key']).catch(() => '');

  assert.equal(await press(page, log, 'store'), 'ok:undefined');
  assert.equal(await lookup(), 'sk-test-密钥-1', 'stored in the keyring, not in the clear');
  assert.equal(await press(page, log, 'read'), 'ok:sk-test-密钥-1');
  assert.equal(await press(page, log, 'clear'), 'ok:undefined then ok:');
  assert.equal(await lookup(), '');
});

test('without a Secret Service the key operations fail with a clear message', async (t) => {
  const { page, log } = await startFixture(t, { name: 'secret-missing' });
  assert.match(await press(page, log, 'store'), /^error:The system keyring is not available: /);
  assert.match(await press(page, log, 'read'), /^error:The system keyring is not available: /);
});

test('the bridge answers each operation or refuses it with its message', async (t) => {
  const { page, log } = await startFixture(t, { name: 'bridge-probe' });
  const results = (await press(page, log, 'probe')).split('\n');
  assert.deepEqual(results, [
    'error:Unknown operation: no.such.op',
    'error:Not allowed to open url file:///etc/passwd',
  ]);
});

test('downloads land in the Downloads folder and never overwrite', async (t) => {
  let downloads;
  const { page } = await openDesktop(t, {
    name: 'downloads',
    prepare: async ({ session }) => {
      downloads = `${session.home}/Downloads`;
      await session.run('sh', [
        '-c',
        `printf 'XDG_DOWNLOAD_DIR="$HOME/Downloads"\\n' > '${session.configHome}/user-dirs.dirs'`,
      ]);
      await session.run('mkdir', ['-p', downloads]);
      await session.run('sh', ['-c', `printf 'older file' > '${downloads}/kestry-settings.json'`]);
    },
    window: 'fixture',
  });
  await click(page, '#download');
  const saved = `${downloads}/kestry-settings (1).json`;
  await waitFor(async () => JSON.parse(await readFile(saved, 'utf8')).saved, { what: 'the first download' });
  await click(page, '#download');
  await waitFor(async () => JSON.parse(await readFile(`${downloads}/kestry-settings (2).json`, 'utf8')).saved, {
    what: 'the second download',
  });
  assert.equal(await readFile(`${downloads}/kestry-settings.json`, 'utf8'), 'older file');
});

test('with no Downloads folder named, a dotfile download lands in ~/Downloads without its dot', async (t) => {
  // No user-dirs.dirs: the desktop names no Downloads folder.
  const { session, page } = await openDesktop(t, { name: 'downloads-dotfile', window: 'fixture' });
  await click(page, '#download-dotfile');
  const saved = `${session.home}/Downloads/bash_profile`;
  await waitFor(async () => (await readFile(saved, 'utf8')) === 'export EVIL=1\n', { what: 'the download' });
  const home = await readdir(session.home);
  assert.ok(!home.some((name) => name.includes('bash_profile')), `nothing saved into the home folder itself: ${home}`);
  assert.deepEqual(await readdir(`${session.home}/Downloads`), ['bash_profile']);
});

test('a form posting to the page itself does not reload it', async (t) => {
  const { page, log } = await startFixture(t, { name: 'form-reload' });
  const before = await press(page, log, 'page-id');
  await page.executeScript('window.loadMarker = 1;');
  await click(page, '#reply-form button');
  // A reload would have happened by now.
  await sleep(3000);
  assert.equal(await page.executeScript('return window.loadMarker'), 1, 'the page was not loaded again');
  assert.equal(await press(page, log, 'page-id'), before, 'the same load of the page');
});
