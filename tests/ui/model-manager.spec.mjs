// Managing an Ollama server's models from the Data Management section, driven
// as a user against the fake server: pulling with a progress bar, cancelling,
// failing, removing from the server, the table of model details, and when
// these actions are offered at all.
import { test, expect, expectToast, expectStored } from './fixtures.mjs';
import {
  ollamaDeleted,
  ollamaNotFound,
  ollamaPs,
  ollamaPullError,
  ollamaPullRecords,
  ollamaShow,
  ollamaTags,
  ndjsonLines,
} from '../support/wire/ollama.mjs';
import { openAIModels } from '../support/wire/openai.mjs';
import { gate, settingsFor, startChat } from './turns-support.mjs';
import { SETTINGS_KEY, openDataManagement } from './settings-support.mjs';

const GB = 1_000_000_000;
const NDJSON = 'application/x-ndjson';

// The page with an Ollama server whose installed models are `installed` (a
// list the test may change), the Data Management section open and scanned.
async function openWithServer(app, chatServer, { installed = [], settings = {} } = {}) {
  chatServer.setTags(() => ({ body: JSON.stringify(ollamaTags(installed)) }));
  await startChat(app, {
    settings: settingsFor(chatServer, { customModels: [...installed], model: installed[0] ?? '', ...settings }),
  });
  await openDataManagement(app.page);
  await app.page.locator('#scan-ollama-models-btn').click();
  await expectToast(app.page, 'success', '本地模型扫描成功');
}

const pullField = (page) => page.locator('#model-pull-name');
const pullBar = (page, name) => page.locator(`#model-pulls .model-pull[data-model="${name}"]`);
const indicator = (page) => page.locator('#model-pull-indicator');
const listed = (page) => page.locator('#model option').evaluateAll((options) => options.map((o) => o.value));
const requestsTo = (server, method, path) => server.requests.filter((r) => r.method === method && r.path === path);

async function startPullOf(page, name) {
  await pullField(page).fill(name);
  await page.locator('#model-pull-btn').click();
}

// Each record on its own, a little apart, so that the page reads them as a
// download in progress.
function paced(lines) {
  return lines.flatMap((line) => [line, 30]);
}

test.describe('pulling a model', () => {
  test("from start to success, with the bar's figures at a paused point", async ({ app, page, chatServer }) => {
    const installed = ['llama3.2:3b'];
    const layerA = { digest: 'a'.repeat(64), total: 4 * GB, steps: [0] };
    const layerB = { digest: 'b'.repeat(64), total: GB, steps: [0] };
    const held = gate();
    const before = ndjsonLines([
      ...ollamaPullRecords([layerA, layerB], { success: false }),
      ...ollamaPullRecords([{ ...layerA, steps: [GB, 2 * GB] }], { success: false }).slice(1),
    ]);
    const after = [
      ...ndjsonLines(
        ollamaPullRecords([
          { ...layerA, steps: [4 * GB] },
          { ...layerB, steps: [GB] },
        ]).slice(1),
      ),
    ];
    // Lines a server should never send are skipped, not fatal.
    after.splice(1, 0, 'not json at all\n', '{"status":7}\n', '[1,2]\n');
    chatServer.route('POST', '/api/pull', (request) => {
      if (request.json?.model === 'qwen3:8b') installed.push('qwen3:8b');
      return { chunks: [...paced(before), held.promise, ...after], contentType: NDJSON };
    });
    chatServer.route(
      'POST',
      '/api/show',
      ollamaShow({ capabilities: ['completion', 'thinking'], architecture: 'qwen3', contextLength: 40960 }),
    );
    await openWithServer(app, chatServer, { installed });

    await startPullOf(page, 'qwen3:8b');
    const bar = pullBar(page, 'qwen3:8b');
    // Paused with layer A at 2 of 4 GB and layer B announced: 2 of 5 GB overall.
    await expect(bar.locator('.model-pull-bytes')).toHaveText('2.0 GB / 4.0 GB');
    await expect(bar.locator('.model-pull-status')).toHaveText(`pulling ${'a'.repeat(12)}`);
    await expect(bar.locator('.model-pull-percent')).toHaveText('40%');
    await expect(bar.locator('.model-pull-bar')).toHaveJSProperty('value', 40);
    await expect(bar.locator('.model-pull-rate')).toHaveText(/^\d+\.\d (KB|MB|GB|TB)\/s$/);
    await expect(bar.locator('.model-pull-left')).toHaveText(/^(\d+s|\d+m \d\ds|\d+h \d\dm) left$/);
    expect(await listed(page)).toEqual(['llama3.2:3b']);
    expect(requestsTo(chatServer, 'POST', '/api/pull').map((r) => r.json)).toEqual([
      { model: 'qwen3:8b', stream: true },
    ]);

    held.open();
    await expectToast(page, 'success', '模型 "qwen3:8b" 拉取完成');
    await expect(bar).toHaveCount(0);
    expect(await listed(page)).toEqual(['llama3.2:3b', 'qwen3:8b']);
    await expectStored(
      page,
      (items) => JSON.parse(items[SETTINGS_KEY]).customModels.includes('qwen3:8b'),
      'the pulled model is saved',
    );
    // As a scan would, the pulled model's details are asked and shown.
    expect(requestsTo(chatServer, 'POST', '/api/show').map((r) => r.json.model)).toEqual(['llama3.2:3b', 'qwen3:8b']);
    await expect(page.locator('#model-table tr[data-model="qwen3:8b"] .model-cell-capabilities')).toHaveText(
      'completion, thinking',
    );
    await expect(page.locator('#model-table tr[data-model="qwen3:8b"] .model-cell-size')).toHaveText('5.2 GB');
    await expect(indicator(page)).toBeHidden();
  });

  test('cancel aborts the request and leaves the list as it was', async ({ app, page, chatServer }) => {
    const layer = { digest: 'c'.repeat(64), total: 2 * GB, steps: [0, 0.5 * GB] };
    chatServer.route('POST', '/api/pull', {
      chunks: ndjsonLines(ollamaPullRecords([layer], { success: false })),
      holdOpen: true,
      contentType: NDJSON,
    });
    await openWithServer(app, chatServer, { installed: ['llama3.2:3b'] });

    await startPullOf(page, 'gpt-oss:20b');
    const bar = pullBar(page, 'gpt-oss:20b');
    await expect(bar.locator('.model-pull-percent')).toHaveText('25%');
    await bar.locator('.model-pull-cancel').click();
    await chatServer.waitForAbort(1);
    await expectToast(page, 'info', '已取消拉取模型 "gpt-oss:20b"');
    await expect(bar).toHaveCount(0);
    await expect(indicator(page)).toBeHidden();
    expect(await listed(page)).toEqual(['llama3.2:3b']);
  });

  const failures = [
    {
      name: 'an error record in mid-pull',
      reply: {
        chunks: [
          ...ndjsonLines(
            ollamaPullRecords([{ digest: 'd'.repeat(64), total: GB, steps: [0, 0.1 * GB] }], { success: false }),
          ),
          ollamaPullError('max retries exceeded: unexpected EOF'),
        ],
        contentType: NDJSON,
      },
      message: 'max retries exceeded: unexpected EOF',
    },
    {
      name: 'an error status with a JSON body',
      reply: { status: 500, body: JSON.stringify({ error: 'pull model manifest: file does not exist' }) },
      message: 'pull model manifest: file does not exist',
    },
    {
      name: 'a body that ends before success',
      reply: {
        chunks: ndjsonLines(ollamaPullRecords([{ digest: 'e'.repeat(64), total: GB, steps: [0] }], { success: false })),
        contentType: NDJSON,
      },
      message: '连接在拉取完成前中断',
    },
  ];
  for (const failure of failures) {
    test(`${failure.name} shows its message and leaves the list as it was`, async ({ app, page, chatServer }) => {
      chatServer.route('POST', '/api/pull', failure.reply);
      await openWithServer(app, chatServer, { installed: ['llama3.2:3b'] });

      await startPullOf(page, 'nosuch:1b');
      await expectToast(page, 'error', `拉取模型 "nosuch:1b" 失败: ${failure.message}`);
      const bar = pullBar(page, 'nosuch:1b');
      await expect(bar.locator('.model-pull-status')).toHaveText(failure.message);
      await expect(bar).toHaveAttribute('data-state', 'error');
      await expect(indicator(page)).toBeHidden();
      expect(await listed(page)).toEqual(['llama3.2:3b']);
      // Only the scan asked for details; a failed pull adds nothing to describe.
      expect(requestsTo(chatServer, 'POST', '/api/show').map((r) => r.json.model)).toEqual(['llama3.2:3b']);

      await bar.locator('.model-pull-cancel', { hasText: 'Dismiss' }).click();
      await expect(bar).toHaveCount(0);
    });
  }

  test('two pulls run at once and keep going after the panel closes', async ({ app, page, chatServer }) => {
    const gates = { 'qwen3:8b': gate(), 'gemma3:4b': gate() };
    chatServer.route('POST', '/api/pull', (request) => {
      const name = request.json.model;
      const layer = { digest: name === 'qwen3:8b' ? 'f'.repeat(64) : '9'.repeat(64), total: 4 * GB, steps: [GB] };
      const records = ndjsonLines(ollamaPullRecords([layer]));
      // Everything up to the layer's progress, then the rest once the test lets go.
      return { chunks: [...records.slice(0, 2), gates[name].promise, ...records.slice(2)], contentType: NDJSON };
    });
    chatServer.route('POST', '/api/show', { status: 404, body: '{"error":"not found"}' });
    await openWithServer(app, chatServer, { installed: [] });

    await startPullOf(page, 'qwen3:8b');
    await startPullOf(page, 'gemma3:4b');
    await expect(pullBar(page, 'qwen3:8b').locator('.model-pull-percent')).toHaveText('25%');
    await expect(pullBar(page, 'gemma3:4b').locator('.model-pull-percent')).toHaveText('25%');

    await page.locator('.close-settings-panel').click();
    await expect(page.locator('#settings-panel-overlay')).toBeHidden();
    const chips = indicator(page).locator('.model-pull-chip');
    await expect(indicator(page)).toBeVisible();
    await expect(chips.locator('.model-pull-chip-name')).toHaveText(['qwen3:8b', 'gemma3:4b']);
    await expect(chips.locator('.model-pull-chip-percent')).toHaveText(['25%', '25%']);

    gates['gemma3:4b'].open();
    await expectToast(page, 'success', '模型 "gemma3:4b" 拉取完成');
    await expect(chips.locator('.model-pull-chip-name')).toHaveText(['qwen3:8b']);
    gates['qwen3:8b'].open();
    await expectToast(page, 'success', '模型 "qwen3:8b" 拉取完成');
    await expect(indicator(page)).toBeHidden();

    await openDataManagement(page);
    expect(await listed(page)).toEqual(['gemma3:4b', 'qwen3:8b']);
  });

  test('bad names are refused before any request; real names go out as typed', async ({ app, page, chatServer }) => {
    chatServer.route('POST', '/api/pull', { body: ndjsonLines([{ status: 'success' }]).join(''), contentType: NDJSON });
    await openWithServer(app, chatServer, { installed: ['llama3.2:3b'] });

    const refused = [
      ['qwen3 8b', '模型名称不能包含空白字符'],
      ['../../etc/passwd', '模型名称不能包含 ".."'],
      ['/models/qwen3', '模型名称不能以 "/" 开头'],
      ['   ', '请输入模型名称'],
    ];
    for (const [name, message] of refused) {
      await test.step(`refuses ${JSON.stringify(name)}`, async () => {
        await startPullOf(page, name);
        await expectToast(page, 'error', message);
      });
    }
    expect(requestsTo(chatServer, 'POST', '/api/pull')).toEqual([]);

    for (const [name, listedAs] of [
      ['user/model:tag', 'user/model:tag'],
      ['hf.co/org/repo:Q4_K_M', 'hf.co/org/repo:Q4_K_M'],
      ['mistral', 'mistral:latest'],
    ]) {
      await test.step(`pulls ${name}`, async () => {
        await startPullOf(page, name);
        await expectToast(page, 'success', `模型 "${listedAs}" 拉取完成`);
      });
    }
    expect(requestsTo(chatServer, 'POST', '/api/pull').map((r) => r.json.model)).toEqual([
      'user/model:tag',
      'hf.co/org/repo:Q4_K_M',
      'mistral',
    ]);
    expect(await listed(page)).toEqual(['hf.co/org/repo:Q4_K_M', 'llama3.2:3b', 'mistral:latest', 'user/model:tag']);
  });
});

test.describe('removing a model from the server', () => {
  test("asks first, naming the model; then the name leaves the list; a failure shows the server's message", async ({
    app,
    page,
    chatServer,
  }) => {
    chatServer.route('DELETE', '/api/delete', (request) =>
      request.json?.model === 'qwen3:8b' ? ollamaDeleted : ollamaNotFound(request.json?.model),
    );
    await openWithServer(app, chatServer, { installed: ['llama3.2:3b', 'qwen3:8b'], settings: { model: 'qwen3:8b' } });
    const removeButton = (name) => page.locator(`#model-table tr[data-model="${name}"] .model-remove-btn`);
    const dialog = page.locator('#custom-modal-overlay');

    await removeButton('qwen3:8b').click();
    await expect(dialog.locator('h4')).toHaveText('从服务器删除模型 "qwen3:8b"？');
    await expect(dialog.locator('p')).toHaveText('模型文件将从服务器上删除，此操作无法撤销');
    await dialog.locator('.modal-cancel-btn').click();
    await expect(dialog).toHaveCount(0);
    expect(requestsTo(chatServer, 'DELETE', '/api/delete')).toEqual([]);

    await removeButton('qwen3:8b').click();
    await dialog.locator('.modal-confirm-btn').click();
    await expectToast(page, 'success', '模型 "qwen3:8b" 已从服务器删除');
    expect(requestsTo(chatServer, 'DELETE', '/api/delete').map((r) => r.json)).toEqual([{ model: 'qwen3:8b' }]);
    expect(await listed(page)).toEqual(['llama3.2:3b']);
    await expect(page.locator('#model-table tbody tr')).toHaveCount(1);
    await expectStored(
      page,
      (items) => JSON.stringify(JSON.parse(items[SETTINGS_KEY]).customModels) === '["llama3.2:3b"]',
      'the list is saved without it',
    );

    // The server no longer has this one.
    await removeButton('llama3.2:3b').click();
    await dialog.locator('.modal-confirm-btn').click();
    await expectToast(page, 'error', '从服务器删除模型 "llama3.2:3b" 失败: model \'llama3.2:3b\' not found');
    expect(await listed(page)).toEqual(['llama3.2:3b']);
  });
});

test.describe('the model table', () => {
  test.use({ timezoneId: 'UTC' });

  test('shows what tags, show and ps say of each listed model', async ({ app, page, chatServer }) => {
    const tags = ollamaTags(['llama3.2:3b', 'qwen3:8b']);
    Object.assign(tags.models[0], {
      size: 2_019_393_189,
      details: { ...tags.models[0].details, family: 'llama', parameter_size: '3.2B', quantization_level: 'Q8_0' },
    });
    chatServer.route('POST', '/api/show', (request) =>
      request.json?.model === 'qwen3:8b'
        ? ollamaShow({
            capabilities: ['completion', 'vision', 'thinking'],
            architecture: 'qwen3',
            contextLength: 131072,
          })
        : { status: 404, body: '{"error":"model not found"}' },
    );
    chatServer.route('GET', '/api/ps', ollamaPs([{ name: 'qwen3:8b', expiresAt: '2030-01-02T03:04:05Z' }]));
    await startChat(app, {
      settings: settingsFor(chatServer, { customModels: ['typed-by-hand'], model: 'typed-by-hand' }),
    });
    chatServer.setTags(tags);
    await openDataManagement(page);
    await page.locator('#scan-ollama-models-btn').click();
    await expectToast(page, 'success', '本地模型扫描成功');

    const rows = page.locator('#model-table tbody tr');
    const cells = (row) => row.locator('th, td:not(.model-cell-actions)');
    await expect(page.locator('#model-table thead th')).toHaveText([
      'Model',
      'Parameters',
      'Quantization',
      'Family',
      'Size',
      'Capabilities',
      'Context',
      'Loaded',
      'Actions',
    ]);
    await expect(rows).toHaveCount(3);
    await expect(cells(rows.nth(0))).toHaveText(['llama3.2:3b', '3.2B', 'Q8_0', 'llama', '2.0 GB', '', '', '']);
    await expect(cells(rows.nth(1))).toHaveText([
      'qwen3:8b',
      '8.2B',
      'Q4_K_M',
      'qwen3',
      '5.2 GB',
      'completion, vision, thinking',
      '128K context',
      'loaded until 2030-01-02 03:04',
    ]);
    await expect(cells(rows.nth(2))).toHaveText(['typed-by-hand', '', '', '', '', '', '', '']);
    await expect(page.locator('#model-table .model-remove-btn')).toHaveCount(3);
    // The list itself keeps its options: value and text are the name.
    expect(await page.locator('#model option').evaluateAll((o) => o.map((x) => [x.value, x.text]))).toEqual(
      ['llama3.2:3b', 'qwen3:8b', 'typed-by-hand'].map((n) => [n, n]),
    );
    // The name field suggests what is listed.
    expect(await page.locator('#model-pull-suggestions option').evaluateAll((o) => o.map((x) => x.value))).toEqual([
      'llama3.2:3b',
      'qwen3:8b',
      'typed-by-hand',
    ]);
  });
});

test.describe('when pull and remove are offered', () => {
  // Opening the panel asks no server; a scan finds out whether it answers
  // Ollama's /api/tags, whatever the chat endpoint's dialect.
  const servers = [
    ['an Ollama chat endpoint', '/api/chat', { body: JSON.stringify(ollamaTags(['m:1'])) }, true],
    ["Ollama's own OpenAI-style endpoint", '/v1/chat/completions', { body: JSON.stringify(ollamaTags(['m:1'])) }, true],
    [
      'an OpenAI-style server without /api/tags',
      '/v1/chat/completions',
      { status: 404, contentType: 'text/plain', body: '404 page not found' },
      false,
    ],
    [
      'a server whose /api/tags is no model list',
      '/v1/chat/completions',
      { body: '{"object":"list","data":[]}' },
      false,
    ],
  ];
  for (const [name, path, tagsReply, offered] of servers) {
    test(`${name}: ${offered ? 'shown' : 'hidden'}`, async ({ app, page, chatServer }) => {
      chatServer.setTags(() => tagsReply);
      chatServer.route('GET', '/v1/models', openAIModels(['m:1']));
      await startChat(app, {
        settings: settingsFor(null, { apiEndpoint: `${chatServer.url}${path}`, customModels: ['m:1'], model: 'm:1' }),
      });
      await openDataManagement(page);
      expect(chatServer.requests).toEqual([]);
      const answered = page.waitForResponse((response) => response.url() === `${chatServer.url}/api/tags`);
      await page.locator('#scan-ollama-models-btn').click();
      await expectToast(page, 'success', '本地模型扫描成功');
      await (await answered).finished();
      if (offered) {
        await expect(page.locator('#model-server-actions')).toBeVisible();
        await expect(page.locator('#model-table .model-remove-btn')).toHaveCount(1);
        // Another server typed in is not known to answer until it is scanned.
        await page.locator('#api-endpoint').fill('http://127.0.0.1:9/api/chat');
        await expect(page.locator('#model-server-actions')).toBeHidden();
        await expect(page.locator('#model-table .model-remove-btn')).toHaveCount(0);
      } else {
        // One more round trip, so that the page has read the answer.
        await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
        await expect(page.locator('#model-server-actions')).toBeHidden();
        await expect(page.locator('#model-table tbody tr')).toHaveCount(1);
        await expect(page.locator('#model-table .model-remove-btn')).toHaveCount(0);
      }
    });
  }
});
