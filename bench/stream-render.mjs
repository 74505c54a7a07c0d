#!/usr/bin/env node
// Cost of streaming a long Markdown reply into the real UI in Chromium: the
// fake chat server sends a 120 KB reply (about 30% code) as about 20,600
// fragments at about 1,000 per second; the prompt is typed and sent as a user
// would. A Chromium trace gives the main thread's work (scripts, style,
// layout, paint) per animation frame and in all. The same stream is then
// drawn by re-rendering the whole reply at every frame, as the baseline; a
// 1 MB reply checks that the cost stays flat as the reply grows.
//
// With --webkit the same streams go to the real Kestry window under Xvfb
// (build/kestry, or KESTRY_BIN), driven through WebKit's WebDriver. WebKit
// gives no trace, so the figures there are the page's own: the time between
// animation frames, the reply's draw time and the lag after the last
// fragment.
//
//   node bench/stream-render.mjs [--ui DIR] [--rate N] [--repeat N] [--skip-1mb | --only-1mb] [--baseline-1mb] [--webkit]
//                                [--no-baseline] [--breakdown] [--slow-frames] [--profile]
//                                [--categories a,b] [--save-trace FILE] [--save-profile FILE] [--trace-after S]
//                                [--no-auto-scroll]
//
// --categories adds trace categories (cc, for one, names the frame task's own
// parts); --save-trace and --save-profile keep the last stream's Chromium
// trace and V8 CPU profile for a closer look.
//
// With --repeat N (Chromium) each stream runs N times and each figure is the
// median of the runs, with the range of the busy share and the p95 beside
// it: on a shared 2-core machine single runs of the same build differ by 10
// points of busy.
//
// Prints figures only; it asserts nothing.
import { chromium } from '@playwright/test';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startStaticServer } from '../tests/ui/static-server.mjs';
import { startFakeChatServer, ollamaStream } from '../tests/support/fake-chat-server.mjs';
import { CHROMIUM_LAUNCH } from '../tests/support/chromium.mjs';
import { topSelfTimes } from './cpu-profile.mjs';
import { DesktopSession } from '../tests/system/harness.mjs';
import { startWebDriven, sendPrompt } from '../tests/system/webdriver.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const option = (name, fallback) => {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 && process.argv[at + 1] ? process.argv[at + 1] : fallback;
};
const flag = (name) => process.argv.includes(`--${name}`);
const uiDir = path.resolve(option('ui', process.env.KESTRY_UI_DIR || path.join(repo, 'build', 'ui')));
const rate = Number(option('rate', 1000));

// A reply of about `size` characters, a third of it code, cut into
// word-sized fragments as a model sends them.
function replyFragments(size) {
  const prose = [
    '## Section {n}\n\n',
    'The **renderer** keeps _finished_ blocks and redraws only the tail, so a long answer stays cheap; see `item {n}` and [the notes](https://example.com/{n}). ',
    'Each paragraph carries enough words to wrap across lines, with numbers like {n}, lists and tables between them.\n\n',
    '- first point about {n}\n- second point, *emphasised*\n- third point with `code`\n\n',
    '| key | value |\n|-----|-------|\n| n | {n} |\n| twice | {n}{n} |\n\n',
    '> A quoted remark on section {n}.\n\n',
  ];
  const code =
    '```js\nfunction step{n}(items) {\n  const out = [];\n  for (const item of items) {\n    if (item.weight > {n}) out.push({ ...item, seen: true });\n  }\n  return out.sort((a, b) => a.weight - b.weight);\n}\n```\n\n';
  let text = '';
  let codeChars = 0;
  for (let n = 0; text.length < size; n++) {
    const useCode = codeChars < (text.length + 1) * 0.3;
    const piece = (useCode ? code : prose[n % prose.length]).replaceAll('{n}', String(n));
    if (useCode) codeChars += piece.length;
    text += piece;
  }
  text += 'END-OF-REPLY';
  return { fragments: text.match(/\S+\s*|\s+/g), codeShare: codeChars / text.length, chars: text.length };
}

// Lines of the Ollama stream, in chunks paced to `rate` fragments a second.
function pacedChunks(fragments) {
  const lines = ollamaStream(fragments).split(/(?<=\n)/);
  const perChunk = Math.max(1, Math.round(rate / 100)); // a chunk every 10 ms
  const chunks = [];
  for (let i = 0; i < lines.length; i += perChunk) chunks.push(lines.slice(i, i + perChunk).join(''));
  return { chunks, delayMs: (perChunk / rate) * 1000 };
}

// Whether auto-scroll kept to the end: the list's distance from its end,
// four times a second while the reply streams, run in the page by either
// engine. A view that lost the end draws less and would flatter every other
// figure.
const SAMPLE_END_DISTANCES = `
  window.kestry.endDistances = [];
  setInterval(() => {
    const list = document.querySelector('.chat-list');
    if (window.kestry.state.isGenerating && list)
      window.kestry.endDistances.push(list.scrollHeight - list.scrollTop - list.clientHeight);
  }, 250);`;

const percentile = (values, p) => {
  if (values.length === 0) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
};

// Main-thread figures from a Chromium trace: top-level task time per
// animation frame (between consecutive frames' rAF callbacks) and in all.
function traceFigures(trace, windowStart, windowEnd) {
  const events = trace.traceEvents;
  const threadNames = new Map();
  for (const e of events) if (e.name === 'thread_name') threadNames.set(`${e.pid}:${e.tid}`, e.args.name);
  const mark = events.find((e) => e.name === 'kestry-bench-start');
  const key = mark ? `${mark.pid}:${mark.tid}` : [...threadNames].find(([, name]) => name === 'CrRendererMain')[0];
  const onMain = events.filter((e) => `${e.pid}:${e.tid}` === key);
  const start = windowStart ?? mark?.ts;
  const end = windowEnd ?? onMain.find((e) => e.name === 'kestry-bench-end')?.ts;
  const nested = onMain
    .filter(
      (e) =>
        e.ph === 'X' &&
        (e.name === 'ThreadControllerImpl::RunTask' || e.name === 'RunTask') &&
        e.ts >= start &&
        e.ts <= end,
    )
    .sort((a, b) => a.ts - b.ts);
  // The outermost tasks only.
  const tasks = [];
  for (const task of nested) {
    const last = tasks.at(-1);
    if (last && task.ts < last.ts + last.dur) continue;
    tasks.push(task);
  }
  // One boundary per frame. Each rAF callback of a frame (the page's, and
  // this benchmark's own frame loop) has its own FireAnimationFrame event,
  // all inside the frame's one task; counted apiece, they would split each
  // frame in two and halve the work a frame seems to do.
  const callbacks = onMain
    .filter((e) => e.name === 'FireAnimationFrame' && e.ts >= start && e.ts <= end)
    .map((e) => e.ts)
    .sort((a, b) => a - b);
  const frames = [];
  let lastTask = null;
  let at = 0;
  for (const ts of callbacks) {
    while (at < tasks.length && tasks[at].ts + tasks[at].dur < ts) at++;
    const task = at < tasks.length && tasks[at].ts <= ts ? tasks[at] : null;
    if (task !== null && task === lastTask) continue;
    lastTask = task;
    frames.push(ts);
  }
  // Tasks nest (a run loop inside a task); count each instant once.
  let busyUs = 0;
  let coveredUntil = -Infinity;
  for (const task of [...tasks].sort((a, b) => a.ts - b.ts)) {
    const from = Math.max(task.ts, coveredUntil);
    const to = task.ts + task.dur;
    if (to > from) busyUs += to - from;
    coveredUntil = Math.max(coveredUntil, to);
  }
  const perFrame = [];
  let t = 0;
  for (let f = 1; f < frames.length; f++) {
    let work = 0;
    while (t < tasks.length && tasks[t].ts < frames[f]) {
      if (tasks[t].ts >= frames[f - 1]) work += tasks[t].dur;
      t++;
    }
    perFrame.push(work / 1000);
  }
  return {
    busyPercent: (busyUs / (end - start)) * 100,
    perFrame,
    frameStarts: frames,
    frames: frames.length,
    wallMs: (end - start) / 1000,
  };
}

// With --slow-frames: where the slowest twentieth of the frames spent their
// time, by trace event (self time: nested events of other names taken out),
// averaged per frame.
function printSlowFrames(trace, figures) {
  const events = trace.traceEvents;
  const mark = events.find((e) => e.name === 'kestry-bench-start');
  const mine = events.filter((e) => e.pid === mark.pid && e.tid === mark.tid && e.ts >= mark.ts);
  // Some events come as begin and end pairs (layout, for one): made whole
  // here, so that their time is taken out of the event around them.
  const begun = [];
  const paired = [];
  for (const e of [...mine].sort((a, b) => a.ts - b.ts)) {
    if (e.ph === 'B') begun.push(e);
    else if (e.ph === 'E' && begun.length > 0) {
      const b = begun.pop();
      paired.push({ ...b, ph: 'X', dur: e.ts - b.ts });
    }
  }
  const onMain = [...mine.filter((e) => e.ph === 'X'), ...paired].sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const frames = figures.frameStarts;
  const threshold = percentile(figures.perFrame, 95);
  const slow = figures.perFrame.flatMap((work, f) => (work >= threshold ? [[frames[f], frames[f + 1]]] : []));
  const self = new Map();
  const stack = [];
  let at = 0;
  for (const e of onMain) {
    while (stack.length > 0 && stack.at(-1).ts + stack.at(-1).dur <= e.ts) stack.pop();
    while (at < slow.length && slow[at][1] <= e.ts) at++;
    const inSlow = at < slow.length && e.ts >= slow[at][0];
    const parent = stack.at(-1);
    if (inSlow) {
      if (parent) self.set(parent.name, (self.get(parent.name) ?? 0) - e.dur);
      self.set(e.name, (self.get(e.name) ?? 0) + e.dur);
    }
    stack.push(e);
  }
  console.log(`  the ${slow.length} slowest frames (≥ ${threshold.toFixed(1)} ms), self time per frame:`);
  console.log(
    [...self]
      .sort((a, b) => b[1] - a[1])
      .slice(0, 16)
      .map(([name, us]) => `    ${(us / 1000 / slow.length).toFixed(2).padStart(7)} ms  ${name}`)
      .join('\n'),
  );
}

async function run(browser, ui, { fragments, whole }) {
  const chat = await startFakeChatServer();
  const page = await browser.newPage();
  try {
    await page.goto(ui.url);
    await page.waitForFunction(() => window.kestry?.ready);
    await page.evaluate(() => window.kestry.ready);
    await page.evaluate(async (settings) => {
      const db = await new Promise((resolve, reject) => {
        const request = indexedDB.open('kestry', 1);
        request.onupgradeneeded = () => request.result.createObjectStore('items');
        request.onsuccess = () => resolve(request.result);
        request.onerror = () => reject(request.error);
      });
      await new Promise((resolve) => {
        const tx = db.transaction('items', 'readwrite');
        tx.objectStore('items').put(JSON.stringify(settings), 'ai-assistant-settings');
        tx.oncomplete = resolve;
      });
      db.close();
    }, benchSettings(chat.endpoint));
    await page.reload();
    await page.waitForFunction(() => window.kestry?.ready);
    await page.evaluate((w) => {
      window.kestry.benchmark.drawWholeReplies(w);
      window.benchDraws = [];
      window.kestry.benchmark.watchReplyDraws((draw) => window.benchDraws.push(draw));
      // Keeps frames coming, so that the trace marks every frame.
      const tick = () => requestAnimationFrame(tick);
      tick();
    }, whole);
    await page.evaluate(SAMPLE_END_DISTANCES);

    const { chunks, delayMs } = pacedChunks(fragments);
    chat.reply({ chunks, delayMs, contentType: 'application/x-ndjson' });
    const cdp = flag('profile') ? await page.context().newCDPSession(page) : null;
    if (cdp) {
      await cdp.send('Profiler.enable');
      await cdp.send('Profiler.start');
    }
    const startTrace = async () => {
      await browser.startTracing(page, {
        // Not disabled-by-default-devtools.timeline: with it Chromium walks
        // the whole page to count its elements (DOMStats) at every frame
        // that changed it, which costs the page time in proportion to its
        // size and would show as work of the page's own.
        categories: [
          'toplevel',
          'devtools.timeline',
          'blink.user_timing',
          ...(flag('slow-frames') ? ['v8.execute', 'v8', 'blink', 'disabled-by-default-v8.gc'] : []),
          ...option('categories', '').split(',').filter(Boolean),
        ],
      });
      await page.evaluate(() => performance.mark('kestry-bench-start'));
    };
    // With --trace-after S the trace covers the stream from S seconds on
    // only: a whole 1 MB stream traced with more categories outgrows what
    // one string can hold.
    const traceAfter = Number(option('trace-after', 0));
    if (traceAfter === 0) await startTrace();
    await page.locator('.typing-input').fill('Write a long answer');
    await page.keyboard.press('Enter');
    if (traceAfter > 0) {
      await new Promise((resolve) => setTimeout(resolve, traceAfter * 1000));
      await startTrace();
    }
    await page.waitForFunction(
      () =>
        window.kestry.state.isGenerating === false &&
        document.querySelector('.chat-list > .message.incoming:last-child .text')?.textContent.includes('END-OF-REPLY'),
      null,
      { timeout: 0, polling: 500 },
    );
    await page.evaluate(() => performance.mark('kestry-bench-end'));
    if (cdp) {
      const { profile } = await cdp.send('Profiler.stop');
      console.log(topSelfTimes(profile, 25));
      if (option('save-profile', ''))
        (await import('node:fs')).writeFileSync(option('save-profile', ''), JSON.stringify(profile));
    }
    const traceText = (await browser.stopTracing()).toString('utf8');
    if (option('save-trace', '')) (await import('node:fs')).writeFileSync(option('save-trace', ''), traceText);
    const trace = JSON.parse(traceText);
    const page_ = await page.evaluate(() => {
      const list = window.benchDraws ?? [];
      return {
        draws: list.map((d) => d.work),
        lastWait: list.at(-1)?.wait ?? NaN,
        lastEnd: list.at(-1)?.end ?? NaN,
        benchStart: performance.getEntriesByName('kestry-bench-start')[0].startTime,
        endDistances: window.kestry.endDistances,
      };
    });
    const figures = traceFigures(trace);
    if (flag('slow-frames')) printSlowFrames(trace, figures);
    if (flag('breakdown')) {
      const totals = new Map();
      for (const e of trace.traceEvents)
        if (e.ph === 'X' && e.dur) totals.set(e.name, (totals.get(e.name) ?? 0) + e.dur / 1000);
      console.log(
        [...totals]
          .sort((a, b) => b[1] - a[1])
          .slice(0, 25)
          .map(([n, d]) => `    ${d.toFixed(0).padStart(8)} ms  ${n}`)
          .join('\n'),
      );
    }
    // Lag: from the last fragment's arrival to the end of the task that drew
    // it. The page's clock is placed on the trace's by the start mark.
    const mark = trace.traceEvents.find((e) => e.name === 'kestry-bench-start');
    const lastDrawTs = mark.ts + (page_.lastEnd - page_.benchStart) * 1000;
    const drawingTask = trace.traceEvents.find(
      (e) =>
        e.ph === 'X' &&
        e.name === 'ThreadControllerImpl::RunTask' &&
        e.pid === mark.pid &&
        e.tid === mark.tid &&
        e.ts <= lastDrawTs &&
        e.ts + e.dur >= lastDrawTs,
    );
    const taskTail = drawingTask ? (drawingTask.ts + drawingTask.dur - lastDrawTs) / 1000 : 0;
    return {
      ...figures,
      renderMs: page_.draws.reduce((a, b) => a + b, 0),
      draws: page_.draws.length,
      drawTimes: page_.draws,
      lagMs: page_.lastWait + taskTail,
      atEnd: page_.endDistances.filter((d) => d <= 24).length,
      endSamples: page_.endDistances.length,
    };
  } finally {
    await page.close();
    await chat.close();
  }
}

// The figures of one run, as report() prints them.
function runFigures(r) {
  const tenth = Math.max(1, Math.floor(r.perFrame.length / 10));
  return {
    p50: percentile(r.perFrame, 50),
    p95: percentile(r.perFrame, 95),
    max: Math.max(...r.perFrame),
    frames: r.frames,
    busy: r.busyPercent,
    wall: r.wallMs / 1000,
    lag: r.lagMs,
    render: r.renderMs,
    draws: r.draws,
    firstTenth: percentile(r.perFrame.slice(0, tenth), 95),
    lastTenth: percentile(r.perFrame.slice(-tenth), 95),
    firstTenthDraw: percentile(r.drawTimes.slice(0, Math.max(1, Math.floor(r.drawTimes.length / 10))), 95),
    lastTenthDraw: percentile(r.drawTimes.slice(-Math.max(1, Math.floor(r.drawTimes.length / 10))), 95),
    atEnd: (100 * r.atEnd) / Math.max(1, r.endSamples),
  };
}

function report(label, ...results) {
  const f = (n) => (Number.isFinite(n) ? n.toFixed(1) : 'n/a');
  const all = results.map(runFigures);
  const median = (key) =>
    percentile(
      all.map((x) => x[key]),
      50,
    );
  const range = (key) =>
    all.length > 1 ? `  (${f(Math.min(...all.map((x) => x[key])))}–${f(Math.max(...all.map((x) => x[key])))})` : '';
  console.log(all.length > 1 ? `${label}, median of ${all.length} runs` : label);
  console.log(
    `  frame work p50 / p95 / max   ${f(median('p50'))} / ${f(median('p95'))} / ${f(median('max'))} ms  (${median('frames')} frames)${range('p95')}`,
  );
  console.log(`  main thread busy             ${f(median('busy'))} %  of ${f(median('wall'))} s${range('busy')}`);
  console.log(`  lag after the last fragment  ${f(median('lag'))} ms`);
  console.log(`  render time in all           ${f(median('render'))} ms in ${median('draws')} draws`);
  console.log(
    `  frame work p95, first / last tenth of the stream   ${f(median('firstTenth'))} / ${f(median('lastTenth'))} ms`,
  );
  console.log(
    `  draw time p95, first / last tenth of the stream    ${f(median('firstTenthDraw'))} / ${f(median('lastTenthDraw'))} ms`,
  );
  console.log(
    `  view at the end of the reply ${f(median('atEnd'))} % of the samples while it streamed${range('atEnd')}`,
  );
}

// The settings both modes stream with, as stored by the page.
const benchSettings = (endpoint) => ({
  apiEndpoint: endpoint,
  model: 'bench',
  customModels: ['bench'],
  enableStreaming: true,
  displayMarkdown: true,
  showThinkingProcess: true,
  autoScroll: !process.argv.includes('--no-auto-scroll'),
  syntaxHighlighting: true,
  enableAnimations: false,
});

// One stream into the real window: a fresh desktop, the settings stored by
// a first run of the program, the measurement in a second run that starts
// with them.
async function runWebKit({ fragments, whole }) {
  const chat = await startFakeChatServer();
  const session = await DesktopSession.start({ name: 'bench-stream' });
  try {
    let { kestry, id, page } = await startWebDriven(session);
    await page.executeAsyncScript(
      `const [settings, done] = arguments;
       const request = indexedDB.open('kestry', 1);
       request.onupgradeneeded = () => request.result.createObjectStore('items');
       request.onsuccess = () => {
         const db = request.result;
         const tx = db.transaction('items', 'readwrite');
         tx.objectStore('items').put(JSON.stringify(settings), 'ai-assistant-settings');
         tx.oncomplete = () => { db.close(); done(true); };
       };`,
      benchSettings(chat.endpoint),
    );
    await session.closeWindow(id);
    await kestry.waitExit(60000);

    ({ page } = await startWebDriven(session));
    await page.executeScript(
      `window.kestry.benchmark.drawWholeReplies(arguments[0]);
       window.benchDraws = [];
       window.kestry.benchmark.watchReplyDraws((draw) => window.benchDraws.push(draw));
       window.benchFrames = [];
       const tick = (t) => { window.benchFrames.push(t); requestAnimationFrame(tick); };
       requestAnimationFrame(tick);
       ${SAMPLE_END_DISTANCES}
       performance.mark('kestry-bench-start');`,
      whole,
    );
    const { chunks, delayMs } = pacedChunks(fragments);
    chat.reply({ chunks, delayMs, contentType: 'application/x-ndjson' });
    await sendPrompt(page, 'Write a long answer');
    await page.wait(
      () =>
        page.executeScript(
          `return window.kestry.state.isGenerating === false &&
             document.querySelector('.chat-list > .message.incoming:last-child .text')?.textContent.includes('END-OF-REPLY');`,
        ),
      0,
      'the whole reply',
      500,
    );
    return await page.executeScript(
      `performance.mark('kestry-bench-end');
       const start = performance.getEntriesByName('kestry-bench-start')[0].startTime;
       const end = performance.getEntriesByName('kestry-bench-end')[0].startTime;
       const frames = window.benchFrames.filter((t) => t >= start && t <= end);
       const intervals = frames.slice(1).map((t, i) => t - frames[i]);
       const list = window.benchDraws ?? [];
       const draws = list.map((d) => d.work);
       const distances = window.kestry.endDistances;
       return { intervals, frames: frames.length, wallMs: end - start, draws, lastWait: list.at(-1)?.wait ?? NaN,
                atEnd: distances.filter((d) => d <= 24).length, endSamples: distances.length };`,
    );
  } finally {
    await session.stop();
    await chat.close();
  }
}

function reportWebKit(label, r) {
  const f = (n) => (Number.isFinite(n) ? n.toFixed(1) : 'n/a');
  const renderMs = r.draws.reduce((a, b) => a + b, 0);
  console.log(`${label}`);
  console.log(
    `  frame interval p50 / p95 / max   ${f(percentile(r.intervals, 50))} / ${f(percentile(r.intervals, 95))} / ${f(Math.max(...r.intervals))} ms  (${r.frames} frames in ${f(r.wallMs / 1000)} s)`,
  );
  console.log(`  lag after the last fragment      ${f(r.lastWait)} ms`);
  console.log(`  render time in all               ${f(renderMs)} ms in ${r.draws.length} draws`);
  const tenth = Math.max(1, Math.floor(r.intervals.length / 10));
  console.log(
    `  frame interval p95, first / last tenth of the stream   ${f(percentile(r.intervals.slice(0, tenth), 95))} / ${f(percentile(r.intervals.slice(-tenth), 95))} ms`,
  );
  const drawTenth = Math.max(1, Math.floor(r.draws.length / 10));
  console.log(
    `  draw time p95, first / last tenth of the stream        ${f(percentile(r.draws.slice(0, drawTenth), 95))} / ${f(percentile(r.draws.slice(-drawTenth), 95))} ms`,
  );
  console.log(
    `  view at the end of the reply     ${f((r.atEnd / Math.max(1, r.endSamples)) * 100)} % of the samples while it streamed`,
  );
}

async function mainWebKit() {
  const small = replyFragments(120 * 1024);
  console.log(
    `real window (WebKitGTK); reply: ${small.chars} characters, ${(small.codeShare * 100).toFixed(0)}% code, ${small.fragments.length} fragments at ${rate}/s`,
  );
  reportWebKit(
    'Kestry (kept blocks, tail redrawn per frame)',
    await runWebKit({ fragments: small.fragments, whole: false }),
  );
  if (!flag('no-baseline')) {
    reportWebKit(
      'baseline (whole reply redrawn per frame)',
      await runWebKit({ fragments: small.fragments, whole: true }),
    );
  }
  if (!flag('skip-1mb')) {
    const large = replyFragments(1024 * 1024);
    console.log(
      `reply: ${large.chars} characters, ${(large.codeShare * 100).toFixed(0)}% code, ${large.fragments.length} fragments at ${rate}/s`,
    );
    reportWebKit('Kestry, 1 MB', await runWebKit({ fragments: large.fragments, whole: false }));
    if (flag('baseline-1mb'))
      reportWebKit('baseline, 1 MB', await runWebKit({ fragments: large.fragments, whole: true }));
  }
}

const repeat = Number(option('repeat', 1));
if (!Number.isInteger(repeat) || repeat < 1) throw new Error('--repeat takes a positive whole number');

async function runs(browser, ui, fragments, whole) {
  const results = [];
  for (let i = 0; i < repeat; i++) results.push(await run(browser, ui, { fragments, whole }));
  return results;
}

async function mainChromium() {
  const ui = await startStaticServer({ uiDir, srcDir: path.join(repo, 'src') });
  const browser = await chromium.launch(CHROMIUM_LAUNCH);
  try {
    const small = replyFragments(120 * 1024);
    if (!flag('only-1mb')) {
      console.log(
        `reply: ${small.chars} characters, ${(small.codeShare * 100).toFixed(0)}% code, ${small.fragments.length} fragments at ${rate}/s`,
      );
      report('Kestry (kept blocks, tail redrawn per frame)', ...(await runs(browser, ui, small.fragments, false)));
    }
    if (!flag('no-baseline') && !flag('only-1mb')) {
      report('baseline (whole reply redrawn per frame)', ...(await runs(browser, ui, small.fragments, true)));
    }
    if (!flag('skip-1mb')) {
      const large = replyFragments(1024 * 1024);
      console.log(
        `reply: ${large.chars} characters, ${(large.codeShare * 100).toFixed(0)}% code, ${large.fragments.length} fragments at ${rate}/s`,
      );
      report('Kestry, 1 MB', ...(await runs(browser, ui, large.fragments, false)));
      if (flag('baseline-1mb')) report('baseline, 1 MB', ...(await runs(browser, ui, large.fragments, true)));
    }
  } finally {
    await browser.close();
    await ui.close();
  }
}

if (flag('webkit')) await mainWebKit();
else await mainChromium();
