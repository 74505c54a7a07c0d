// Stored records that no longer parse, or parse into the wrong shape. Rather
// than start over on top of them (the next save would overwrite the user's
// data for good), the text moves to a key of its own, the page starts with the
// empty value, and the user is told where the old text went.
import { getItem, hasItem, moveAside } from './storage.js';
import { tell } from './state.js';

export function asideKeyFor(key, now) {
  return `${key}.unreadable-${now}`;
}

// Returns { value } for readable text, { value: null } when nothing usable is
// stored (the JSON null included), or { value: null, unreadable: true } for
// text that is not JSON or whose value fails `expected`.
export function parseStoredText(text, expected = () => true) {
  if (text === null || text === undefined || String(text).trim() === '') return { value: null };
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    return { value: null, unreadable: true };
  }
  if (value !== null && !expected(value)) return { value: null, unreadable: true };
  return { value };
}

export function unreadableMessage(key, asideKey) {
  return `已保存的数据 ${key} 无法读取，原内容已另存为 ${asideKey}，本次以空白数据启动`;
}

export function skippedEntriesMessage(key, count, asideKey) {
  return `已保存的数据 ${key} 中有 ${count} 项无法读取，已跳过；原内容已另存为 ${asideKey}`;
}

function freeAsideKey(key, now) {
  let asideKey = asideKeyFor(key, now);
  for (let n = 1; hasItem(asideKey); n += 1) asideKey = asideKeyFor(key, `${now}-${n}`);
  return asideKey;
}

// Moves `text` from `key` to a new key and tells the user. On disk the
// original goes only once the copy has been committed (see storage.js).
export function setAsideUnreadable(key, text, now = Date.now()) {
  const asideKey = freeAsideKey(key, now);
  moveAside(key, asideKey, text);
  console.error(`Unreadable stored value under ${key}; kept as ${asideKey}`);
  tell(unreadableMessage(key, asideKey), 'error');
  return asideKey;
}

// The record under `key` is used without `count` entries that could not be
// read; the whole text is copied aside first, and the key keeps it until the
// copy has been committed and the record is next saved.
export function keepCopyOfSkipped(key, text, count, now = Date.now()) {
  const asideKey = freeAsideKey(key, now);
  moveAside(key, asideKey, text, { keepOriginal: true });
  console.error(`Skipped ${count} unreadable entries under ${key}; the whole text kept as ${asideKey}`);
  tell(skippedEntriesMessage(key, count, asideKey), 'error');
  return asideKey;
}

// The parsed JSON under `key`, or null when there is none or it could not be
// read or is not of the `expected` shape (in which case it has been set aside).
export function readStoredJSON(key, expected) {
  const text = getItem(key);
  const { value, unreadable } = parseStoredText(text, expected);
  if (unreadable) setAsideUnreadable(key, text);
  return value;
}
