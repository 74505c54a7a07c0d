#!/usr/bin/env node
// An MCP server over stdio for tests, well-behaved or broken on purpose:
//
//   node fake-mcp-server.mjs [--mode=MODE] [options]
//
// Modes:
//   ok              (default) answers the handshake, lists its tools, runs calls
//   silent          reads everything and never answers, not even "initialize"
//   crash-after     exits with status 3 after --count messages (default 1)
//   no-newline      writes half a message with no newline, then exits
//   huge-line       writes one line of --bytes bytes (default 40 MB), then stays
//   flood-stderr    writes --bytes (default 8 MB) to its error output, then
//                   behaves as "ok"; with --forever it never stops writing
//   unknown-id      as "ok", but first sends an answer to an id never used;
//                   with --only the real answers carry wrong ids as well
//
// Options for the "ok" behaviour:
//   --tools=a,b,c       the tools' names (default "echo,add,slow")
//   --tools-file=PATH   a JSON array of tool objects instead
//   --page-size=N       tools per tools/list page, with cursors (default all)
//   --progress=N        progress notices before each call's answer (default 0)
//   --delay-ms=N        how long each call takes (default 0; "slow" takes 2000)
//   --protocol=VERSION  the revision to answer (default the client's)
//   --record=PATH       appends every message received, one JSON line each
//   --stderr=TEXT       a line written to the error output at start
//
// Calls: "echo" answers its arguments as text, "add" the sum of a and b,
// "fail" a tool error, anything else listed answers its name and arguments.
import { appendFileSync, readFileSync } from 'node:fs';
import { parseArgs } from 'node:util';

const { values: options } = parseArgs({
  options: {
    mode: { type: 'string', default: 'ok' },
    count: { type: 'string', default: '1' },
    bytes: { type: 'string' },
    forever: { type: 'boolean', default: false },
    only: { type: 'boolean', default: false },
    tools: { type: 'string', default: 'echo,add,slow' },
    'tools-file': { type: 'string' },
    'page-size': { type: 'string' },
    progress: { type: 'string', default: '0' },
    'delay-ms': { type: 'string', default: '0' },
    protocol: { type: 'string' },
    record: { type: 'string' },
    stderr: { type: 'string' },
  },
});

const mode = options.mode;
const number = (text, fallback) => (text === undefined ? fallback : Number(text));

function describe(name) {
  const readOnly = name !== 'slow';
  return {
    name,
    title: `The ${name} tool`,
    description: `A test tool called ${name}.`,
    inputSchema: {
      type: 'object',
      properties: { a: { type: 'number' }, b: { type: 'number' }, text: { type: 'string' } },
    },
    annotations: { readOnlyHint: readOnly, openWorldHint: false },
  };
}

const tools = options['tools-file']
  ? JSON.parse(readFileSync(options['tools-file'], 'utf8'))
  : options.tools
      .split(',')
      .filter(Boolean)
      .map((name) => describe(name));
const pageSize = number(options['page-size'], tools.length || 1);

function write(message) {
  process.stdout.write(`${JSON.stringify(message)}\n`);
}

function answer(id, result) {
  const wrongId = mode === 'unknown-id' && options.only;
  write({ jsonrpc: '2.0', id: wrongId ? `not-${id}` : id, result });
}

function fail(id, code, message) {
  write({ jsonrpc: '2.0', id, error: { code, message } });
}

const cancelled = new Set();
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function call(message) {
  const { name, arguments: args = {}, _meta: meta } = message.params ?? {};
  if (!tools.some((tool) => tool.name === name)) {
    fail(message.id, -32602, `Unknown tool: ${name}`);
    return;
  }
  const steps = number(options.progress, 0);
  const delay = number(options['delay-ms'], 0) || (name === 'slow' ? 2000 : 0);
  const token = meta?.progressToken;
  for (let step = 1; step <= steps; step += 1) {
    await sleep(delay / (steps + 1));
    if (token !== undefined) {
      write({
        jsonrpc: '2.0',
        method: 'notifications/progress',
        params: { progressToken: token, progress: step, total: steps, message: `Step ${step} of ${steps}` },
      });
    }
  }
  await sleep(steps ? delay / (steps + 1) : delay);
  if (cancelled.has(message.id)) return;
  if (name === 'fail') {
    answer(message.id, { content: [{ type: 'text', text: 'The tool failed on purpose.' }], isError: true });
  } else if (name === 'add') {
    answer(message.id, { content: [{ type: 'text', text: String(Number(args.a) + Number(args.b)) }] });
  } else if (name === 'echo') {
    answer(message.id, { content: [{ type: 'text', text: JSON.stringify(args) }] });
  } else {
    answer(message.id, { content: [{ type: 'text', text: `${name} ${JSON.stringify(args)}` }] });
  }
}

function handle(message) {
  if (mode === 'unknown-id' && message.id !== undefined && message.method) {
    write({ jsonrpc: '2.0', id: 987654321, result: {} });
  }
  switch (message.method) {
    case 'initialize':
      answer(message.id, {
        protocolVersion: options.protocol ?? message.params?.protocolVersion,
        capabilities: { tools: { listChanged: true } },
        serverInfo: { name: 'fake-mcp-server', version: '1.0.0' },
      });
      return;
    case 'tools/list': {
      const start = Number(message.params?.cursor ?? 0);
      const next = start + pageSize;
      answer(message.id, {
        tools: tools.slice(start, next),
        ...(next < tools.length ? { nextCursor: String(next) } : {}),
      });
      return;
    }
    case 'tools/call':
      call(message);
      return;
    case 'ping':
      answer(message.id, {});
      return;
    case 'notifications/cancelled':
      cancelled.add(message.params?.requestId);
      return;
    default:
      if (message.id !== undefined && message.method) fail(message.id, -32601, 'Method not found');
  }
}

function start() {
  if (options.stderr) process.stderr.write(`${options.stderr}\n`);
  if (mode === 'no-newline') {
    process.stdout.write('{"jsonrpc":"2.0","id":1,"res', () => process.exit(0));
    return;
  }
  if (mode === 'huge-line') {
    const size = number(options.bytes, 40_000_000);
    const filler = 'x'.repeat(1 << 20);
    let left = size;
    const more = () => {
      while (left > 0) {
        const piece = filler.slice(0, Math.min(left, filler.length));
        left -= piece.length;
        if (!process.stdout.write(piece)) {
          process.stdout.once('drain', more);
          return;
        }
      }
      process.stdout.write('\n');
    };
    more();
  }
  if (mode === 'flood-stderr') {
    const line = `${'noise '.repeat(20)}\n`;
    let left = number(options.bytes, 8_000_000);
    const more = () => {
      while (options.forever || left > 0) {
        left -= line.length;
        if (!process.stderr.write(line)) {
          process.stderr.once('drain', more);
          return;
        }
      }
    };
    more();
  }
}

let received = 0;
let buffer = '';
process.stdin.setEncoding('utf8');
process.stdin.on('data', (chunk) => {
  buffer += chunk;
  let end;
  while ((end = buffer.indexOf('\n')) >= 0) {
    const line = buffer.slice(0, end);
    buffer = buffer.slice(end + 1);
    if (!line.trim()) continue;
    received += 1;
    if (options.record) appendFileSync(options.record, `${line}\n`);
    if (mode === 'crash-after' && received >= number(options.count, 1)) {
      process.stderr.write(`fake-mcp-server: crashing after ${received} messages\n`);
      process.exit(3);
    }
    if (mode === 'silent' || mode === 'huge-line' || mode === 'no-newline') continue;
    let message;
    try {
      message = JSON.parse(line);
    } catch {
      fail(null, -32700, 'Parse error');
      continue;
    }
    handle(message);
  }
});
// The client closing its end of the pipe is how a stdio server is told to go.
process.stdin.on('end', () => process.exit(0));

start();
