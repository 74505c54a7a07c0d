// Helpers of the settings and toast tests: reaching the page's web storage
// (IndexedDB "kestry", one store of key -> text) and its source modules.
import { expect } from './fixtures.mjs';

export const SETTINGS_KEY = 'ai-assistant-settings';

// Writes entries straight into the database (null deletes), then reloads so
// that start-up reads them. The page must have been opened once.
export async function seedStorage(app, entries) {
  await app.page.evaluate(async (given) => {
    const db = await new Promise((resolve, reject) => {
      const request = indexedDB.open('kestry', 1);
      request.onupgradeneeded = () => request.result.createObjectStore('items');
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
    await new Promise((resolve, reject) => {
      const tx = db.transaction('items', 'readwrite');
      const store = tx.objectStore('items');
      // Chats given in the single-key layout replace the chats stored: the
      // page then starts from a profile written that way.
      if (Object.hasOwn(given, 'ai-assistant-sessions')) {
        store.delete('kestry-chat-index');
        store.delete(IDBKeyRange.bound('kestry-chat:', 'kestry-chat:\uffff'));
      }
      for (const [key, value] of Object.entries(given)) {
        if (value === null) store.delete(key);
        else store.put(value, key);
      }
      tx.oncomplete = resolve;
      tx.onerror = () => reject(tx.error);
    });
    db.close();
  }, entries);
  await app.reload();
}

// Everything the database holds right now, as { key: text }.
export function storedItems(page) {
  return page.evaluate(async () => {
    const db = await new Promise((resolve, reject) => {
      const request = indexedDB.open('kestry', 1);
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
    const items = await new Promise((resolve, reject) => {
      const out = {};
      const tx = db.transaction('items', 'readonly');
      const cursor = tx.objectStore('items').openCursor();
      cursor.onsuccess = () => {
        const c = cursor.result;
        if (c) {
          out[c.key] = c.value;
          c.continue();
        }
      };
      tx.oncomplete = () => resolve(out);
      tx.onerror = () => reject(tx.error);
    });
    db.close();
    return items;
  });
}

// Waits until the database shows what `check` wants (writes reach it in the
// background).
export async function expectStored(page, check, message) {
  await expect.poll(async () => check(await storedItems(page)), { message }).toBe(true);
}

export function settingsInMemory(page) {
  return page.evaluate(() => JSON.parse(JSON.stringify(window.kestry.state.settings)));
}

// The Data Management section of the settings panel, opened as a user would.
export async function openDataManagement(page) {
  await page.locator('#settings-button').click();
  await page.locator('.settings-nav-item[data-section="data-management"]').click();
  await expect(page.locator('#data-management-settings')).toBeVisible();
}

export async function importSettingsFile(page, text, name = 'settings.json') {
  const chooserShown = page.waitForEvent('filechooser');
  await page.locator('#import-settings-btn').click();
  const chooser = await chooserShown;
  await chooser.setFiles({ name, mimeType: 'application/json', buffer: Buffer.from(text) });
}

export function toasts(page) {
  return page.locator('#toast-container > .toast-message');
}

// Toasts leave after 3 s, which a loaded test machine can spend between two
// assertions; this notes every toast the page shows, from the first script
// on, so that tests check what the user was shown rather than what is left.
export async function recordToasts(page) {
  await page.addInitScript(() => {
    window.__toasts = [];
    new MutationObserver((changes) => {
      for (const change of changes) {
        for (const node of change.addedNodes) {
          if (node.nodeType === 1 && node.classList.contains('toast-message')) {
            window.__toasts.push({ text: node.textContent, classes: node.className });
          }
        }
      }
    }).observe(document, { childList: true, subtree: true });
  });
}

export function shownToasts(page, text) {
  return page.evaluate((wanted) => (window.__toasts ?? []).filter((t) => t.text.includes(wanted)), text);
}

// Waits until `count` toasts holding `text` have been shown, each of `type`.
export async function expectToasts(page, text, type, count = 1) {
  await expect.poll(async () => (await shownToasts(page, text)).length, { message: `toasts "${text}"` }).toBe(count);
  for (const toast of await shownToasts(page, text)) expect(toast.classes).toContain(`toast-message ${type}`);
}
