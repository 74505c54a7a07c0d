// The model catalogue as a user meets it in the Data Management section:
// scanning a real local server, adding names by hand, deleting them.
import { test, expect, expectToast, toastMark, toastsSince, expectStored, inMemory } from './fixtures.mjs';
import { startFakeChatServer } from '../support/fake-chat-server.mjs';
import { SETTINGS_KEY, seedStorage, openDataManagement } from './settings-support.mjs';

const PLACEHOLDER = 'Please scan or add the model first.';

async function openWith(app, settings) {
  if (settings) await seedStorage(app, { [SETTINGS_KEY]: JSON.stringify(settings) });
  else await app.open();
  await openDataManagement(app.page);
}

function dropdown(page) {
  return page.evaluate(() => {
    const select = document.getElementById('model');
    return {
      options: Array.from(select.options, (o) => [o.value, o.text]),
      selected: select.value,
    };
  });
}

const listedNames = async (page) => (await dropdown(page)).options.map(([value]) => value);

async function scan(page, endpoint) {
  await page.locator('#api-endpoint').fill(endpoint);
  await page.locator('#scan-ollama-models-btn').click();
}

const storedModels = (items) => JSON.parse(items[SETTINGS_KEY] ?? '{}').customModels;

test.describe('scanning a local server', () => {
  test.use({ bridgeOptions: { secret: 'sk-never-sent-to-tags' } });

  for (const [form, path] of [
    ['the default endpoint form', '/api/chat'],
    ['an endpoint with a path prefix', '/proxy/ollama/api/chat'],
  ]) {
    test(`asks /api/tags at the host root for ${form} and merges the names sorted`, async ({
      app,
      page,
      chatServer,
    }) => {
      let answer;
      const answered = new Promise((resolve) => {
        answer = resolve;
      });
      chatServer.setTags(() => ({
        beforeHeaders: answered,
        body: JSON.stringify({
          models: [{ name: 'qwen3:8b', size: 1 }, { name: 'Zephyr-7b' }, { name: 'llama3.2:3b' }],
        }),
      }));
      await openWith(app, { customModels: ['mistral'], model: '' });

      await scan(page, `${chatServer.url}${path}`);
      await expect(page.locator('#model-scan-status')).toHaveText('正在扫描');
      answer();
      await expect(page.locator('#model-scan-status')).toHaveText('扫描完成！找到 3 个新模型');
      await expectToast(page, 'success', '本地模型扫描成功');

      // Upper case before lower case: code-unit order, not a locale's. The
      // model chosen when the panel opened stays chosen.
      const expected = ['Zephyr-7b', 'llama3.2:3b', 'mistral', 'qwen3:8b'];
      expect(await dropdown(page)).toEqual({ options: expected.map((n) => [n, n]), selected: 'mistral' });
      await expectStored(
        page,
        (items) => JSON.stringify(storedModels(items)) === JSON.stringify(expected),
        'the merged list is saved',
      );

      // The list comes first and without the key; then the scan asks what
      // each listed model is and which are loaded, never with the key either.
      expect(chatServer.requests[0]).toMatchObject({ method: 'GET', path: '/api/tags' });
      expect(chatServer.requests[0].headers['content-type']).toBeUndefined();
      expect(
        chatServer.requests
          .slice(1)
          .map((r) => `${r.method} ${r.path} ${r.json?.model ?? ''}`.trim())
          .sort(),
      ).toEqual(['GET /api/ps', 'POST /api/show Zephyr-7b', 'POST /api/show llama3.2:3b', 'POST /api/show qwen3:8b']);
      for (const request of chatServer.requests) expect(request.headers.authorization).toBeUndefined();
    });
  }

  test('leaves out the scheme default port', async ({ app, page, chatServer }) => {
    chatServer.setTags({ models: [{ name: 'tiny' }] });
    const asked = [];
    // Nothing of ours listens on port 80; the request is caught in the browser
    // and answered by the fake server.
    await page.route(
      (url) => url.pathname === '/api/tags',
      async (route) => {
        asked.push(route.request().url());
        const response = await route.fetch({ url: `${chatServer.url}/api/tags` });
        await route.fulfill({ response });
      },
    );
    // With a model chosen, the first start asks the default endpoint nothing.
    await openWith(app, { model: 'chosen-before' });

    await scan(page, 'http://127.0.0.1:80/v1/api/chat');
    await expect(page.locator('#model-scan-status')).toHaveText('扫描完成！找到 1 个新模型');
    expect(asked).toEqual(['http://127.0.0.1/api/tags']);
    expect(await listedNames(page)).toEqual(['tiny']);
  });

  test('counts names it already knew: three known names report 3 and change nothing', async ({
    app,
    page,
    chatServer,
  }) => {
    chatServer.setTags({ models: [{ name: 'c' }, { name: 'a' }, { name: 'b' }] });
    await openWith(app, { customModels: ['a', 'b', 'c'], model: 'b' });

    await scan(page, chatServer.endpoint);
    await expect(page.locator('#model-scan-status')).toHaveText('扫描完成！找到 3 个新模型');
    expect(await dropdown(page)).toEqual({
      options: [
        ['a', 'a'],
        ['b', 'b'],
        ['c', 'c'],
      ],
      selected: 'b',
    });
    expect((await inMemory(page, 'settings')).model).toBe('b');
  });

  test('skips entries whose name is missing, not text or empty', async ({ app, page, chatServer }) => {
    chatServer.setTags({
      models: [{ name: 'good' }, {}, { name: 42 }, { name: null }, 'bare', null, { name: '' }, { name: 'fine' }],
    });
    await openWith(app);

    await scan(page, chatServer.endpoint);
    await expect(page.locator('#model-scan-status')).toHaveText('扫描完成！找到 2 个新模型');
    expect(await listedNames(page)).toEqual(['fine', 'good']);
  });

  const failures = [
    {
      name: 'a server error reports its reason phrase',
      tags: { status: 500, statusText: 'Internal Server Error', body: '{"models":[{"name":"x"}]}' },
      message: async () => '无法连接到Ollama: Internal Server Error',
    },
    {
      name: 'a body that is not JSON reports the browser text',
      tags: { contentType: 'text/plain', body: 'this is not json' },
      message: (page) =>
        page.evaluate(() =>
          new Response('this is not json').json().then(
            () => 'parsed?',
            (e) => e.message,
          ),
        ),
    },
    {
      name: 'a body without a models list is an invalid format',
      tags: { body: '{"tags":[{"name":"x"}]}' },
      message: async () => '从Ollama返回的格式无效',
    },
  ];
  for (const failure of failures) {
    test(`fails without touching the list: ${failure.name}`, async ({ app, page, chatServer }) => {
      chatServer.setTags(() => failure.tags);
      const logged = [];
      page.on('console', (m) => {
        if (m.type() === 'error') logged.push(m.text());
      });
      await openWith(app, { customModels: ['keep-me'], model: 'keep-me' });
      const before = await inMemory(page, 'settings');

      await scan(page, chatServer.endpoint);
      await expect(page.locator('#model-scan-status')).toHaveText('扫描失败');
      const message = await failure.message(page);
      expect(message).not.toBe('parsed?');
      await expectToast(page, 'error', `扫描失败: ${message}`);
      expect(await listedNames(page)).toEqual(['keep-me']);
      expect(await inMemory(page, 'settings')).toEqual(before);
      expect(logged.some((text) => text.startsWith('Error scanning Ollama models:'))).toBe(true);
    });
  }

  test('an unreachable server fails with the browser text', async ({ app, page }) => {
    const gone = await startFakeChatServer();
    await gone.close();
    await openWith(app, { customModels: ['keep-me'] });

    await scan(page, gone.endpoint);
    await expect(page.locator('#model-scan-status')).toHaveText('扫描失败');
    await expectToast(page, 'error', '扫描失败: Failed to fetch');
    expect(await listedNames(page)).toEqual(['keep-me']);
  });

  test('an empty or malformed endpoint is refused before any request', async ({ app, page, chatServer }) => {
    await openWith(app);
    for (const [typed, message] of [
      ['   ', '请先设置API端点'],
      ['127.0.0.1:11434/api/chat', '无效的API端点URL'],
    ]) {
      await test.step(JSON.stringify(typed), async () => {
        await scan(page, typed);
        await expectToast(page, 'error', message);
      });
    }
    await expect(page.locator('#model-scan-status')).toHaveText('');
    expect(chatServer.requests).toEqual([]);
  });

  test('the status line keeps its text when the panel is closed and opened again', async ({
    app,
    page,
    chatServer,
  }) => {
    chatServer.setTags({ models: [{ name: 'm' }] });
    await openWith(app);
    await scan(page, chatServer.endpoint);
    await expect(page.locator('#model-scan-status')).toHaveText('扫描完成！找到 1 个新模型');
    await page.locator('.close-settings-panel').click();
    await page.locator('#settings-button').click();
    await expect(page.locator('#model-scan-status')).toHaveText('扫描完成！找到 1 个新模型');
  });
});

test.describe('adding and deleting by hand', () => {
  async function addByPrompt(page, typed) {
    await page.locator('#add-custom-model-btn').click();
    const dialog = page.locator('#custom-modal-overlay');
    await expect(dialog.locator('h4')).toHaveText('输入自定义模型名称');
    await expect(dialog.locator('textarea.modal-input')).toHaveValue('');
    await dialog.locator('textarea.modal-input').fill(typed);
    await dialog.locator('.modal-confirm-btn').click();
    await expect(page.locator('#custom-modal-overlay')).toHaveCount(0);
  }

  test('adds a trimmed name beside one differing only in case; Save makes it the model', async ({ app, page }) => {
    await openWith(app, { customModels: ['alpha', 'my-model'], model: 'alpha' });

    await addByPrompt(page, '  My-Model  ');
    await expectToast(page, 'success', '模型 "My-Model" 已添加');
    expect(await dropdown(page)).toEqual({
      options: [
        ['My-Model', 'My-Model'],
        ['alpha', 'alpha'],
        ['my-model', 'my-model'],
      ],
      selected: 'My-Model',
    });
    // Only the dropdown moved; the chosen model changes with Save.
    expect((await inMemory(page, 'settings')).model).toBe('alpha');
    await expectStored(page, (items) => JSON.stringify(storedModels(items)) === '["My-Model","alpha","my-model"]');

    await page.locator('#save-settings-btn').click();
    await expectStored(
      page,
      (items) => JSON.parse(items[SETTINGS_KEY]).model === 'My-Model',
      'Save takes the dropdown',
    );
  });

  test('an exact duplicate is refused and a blank answer does nothing', async ({ app, page }) => {
    await openWith(app, { customModels: ['alpha', 'my-model'], model: 'alpha' });

    await addByPrompt(page, 'my-model');
    await expectToast(page, 'info', '该模型已存在');
    expect(await listedNames(page)).toEqual(['alpha', 'my-model']);

    const mark = await toastMark(page);
    await addByPrompt(page, ' \n  ');
    expect(await listedNames(page)).toEqual(['alpha', 'my-model']);
    expect(await toastsSince(page, mark)).toEqual([]);
  });

  test('a name holding markup is listed and announced as typed', async ({ app, page }) => {
    await openWith(app);
    await addByPrompt(page, '<img src=x onerror="window.hit=1">m');
    await expectToast(page, 'success', '模型 "<img src=x onerror="window.hit=1">m" 已添加');
    expect(await dropdown(page)).toEqual({
      options: [['<img src=x onerror="window.hit=1">m', '<img src=x onerror="window.hit=1">m']],
      selected: '<img src=x onerror="window.hit=1">m',
    });
    expect(await page.evaluate(() => window.hit)).toBeUndefined();
  });

  test('cancelling the prompt adds nothing', async ({ app, page }) => {
    await openWith(app, { customModels: ['a'] });
    await page.locator('#add-custom-model-btn').click();
    await page.locator('#custom-modal-overlay textarea').fill('b');
    await page.locator('#custom-modal-overlay .modal-cancel-btn').click();
    await expect(page.locator('#custom-modal-overlay')).toHaveCount(0);
    expect(await listedNames(page)).toEqual(['a']);
  });

  test('deleting the chosen model asks first, then chooses the first remaining', async ({ app, page }) => {
    await openWith(app, { customModels: ['a', 'b', 'c'], model: 'b' });
    expect((await dropdown(page)).selected).toBe('b');

    await page.locator('#delete-selected-model-btn').click();
    const dialog = page.locator('#custom-modal-overlay');
    await expect(dialog.locator('h4')).toHaveText('确认删除模型 "b"？');
    await expect(dialog.locator('p')).toHaveText('此操作无法撤销');
    await dialog.locator('.modal-cancel-btn').click();
    await expect(dialog).toHaveCount(0);
    expect(await listedNames(page)).toEqual(['a', 'b', 'c']);

    await page.locator('#delete-selected-model-btn').click();
    await dialog.locator('.modal-confirm-btn').click();
    await expectToast(page, 'success', '模型 "b" 已删除');
    expect(await dropdown(page)).toEqual({
      options: [
        ['a', 'a'],
        ['c', 'c'],
      ],
      selected: 'a',
    });
    expect((await inMemory(page, 'settings')).model).toBe('a');
    await expectStored(page, (items) => JSON.stringify(storedModels(items)) === '["a","c"]');
  });

  test('deleting the last model leaves the placeholder and no chosen model', async ({ app, page }) => {
    await openWith(app, { customModels: ['only'], model: 'only' });

    await page.locator('#delete-selected-model-btn').click();
    await page.locator('#custom-modal-overlay .modal-confirm-btn').click();
    await expectToast(page, 'success', '模型 "only" 已删除');
    expect(await dropdown(page)).toEqual({ options: [['', PLACEHOLDER]], selected: '' });
    expect((await inMemory(page, 'settings')).model).toBe('');

    // With only the placeholder there is nothing to delete and nothing is asked.
    await page.locator('#delete-selected-model-btn').click();
    await expectToast(page, 'error', 'No models can be deleted.');
    await expect(page.locator('#custom-modal-overlay')).toHaveCount(0);
  });
});

test.describe('the dropdown selection rule', () => {
  test('opening the panel with no chosen model chooses the first listed name in memory', async ({ app, page }) => {
    await seedStorage(app, { [SETTINGS_KEY]: JSON.stringify({ customModels: ['b-model', 'A-model'], model: '' }) });
    expect((await inMemory(page, 'settings')).model).toBe('');
    await openDataManagement(page);
    expect((await dropdown(page)).selected).toBe('b-model');
    expect((await inMemory(page, 'settings')).model).toBe('b-model');
  });

  test('a chosen model that is no longer listed gives way to the first name', async ({ app, page }) => {
    await openWith(app, { customModels: ['x', 'y'], model: 'gone' });
    expect((await dropdown(page)).selected).toBe('x');
    expect((await inMemory(page, 'settings')).model).toBe('x');
  });
});
