// A chat record's text, exactly as JSON.stringify writes it, without
// writing every message again on every save. A chat with versions holds
// thousands of messages, and a switch between versions only moves them
// between the path and the tree: serialising the whole record each time
// costs more than a frame. Each message's text is kept from the save that
// wrote it, for as long as the message is unchanged.
//
// Unchanged means: the same own keys holding the same values. Values that
// are objects (a reply's figures, its tool rounds) are compared by identity,
// and frozen once their text is kept, so that a change made inside them
// throws instead of going unsaved.
//
// No DOM, no storage.

const kept = new WeakMap();

const isPlainRecord = (value) =>
  value !== null && typeof value === 'object' && !Array.isArray(value) && typeof value.toJSON !== 'function';

function deepFreeze(value) {
  if (value === null || typeof value !== 'object' || Object.isFrozen(value)) return;
  Object.freeze(value);
  for (const inner of Object.values(value)) deepFreeze(inner);
}

// What a message holds now, to tell later whether it changed: its own keys
// and their values, the values that are objects frozen.
export function shapeOf(message) {
  const keys = Object.keys(message);
  const values = keys.map((key) => message[key]);
  for (const value of values) deepFreeze(value);
  return { keys, values };
}

export function sameShape(message, shape) {
  let at = 0;
  // for-in keeps to own keys here: messages are plain records.
  for (const key in message) {
    if (key !== shape.keys[at] || message[key] !== shape.values[at]) return false;
    at += 1;
  }
  return at === shape.keys.length;
}

// A message's text; in an array, where JSON.stringify writes null for what
// it cannot write.
export function messageText(message) {
  if (!isPlainRecord(message)) return JSON.stringify(message) ?? 'null';
  const entry = kept.get(message);
  if (entry !== undefined && sameShape(message, entry.shape)) return entry.text;
  const text = JSON.stringify(message);
  kept.set(message, { text, shape: shapeOf(message) });
  return text;
}

function isVersionEntry(entry) {
  let at = 0;
  for (const key in entry) {
    if (key !== (at === 0 ? 'parent' : 'message')) return false;
    at += 1;
  }
  return at === 2 && isPlainRecord(entry.message) && (entry.parent === null || typeof entry.parent === 'string');
}

function objectText(object, member) {
  const parts = [];
  for (const key of Object.keys(object)) {
    const text = member(key, object[key]);
    if (text !== undefined) parts.push(`${JSON.stringify(key)}:${text}`);
  }
  return `{${parts.join(',')}}`;
}

// The text of a chat record, each message written by `textOf`.
export function chatRecordText(chat, textOf = messageText) {
  if (!isPlainRecord(chat)) return JSON.stringify(chat);
  const inArray = (message) => (isPlainRecord(message) ? textOf(message) : (JSON.stringify(message) ?? 'null'));
  const memberText = (name, inner) =>
    name === 'message' && isPlainRecord(inner) ? textOf(inner) : JSON.stringify(inner);
  const entryText = (entry) => {
    if (!isPlainRecord(entry)) return JSON.stringify(entry) ?? 'null';
    // The usual entry, written without listing its keys.
    if (isVersionEntry(entry)) return `{"parent":${JSON.stringify(entry.parent)},"message":${textOf(entry.message)}}`;
    return objectText(entry, memberText);
  };
  const treeMember = (key, value) =>
    key === 'messages' && Array.isArray(value) ? `[${value.map(entryText).join(',')}]` : JSON.stringify(value);
  return objectText(chat, (key, value) => {
    if (key === 'history' && Array.isArray(value)) return `[${value.map(inArray).join(',')}]`;
    if (key === 'tree' && isPlainRecord(value)) return objectText(value, treeMember);
    return JSON.stringify(value);
  });
}
