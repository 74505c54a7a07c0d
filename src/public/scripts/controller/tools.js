// What the user does in the Tools section, and keeping the host's MCP client
// in step with the configuration: after any change the host gets the whole
// list (mcp.configure), secret values go to its keyring (mcp.secrets.*), and
// the host's answers and pushes become the servers' status in the store.
import { tell } from '../store/store.js';
import {
  configuredServer,
  configuredServers,
  noteMcpHost,
  noteServerStatus,
  noteServerStatuses,
  putServer,
  removeServer,
  setServerEnabled,
  setServerTrusted,
  setToolEnabled,
} from '../store/mcp-servers.js';
import {
  hasSecrets,
  maskedEntryText,
  parsePastedServers,
  readEditedEntry,
  serverSetting,
  splitSecrets,
} from '../settings/mcp-servers.js';
import { mcp, onMcpEvent } from '../platform/mcp.js';
import { markup } from '../shared/escape.js';
import { showConfirm } from '../view/modal.js';
import {
  clearPaste,
  closeServerEditor,
  openServerEditor,
  pastedConfiguration,
  showEditProblem,
  showPasteProblem,
} from '../view/tools-section.js';

const reason = (error) => String(error?.message ?? error);

// ---- The host follows the configuration ------------------------------------

// The list as last handed to the host; one configure at a time, and a change
// made meanwhile is sent once that one has answered.
let sent = '[]';
let sending = null;

function configurationText() {
  return JSON.stringify(configuredServers());
}

// Hands the list to the host when it differs from what the host has.
// Resolves once the host has the list in force now (or refused it).
export function syncMcpHost() {
  if (!mcp.available()) return Promise.resolve();
  if (sending) return sending.then(syncMcpHost);
  const text = configurationText();
  if (text === sent) return Promise.resolve();
  sending = (async () => {
    try {
      const answer = await mcp.configure(JSON.parse(text));
      sent = text;
      noteServerStatuses(answer?.servers);
    } catch (error) {
      console.error('Error configuring the MCP servers:', error);
      // Sent again with the next change.
      tell(markup`The tools configuration did not reach the desktop app: ${reason(error)}`, 'error');
      sent = text;
    } finally {
      sending = null;
    }
  })();
  return sending.then(syncMcpHost);
}

// The store's subscriber: a change of the settings may have changed the list
// (the Tools section, an import of settings).
export function followMcpConfiguration(change) {
  if (change.settings || change.form || change.tools) {
    if (mcp.available() && configurationText() !== sent) syncMcpHost();
  }
}

// At start-up: whether a host runs the servers, its pushes, and the stored
// list handed to it.
export function startMcpClient() {
  noteMcpHost(mcp.available());
  if (!mcp.available()) return;
  onMcpEvent((event) => {
    if (event?.type === 'status') noteServerStatus(event.server);
  });
  syncMcpHost();
}

// The section was opened: the host's word on every server, fresh.
export async function refreshServerStatus() {
  if (!mcp.available() || configuredServers().length === 0) return;
  try {
    await syncMcpHost();
    noteServerStatuses((await mcp.status())?.servers);
  } catch (error) {
    console.error('Error reading the MCP servers status:', error);
    tell(markup`Could not read the tools' status: ${reason(error)}`, 'error');
  }
}

// ---- Adding ---------------------------------------------------------------

function stored(promise) {
  promise.catch((error) => {
    console.error('Error storing the MCP servers:', error);
    tell(markup`The change was not stored: ${reason(error)}`, 'error');
  });
}

// One server: its secrets go to the keyring first, and only once they are
// stored does the configuration change, so that a keyring that refuses
// leaves the server as it was.
async function addServer({ name, entry: pasted }) {
  const previous = configuredServer(name);
  const { entry, secrets } = splitSecrets(pasted);
  if (hasSecrets(secrets)) await mcp.setSecrets(name, secrets.env, secrets.headers);
  else if (previous) await mcp.deleteSecrets(name);
  // The settings save's own failures (the API key's store) are its own.
  stored(putServer(serverSetting(name, entry, previous)));
}

async function addServers(servers) {
  const added = [];
  for (const server of servers) {
    try {
      await addServer(server);
      added.push(server.name);
    } catch (error) {
      console.error('Error adding an MCP server:', error);
      const done = added.length > 0 ? markup` (added before it: ${added.join(', ')})` : '';
      const message = markup`Could not store the secrets of "${server.name}": ${reason(error)}`;
      showPasteProblem(`Could not store the secrets of "${server.name}": ${reason(error)}`);
      tell(`${message}${done}`, 'error');
      return;
    }
  }
  clearPaste();
  // New values for an entry the host already has change no configuration,
  // but may change what its status says.
  refreshServerStatus();
  tell(markup`Added ${added.length === 1 ? `server ${added[0]}` : `${added.length} servers`}`, 'success');
}

export function addPastedServers() {
  if (!mcp.available()) return;
  const parsed = parsePastedServers(pastedConfiguration());
  if (parsed.error) {
    showPasteProblem(parsed.error);
    tell(markup`Nothing was added: ${parsed.error.split('\n')[0]}`, 'error');
    return;
  }
  showPasteProblem('');
  const taken = parsed.servers.filter((server) => configuredServer(server.name)).map((server) => server.name);
  if (taken.length === 0) {
    addServers(parsed.servers);
    return;
  }
  const names = taken.map((name) => `"${name}"`).join(', ');
  showConfirm(
    'Replace servers?',
    markup`${names} ${taken.length === 1 ? 'is' : 'are'} already configured. Replace ${taken.length === 1 ? 'it' : 'them'} with the pasted ${taken.length === 1 ? 'entry' : 'entries'}? 此操作无法撤销`,
    () => addServers(parsed.servers),
  );
}

// ---- One server -----------------------------------------------------------

export const switchServer = (name, enabled) => stored(setServerEnabled(name, enabled));
export const trustServer = (name, trusted) => stored(setServerTrusted(name, trusted));
export const switchTool = (name, tool, enabled) => stored(setToolEnabled(name, tool, enabled));

async function runServer(name, op) {
  try {
    await syncMcpHost();
    const answer = await (op === 'start' ? mcp.start(name) : mcp.stop(name));
    if (answer?.server) noteServerStatus(answer.server);
  } catch (error) {
    console.error(`Error in mcp.${op}:`, error);
    tell(markup`Could not ${op} "${name}": ${reason(error)}`, 'error');
  }
}

export const startServer = (name) => runServer(name, 'start');
export const stopServer = (name) => runServer(name, 'stop');

export function editServer(name) {
  const setting = configuredServer(name);
  if (setting) openServerEditor(name, maskedEntryText(setting.entry));
}

export async function saveEditedServer(name, text) {
  const previous = configuredServer(name);
  if (!previous) return;
  const edited = readEditedEntry(name, text, previous.entry);
  if (edited.error) {
    showEditProblem(edited.error);
    tell(markup`Not saved: ${edited.error.split('\n')[0]}`, 'error');
    return;
  }
  try {
    const { env, headers } = edited.secrets;
    if (hasSecrets(edited.secrets) || hasSecrets(splitSecrets(previous.entry).secrets)) {
      await mcp.setSecrets(name, env, headers);
    }
  } catch (error) {
    console.error('Error storing MCP secrets:', error);
    showEditProblem(`Could not store the secrets: ${reason(error)}`);
    tell(markup`Not saved: could not store the secrets of "${name}": ${reason(error)}`, 'error');
    return;
  }
  stored(putServer(serverSetting(name, edited.entry, previous)));
  refreshServerStatus();
  closeServerEditor();
  tell(markup`Saved ${name}`, 'success');
}

export function askToRemoveServer(name) {
  showConfirm('Remove server', markup`Remove "${name}" and its stored secrets? 此操作无法撤销`, async () => {
    stored(removeServer(name));
    try {
      await mcp.deleteSecrets(name);
    } catch (error) {
      console.error('Error deleting MCP secrets:', error);
      tell(markup`"${name}" is removed, but its secrets are still in the keyring: ${reason(error)}`, 'error');
    }
  });
}

export const toolsActions = {
  onAdd: addPastedServers,
  onSwitchServer: switchServer,
  onTrust: trustServer,
  onSwitchTool: switchTool,
  onStart: startServer,
  onStop: stopServer,
  onEdit: editServer,
  onSaveEdit: saveEditedServer,
  onRemove: askToRemoveServer,
};
