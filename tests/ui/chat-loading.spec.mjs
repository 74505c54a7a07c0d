// Start-up reads the current chat's record only; the other chats are listed
// from the index and read in the background. These tests hold that
// background read back, so that what a user does meanwhile meets chats that
// are not read yet.
import fs from 'node:fs';
import { test, expect, expectToast, CURRENT_KEY, storedItems, inMemory } from './fixtures.mjs';
import {
  chatRecord,
  user,
  reply,
  storedChats,
  listedNames,
  row,
  openSidebar,
  clickControl,
} from './sessions-support.mjs';
import { openDataManagement } from './settings-support.mjs';
import { saveEntries } from '../../src/public/scripts/store/chat-records.js';
import { ChatImages, chatImagePrefix, imageUrl } from '../../src/public/scripts/store/chat-images.js';
import { PNG_BASE64 } from './attachments-support.mjs';

const NOW = Date.now();
const MINUTE = 60_000;

const chats = {
  session_1: chatRecord('Recipes', {
    timestamp: NOW - 50 * MINUTE,
    history: [user('how long to boil an egg', NOW - 50 * MINUTE), reply('About nine minutes.', NOW - 49 * MINUTE)],
  }),
  session_2: chatRecord('Travel', {
    pinned: true,
    timestamp: NOW - 40 * MINUTE,
    history: [user('trains to Lisbon', NOW - 40 * MINUTE), reply('The night train is gone.', NOW - 39 * MINUTE)],
  }),
  session_3: chatRecord('Current', {
    timestamp: NOW - 30 * MINUTE,
    history: [user('what is open now', NOW - 30 * MINUTE)],
  }),
  session_0: chatRecord('Old notes', {
    timestamp: NOW - 90 * MINUTE,
    history: [user('remember the milk', NOW - 90 * MINUTE)],
  }),
  session_4: chatRecord('Garden', {
    timestamp: NOW - 20 * MINUTE,
    history: [user('when to plant tulips', NOW - 20 * MINUTE), reply('In autumn.', NOW - 19 * MINUTE)],
  }),
};

// The profile as the page writes it: one record per chat and the index.
function profile(current = 'session_3') {
  const { entries } = saveEntries(chats, Object.keys(chats), new Set(), null);
  return { ...Object.fromEntries(entries), [CURRENT_KEY]: current };
}

// Holds back the page's background read of chat records (the only reads it
// makes with a count) until window.__releaseChats() is called, for the rest
// of the tab's life: the read's completion is queued, not its request, so the
// transaction itself runs.
const HOLD_BACKGROUND_READ = () => {
  const held = [];
  let holding = sessionStorage.getItem('release-chats') !== '1';
  window.__releaseChats = () => {
    sessionStorage.setItem('release-chats', '1');
    holding = false;
    for (const run of held.splice(0)) run();
  };
  const { get, set } = Object.getOwnPropertyDescriptor(IDBTransaction.prototype, 'oncomplete');
  const getAll = IDBObjectStore.prototype.getAll;
  IDBObjectStore.prototype.getAll = function heldGetAll(...args) {
    const tx = this.transaction;
    if (args.length >= 2 && holding) {
      Object.defineProperty(tx, 'oncomplete', {
        configurable: true,
        get: () => get.call(tx),
        set: (handler) => {
          set.call(tx, (event) => {
            if (holding) held.push(() => handler(event));
            else handler(event);
          });
        },
      });
    }
    return getAll.apply(this, args);
  };
};

const listed = (page) => page.locator('.chat-session-list > li[data-session-id]');

const release = (page) => page.evaluate(() => window.__releaseChats());

// A chat is opened by its name, as a user clicks it. A click at the row's
// centre once landed on its pin button under load (the chat came out pinned
// and unopened).
const openChat = (page, name) => row(page, name).locator('.session-name').click();
const messages = (page) => page.locator('.chat-list .message .text');

test.beforeEach(async ({ page }) => {
  await page.addInitScript(HOLD_BACKGROUND_READ);
});

test('the page is usable with the current chat before the others are read, and search finds their text once they are', async ({
  app,
  page,
}) => {
  await app.seed(profile(), { clear: true, until: 'usable' });
  await openSidebar(page);
  await expect(messages(page)).toHaveText(['what is open now']);
  // Listed from the index: pinned first, then by their last message.
  expect(await listedNames(page)).toEqual(['Travel', 'Garden', 'Current', 'Recipes', 'Old notes']);
  expect(Object.values(await inMemory(page, 'sessions')).map((s) => s.history.length)).toEqual([0, 0, 1, 0, 0]);

  await page.locator('#session-search').fill('lisbon');
  await expect(listed(page)).toHaveCount(0);
  await release(page);
  await expect(listed(page)).toHaveCount(1);
  expect(await listedNames(page)).toEqual(['Travel']);
  await page.evaluate(() => window.kestry.loaded);
  await page.locator('#session-search').fill('');
  await openChat(page, 'Recipes');
  await expect(messages(page)).toHaveText(['how long to boil an egg', 'About nine minutes.']);
});

test('chats not read yet can be opened, renamed, pinned, deleted and merged over, and nothing stored is lost', async ({
  app,
  page,
}) => {
  await app.seed(profile(), { clear: true, until: 'usable' });
  await openSidebar(page);

  await openChat(page, 'Garden');
  await expect(messages(page)).toHaveText(['when to plant tulips', 'In autumn.']);

  await clickControl(row(page, 'Recipes'), 'rename-session');
  await page.locator('#custom-modal-overlay .modal-input').fill('Cooking');
  await page.locator('#custom-modal-overlay .modal-confirm-btn').click();
  await expectToast(page, 'success', '对话名称已更新');
  await clickControl(row(page, 'Cooking'), 'pin-session');
  await expectToast(page, 'info', '对话已置顶');

  // An import saves every chat: the ones not read must keep their records.
  await openDataManagement(page);
  const chooserShown = page.waitForEvent('filechooser');
  await page.locator('#import-all-chats-btn').click();
  const imported = { session_9: chatRecord('Imported', { timestamp: NOW - 60 * MINUTE }) };
  await (
    await chooserShown
  ).setFiles({
    name: 'chats.json',
    mimeType: 'application/json',
    buffer: Buffer.from(JSON.stringify(imported)),
  });
  await expectToast(page, 'success', '对话导入成功');
  await page.keyboard.press('Escape');

  await clickControl(row(page, 'Old notes'), 'delete-session');
  await page.locator('#custom-modal-overlay .modal-confirm-btn').click();
  await expectToast(page, 'success', '对话已删除');

  // The next start, with nothing held: every record as it should be.
  await release(page);
  await app.reload();
  const stored = storedChats(await storedItems(page));
  expect(Object.keys(stored).sort()).toEqual(['session_1', 'session_2', 'session_3', 'session_4', 'session_9']);
  expect(stored.session_1).toEqual({ ...chats.session_1, name: 'Cooking', pinned: true });
  expect(stored.session_2).toEqual(chats.session_2);
  expect(stored.session_3).toEqual(chats.session_3);
  expect(stored.session_4).toEqual(chats.session_4);
  await openSidebar(page);
  expect(await listedNames(page)).toEqual(['Travel', 'Cooking', 'Garden', 'Current', 'Imported']);
});

test('deleting the current chat while the next one is not read yet shows the next one whole', async ({ app, page }) => {
  await app.seed(profile('session_4'), { clear: true, until: 'usable' });
  await openSidebar(page);
  await clickControl(row(page, 'Garden'), 'delete-session');
  await page.locator('#custom-modal-overlay .modal-confirm-btn').click();
  await expectToast(page, 'success', '对话已删除');
  // The newest-created chat left is "Current".
  await expect(messages(page)).toHaveText(['what is open now']);
  expect(await inMemory(page, 'currentSessionId')).toBe('session_3');
});

test('an export made before the other chats are read holds every chat whole', async ({ app, page }) => {
  await app.seed(profile(), { clear: true, until: 'usable' });
  await openDataManagement(page);
  const downloadStarted = page.waitForEvent('download');
  await page.locator('#export-all-chats-btn').click();
  // It waits for the read; the user sees the export once it is done.
  await page.waitForTimeout(300);
  await expect(page.locator('#toast-container > .toast-message')).toHaveCount(0);
  await release(page);
  const text = fs.readFileSync(await (await downloadStarted).path(), 'utf8');
  expect(JSON.parse(text)).toEqual(chats);
  await expectToast(page, 'success', '所有对话已导出');
});

test('a record found unreadable in the background is kept aside and leaves the list', async ({ app, page }) => {
  await app.seed({ ...profile(), 'kestry-chat:session_1': '{"name": "Recip' }, { clear: true, until: 'usable' });
  await openSidebar(page);
  expect(await listedNames(page)).toContain('Recipes');
  await release(page);
  await expectToast(
    page,
    'error',
    /^已保存的数据 kestry-chat:session_1 无法读取，原内容已另存为 kestry-chat:session_1\.unreadable-\d+/,
  );
  await expect(listed(page)).toHaveCount(4);
  const items = await storedItems(page);
  const aside = Object.keys(items).find((key) => key.startsWith('kestry-chat:session_1.unreadable-'));
  expect(items[aside]).toBe('{"name": "Recip');
  expect(JSON.parse(items['kestry-chat-index']).chats.map((c) => c.id)).not.toContain('session_1');

  // The record kept aside is not taken for a chat at the next start.
  await app.reload();
  await expect(page.locator('#toast-container > .toast-message.error')).toHaveCount(0);
  expect(Object.keys(storedChats(await storedItems(page))).sort()).toEqual([
    'session_0',
    'session_2',
    'session_3',
    'session_4',
  ]);
});

// A record the index does not name (written by a save whose index never
// landed), and an index entry whose record is gone.
function profileWithStrays() {
  const items = profile();
  const index = JSON.parse(items['kestry-chat-index']);
  index.chats.push({ id: 'session_8', name: 'Gone', pinned: false, timestamp: NOW - 10 * MINUTE, activity: NOW });
  items['kestry-chat-index'] = JSON.stringify(index);
  items['kestry-chat:session_7'] = JSON.stringify(
    chatRecord('Stray', { timestamp: NOW - 70 * MINUTE, history: [user('a stray question', NOW - 70 * MINUTE)] }),
  );
  return items;
}

test('the background read finds a record the index does not name, and drops an entry without a record', async ({
  app,
  page,
}) => {
  await app.seed(profileWithStrays(), { clear: true, until: 'usable' });
  await openSidebar(page);
  expect(await listedNames(page)).toEqual(['Travel', 'Gone', 'Garden', 'Current', 'Recipes', 'Old notes']);
  await release(page);
  // As many rows as before: one left, one came.
  await expect.poll(() => listedNames(page)).toEqual(['Travel', 'Garden', 'Current', 'Recipes', 'Stray', 'Old notes']);
  await openChat(page, 'Stray');
  await expect(messages(page)).toHaveText(['a stray question']);

  // The index now names what is stored.
  await app.reload();
  await openSidebar(page);
  expect(await listedNames(page)).toEqual(['Travel', 'Garden', 'Current', 'Recipes', 'Stray', 'Old notes']);
  const index = JSON.parse((await storedItems(page))['kestry-chat-index']);
  expect(index.chats.map((chat) => chat.id).sort()).toEqual([
    'session_0',
    'session_1',
    'session_2',
    'session_3',
    'session_4',
    'session_7',
  ]);
});

test('clearing every chat before the background read has met them all leaves none behind', async ({ app, page }) => {
  await app.seed(profileWithStrays(), { clear: true, until: 'usable' });
  await openDataManagement(page);
  await page.locator('#clear-all-chats-btn').click();
  await page.locator('#custom-modal-overlay .modal-confirm-btn').click();
  await expectToast(page, 'success', '所有对话已清除');
  await release(page);
  await page.evaluate(() => window.kestry.loaded);
  await page.keyboard.press('Escape');
  await openSidebar(page);
  await expect(listed(page)).toHaveCount(1);
  const [fresh] = await listedNames(page);
  expect(['Stray', 'Gone', ...Object.values(chats).map((chat) => chat.name)]).not.toContain(fresh);

  await app.reload();
  const stored = storedChats(await storedItems(page));
  expect(Object.values(stored).map((chat) => chat.name)).toEqual([fresh]);
});

test('a chat deleted before it was read takes its photos along, and only its own', async ({ app, page }) => {
  const photo = (name) => `<br><img src="data:image/png;base64,${PNG_BASE64}" alt="${name}" class="attached-image">`;
  const withPhotos = {
    ...chats,
    session_1: chatRecord('Recipes', { timestamp: NOW - 50 * MINUTE, history: [user(`eggs${photo('egg.png')}`, NOW)] }),
    session_3: chatRecord('Current', { timestamp: NOW - 30 * MINUTE, history: [user(`now${photo('now.png')}`, NOW)] }),
  };
  // The records as the page writes them, each photo in a record of its own
  // (stored here as its data URL's text, which the page reads the same way).
  const { entries } = saveEntries(withPhotos, Object.keys(withPhotos), new Set(), null, { images: new ChatImages() });
  const items = { [CURRENT_KEY]: 'session_3' };
  for (const [key, value] of entries) items[key] = typeof value === 'string' ? value : await imageUrl(value);
  const imagesOf = (stored, id) => Object.keys(stored).filter((key) => key.startsWith(chatImagePrefix(id)));
  expect([imagesOf(items, 'session_1').length, imagesOf(items, 'session_3').length]).toEqual([1, 1]);

  await app.seed(items, { clear: true, until: 'usable' });
  await openSidebar(page);
  await clickControl(row(page, 'Recipes'), 'delete-session');
  await page.locator('#custom-modal-overlay .modal-confirm-btn').click();
  await expectToast(page, 'success', '对话已删除');
  await release(page);
  await app.reload();
  const stored = await storedItems(page);
  expect(imagesOf(stored, 'session_1')).toEqual([]);
  expect(imagesOf(stored, 'session_3')).toEqual(imagesOf(items, 'session_3'));
  await expect(page.locator('.chat-list img.attached-image')).toHaveJSProperty('complete', true);
});
