// Chats stored one record per chat: a profile in the single-key layout moves
// over (whole, or finishing a move that was cut short), a turn writes only
// its own chat, and a refused write loses nothing.
import { test, expect, expectToast, storedItems, expectStored, inMemory } from './fixtures.mjs';
import { ollamaStream } from '../support/fake-chat-server.mjs';
import {
  SESSIONS_KEY,
  CURRENT_KEY,
  startWith,
  storeOf,
  chatRecord,
  user,
  reply,
  storedChats,
  listedNames,
  row,
  rows,
  openSidebar,
} from './sessions-support.mjs';
import { settingsFor, send, turnEnded } from './turns-support.mjs';
import { dropFiles, PNG_BASE64 } from './attachments-support.mjs';
import { openDataManagement } from './settings-support.mjs';
import fs from 'node:fs';
import { saveEntries, chatKey, indexText, CHAT_INDEX_KEY } from '../../src/public/scripts/store/chat-records.js';

test.describe.configure({ timeout: 120_000 });

const NOW = Date.now();
const MINUTE = 60_000;
const IMAGE_URL =
  'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
const IMAGE = `<br><img src="${IMAGE_URL}" alt="dot.png" class="attached-image">`;
const imageKeys = (items) => Object.keys(items).filter((key) => key.startsWith('kestry-image:'));
const three = {
  session_1000: chatRecord('Alpha', {
    timestamp: NOW - 30 * MINUTE,
    history: [user(`a photo${IMAGE}`, NOW - 30 * MINUTE)],
  }),
  session_2000: chatRecord('Beta', {
    timestamp: NOW - 20 * MINUTE,
    history: [user('hello beta', NOW - 20 * MINUTE), reply('hi', NOW - 19 * MINUTE)],
  }),
  session_3000: chatRecord('Gamma', { pinned: true, timestamp: NOW - 10 * MINUTE }),
};

// Counts the page's IndexedDB puts and deletes per key in window.__writes, and
// refuses (as a full disk would) every write to a chat record or the index
// while the tab's session storage holds "refuse-chats".
const WATCH_WRITES = () => {
  window.__writes = {};
  for (const name of ['put', 'delete']) {
    const original = IDBObjectStore.prototype[name];
    IDBObjectStore.prototype[name] = function patched(...args) {
      const key = String(name === 'put' ? args[1] : args[0]);
      window.__writes[key] = (window.__writes[key] ?? 0) + 1;
      if (sessionStorage.getItem('refuse-chats') === '1' && key.startsWith('kestry-chat')) {
        throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
      }
      return original.apply(this, args);
    };
  }
};

const refuseChatWrites = (page, on) =>
  page.evaluate((value) => {
    if (value) sessionStorage.setItem('refuse-chats', '1');
    else sessionStorage.removeItem('refuse-chats');
  }, on);

const sameChats = (a, b) => JSON.stringify(a) === JSON.stringify(b);

test.beforeEach(async ({ context }) => {
  await context.addInitScript(WATCH_WRITES);
});

test('a profile in the single-key layout moves to one record per chat, and the old key goes once the copy reads back', async ({
  app,
  page,
}) => {
  await startWith(app, storeOf(three, 'session_2000'));
  await expectStored(
    page,
    (items) => !(SESSIONS_KEY in items) && sameChats(storedChats(items), three),
    'every chat in its own record, in the old order, the old key gone',
  );
  const items = await storedItems(page);
  expect(
    Object.keys(items)
      .filter((key) => key.startsWith('kestry-chat:'))
      .sort(),
  ).toEqual(['session_1000', 'session_2000', 'session_3000'].map(chatKey));
  expect(items[CURRENT_KEY]).toBe('session_2000');
  // The photo's data moved to a record of its own, as bytes.
  expect(imageKeys(items).map((key) => items[key])).toEqual([{ blob: 'image/png', url: IMAGE_URL }]);
  expect(items[chatKey('session_1000')]).not.toContain('base64');
  expect(await listedNames(page)).toEqual(['Gamma', 'Beta', 'Alpha']);
  await expect(page.locator('.chat-list .message.outgoing .text')).toHaveText('hello beta');

  await app.reload();
  await openSidebar(page);
  expect(await inMemory(page, 'currentSessionId')).toBe('session_2000');
  await row(page, 'Alpha').click();
  const photo = page.locator('.chat-list .message.outgoing .text');
  await expect(photo).toHaveText('a photo');
  await expect(photo.locator('img.attached-image')).toHaveAttribute('src', /^data:image\/png;base64,iVBOR/);
});

test.describe('a move cut short', () => {
  test('by a refused write: the old key stays, nothing is lost, and the next start finishes the move', async ({
    app,
    page,
  }) => {
    await app.open();
    await refuseChatWrites(page, true);
    await startWith(app, storeOf(three, 'session_2000'));
    await expectToast(
      page,
      'error',
      /^保存数据失败 \(kestry-chat:session_1000, kestry-chat:session_2000, kestry-chat:session_3000, kestry-chat-index/,
    );
    expect(await listedNames(page)).toEqual(['Gamma', 'Beta', 'Alpha']);
    let items = await storedItems(page);
    expect(JSON.parse(items[SESSIONS_KEY])).toEqual(three);
    expect(storedChats(items)).toBeNull();

    await refuseChatWrites(page, false);
    await app.reload();
    await expectStored(
      page,
      (stored) => !(SESSIONS_KEY in stored) && sameChats(storedChats(stored), three),
      'moved on the next start',
    );
    items = await storedItems(page);
    expect(items[CURRENT_KEY]).toBe('session_2000');
  });

  test('after the records were written: chats only the old key holds are taken over, then the old key goes', async ({
    app,
    page,
  }) => {
    // The records of Alpha and Beta landed; Gamma is only in the old key.
    const landed = { session_1000: three.session_1000, session_2000: three.session_2000 };
    const { entries } = saveEntries(landed, Object.keys(landed), new Set(), null);
    await startWith(app, { ...storeOf(three, 'session_1000'), ...Object.fromEntries(entries) });
    expect((await listedNames(page)).sort()).toEqual(['Alpha', 'Beta', 'Gamma']);
    await expectStored(
      page,
      (items) => !(SESSIONS_KEY in items) && Object.keys(storedChats(items) ?? {}).length === 3,
      'all three stored',
    );
    const stored = storedChats(await storedItems(page));
    expect(sameChats(stored.session_3000, three.session_3000)).toBe(true);
    expect(await inMemory(page, 'currentSessionId')).toBe('session_1000');
  });
});

test('a turn writes only its own chat and the index; switching writes no chat', async ({ app, page, chatServer }) => {
  chatServer.reply({ body: ollamaStream(['the answer']) });
  await startWith(app, {
    ...storeOf(three, 'session_2000'),
    'ai-assistant-settings': JSON.stringify(settingsFor(chatServer)),
  });
  await expectStored(page, (items) => !(SESSIONS_KEY in items), 'moved over');
  await page.evaluate(() => {
    window.__writes = {};
  });
  await send(page, 'one more');
  await turnEnded(page);
  await expectStored(page, (items) => storedChats(items)?.session_2000?.history.length === 4, 'the turn stored');
  const written = await page.evaluate(() => window.__writes);
  expect(Object.keys(written).sort()).toEqual([CURRENT_KEY, CHAT_INDEX_KEY, chatKey('session_2000')].sort());

  await page.evaluate(() => {
    window.__writes = {};
  });
  await row(page, 'Alpha').click();
  await expectStored(page, (items) => items[CURRENT_KEY] === 'session_1000', 'switched');
  expect(Object.keys(await page.evaluate(() => window.__writes))).toEqual([CURRENT_KEY]);
});

test('a refused save is reported, kept in memory, and written with the next change', async ({ app, page }) => {
  await startWith(app, storeOf(three, 'session_2000'));
  await expectStored(page, (items) => !(SESSIONS_KEY in items), 'moved over');

  await refuseChatWrites(page, true);
  await row(page, 'Alpha').hover();
  await row(page, 'Alpha').locator('.pin-session').click();
  await expectToast(page, 'error', '保存数据失败 (kestry-chat:session_1000, kestry-chat-index)');
  await expect(row(page, 'Alpha')).toHaveClass(/\bpinned-session\b/);
  expect(storedChats(await storedItems(page)).session_1000.pinned).toBe(false);

  // Room again: the next change (a rename of another chat) carries the pin too.
  await refuseChatWrites(page, false);
  await row(page, 'Beta').hover();
  await row(page, 'Beta').locator('.rename-session').click();
  await page.locator('#custom-modal-overlay .modal-input').fill('Beta renamed');
  await page.locator('#custom-modal-overlay .modal-confirm-btn').click();
  await expectStored(
    page,
    (items) =>
      storedChats(items)?.session_1000?.pinned === true && storedChats(items)?.session_2000?.name === 'Beta renamed',
    'the pin and the rename both stored',
  );

  await app.reload();
  await expect(rows(page)).toHaveCount(3);
  await expect(row(page, 'Alpha')).toHaveClass(/\bpinned-session\b/);
  await expect(row(page, 'Beta renamed')).toHaveCount(1);
});

test('a sent photo is stored once, apart from its chat; a restart, an export and a deletion see it as sent', async ({
  app,
  page,
  chatServer,
}) => {
  chatServer.reply({ body: ollamaStream(['seen']) }, { body: ollamaStream(['and more']) });
  await startWith(app, {
    ...storeOf(three, 'session_2000'),
    'ai-assistant-settings': JSON.stringify(settingsFor(chatServer)),
  });
  await expectStored(page, (items) => !(SESSIONS_KEY in items), 'moved over');
  const sentUrl = `data:image/png;base64,${PNG_BASE64}`;
  const sent = `this one<br><img src="${sentUrl}" alt="dot.png" class="attached-image">`;
  await dropFiles(page, [{ name: 'dot.png', type: 'image/png', base64: PNG_BASE64 }]);
  await send(page, 'this one');
  await turnEnded(page);
  await expectStored(page, (items) => imageKeys(items).length === 2, 'the photo stored');
  let items = await storedItems(page);
  const betaImage = imageKeys(items).find((key) => items[key].url === sentUrl);
  expect(items[betaImage].blob).toBe('image/png');
  expect(items[chatKey('session_2000')]).not.toContain(PNG_BASE64);
  expect(storedChats(items).session_2000.history[2].content).toBe(sent);

  // The next turn writes its chat without the photo's data.
  await page.evaluate(() => {
    window.__writes = {};
  });
  await send(page, 'and now?');
  await turnEnded(page);
  await expectStored(page, (stored) => storedChats(stored)?.session_2000?.history.length === 6, 'the turn stored');
  expect(Object.keys(await page.evaluate(() => window.__writes)).sort()).toEqual(
    [CURRENT_KEY, CHAT_INDEX_KEY, chatKey('session_2000')].sort(),
  );

  await app.reload();
  const photo = page.locator('.chat-list .message.outgoing .text').filter({ hasText: 'this one' });
  await expect(photo.locator('img.attached-image')).toHaveAttribute('src', sentUrl);
  expect(await photo.locator('img').evaluate((img) => img.decode().then(() => img.naturalWidth))).toBe(1);

  await openDataManagement(page);
  const download = page.waitForEvent('download');
  await page.locator('#export-all-chats-btn').click();
  const archive = JSON.parse(fs.readFileSync(await (await download).path(), 'utf8'));
  expect(archive.session_2000.history[2].content).toBe(sent);
  expect(archive.session_1000).toEqual(three.session_1000);
  await page.keyboard.press('Escape');

  // Deleting the chat takes its photo along; the other chat keeps its own.
  await openSidebar(page);
  await row(page, 'Beta').hover();
  await row(page, 'Beta').locator('.delete-session').click();
  await page.locator('#custom-modal-overlay .modal-confirm-btn').click();
  await expectStored(page, (stored) => !(chatKey('session_2000') in stored), 'deleted');
  items = await storedItems(page);
  expect(imageKeys(items)).toHaveLength(1);
  expect(items[imageKeys(items)[0]].url).toBe(IMAGE_URL);
});

// A chat of `turns` prompts, each with two replies: the first kept as a
// version off the path, the second shown.
function longVersionedChat(turns) {
  const history = [];
  const others = [];
  for (let t = 0; t < turns; t += 1) {
    const at = NOW - (turns - t) * MINUTE;
    const prompt = { ...user(`question ${t}`, at), id: String(3 * t + 1) };
    history.push(prompt);
    others.push({ parent: prompt.id, message: { ...reply(`first answer ${t}`, at + 1), id: String(3 * t + 2) } });
    history.push({ ...reply(`second answer ${t}`, at + 2), id: String(3 * t + 3) });
  }
  return {
    ...chatRecord('Long', { timestamp: NOW - turns * MINUTE, history }),
    version: 2,
    tree: { messages: others, current: {} },
  };
}

test('a long chat with versions: a switch writes only its small record, a turn one block more, and a restart shows the path left', async ({
  app,
  page,
  chatServer,
}) => {
  const long = longVersionedChat(80);
  const blockKeys = (keys) => keys.filter((key) => key.startsWith('kestry-block:'));
  chatServer.reply({ body: ollamaStream(['the newest answer']) });
  await startWith(app, {
    [CHAT_INDEX_KEY]: indexText({ session_long: long }),
    [chatKey('session_long')]: JSON.stringify(long),
    [CURRENT_KEY]: 'session_long',
    'ai-assistant-settings': JSON.stringify(settingsFor(chatServer)),
  });
  const lastReply = page.locator('.chat-list > .message.incoming').last();
  await lastReply.getByRole('button', { name: 'Previous version' }).click();
  await expect(lastReply.locator('.version-count')).toHaveText('1 / 2');
  // The first change writes the chat's messages into blocks.
  await expectStored(
    page,
    (items) =>
      blockKeys(Object.keys(items)).length > 1 &&
      storedChats(items)?.session_long?.history.at(-1).content === 'first answer 79',
    'the switch stored',
  );
  expect(JSON.parse((await storedItems(page))[chatKey('session_long')]).history.at(-1)).toEqual({ id: '239' });

  await page.evaluate(() => {
    window.__writes = {};
  });
  await lastReply.getByRole('button', { name: 'Next version' }).click();
  await expectStored(
    page,
    (items) => storedChats(items)?.session_long?.history.at(-1).content === 'second answer 79',
    'the switch back stored',
  );
  expect(Object.keys(await page.evaluate(() => window.__writes)).sort()).toEqual(
    [CURRENT_KEY, chatKey('session_long')].sort(),
  );

  await page.evaluate(() => {
    window.__writes = {};
  });
  await send(page, 'one more');
  await turnEnded(page);
  await expectStored(
    page,
    (items) => storedChats(items)?.session_long?.history.at(-1).content === 'the newest answer',
    'the turn stored',
  );
  const written = Object.keys(await page.evaluate(() => window.__writes));
  expect(blockKeys(written)).toHaveLength(1);
  expect(written.filter((key) => !key.startsWith('kestry-block:')).sort()).toEqual(
    [CURRENT_KEY, CHAT_INDEX_KEY, chatKey('session_long')].sort(),
  );

  // The restart reads the chat back from its blocks, on the path it was left on.
  await page
    .locator('.chat-list > .message.incoming')
    .nth(10)
    .getByRole('button', { name: 'Previous version' })
    .click();
  await expectStored(
    page,
    (items) => storedChats(items)?.session_long?.history[21]?.content === 'first answer 10',
    'an early switch stored',
  );
  await app.reload();
  const shown = page.locator('.chat-list > .message');
  await expect(shown).toHaveCount(22);
  await expect(shown.last().locator('.text')).toHaveText('first answer 10');
  await expect(shown.last().locator('.version-count')).toHaveText('1 / 2');
  await shown.last().getByRole('button', { name: 'Next version' }).click();
  await expect(page.locator('.chat-list > .message').last().locator('.text')).toHaveText('the newest answer');
  await expect(page.locator('.chat-list > .message')).toHaveCount(162);
});
