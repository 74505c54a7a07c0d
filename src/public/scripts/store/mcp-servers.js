// The MCP servers: their configuration (stored with the settings) and what
// the host last said of each. Changes name `tools`; a change of the
// configuration names `settings` too, and the controller then hands the
// whole list to the host (controller/tools.js).
//
// To read, from anywhere:
//   configuredServers()   the servers in the user's order, each
//                         { name, enabled, trusted, disabledTools,
//                         alwaysAllowTools, entry } (docs/mcp-bridge.md;
//                         secret values in `entry` are null)
//   serverStatus(name)    the host's last status of that server, or undefined
//   offeredTools()        the tools a chat may offer: switched-on tools of
//                         switched-on servers that are ready, each the host's
//                         { server, name, title, description, inputSchema,
//                         annotations }
//   mcpHostPresent()      whether a host runs MCP servers (not in a browser)
// or state.mcp itself: { host, statuses: name -> status, knownTools: name ->
// the tools of its last ready status }.
import { data as state, update } from './state.js';
import { saveSettings } from './settings.js';
import { enabledTools, withEnabled, withToolEnabled } from '../settings/mcp-servers.js';

export function configuredServers() {
  return Array.isArray(state.settings.mcpServers) ? state.settings.mcpServers : [];
}

export const serverStatus = (name) => (Object.hasOwn(state.mcp.statuses, name) ? state.mcp.statuses[name] : undefined);

export const offeredTools = () => enabledTools(configuredServers(), state.mcp.statuses);

export const mcpHostPresent = () => state.mcp.host;

export const configuredServer = (name) => configuredServers().find((setting) => setting.name === name) ?? null;

export function noteMcpHost(present) {
  if (state.mcp.host !== present) update({ tools: true }, () => (state.mcp.host = present));
}

function keepStatus(status) {
  if (status === null || typeof status !== 'object' || typeof status.name !== 'string') return;
  state.mcp.statuses[status.name] = status;
  if (status.state === 'ready' && Array.isArray(status.tools)) state.mcp.knownTools[status.name] = status.tools;
}

// One server's status, from a push or an answer to start or stop.
export function noteServerStatus(status) {
  update({ tools: true }, () => keepStatus(status));
}

// Every server's status, from an answer that lists them all.
export function noteServerStatuses(statuses) {
  if (!Array.isArray(statuses)) return;
  update({ tools: true }, () => {
    for (const status of statuses) keepStatus(status);
  });
}

function storeServers(servers) {
  return saveSettings({ mcpServers: servers }, { tools: true });
}

// Adds `setting`, or puts it in place of the server of its name.
export function putServer(setting) {
  const servers = configuredServers();
  const at = servers.findIndex((other) => other.name === setting.name);
  return storeServers(at === -1 ? [...servers, setting] : servers.map((other, i) => (i === at ? setting : other)));
}

export function removeServer(name) {
  delete state.mcp.statuses[name];
  delete state.mcp.knownTools[name];
  return storeServers(configuredServers().filter((setting) => setting.name !== name));
}

function changeServer(name, change) {
  const servers = configuredServers();
  if (!servers.some((setting) => setting.name === name)) return Promise.resolve();
  return storeServers(servers.map((setting) => (setting.name === name ? change(setting) : setting)));
}

export const setServerEnabled = (name, enabled) => changeServer(name, (setting) => withEnabled(setting, enabled));

// Only a trusted server's read-only tools may ever be always allowed, so
// taking the mark away takes those choices with it.
export const setServerTrusted = (name, trusted) =>
  changeServer(name, (setting) => ({
    ...setting,
    trusted,
    alwaysAllowTools: trusted ? setting.alwaysAllowTools : [],
  }));

export const setToolEnabled = (name, tool, enabled) =>
  changeServer(name, (setting) => withToolEnabled(setting, tool, enabled));
