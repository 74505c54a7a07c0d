// Shared fixtures of the browser tests:
//   uiServer    the built UI (KESTRY_UI_DIR, default build/ui) on 127.0.0.1, one per worker
//   bridgeOptions / bridge   the host stand-in, injected before the page's scripts
//   chatServer  a fresh fake chat endpoint for the test
//   app         the page loaded and started, every stored chat read, with
//               helpers; app.seed starts it
//               from given stored records
// and the helpers every test file shares: the toasts shown (toastLog, toasts,
// expectToast, toastMark, toastsSince), the page's state (inMemory) and its
// database (storedItems, expectStored).
import { test as base, expect } from '@playwright/test';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startStaticServer } from './static-server.mjs';
import { startFakeChatServer } from '../support/fake-chat-server.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '..', '..');
const uiDir = path.resolve(process.env.KESTRY_UI_DIR || path.join(repo, 'build', 'ui'));
const bridgeSource = fs.readFileSync(path.join(here, 'bridge-stand-in.js'), 'utf8');

// The stored records' keys, the contract of export, import and the archive.
export const SESSIONS_KEY = 'ai-assistant-sessions';
export const CURRENT_KEY = 'ai-assistant-current-session';
export const SETTINGS_KEY = 'ai-assistant-settings';
export const FEEDBACK_KEY = 'ai-assistant-feedback';

// One chat as the page stores it under SESSIONS_KEY.
export function chatRecord(name, { history = [], pinned = false, timestamp = 1_700_000_000_000 } = {}) {
  return { name, history, pinned, timestamp };
}

// Runs at the start of a load of the app's page, before its own scripts:
// writes the given records into its database (IndexedDB "kestry", one store
// of key -> text). The page's own open of the database queues behind this
// one, and its first transaction behind this write. Each seed runs on one
// load only; reloads after it see what the page itself stored.
function seedOnNextLoad({ token, origin, entries, clear }) {
  if (window !== window.top || location.origin !== origin) return;
  const MARK = 'kestry-test-seeds';
  const done = JSON.parse(sessionStorage.getItem(MARK) ?? '[]');
  if (done.includes(token)) return;
  sessionStorage.setItem(MARK, JSON.stringify([...done, token]));
  const request = indexedDB.open('kestry', 1);
  request.onupgradeneeded = () => request.result.createObjectStore('items');
  request.onerror = () => console.error('test seed: cannot open the database', request.error);
  request.onsuccess = () => {
    const db = request.result;
    const tx = db.transaction('items', 'readwrite');
    const store = tx.objectStore('items');
    if (clear) {
      store.clear();
    } else if (Object.hasOwn(entries, 'ai-assistant-sessions')) {
      // Chats given in the single-key layout replace the chats stored: the
      // page then starts from a profile written that way.
      store.delete('kestry-chat-index');
      store.delete(IDBKeyRange.bound('kestry-chat:', 'kestry-chat:\uffff'));
      store.delete(IDBKeyRange.bound('kestry-image:', 'kestry-image:\uffff'));
    }
    for (const [key, value] of Object.entries(entries)) {
      if (value === null) store.delete(key);
      else store.put(value, key);
    }
    tx.oncomplete = () => db.close();
    tx.onerror = () => console.error('test seed: write refused', tx.error);
    tx.commit();
  };
}

// Keeps every toast the page shows, from its first script on and across
// reloads of one test. A toast leaves after three seconds, which a loaded
// machine can spend between an action and the check; the log keeps what the
// user was told.
function recordToastsInPage() {
  window.__toastLog = [];
  new MutationObserver((records) => {
    for (const record of records) {
      for (const node of record.addedNodes) {
        if (node.nodeType !== 1 || !node.classList.contains('toast-message')) continue;
        const type = ['success', 'error', 'info'].find((kind) => node.classList.contains(kind)) ?? '';
        // The icon's ligature comes first; the message follows it.
        const icon = node.querySelector('.material-symbols-rounded')?.textContent ?? '';
        window.__toastLog.push({ type, text: node.textContent.slice(icon.length).trim() });
      }
    }
  }).observe(document, { childList: true, subtree: true });
}

// The toasts shown since the page loaded: [{ type, text }].
export function toastLog(page) {
  return page.evaluate(() => window.__toastLog ?? []);
}

// The toasts on screen now; for what a toast looks like and how long it stays.
export function toasts(page) {
  return page.locator('#toast-container > .toast-message');
}

const textMatches = (text, shown) => (typeof text === 'string' ? shown === text : text.test(shown));

// Waits until exactly `count` toasts whose text matches `text` (a string:
// the whole text; a RegExp: any match) have been shown since the page
// loaded, every one of them of `type`: a toast with the right words but the
// wrong colour tells the user the opposite.
export async function expectToast(page, type, text, count = 1) {
  await expect
    .poll(
      async () => (await toastLog(page)).filter((toast) => textMatches(text, toast.text)).map((toast) => toast.type),
      { message: `${count} toast(s) ${type}: ${text}` },
    )
    .toEqual(Array(count).fill(type));
}

// A mark in the toast log, for toastsSince: the number shown so far.
export async function toastMark(page) {
  return (await toastLog(page)).length;
}

// The toasts shown after `mark` (the whole log without one), as "type: text".
export async function toastsSince(page, mark = 0) {
  return (await toastLog(page)).slice(mark).map((toast) => `${toast.type}: ${toast.text}`);
}

// A copy of one member of the page's state (window.kestry.state[key]), taken
// as JSON: the page hands out a read-only view, which must not leave it.
export function inMemory(page, key) {
  return page.evaluate((key) => {
    const value = window.kestry.state[key];
    return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
  }, key);
}

// Everything the database holds right now (only the keys that start with
// `prefix`, when given), as { key: text }; a Blob (image data) as
// { blob: its type, url: its data URL }.
export function storedItems(page, prefix = '') {
  return page.evaluate(async (prefix) => {
    const db = await new Promise((resolve, reject) => {
      const request = indexedDB.open('kestry', 1);
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
    const items = await new Promise((resolve, reject) => {
      const out = {};
      const tx = db.transaction('items', 'readonly');
      const range = prefix === '' ? null : IDBKeyRange.bound(prefix, `${prefix}\uffff`);
      const cursor = tx.objectStore('items').openCursor(range);
      cursor.onsuccess = () => {
        const c = cursor.result;
        if (c) {
          out[c.key] = c.value;
          c.continue();
        }
      };
      tx.oncomplete = () => resolve(out);
      tx.onerror = () => reject(tx.error);
    });
    db.close();
    const asUrl = (blob) =>
      new Promise((resolve, reject) => {
        const reader = new FileReader();
        reader.onload = () => resolve(reader.result);
        reader.onerror = () => reject(reader.error);
        reader.readAsDataURL(blob);
      });
    for (const [key, value] of Object.entries(items)) {
      if (value instanceof Blob) items[key] = { blob: value.type, url: await asUrl(value) };
    }
    return items;
  }, prefix);
}

// Waits until the database shows what `check` wants (writes reach it in the
// background).
export async function expectStored(page, check, message) {
  await expect.poll(async () => check(await storedItems(page)), { message }).toBe(true);
}

// Blurs behind the page's glass surfaces cost a software-composited browser
// seconds of CPU for every panel that opens (there is no GPU here). Tests
// that do not look at pixels or drawn styles leave them out; the ones that do
// set `drawEffects`.
function leaveOutBlurs() {
  const style = document.createElement('style');
  style.id = 'test-no-blurs';
  style.textContent = '*, *::before, *::after { backdrop-filter: none !important; filter: none !important; }';
  const place = () => {
    if (!document.documentElement) return false;
    document.documentElement.append(style);
    return true;
  };
  if (place()) return;
  const watch = new MutationObserver(() => {
    if (place()) watch.disconnect();
  });
  watch.observe(document, { childList: true });
}

let seedCount = 0;

// Stores `entries` ({ key: text }, null deletes) for the page's next load;
// `clear` empties the database first.
export async function seedBeforeLoad(page, origin, entries, { clear = false } = {}) {
  seedCount += 1;
  const token = `${process.pid}-${seedCount}`;
  await page.addInitScript(seedOnNextLoad, { token, origin, entries, clear });
}

export const test = base.extend({
  uiServer: [
    async ({}, use) => {
      if (!fs.existsSync(path.join(uiDir, 'index.html'))) {
        throw new Error(`no built UI in ${uiDir}; run node tools/build-ui.mjs or set KESTRY_UI_DIR`);
      }
      const server = await startStaticServer({ uiDir, srcDir: path.join(repo, 'src') });
      await use(server);
      await server.close();
    },
    { scope: 'worker' },
  ],

  baseURL: async ({ uiServer }, use) => {
    await use(uiServer.url);
  },

  // Options for the host stand-in: { refuse: [op...], replies: {op: value}, secret }.
  // Set it with test.use({ bridgeOptions: {...} }); `null` leaves the bridge out.
  bridgeOptions: [{}, { option: true }],

  bridge: [
    async ({ context, bridgeOptions }, use) => {
      if (bridgeOptions !== null) {
        await context.addInitScript({
          content: `{ ${bridgeSource}\ninstallBridge(${JSON.stringify(bridgeOptions)}); }`,
        });
      }
      await use({
        calls: (page) => page.evaluate(() => window.__bridge?.calls ?? []),
      });
    },
    { auto: true },
  ],

  drawEffects: [false, { option: true }],

  effects: [
    async ({ context, drawEffects }, use) => {
      if (!drawEffects) await context.addInitScript(leaveOutBlurs);
      await use();
    },
    { auto: true },
  ],

  toastRecorder: [
    async ({ context }, use) => {
      await context.addInitScript(recordToastsInPage);
      await use();
    },
    { auto: true },
  ],

  chatServer: async ({}, use) => {
    const server = await startFakeChatServer();
    await use(server);
    await server.close();
  },

  // The page loaded and through its start-up sequence.
  app: async ({ page, uiServer }, use) => {
    const errors = [];
    page.on('pageerror', (error) => errors.push(error));
    let opened = false;
    const untilStarted = async (until) => {
      await page.waitForFunction(() => window.kestry?.ready);
      if (until === 'usable') await page.evaluate(() => window.kestry.started);
      else await page.evaluate(() => window.kestry.ready.then(() => window.kestry.loaded));
      // Until the icon font has loaded, an icon is its name as text: a row's
      // controls, shown under the pointer, then stretch over the middle of
      // the row, where a click meant for the row would land on them.
      await page.evaluate(() => document.fonts.load('24px "Material Symbols Rounded"'));
    };
    const app = {
      page,
      errors,
      // `until: 'usable'` returns once the controls are wired and the
      // current chat drawn, before the other chats have been read.
      async open(url = '/', { until = 'loaded' } = {}) {
        opened = true;
        await page.goto(url);
        await untilStarted(until);
      },
      async reload({ until = 'loaded' } = {}) {
        await page.reload();
        await untilStarted(until);
      },
      // Starts the page from the given stored records, as a user's next
      // launch would: the first load when the page is not open yet, a
      // reload otherwise.
      async seed(entries, options = {}) {
        await seedBeforeLoad(page, uiServer.url, entries, options);
        if (opened) await app.reload(options);
        else await app.open('/', options);
      },
      // Imports one UI source module into the page (as the browser would load it).
      importModule(modulePath) {
        return page.evaluate((p) => import(`/src/public/scripts/${p}`).then(() => true), modulePath);
      },
    };
    await use(app);
  },
});

export { expect };
