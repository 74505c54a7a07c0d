import fs from 'node:fs/promises';
import { defaultSettings } from '../../src/public/scripts/settings/load-rules.js';
import { test, expect, storedItems, expectStored, inMemory, toastLog, expectToast } from './fixtures.mjs';
import { SETTINGS_KEY, seedStorage, openDataManagement, importSettingsFile } from './settings-support.mjs';

// The page's own defaults; tests/unit/settings-load-rules.test.mjs holds
// them to their values.
const DEFAULTS = defaultSettings();

// Most of these tests load the page twice and go through the panel; on a
// loaded machine that alone can take a minute.
test.describe.configure({ timeout: 180_000 });

const bodyClasses = (page) => page.evaluate(() => [...document.body.classList]);

test.describe('settings at start-up', () => {
  test('empty storage gives every default, applied to the page', async ({ app, page }) => {
    await app.open();
    expect(await inMemory(page, 'settings')).toEqual(DEFAULTS);
    const classes = await bodyClasses(page);
    expect(classes).toContain('font-size-medium');
    for (const off of [
      'light-mode',
      'compact-mode',
      'show-avatars',
      'animations-disabled',
      'show-disclaimer',
      'font-size-small',
      'font-size-large',
    ]) {
      expect(classes, off).not.toContain(off);
    }
    await expect(page.locator('#settings-panel-overlay')).not.toHaveClass(/windowed-view/);
    await expect(page.locator('#welcome-title')).toHaveText('Hello, there');
    await expect(page.locator('#welcome-subtitle')).toHaveText('How can I help you today?');
    await expect(page.locator('#welcome-suggestions > li')).toHaveCount(0);
    await expect(page.locator('.theme-toggle-switch button.active')).toHaveAttribute('data-theme', 'dark-mode');
    await expect(page.locator('.theme-toggle-switch button.active')).toHaveCount(1);
    // Nothing of the settings is written by a plain start.
    expect(Object.keys(await storedItems(page))).not.toContain(SETTINGS_KEY);
    expect(app.errors).toEqual([]);
  });

  test('a stored record is read by its rules and applied in full', async ({ app, page }) => {
    await seedStorage(app, {
      [SETTINGS_KEY]: JSON.stringify({
        theme: 'light-mode',
        fontSize: 'large',
        compactMode: true,
        showAvatars: 'true',
        enableAnimations: false,
        settingsWindowed: true,
        displayMarkdown: 'false',
        temperature: 0,
        maxContextLength: 0,
        systemPrompt: '',
        apiEndpoint: '',
        welcomeTitle: '<b>Hi</b> there',
        welcomeSubtitle: '',
        welcomeSuggestions:
          'Plan a <b>game</b> night|draw\n\n  \nTell a joke\n|code\n<img src=x onerror="window.__hit=1">ok|bolt',
        showDisclaimer: true,
        disclaimerText: '<i>Careful</i>',
        oldKey: 'dropped',
      }),
    });
    const settings = await inMemory(page, 'settings');
    expect(settings).toMatchObject({
      theme: 'light-mode',
      fontSize: 'large',
      compactMode: true,
      showAvatars: false,
      enableAnimations: false,
      settingsWindowed: true,
      displayMarkdown: true,
      temperature: 0,
      maxContextLength: 20,
      systemPrompt: '',
      apiEndpoint: '',
    });
    expect(settings).not.toHaveProperty('oldKey');

    const classes = await bodyClasses(page);
    for (const on of ['light-mode', 'font-size-large', 'compact-mode', 'animations-disabled', 'show-disclaimer']) {
      expect(classes, on).toContain(on);
    }
    for (const off of ['show-avatars', 'font-size-medium']) expect(classes, off).not.toContain(off);
    await expect(page.locator('#settings-panel-overlay')).toHaveClass(/windowed-view/);
    await expect(page.locator('.theme-toggle-switch button.active')).toHaveAttribute('data-theme', 'light-mode');

    // Titles and the disclaimer are plain text; suggestions pass the sanitizer.
    await expect(page.locator('#welcome-title')).toHaveText('<b>Hi</b> there');
    await expect(page.locator('#welcome-subtitle')).toHaveText('');
    await expect(page.locator('#disclaimer-text-element')).toHaveText('<i>Careful</i>');
    const cards = page.locator('#welcome-suggestions > li.suggestion');
    await expect(cards).toHaveCount(3);
    await expect(cards.nth(0).locator('h4.text > b')).toHaveText('game');
    await expect(cards.nth(0).locator('span.icon.material-symbols-rounded')).toHaveText('draw');
    await expect(cards.nth(1).locator('.text')).toHaveText('Tell a joke');
    await expect(cards.nth(1).locator('.icon')).toHaveText('lightbulb');
    await expect(cards.nth(2).locator('.icon')).toHaveText('bolt');
    expect(
      await cards
        .nth(2)
        .locator('img')
        .evaluate((img) => img.hasAttribute('onerror')),
    ).toBe(false);
    expect(await page.evaluate(() => window.__hit)).toBeUndefined();
  });

  test('the system theme follows the preference read at application time', async ({ app, page }) => {
    await page.emulateMedia({ colorScheme: 'light' });
    await seedStorage(app, { [SETTINGS_KEY]: JSON.stringify({ theme: 'system-mode' }) });
    await expect(page.locator('body')).toHaveClass(/\blight-mode\b/);
    await expect(page.locator('.theme-toggle-switch button.active')).toHaveAttribute('data-theme', 'system-mode');

    // A change of preference while running changes nothing until the theme
    // is applied again (here: the next start).
    await page.emulateMedia({ colorScheme: 'dark' });
    await expect(page.locator('body')).toHaveClass(/\blight-mode\b/);
    await app.reload();
    await expect(page.locator('body')).not.toHaveClass(/\blight-mode\b/);
  });

  test('an unreadable stored record is set aside and reported', async ({ app, page }) => {
    await app.open();
    const before = Date.now();
    await seedStorage(app, { [SETTINGS_KEY]: '{"theme": "light-mode",' });
    expect(await inMemory(page, 'settings')).toEqual(DEFAULTS);
    await expect(page.locator('body')).not.toHaveClass(/\blight-mode\b/);

    await expectToast(page, 'error', new RegExp(SETTINGS_KEY));
    await expectStored(
      page,
      (items) =>
        !(SETTINGS_KEY in items) && Object.keys(items).some((key) => key.startsWith(`${SETTINGS_KEY}.unreadable-`)),
      'set aside',
    );
    const items = await storedItems(page);
    const asideKey = Object.keys(items).find((key) => key.startsWith(`${SETTINGS_KEY}.unreadable-`));
    expect(items[asideKey]).toBe('{"theme": "light-mode",');
    const stamp = Number(asideKey.slice(`${SETTINGS_KEY}.unreadable-`.length));
    expect(stamp).toBeGreaterThanOrEqual(before);
    expect((await toastLog(page)).find((toast) => toast.text.includes(SETTINGS_KEY)).text).toContain(asideKey);

    // The next start finds nothing unreadable and says nothing.
    await app.reload();
    expect(await inMemory(page, 'settings')).toEqual(DEFAULTS);
    expect(await toastLog(page)).toEqual([]);
    expect((await storedItems(page))[asideKey]).toBe('{"theme": "light-mode",');
  });
});

test.describe('settings file', () => {
  test.use({ bridgeOptions: { secret: 'sk-never-exported' } });

  test('export holds the 33 members, indented by two spaces, under its name', async ({ app, page }) => {
    await seedStorage(app, { [SETTINGS_KEY]: JSON.stringify({ fontSize: 'small', customModels: ['a', 'b'] }) });
    expect((await inMemory(page, 'settings')).apiKey).toBe('sk-never-exported');
    await openDataManagement(page);
    const downloaded = page.waitForEvent('download');
    await page.locator('#export-settings-btn').click();
    const download = await downloaded;
    expect(download.suggestedFilename()).toBe('kestry-settings.json');
    const text = await fs.readFile(await download.path(), 'utf8');

    expect(text).not.toContain('sk-never-exported');
    const exported = JSON.parse(text);
    // Opening the panel chose the first listed model; the export holds that
    // unsaved choice too.
    const { apiKey, ...expected } = { ...DEFAULTS, fontSize: 'small', customModels: ['a', 'b'], model: 'a' };
    expect(exported).toEqual(expected);
    expect(Object.keys(exported)).toEqual(Object.keys(expected));
    expect(Object.keys(exported)).toHaveLength(33);
    expect(text).toBe(JSON.stringify(expected, null, 2));
    expect(text).toMatch(/^\{\n {2}"theme": "dark-mode",\n {2}"settingsWindowed": false,\n/);
    await expectToast(page, 'success', /设置已导出/);
  });

  test('importing only the theme switches the palette and keeps the rest', async ({ app, page, bridge }) => {
    await seedStorage(app, {
      [SETTINGS_KEY]: JSON.stringify({
        fontSize: 'large',
        model: 'qwen3:8b',
        customModels: ['qwen3:8b'],
        temperature: 0.2,
      }),
    });
    await expect(page.locator('body')).not.toHaveClass(/\blight-mode\b/);
    await openDataManagement(page);
    await importSettingsFile(page, '{"theme":"light-mode"}');

    await expectToast(page, 'success', /设置导入成功/);
    await expect(page.locator('body')).toHaveClass(/\blight-mode\b/);
    await expect(page.locator('.theme-toggle-switch button.active')).toHaveAttribute('data-theme', 'light-mode');
    const settings = await inMemory(page, 'settings');
    expect(settings).toEqual({
      ...DEFAULTS,
      theme: 'light-mode',
      fontSize: 'large',
      model: 'qwen3:8b',
      customModels: ['qwen3:8b'],
      temperature: 0.2,
      apiKey: 'sk-never-exported',
    });
    await expectStored(page, (items) => JSON.parse(items[SETTINGS_KEY] ?? '{}').theme === 'light-mode', 'saved');
    const stored = JSON.parse((await storedItems(page))[SETTINGS_KEY]);
    expect(stored).toMatchObject({ fontSize: 'large', model: 'qwen3:8b', temperature: 0.2 });
    expect(stored).not.toHaveProperty('apiKey');
    // The key in the store is the one it held.
    const sets = (await bridge.calls(page)).filter((call) => call.op === 'secret.set');
    expect(sets.at(-1)).toEqual({ op: 'secret.set', value: 'sk-never-exported' });
    // The form shows the imported record.
    await expect(page.locator('#font-size')).toHaveValue('large');
  });

  test('an imported key goes to the credential store, never to web storage', async ({ app, page, bridge }) => {
    await app.open();
    await openDataManagement(page);
    await importSettingsFile(page, JSON.stringify({ apiKey: 'sk-imported-1', extraMember: 5 }));
    await expectToast(page, 'success', /设置导入成功/);
    await expect
      .poll(async () => (await bridge.calls(page)).filter((c) => c.op === 'secret.set').at(-1))
      .toEqual({ op: 'secret.set', value: 'sk-imported-1' });
    await expectStored(page, (items) => SETTINGS_KEY in items, 'saved');
    const items = await storedItems(page);
    expect(JSON.stringify(items)).not.toContain('sk-imported-1');
    expect(JSON.parse(items[SETTINGS_KEY]).extraMember).toBe(5);
    await expect(page.locator('#api-key')).toHaveValue('sk-imported-1');

    // The next start reads the key back from the store and drops the extra member.
    await app.reload();
    const settings = await inMemory(page, 'settings');
    expect(settings.apiKey).toBe('sk-imported-1');
    expect(settings).not.toHaveProperty('extraMember');
  });

  for (const [name, text] of [
    ['not JSON', '{"theme": "light-mode"'],
    ['a list', '[{"theme": "light-mode"}]'],
  ]) {
    test(`a file that is ${name} changes nothing and says why`, async ({ app, page, bridge }) => {
      await seedStorage(app, { [SETTINGS_KEY]: JSON.stringify({ fontSize: 'small' }) });
      const storedBefore = await storedItems(page);
      const before = await inMemory(page, 'settings');
      const callsBefore = (await bridge.calls(page)).length;
      const logged = [];
      page.on('console', (msg) => {
        if (msg.type() === 'error') logged.push(msg.text());
      });
      await openDataManagement(page);
      await importSettingsFile(page, text);

      await expectToast(page, 'error', /导入设置失败: /);
      expect(logged.some((line) => line.startsWith('Error importing settings:'))).toBe(true);
      expect(await inMemory(page, 'settings')).toEqual(before);
      await expect(page.locator('body')).not.toHaveClass(/\blight-mode\b/);
      await expect(page.locator('body')).toHaveClass(/\bfont-size-small\b/);
      expect(await storedItems(page)).toEqual(storedBefore);
      expect((await bridge.calls(page)).length).toBe(callsBefore);
    });
  }
});

test.describe('API key', () => {
  test.use({ bridgeOptions: { secret: 'sk-in-store' } });

  test('a key left in the stored record moves into the credential store', async ({ app, page, bridge }) => {
    await seedStorage(app, { [SETTINGS_KEY]: JSON.stringify({ theme: 'light-mode', apiKey: 'sk-from-record' }) });
    expect((await inMemory(page, 'settings')).apiKey).toBe('sk-from-record');
    expect((await bridge.calls(page)).filter((c) => c.op === 'secret.set')).toEqual([
      { op: 'secret.set', value: 'sk-from-record' },
    ]);
    await expectStored(page, (items) => !items[SETTINGS_KEY].includes('apiKey'), 'record without the key');
    expect(JSON.parse((await storedItems(page))[SETTINGS_KEY])).toEqual({ theme: 'light-mode' });
    expect(await toastLog(page)).toEqual([]);

    await app.reload();
    expect((await inMemory(page, 'settings')).apiKey).toBe('sk-from-record');
  });
});

test.describe('API key saved from the panel', () => {
  test('every save writes the key to the store, an empty key deletes it', async ({ app, page, bridge }) => {
    await app.open();
    await openDataManagement(page);
    await expect(page.locator('#api-key')).toHaveValue('');
    const setCalls = async () => (await bridge.calls(page)).filter((c) => c.op === 'secret.set');

    await page.locator('#api-key').fill('  sk-typed  ');
    await page.locator('#save-settings-btn').click();
    await expect.poll(setCalls).toEqual([{ op: 'secret.set', value: 'sk-typed' }]);
    await expectStored(page, (items) => SETTINGS_KEY in items, 'saved');
    expect(JSON.stringify(await storedItems(page))).not.toContain('sk-');

    // An unchanged key is written again with the next save.
    await openDataManagement(page);
    await page.locator('#save-settings-btn').click();
    await expect.poll(setCalls).toEqual([
      { op: 'secret.set', value: 'sk-typed' },
      { op: 'secret.set', value: 'sk-typed' },
    ]);
    await app.reload();
    expect((await inMemory(page, 'settings')).apiKey).toBe('sk-typed');

    await openDataManagement(page);
    await page.locator('#api-key').fill('');
    await page.locator('#save-settings-btn').click();
    await expect.poll(async () => (await setCalls()).at(-1)).toEqual({ op: 'secret.set', value: '' });
    await app.reload();
    expect((await inMemory(page, 'settings')).apiKey).toBe('');
    expect(await toastLog(page)).toEqual([]);
  });
});

test.describe('API key without a credential store', () => {
  test.use({ bridgeOptions: { refuse: ['secret.get', 'secret.set'] } });

  test('the key works for the run, is never written in the clear, and the user is told once', async ({ app, page }) => {
    await app.open();
    await openDataManagement(page);
    await importSettingsFile(page, JSON.stringify({ apiKey: 'sk-run-only' }));
    await expectToast(page, 'success', /设置导入成功/, 1);
    await importSettingsFile(page, JSON.stringify({ apiKey: 'sk-run-only-2' }));
    await expectToast(page, 'success', /设置导入成功/, 2);
    expect((await inMemory(page, 'settings')).apiKey).toBe('sk-run-only-2');
    await expectToast(page, 'error', /API 密钥/, 1);
    await expectStored(page, (items) => SETTINGS_KEY in items, 'saved');
    expect(JSON.stringify(await storedItems(page))).not.toContain('sk-run-only');
  });

  test('a key left in the record stays there until a store takes it', async ({ app, page }) => {
    await seedStorage(app, { [SETTINGS_KEY]: JSON.stringify({ apiKey: 'sk-legacy' }) });
    expect((await inMemory(page, 'settings')).apiKey).toBe('sk-legacy');
    await expectToast(page, 'error', /API 密钥/, 1);
    expect(JSON.parse((await storedItems(page))[SETTINGS_KEY])).toEqual({ apiKey: 'sk-legacy' });
  });
});

// A keyring that stays locked refuses to delete: the key is still stored,
// and the user is told rather than left believing it is gone.
test.describe('API key the credential store refuses to delete', () => {
  test.use({ bridgeOptions: { secret: 'sk-kept', refuse: ['secret.set'] } });

  test('emptying the field and saving says the key stays, and a restart shows it again', async ({ app, page }) => {
    await app.open();
    await expect.poll(async () => (await inMemory(page, 'settings')).apiKey).toBe('sk-kept');
    await openDataManagement(page);
    await expect(page.locator('#api-key')).toHaveValue('sk-kept');
    await page.locator('#api-key').fill('');
    await page.locator('#save-settings-btn').click();
    await expectToast(page, 'error', '无法从系统密钥环删除 API 密钥，下次启动时它仍会存在');
    await app.reload();
    expect((await inMemory(page, 'settings')).apiKey).toBe('sk-kept');
  });
});

test.describe('API key with no bridge at all', () => {
  test.use({ bridgeOptions: null });

  test('start-up goes on with an empty key and no message', async ({ app, page }) => {
    await app.open();
    expect(await inMemory(page, 'settings')).toEqual(DEFAULTS);
    expect(await toastLog(page)).toEqual([]);
    expect(app.errors).toEqual([]);
  });
});

test.describe('welcome suggestions', () => {
  test('a click puts the card text, without its tags, into the prompt box and submits', async ({ app, page }) => {
    await seedStorage(app, {
      [SETTINGS_KEY]: JSON.stringify({ welcomeSuggestions: 'Plan a <b>game</b> night|draw\nSecond' }),
    });
    await page.evaluate(() => {
      window.__submits = [];
      // Stands last in line so that it sees what the send operation would.
      document.querySelector('.typing-form').addEventListener('submit', (event) => {
        window.__submits.push({ text: document.querySelector('.typing-input').value, cancelable: event.cancelable });
        event.preventDefault();
      });
    });
    await page.locator('.typing-input').fill('draft that gets replaced');
    await page.locator('#welcome-suggestions > li').first().click();
    expect(await page.evaluate(() => window.__submits.slice(-1))).toEqual([
      { text: 'Plan a game night', cancelable: true },
    ]);
  });
});
