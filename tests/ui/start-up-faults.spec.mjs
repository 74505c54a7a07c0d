// Stored and imported data that is wrong in some way: the page still starts
// with every control wired, says what it could not use, and keeps the
// original text where the user can find it.
import { test, expect, expectToast, toastLog, storedItems, expectStored, inMemory } from './fixtures.mjs';
import { openDataManagement, importSettingsFile } from './settings-support.mjs';
import {
  SESSIONS_KEY,
  CURRENT_KEY,
  SETTINGS_KEY,
  startWith,
  storedChats,
  listedNames,
  rows,
  chatRecord,
  user,
  openSidebar,
} from './sessions-support.mjs';

// Start-ups twice per test and the settings panel; slow on a loaded machine.
test.describe.configure({ timeout: 120_000 });

const asideKeys = (items, key) => Object.keys(items).filter((name) => name.startsWith(`${key}.unreadable-`));

// The controls a user reaches first answer: a new chat appears in the list,
// and the settings panel opens and closes.
async function expectControlsWired(page) {
  const before = await rows(page).count();
  await page.locator('.new-session-button').click();
  await expect(rows(page)).toHaveCount(before + 1);
  await page.locator('#settings-button').click();
  await expect(page.locator('#settings-panel-overlay')).toBeVisible();
  await page.keyboard.press('Escape');
  await expect(page.locator('#settings-panel-overlay')).toBeHidden();
}

const startErrors = async (page) => (await toastLog(page)).filter((t) => t.text.startsWith('启动时出错'));

test.describe('settings the panel could not have produced', () => {
  test('an imported blank font size is refused whole, and the next start is normal', async ({ app, page }) => {
    const stored = { fontSize: 'large', theme: 'light-mode' };
    await startWith(app, { [SETTINGS_KEY]: JSON.stringify(stored) });
    await openDataManagement(page);
    await importSettingsFile(page, JSON.stringify({ theme: 'dark-mode', fontSize: ' ' }));
    await expectToast(page, 'error', /^导入设置失败: fontSize must be one of small, medium, large, not " "$/);

    // Nothing of the file took effect, in the page or in storage.
    await expect(page.locator('body')).toHaveClass(/\bfont-size-large\b/);
    await expect(page.locator('body')).toHaveClass(/\blight-mode\b/);
    expect(JSON.parse((await storedItems(page))[SETTINGS_KEY])).toEqual(stored);

    await app.reload();
    await openSidebar(page);
    await expect(page.locator('body')).toHaveClass(/\bfont-size-large\b/);
    await expectControlsWired(page);
    expect(await startErrors(page)).toEqual([]);
    expect(app.errors).toEqual([]);
  });

  test('a stored record with such values (left by an older version) starts with their defaults', async ({
    app,
    page,
  }) => {
    await startWith(app, {
      [SETTINGS_KEY]: JSON.stringify({ fontSize: ' ', theme: 'neon', welcomeTitle: 5, compactMode: true }),
    });
    await expect(page.locator('body')).toHaveClass(/\bfont-size-medium\b/);
    await expect(page.locator('body')).toHaveClass(/\bcompact-mode\b/);
    await expect(page.locator('#welcome-title')).toHaveText('Hello, there');
    await expectControlsWired(page);
    expect(await startErrors(page)).toEqual([]);
    expect(app.errors).toEqual([]);
  });
});

test.describe('a start-up step that fails', () => {
  // [what goes wrong, init script that makes it go wrong (or null), stored entries, the step named]
  const CASES = [
    [
      'a stored chat whose history holds null',
      null,
      {
        [SESSIONS_KEY]: JSON.stringify({
          session_1: chatRecord('Broken', { timestamp: 1, history: [user('hi', 2), null] }),
        }),
        [CURRENT_KEY]: 'session_1',
      },
      'switchSession',
    ],
    [
      'the display settings cannot be applied',
      () => {
        const add = DOMTokenList.prototype.add;
        DOMTokenList.prototype.add = function patched(...tokens) {
          if (tokens.some((token) => String(token).startsWith('font-size-'))) throw new Error('injected fault');
          return add.apply(this, tokens);
        };
      },
      {},
      'applyUISettings',
    ],
  ];
  for (const [name, fault, entries, step] of CASES) {
    test(`${name}: reported, and every control still wired`, async ({ app, page }) => {
      await startWith(app, entries);
      if (fault) {
        await page.addInitScript(fault);
        await app.reload();
        await openSidebar(page);
      }
      await expectToast(page, 'error', new RegExp(`^启动时出错 \\(${step}\\): `));
      expect((await startErrors(page)).length).toBe(1);
      await expectControlsWired(page);
    });
  }
});

test.describe('stored JSON of the wrong shape', () => {
  // [key, stored text, the chats listed after start-up]
  const CASES = [
    [SETTINGS_KEY, '[1,2]'],
    [SETTINGS_KEY, '"light-mode"'],
    [SESSIONS_KEY, '[{"name":"Trip","history":[]}]'],
    [SESSIONS_KEY, '7'],
  ];
  for (const [key, text] of CASES) {
    test(`${key} holding ${text} is set aside with a message, not saved over`, async ({ app, page }) => {
      await startWith(app, { [key]: text });
      const escaped = key.replace(/[.-]/g, '\\$&');
      await expectToast(
        page,
        'error',
        new RegExp(`^已保存的数据 ${escaped} 无法读取，原内容已另存为 ${escaped}\\.unreadable-\\d+`),
      );
      await expectStored(
        page,
        (items) => asideKeys(items, key).length === 1 && items[asideKeys(items, key)[0]] === text,
        'the text kept under the aside key',
      );
      const items = await storedItems(page);
      expect(items[key]).not.toBe(text);
      expect(await listedNames(page)).toEqual(['Chat 1']);
      expect(app.errors).toEqual([]);
    });
  }
});

test('session entries that are not chats are skipped, and the whole text kept aside', async ({ app, page }) => {
  const beta = chatRecord('Beta', { timestamp: 2, history: [user('hello beta', 3)] });
  const text = JSON.stringify({ session_1: null, session_2: beta, session_3: 'junk' });
  await startWith(app, { [SESSIONS_KEY]: text, [CURRENT_KEY]: 'session_2' });

  expect(await listedNames(page)).toEqual(['Beta']);
  await expect(page.locator('.chat-list .message .text')).toHaveText('hello beta');
  await expectToast(
    page,
    'error',
    /^已保存的数据 ai-assistant-sessions 中有 2 项无法读取，已跳过；原内容已另存为 ai-assistant-sessions\.unreadable-\d+$/,
  );
  await expectStored(
    page,
    (items) =>
      asideKeys(items, SESSIONS_KEY).some((name) => items[name] === text) &&
      JSON.stringify(storedChats(items)) === JSON.stringify({ session_2: beta }),
    'the original kept aside, the usable chats saved',
  );
  await expectControlsWired(page);
  expect(app.errors).toEqual([]);
});

test.describe('a copy that cannot be written', () => {
  // Makes the page's database refuse the aside copy while window.__refuseAside
  // is set: 'throw' (the put throws) or 'abort' (its transaction aborts).
  const REFUSE_ASIDE = (mode) => {
    window.__refuseAside = mode;
    const put = IDBObjectStore.prototype.put;
    IDBObjectStore.prototype.put = function patched(value, key) {
      const refused = window.__refuseAside && String(key).includes('.unreadable-');
      if (refused && window.__refuseAside === 'throw') {
        throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
      }
      const request = put.call(this, value, key);
      if (refused) this.transaction.abort();
      return request;
    };
  };

  for (const mode of ['throw', 'abort']) {
    test(`(${mode}) leaves the original in place until the copy is committed`, async ({ app, page, context }) => {
      const broken = '{"session_1": {"name": "half';
      await context.addInitScript(REFUSE_ASIDE, mode);
      await startWith(app, { [SESSIONS_KEY]: broken, [CURRENT_KEY]: 'session_1' });
      await expectToast(page, 'error', /^保存数据失败 \(ai-assistant-sessions\.unreadable-\d+\)$/);

      // A later change is written as usual, but not over the original; the
      // database runs writes in order, so once the new current id is there,
      // any write issued before it has landed too.
      await page.locator('.new-session-button').click();
      const current = await inMemory(page, 'currentSessionId');
      await expectStored(page, (items) => items[CURRENT_KEY] === current, 'the new current id stored');
      let items = await storedItems(page);
      expect(items[SESSIONS_KEY]).toBe(broken);
      expect(asideKeys(items, SESSIONS_KEY)).toEqual([]);

      // Once the copy can be written, the next change moves the original aside
      // and the chats are saved.
      await page.evaluate(() => {
        window.__refuseAside = null;
      });
      await page.locator('.new-session-button').click();
      await expectStored(
        page,
        (stored) =>
          asideKeys(stored, SESSIONS_KEY).length === 1 &&
          stored[asideKeys(stored, SESSIONS_KEY)[0]] === broken &&
          Object.keys(storedChats(stored) ?? {}).length === 3,
        'moved aside, then saved',
      );
      items = await storedItems(page);
      expect(
        Object.values(storedChats(items))
          .map((s) => s.name)
          .sort(),
      ).toEqual(['Chat 1', 'Chat 2', 'Chat 3']);
    });
  }
});
