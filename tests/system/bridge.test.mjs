import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, readdir } from 'node:fs/promises';
import { join } from 'node:path';
import { handledAddresses, waitFor, sleep } from './harness.mjs';
import {
  click,
  clickElement,
  openDataManagement,
  fill,
  saveSettings,
  shown,
  startWebDriven,
  Key,
} from './webdriver.mjs';
import { openDesktop, closeAndExpectExit } from './opening.mjs';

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

// What the keyring holds under the key's attributes, secrets included; empty
// when it holds nothing. Unlike a lookup, a failing search is an error here.
const keyringEntries = (session) => session.run('secret-tool', ['search', '--all', 'entry', 'api-key']);

// Files under `folder` whose bytes hold `text` in UTF-8 or in UTF-16 (the
// web view's databases keep text in either).
async function filesHolding(folder, text) {
  const needles = [Buffer.from(text, 'utf8'), Buffer.from(text, 'utf16le')];
  const found = [];
  for (const entry of await readdir(folder, { recursive: true, withFileTypes: true })) {
    if (!entry.isFile()) continue;
    const file = join(entry.parentPath, entry.name);
    const bytes = await readFile(file).catch(() => Buffer.alloc(0));
    if (needles.some((needle) => bytes.includes(needle))) found.push(file);
  }
  return found;
}

// The one way the settings forget a key: the user empties the field and
// saves. Nothing may stay in the keyring, and the next start must not bring
// the key back from anywhere.
test('a key emptied in the settings is gone from the keyring and stays gone after a restart', async (t) => {
  const key = 'sk-emptied-钥匙-2';
  const { session, kestry, id, page } = await openDesktop(t, { name: 'key-emptied', keyring: true, window: 'kestry' });
  await openDataManagement(page);
  await fill(page, '#api-key', key);
  await saveSettings(page);
  await waitFor(async () => (await keyringEntries(session)).includes(key), { what: 'the key in the keyring' });

  await openDataManagement(page);
  const field = await shown(page, '#api-key');
  await clickElement(page, field, { what: 'the key field' });
  await field.sendKeys(Key.END, Key.chord(Key.SHIFT, Key.HOME), Key.BACK_SPACE);
  await page.wait(async () => (await field.getProperty('value')) === '', 10000, 'the key field to be empty');
  await saveSettings(page);
  await waitFor(async () => (await keyringEntries(session)) === '', { what: 'the keyring to let go of the key' });

  await closeAndExpectExit(session, kestry, id);
  const again = await startWebDriven(session);
  await openDataManagement(again.page);
  assert.equal(await (await shown(again.page, '#api-key')).getProperty('value'), '', 'the field after a restart');
  assert.equal(await keyringEntries(session), '', 'the keyring after a restart');
  for (const folder of [session.configHome, session.dataHome, session.cacheHome]) {
    assert.deepEqual(await filesHolding(folder, key), [], `the key in the clear under ${folder}`);
  }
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
