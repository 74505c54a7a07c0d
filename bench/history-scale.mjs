#!/usr/bin/env node
// What a large history costs in Chromium, for Kestry and, in the same run,
// for the single-key layout (every chat in one record, the whole map written
// on each save) as the UI stood at a given revision. For histories of about
// 10, 50 and 200 MB (a third to a half of it inline images, one chat of 500
// messages), each layout gets a fresh on-disk profile and prints:
//   - the first start (for Kestry, the move to one record per chat);
//   - start-up, from navigation to a usable page (controls wired, current
//     chat drawn), median of five, each in a browser started anew on the
//     profile, and (for Kestry, which reads the other chats after that) to
//     every chat read;
//   - a turn's main-thread time (median of three), the part of it that grows
//     with history (the same turns on an empty profile subtracted), and the
//     saves' own time as the page measures it (Kestry only);
//   - the switch to the 500-message chat, up to its layout (median and worst
//     of five);
//   - search keystrokes (a word typed letter by letter), up to the list's
//     layout: median and worst;
//   - the database size the browser reports.
// Then two histories of their own, against the last revision before chats
// kept versions (--versions-baseline-rev):
//   - search: 1,000 chats of 50 messages; the main-thread work of each
//     search keystroke typed two seconds after the page is usable, and again
//     two seconds after the same chats are imported from a file;
//   - versions: one chat of 500 turns with three replies to every prompt;
//     switching a reply near the end and near the top (main-thread work up
//     to the layout of what changed, median of five) and the save that
//     follows; the baseline, which has no versions, shows the same path, and
//     its figure is the switch to that chat from another.
//
//   node bench/history-scale.mjs [--sizes 10,50,200] [--baseline-rev REV] [--no-baseline]
//                                [--search-chats 1000] [--version-turns 500]
//                                [--versions-baseline-rev REV] [--skip-sizes] [--skip-versions] [--skip-search]
//                                [--skip-version-chat]
//                                [--profile-turn] [--profile-search] [--profile-switch] [--profile-versions]
//                                [--timeline-turn]
//
// Prints figures only; it asserts nothing.
import { chromium } from '@playwright/test';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startStaticServer } from '../tests/ui/static-server.mjs';
import { startFakeChatServer, ollamaStream } from '../tests/support/fake-chat-server.mjs';
import { CHROMIUM_LAUNCH } from '../tests/support/chromium.mjs';
import { topSelfTimes } from './cpu-profile.mjs';
import { seedHistory } from '../tests/support/history-seed.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const option = (name, fallback) => {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 && process.argv[at + 1] ? process.argv[at + 1] : fallback;
};
const sizes = option('sizes', '10,50,200').split(',').map(Number);
// The last revision that stored every chat under one key.
const baselineRev = option('baseline-rev', '2ed0678');
// The last revision before chats kept versions of their messages.
const versionsBaselineRev = option('versions-baseline-rev', '7429470');
const searchChats = Number(option('search-chats', '1000'));
const versionTurns = Number(option('version-turns', '500'));

function buildUi(sourceDir, outDir) {
  execFileSync('node', [path.join(sourceDir, 'tools', 'build-ui.mjs'), '--out', outDir], {
    cwd: sourceDir,
    stdio: 'ignore',
  });
}

// The baseline's sources, unpacked from git beside the repository's own
// node_modules, and built like the current UI.
function baselineSources(work, rev = baselineRev) {
  const dir = path.join(work, `baseline-src-${rev}`);
  fs.mkdirSync(dir, { recursive: true });
  execFileSync('sh', [
    '-c',
    `git -C "${repo}" archive ${rev} src tools package.json CMakeLists.txt | tar -x -C "${dir}"`,
  ]);
  fs.symlinkSync(path.join(repo, 'node_modules'), path.join(dir, 'node_modules'));
  return dir;
}

// Notes when start-up has finished, from the page's own promise.
const READY_HOOK = () => {
  let value;
  Object.defineProperty(globalThis, 'kestry', {
    configurable: true,
    get: () => value,
    set: (next) => {
      value = next;
      next?.ready?.then(() => {
        globalThis.__readyAt = performance.now();
      });
      // The baseline has no such promise: it read every chat before it was ready.
      Promise.all([next?.ready, next?.loaded]).then(() => {
        globalThis.__loadedAt = performance.now();
      });
    },
  });
};

let lastAllRead = NaN;

// Start-up to a usable page; then waits until every chat has been read, so
// that what is timed next does not share the main thread with that.
async function startUp(page, url) {
  await page.goto(url);
  await page.waitForFunction(() => globalThis.__readyAt !== undefined, null, { timeout: 0 });
  const usable = await page.evaluate(() => globalThis.__readyAt);
  await page.waitForFunction(() => globalThis.__loadedAt !== undefined, null, { timeout: 0 });
  lastAllRead = await page.evaluate(() => globalThis.__loadedAt);
  return usable;
}

// Main-thread time of top-level tasks in a Chromium trace between two marks.
function mainThreadMs(trace) {
  const events = trace.traceEvents;
  const mark = events.find((e) => e.name === 'kestry-bench-start');
  const end = events.find((e) => e.name === 'kestry-bench-end');
  const onMain = events
    .filter(
      (e) =>
        e.pid === mark.pid &&
        e.tid === mark.tid &&
        e.ph === 'X' &&
        (e.name === 'ThreadControllerImpl::RunTask' || e.name === 'RunTask') &&
        e.ts >= mark.ts &&
        e.ts <= end.ts,
    )
    .sort((a, b) => a.ts - b.ts);
  let busy = 0;
  let until = -Infinity;
  for (const task of onMain) {
    const from = Math.max(task.ts, until);
    const to = task.ts + task.dur;
    if (to > from) busy += to - from;
    until = Math.max(until, to);
  }
  return busy / 1000;
}

// With --NAME on the command line, a CPU profile of what runs until the
// returned function is called, printed as the functions with the most self
// time; otherwise nothing.
async function startProfile(context, page, name) {
  if (!process.argv.includes(`--${name}`)) return async () => {};
  const cdp = await context.newCDPSession(page);
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.start');
  return async () => {
    const { profile } = await cdp.send('Profiler.stop');
    console.log(`  ${name}:`);
    console.log(topSelfTimes(profile, 15));
  };
}

// With --timeline-turn: where the turn's main-thread time went, by trace
// event (time inside nested events of another name counted once, at the
// innermost).
function printTimeline(trace) {
  const events = trace.traceEvents;
  const mark = events.find((e) => e.name === 'kestry-bench-start');
  const onMain = events
    .filter((e) => e.pid === mark.pid && e.tid === mark.tid && e.ph === 'X' && e.ts >= mark.ts)
    .sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const self = new Map();
  const stack = [];
  for (const e of onMain) {
    while (stack.length > 0 && stack.at(-1).ts + stack.at(-1).dur <= e.ts) stack.pop();
    const parent = stack.at(-1);
    if (parent) self.set(parent.name, (self.get(parent.name) ?? 0) - e.dur);
    self.set(e.name, (self.get(e.name) ?? 0) + e.dur);
    stack.push(e);
  }
  console.log('  turn timeline (self ms):');
  console.log(
    [...self]
      .sort((a, b) => b[1] - a[1])
      .slice(0, 18)
      .map(([name, us]) => `    ${(us / 1000).toFixed(1).padStart(7)} ms  ${name}`)
      .join('\n'),
  );
}

let lastSavesMs = NaN;

async function turn(context, page, chat) {
  chat.reply({ body: ollamaStream(['A short ', 'answer.']) });
  // A long current chat draws its older messages after start-up; that work
  // is not the turn's.
  await page.waitForTimeout(1000);
  const before = await page.locator('.chat-list > .message').count();
  const timeline = process.argv.includes('--timeline-turn');
  const categories = ['toplevel', 'blink.user_timing'];
  if (timeline) categories.push('devtools.timeline', 'v8', 'disabled-by-default-devtools.timeline');
  await context.browser().startTracing(page, { categories });
  await page.evaluate(() => {
    performance.clearMeasures('kestry:save');
    window.kestry.benchmark?.watchSaves((start, end) => performance.measure('kestry:save', { start, end }));
    performance.mark('kestry-bench-start');
  });
  const stopProfile = await startProfile(context, page, 'profile-turn');
  await page.locator('.typing-input').fill('one more question');
  await page.keyboard.press('Enter');
  await page.waitForFunction(
    (n) =>
      window.kestry.state.isGenerating === false && document.querySelectorAll('.chat-list > .message').length >= n + 2,
    before,
    { timeout: 0 },
  );
  // The saves' own tasks run after the turn has drawn its end.
  await page.waitForTimeout(300);
  await stopProfile();
  await page.evaluate(() => performance.mark('kestry-bench-end'));
  // The saves' own time, as the page measures it (the baseline does not).
  lastSavesMs = await page.evaluate(() => {
    const saves = performance.getEntriesByName('kestry:save');
    return saves.length > 0 ? saves.reduce((sum, entry) => sum + entry.duration, 0) : NaN;
  });
  const trace = JSON.parse((await context.browser().stopTracing()).toString('utf8'));
  if (timeline) printTimeline(trace);
  return mainThreadMs(trace);
}

// Main-thread work of one user action: its handlers, then the style and
// layout of what it changed (read back at once). Waiting for the next frame
// instead would mostly time headless Chromium's frame pacing.
function timedAction(page, action, argument) {
  return page.evaluate(
    ({ body, arg }) => {
      const run = new Function('arg', body);
      const start = performance.now();
      run(arg);
      void document.querySelector('.chat-list').scrollHeight;
      void document.querySelector('.chat-session-list').scrollHeight;
      return performance.now() - start;
    },
    { body: action, arg: argument },
  );
}

// Start-ups vary by tens of milliseconds from one to the next, the empty
// profile's as much as a large one's.
const START_UPS = 5;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Three turns in a row: the median turn and the median of the saves' own time.
async function threeTurns(context, page, chat) {
  const turns = [];
  const saves = [];
  for (let i = 0; i < 3; i++) {
    turns.push(await turn(context, page, chat));
    saves.push(lastSavesMs);
  }
  return { turnMs: median(turns), savesMs: saves.some(Number.isNaN) ? NaN : median(saves) };
}

// The browser started again on the same profile, as Kestry is on a later
// day. A reload in the running browser would also time the old page's
// teardown and the database's compaction of what was just written, both of
// which grow with the history.
async function relaunch(context, browser, profile) {
  await context?.close();
  const next = await chromium.launchPersistentContext(profile, {
    ...browser,
    viewport: { width: 1280, height: 800 },
  });
  await next.addInitScript(READY_HOOK);
  return { context: next, page: next.pages()[0] ?? (await next.newPage()) };
}

// Start-ups in a browser started anew each time: the median to a usable page,
// and to every chat read.
async function laterStartUps(opened, browser, profile, url) {
  const starts = [];
  const allRead = [];
  for (let i = 0; i < START_UPS; i++) {
    Object.assign(opened, await relaunch(opened.context, browser, profile));
    starts.push(await startUp(opened.page, url));
    allRead.push(lastAllRead);
  }
  return { startUpMs: median(starts), allReadMs: median(allRead) };
}

async function measure(browser, ui, megabytes) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'kestry-history-'));
  const chat = await startFakeChatServer();
  const opened = await relaunch(null, browser, profile);
  try {
    let { context, page } = opened;
    const figures = {};
    if (megabytes === 0) {
      // Settings only: the same turn without any history to save.
      await startUp(page, ui.url);
      await page.evaluate(seedHistory, { megabytes: 0, endpoint: chat.endpoint });
      ({ startUpMs: figures.startUpMs } = await laterStartUps(opened, browser, profile, ui.url));
      ({ turnMs: figures.turnMs } = await threeTurns(opened.context, opened.page, chat));
      return figures;
    }
    await startUp(page, ui.url);
    figures.history = await page.evaluate(seedHistory, { megabytes, endpoint: chat.endpoint });
    figures.firstStartMs = await startUp(page, ui.url);
    // Let the first start's background writes settle.
    await page.waitForTimeout(2000);
    Object.assign(figures, await laterStartUps(opened, browser, profile, ui.url));
    ({ context, page } = opened);
    ({ turnMs: figures.turnMs, savesMs: figures.savesMs } = await threeTurns(context, page, chat));
    await page.locator('#sidebar-toggle-button').click();
    // Five switches to the big chat, each from another chat whose drawing has
    // settled: one alone would say more about the garbage collector's timing.
    const switches = [];
    const stopSwitchProfile = await startProfile(context, page, 'profile-switch');
    for (let i = 0; i < 5; i++) {
      if (i > 0) {
        await page.evaluate((big) => {
          [...document.querySelectorAll('[data-session-id]')].find((row) => row.dataset.sessionId !== big).click();
        }, figures.history.big);
        await page.waitForTimeout(1000);
      }
      switches.push(
        await timedAction(page, 'document.querySelector(`[data-session-id="${arg}"]`).click()', figures.history.big),
      );
      await page.waitForTimeout(1000);
    }
    await stopSwitchProfile();
    figures.switchMs = { median: median(switches), worst: Math.max(...switches) };
    const stopSearchProfile = await startProfile(context, page, 'profile-search');
    const keystrokes = [];
    let typed = '';
    for (const letter of 'garden') {
      typed += letter;
      keystrokes.push(
        await timedAction(
          page,
          `const box = document.querySelector('#session-search'); box.value = arg; box.dispatchEvent(new Event('input', { bubbles: true }));`,
          typed,
        ),
      );
    }
    figures.searchMs = { median: median(keystrokes), worst: Math.max(...keystrokes) };
    await stopSearchProfile();
    // Away and back: the time until every message of the big chat is drawn,
    // where the switch above counts what is shown at once.
    figures.switchAllMs = await page.evaluate(async (big) => {
      const rows = [...document.querySelectorAll('[data-session-id]')];
      rows.find((row) => row.dataset.sessionId !== big).click();
      const start = performance.now();
      document.querySelector(`[data-session-id="${big}"]`).click();
      const count = () => document.querySelectorAll('.chat-list > .message').length;
      for (let last = -1; count() !== last;) {
        last = count();
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      return performance.now() - start - 50;
    }, figures.history.big);
    await page.waitForTimeout(1000);
    figures.usageMB = (await page.evaluate(() => navigator.storage.estimate())).usage / 1024 / 1024;
    return figures;
  } finally {
    await opened.context.close();
    await chat.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

// Runs in the page: `chats` chats of 50 messages of varied text, in the
// single-key layout; returns the same map as text, for an import.
function seedManyChats({ chats, endpoint }) {
  let seed = 7;
  const random = () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
  };
  const words = ['model', 'token', 'stream', 'answer', 'python', 'render', 'river', 'matrix', 'kernel', 'window'];
  const paragraph = (n) => Array.from({ length: n }, () => words[Math.floor(random() * words.length)]).join(' ');
  const sessions = {};
  let time = 1_700_000_000_000;
  for (let c = 0; c < chats; c++) {
    const history = [];
    for (let m = 0; m < 50; m++) {
      time += 1000;
      history.push(
        m % 2 === 0
          ? { role: 'user', content: `Question ${m}: ${paragraph(30)}?`, timestamp: time }
          : { role: 'assistant', content: `## Answer ${m}\n\n${paragraph(150)}`, thinking: null, timestamp: time },
      );
    }
    sessions[`session_${time}`] = { name: `Chat ${c + 1}`, history, pinned: false, timestamp: time - 50_000 };
  }
  const text = JSON.stringify(sessions);
  const settings = { apiEndpoint: endpoint, model: 'bench', customModels: ['bench'], enableAnimations: false };
  return new Promise((resolve, reject) => {
    const request = indexedDB.open('kestry', 1);
    request.onupgradeneeded = () => request.result.createObjectStore('items');
    request.onerror = () => reject(request.error);
    request.onsuccess = () => {
      const db = request.result;
      const tx = db.transaction('items', 'readwrite');
      const store = tx.objectStore('items');
      store.clear();
      store.put(text, 'ai-assistant-sessions');
      store.put(Object.keys(sessions).at(-1), 'ai-assistant-current-session');
      store.put(JSON.stringify(settings), 'ai-assistant-settings');
      tx.oncomplete = () => {
        db.close();
        resolve({ megabytes: text.length / 1024 / 1024 });
      };
      tx.onerror = () => reject(tx.error);
    };
  });
}

// A word typed letter by letter into the search field, each keystroke's
// main-thread work read from a trace up to a second after it: a search that
// answers in slices counts every slice.
async function typeSearch(context, page, word) {
  const times = [];
  await page.evaluate(() => {
    const box = document.querySelector('#session-search');
    box.value = '';
    box.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await page.waitForTimeout(500);
  let typed = '';
  for (const letter of word) {
    typed += letter;
    await context.browser().startTracing(page, { categories: ['toplevel', 'blink.user_timing'] });
    await page.evaluate((text) => {
      performance.mark('kestry-bench-start');
      const box = document.querySelector('#session-search');
      box.value = text;
      box.dispatchEvent(new Event('input', { bubbles: true }));
    }, typed);
    await page.waitForTimeout(1000);
    await page.evaluate(() => performance.mark('kestry-bench-end'));
    times.push(mainThreadMs(JSON.parse((await context.browser().stopTracing()).toString('utf8'))));
  }
  return times;
}

// How long after `since` (page time) search had what it needs; NaN for a UI
// without the seam.
async function searchReadyAfter(page, since) {
  const has = await page.evaluate(() => typeof window.kestry.benchmark.searchReady === 'function');
  if (!has) return NaN;
  await page.waitForFunction(() => window.kestry.benchmark.searchReady(), null, { timeout: 0, polling: 20 });
  return (await page.evaluate(() => performance.now())) - since;
}

// Its last letters match nothing, so that each of those keystrokes reads
// every message of every chat.
const SEARCHED = 'windows';

async function measureSearch(ui, endpoint) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'kestry-search-'));
  const { context, page } = await relaunch(null, CHROMIUM_LAUNCH, profile);
  try {
    await startUp(page, ui.url);
    const seeded = await page.evaluate(seedManyChats, { chats: searchChats, endpoint });
    await startUp(page, ui.url);
    await page.waitForTimeout(3000);
    const usableAt = await startUp(page, ui.url);
    await page.locator('#sidebar-toggle-button').click();
    const readyAfterStart = await searchReadyAfter(page, usableAt);
    await page.waitForTimeout(2000);
    const afterStart = await typeSearch(context, page, SEARCHED);
    // The same chats from a file, through the Import Chats button.
    const file = path.join(profile, 'chats.json');
    const text = await page.evaluate(() => JSON.stringify(window.kestry.state.sessions, null, 2));
    fs.writeFileSync(file, text);
    await page.evaluate(() => {
      const box = document.querySelector('#session-search');
      box.value = '';
      box.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await page.locator('#settings-button').click();
    await page.locator('.settings-nav-item[data-section="data-management"]').click();
    const chooser = page.waitForEvent('filechooser');
    await page.locator('#import-all-chats-btn').click();
    await (await chooser).setFiles(file);
    const importedAt = await page.evaluate(() => performance.now());
    await page.waitForFunction(() => document.body.textContent.includes('对话导入成功'), null, { timeout: 0 });
    await page.keyboard.press('Escape');
    const readyAfterImport = await searchReadyAfter(page, importedAt);
    await page.waitForTimeout(2000);
    const afterImport = await typeSearch(context, page, SEARCHED);
    return { seeded, afterStart, afterImport, readyAfterStart, readyAfterImport };
  } finally {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

// Runs in the page: one chat of `turns` turns, three replies to each prompt
// (the last one shown), written as one record per chat with its index, and a
// small chat to switch from.
function seedVersionedChat({ turns, endpoint }) {
  const words = ['model', 'token', 'stream', 'answer', 'python', 'render', 'river', 'matrix'];
  let seed = 3;
  const paragraph = (n) =>
    Array.from({ length: n }, () => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return words[seed % words.length];
    }).join(' ');
  let time = 1_700_000_000_000;
  let next = 1;
  const history = [];
  const others = [];
  let parent = null;
  for (let t = 0; t < turns; t++) {
    time += 1000;
    const prompt = { id: String(next++), role: 'user', content: `Question ${t}: ${paragraph(25)}?`, timestamp: time };
    history.push(prompt);
    for (let v = 0; v < 3; v++) {
      time += 1000;
      const reply = {
        id: String(next++),
        role: 'assistant',
        content: `## Answer ${t}.${v}\n\n${paragraph(120)}`,
        thinking: null,
        timestamp: time,
      };
      if (v < 2) others.push({ parent: prompt.id, message: reply });
      else history.push(reply);
    }
    parent = history.at(-1).id;
  }
  void parent;
  const current = {};
  for (const message of history) if (message.role === 'user') current[message.id] = String(Number(message.id) + 3);
  const big = {
    version: 2,
    name: 'Versions',
    history,
    pinned: false,
    timestamp: 1_700_000_000_000,
    tree: { messages: others, current },
  };
  const small = {
    name: 'Small',
    history: [{ role: 'user', content: 'hi', timestamp: time + 1000 }],
    pinned: false,
    timestamp: time + 1000,
  };
  const ids = { big: 'session_1700000000000', small: `session_${time + 1000}` };
  const index = {
    version: 1,
    chats: [
      { id: ids.big, name: big.name, pinned: false, timestamp: big.timestamp, activity: time },
      { id: ids.small, name: small.name, pinned: false, timestamp: small.timestamp, activity: time + 1000 },
    ],
  };
  const settings = {
    apiEndpoint: endpoint,
    model: 'bench',
    customModels: ['bench'],
    enableAnimations: false,
    autoScroll: true,
  };
  return new Promise((resolve, reject) => {
    const request = indexedDB.open('kestry', 1);
    request.onupgradeneeded = () => request.result.createObjectStore('items');
    request.onerror = () => reject(request.error);
    request.onsuccess = () => {
      const db = request.result;
      const tx = db.transaction('items', 'readwrite');
      const store = tx.objectStore('items');
      store.clear();
      store.put(JSON.stringify(index), 'kestry-chat-index');
      store.put(JSON.stringify(big), `kestry-chat:${ids.big}`);
      store.put(JSON.stringify(small), `kestry-chat:${ids.small}`);
      store.put(ids.big, 'ai-assistant-current-session');
      store.put(JSON.stringify(settings), 'ai-assistant-settings');
      tx.oncomplete = () => {
        db.close();
        resolve({ ...ids, messages: history.length + others.length });
      };
      tx.onerror = () => reject(tx.error);
    };
  });
}

async function measureVersions(ui, endpoint, hasVersions) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'kestry-versions-'));
  const { context, page } = await relaunch(null, CHROMIUM_LAUNCH, profile);
  try {
    await startUp(page, ui.url);
    const ids = await page.evaluate(seedVersionedChat, { turns: versionTurns, endpoint });
    await startUp(page, ui.url);
    await page.waitForTimeout(3000);
    await page.evaluate(() => {
      window.__saves = [];
      window.kestry.benchmark.watchSaves((start, end) => window.__saves.push(end - start));
    });
    const figures = { messages: ids.messages };
    const stopProfile = hasVersions ? await startProfile(context, page, 'profile-versions') : async () => {};
    if (hasVersions) {
      for (const [name, at] of [
        ['nearEnd', 2 * versionTurns - 1],
        ['nearTop', 1],
      ]) {
        const times = [];
        const saves = [];
        for (let i = 0; i < 5; i++) {
          // The view is brought to the message first, as a user scrolls to it.
          await page.evaluate((index) => {
            const element = document.querySelector(`.chat-list > .message[data-index="${index}"]`);
            element?.scrollIntoView();
          }, at);
          await page.waitForTimeout(1500);
          await page.evaluate(() => {
            window.__saves = [];
          });
          times.push(
            await timedAction(
              page,
              'document.querySelector(`.chat-list > .message[data-index="${arg}"] .version-previous:not(:disabled), .chat-list > .message[data-index="${arg}"] .version-next`).click()',
              at,
            ),
          );
          await page.waitForTimeout(300);
          saves.push(await page.evaluate(() => window.__saves.reduce((sum, ms) => sum + ms, 0)));
        }
        figures[name] = { median: median(times), worst: Math.max(...times), save: median(saves) };
      }
    }
    await stopProfile();
    // The baseline's nearest action: the whole chat drawn on a switch to it.
    await page.locator('#sidebar-toggle-button').click();
    const shown = [];
    for (let i = 0; i < 5; i++) {
      await page.evaluate((small) => document.querySelector(`[data-session-id="${small}"]`).click(), ids.small);
      await page.waitForTimeout(1000);
      shown.push(await timedAction(page, 'document.querySelector(`[data-session-id="${arg}"]`).click()', ids.big));
      await page.waitForTimeout(1000);
    }
    figures.openChat = { median: median(shown), worst: Math.max(...shown) };
    return figures;
  } finally {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'kestry-history-bench-'));
const currentUi = path.join(work, 'ui-current');
const baselineUi = path.join(work, 'ui-baseline');
buildUi(repo, currentUi);
const baselineSrc = baselineSources(work);
buildUi(baselineSrc, baselineUi);
const layouts = [
  ['Kestry (one record per chat)', await startStaticServer({ uiDir: currentUi, srcDir: path.join(repo, 'src') })],
];
// --no-baseline: Kestry's figures alone, for a quicker look.
if (!process.argv.includes('--no-baseline')) {
  layouts.push([
    `baseline (one key, ${baselineRev})`,
    await startStaticServer({ uiDir: baselineUi, srcDir: path.join(baselineSrc, 'src') }),
  ]);
}

const f = (n) => (Number.isFinite(n) ? n.toFixed(0) : 'n/a');
const versionsBaselineUi = path.join(work, 'ui-versions-baseline');
let versionsBaseline = null;
if (!process.argv.includes('--no-baseline') && !process.argv.includes('--skip-versions')) {
  buildUi(baselineSources(work, versionsBaselineRev), versionsBaselineUi);
  versionsBaseline = await startStaticServer({
    uiDir: versionsBaselineUi,
    srcDir: path.join(work, `baseline-src-${versionsBaselineRev}`, 'src'),
  });
}
const list = (times) => times.map((ms) => ms.toFixed(1)).join(', ');
try {
  if (!process.argv.includes('--skip-versions')) {
    const server = await startFakeChatServer();
    const versionLayouts = [['Kestry', layouts[0][1]]];
    if (versionsBaseline) versionLayouts.push([`baseline (${versionsBaselineRev})`, versionsBaseline]);
    for (const [label, ui] of process.argv.includes('--skip-search') ? [] : versionLayouts) {
      const r = await measureSearch(ui, server.endpoint);
      console.log(`${searchChats} chats of 50 messages (${r.seeded.megabytes.toFixed(0)} MB): ${label}`);
      console.log(
        `  search ready                          ${f(r.readyAfterStart)} ms after usable, ${f(r.readyAfterImport)} ms after the import began`,
      );
      console.log(`  search keystrokes 2 s after usable   ${list(r.afterStart)} ms`);
      console.log(`  search keystrokes 2 s after import   ${list(r.afterImport)} ms`);
    }
    for (const [label, ui] of process.argv.includes('--skip-version-chat') ? [] : versionLayouts) {
      const r = await measureVersions(ui, server.endpoint, label === 'Kestry');
      console.log(`${versionTurns} turns, three replies each (${r.messages} messages): ${label}`);
      if (r.nearEnd) {
        console.log(
          `  switch near the end     ${f(r.nearEnd.median)} ms (median of 5; worst ${f(r.nearEnd.worst)} ms), save ${r.nearEnd.save.toFixed(1)} ms`,
        );
        console.log(
          `  switch near the top     ${f(r.nearTop.median)} ms (median of 5; worst ${f(r.nearTop.worst)} ms), save ${r.nearTop.save.toFixed(1)} ms`,
        );
      }
      console.log(
        `  open the chat           ${f(r.openChat.median)} ms (median of 5; worst ${f(r.openChat.worst)} ms)`,
      );
    }
    await server.close();
  }
  if (process.argv.includes('--skip-sizes')) sizes.length = 0;
  const emptyTurn = new Map();
  const emptyStart = new Map();
  for (const [label, ui] of sizes.length === 0 ? [] : layouts) {
    const empty = await measure(CHROMIUM_LAUNCH, ui, 0);
    emptyTurn.set(label, empty.turnMs);
    emptyStart.set(label, empty.startUpMs);
    console.log(`empty profile: ${label}: start-up (median of ${START_UPS}) ${f(empty.startUpMs)} ms`);
  }
  for (const megabytes of sizes) {
    for (const [label, ui] of layouts) {
      const r = await measure(CHROMIUM_LAUNCH, ui, megabytes);
      const h = r.history;
      console.log(
        `${megabytes} MB history (${h.chats} chats, ${h.messages} messages, ${(h.chars / 1024 / 1024).toFixed(0)} MB of text and images): ${label}`,
      );
      console.log(`  first start                 ${f(r.firstStartMs)} ms`);
      console.log(
        `  start-up (median of ${START_UPS})      ${f(r.startUpMs)} ms usable (${(r.startUpMs / emptyStart.get(label)).toFixed(2)}× the empty profile), ${f(r.allReadMs)} ms every chat read`,
      );
      console.log(
        `  turn (median of 3)         ${f(r.turnMs)} ms   saves (turn − empty-profile turn of ${f(emptyTurn.get(label))} ms): ${f(r.turnMs - emptyTurn.get(label))} ms`,
      );
      console.log(
        `  saves' own time             ${Number.isFinite(r.savesMs) ? `${r.savesMs.toFixed(1)} ms` : 'not measured'}`,
      );
      console.log(
        `  switch to 500 messages      shown in ${f(r.switchMs.median)} ms (median of 5; worst ${f(r.switchMs.worst)} ms), ${f(r.switchAllMs)} ms all drawn`,
      );
      console.log(`  search keystroke            median ${f(r.searchMs.median)} ms, worst ${f(r.searchMs.worst)} ms`);
      console.log(`  database size               ${f(r.usageMB)} MB`);
    }
  }
} finally {
  for (const [, ui] of layouts) await ui.close();
  await versionsBaseline?.close();
  fs.rmSync(work, { recursive: true, force: true });
}
