// The chat archive from the settings panel's Data Management section:
// exporting every chat as a download, merging a file back, clearing all.
import fs from 'node:fs';
import { test, expect, expectToast, inMemory, storedItems } from './fixtures.mjs';
import { ollamaStream } from '../support/fake-chat-server.mjs';
import { openDataManagement, seedStorage } from './settings-support.mjs';
import { settingsFor, chatRecord, startChat, gate, send, turnEnded, expectStoredSessions } from './turns-support.mjs';

// Each test starts the page twice (first run, then from seeded storage);
// on a loaded machine that alone can take most of the default time.
test.describe.configure({ timeout: 120_000 });

const OLD = 'session_1700000000000';
const MID = 'session_1700000500000';
const NEW = 'session_1700000900000';
const msg = (role, content, timestamp, extra = {}) => ({ role, content, timestamp, ...extra });

function seedSessions() {
  return {
    [OLD]: chatRecord('Old chat', {
      history: [
        msg('user', 'first question', 1),
        msg('assistant', 'first answer', 2, { thinking: 'hm', feedbackSubmitted: 'like' }),
      ],
      timestamp: 1_700_000_000_000,
    }),
    [MID]: chatRecord('Middle chat', { history: [msg('user', 'middle', 3)], timestamp: 1_700_000_500_000 }),
  };
}

const dialog = (page) => page.locator('#custom-modal-overlay');

async function importChatsFile(page, text, name = 'chats.json') {
  const chooserShown = page.waitForEvent('filechooser');
  await page.locator('#import-all-chats-btn').click();
  const chooser = await chooserShown;
  expect(chooser.isMultiple()).toBe(false);
  await chooser.setFiles({ name, mimeType: 'application/json', buffer: Buffer.from(text) });
}

test.describe('exporting', () => {
  test.use({ timezoneId: 'Asia/Shanghai' });

  test('all chats download as one indented JSON file named with the UTC date', async ({ app, page }) => {
    await startChat(app, { settings: settingsFor(null), sessions: seedSessions(), current: MID });
    // 00:30 on 1 March in Shanghai is still 29 February in UTC.
    await page.clock.setFixedTime(new Date('2024-03-01T00:30:00+08:00'));
    await openDataManagement(page);
    const downloadStarted = page.waitForEvent('download');
    await page.locator('#export-all-chats-btn').click();
    const download = await downloadStarted;
    expect(download.suggestedFilename()).toBe('kestry-chats-2024-02-29.json');
    const text = fs.readFileSync(await download.path(), 'utf8');
    expect(text).toBe(JSON.stringify(seedSessions(), null, 2));
    await expectToast(page, 'success', '所有对话已导出');
  });
});

test.describe('importing', () => {
  test('a file from the same store merges without duplicates and the newest-created chat becomes current', async ({
    app,
    page,
  }) => {
    await startChat(app, { settings: settingsFor(null), sessions: seedSessions(), current: OLD });
    await openDataManagement(page);
    const downloadStarted = page.waitForEvent('download');
    await page.locator('#export-all-chats-btn').click();
    const exported = fs.readFileSync(await (await downloadStarted).path(), 'utf8');

    // Since the export: the old chat got a message, a newest chat was added.
    const since = seedSessions();
    since[OLD].history.push(msg('user', 'added later', 9));
    since[NEW] = chatRecord('Newest chat', { timestamp: 1_700_000_900_000 });
    await startChat(app, { settings: settingsFor(null), sessions: since, current: OLD });
    await openDataManagement(page);

    await importChatsFile(page, exported);
    await expectToast(page, 'success', '对话导入成功');
    const sessions = await inMemory(page, 'sessions');
    expect(Object.keys(sessions)).toEqual([OLD, MID, NEW]);
    expect(sessions[OLD]).toEqual(seedSessions()[OLD]);
    expect(await inMemory(page, 'currentSessionId')).toBe(NEW);
    const stored = await expectStoredSessions(page, (s) => s[OLD].history.length === 2 && Object.keys(s).length === 3);
    expect(stored[OLD]).toEqual(seedSessions()[OLD]);
    expect((await storedItems(page))['ai-assistant-current-session']).toBe(NEW);
    // Votes travel with the messages but are not added to the log.
    expect(await inMemory(page, 'feedback')).toEqual([]);
    await expect(page.locator('.chat-session-list li')).toHaveCount(3);
  });

  test("new chats follow in file order; older ones leave a newer stored chat current; the current chat takes the file's messages", async ({
    app,
    page,
  }) => {
    await startChat(app, { settings: settingsFor(null), sessions: seedSessions(), current: MID });
    await openDataManagement(page);
    const file = {
      'imported-b': chatRecord('Imported B', { history: [msg('user', 'from b', 5)], timestamp: 1_600_000_000_000 }),
      [MID]: chatRecord('Middle, replaced', {
        history: [msg('user', 'replaced text', 7), msg('assistant', 'replaced answer', 8)],
        timestamp: 1_700_000_500_000,
      }),
      'imported-a': chatRecord('Imported A', { history: [], timestamp: 1_600_000_000_001 }),
    };
    await importChatsFile(page, JSON.stringify(file));
    await expectToast(page, 'success', '对话导入成功');
    const sessions = await inMemory(page, 'sessions');
    expect(Object.keys(sessions)).toEqual([OLD, MID, 'imported-b', 'imported-a']);
    expect(sessions[MID]).toEqual(file[MID]);
    expect(await inMemory(page, 'currentSessionId')).toBe(MID);
    await expect(page.locator('.chat-list > .message .text')).toHaveText(['replaced text', 'replaced answer']);
  });

  const refused = [
    ['text that is not JSON', '{"session_1": {', /^导入对话失败: .*JSON/],
    [
      'a list of chats',
      JSON.stringify([chatRecord('A', { history: 1 })]),
      /^导入对话失败: the file does not hold an object of chats$/,
    ],
    [
      'a chat without a history',
      JSON.stringify({ [NEW]: { name: 'N', pinned: false, timestamp: 1 } }),
      /^导入对话失败: chat "session_1700000900000" has no history list$/,
    ],
  ];
  for (const [label, text, toast] of refused) {
    test(`${label} is refused with its toast and nothing changes`, async ({ app, page }) => {
      await startChat(app, { settings: settingsFor(null), sessions: seedSessions(), current: OLD });
      // The start moves the seeded single-key layout to its records; the old
      // key goes once they read back, which a loaded machine can reach late.
      await expect.poll(async () => 'ai-assistant-sessions' in (await storedItems(page))).toBe(false);
      const before = await storedItems(page);
      await openDataManagement(page);
      await importChatsFile(page, text);
      await expectToast(page, 'error', toast);
      await expectToast(page, 'success', '对话导入成功', 0);
      expect(await inMemory(page, 'sessions')).toEqual(seedSessions());
      expect(await inMemory(page, 'currentSessionId')).toBe(OLD);
      // Give a stray write the time to land before comparing the database.
      await page.waitForTimeout(300);
      expect(await storedItems(page)).toEqual(before);
    });
  }
});

// An archive of about 27 MB: 300 chats of ten messages, each chat's first
// question with a photo of about 80 KB of base64.
function largeArchive() {
  let seed = 7;
  const byte = () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed >> 23;
  };
  const photo = () =>
    `<br><img src="data:image/png;base64,${Buffer.from(Array.from({ length: 60_000 }, byte)).toString('base64')}" alt="photo.png" class="attached-image">`;
  const sessions = {};
  for (let c = 0; c < 300; c++) {
    const start = 1_710_000_000_000 + c * 100_000;
    const history = Array.from({ length: 10 }, (_, m) =>
      m % 2 === 0
        ? msg('user', `question ${c}.${m} about rivers and kernels${m === 0 ? photo() : ''}`, start + m)
        : msg('assistant', `## Answer ${c}.${m}\n\n${'A paragraph of the reply. '.repeat(40)}`, start + m),
    );
    sessions[`session_${start}`] = chatRecord(`Archived ${c}`, { history, timestamp: start });
  }
  return sessions;
}

test('a large archive with photos imports whole, survives a restart, and exports as the same text', async ({
  app,
  page,
}) => {
  test.setTimeout(240_000);
  const archive = largeArchive();
  const text = JSON.stringify(archive, null, 2);
  expect(text.length).toBeGreaterThan(25_000_000);
  await startChat(app, { settings: settingsFor(null), sessions: seedSessions(), current: MID });
  await openDataManagement(page);
  await importChatsFile(page, text);
  await expectToast(page, 'success', '对话导入成功');

  // Each photo went to a record of its own, as a Blob.
  const photos = () => storedItems(page, 'kestry-image:').then((items) => Object.values(items));
  await expect.poll(async () => (await photos()).length, { timeout: 60_000 }).toBe(300);
  const sizes = (await photos()).map((value) =>
    value.blob === 'image/png' ? atob(value.url.split(',')[1]).length : -1,
  );
  expect(new Set(sizes)).toEqual(new Set([60_000]));

  await app.reload();
  await openDataManagement(page);
  const downloadStarted = page.waitForEvent('download');
  await page.locator('#export-all-chats-btn').click();
  const exported = fs.readFileSync(await (await downloadStarted).path(), 'utf8');
  await expectToast(page, 'success', '所有对话已导出');
  const expected = { ...seedSessions(), ...archive };
  // Compared as a flag: a diff of 27 MB would be no help.
  expect(exported === JSON.stringify(expected, null, 2), 'the export is the archive text of every chat').toBe(true);
});

test.describe('clearing all chats', () => {
  test('asks first; on confirmation one empty "Chat 1" is left and the feedback log stays', async ({ app, page }) => {
    const log = [
      { sessionId: OLD, messageIndex: 1, messageContent: 'first answer', feedbackType: 'like', timestamp: 5 },
    ];
    await startChat(app, { settings: settingsFor(null), sessions: seedSessions(), current: OLD });
    await seedStorage(app, { 'ai-assistant-feedback': JSON.stringify(log) });
    await openDataManagement(page);

    await page.locator('#clear-all-chats-btn').click();
    await expect(dialog(page).locator('h4')).toHaveText('确认清除所有对话？');
    await expect(dialog(page).locator('p')).toHaveText('此操作无法撤销，所有对话都将被删除');
    await dialog(page).locator('.modal-cancel-btn').click();
    await expect(dialog(page)).toHaveCount(0);
    expect(await inMemory(page, 'sessions')).toEqual(seedSessions());

    await page.locator('#clear-all-chats-btn').click();
    await dialog(page).locator('.modal-confirm-btn').click();
    await expectToast(page, 'success', '所有对话已清除');
    const sessions = await inMemory(page, 'sessions');
    const ids = Object.keys(sessions);
    expect(ids).toHaveLength(1);
    expect(sessions[ids[0]]).toMatchObject({ name: 'Chat 1', history: [], pinned: false });
    expect(await inMemory(page, 'currentSessionId')).toBe(ids[0]);
    const stored = await expectStoredSessions(page, (s) => Object.keys(s).length === 1);
    expect(Object.keys(stored)).toEqual(ids);
    expect((await storedItems(page))['ai-assistant-current-session']).toBe(ids[0]);
    expect(await inMemory(page, 'feedback')).toEqual(log);
  });

  test('is refused while a reply is being generated, and the reply still lands in its chat', async ({
    app,
    page,
    chatServer,
  }) => {
    const hold = gate();
    chatServer.reply({
      contentType: 'application/x-ndjson',
      beforeHeaders: hold.promise,
      body: ollamaStream(['Done.']),
    });
    await startChat(app, { settings: settingsFor(chatServer), sessions: seedSessions(), current: MID });
    await send(page, 'Still there?');
    await expect.poll(() => inMemory(page, 'isGenerating')).toBe(true);
    await openDataManagement(page);
    await page.locator('#clear-all-chats-btn').click();
    await expectToast(page, 'info', 'AI正在回复中，请稍后清除');
    await expect(dialog(page)).toHaveCount(0);

    hold.open();
    await turnEnded(page);
    const sessions = await inMemory(page, 'sessions');
    expect(Object.keys(sessions)).toEqual([OLD, MID]);
    expect(sessions[MID].history.map((m) => m.content)).toEqual(['middle', 'Still there?', 'Done.']);
  });
});
