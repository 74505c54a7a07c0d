// Rules of the chats file: its name and text, what an importable file looks
// like, how it merges into the store and which session becomes current.
// No page access here.
import { upgradeChat } from './message-tree.js';
import { CHAT_OPTION_KEYS, chatOptionProblem } from '../settings/chat-options.js';

export function archiveFileName(now = new Date()) {
  // The UTC date, which can differ from the local one near midnight.
  return `kestry-chats-${new Date(now).toISOString().slice(0, 10)}.json`;
}

export function archiveText(sessions) {
  return JSON.stringify(sessions, null, 2);
}

// The same text as archiveText, in one piece per chat, so that a history of
// hundreds of megabytes goes into a file without ever being one string.
// JSON strings hold no raw line breaks, so indenting a chat's own text by
// two spaces at each line break nests it exactly as the whole would.
export function archiveParts(sessions) {
  const entries = Object.entries(sessions);
  if (entries.length === 0) return ['{}'];
  const parts = ['{\n'];
  entries.forEach(([id, session], at) => {
    parts.push(
      `${at === 0 ? '' : ',\n'}  ${JSON.stringify(id)}: ${JSON.stringify(session, null, 2).replace(/\n/g, '\n  ')}`,
    );
  });
  parts.push('\n}');
  return parts;
}

export class ArchiveShapeError extends Error {
  constructor(message) {
    super(message);
    this.name = 'ArchiveShapeError';
  }
}

const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const isNumber = (value) => typeof value === 'number' && Number.isFinite(value);

// Why one message does not fit, or null when it does.
function messageFault(message) {
  if (!isRecord(message)) return 'is not an object';
  if (typeof message.role !== 'string') return 'has no text role';
  if (typeof message.content !== 'string') return 'has no text content';
  if (!isNumber(message.timestamp)) return 'has no numeric timestamp';
  if (message.thinking !== undefined && message.thinking !== null && typeof message.thinking !== 'string') {
    return 'has a thinking that is not text';
  }
  if (message.feedbackSubmitted !== undefined && typeof message.feedbackSubmitted !== 'string') {
    return 'has a vote that is not text';
  }
  if (message.dialogueInfo !== undefined && message.dialogueInfo !== null && !isRecord(message.dialogueInfo)) {
    return 'has dialogue figures that are not an object';
  }
  return message.toolRounds === undefined ? null : toolRoundsFault(message.toolRounds);
}

// The tool calls a reply keeps (engine/tool-rules.js): every call is drawn
// and sent again, so each needs its name and its result as text.
function toolRoundsFault(rounds) {
  if (!Array.isArray(rounds)) return 'has tool rounds that are not a list';
  for (const [at, round] of rounds.entries()) {
    if (!isRecord(round) || !Array.isArray(round.calls)) return `has tool round ${at} without a list of calls`;
    if (round.content !== undefined && typeof round.content !== 'string')
      return `has tool round ${at} whose text is not text`;
    for (const [n, call] of round.calls.entries()) {
      if (!isRecord(call) || typeof call.name !== 'string' || typeof call.result !== 'string') {
        return `has tool call ${n} of round ${at} without a name and a text result`;
      }
    }
  }
  return null;
}

function sessionFault(session) {
  if (!isRecord(session)) return 'is not an object';
  if (typeof session.name !== 'string') return 'has no text name';
  if (!Array.isArray(session.history)) return 'has no history list';
  if (typeof session.pinned !== 'boolean') return 'has no true/false pinned';
  if (!isNumber(session.timestamp)) return 'has no numeric timestamp';
  // A chat's own values are optional: older files lack them.
  for (const key of CHAT_OPTION_KEYS) {
    if (!Object.hasOwn(session, key)) continue;
    const problem = chatOptionProblem(key, session[key]);
    if (problem !== null) return `has a ${key} that is not ${problem}`;
  }
  if (session.presetName !== undefined && typeof session.presetName !== 'string') {
    return 'has a preset name that is not text';
  }
  if (session.draft !== undefined && typeof session.draft !== 'string') return 'has unsent text that is not text';
  for (let i = 0; i < session.history.length; i += 1) {
    const fault = messageFault(session.history[i]);
    if (fault) return `message ${i} ${fault}`;
  }
  return session.tree === undefined ? null : treeFault(session.tree);
}

// The versions off the path, where a chat has them; an archive without
// them imports as single paths.
function treeFault(tree) {
  if (!isRecord(tree) || !Array.isArray(tree.messages)) return 'has versions that are not a list';
  for (let i = 0; i < tree.messages.length; i += 1) {
    const entry = tree.messages[i];
    if (!isRecord(entry)) return `version ${i} is not an object`;
    if (entry.parent !== null && typeof entry.parent !== 'string') return `version ${i} has a parent that is not text`;
    const fault = messageFault(entry.message);
    if (fault) return `version ${i} ${fault}`;
  }
  if (tree.current !== undefined && !isRecord(tree.current)) return 'has current versions that are not an object';
  return null;
}

// The parsed file, checked whole: the rest of the program reads every name,
// every content and every timestamp, so one unfit entry refuses the file and
// the store stays as it was. Throws an ArchiveShapeError naming the fault.
// A chat with versions comes back sound (see upgradeChat).
export function checkArchive(parsed) {
  if (!isRecord(parsed)) {
    throw new ArchiveShapeError('the file does not hold an object of chats');
  }
  for (const [id, session] of Object.entries(parsed)) {
    const fault = sessionFault(session);
    if (fault) throw new ArchiveShapeError(`chat "${id}" ${fault}`);
  }
  for (const session of Object.values(parsed)) upgradeChat(session);
  return parsed;
}

// Own-property writes: an id such as "__proto__" is an ordinary id here and
// must not reach the object's prototype.
function put(target, id, value) {
  Object.defineProperty(target, id, { value, enumerable: true, writable: true, configurable: true });
}

// A new map: stored ids keep their places (a replaced one too) and take the
// imported record; ids new to the store follow in the file's order.
export function mergeSessions(stored, imported) {
  const merged = {};
  for (const [id, session] of Object.entries(stored ?? {})) {
    put(merged, id, Object.hasOwn(imported, id) ? imported[id] : session);
  }
  for (const [id, session] of Object.entries(imported)) {
    if (!Object.hasOwn(merged, id)) put(merged, id, session);
  }
  return merged;
}

// The id of the session created last (largest timestamp); the earlier one in
// the map's order wins a tie. Null for an empty map.
export function newestSessionId(sessions) {
  let newest = null;
  let newestTime = -Infinity;
  for (const [id, session] of Object.entries(sessions ?? {})) {
    const time = Number(session?.timestamp);
    if (newest === null || time > newestTime) {
      newest = id;
      newestTime = time;
    }
  }
  return newest;
}
