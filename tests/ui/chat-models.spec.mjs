// The chat's model as a user meets it: the first start on a new profile
// asking the default endpoint, the picker in the header (marks, filter,
// keys), and each chat keeping its own model, checked in the requests that
// go out.
import { test, expect, expectToast, inMemory, storedItems, SETTINGS_KEY } from './fixtures.mjs';
import { ollamaStream } from '../support/fake-chat-server.mjs';
import { settingsFor, startChat, chatRecord, send, turnEnded, SESSION_A, SESSION_B } from './turns-support.mjs';
import { openSidebar } from './sessions-support.mjs';

const DEFAULT_HOST = 'http://127.0.0.1:11434';
const picker = (page) => page.getByRole('button', { name: /^Model: / });
const options = (page) => page.locator('#model-menu-list [role="option"]');
const optionNames = (page) => options(page).locator('.popup-option-label').allTextContents();
// The models named by the chat requests that went out (the picker's
// questions about models aside).
const sentModels = (server) => server.requests.filter((r) => r.path === '/api/chat').map((r) => r.json.model);
const reply = (text) => ({ contentType: 'application/x-ndjson', body: ollamaStream([text]) });

// The default endpoint, as a new profile names it, answered by the fake
// server (nothing of ours may listen on Ollama's port on a shared machine);
// `silent` refuses the connection as a machine without a server does.
async function serveDefaultEndpoint(page, server, { silent = false } = {}) {
  await page.route(`${DEFAULT_HOST}/**`, async (route) => {
    if (silent) {
      await route.abort('connectionrefused');
      return;
    }
    const url = new URL(route.request().url());
    const response = await route.fetch({ url: `${server.url}${url.pathname}${url.search}` });
    await route.fulfill({ response });
  });
}

test.describe('the first start on a new profile', () => {
  test('a server with one model: it is chosen, and the first prompt goes to it', async ({ app, page, chatServer }) => {
    chatServer.setTags({ models: [{ name: 'qwen3:8b' }] });
    await serveDefaultEndpoint(page, chatServer);
    await app.open();
    await expect(picker(page)).toHaveText(/qwen3:8b/);
    await expect(picker(page)).toHaveAccessibleName('Model: qwen3:8b');
    // One quiet question: the list, nothing else, and no toast.
    expect(chatServer.requests.map((r) => `${r.method} ${r.path}`)).toEqual(['GET /api/tags']);
    await expect(page.locator('#toast-container > *')).toHaveCount(0);
    await expect.poll(async () => JSON.parse((await storedItems(page))[SETTINGS_KEY] ?? '{}').model).toBe('qwen3:8b');

    chatServer.reply(reply('Hi'));
    await send(page, 'Hello');
    await turnEnded(page);
    expect(sentModels(chatServer)).toEqual(['qwen3:8b']);
  });

  test('a server with several models: the picker asks for one and lists them', async ({ app, page, chatServer }) => {
    chatServer.setTags({ models: [{ name: 'qwen3:8b' }, { name: 'gemma3:4b' }, { name: 'Zephyr' }] });
    await serveDefaultEndpoint(page, chatServer);
    await app.open();
    await expect(picker(page)).toHaveAccessibleName('Model: Choose a model');
    await expect(picker(page)).toHaveText(/Choose a model/);
    await expect(page.locator('#first-run-hint')).toBeHidden();

    // Sending first: the notice, and the picker opens beside it.
    await send(page, 'Hello');
    await expectToast(page, 'error', '请在设置中选择或添加一个模型');
    await expect(page.getByRole('listbox', { name: 'Models' })).toBeVisible();
    await expect(page.locator('#model-menu-filter')).toBeFocused();
    expect(await optionNames(page)).toEqual(['Zephyr', 'gemma3:4b', 'qwen3:8b']);
    expect((await inMemory(page, 'settings')).model).toBe('');

    await page.getByRole('option', { name: 'gemma3:4b' }).click();
    await expect(picker(page)).toHaveAccessibleName('Model: gemma3:4b');
    await expect(picker(page)).toBeFocused();
    chatServer.reply(reply('Hi'));
    await page.locator('.typing-input').press('Enter');
    await turnEnded(page);
    expect(sentModels(chatServer)).toEqual(['gemma3:4b']);
  });

  for (const [what, setUp, firstLine] of [
    ['nothing answers', { silent: true }, /No model server answered at 127\.0\.0\.1:11434/],
    ['a server without models', {}, /answered, but has no models yet/],
  ]) {
    test(`${what}: the welcome screen says what to do and opens the endpoint's settings`, async ({
      app,
      page,
      chatServer,
    }) => {
      await serveDefaultEndpoint(page, chatServer, setUp);
      await app.open();
      const hint = page.locator('#first-run-hint');
      await expect(hint).toBeVisible();
      await expect(hint.locator('.first-run-line')).toHaveText([firstLine, /Settings → Data Management/]);
      await expect(picker(page)).toHaveAccessibleName('Model: Choose a model');
      await hint.getByRole('button', { name: 'Open Data Management' }).click();
      await expect(page.locator('#data-management-settings')).toBeVisible();
      await expect(page.locator('#settings-title')).toHaveText('Data Management');
      await expect(page.locator('#api-endpoint')).toBeFocused();
    });
  }

  for (const [what, settings] of [
    ['a model chosen', () => ({ model: 'mine' })],
    ['another endpoint', (server) => settingsFor(server, { model: '' })],
  ]) {
    test(`a profile with ${what} asks nothing at start`, async ({ app, page, chatServer }) => {
      chatServer.setTags({ models: [{ name: 'qwen3:8b' }] });
      await serveDefaultEndpoint(page, chatServer);
      await startChat(app, { settings: settings(chatServer) });
      await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 300)));
      expect(chatServer.requests).toEqual([]);
      await expect(page.locator('#first-run-hint')).toBeHidden();
    });
  }
});

test.describe('the model picker in the header', () => {
  const MODELS = ['qwen3:8b', 'qwen2.5-coder:7b', 'llama3.2:3b', 'gemma3:4b'];
  const SHOWN = {
    'qwen3:8b': { capabilities: ['completion', 'vision', 'tools', 'thinking'] },
    'qwen2.5-coder:7b': { capabilities: ['completion', 'tools'] },
    'llama3.2:3b': { capabilities: ['completion'] },
  };

  function describeModels(server) {
    server.route('POST', '/api/show', (request) =>
      Object.hasOwn(SHOWN, request.json?.model)
        ? SHOWN[request.json.model]
        : { status: 404, body: '{"error":"model not found"}' },
    );
  }

  test('marks what each model can do, from the server, asked once', async ({ app, page, chatServer }) => {
    describeModels(chatServer);
    await startChat(app, { settings: settingsFor(chatServer, { model: 'llama3.2:3b', customModels: MODELS }) });
    await picker(page).click();
    const marks = (name) => page.getByRole('option', { name }).locator('.popup-mark');
    await expect(marks('qwen3:8b')).toHaveText(['vision', 'tools', 'thinking']);
    await expect(marks('qwen2.5-coder:7b')).toHaveText(['tools']);
    await expect(marks('llama3.2:3b')).toHaveCount(0);
    await expect(page.getByRole('option', { name: 'qwen3:8b' })).toHaveAccessibleDescription('vision tools thinking');
    await expect(page.getByRole('option', { name: 'llama3.2:3b' })).toHaveAttribute('aria-selected', 'true');

    await page.keyboard.press('Escape');
    await picker(page).click();
    await expect(marks('qwen3:8b')).toHaveText(['vision', 'tools', 'thinking']);
    const shows = chatServer.requests.filter((r) => r.path === '/api/show').map((r) => r.json.model);
    // gemma3 is unknown to the server: it may be asked again, the others not.
    expect(shows.filter((name) => name !== 'gemma3:4b').sort()).toEqual([
      'llama3.2:3b',
      'qwen2.5-coder:7b',
      'qwen3:8b',
    ]);
  });

  test('typing filters, arrows and Enter choose, Escape closes without choosing', async ({ app, page, chatServer }) => {
    await startChat(app, { settings: settingsFor(chatServer, { model: 'gemma3:4b', customModels: MODELS }) });
    await picker(page).focus();
    await page.keyboard.press('Enter');
    await expect(page.locator('#model-menu-filter')).toBeFocused();
    await page.keyboard.type('QWEN');
    expect(await optionNames(page)).toEqual(['qwen3:8b', 'qwen2.5-coder:7b']);
    const active = () => page.locator('#model-menu-filter').getAttribute('aria-activedescendant');
    const activeName = async () => page.locator(`#${await active()}`).getAttribute('data-value');
    expect(await activeName()).toBe('qwen3:8b');
    await page.keyboard.press('ArrowDown');
    expect(await activeName()).toBe('qwen2.5-coder:7b');
    await page.keyboard.press('ArrowDown');
    expect(await activeName()).toBe('qwen3:8b');
    await page.keyboard.press('ArrowUp');
    expect(await activeName()).toBe('qwen2.5-coder:7b');

    await page.keyboard.type('zzz');
    await expect(page.locator('#model-menu-list')).toBeHidden();
    await expect(page.locator('#model-menu-empty')).toHaveText(/No listed model matches/);
    for (let i = 0; i < 3; i++) await page.keyboard.press('Backspace');

    await page.keyboard.press('Escape');
    await expect(page.locator('#model-menu-popup')).toBeHidden();
    await expect(picker(page)).toBeFocused();
    await expect(picker(page)).toHaveAttribute('aria-expanded', 'false');
    await expect(picker(page)).toHaveAccessibleName('Model: gemma3:4b');

    await page.keyboard.press('Enter');
    await page.keyboard.type('coder');
    await page.keyboard.press('Enter');
    await expect(picker(page)).toHaveAccessibleName('Model: qwen2.5-coder:7b');

    // A click outside closes the list and chooses nothing.
    await picker(page).click();
    await page.locator('.chat-view').click({ position: { x: 5, y: 5 } });
    await expect(page.locator('#model-menu-popup')).toBeHidden();
    await expect(picker(page)).toHaveAccessibleName('Model: qwen2.5-coder:7b');
  });

  test('each chat keeps its model across switching and a restart; a new chat takes the last chosen', async ({
    app,
    page,
    chatServer,
  }) => {
    const history = [
      { role: 'user', content: 'Before', timestamp: 1_700_000_001_000 },
      { role: 'assistant', content: 'Yes', timestamp: 1_700_000_002_000 },
    ];
    await startChat(app, {
      settings: settingsFor(chatServer, { model: 'llama3.2:3b', customModels: MODELS }),
      sessions: {
        [SESSION_A]: chatRecord('Old chat', { history }),
        [SESSION_B]: chatRecord('Other chat', { history, timestamp: 1_700_000_100_000 }),
      },
      current: SESSION_A,
    });
    // An old chat without a model of its own uses the default.
    await expect(picker(page)).toHaveAccessibleName('Model: llama3.2:3b');
    await picker(page).click();
    await page.getByRole('option', { name: 'qwen3:8b' }).click();
    chatServer.reply(reply('A'), reply('B'), reply('C'), reply('D'));
    await send(page, 'In A');
    await turnEnded(page);

    await openSidebar(page);
    await page.locator(`.chat-session-list li[data-session-id="${SESSION_B}"]`).click();
    // The other chat has no model of its own: the last one chosen.
    await expect(picker(page)).toHaveAccessibleName('Model: qwen3:8b');
    await picker(page).click();
    await page.getByRole('option', { name: 'gemma3:4b' }).click();
    await send(page, 'In B');
    await turnEnded(page);

    await page.locator(`.chat-session-list li[data-session-id="${SESSION_A}"]`).click();
    await expect(picker(page)).toHaveAccessibleName('Model: qwen3:8b');
    await send(page, 'In A again');
    await turnEnded(page);

    // The settings panel shows the same choice for the current chat.
    await page.locator('#settings-button').click();
    await page.locator('.settings-nav-item[data-section="data-management"]').click();
    await expect(page.locator('#model')).toHaveValue('qwen3:8b');
    await page.locator('.close-settings-panel').click();

    await app.reload();
    await expect(picker(page)).toHaveAccessibleName('Model: qwen3:8b');
    await openSidebar(page);
    await page.locator('.new-session-button').click();
    await expect(picker(page)).toHaveAccessibleName('Model: gemma3:4b');
    await send(page, 'In a new chat');
    await turnEnded(page);

    expect(sentModels(chatServer)).toEqual(['qwen3:8b', 'gemma3:4b', 'qwen3:8b', 'gemma3:4b']);
    const sessions = await inMemory(page, 'sessions');
    expect([sessions[SESSION_A].model, sessions[SESSION_B].model]).toEqual(['qwen3:8b', 'gemma3:4b']);
    // The reply's figures name the chat's model.
    expect(sessions[SESSION_A].history.at(-1).dialogueInfo.model).toBe('qwen3:8b');
  });

  test("a model picked in the settings panel is the current chat's too", async ({ app, page, chatServer }) => {
    await startChat(app, { settings: settingsFor(chatServer, { model: 'llama3.2:3b', customModels: MODELS }) });
    await page.locator('#settings-button').click();
    await page.locator('.settings-nav-item[data-section="data-management"]').click();
    await page.locator('#model').selectOption('gemma3:4b');
    await page.locator('#save-settings-btn').click();
    await expect(picker(page)).toHaveAccessibleName('Model: gemma3:4b');
    expect((await inMemory(page, 'sessions'))[SESSION_A].model).toBe('gemma3:4b');
    chatServer.reply(reply('ok'));
    await send(page, 'Go');
    await turnEnded(page);
    expect(sentModels(chatServer).at(-1)).toBe('gemma3:4b');
  });
});
