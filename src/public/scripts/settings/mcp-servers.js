// The MCP servers of the settings record (`mcpServers`, docs/mcp-bridge.md):
// reading what users paste from a server's README, the stored list's checks,
// the split of secret values (kept by the host's keyring, never in the
// record), the entry shown for editing with those values masked, and the
// words the Tools section shows for a server's status and a tool's hints.
// No DOM, no bridge.

// A secret value in the entry shown for editing; left as it is, the stored
// value stays.
export const MASK = '••••••••';
export const ERROR_LINES = 12;

const TRANSPORTS = ['stdio', 'http', 'sse'];
const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const quoted = (text) => JSON.stringify(String(text));
// A header name is an HTTP token.
const HEADER_NAME = /^[!#$%&'*+.^_`|~0-9A-Za-z-]+$/;

// 'stdio', 'http' or 'sse' for an entry that passed the checks.
export function entryKind(entry) {
  if (TRANSPORTS.includes(entry?.type)) return entry.type;
  return entry?.command === undefined && entry?.url !== undefined ? 'http' : 'stdio';
}

// Why a named object of text values cannot be the entry's `field`. `values`:
// 'text' (as pasted), 'null' (as stored: the values are the keyring's), or
// 'masked' (as edited: text, or the mask).
function mapProblems(entry, field, nameProblem, forbidden, values) {
  if (!Object.hasOwn(entry, field)) return [];
  const map = entry[field];
  if (!isRecord(map)) return [`${quoted(field)} must be an object of names and text values.`];
  const problems = [];
  for (const [name, value] of Object.entries(map)) {
    const why = nameProblem(name);
    if (why) {
      problems.push(`${quoted(field)} has the name ${quoted(name)}, which ${why}.`);
    } else if (values === 'null') {
      if (value !== null)
        problems.push(`${quoted(`${field}.${name}`)} must be null: its value is kept by the keyring.`);
    } else if (typeof value !== 'string') {
      problems.push(`${quoted(`${field}.${name}`)} must be text.`);
    } else if (forbidden.test(value)) {
      problems.push(`${quoted(`${field}.${name}`)} holds a character it cannot carry.`);
    }
  }
  return problems;
}

const envNameProblem = (name) =>
  name === '' ? 'is empty' : name.includes('=') ? 'holds "="' : name.includes('\0') ? 'holds a NUL character' : '';
const headerNameProblem = (name) => (HEADER_NAME.test(name) ? '' : 'is no HTTP header name');

function textProblem(entry, field, { required = false } = {}) {
  if (!Object.hasOwn(entry, field)) return required ? [`${quoted(field)} is missing.`] : [];
  const value = entry[field];
  if (typeof value !== 'string') return [`${quoted(field)} must be text.`];
  if (value === '') return [`${quoted(field)} must not be empty.`];
  if (value.includes('\0')) return [`${quoted(field)} must not hold a NUL character.`];
  return [];
}

// What is wrong with one server's entry, each as a sentence without the
// server's name; none for an entry the host can take. Keys the checks do not
// know are kept as they are.
export function entryProblems(entry, values = 'text') {
  if (!isRecord(entry)) return ['must be an object with a "command" or a "url".'];
  const problems = [];
  let kind;
  if (Object.hasOwn(entry, 'type')) {
    if (typeof entry.type !== 'string') return [`"type" must be text.`];
    if (!TRANSPORTS.includes(entry.type))
      return [`"type" is ${quoted(entry.type)}, which is none of stdio, http and sse.`];
    kind = entry.type;
  } else if (Object.hasOwn(entry, 'command') && Object.hasOwn(entry, 'url')) {
    return ['has both a "command" and a "url"; add "type" to say which to use.'];
  } else if (Object.hasOwn(entry, 'command')) {
    kind = 'stdio';
  } else if (Object.hasOwn(entry, 'url')) {
    kind = 'http';
  } else {
    return ['needs a "command" to start or a "url" to reach.'];
  }
  if (kind === 'stdio') {
    problems.push(...textProblem(entry, 'command', { required: true }));
    if (Object.hasOwn(entry, 'args')) {
      if (!Array.isArray(entry.args)) problems.push('"args" must be a list of text.');
      else
        entry.args.forEach((arg, at) => {
          if (typeof arg !== 'string') problems.push(`"args" must be a list of text; item ${at + 1} is not.`);
          else if (arg.includes('\0')) problems.push(`"args" item ${at + 1} must not hold a NUL character.`);
        });
    }
    problems.push(...mapProblems(entry, 'env', envNameProblem, /\0/, values));
    problems.push(...textProblem(entry, 'cwd'));
  } else {
    const urlProblems = textProblem(entry, 'url', { required: true });
    if (urlProblems.length === 0 && !/^https?:\/\/./i.test(entry.url)) {
      urlProblems.push('"url" must start with http:// or https://.');
    }
    problems.push(...urlProblems);
    // A line break in a header value would start a header of its own.
    problems.push(...mapProblems(entry, 'headers', headerNameProblem, /[\r\n\0]/, values));
  }
  if (Object.hasOwn(entry, 'disabled') && typeof entry.disabled !== 'boolean') {
    problems.push('"disabled" must be true or false.');
  }
  return problems;
}

const serverProblem = (name, problem) => `Server ${quoted(name)}: ${problem}`;

// The servers of a pasted configuration, in the order written, as
// { servers: [{ name, entry }] }, or { error } naming every bad entry and
// field: one bad entry refuses the whole paste, so nothing is half added.
export function parsePastedServers(text) {
  let document;
  try {
    document = JSON.parse(text);
  } catch (error) {
    return { error: `The configuration is not valid JSON: ${error.message}` };
  }
  if (!isRecord(document)) return { error: 'The configuration must be a JSON object holding "mcpServers".' };
  const keys = ['mcpServers', 'servers'].filter((key) => Object.hasOwn(document, key));
  if (keys.length === 2) return { error: 'The configuration has both "mcpServers" and "servers"; keep one of them.' };
  if (keys.length === 0) return { error: 'The configuration has no "mcpServers".' };
  const servers = document[keys[0]];
  if (!isRecord(servers)) return { error: `${quoted(keys[0])} must be an object of servers by name.` };
  const names = Object.keys(servers);
  if (names.length === 0) return { error: `${quoted(keys[0])} names no server.` };
  const problems = [];
  for (const name of names) {
    if (name.trim() === '') problems.push('A server has an empty name.');
    else problems.push(...entryProblems(servers[name], 'text').map((problem) => serverProblem(name, problem)));
  }
  if (problems.length > 0) return { error: problems.join('\n') };
  return { servers: names.map((name) => ({ name, entry: servers[name] })) };
}

// The entry as stored, every env and headers value null, and the values
// themselves for the keyring.
export function splitSecrets(entry) {
  const stored = { ...entry };
  const secrets = { env: {}, headers: {} };
  for (const field of ['env', 'headers']) {
    if (!isRecord(entry[field])) continue;
    stored[field] = {};
    for (const [name, value] of Object.entries(entry[field])) {
      stored[field][name] = null;
      secrets[field][name] = value;
    }
  }
  return { entry: stored, secrets };
}

export const hasSecrets = (secrets) => Object.keys(secrets.env).length + Object.keys(secrets.headers).length > 0;

// What a launch runs or reaches; a change of it makes the server another
// program, which the user has not yet judged.
function launchOf(entry) {
  return JSON.stringify([
    entryKind(entry),
    entry.command,
    entry.args,
    entry.cwd,
    entry.url,
    Object.keys(entry.env ?? {}).sort(),
  ]);
}

// The setting for a pasted or edited entry. `previous`, the setting of the
// same name, keeps the user's switches (unless the entry says `disabled`);
// its trusted mark and always allowed tools stay only while the launch is
// the same. A pasted `alwaysAllow` stays in the entry and is never honoured.
export function serverSetting(name, entry, previous = null) {
  const sameLaunch = previous !== null && launchOf(previous.entry) === launchOf(entry);
  const said = Object.hasOwn(entry, 'disabled');
  return {
    name,
    enabled: said || previous === null ? entry.disabled !== true : previous.enabled,
    trusted: sameLaunch ? previous.trusted : false,
    disabledTools: previous ? [...previous.disabledTools] : [],
    alwaysAllowTools: sameLaunch ? [...previous.alwaysAllowTools] : [],
    entry,
  };
}

// The setting with its switch turned; an entry that says `disabled` follows,
// so that the entry shown for editing tells the same.
export function withEnabled(setting, enabled) {
  const entry = Object.hasOwn(setting.entry, 'disabled') ? { ...setting.entry, disabled: !enabled } : setting.entry;
  return { ...setting, enabled, entry };
}

export function withToolEnabled(setting, tool, enabled) {
  const others = setting.disabledTools.filter((name) => name !== tool);
  return { ...setting, disabledTools: enabled ? others : [...others, tool] };
}

// Why `value` cannot be the stored list of servers, or null. Every member is
// what the Tools section writes, and secret values are null.
export function serverListProblem(value) {
  if (!Array.isArray(value)) return 'must be a list of servers';
  const seen = new Set();
  for (const [at, setting] of value.entries()) {
    const where = `server ${at + 1}`;
    if (!isRecord(setting)) return `${where} must be an object`;
    const { name } = setting;
    if (typeof name !== 'string' || name.trim() === '') return `${where} needs a name`;
    const server = `server ${quoted(name)}`;
    if (seen.has(name)) return `${server} is listed twice`;
    seen.add(name);
    for (const flag of ['enabled', 'trusted']) {
      if (typeof setting[flag] !== 'boolean') return `${server}: ${quoted(flag)} must be true or false`;
    }
    for (const list of ['disabledTools', 'alwaysAllowTools']) {
      const names = setting[list];
      if (!Array.isArray(names) || !names.every((tool) => typeof tool === 'string')) {
        return `${server}: ${quoted(list)} must be a list of tool names`;
      }
    }
    const problems = entryProblems(setting.entry, 'null');
    if (problems.length > 0) return `${server}: ${problems[0].startsWith('"') ? '' : 'the entry '}${problems[0]}`;
  }
  return null;
}

// The entry as the user edits it: indented JSON, secret values masked.
export function maskedEntryText(entry) {
  const shown = { ...entry };
  for (const field of ['env', 'headers']) {
    if (isRecord(entry[field])) shown[field] = Object.fromEntries(Object.keys(entry[field]).map((key) => [key, MASK]));
  }
  return JSON.stringify(shown, null, 2);
}

// An edited entry, read against the one it replaces: { entry, secrets } with
// each value left masked as null (the keyring keeps it) and each one typed as
// text, or { error }.
export function readEditedEntry(name, text, previous) {
  let entry;
  try {
    entry = JSON.parse(text);
  } catch (error) {
    return { error: serverProblem(name, `the entry is not valid JSON: ${error.message}`) };
  }
  const problems = entryProblems(entry, 'text');
  for (const field of ['env', 'headers']) {
    if (!isRecord(entry?.[field])) continue;
    for (const [key, value] of Object.entries(entry[field])) {
      if (value === MASK && !Object.hasOwn(previous?.[field] ?? {}, key)) {
        problems.push(`${quoted(`${field}.${key}`)} is new: type its value instead of the mask.`);
      }
    }
  }
  if (problems.length > 0) return { error: problems.map((problem) => serverProblem(name, problem)).join('\n') };
  const { entry: stored, secrets } = splitSecrets(entry);
  for (const field of ['env', 'headers']) {
    for (const [key, value] of Object.entries(secrets[field])) if (value === MASK) secrets[field][key] = null;
  }
  return { entry: stored, secrets };
}

// ---- What the Tools section shows -----------------------------------------

export const KIND_LABELS = { stdio: 'Local command', http: 'HTTP', sse: 'HTTP (SSE)' };

const plural = (count, word) => `${count} ${word}${count === 1 ? '' : 's'}`;

// The last `count` lines of a server's error output, without trailing blank
// lines.
export function lastLines(text, count = ERROR_LINES) {
  const lines = String(text ?? '')
    .replace(/\s+$/, '')
    .split(/\r?\n/);
  return lines.length === 1 && lines[0] === '' ? [] : lines.slice(-count);
}

// The secret keys the host says it holds no value for, as "env.NAME" and
// "headers.Name", in the entry's order; only keys the entry names.
function missingSecrets(entry, status) {
  const said = Array.isArray(status?.missingSecrets) ? new Set(status.missingSecrets.map(String)) : new Set();
  return ['env', 'headers'].flatMap((field) =>
    Object.keys(isRecord(entry[field]) ? entry[field] : {})
      .map((key) => `${field}.${key}`)
      .filter((key) => said.has(key)),
  );
}

// The status row of a server: { state, label, message, errorLines,
// command, missing }. `status` is the host's last word on it, or undefined. An SSE
// entry is not supported whatever the host says.
export function serverStatusView(setting, status) {
  const kind = entryKind(setting.entry);
  const entry = setting.entry;
  const command =
    status?.command ||
    (kind === 'stdio'
      ? [entry.command, ...(Array.isArray(entry.args) ? entry.args : [])].join(' ')
      : String(entry.url));
  if (kind === 'sse') {
    return {
      state: 'unsupported',
      label: 'Not supported',
      message:
        'This server uses the older HTTP transport with server-sent events (SSE), which Kestry does not support.',
      errorLines: [],
      command,
      missing: [],
    };
  }
  const state = status?.state ?? 'stopped';
  const message = String(status?.message ?? '');
  const errorLines = ['failed', 'exited'].includes(state) ? lastLines(status?.stderr) : [];
  const labels = {
    stopped: 'Stopped',
    starting: 'Starting…',
    ready: `Ready with ${plural(Array.isArray(status?.tools) ? status.tools.length : 0, 'tool')}`,
    failed: 'Failed',
    exited: 'Exited',
    declined: 'Declined',
    unsupported: 'Not supported',
  };
  const fallback = { declined: 'The launch was not approved.' };
  return {
    state: Object.hasOwn(labels, state) ? state : 'stopped',
    label: labels[state] ?? 'Stopped',
    message: message || fallback[state] || '',
    errorLines,
    command,
    missing: missingSecrets(entry, status),
  };
}

// A tool's hints from its server, as short words.
export function toolHints(annotations) {
  const hints = isRecord(annotations) ? annotations : {};
  return [
    ['readOnlyHint', 'read-only'],
    ['destructiveHint', 'destructive'],
    ['idempotentHint', 'idempotent'],
    ['openWorldHint', 'open world'],
  ]
    .filter(([key]) => hints[key] === true)
    .map(([, word]) => word);
}

// The tools a chat may offer: those of switched-on, ready servers that the
// user has not switched off, in the servers' order. `statuses` maps a
// server's name to its last status.
export function enabledTools(servers, statuses) {
  return servers
    .filter((setting) => setting.enabled && entryKind(setting.entry) !== 'sse')
    .flatMap((setting) => {
      const status = statuses[setting.name];
      if (status?.state !== 'ready' || !Array.isArray(status.tools)) return [];
      return status.tools.filter((tool) => !setting.disabledTools.includes(tool.name));
    });
}
