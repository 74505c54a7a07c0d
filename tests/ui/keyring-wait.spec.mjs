// A key store that is slow to answer (a keyring waiting to be unlocked): the
// page starts without waiting for it, the key is filled in when it answers,
// and a send made meanwhile waits for the key, up to a limit.
import { test, expect, seedBeforeLoad, inMemory } from './fixtures.mjs';
import { ollamaStream } from '../support/fake-chat-server.mjs';
import { settingsFor, chatRecord, SESSION_A, send, turnEnded, chatRequests, historyOf } from './turns-support.mjs';

test.use({ bridgeOptions: { secret: 'sk-slow', hold: ['secret.get'] } });
test.describe.configure({ timeout: 120_000 });

// Loads the page until its start-up has wired every control, which must not
// need the key store's answer.
async function loadUntilStarted(page, load) {
  await load();
  await page.waitForFunction(() => window.kestry?.started);
  await page.evaluate(() => window.kestry.started);
}

// Starts the page from stored settings pointing at the fake server and one
// chat, the key store holding its answer throughout.
async function startWithSlowKeyring(page, chatServer, uiServer) {
  await seedBeforeLoad(page, uiServer.url, {
    'ai-assistant-settings': JSON.stringify(settingsFor(chatServer)),
    'ai-assistant-sessions': JSON.stringify({ [SESSION_A]: chatRecord('Chat 1') }),
    'ai-assistant-current-session': SESSION_A,
  });
  await loadUntilStarted(page, () => page.goto('/'));
  expect(await page.evaluate(() => window.__bridge.isHeld('secret.get'))).toBe(true);
}

const releaseKeyring = (page) => page.evaluate(() => window.__bridge.release('secret.get'));
const authorization = (request) => request.headers.authorization;

test('the page is usable before the key store answers, and the panel shows the key once it does', async ({
  page,
  chatServer,
  uiServer,
}) => {
  await startWithSlowKeyring(page, chatServer, uiServer);
  await page.locator('#settings-button').click();
  await expect(page.locator('#settings-panel-overlay')).toBeVisible();
  await page.locator('.settings-nav-item[data-section="data-management"]').click();
  await expect(page.locator('#api-key')).toHaveValue('');

  await releaseKeyring(page);
  await expect(page.locator('#api-key')).toHaveValue('sk-slow');
  expect((await inMemory(page, 'settings')).apiKey).toBe('sk-slow');
});

test('a send made before the key store answers waits for the key', async ({ page, chatServer, uiServer }) => {
  chatServer.reply({ body: ollamaStream(['Hello']), contentType: 'application/x-ndjson' });
  await startWithSlowKeyring(page, chatServer, uiServer);
  await send(page, 'Hi there');
  await releaseKeyring(page);
  await turnEnded(page);
  const requests = chatRequests(chatServer);
  expect(requests).toHaveLength(1);
  expect(authorization(requests[0])).toBe('Bearer sk-slow');
});

test('a key store that never answers holds a send back only for a while', async ({ page, chatServer, uiServer }) => {
  chatServer.reply({ body: ollamaStream(['Hello']), contentType: 'application/x-ndjson' });
  await startWithSlowKeyring(page, chatServer, uiServer);
  await send(page, 'Hi there');
  await turnEnded(page);
  const requests = chatRequests(chatServer);
  expect(requests).toHaveLength(1);
  expect(authorization(requests[0])).toBeUndefined();
  const history = await historyOf(page, SESSION_A);
  expect(history.map((m) => [m.role, m.content])).toEqual([
    ['user', 'Hi there'],
    ['assistant', 'Hello'],
  ]);
});
