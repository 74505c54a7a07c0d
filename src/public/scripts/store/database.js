// The page's IndexedDB database, and the open that the page begins before
// its style sheets and scripts have loaded (open-early.js).

const DB_NAME = 'kestry';
export const STORE_NAME = 'items';
const DB_VERSION = 1;
// Where the early open leaves its promise. The early script is a bundle of
// its own, so the two meet on a plain global name.
const EARLY_OPEN = 'kestryDatabaseOpening';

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

// Opening the database (making it, for a new user) takes about as long as
// the page's scripts take to compile; begun first, it runs in the storage
// process meanwhile. A failure is reported by whoever takes the open.
export function openEarly() {
  const opening = openDatabase();
  opening.catch(() => {});
  globalThis[EARLY_OPEN] = opening;
}

// The open begun early, once; a later load of the storage opens anew.
export function takeEarlyOpen() {
  const opening = globalThis[EARLY_OPEN];
  delete globalThis[EARLY_OPEN];
  return opening ?? openDatabase();
}
