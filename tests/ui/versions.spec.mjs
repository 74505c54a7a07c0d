// Versions of a chat's messages, driven as a user would: regenerate and edit
// add versions beside the old ones, the switcher "‹ n / m ›" walks them, a
// version can be deleted or branched into a chat of its own, a reload keeps
// them all, and search finds text in versions that are not on screen.
import fs from 'node:fs';
import { test, expect, expectToast, inMemory } from './fixtures.mjs';
import { ollamaStream } from '../support/fake-chat-server.mjs';
import {
  SESSION_A,
  settingsFor,
  chatRecord,
  startChat,
  historyOf,
  turnEnded,
  expectStoredSessions,
  messages,
  replies,
  send,
  chatRequests,
} from './turns-support.mjs';
import { openSidebar, rows } from './sessions-support.mjs';

test.describe.configure({ timeout: 120_000 });

const NDJSON = 'application/x-ndjson';
const msg = (role, content, timestamp) =>
  role === 'user' ? { role, content, timestamp } : { role, content, thinking: null, timestamp };

const dialog = (page) => page.locator('#custom-modal-overlay');
const texts = (page) => messages(page).locator('.message-content > .text').allInnerTexts();
const switcherOf = (message) => message.locator('.version-switcher');
const previous = (message) => message.getByRole('button', { name: 'Previous version' });
const next = (message) => message.getByRole('button', { name: 'Next version' });

function answerWith(chatServer, ...answers) {
  chatServer.reply(...answers.map((text) => ({ body: ollamaStream([text]), contentType: NDJSON })));
}

async function start(app, chatServer, history) {
  await startChat(app, {
    settings: settingsFor(chatServer),
    sessions: { [SESSION_A]: chatRecord('Chat 1', { history }) },
  });
}

async function regenerate(page, at = -1) {
  await replies(page).nth(at).hover();
  await replies(page).nth(at).locator('.regenerate').click();
  await turnEnded(page);
}

// Edits the chat's first prompt through its dialog and waits for the new reply.
async function editFirstPrompt(page, text) {
  await messages(page).first().hover();
  await messages(page).first().locator('.edit-prompt').click();
  await dialog(page).locator('.modal-input').fill(text);
  await dialog(page).locator('.modal-confirm-btn').click();
  await turnEnded(page);
}

const TWO_TURNS = [
  msg('user', 'First question', 1_700_000_001_000),
  msg('assistant', 'Old answer', 1_700_000_002_000),
  msg('user', 'Second question', 1_700_000_003_000),
  msg('assistant', 'Second answer', 1_700_000_004_000),
];

test('regenerate twice, then walk the three versions with the switcher', async ({ app, page, chatServer }) => {
  answerWith(chatServer, 'Answer two', 'Answer three');
  await start(app, chatServer, TWO_TURNS.slice(0, 2));
  await expect(switcherOf(replies(page).first())).toHaveCount(0);
  await regenerate(page);
  await regenerate(page);
  const reply = replies(page).first();
  await expect(switcherOf(reply)).toHaveText('‹3 / 3›');
  await expect(reply.locator('.version-count')).toHaveText('3 / 3');
  await expect(next(reply)).toBeDisabled();
  await previous(reply).click();
  await expect(reply.locator('.version-count')).toHaveText('2 / 3');
  await expect(replies(page).first().locator('.text')).toHaveText('Answer two');
  await previous(replies(page).first()).click();
  await expect(replies(page).first().locator('.text')).toHaveText('Old answer');
  await expect(previous(replies(page).first())).toBeDisabled();
  await next(replies(page).first()).click();
  await next(replies(page).first()).click();
  await expect(replies(page).first().locator('.text')).toHaveText('Answer three');
  // The prompt has one version: no switcher.
  await expect(switcherOf(messages(page).first())).toHaveCount(0);
});

test('an edited prompt stands beside the old one, which keeps everything that followed it', async ({
  app,
  page,
  chatServer,
}) => {
  answerWith(chatServer, 'Picnic plan');
  await start(app, chatServer, TWO_TURNS);
  await editFirstPrompt(page, 'Plan a picnic');
  await expect.poll(() => texts(page)).toEqual(['Plan a picnic', 'Picnic plan']);
  const prompt = messages(page).first();
  await expect(prompt.locator('.version-count')).toHaveText('2 / 2');
  await previous(prompt).click();
  await expect.poll(() => texts(page)).toEqual(['First question', 'Old answer', 'Second question', 'Second answer']);
  await expect(messages(page).first().locator('.version-count')).toHaveText('1 / 2');
});

test('after a switch the next prompt sends the path on screen', async ({ app, page, chatServer }) => {
  answerWith(chatServer, 'New second answer', 'Third answer');
  await start(app, chatServer, TWO_TURNS);
  await regenerate(page, 1);
  await previous(replies(page).nth(1)).click();
  await expect(replies(page).nth(1).locator('.text')).toHaveText('Second answer');
  await send(page, 'Third question');
  await turnEnded(page);
  expect(chatRequests(chatServer)[1].json.messages).toEqual([
    { role: 'system', content: 'Be brief.' },
    { role: 'user', content: 'First question' },
    { role: 'assistant', content: 'Old answer' },
    { role: 'user', content: 'Second question' },
    { role: 'assistant', content: 'Second answer' },
    { role: 'user', content: 'Third question' },
  ]);
  // The regenerated version is still there, one switch away.
  await expect(replies(page).nth(1).locator('.version-count')).toHaveText('1 / 2');
});

test('a switch draws again only the part of the chat below the switched message', async ({ app, page, chatServer }) => {
  answerWith(chatServer, 'New second answer');
  await start(app, chatServer, TWO_TURNS);
  await regenerate(page, 1);
  await page.evaluate(() => {
    for (const element of document.querySelectorAll('.chat-list > .message')) element.__before = true;
  });
  await previous(replies(page).nth(1)).click();
  await expect(replies(page).nth(1).locator('.text')).toHaveText('Second answer');
  expect(
    await page.evaluate(() => [...document.querySelectorAll('.chat-list > .message')].map((e) => e.__before === true)),
  ).toEqual([true, true, true, false]);
});

test('a failed reply is a version like any other', async ({ app, page, chatServer }) => {
  chatServer.reply({ status: 500, body: JSON.stringify({ error: 'model crashed' }) });
  await start(app, chatServer, TWO_TURNS.slice(0, 2));
  await regenerate(page);
  await expectToast(page, 'error', /^Error: /);
  await expect(replies(page).first().locator('.text')).toContainText('抱歉，出错了');
  await expect(replies(page).first().locator('.version-count')).toHaveText('2 / 2');
  await previous(replies(page).first()).click();
  await expect(replies(page).first().locator('.text')).toHaveText('Old answer');
});

test('an edited reply is a version marked as edited, and the next request sends its text', async ({
  app,
  page,
  chatServer,
}) => {
  answerWith(chatServer, 'Fine.');
  await start(app, chatServer, TWO_TURNS.slice(0, 2));
  await replies(page).first().hover();
  await replies(page).first().locator('.edit-reply').click();
  await expect(dialog(page).locator('h4')).toHaveText('编辑您的消息');
  await expect(dialog(page).locator('.modal-input')).toHaveValue('Old answer');
  await dialog(page).locator('.modal-input').fill('A better answer');
  await dialog(page).locator('.modal-confirm-btn').click();
  const reply = replies(page).first();
  await expect(reply.locator('.text')).toHaveText('A better answer');
  await expect(reply.locator('.edited-mark')).toHaveText('edited');
  await expect(reply.locator('.version-count')).toHaveText('2 / 2');
  await send(page, 'Thanks');
  await turnEnded(page);
  expect(chatRequests(chatServer)[0].json.messages.slice(1)).toEqual([
    { role: 'user', content: 'First question' },
    { role: 'assistant', content: 'A better answer' },
    { role: 'user', content: 'Thanks' },
  ]);
});

test('deleting a version asks first, naming what goes, and shows the next one', async ({ app, page, chatServer }) => {
  answerWith(chatServer, 'Picnic plan');
  await start(app, chatServer, TWO_TURNS);
  await editFirstPrompt(page, 'Plan a picnic');
  await previous(messages(page).first()).click();
  // Only a message with versions offers the deletion.
  await expect(replies(page).first().locator('.delete-version')).toHaveCount(0);
  await messages(page).first().hover();
  await messages(page).first().locator('.delete-version').click();
  await expect(dialog(page).locator('h4')).toHaveText('确认删除此版本？');
  await expect(dialog(page)).toContainText('This version and the 3 messages that followed it will be deleted.');
  await expect(dialog(page)).toContainText('此操作无法撤销');
  await dialog(page).locator('.modal-cancel-btn').click();
  await expect.poll(() => texts(page)).toHaveLength(4);
  await messages(page).first().hover();
  await messages(page).first().locator('.delete-version').click();
  await dialog(page).locator('.modal-confirm-btn').click();
  await expectToast(page, 'success', '版本已删除');
  await expect.poll(() => texts(page)).toEqual(['Plan a picnic', 'Picnic plan']);
  await expect(messages(page).first().locator('.version-switcher')).toHaveCount(0);
  const stored = await expectStoredSessions(page, (s) => s[SESSION_A].history[0]?.content === 'Plan a picnic');
  expect(stored[SESSION_A].tree).toBeUndefined();
});

test('branch to a new chat copies the path up to a message', async ({ app, page, chatServer }) => {
  await start(app, chatServer, TWO_TURNS);
  await replies(page).first().hover();
  await replies(page).first().locator('.branch-chat').click();
  await expectToast(page, 'success', '已复制到新对话');
  await expect.poll(() => texts(page)).toEqual(['First question', 'Old answer']);
  const sessions = await inMemory(page, 'sessions');
  const current = await inMemory(page, 'currentSessionId');
  expect(current).not.toBe(SESSION_A);
  expect(sessions[current].name).toBe('Chat 1 (branch)');
  expect(sessions[current].history).toEqual(TWO_TURNS.slice(0, 2));
  expect(sessions[SESSION_A].history).toEqual(TWO_TURNS);
  await openSidebar(page);
  await expect(rows(page)).toHaveCount(2);
});

test('a reload keeps every version and the path on screen', async ({ app, page, chatServer }) => {
  answerWith(chatServer, 'Answer two', 'Answer three');
  await start(app, chatServer, TWO_TURNS);
  await regenerate(page, 0);
  await regenerate(page, 0);
  await previous(replies(page).first()).click();
  await expect(replies(page).first().locator('.text')).toHaveText('Answer two');
  await expectStoredSessions(page, (s) => s[SESSION_A].history[1]?.content === 'Answer two');
  await app.reload();
  await expect.poll(() => texts(page)).toEqual(['First question', 'Answer two']);
  await expect(replies(page).first().locator('.version-count')).toHaveText('2 / 3');
  await previous(replies(page).first()).click();
  await expect.poll(() => texts(page)).toEqual(['First question', 'Old answer', 'Second question', 'Second answer']);
});

test('search finds text in a version that is not on screen, and opens the chat on its path', async ({
  app,
  page,
  chatServer,
}) => {
  answerWith(chatServer, 'Something else entirely');
  const other = 'session_1700000100000';
  await startChat(app, {
    settings: settingsFor(chatServer),
    sessions: {
      [SESSION_A]: chatRecord('Chat 1', { history: TWO_TURNS }),
      [other]: chatRecord('Other', {
        history: [msg('user', 'hello', 1_700_000_100_000)],
        timestamp: 1_700_000_100_000,
      }),
    },
  });
  await regenerate(page, 0);
  expect(await historyOf(page)).toHaveLength(2);
  await openSidebar(page);
  await rows(page).filter({ hasText: 'Other' }).click();
  await page.locator('#session-search').fill('second answer');
  await expect(rows(page)).toHaveCount(1);
  await expect(rows(page).first()).toContainText('Chat 1');
  await rows(page).first().click();
  await expect.poll(() => texts(page)).toEqual(['First question', 'Old answer', 'Second question', 'Second answer']);
  await expect(replies(page).first().locator('.version-count')).toHaveText('1 / 2');
});

test('chats with versions export with the path as their history, and import and export again as the same text', async ({
  app,
  page,
  chatServer,
}) => {
  answerWith(chatServer, 'First answer', 'Second answer');
  await app.open();
  await app.seed({ 'ai-assistant-settings': JSON.stringify(settingsFor(chatServer)) });
  await send(page, 'A question');
  await turnEnded(page);
  await regenerate(page);
  const exportText = async () => {
    await page.locator('#settings-button').click();
    await page.locator('.settings-nav-item[data-section="data-management"]').click();
    const started = page.waitForEvent('download');
    await page.locator('#export-all-chats-btn').click();
    const text = fs.readFileSync(await (await started).path(), 'utf8');
    await page.keyboard.press('Escape');
    return text;
  };
  const first = await exportText();
  const [chat] = Object.values(JSON.parse(first));
  expect(chat.history.map((m) => m.content)).toEqual(['A question', 'Second answer']);
  expect(chat.tree.messages.map(({ message }) => message.content)).toEqual(['First answer']);
  await page.locator('#settings-button').click();
  await page.locator('.settings-nav-item[data-section="data-management"]').click();
  const chooser = page.waitForEvent('filechooser');
  await page.locator('#import-all-chats-btn').click();
  await (await chooser).setFiles({ name: 'chats.json', mimeType: 'application/json', buffer: Buffer.from(first) });
  await expectToast(page, 'success', '对话导入成功');
  await page.keyboard.press('Escape');
  expect(await exportText()).toBe(first);
});
