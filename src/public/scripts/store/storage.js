// Web storage for the page's records, kept in IndexedDB because the web view
// caps localStorage at about 5 million characters, which a few inline image
// attachments use up. Everything is read into memory once before start-up so
// that reads stay synchronous; writes change memory at once and reach the
// database in the background, in order, the latest value per key winning.
//
// No other module touches IndexedDB.

const DB_NAME = 'kestry';
const STORE_NAME = 'items';
const DB_VERSION = 1;

const memory = new Map();
// Writes not yet handed to the database: key -> { value } (null value = delete).
// Re-queuing a key moves it to the end, so the database sees keys in the order
// of their latest change.
const pending = new Map();

let db = null;
let persistent = false;
let flushTimer = null;
let flushing = null;
let reportError = (message, error) => console.error(message, error);

export function setStorageErrorReporter(reporter) {
  reportError = reporter;
}

function openDatabase() {
  return new Promise((resolve, reject) => {
    const request = indexedDB.open(DB_NAME, DB_VERSION);
    request.onupgradeneeded = () => {
      if (!request.result.objectStoreNames.contains(STORE_NAME)) {
        request.result.createObjectStore(STORE_NAME);
      }
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
    request.onblocked = () => reject(new Error('IndexedDB open blocked'));
  });
}

function readAll(database) {
  return new Promise((resolve, reject) => {
    const tx = database.transaction(STORE_NAME, 'readonly');
    const store = tx.objectStore(STORE_NAME);
    const entries = new Map();
    const cursorRequest = store.openCursor();
    cursorRequest.onsuccess = () => {
      const cursor = cursorRequest.result;
      if (cursor) {
        entries.set(String(cursor.key), String(cursor.value));
        cursor.continue();
      }
    };
    tx.oncomplete = () => resolve(entries);
    tx.onerror = () => reject(tx.error);
    tx.onabort = () => reject(tx.error || new Error('IndexedDB read aborted'));
  });
}

// Reads every stored key into memory. When the database cannot be opened or
// read, the page runs on memory alone for this load: writing then would
// replace records that are still on disk with ones built from defaults.
export async function loadStorage() {
  memory.clear();
  pending.clear();
  try {
    db = await openDatabase();
    for (const [key, value] of await readAll(db)) {
      memory.set(key, value);
    }
    persistent = true;
    db.onversionchange = () => db.close();
  } catch (error) {
    persistent = false;
    db = null;
    reportError('无法读取已保存的数据，本次更改不会被保存', error);
  }
  addPageHideFlush();
}

export function getItem(key) {
  return memory.has(key) ? memory.get(key) : null;
}

export function setItem(key, value) {
  const text = String(value);
  memory.set(key, text);
  queue(key, text);
}

export function removeItem(key) {
  memory.delete(key);
  queue(key, null);
}

export function storageKeys() {
  return Array.from(memory.keys());
}

function queue(key, value) {
  if (!persistent) return;
  pending.delete(key);
  pending.set(key, { value });
  if (flushTimer === null) {
    flushTimer = setTimeout(() => {
      flushTimer = null;
      flushStorage();
    }, 0);
  }
}

// Hands every queued write to the database; resolves when all writes issued
// so far have settled. Each key gets its own transaction so that one value the
// database refuses (a full quota) does not take the other keys down with it.
// IndexedDB runs transactions over the same store in the order they were
// created, which keeps the writes in order.
export function flushStorage() {
  if (flushTimer !== null) {
    clearTimeout(flushTimer);
    flushTimer = null;
  }
  if (!persistent || pending.size === 0) {
    return flushing ?? Promise.resolve();
  }
  const batch = Array.from(pending.entries());
  pending.clear();
  const writes = batch.map(([key, { value }]) => writeOne(key, value));
  const previous = flushing ?? Promise.resolve();
  const settled = Promise.all([previous, ...writes]).then(() => {
    if (flushing === settled) flushing = null;
  });
  flushing = settled;
  return settled;
}

function writeOne(key, value) {
  return new Promise((resolve) => {
    let tx;
    const fail = (error) => {
      // A failed transaction is rolled back, so the stored value stays what it
      // was; memory keeps the newer one and the next change of the key retries.
      reportError(`保存数据失败 (${key})`, error);
      resolve();
    };
    try {
      tx = db.transaction(STORE_NAME, 'readwrite');
      const store = tx.objectStore(STORE_NAME);
      if (value === null) {
        store.delete(key);
      } else {
        store.put(value, key);
      }
    } catch (error) {
      try { tx?.abort(); } catch { /* already finished */ }
      fail(error);
      return;
    }
    tx.oncomplete = () => resolve();
    tx.onabort = () => fail(tx.error || new Error('IndexedDB write aborted'));
  });
}

let pageHideWired = false;
function addPageHideFlush() {
  if (pageHideWired || typeof window === 'undefined') return;
  pageHideWired = true;
  window.addEventListener('pagehide', () => flushStorage());
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') flushStorage();
  });
}
