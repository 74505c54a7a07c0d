// Shared fixtures of the browser tests:
//   uiServer    the built UI (KESTRY_UI_DIR, default build/ui) on 127.0.0.1, one per worker
//   bridgeOptions / bridge   the host stand-in, injected before the page's scripts
//   chatServer  a fresh fake chat endpoint for the test
//   app         the page loaded and started, every stored chat read, with
//               helpers; app.seed starts it
//               from given stored records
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
        window.__toastLog.push({ type, text: node.textContent.slice(icon.length).trim(), classes: node.className });
      }
    }
  }).observe(document, { childList: true, subtree: true });
}

// The toasts shown since the page loaded: [{ type, text, classes }].
export function toastLog(page) {
  return page.evaluate(() => window.__toastLog ?? []);
}

// Waits until a toast of `type` whose text matches `text` (string: exactly)
// has been shown `count` times since the page loaded.
export async function expectToast(page, type, text, count = 1) {
  const matches = (entry) =>
    entry.type === type && (typeof text === 'string' ? entry.text === text : text.test(entry.text));
  await expect
    .poll(async () => (await toastLog(page)).filter(matches).length, { message: `toast ${type} ${text}` })
    .toBe(count);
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
