import { test, expect, storedItems, expectStored, toasts, inMemory } from './fixtures.mjs';
import { ollamaStream } from '../support/fake-chat-server.mjs';
import { settingsFor, send, gate } from './turns-support.mjs';
import {
  SESSIONS_KEY,
  CURRENT_KEY,
  MINUTE,
  WEEK,
  startWith,
  openFresh,
  storeOf,
  chatRecord,
  user,
  reply,
  storedChats,
  rows,
  row,
  listedNames,
  clickControl,
} from './sessions-support.mjs';

const NOW = Date.now();

// Three stored chats, "Beta" current; creation order Alpha < Beta < Gamma.
const three = {
  session_1000: chatRecord('Alpha', { timestamp: NOW - 3 * WEEK, history: [user('hello alpha', NOW - 3 * WEEK)] }),
  session_2000: chatRecord('Beta', { timestamp: NOW - 2 * WEEK, history: [user('hello beta', NOW - 2 * WEEK)] }),
  session_3000: chatRecord('Gamma', { timestamp: NOW - WEEK }),
};

async function confirmDialog(page) {
  const dialog = page.locator('#custom-modal-overlay');
  await expect(dialog.locator('h4')).toHaveText('确认删除对话？');
  await expect(dialog.locator('p')).toHaveText('此操作无法撤销');
  await dialog.locator('.modal-confirm-btn').click();
}

test.describe('start-up', () => {
  test('first start creates "Chat 1", makes it current and stores both keys', async ({ app, page }) => {
    await openFresh(app);
    await expect(rows(page)).toHaveCount(1);
    await expect(rows(page).first()).toHaveClass(/\bactive\b/);
    expect(await listedNames(page)).toEqual(['Chat 1']);
    await expect(page.locator('body')).not.toHaveClass(/\bhide-header\b/);
    const id = await inMemory(page, 'currentSessionId');
    expect(id).toMatch(/^session_\d+$/);
    await expectStored(
      page,
      (items) =>
        items[CURRENT_KEY] === id && JSON.stringify(Object.keys(storedChats(items) ?? {})) === JSON.stringify([id]),
      'both keys written, the current id as plain text',
    );
    const stored = storedChats(await storedItems(page))[id];
    expect(stored).toEqual({
      name: 'Chat 1',
      history: [],
      pinned: false,
      timestamp: Number(id.slice('session_'.length)),
    });
  });

  for (const stale of ['null', 'session_999']) {
    test(`a stored current id "${stale}" naming no session makes a new "Chat 4"`, async ({ app, page }) => {
      await startWith(app, storeOf(three, stale));
      expect(await listedNames(page)).toEqual(['Chat 4', 'Gamma', 'Beta', 'Alpha']);
      await expect(row(page, 'Chat 4')).toHaveClass(/\bactive\b/);
      const id = await inMemory(page, 'currentSessionId');
      expect(Object.keys(three)).not.toContain(id);
      await expectStored(page, (items) => items[CURRENT_KEY] === id, 'new current id stored');
    });
  }

  test('a stored current session is shown and the store written again unchanged', async ({ app, page }) => {
    await startWith(app, storeOf(three, 'session_2000'));
    expect(await inMemory(page, 'currentSessionId')).toBe('session_2000');
    await expect(row(page, 'Beta')).toHaveClass(/\bactive\b/);
    await expect(page.locator('.chat-list .message')).toHaveCount(1);
    await expect(page.locator('.chat-list .message .text')).toHaveText('hello beta');
    await expect(page.locator('body')).toHaveClass(/\bhide-header\b/);
    const items = await storedItems(page);
    expect(storedChats(items)).toEqual(three);
    expect(Object.keys(storedChats(items))).toEqual(Object.keys(three));
  });

  test('unreadable stored sessions are kept aside and the page starts with a fresh chat', async ({ app, page }) => {
    const broken = '{"session_1": {"name": "half';
    // A toast lives three seconds, which a slow start-up can outlast; note
    // every toast that appears instead.
    await page.addInitScript(() => {
      window.__toastTexts = [];
      new MutationObserver((changes) => {
        for (const change of changes) {
          for (const node of change.addedNodes) {
            if (node.classList?.contains('toast-message')) window.__toastTexts.push([node.className, node.textContent]);
          }
        }
      }).observe(document, { childList: true, subtree: true });
    });
    await startWith(app, { [SESSIONS_KEY]: broken, [CURRENT_KEY]: 'session_1' });
    expect(await listedNames(page)).toEqual(['Chat 1']);
    const shown = await page.evaluate(() => window.__toastTexts);
    expect(shown.filter(([cls, text]) => cls.includes('error') && text.includes(SESSIONS_KEY))).toHaveLength(1);
    await expectStored(
      page,
      (items) => Object.entries(items).some(([key, value]) => key !== SESSIONS_KEY && value === broken),
      'the unreadable text kept under another key',
    );
  });
});

test.describe('creating and switching', () => {
  test('new chats are named from the count, which repeats after a deletion', async ({ app, page }) => {
    await startWith(app, storeOf(three, 'session_2000'));
    await page.locator('.new-session-button').click();
    await expect(rows(page).first().locator('.session-name')).toHaveText('Chat 4');
    await expect(rows(page).first()).toHaveClass(/\bactive\b/);
    await expect(page.locator('.chat-list .message')).toHaveCount(0);
    await expect(page.locator('body')).not.toHaveClass(/\bhide-header\b/);

    // Delete Alpha (not current): four become three, so the next is "Chat 4" again.
    await clickControl(row(page, 'Alpha'), 'delete-session');
    await confirmDialog(page);
    await expect(toasts(page).filter({ hasText: '对话已删除' })).toHaveClass(/\bsuccess\b/);
    await expect(row(page, 'Alpha')).toHaveCount(0);
    await page.locator('.new-session-button').click();
    await expect(row(page, 'Chat 4')).toHaveCount(2);
    await expectStored(
      page,
      (items) => Object.values(storedChats(items)).filter((s) => s.name === 'Chat 4').length === 2,
      'both stored',
    );
  });

  test('clicking a row switches to it and stores the choice', async ({ app, page }) => {
    await startWith(app, storeOf(three, 'session_2000'));
    await row(page, 'Alpha').click();
    await expect(row(page, 'Alpha')).toHaveClass(/\bactive\b/);
    await expect(row(page, 'Beta')).not.toHaveClass(/\bactive\b/);
    await expect(page.locator('.chat-list .message .text')).toHaveText('hello alpha');
    await expectStored(page, (items) => items[CURRENT_KEY] === 'session_1000', 'current id stored');
    await row(page, 'Gamma').click();
    await expect(page.locator('.chat-list .message')).toHaveCount(0);
    await expect(page.locator('body')).not.toHaveClass(/\bhide-header\b/);
  });

  test('a switch or a pin redraws the rows whose marks changed and leaves the others in place', async ({
    app,
    page,
  }) => {
    await startWith(app, storeOf(three, 'session_2000'));
    const order = await listedNames(page);
    // Rows taken out and put back lose their layout, which costs a long list
    // tens of milliseconds; the observer sees every row that leaves.
    await page.evaluate(() => {
      window.__rowsOut = [];
      new MutationObserver((records) => {
        for (const record of records) {
          for (const node of record.removedNodes) window.__rowsOut.push(node.textContent);
        }
      }).observe(document.querySelector('.chat-session-list'), { childList: true });
    });
    await row(page, 'Alpha').click();
    await expect(row(page, 'Alpha')).toHaveClass(/\bactive\b/);
    await expect(row(page, 'Beta')).not.toHaveClass(/\bactive\b/);
    expect(await listedNames(page)).toEqual(order);
    const rowsOut = () =>
      page.evaluate(() => window.__rowsOut.splice(0).map((text) => text.match(/Alpha|Beta|Gamma/)?.[0]));
    expect((await rowsOut()).sort()).toEqual(['Alpha', 'Beta']);

    // Pinning moves a row to the top: that row alone leaves and comes back.
    await clickControl(row(page, 'Gamma'), 'pin-session');
    await expect(row(page, 'Gamma')).toHaveClass(/\bpinned-session\b/);
    expect(await listedNames(page)).toEqual(['Gamma', ...order.filter((name) => name !== 'Gamma')]);
    expect(await rowsOut()).toEqual(['Gamma']);
  });

  test('while a reply is generated, switching, creating and deleting the current chat are refused', async ({
    app,
    page,
    chatServer,
  }) => {
    // The reply never comes: its server holds the answer back.
    const hold = gate();
    chatServer.reply({
      contentType: 'application/x-ndjson',
      beforeHeaders: hold.promise,
      body: ollamaStream(['Late.']),
    });
    await startWith(app, storeOf(three, 'session_2000', settingsFor(chatServer)));
    await send(page, 'Still there?');
    await expect.poll(() => inMemory(page, 'isGenerating')).toBe(true);

    await row(page, 'Alpha').click();
    await expect(toasts(page).filter({ hasText: 'AI正在回复中，请稍后切换' })).toHaveClass(/\binfo\b/);
    await page.locator('.new-session-button').click();
    await expect(toasts(page).filter({ hasText: 'AI正在回复中，请稍后新建' })).toHaveClass(/\binfo\b/);
    await clickControl(row(page, 'Beta'), 'delete-session');
    await expect(toasts(page).filter({ hasText: 'AI正在回复中，请稍后删除' })).toHaveClass(/\binfo\b/);
    await expect(page.locator('#custom-modal-overlay')).toHaveCount(0);
    expect(await inMemory(page, 'currentSessionId')).toBe('session_2000');
    // The prompt sent made Beta the chat with the latest activity.
    expect(await listedNames(page)).toEqual(['Beta', 'Gamma', 'Alpha']);

    // Another chat may still go.
    await clickControl(row(page, 'Gamma'), 'delete-session');
    await confirmDialog(page);
    expect(await listedNames(page)).toEqual(['Beta', 'Alpha']);
    expect(await inMemory(page, 'currentSessionId')).toBe('session_2000');
    hold.open();
  });
});

test.describe('deleting', () => {
  test('the last chat is refused only after the confirmation', async ({ app, page }) => {
    await openFresh(app);
    const id = await inMemory(page, 'currentSessionId');
    await clickControl(rows(page).first(), 'delete-session');
    await expect(page.locator('#custom-modal-overlay')).toHaveCount(1);
    await expect(toasts(page)).toHaveCount(0);
    await confirmDialog(page);
    await expect(toasts(page).filter({ hasText: '无法删除最后一个对话' })).toHaveClass(/\berror\b/);
    await expect(toasts(page).filter({ hasText: '对话已删除' })).toHaveCount(0);
    expect(await inMemory(page, 'currentSessionId')).toBe(id);
    await expect(rows(page)).toHaveCount(1);
  });

  test('cancelling keeps the chat', async ({ app, page }) => {
    await startWith(app, storeOf(three, 'session_2000'));
    await clickControl(row(page, 'Beta'), 'delete-session');
    await page.locator('#custom-modal-overlay .modal-cancel-btn').click();
    await expect(page.locator('#custom-modal-overlay')).toHaveCount(0);
    expect(await listedNames(page)).toEqual(['Gamma', 'Beta', 'Alpha']);
    await expect(toasts(page)).toHaveCount(0);
  });

  test('deleting the current chat moves to the newest-created one, not the pinned or the top one', async ({
    app,
    page,
  }) => {
    const sessions = {
      session_1000: chatRecord('Pinned old', { pinned: true, timestamp: NOW - 3 * WEEK }),
      session_2000: chatRecord('Newer', { timestamp: NOW - 2 * WEEK }),
      session_1500: chatRecord('Busy', { timestamp: NOW - 2.5 * WEEK, history: [user('recent', NOW - MINUTE)] }),
      session_3000: chatRecord('Doomed', { timestamp: NOW - WEEK }),
    };
    await startWith(app, storeOf(sessions, 'session_3000'));
    expect(await listedNames(page)).toEqual(['Pinned old', 'Busy', 'Doomed', 'Newer']);
    await clickControl(row(page, 'Doomed'), 'delete-session');
    await confirmDialog(page);
    await expect(row(page, 'Newer')).toHaveClass(/\bactive\b/);
    expect(await inMemory(page, 'currentSessionId')).toBe('session_2000');
    await expectStored(
      page,
      (items) => items[CURRENT_KEY] === 'session_2000' && !('session_3000' in storedChats(items)),
      'deletion and new current id stored',
    );
  });
});

test.describe('the list', () => {
  test('a pinned week-old chat stands above an unpinned chat from a minute ago', async ({ app, page }) => {
    const sessions = {
      session_1000: chatRecord('Old pinned', {
        pinned: true,
        timestamp: NOW - 2 * WEEK,
        history: [user('x', NOW - WEEK)],
      }),
      session_2000: chatRecord('Fresh', { timestamp: NOW - WEEK, history: [user('y', NOW - MINUTE)] }),
      session_3000: chatRecord('Empty new', { timestamp: NOW - 2 * MINUTE }),
    };
    await startWith(app, storeOf(sessions, 'session_2000'));
    expect(await listedNames(page)).toEqual(['Old pinned', 'Fresh', 'Empty new']);
    const pinnedRow = row(page, 'Old pinned');
    await expect(pinnedRow).toHaveClass(/\bpinned-session\b/);
    await expect(pinnedRow.locator('.pin-session')).toHaveClass(/\bpinned\b/);
    // The tooltip names the state the chat is in.
    await expect(pinnedRow.locator('.pin-session')).toHaveAttribute('title', '置顶');
    await expect(row(page, 'Fresh').locator('.pin-session')).toHaveAttribute('title', '取消置顶');
    await expect(row(page, 'Fresh').locator('.pin-session')).not.toHaveClass(/\bpinned\b/);
  });

  test('each row holds its name and the three controls with their icons and tooltips', async ({ app, page }) => {
    await startWith(app, storeOf(three, 'session_2000'));
    const controls = await row(page, 'Beta')
      .locator('.session-actions > span')
      .evaluateAll((spans) => spans.map((s) => [s.className, s.textContent, s.title]));
    expect(controls).toEqual([
      ['material-symbols-rounded pin-session', 'push_pin', '取消置顶'],
      ['material-symbols-rounded rename-session', 'edit', '重命名对话'],
      ['material-symbols-rounded delete-session', 'delete', '删除对话'],
    ]);
  });

  test('row controls act on their row without switching to it', async ({ app, page }) => {
    await startWith(app, storeOf(three, 'session_2000'));
    const alpha = row(page, 'Alpha');

    await clickControl(alpha, 'pin-session');
    await expect(toasts(page).filter({ hasText: '对话已置顶' })).toHaveClass(/\binfo\b/);
    expect(await listedNames(page)).toEqual(['Alpha', 'Gamma', 'Beta']);
    await expect(row(page, 'Alpha').locator('.pin-session')).toHaveAttribute('title', '置顶');
    expect(await inMemory(page, 'currentSessionId')).toBe('session_2000');

    await clickControl(row(page, 'Alpha'), 'rename-session');
    const input = page.locator('#custom-modal-overlay .modal-input');
    await expect(page.locator('#custom-modal-overlay h4')).toHaveText('输入新的对话名称');
    await expect(input).toHaveValue('Alpha');
    await input.fill('  Renamed alpha  ');
    await page.locator('#custom-modal-overlay .modal-confirm-btn').click();
    await expect(toasts(page).filter({ hasText: '对话名称已更新' })).toHaveClass(/\bsuccess\b/);
    await expect(row(page, 'Renamed alpha')).toHaveCount(1);
    expect(await inMemory(page, 'currentSessionId')).toBe('session_2000');

    await clickControl(row(page, 'Renamed alpha'), 'delete-session');
    await page.locator('#custom-modal-overlay .modal-cancel-btn').click();
    expect(await inMemory(page, 'currentSessionId')).toBe('session_2000');
    await expect(row(page, 'Beta')).toHaveClass(/\bactive\b/);
    await expect(page.locator('.chat-list .message .text')).toHaveText('hello beta');

    await clickControl(row(page, 'Renamed alpha'), 'pin-session');
    await expect(toasts(page).filter({ hasText: '对话已取消置顶' })).toHaveCount(1);
    expect(await listedNames(page)).toEqual(['Gamma', 'Beta', 'Renamed alpha']);
    await expectStored(
      page,
      (items) => {
        const stored = storedChats(items).session_1000;
        return stored.name === 'Renamed alpha' && stored.pinned === false;
      },
      'rename and pin stored',
    );
  });

  test('renaming to blanks changes nothing and says nothing', async ({ app, page }) => {
    await startWith(app, storeOf(three, 'session_2000'));
    await clickControl(row(page, 'Gamma'), 'rename-session');
    await page.locator('#custom-modal-overlay .modal-input').fill('   \n ');
    await page.locator('#custom-modal-overlay .modal-confirm-btn').click();
    await expect(page.locator('#custom-modal-overlay')).toHaveCount(0);
    expect(await listedNames(page)).toEqual(['Gamma', 'Beta', 'Alpha']);
    await expect(toasts(page)).toHaveCount(0);
  });

  test('search: names and contents, a word only in a reply, untrimmed, and no match', async ({ app, page }) => {
    const sessions = {
      session_1000: chatRecord('Cooking', {
        timestamp: NOW - WEEK,
        history: [
          user('what goes with rice?', NOW - 3 * MINUTE),
          reply('Try **Saffron** and peas', NOW - 2 * MINUTE, { thinking: 'considering cardamom' }),
        ],
      }),
      session_2000: chatRecord('Travel', {
        timestamp: NOW - WEEK,
        history: [user('Rice terraces in Bali', NOW - 5 * MINUTE)],
      }),
      session_3000: chatRecord('Chat 3', { timestamp: NOW - MINUTE }),
    };
    await startWith(app, storeOf(sessions, 'session_3000'));
    const search = page.locator('#session-search');
    const cases = [
      ['saffron', ['Cooking']],
      ['RICE', ['Cooking', 'Travel']],
      ['cardamom', []],
      ['chat 3', ['Chat 3']],
      ['chat 3 ', []],
      ['travel', ['Travel']],
      ['', ['Chat 3', 'Cooking', 'Travel']],
    ];
    for (const [text, expected] of cases) {
      await test.step(`search ${JSON.stringify(text)}`, async () => {
        await search.fill(text);
        if (expected.length === 0) {
          await expect(rows(page)).toHaveCount(1);
          await expect(rows(page).first()).toHaveText('无匹配对话');
          await expect(rows(page).first().locator('.session-actions')).toHaveCount(0);
        } else {
          await expect(page.locator('.chat-session-list .session-name')).toHaveText(expected);
        }
      });
    }
  });

  test('a chat created while the search excludes it is current but not listed', async ({ app, page }) => {
    await startWith(app, storeOf(three, 'session_2000'));
    await page.locator('#session-search').fill('alpha');
    await page.locator('.new-session-button').click();
    expect(await listedNames(page)).toEqual(['Alpha']);
    const id = await inMemory(page, 'currentSessionId');
    expect(Object.keys(three)).not.toContain(id);
    await page.locator('#session-search').fill('');
    await expect(rows(page).first()).toHaveClass(/\bactive\b/);
    await expect(rows(page).first().locator('.session-name')).toHaveText('Chat 4');
  });

  test('names are listed as text unless they hold markup, which is cleaned and never run', async ({ app, page }) => {
    const sessions = {
      session_1000: chatRecord('a < b & c', { timestamp: NOW - 2 * WEEK }),
      session_2000: chatRecord('Evil<script>window.__ran = 1</script><img src="x" onerror="window.__ran = 2">', {
        timestamp: NOW - WEEK,
      }),
    };
    await startWith(app, storeOf(sessions, 'session_1000'));
    await expect(row(page, 'a < b & c')).toHaveCount(1);
    const evil = rows(page).nth(0).locator('.session-name');
    await expect(evil).toHaveText('Evil');
    await expect(evil.locator('script')).toHaveCount(0);
    expect(await evil.evaluate((el) => el.querySelector('img')?.hasAttribute('onerror') ?? false)).toBe(false);
    await page.waitForTimeout(200);
    expect(await page.evaluate(() => window.__ran)).toBeUndefined();
  });
});

test('chats, names, pins and the current chat survive a reload', async ({ app, page }) => {
  await openFresh(app);
  await page.locator('.new-session-button').click();
  await clickControl(rows(page).first(), 'rename-session');
  await page.locator('#custom-modal-overlay .modal-input').fill('Kept across reloads');
  await page.locator('#custom-modal-overlay .modal-confirm-btn').click();
  await clickControl(row(page, 'Chat 1'), 'pin-session');
  const before = { names: await listedNames(page), current: await inMemory(page, 'currentSessionId') };
  expect(before.names).toEqual(['Chat 1', 'Kept across reloads']);

  await app.reload();
  expect(await listedNames(page)).toEqual(before.names);
  expect(await inMemory(page, 'currentSessionId')).toBe(before.current);
  await expect(row(page, 'Kept across reloads')).toHaveClass(/\bactive\b/);
  await expect(row(page, 'Chat 1')).toHaveClass(/\bpinned-session\b/);
});
