// Web storage for the page's records, kept in IndexedDB because the web view
// caps localStorage at about 5 million characters, which a few inline image
// attachments use up. Everything is read into memory once before start-up so
// that reads stay synchronous, except the keys under the deferred prefixes
// (the chat and image records, most of a large history), whose values the
// owner reads when it needs them; writes change memory at once and reach the
// database in the background, in order, the latest value per key winning.
// Values are text, or Blobs (image data).
//
// The deferred keys are not even listed before start-up: listing them walks
// every chat record on disk, the largest single cost of starting with a large
// history. They are listed in the background (listDeferredKeys); until then a
// deferred key that memory does not hold and that nothing has written or
// removed since start-up may be on disk, and a read asks the database.
//
// No other module but database.js touches IndexedDB.
import {
  openDatabase,
  prefixRange,
  asValue,
  readAllBut,
  keysUnder,
  readSlice,
  readKeys,
  transact,
} from './database.js';

const memory = new Map();
// Keys stored on disk whose values were not read into memory at start-up,
// once listed (see listDeferredKeys).
const deferred = new Set();
let deferredPrefixes = [];
let listing = null;
let listed = false;
// Before the listing: deferred keys written or removed since start-up, whose
// truth memory holds, and prefixes removed whole.
const settled = new Set();
let removedPrefixes = [];
// Keys that failure messages leave out: each belongs to a record written with
// it, which is named.
let unnamedPrefixes = [];
// Writes not yet handed to the database: key -> { value } (null value = delete).
// Re-queuing a key moves it to the end, so the database sees keys in the order
// of their latest change.
const pending = new Map();
// The pending key under which grouped writes wait (see setItems); no stored
// key can be a symbol.
const GROUP = Symbol('group');
// Values being set aside: { from, to, value, keepOriginal, running }. The copy
// and the removal of the original go in one transaction, and writes of `from`
// wait until it has committed: a failed copy followed by a removal or an
// overwrite would lose the value for good. A failed move is retried by the
// next flush.
const moves = [];

let db = null;
let persistent = false;
let flushTimer = null;
let flushing = null;
let reportError = (message, error) => console.error(message, error);

let saveWatcher = null;

// `watcher(start, end)` hears of the main thread's work on each save (the
// history benchmark watches); null stops it.
export function watchSaves(watcher) {
  saveWatcher = watcher;
}

export function noteSaveWork(start) {
  saveWatcher?.(start, performance.now());
}

export function setStorageErrorReporter(reporter) {
  reportError = reporter;
}

const underAny = (key, prefixes) => prefixes.some((prefix) => key.startsWith(prefix));

// Whether the value of `key` is on disk only (or may be, before the listing).
function onDiskOnly(key) {
  if (memory.has(key)) return false;
  if (listed) return deferred.has(key);
  return underAny(key, deferredPrefixes) && !settled.has(key) && !underAny(key, removedPrefixes);
}

// Reads every stored key into memory, the values under `deferPrefixes` aside.
// When the database cannot be opened or read, the page runs on memory alone
// for this load: writing then would replace records that are still on disk
// with ones built from defaults.
export async function loadStorage({ deferPrefixes = [], unnamed = [] } = {}) {
  memory.clear();
  deferred.clear();
  settled.clear();
  removedPrefixes = [];
  listing = null;
  listed = false;
  pending.clear();
  moves.length = 0;
  deferredPrefixes = [...deferPrefixes].sort();
  unnamedPrefixes = unnamed;
  try {
    db = await openDatabase();
    const entries = await readAllBut(db, deferredPrefixes);
    for (const [key, value] of entries) memory.set(key, value);
    persistent = true;
    db.onversionchange = () => db.close();
  } catch (error) {
    persistent = false;
    db = null;
    // Nothing is on disk for this load.
    listed = true;
    reportError('无法读取已保存的数据，本次更改不会被保存', error);
  }
  addPageHideFlush();
}

// Lists the deferred keys stored on disk (once per load); resolves when
// storageKeys and hasItem know them. A key written or removed since start-up
// keeps what memory says of it.
export function listDeferredKeys() {
  if (listed) return Promise.resolve();
  listing ??= keysUnder(db, deferredPrefixes)
    .then((keys) => {
      for (const key of keys) {
        if (onDiskOnly(key)) deferred.add(key);
      }
      listed = true;
      settled.clear();
      removedPrefixes = [];
    })
    .catch((error) => {
      listing = null;
      throw error;
    });
  return listing;
}

// The current text of `keys` (null for a key not stored): a key written or
// removed since start-up answers from memory, a deferred one from the
// database. Values read from disk are not kept here; their owner keeps them
// parsed.
export function readDeferred(keys) {
  const fromDisk = keys.filter(onDiskOnly);
  const answer = (found) =>
    new Map(keys.map((key) => [key, onDiskOnly(key) ? (found?.get(key) ?? null) : getItem(key)]));
  if (fromDisk.length === 0 || !persistent) return Promise.resolve(answer(null));
  return readStored(fromDisk).then(answer);
}

// Up to `count` deferred keys under `prefix` with their values, in key order
// after `afterKey` (from the first when null), read in one transaction; a
// background loader walks the prefix with it a slice at a time. Returns the
// last key looked at too (null when there was none), so the walk can go on
// past keys dropped.
export function readDeferredSlice(prefix, afterKey, count) {
  if (!persistent || !deferredPrefixes.includes(prefix)) return Promise.resolve({ entries: [], last: null });
  return readSlice(db, prefix, afterKey, count).then((all) => ({
    // A key written or removed since start-up: memory has the truth.
    entries: all.filter(([key]) => onDiskOnly(key)),
    last: all.length > 0 ? all[all.length - 1][0] : null,
  }));
}

// Whether anything is known to be stored under `key`, in memory or deferred
// on disk (a deferred key only once listed).
export function hasItem(key) {
  return memory.has(key) || deferred.has(key);
}

// Notes that memory holds the truth of deferred `key` from now on.
function settle(key) {
  deferred.delete(key);
  if (!listed && underAny(key, deferredPrefixes)) settled.add(key);
}

export function getItem(key) {
  return memory.has(key) ? memory.get(key) : null;
}

export function setItem(key, value) {
  const text = asValue(value);
  memory.set(key, text);
  settle(key);
  queue(key, text);
}

// Writes several keys that must reach the database together: one
// transaction, so that after a crash or a refusal either all of them are
// stored or none (a chat without its index entry, or an index naming a chat
// that was never written, cannot happen). A null value removes its key, and
// every key under one of `removePrefixes` goes too, listed or not; that
// removal comes before the group's own writes.
// Groups not yet handed over merge, the latest value per key winning.
export function setItems(entries, { removePrefixes = [] } = {}) {
  for (const prefix of removePrefixes) {
    for (const key of [...memory.keys(), ...deferred]) {
      if (!key.startsWith(prefix)) continue;
      memory.delete(key);
      deferred.delete(key);
    }
    if (!listed) removedPrefixes.push(prefix);
  }
  for (const [key, value] of entries) {
    settle(key);
    if (value === null) memory.delete(key);
    else memory.set(key, asValue(value));
  }
  if (!persistent) return;
  const waiting = pending.get(GROUP);
  const group = waiting?.entries ?? new Map();
  const prefixes = waiting?.prefixes ?? [];
  pending.delete(GROUP);
  for (const prefix of removePrefixes) {
    // Earlier writes under the prefix, not yet handed over, are removed with
    // it: the group's removals come before its writes.
    for (const key of [...group.keys()]) if (key.startsWith(prefix)) group.delete(key);
    for (const key of [...pending.keys()]) if (typeof key === 'string' && key.startsWith(prefix)) pending.delete(key);
    prefixes.push(prefix);
  }
  for (const [key, value] of entries) {
    pending.delete(key);
    group.delete(key);
    group.set(key, value === null ? null : asValue(value));
  }
  pending.set(GROUP, { entries: group, prefixes });
  scheduleFlush();
}

export function removeItem(key) {
  memory.delete(key);
  settle(key);
  queue(key, null);
}

export function storageKeys() {
  return [...memory.keys(), ...deferred];
}

// Stores `value` under `asideKey` and, unless `keepOriginal`, removes `key`;
// on disk the original goes (or is overwritten by a later write of `key`)
// only once the copy has been committed.
export function moveAside(key, asideKey, value, { keepOriginal = false } = {}) {
  const text = String(value);
  memory.set(asideKey, text);
  settle(asideKey);
  if (!keepOriginal) {
    memory.delete(key);
    settle(key);
  }
  if (!persistent) return;
  dropPending(asideKey);
  // The move's own removal replaces a write of the key not yet handed over.
  if (!keepOriginal) dropPending(key);
  moves.push({ from: key, to: asideKey, value: text, keepOriginal, running: false });
  scheduleFlush();
}

// Forgets a write of `key` not yet handed over, alone or in a group.
function dropPending(key) {
  pending.delete(key);
  const group = pending.get(GROUP);
  if (group) {
    group.entries.delete(key);
    if (group.entries.size === 0 && group.prefixes.length === 0) pending.delete(GROUP);
  }
}

function queue(key, value) {
  if (!persistent) return;
  dropPending(key);
  pending.set(key, { value });
  scheduleFlush();
}

function scheduleFlush() {
  if (flushTimer === null) {
    flushTimer = setTimeout(() => {
      flushTimer = null;
      flushStorage();
    }, 0);
  }
}

const heldByMove = (key) => moves.some((move) => move.from === key);
const keysOf = (key, write) => (key === GROUP ? Array.from(write.entries.keys()) : [key]);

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
  const idle = moves.every((move) => move.running) && pending.size === 0;
  if (!persistent || idle) {
    return flushing ?? Promise.resolve();
  }
  const start = performance.now();
  // Moves first, so that their transactions come before any later write.
  const moved = startMoves();
  const writes = writeReady();
  // Handing values to the database copies them on this thread.
  noteSaveWork(start);
  const previous = flushing ?? Promise.resolve();
  const settled = Promise.all([previous, moved, writes]).then(() => {
    if (flushing === settled) flushing = null;
  });
  flushing = settled;
  return settled;
}

// Hands over every queued write whose key no move holds.
function writeReady() {
  const batch = Array.from(pending.entries()).filter(([key, write]) => !keysOf(key, write).some(heldByMove));
  for (const [key] of batch) pending.delete(key);
  return Promise.all(batch.map(([key, write]) => (key === GROUP ? writeGroup(write) : writeOne(key, write.value))));
}

// Starts the moves not yet under way; once they have settled, the writes they
// held go out.
function startMoves() {
  const started = moves
    .filter((move) => !move.running)
    .map((move) => {
      move.running = true;
      return moveOne(move);
    });
  if (started.length === 0) return Promise.resolve();
  return Promise.all(started).then((results) => (results.some(Boolean) ? writeReady() : undefined));
}

function moveOne(move) {
  return transact(db, (store) => {
    store.put(move.value, move.to);
    if (!move.keepOriginal) store.delete(move.from);
  }).then((error) => {
    if (error) {
      // Rolled back whole: the original is still stored, and stays so.
      move.running = false;
      reportError(`保存数据失败 (${move.to})`, error);
      return false;
    }
    moves.splice(moves.indexOf(move), 1);
    return true;
  });
}

const putOrDelete = (store, key, value) => (value === null ? store.delete(key) : store.put(value, key));

function writeOne(key, value) {
  return transact(db, (store) => putOrDelete(store, key, value)).then((error) => {
    // A failed transaction is rolled back, so the stored value stays what it
    // was; memory keeps the newer one and the next change of the key retries.
    if (error) reportError(`保存数据失败 (${key})`, error);
  });
}

let lastGroupFailure = null;

function writeGroup({ entries, prefixes }) {
  return transact(db, (store) => {
    for (const prefix of prefixes) store.delete(prefixRange(prefix));
    for (const [key, value] of entries) putOrDelete(store, key, value);
  }).then((error) => {
    if (!error) {
      lastGroupFailure = null;
      return;
    }
    // Rolled back whole. Memory keeps every value, and the group waits for
    // the next flush (the next change, or the close) to try again; keys
    // written anew since then keep their newer value. Told once: a retry
    // that fails on the same keys only logs.
    const keys = Array.from(entries.keys());
    const named = keys.filter((key) => !underAny(key, unnamedPrefixes));
    const message = `保存数据失败 (${(named.length > 0 ? named : keys).join(', ')})`;
    if (message === lastGroupFailure) console.error(message, error);
    else reportError(message, error);
    lastGroupFailure = message;
    // The retry removes the prefixes first, then writes the group's values
    // and, over them, whatever was queued since.
    const newer = pending.get(GROUP);
    const retry = new Map();
    const newerPrefixes = newer?.prefixes ?? [];
    for (const [key, value] of entries) {
      if (!newer?.entries.has(key) && !pending.has(key) && !underAny(key, newerPrefixes)) retry.set(key, value);
    }
    for (const [key, value] of newer?.entries ?? []) retry.set(key, value);
    const retryPrefixes = [...prefixes, ...newerPrefixes];
    pending.delete(GROUP);
    if (retry.size > 0 || retryPrefixes.length > 0) pending.set(GROUP, { entries: retry, prefixes: retryPrefixes });
  });
}

// What the database itself holds under `keys` (null where nothing is), read
// past the memory copy: used to check a write before relying on it.
export function readStored(keys) {
  if (!persistent) return Promise.resolve(null);
  return readKeys(db, keys);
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
