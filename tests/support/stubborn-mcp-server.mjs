#!/usr/bin/env node
// The fake MCP server in its well-behaved mode, made hard to stop: it ignores
// SIGTERM, and leaves a child of its own that ignores it too and outlives it.
// Only a KILL of the whole process group ends them both. Options are those
// of fake-mcp-server.mjs.
import { spawn } from 'node:child_process';

process.on('SIGTERM', () => {});
spawn(process.execPath, ['-e', "process.on('SIGTERM', () => {}); setInterval(() => {}, 1000);"], {
  stdio: 'ignore',
});
await import('./fake-mcp-server.mjs');
