// The storage module in Chromium's IndexedDB: what survives a reload, the order
// and coalescing of writes, and what a failed write leaves behind.
import { test, expect } from './fixtures.mjs';

// Makes the page's IndexedDB refuse writes while window.__refuseWrites is
// 'throw' (put/delete throw) or 'abort' (the transaction aborts afterwards).
// Counts puts per key in window.__puts.
const REFUSE_WRITES = () => {
  window.__puts = {};
  for (const name of ['put', 'delete']) {
    const original = IDBObjectStore.prototype[name];
    IDBObjectStore.prototype[name] = function patched(...args) {
      const key = name === 'put' ? args[1] : args[0];
      window.__puts[key] = (window.__puts[key] ?? 0) + (name === 'put' ? 1 : 0);
      if (window.__refuseWrites === 'throw') {
        throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
      }
      const request = original.apply(this, args);
      if (window.__refuseWrites === 'abort') this.transaction.abort();
      return request;
    };
  }
};

// Reads what IndexedDB itself holds, bypassing the module's memory.
const readDatabase = (page) =>
  page.evaluate(
    () =>
      new Promise((resolve, reject) => {
        const open = indexedDB.open('kestry');
        open.onerror = () => reject(open.error);
        open.onsuccess = () => {
          const db = open.result;
          const tx = db.transaction('items', 'readonly');
          const all = {};
          const cursor = tx.objectStore('items').openCursor();
          cursor.onsuccess = () => {
            if (cursor.result) {
              all[cursor.result.key] = cursor.result.value;
              cursor.result.continue();
            }
          };
          tx.oncomplete = () => {
            db.close();
            resolve(all);
          };
        };
      }),
  );

// The module as a separate instance in the page, with a reporter that records.
async function openStorage(app) {
  await app.page.evaluate(async () => {
    const storage = await import('/src/public/scripts/store/storage.js');
    window.__reports = [];
    storage.setStorageErrorReporter((message, error) => window.__reports.push({ message, name: error?.name }));
    await storage.loadStorage();
    window.__storage = storage;
  });
}

test.describe('storage', () => {
  test.beforeEach(async ({ context }) => {
    await context.addInitScript(REFUSE_WRITES);
  });

  test('values survive a reload and come back before start-up', async ({ app, page }) => {
    await app.open();
    await openStorage(app);
    const big = 'x'.repeat(6_000_000); // more than the web view lets localStorage hold
    await page.evaluate(async (text) => {
      window.__storage.setItem('test-a', '{"n":1}');
      window.__storage.setItem('test-big', text);
      window.__storage.setItem('test-gone', 'soon removed');
      window.__storage.removeItem('test-gone');
      await window.__storage.flushStorage();
    }, big);
    await app.reload();
    await openStorage(app);
    expect(
      await page.evaluate(() => [
        window.__storage.getItem('test-a'),
        window.__storage.getItem('test-big').length,
        window.__storage.getItem('test-gone'),
        window.__reports,
      ]),
    ).toEqual(['{"n":1}', big.length, null, []]);
  });

  test('writes are coalesced per key and the latest value wins', async ({ app, page }) => {
    await app.open();
    await openStorage(app);
    const puts = await page.evaluate(async () => {
      window.__puts = {};
      for (let i = 1; i <= 50; i++) window.__storage.setItem('test-burst', String(i));
      window.__storage.setItem('test-other', 'a');
      window.__storage.removeItem('test-other');
      window.__storage.setItem('test-other', 'b');
      // Reads are served from memory at once.
      const immediate = window.__storage.getItem('test-burst');
      await window.__storage.flushStorage();
      return { immediate, puts: { ...window.__puts } };
    });
    expect(puts).toEqual({ immediate: '50', puts: { 'test-burst': 1, 'test-other': 1 } });
    const stored = await readDatabase(page);
    expect([stored['test-burst'], stored['test-other']]).toEqual(['50', 'b']);
  });

  test('a write pending when the page goes away is handed over at once', async ({ app, page }) => {
    await app.open();
    await openStorage(app);
    // Within one task the deferred flush cannot run; only the page-hide
    // handler can have started the write.
    const putsBeforeTaskEnds = await page.evaluate(() => {
      window.__puts = {};
      window.__storage.setItem('test-last-word', 'kept');
      window.dispatchEvent(new PageTransitionEvent('pagehide', { persisted: false }));
      return window.__puts['test-last-word'] ?? 0;
    });
    expect(putsBeforeTaskEnds).toBe(1);
    // And a real departure right after a write loses nothing.
    const reloaded = page.waitForEvent('load');
    await page.evaluate(() => {
      window.__storage.setItem('test-last-word', 'kept again');
      location.reload();
    });
    await reloaded;
    await page.waitForFunction(() => window.kestry?.ready);
    expect((await readDatabase(page))['test-last-word']).toBe('kept again');
  });

  for (const mode of ['throw', 'abort']) {
    test(`a refused write (${mode}) is reported, memory keeps the value and the stored one stays`, async ({
      app,
      page,
    }) => {
      await app.open();
      await openStorage(app);
      await page.evaluate(async () => {
        window.__storage.setItem('test-key', 'old');
        await window.__storage.flushStorage();
      });
      await page.evaluate(async (refuse) => {
        window.__refuseWrites = refuse;
        window.__storage.setItem('test-key', 'new');
        window.__storage.setItem('test-other', 'also refused');
        await window.__storage.flushStorage();
        window.__refuseWrites = undefined;
      }, mode);
      const reports = await page.evaluate(() => window.__reports);
      expect(reports).toHaveLength(2);
      expect(reports[0].message).toContain('test-key');
      expect(await page.evaluate(() => window.__storage.getItem('test-key'))).toBe('new');
      const stored = await readDatabase(page);
      expect(stored['test-key']).toBe('old');
      expect(stored['test-other']).toBeUndefined();

      // The next change of the key goes through again.
      await page.evaluate(async () => {
        window.__storage.setItem('test-key', 'newer');
        await window.__storage.flushStorage();
      });
      expect((await readDatabase(page))['test-key']).toBe('newer');
    });
  }

  test('a database that cannot be opened is reported and never written over', async ({ app, page }) => {
    await app.open();
    await openStorage(app);
    await page.evaluate(async () => {
      window.__storage.setItem('test-precious', 'on disk');
      await window.__storage.flushStorage();
    });
    const result = await page.evaluate(async () => {
      const original = indexedDB.open;
      indexedDB.open = () => {
        throw new DOMException('broken profile', 'UnknownError');
      };
      try {
        window.__reports = [];
        await window.__storage.loadStorage();
      } finally {
        indexedDB.open = original;
      }
      window.__storage.setItem('test-precious', 'defaults');
      await window.__storage.flushStorage();
      return { value: window.__storage.getItem('test-precious'), reports: window.__reports.length };
    });
    expect(result).toEqual({ value: 'defaults', reports: 1 });
    expect((await readDatabase(page))['test-precious']).toBe('on disk');
  });

  // At start-up, as opposed to a later load of the module: the page still
  // starts, and says that nothing will be kept.
  test('a database that cannot be opened at start-up leaves a usable page and says so', async ({ app, page }) => {
    await page.addInitScript(() => {
      indexedDB.open = () => {
        throw new DOMException('broken profile', 'UnknownError');
      };
    });
    await app.open();
    await expect(page.locator('#toast-container')).toContainText('无法读取已保存的数据，本次更改不会被保存');
    await page.locator('#settings-button').click();
    await expect(page.locator('#settings-panel-overlay')).toBeVisible();
  });

  test('the page shows an error toast when a save is refused', async ({ app, page }) => {
    await app.open();
    await page.evaluate(() => {
      window.__refuseWrites = 'throw';
    });
    await page.locator('#settings-button').click();
    await page.locator('#save-settings-btn').click();
    await expect(page.locator('#toast-container')).toContainText('保存数据失败');
  });
});
