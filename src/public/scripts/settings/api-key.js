// The API key lives in the desktop's credential store, reached through the
// host; never in web storage, never in an exported file, never in the console.
// Without a reachable store the key still works for this run, and the user is
// told once that it cannot be kept.
import { callHost } from '../platform/bridge.js';
import { showToast } from '../view/toast.js';
import { setItem } from '../store/storage.js';
import { readStoredJSON } from '../store/unreadable.js';
import { SETTINGS_STORAGE_KEY, storedApiKeyMember, settingsStorageText } from './load-rules.js';

export const KEY_NOT_KEPT_MESSAGE = '无法将 API 密钥保存到系统密钥环，它只在本次运行中有效';

// The key as the store holds it (or, when the store is unreachable, as this
// run knows it): the base of an import and of the next start's settings.
let knownKey = '';
// Whether the store answered the start-up read; if not, an empty key on save
// must not delete an entry that could not even be read.
let readSucceeded = false;
let userTold = false;
// Writes go out one after another: the host answers on a worker pool, and an
// older key must never land after a newer one.
let writes = Promise.resolve();

function errorText(error) {
  return error && error.message ? error.message : String(error);
}

function replyText(reply) {
  if (typeof reply === 'string') return reply;
  if (reply && typeof reply.value === 'string') return reply.value;
  return '';
}

function tellOnce() {
  if (userTold) return;
  userTold = true;
  showToast(KEY_NOT_KEPT_MESSAGE, 'error');
}

export function getApiKey() {
  return knownKey;
}

// Stores `value` (an empty key deletes the entry). Resolves to whether the
// store kept it; never rejects.
export function storeApiKey(value) {
  const text = value === null || value === undefined ? '' : String(value);
  knownKey = text;
  const write = writes.then(async () => {
    if (text === '' && !readSucceeded) return false;
    try {
      await callHost('secret.set', { value: text });
      return true;
    } catch (error) {
      console.error('Error storing API key:', errorText(error));
      if (text !== '') tellOnce();
      return false;
    }
  });
  writes = write;
  return write;
}

// Runs before start-up. Reads the key from the store, then moves a key that
// an older record still holds in the clear into the store; the record loses
// that member only once the store has taken it, so a run without a store
// does not throw the user's key away.
export async function loadApiKey() {
  try {
    knownKey = replyText(await callHost('secret.get'));
    readSucceeded = true;
  } catch (error) {
    knownKey = '';
    readSucceeded = false;
    console.warn('API key store unavailable:', errorText(error));
  }
  const leftover = storedApiKeyMember(readStoredJSON(SETTINGS_STORAGE_KEY));
  if (leftover === null) return;
  if (await storeApiKey(leftover)) {
    const current = readStoredJSON(SETTINGS_STORAGE_KEY);
    if (current && typeof current === 'object' && !Array.isArray(current)) {
      setItem(SETTINGS_STORAGE_KEY, settingsStorageText(current));
    }
  }
}
