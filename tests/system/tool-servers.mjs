// Helpers for the real-window tests of tool (MCP) servers: the page's host
// operations called from inside the window, the launch dialog pressed
// through the accessibility bus, the reference servers' own tool lists read
// without Kestry, and the process groups a server leaves behind.
import { spawn } from 'node:child_process';
import { resolve } from 'node:path';
import { waitFor } from './harness.mjs';
import { serverSetting } from '../support/mcp-setting.mjs';

export const NODE = process.execPath;
export const REFERENCE = {
  everything: resolve('node_modules/@modelcontextprotocol/server-everything/dist/index.js'),
  filesystem: resolve('node_modules/@modelcontextprotocol/server-filesystem/dist/index.js'),
  memory: resolve('node_modules/@modelcontextprotocol/server-memory/dist/index.js'),
};
export const DIALOG_TITLE = 'Start a tool server?';
const PRESS = resolve('tests/system/press-dialog-button.py');

// A setting as the page stores it (docs/mcp-bridge.md).
export const setting = (name, entry, extra = {}) => serverSetting(name, { entry, ...extra });

let nextCall = 0;

// Sends one mcp.* operation from inside the page without waiting for it: a
// start may wait on the launch dialog, and the WebDriver session must stay
// free meanwhile. `settled(handle)` waits for its answer.
export async function beginOperation(page, op, fields = {}) {
  const handle = `op-${++nextCall}`;
  await page.executeScript(
    `const [handle, op, text] = arguments;
     window.__mcpAnswers ??= {};
     window.webkit.messageHandlers.kestry.postMessage({ op, json: text }).then(
       (answer) => { window.__mcpAnswers[handle] = { answer: JSON.parse(String(answer)) }; },
       (error) => { window.__mcpAnswers[handle] = { refused: String(error?.message ?? error) }; });`,
    handle,
    op,
    JSON.stringify(fields),
  );
  return handle;
}

export async function settled(page, handle, { timeout = 60000 } = {}) {
  const result = await waitFor(() => page.executeScript('return window.__mcpAnswers?.[arguments[0]] ?? null', handle), {
    timeout,
    interval: 100,
    what: `the answer to ${handle}`,
  });
  if (result.refused !== undefined) throw new Error(`refused: ${result.refused}`);
  return result.answer;
}

export async function operation(page, op, fields = {}, options) {
  return settled(page, await beginOperation(page, op, fields), options);
}

// Presses `button` of the launch dialog and returns the texts it showed;
// `details` also says whether it was modal and whose it was.
export async function pressDialog(session, button, { timeout = 30, details = false } = {}) {
  const out = await session.run('/usr/bin/python3', [PRESS, DIALOG_TITLE, button, String(timeout)], {
    timeout: (timeout + 15) * 1000,
  });
  const shown = JSON.parse(out.trim().split('\n').at(-1));
  return details ? shown : shown.texts;
}

// The pushes the host made to window.kestry.mcpEvent, recorded in the page.
export async function recordPushes(page) {
  await page.executeScript(`
    window.__mcpPushes = [];
    const original = window.kestry.mcpEvent;
    window.kestry.mcpEvent = (text) => { window.__mcpPushes.push(JSON.parse(text)); return original(text); };`);
}
export const pushes = (page) => page.executeScript('return window.__mcpPushes ?? []');

// The tool names a reference server lists to a bare client on stdio, read
// without Kestry: what "ready with N tools" must match.
export function listToolsDirectly(args, { env = {}, cwd } = {}) {
  return new Promise((done, fail) => {
    const child = spawn(NODE, args, { env: { PATH: process.env.PATH, HOME: process.env.HOME, ...env }, cwd });
    let buffer = '';
    const names = [];
    let nextId = 1;
    const send = (message) => child.stdin.write(`${JSON.stringify({ jsonrpc: '2.0', ...message })}\n`);
    const list = (cursor) => send({ id: ++nextId, method: 'tools/list', params: cursor ? { cursor } : {} });
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      fail(new Error('the reference server did not list its tools'));
    }, 30000);
    child.stdout.on('data', (chunk) => {
      buffer += chunk;
      let end;
      while ((end = buffer.indexOf('\n')) >= 0) {
        const message = JSON.parse(buffer.slice(0, end));
        buffer = buffer.slice(end + 1);
        if (message.id === 1) {
          send({ method: 'notifications/initialized' });
          list();
        } else if (message.id > 1 && message.result) {
          names.push(...message.result.tools.map((tool) => tool.name));
          if (message.result.nextCursor) list(message.result.nextCursor);
          else {
            clearTimeout(timer);
            child.kill('SIGTERM');
            done(names);
          }
        }
      }
    });
    child.on('error', fail);
    send({
      id: 1,
      method: 'initialize',
      params: { protocolVersion: '2025-11-25', capabilities: {}, clientInfo: { name: 'direct', version: '1' } },
    });
  });
}

// Every process (PID, process group, command) on this machine.
export async function processTable(session) {
  const out = await session.run('ps', ['-e', '-o', 'pid=,pgid=,ppid=,stat=,args=']);
  return out
    .split('\n')
    .filter(Boolean)
    .map((line) => {
      const [pid, pgid, ppid, stat, ...args] = line.trim().split(/\s+/);
      return { pid: Number(pid), pgid: Number(pgid), ppid: Number(ppid), stat, args: args.join(' ') };
    });
}

// The process groups of the servers `kestry` started: each of its children
// that leads a group of its own.
export async function serverGroups(session, kestry) {
  const table = await processTable(session);
  return table.filter((p) => p.ppid === kestry.pid && p.pgid === p.pid && !/WebKit/.test(p.args)).map((p) => p.pgid);
}

// Waits until no process of `groups` remains, and says which remain if
// some do. A zombie runs nothing and is left to whoever reaps it.
export async function expectGroupsGone(session, groups, { timeout = 15000, what = 'the servers' } = {}) {
  let left = [];
  try {
    await waitFor(
      async () => {
        left = (await processTable(session)).filter((p) => groups.includes(p.pgid) && !p.stat.startsWith('Z'));
        return left.length === 0;
      },
      { timeout, interval: 200, what },
    );
  } catch (error) {
    throw new Error(`${error.message}; still running: ${JSON.stringify(left)}`, { cause: error });
  }
}
