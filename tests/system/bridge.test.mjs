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
  pageCondition,
  saveSettings,
  shown,
  startWebDriven,
  Key,
} from './webdriver.mjs';
import { openDesktop, closeAndExpectExit, makeDownloadsFolder } from './opening.mjs';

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

// A locked keyring, as a screen lock or a timeout leaves it. The test
// session has no bus activation, so the desktop's unlock prompter, which
// gnome-keyring asks for the password, is started by hand; it quits once
// it has had nothing to ask for about ten seconds, hence just before each
// use.
const UNLOCK_PROMPT = 'Unlock Login Keyring';
// The password the harness unlocks its keyring with.
const KEYRING_PASSWORD = 'test-password';

async function lockKeyring(session) {
  await session.run('dbus-send', [
    '--session',
    '--print-reply',
    '--dest=org.freedesktop.secrets',
    '/org/freedesktop/secrets',
    'org.freedesktop.Secret.Service.Lock',
    'array:objpath:/org/freedesktop/secrets/collection/login',
  ]);
}

async function startUnlockPrompter(session) {
  const owned = () => session.busNameOwned('org.gnome.keyring.SystemPrompter');
  if (await owned()) return;
  session.spawn('/usr/libexec/gcr-prompter', [], { name: 'gcr-prompter' });
  await waitFor(owned, { what: 'the unlock prompter' });
}

// Answers the unlock prompt `id` as a user does: the password and Enter,
// or Escape to dismiss it.
async function answerUnlockPrompt(session, id, answer) {
  await session.run('xdotool', ['windowactivate', '--sync', id]);
  if (answer === 'unlock') {
    await session.type(KEYRING_PASSWORD);
    await session.key('Return');
  } else {
    await session.key('Escape');
  }
  await waitFor(async () => !(await session.isViewable(id)), { what: 'the unlock prompt to close' });
}

// Sends one message to the host from the page without waiting for the
// answer, which may wait on a prompt; `bridgeOutcome` reads it later.
async function sendFromPage(page, name, message) {
  await page.executeScript(
    `const [name, message] = arguments;
     window.bridgeOutcomes ??= {};
     window.webkit.messageHandlers.kestry.postMessage(message).then(
       (value) => { window.bridgeOutcomes[name] = 'ok:' + (value === undefined ? 'undefined' : value); },
       (error) => { window.bridgeOutcomes[name] = 'error:' + (error.message ?? error); });`,
    name,
    message,
  );
}

const answerTo = (page, name) => page.executeScript('return window.bridgeOutcomes?.[arguments[0]] ?? null', name);

const bridgeOutcome = (page, name) =>
  pageCondition(page, 'return window.bridgeOutcomes?.[arguments[0]]', {
    args: [name],
    timeout: 60000,
    what: `the answer to ${name}`,
  });

// The unlock prompt's window once the page's message `name` has brought it
// up; an answer that comes first, without asking, is the fault itself.
async function unlockPromptFor(session, page, name) {
  const seen = await waitFor(
    async () => {
      const [id] = await session.windowsNamed(UNLOCK_PROMPT);
      if (id) return { id };
      const answer = await answerTo(page, name);
      return answer === null ? undefined : { answer };
    },
    { timeout: 60000, what: 'the unlock prompt' },
  );
  assert.equal(seen.answer, undefined, 'the host answered without asking to unlock the keyring');
  return seen.id;
}

// A search lists a locked item, each item under a "[/path]" heading,
// without its secret.
const LISTED_ITEM = /^\[\//m;

// The key stored, then the keyring locked: emptying the key must unlock it
// rather than delete nothing and answer that all went well.
async function startWithLockedKey(t, name) {
  const { session, page, log } = await startFixture(t, { name, keyring: true });
  assert.equal(await press(page, log, 'store'), 'ok:undefined');
  await lockKeyring(session);
  const locked = await keyringEntries(session);
  assert.match(locked, LISTED_ITEM, 'the key is still listed');
  assert.ok(!locked.includes('sk-test-密钥-1'), `the keyring is locked: ${locked}`);
  return { session, page };
}

test('a key emptied while the keyring is locked is deleted once the user unlocks it', async (t) => {
  const { session, page } = await startWithLockedKey(t, 'secret-locked-unlocked');
  await startUnlockPrompter(session);
  await sendFromPage(page, 'empty', { op: 'secret.set', value: '' });
  await answerUnlockPrompt(session, await unlockPromptFor(session, page, 'empty'), 'unlock');
  assert.equal(await bridgeOutcome(page, 'empty'), 'ok:undefined');
  assert.equal(await keyringEntries(session), '', 'nothing left in the keyring, locked or not');
});

test('a key emptied while the user keeps the keyring locked is reported as still stored', async (t) => {
  const { session, page } = await startWithLockedKey(t, 'secret-locked-dismissed');
  await startUnlockPrompter(session);
  await sendFromPage(page, 'empty', { op: 'secret.set', value: '' });
  await answerUnlockPrompt(session, await unlockPromptFor(session, page, 'empty'), 'dismiss');
  assert.match(await bridgeOutcome(page, 'empty'), /^error:The system keyring is locked: /);

  // Still there, secret and all, once the keyring is unlocked.
  await startUnlockPrompter(session);
  const search = session.spawn('secret-tool', ['search', '--all', '--unlock', 'entry', 'api-key']);
  await answerUnlockPrompt(session, await session.findWindow(UNLOCK_PROMPT), 'unlock');
  await search.waitExit(30000);
  assert.match(search.stdout, /^secret = sk-test-密钥-1$/m);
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
      downloads = await makeDownloadsFolder(session);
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
