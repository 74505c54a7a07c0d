// Years of chats with photos reach hundreds of megabytes. The program asks
// WebKit for a storage quota that is a share of the volume holding the
// profile. The test writes more than 200 MB into the page's origin in the
// real window and checks that every write is kept.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { statfs } from 'node:fs/promises';
import { openDesktop } from './opening.mjs';

const MEGABYTE = 1024 * 1024;
const WRITES = 22;
const WRITE_SIZE = 10 * MEGABYTE;
// The share the host gives one origin (origin-storage-ratio).
const ORIGIN_RATIO = 0.5;

// Writes `count` Blobs of `size` bytes into a database of their own in the
// page's origin, one transaction each; answers with the bytes kept, or the
// error of the first write refused. The database goes afterwards.
const WRITE_BLOBS = `
  const [count, size] = arguments;
  const done = arguments[arguments.length - 1];
  const open = indexedDB.open('kestry-room-probe', 1);
  open.onupgradeneeded = () => open.result.createObjectStore('blobs');
  open.onerror = () => done({ error: String(open.error) });
  open.onsuccess = async () => {
    const db = open.result;
    const bytes = new Uint8Array(size);
    for (let i = 0; i < size; i += 4096) bytes[i] = (i / 4096) & 0xff;
    const put = (n) => new Promise((resolve) => {
      const tx = db.transaction('blobs', 'readwrite');
      tx.objectStore('blobs').put(new Blob([bytes, String(n)]), n);
      tx.oncomplete = () => resolve(null);
      tx.onabort = () => resolve(String(tx.error));
    });
    for (let n = 0; n < count; n++) {
      const error = await put(n);
      if (error) { db.close(); done({ error, kept: n }); return; }
    }
    const tx = db.transaction('blobs', 'readonly');
    const all = tx.objectStore('blobs').getAll();
    tx.oncomplete = () => {
      const kept = all.result.reduce((sum, blob) => sum + blob.size, 0);
      const estimate = navigator.storage?.estimate ? navigator.storage.estimate() : Promise.resolve(null);
      db.close();
      estimate.then((found) => {
        const removal = indexedDB.deleteDatabase('kestry-room-probe');
        removal.onsuccess = removal.onerror = () => done({ kept, quota: found?.quota ?? null });
      });
    };
  };`;

test('more than 200 MB fit in the page storage of the real window', async (t) => {
  const { session, page } = await openDesktop(t, { name: 'storage-room', window: 'kestry' });
  await page.manage().setTimeouts({ script: 240000 });
  const result = await page.executeAsyncScript(WRITE_BLOBS, WRITES, WRITE_SIZE);
  assert.equal(result.error, undefined, `a write was refused after ${result.kept} of ${WRITES}: ${result.error}`);
  assert.ok(result.kept >= WRITES * WRITE_SIZE, `kept ${result.kept} bytes`);

  // WebKit gives the page no estimate on the app's own scheme; what the host
  // asks for is a share of the volume that holds the profile.
  const volume = await statfs(session.dataHome);
  const capacity = volume.blocks * volume.bsize;
  const gigabytes = (bytes) => (bytes / MEGABYTE / 1024).toFixed(1);
  t.diagnostic(
    `kept ${(result.kept / MEGABYTE).toFixed(0)} MB; ` +
      (result.quota === null
        ? `the host asks for ${ORIGIN_RATIO} of the ${gigabytes(capacity)} GB volume (${gigabytes(capacity * ORIGIN_RATIO)} GB)`
        : `the page reports a quota of ${gigabytes(result.quota)} GB`),
  );
});
