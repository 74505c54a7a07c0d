#!/usr/bin/env node
// How long the reference server-everything takes from launch to its tools
// listed, started through Kestry's host, beside a bare Node client (the MCP
// SDK's Client over stdio) doing the same on the same machine.
//
// Kestry runs as the real window under a private Xvfb, driven through
// WebDriver. Its first start of the server asks for consent: the bench
// approves that dialog through the accessibility bus as a user would, before
// any timing, and the approval then stands for every timed start. A timed
// start is the page's own `mcp.start` (spawn, handshake, every page of the
// tool list), timed inside the page from the call to its answer; a bare run
// is spawn, `connect` and `listTools` until no cursor is left. The runs
// alternate, the side that goes first switching each time, so that a busy
// moment of the machine falls on both.
//
//   node bench/mcp-launch.mjs [--runs N]
//
// Prints figures only; it asserts nothing beyond that each run listed the
// server's tools.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { openDesktop } from '../tests/system/opening.mjs';
import { waitFor } from '../tests/system/harness.mjs';
import {
  NODE,
  REFERENCE,
  beginOperation,
  operation,
  pressDialog,
  setting,
  settled,
} from '../tests/system/tool-servers.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
process.chdir(repo);
const option = (name, fallback) => {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 && process.argv[at + 1] ? process.argv[at + 1] : fallback;
};
const runs = Number(option('runs', 7));
if (!Number.isInteger(runs) || runs < 1) throw new Error('--runs takes a positive whole number');

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

async function bareRun() {
  const started = performance.now();
  const transport = new StdioClientTransport({ command: NODE, args: [REFERENCE.everything], stderr: 'ignore' });
  const client = new Client({ name: 'bench', version: '1.0.0' });
  await client.connect(transport);
  const names = [];
  let cursor;
  do {
    const page = await client.listTools(cursor ? { cursor } : {});
    names.push(...page.tools.map((tool) => tool.name));
    cursor = page.nextCursor;
  } while (cursor);
  const ms = performance.now() - started;
  await client.close();
  return { ms, tools: names.length };
}

// One mcp.start, timed by the page from the call to the answer.
async function kestryRun(page) {
  await page.executeScript(
    `window.__launch = null;
     const started = performance.now();
     window.webkit.messageHandlers.kestry.postMessage({ op: 'mcp.start', json: arguments[0] }).then(
       (answer) => { window.__launch = { ms: performance.now() - started, answer: JSON.parse(String(answer)) }; },
       (error) => { window.__launch = { refused: String(error?.message ?? error) }; });`,
    JSON.stringify({ name: 'everything' }),
  );
  const launch = await waitFor(() => page.executeScript('return window.__launch'), {
    timeout: 60000,
    interval: 20,
    what: 'the timed start',
  });
  if (launch.refused) throw new Error(`mcp.start refused: ${launch.refused}`);
  const { server } = launch.answer;
  if (server.state !== 'ready') throw new Error(`the server is ${server.state}: ${server.message}`);
  await operation(page, 'mcp.stop', { name: 'everything' });
  return { ms: launch.ms, tools: server.tools.length };
}

const cleanups = [];
const context = { after: (fn) => cleanups.push(fn) };
try {
  const { session, page } = await openDesktop(context, {
    name: 'bench-mcp-launch',
    accessibility: true,
    window: 'kestry',
  });
  await operation(page, 'mcp.configure', {
    servers: [setting('everything', { command: NODE, args: [REFERENCE.everything] })],
  });
  // Untimed: the first start asks, and both sides warm the disk cache.
  const first = await beginOperation(page, 'mcp.start', { name: 'everything' });
  await pressDialog(session, 'Approve');
  const approved = await settled(page, first);
  if (approved.server.state !== 'ready') throw new Error(`first start: ${approved.server.message}`);
  await operation(page, 'mcp.stop', { name: 'everything' });
  const warm = await bareRun();

  const kestry = [];
  const bare = [];
  for (let i = 0; i < runs; i += 1) {
    const order = i % 2 ? ['bare', 'kestry'] : ['kestry', 'bare'];
    for (const side of order) {
      const run = side === 'kestry' ? await kestryRun(page) : await bareRun();
      if (run.tools !== warm.tools) throw new Error(`${side} listed ${run.tools} tools, not ${warm.tools}`);
      (side === 'kestry' ? kestry : bare).push(run.ms);
    }
  }

  const format = (values) => values.map((ms) => ms.toFixed(0)).join(' ');
  console.log(`server-everything, launch to ${warm.tools} tools listed, ${runs} alternated runs each (ms)`);
  console.log(`  Kestry host (mcp.start)   median ${median(kestry).toFixed(0).padStart(5)}   runs: ${format(kestry)}`);
  console.log(`  bare SDK client (stdio)   median ${median(bare).toFixed(0).padStart(5)}   runs: ${format(bare)}`);
  console.log(`  ratio Kestry / bare: ${(median(kestry) / median(bare)).toFixed(2)}`);
} finally {
  for (const cleanup of cleanups) await cleanup();
}
