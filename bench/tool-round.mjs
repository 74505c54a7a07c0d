#!/usr/bin/env node
// What a round of tool calls costs Kestry's main thread, in Chromium, beside
// a plain round in the same run:
//   - a turn whose reply calls one tool (approved by a click, run by an
//     instant fake host), then answers, against a turn that only answers:
//     the renderer's main-thread task time of each, medians of alternated
//     runs, and the difference;
//   - building a request with 200 tools from 5 servers (naming them, their
//     tools member, the body's JSON) against the same request without
//     tools: medians of alternated runs.
//
//   node bench/tool-round.mjs [--runs 7] [--profile] [--timeline]
//     --profile: the functions a tool turn spends its time in;
//     --timeline: a plain and a tool turn's main-thread time by trace event.
//
// Prints figures only; it asserts nothing.
import { chromium } from '@playwright/test';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startStaticServer } from '../tests/ui/static-server.mjs';
import { startFakeChatServer, openAIStream } from '../tests/support/fake-chat-server.mjs';
import { openAIToolCallStream } from '../tests/support/wire/openai.mjs';
import { useMcpHost } from '../tests/ui/mcp-host-stand-in.mjs';
import { CHROMIUM_LAUNCH } from '../tests/support/chromium.mjs';
import { serverSetting } from '../tests/support/mcp-setting.mjs';
import { topSelfTimes } from './cpu-profile.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const option = (name, fallback) => {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 && process.argv[at + 1] ? process.argv[at + 1] : fallback;
};
const runs = Math.max(5, Number(option('runs', '7')));
const uiDir = path.join(repo, 'build', 'ui');
const bridgeSource = fs.readFileSync(path.join(repo, 'tests', 'ui', 'bridge-stand-in.js'), 'utf8');

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

// Five servers of 40 tools each, with schemas of a usual size.
function servers() {
  const out = {};
  for (let s = 0; s < 5; s++) {
    const tools = [];
    for (let t = 0; t < 40; t++) {
      tools.push({
        name: `tool-${t}.action`,
        description: `Does thing ${t} of server ${s}, with a description of a usual length for a tool.`,
        inputSchema: {
          type: 'object',
          properties: { path: { type: 'string', description: 'Where' }, count: { type: 'number' } },
          required: ['path'],
        },
        annotations: { readOnlyHint: t % 2 === 0 },
      });
    }
    out[`server-${s}`] = { tools };
  }
  return out;
}

function seed({ settings }) {
  if (sessionStorage.getItem('bench-seeded')) return;
  sessionStorage.setItem('bench-seeded', '1');
  const request = indexedDB.open('kestry', 1);
  request.onupgradeneeded = () => request.result.createObjectStore('items');
  request.onsuccess = () => {
    const db = request.result;
    const tx = db.transaction('items', 'readwrite');
    tx.objectStore('items').put(JSON.stringify(settings), 'ai-assistant-settings');
    tx.oncomplete = () => db.close();
  };
}

async function taskSeconds(cdp) {
  const { metrics } = await cdp.send('Performance.getMetrics');
  return metrics.find((m) => m.name === 'TaskDuration').value;
}

// The renderer main thread's time by trace event, time inside nested events
// counted once, at the innermost.
function selfTimes(trace) {
  const events = trace.traceEvents;
  const main = events.find((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain');
  const onMain = events
    .filter((e) => e.pid === main.pid && e.tid === main.tid && e.ph === 'X')
    .sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const self = new Map();
  const stack = [];
  for (const e of onMain) {
    // Events apart by their kind: a click is not a key press.
    if (e.name === 'EventDispatch') e.name = `EventDispatch ${e.args?.data?.type ?? ''}`;
    while (stack.length > 0 && stack.at(-1).ts + stack.at(-1).dur <= e.ts) stack.pop();
    const parent = stack.at(-1);
    if (parent) self.set(parent.name, (self.get(parent.name) ?? 0) - e.dur);
    self.set(e.name, (self.get(e.name) ?? 0) + e.dur);
    stack.push(e);
  }
  return self;
}

async function turnEnded(page) {
  // Polled on a timer: the driver's default polls at every frame, which
  // would count frames drawn only for it as the page's work.
  await page.waitForFunction(() => window.kestry.state.isGenerating === false, null, { timeout: 0, polling: 50 });
}

async function main() {
  const ui = await startStaticServer({ uiDir, srcDir: path.join(repo, 'src') });
  const chat = await startFakeChatServer();
  const browser = await chromium.launch(CHROMIUM_LAUNCH);
  const context = await browser.newContext();
  await context.addInitScript({ content: `{ ${bridgeSource}\ninstallBridge({}); }` });
  const page = await context.newPage();
  const described = servers();
  await useMcpHost(page, { servers: described });
  const settings = {
    apiEndpoint: chat.openAIEndpoint,
    model: 'bench',
    customModels: ['bench'],
    enableStreaming: true,
    displayMarkdown: true,
    autoScroll: true,
    enableAnimations: false,
    mcpServers: Object.keys(described).map((name) => serverSetting(name)),
  };
  await page.addInitScript(seed, { settings });
  await page.goto(ui.url);
  await page.waitForFunction(() => window.kestry?.loaded);
  await page.evaluate(() => window.kestry.loaded);
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');

  const answer = () => ({ contentType: 'text/event-stream', body: openAIStream(['A short ', 'answer.']) });
  async function plainTurn() {
    chat.reply(answer());
    const before = await taskSeconds(cdp);
    await page.locator('.typing-input').fill('a question');
    await page.keyboard.press('Enter');
    await turnEnded(page);
    await page.waitForTimeout(300);
    return (await taskSeconds(cdp)) - before;
  }
  async function toolTurn() {
    chat.reply(
      {
        contentType: 'text/event-stream',
        body: openAIToolCallStream({ calls: [{ name: 'server-2__tool-3_action', arguments: { path: '/tmp' } }] }),
      },
      answer(),
    );
    const before = await taskSeconds(cdp);
    await page.locator('.typing-input').fill('a question');
    await page.keyboard.press('Enter');
    // The user's click, without the test driver's own checks before it
    // (which run in the page and would count as the page's work).
    await page.waitForFunction(() => document.querySelector('.tool-approval button[data-decision="once"]'), null, {
      polling: 50,
    });
    await page.evaluate(() => document.querySelector('.tool-approval button[data-decision="once"]').click());
    await turnEnded(page);
    await page.waitForTimeout(300);
    return (await taskSeconds(cdp)) - before;
  }
  // A first turn of each kind warms up the code paths.
  await plainTurn();
  await toolTurn();
  const plain = [];
  const tool = [];
  for (let i = 0; i < runs; i++) {
    plain.push((await plainTurn()) * 1000);
    tool.push((await toolTurn()) * 1000);
  }

  if (process.argv.includes('--profile')) {
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.start');
    await toolTurn();
    const { profile } = await cdp.send('Profiler.stop');
    console.log('A tool turn, functions with the most self time:');
    console.log(topSelfTimes(profile, 25));
  }

  if (process.argv.includes('--timeline')) {
    const traced = async (turn) => {
      await browser.startTracing(page, {
        categories: ['toplevel', 'devtools.timeline', 'v8', 'disabled-by-default-devtools.timeline'],
      });
      await turn();
      return selfTimes(JSON.parse((await browser.stopTracing()).toString('utf8')));
    };
    // Means over five alternated turns of each kind.
    const plainSelf = new Map();
    const toolSelf = new Map();
    const add = (into, from) => from.forEach((us, name) => into.set(name, (into.get(name) ?? 0) + us / 5));
    for (let i = 0; i < 5; i++) {
      add(plainSelf, await traced(plainTurn));
      add(toolSelf, await traced(toolTurn));
    }
    const names = [...new Set([...plainSelf.keys(), ...toolSelf.keys()])];
    const extra = (name) => (toolSelf.get(name) ?? 0) - (plainSelf.get(name) ?? 0);
    console.log('Main-thread self time by trace event, means of 5:  plain    tool   extra');
    for (const name of names.sort((a, b) => Math.abs(extra(b)) - Math.abs(extra(a))).slice(0, 20)) {
      const cell = (us) => (us / 1000).toFixed(1).padStart(7);
      console.log(
        `  ${name.slice(0, 45).padEnd(45)} ${cell(plainSelf.get(name) ?? 0)} ${cell(toolSelf.get(name) ?? 0)} ${cell(extra(name))}`,
      );
    }
  }

  const build = await page.evaluate(
    async ({ described, runs }) => {
      const { buildRequestBody } = await import('/src/public/scripts/engine/request.js');
      const { offeredNames, requestTools } = await import('/src/public/scripts/engine/tool-rules.js');
      const tools = Object.entries(described).flatMap(([server, { tools }]) =>
        tools.map((tool) => ({ server, ...tool })),
      );
      const settings = { apiEndpoint: 'http://127.0.0.1:1/v1/chat/completions', model: 'm', maxContextLength: 20 };
      const history = [];
      for (let i = 0; i < 20; i++) {
        history.push({ role: i % 2 ? 'assistant' : 'user', content: `message ${i} `.repeat(40), timestamp: i });
      }
      const time = (fn) => {
        const start = performance.now();
        for (let i = 0; i < 20; i++) fn();
        return (performance.now() - start) / 20;
      };
      const without = () => JSON.stringify(buildRequestBody(settings, history));
      const withTools = () =>
        JSON.stringify(buildRequestBody(settings, history, { tools: requestTools(offeredNames(tools)) }));
      for (let i = 0; i < 20; i++) {
        without();
        withTools();
      }
      const a = [];
      const b = [];
      for (let i = 0; i < runs * 5; i++) {
        a.push(time(without));
        b.push(time(withTools));
      }
      return { without: a, withTools: b, tools: tools.length };
    },
    { described, runs },
  );

  await browser.close();
  await chat.close();
  await ui.close();

  const fmt = (ms) => `${ms.toFixed(2)} ms`;
  console.log(`Tool round, main-thread task time (renderer), medians of ${runs} alternated runs:`);
  console.log(`  plain turn (baseline)          ${fmt(median(plain))}`);
  console.log(`  turn with one tool round       ${fmt(median(tool))}`);
  console.log(`  extra for the tool round       ${fmt(median(tool) - median(plain))}  (target ≤ 20 ms)`);
  console.log(`Building a request, medians of ${runs * 5} alternated runs of 20 builds:`);
  console.log(`  without tools (baseline)       ${fmt(median(build.without))}`);
  console.log(`  with ${build.tools} tools from 5 servers   ${fmt(median(build.withTools))}`);
  console.log(
    `  extra for the tools            ${fmt(median(build.withTools) - median(build.without))}  (target ≤ 5 ms)`,
  );
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
