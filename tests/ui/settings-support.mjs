// Helpers of the settings and toast tests: reaching the page's web storage
// (IndexedDB "kestry", one store of key -> text) and its source modules.
import { expect, toastLog, SETTINGS_KEY } from './fixtures.mjs';

export { SETTINGS_KEY };

// Starts the page from entries written into its database (null deletes),
// opening it first when it is not open yet.
export function seedStorage(app, entries) {
  return app.seed(entries);
}

// Everything the database holds right now (only the keys that start with
// `prefix`, when given), as { key: text }; a Blob (image data) as
// { blob: its type, url: its data URL }.
export function storedItems(page, prefix = '') {
  return page.evaluate(async (prefix) => {
    const db = await new Promise((resolve, reject) => {
      const request = indexedDB.open('kestry', 1);
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
    const items = await new Promise((resolve, reject) => {
      const out = {};
      const tx = db.transaction('items', 'readonly');
      const range = prefix === '' ? null : IDBKeyRange.bound(prefix, `${prefix}\uffff`);
      const cursor = tx.objectStore('items').openCursor(range);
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
    const asUrl = (blob) =>
      new Promise((resolve, reject) => {
        const reader = new FileReader();
        reader.onload = () => resolve(reader.result);
        reader.onerror = () => reject(reader.error);
        reader.readAsDataURL(blob);
      });
    for (const [key, value] of Object.entries(items)) {
      if (value instanceof Blob) items[key] = { blob: value.type, url: await asUrl(value) };
    }
    return items;
  }, prefix);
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

// The toasts shown so far whose text holds `text`.
export async function shownToasts(page, text) {
  return (await toastLog(page)).filter((t) => t.text.includes(text));
}

// Waits until `count` toasts holding `text` have been shown, each of `type`.
export async function expectToasts(page, text, type, count = 1) {
  await expect.poll(async () => (await shownToasts(page, text)).length, { message: `toasts "${text}"` }).toBe(count);
  for (const toast of await shownToasts(page, text)) expect(toast.classes).toContain(`toast-message ${type}`);
}
