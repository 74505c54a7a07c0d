// The host's MCP client as the page reaches it (docs/mcp-bridge.md): each
// operation sends its fields as JSON text and answers JSON text, and the
// host pushes server status and call progress through window.kestry.mcpEvent.
import { callHost, hasHost } from './bridge.js';

async function mcpOperation(op, fields = {}) {
  const text = await callHost(op, { json: JSON.stringify(fields) });
  return JSON.parse(String(text));
}

export const mcp = {
  available: hasHost,
  configure: (servers) => mcpOperation('mcp.configure', { servers }),
  setSecrets: (name, env = {}, headers = {}) => mcpOperation('mcp.secrets.set', { name, env, headers }),
  deleteSecrets: (name) => mcpOperation('mcp.secrets.delete', { name }),
  start: (name) => mcpOperation('mcp.start', { name }),
  stop: (name) => mcpOperation('mcp.stop', { name }),
  status: () => mcpOperation('mcp.status'),
  tools: () => mcpOperation('mcp.tools'),
  call: ({ callId, server, tool, args }) => mcpOperation('mcp.call', { callId, server, tool, arguments: args }),
  cancel: (callId, reason) => mcpOperation('mcp.cancel', { callId, reason }),
};

const listeners = new Set();

// `listener(event)` for every push; returns the function that stops it.
export function onMcpEvent(listener) {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

// Called by the host with one event as JSON text. A listener's fault must not
// keep the event from the others.
export function deliverMcpEvent(text) {
  let event;
  try {
    event = JSON.parse(String(text));
  } catch {
    return false;
  }
  for (const listener of [...listeners]) {
    try {
      listener(event);
    } catch (error) {
      console.error('kestry: an MCP event listener failed', error);
    }
  }
  return true;
}
