// The API key lives in the desktop's credential store, reached through the
// host; never in web storage, never in an exported file, never in the console.
// In memory it is the settings record's apiKey, its one owner; this module
// only keeps the credential store in step with it. Without a reachable store
// the key still works for this run, and the user is told once that it cannot
// be kept.
import { data as state, tell } from './state.js';
import { setItem } from './storage.js';
import { readStoredJSON } from './unreadable.js';
import { SETTINGS_STORAGE_KEY, storedApiKeyMember, settingsStorageText } from '../settings/load-rules.js';

export const KEY_NOT_KEPT_MESSAGE = '无法将 API 密钥保存到系统密钥环，它只在本次运行中有效';
// An emptied key the store refused to delete (a locked keyring left locked)
// is still stored, and the next start would bring it back.
export const KEY_NOT_DELETED_MESSAGE = '无法从系统密钥环删除 API 密钥，下次启动时它仍会存在';
// How long a send waits for the store's first answer: a locked keyring can
// hold it for as long as its unlock dialog stays open.
export const KEY_WAIT_LIMIT_MS = 5000;

// The credential store, as the page reaches it: get() answers the stored
// key, set(value) stores it (an empty value deletes it). Given at start-up.
let keyStore = {
  get: () => Promise.reject(new Error('no credential store')),
  set: () => Promise.reject(new Error('no credential store')),
};

export function useKeyStore(store) {
  keyStore = store;
}
// Whether the store answered the start-up read; if not, an empty key on save
// must not delete an entry that could not even be read.
let readSucceeded = false;
// The start-up read is under way, and whether a key was saved meanwhile.
let reading = false;
let savedWhileReading = false;
let userTold = false;
// Writes go out one after another, after the start-up read: the host answers
// on a worker pool, and an older key must never land after a newer one.
let writes = Promise.resolve();

let settleAnswered;
const answered = new Promise((resolve) => {
  settleAnswered = resolve;
});
let hasAnswered = false;

// Settles once the start-up read has answered (the key is then in the
// settings) or `limitMs` after this call, whichever comes first; never
// rejects. A send awaits it so that its request carries the stored key.
export function apiKeyReady(limitMs = KEY_WAIT_LIMIT_MS) {
  if (hasAnswered) return answered;
  return new Promise((resolve) => {
    const timer = setTimeout(() => {
      console.warn(`API key store has not answered within ${limitMs} ms; going on without the key`);
      resolve();
    }, limitMs);
    answered.then(() => {
      clearTimeout(timer);
      resolve();
    });
  });
}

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
  tell(KEY_NOT_KEPT_MESSAGE, 'error');
}

// Stores `value` (an empty key deletes the entry). Resolves to whether the
// store kept it; never rejects.
export function storeApiKey(value) {
  const text = value === null || value === undefined ? '' : String(value);
  // Until the store has answered, the form could not show the key, so an
  // empty one saved meanwhile means "not known yet", not "delete it".
  if (reading && text === '') return Promise.resolve(false);
  if (reading) savedWhileReading = true;
  const write = writes.then(async () => {
    if (text === '' && !readSucceeded) return false;
    try {
      await keyStore.set(text);
      return true;
    } catch (error) {
      console.error('Error storing API key:', errorText(error));
      if (text !== '') tellOnce();
      else tell(KEY_NOT_DELETED_MESSAGE, 'error');
      return false;
    }
  });
  writes = write;
  return write;
}

const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

// Started once the stored data is in memory; start-up goes on without waiting.
// Reads the key from the store, then moves a key that an older record still
// holds in the clear into the store; the record loses that member only once
// the store has taken it, so a run without a store does not throw the user's
// key away. `onKey` then gets the key in force, before apiKeyReady settles.
// Called once per page.
export async function loadApiKey(onKey = () => {}) {
  reading = true;
  // The key in force once the store has answered: the stored one, unless
  // the user saved another meanwhile.
  let key = null;
  const read = keyStore.get();
  writes = read.catch(() => {});
  try {
    const answer = replyText(await read);
    readSucceeded = true;
    if (!savedWhileReading) key = answer;
  } catch (error) {
    readSucceeded = false;
    console.warn('API key store unavailable:', errorText(error));
  } finally {
    reading = false;
  }
  try {
    const leftover = storedApiKeyMember(readStoredJSON(SETTINGS_STORAGE_KEY, isRecord));
    if (leftover !== null && !savedWhileReading) {
      key = leftover;
      if (await storeApiKey(leftover)) {
        const current = readStoredJSON(SETTINGS_STORAGE_KEY, isRecord);
        if (current) setItem(SETTINGS_STORAGE_KEY, settingsStorageText(current));
      }
    }
    onKey(key ?? String(state.settings?.apiKey ?? ''));
  } catch (error) {
    console.error('Error taking the stored API key:', error);
  } finally {
    hasAnswered = true;
    settleAnswered();
  }
}
