// The IndexedDB database "kestry" (one object store of key -> value), and
// the few requests storage.js makes of it. No policy here: what to keep in
// memory, when to write and what to tell the user are storage.js's.
const DB_NAME = 'kestry';
const STORE_NAME = 'items';
const DB_VERSION = 1;

export function openDatabase() {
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

// The range of keys that start with `prefix`.
export const prefixRange = (prefix) => IDBKeyRange.bound(prefix, `${prefix}\uffff`);

// A stored value as memory keeps it: text, or a Blob (image data).
export const asValue = (value) => (typeof Blob !== 'undefined' && value instanceof Blob ? value : String(value));

// Runs `ask(store)` in one read-only transaction; resolves with `answer()`
// once it has completed, rejects with its error.
function read(database, ask, answer) {
  return new Promise((resolve, reject) => {
    const tx = database.transaction(STORE_NAME, 'readonly');
    ask(tx.objectStore(STORE_NAME));
    tx.oncomplete = () => resolve(answer());
    tx.onerror = () => reject(tx.error);
    tx.onabort = () => reject(tx.error || new Error('IndexedDB read aborted'));
  });
}

// The key ranges around `prefixes` (sorted, none the start of another).
function rangesBetween(prefixes) {
  if (prefixes.length === 0) return [undefined];
  const ranges = [IDBKeyRange.upperBound(prefixes[0], true)];
  prefixes.forEach((prefix, at) => {
    const next = prefixes[at + 1];
    const from = `${prefix}\uffff`;
    ranges.push(next === undefined ? IDBKeyRange.lowerBound(from, true) : IDBKeyRange.bound(from, next, true, true));
  });
  return ranges;
}

// Every key and value but those under `prefixes`, in bulk requests of one
// transaction (each in key order): far quicker than a cursor's round trip
// per record.
export function readAllBut(database, prefixes) {
  let reads;
  return read(
    database,
    (store) => (reads = rangesBetween(prefixes).map((range) => [store.getAllKeys(range), store.getAll(range)])),
    () => {
      const entries = new Map();
      for (const [keys, values] of reads) {
        keys.result.forEach((key, at) => entries.set(String(key), asValue(values.result[at])));
      }
      return entries;
    },
  );
}

// The keys stored under each of `prefixes`.
export function keysUnder(database, prefixes) {
  let requests;
  return read(
    database,
    (store) => (requests = prefixes.map((prefix) => store.getAllKeys(prefixRange(prefix)))),
    () => requests.flatMap((request) => request.result.map(String)),
  );
}

// Up to `count` keys under `prefix` after `afterKey` (from the first when
// null), with their values, in key order.
export function readSlice(database, prefix, afterKey, count) {
  const range = afterKey === null ? prefixRange(prefix) : IDBKeyRange.bound(afterKey, `${prefix}\uffff`, true, false);
  let keys;
  let values;
  return read(
    database,
    (store) => {
      keys = store.getAllKeys(range, count);
      values = store.getAll(range, count);
    },
    () => keys.result.map((key, at) => [String(key), asValue(values.result[at])]),
  );
}

// What the database holds under `keys` (null where nothing is).
export function readKeys(database, keys) {
  const found = new Map();
  return read(
    database,
    (store) => {
      for (const key of keys) {
        const request = store.get(key);
        request.onsuccess = () => found.set(key, request.result === undefined ? null : asValue(request.result));
      }
    },
    () => found,
  );
}

// Runs `apply(store)` in one read-write transaction. Resolves with null once
// it has committed, or with the error that rolled it back. The commit is asked
// for at once rather than when this task ends: a page that is going away (a
// reload, a closing window) may not run another task, and a transaction not
// yet committing then is aborted with the page.
export function transact(database, apply) {
  return new Promise((resolve) => {
    let tx;
    try {
      tx = database.transaction(STORE_NAME, 'readwrite');
      apply(tx.objectStore(STORE_NAME));
      if (typeof tx.commit === 'function') tx.commit();
    } catch (error) {
      try {
        tx?.abort();
      } catch {
        /* already finished */
      }
      resolve(error);
      return;
    }
    tx.oncomplete = () => resolve(null);
    tx.onabort = () => resolve(tx.error || new Error('IndexedDB write aborted'));
  });
}
