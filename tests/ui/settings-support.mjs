// Helpers of the settings tests: stored records to start from, and the
// settings panel's Data Management section.
import { expect, SETTINGS_KEY } from './fixtures.mjs';

export { SETTINGS_KEY };

// Starts the page from entries written into its database (null deletes),
// opening it first when it is not open yet.
export function seedStorage(app, entries) {
  return app.seed(entries);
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
