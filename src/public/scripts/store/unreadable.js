// Stored records that no longer parse. Rather than start over on top of them
// (the next save would overwrite the user's data for good), the text moves to
// a key of its own, the page starts with the empty value, and the user is told
// where the old text went.
import { getItem, setItem, removeItem } from './storage.js';
import { showToast } from '../view/toast.js';

export function asideKeyFor(key, now) {
  return `${key}.unreadable-${now}`;
}

// Returns { value } for readable text, { value: null } when nothing usable is
// stored, or { value: null, unreadable: true } for text that is not JSON.
export function parseStoredText(text) {
  if (text === null || text === undefined || String(text).trim() === '') return { value: null };
  try {
    return { value: JSON.parse(text) };
  } catch {
    return { value: null, unreadable: true };
  }
}

export function unreadableMessage(key, asideKey) {
  return `已保存的数据 ${key} 无法读取，原内容已另存为 ${asideKey}，本次以空白数据启动`;
}

// Moves `text` from `key` to a new key and tells the user. The copy is
// written before the original is removed, and the storage queue keeps that
// order on disk too.
export function setAsideUnreadable(key, text, now = Date.now()) {
  let asideKey = asideKeyFor(key, now);
  for (let n = 1; getItem(asideKey) !== null; n += 1) asideKey = asideKeyFor(key, `${now}-${n}`);
  setItem(asideKey, text);
  removeItem(key);
  console.error(`Unreadable stored value under ${key}; kept as ${asideKey}`);
  showToast(unreadableMessage(key, asideKey), 'error');
  return asideKey;
}

// The parsed JSON under `key`, or null when there is none or it could not be
// read (in which case it has been set aside).
export function readStoredJSON(key) {
  const text = getItem(key);
  const { value, unreadable } = parseStoredText(text);
  if (unreadable) setAsideUnreadable(key, text);
  return value;
}
