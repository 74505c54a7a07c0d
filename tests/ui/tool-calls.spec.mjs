// Models calling tools, as a user meets it: the fake chat server streams
// calls in each dialect, the fake MCP host runs them, and the user answers
// the approval cards. What the server received is the proof that the next
// request (and the one after a reload) carries each call with its result.
import fs from 'node:fs';
import { test, expect, expectToast, inMemory, toastMark, toastsSince } from './fixtures.mjs';
import { openDataManagement } from './settings-support.mjs';
import { ollamaStream, openAIStream } from '../support/fake-chat-server.mjs';
import { ollamaMalformedCall, ollamaShow, ollamaToolCallStream } from '../support/wire/ollama.mjs';
import { openAIToolCallStream } from '../support/wire/openai.mjs';
import { llamaCppNoJinja } from '../support/wire/llama-cpp.mjs';
import { useMcpHost } from './mcp-host-stand-in.mjs';
import {
  SESSION_A,
  SESSION_B,
  chatRecord,
  settingsFor,
  startChat,
  send,
  replies,
  stopButton,
  historyOf,
  turnEnded,
  expectStoredSessions,
  chatRequests as posts,
} from './turns-support.mjs';
import { serverSetting } from '../support/mcp-setting.mjs';

test.describe.configure({ timeout: 90_000 });

const NDJSON = 'application/x-ndjson';
const SSE = 'text/event-stream';
const SUM_TEXT = 'The sum of 2 and 3 is 5.';
const TINY_PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

const EVERYTHING = {
  tools: [
    {
      name: 'get-sum',
      description: 'Adds two numbers',
      inputSchema: { type: 'object', properties: { a: { type: 'number' }, b: { type: 'number' } } },
      annotations: { readOnlyHint: true },
    },
    { name: 'echo', inputSchema: { type: 'object', properties: { message: { type: 'string' } } } },
    { name: 'slow', inputSchema: { type: 'object', properties: {} } },
    { name: 'get-tiny-image', inputSchema: { type: 'object', properties: {} } },
  ],
  calls: {
    'get-sum': { result: { content: [{ type: 'text', text: SUM_TEXT }] } },
    slow: { hold: true, progress: [{ progress: 1, total: 4, message: 'warming up' }] },
    'get-tiny-image': {
      result: {
        content: [
          { type: 'text', text: 'A tiny image:' },
          { type: 'image', data: TINY_PNG, mimeType: 'image/png' },
        ],
      },
    },
  },
};

const card = (page) => page.locator('.tool-approval');
const callBlocks = (page) => replies(page).last().locator('.tool-call');
const decide = (page, label) => card(page).getByRole('button', { name: label, exact: true }).click();
// The chat requests the server got (the page's /api/show questions left out).
const chatRequests = (server) => posts(server).filter((request) => request.path !== '/api/show');
const toolMessages = (request) => request.json.messages.filter((m) => m.role === 'tool');

// The page with the everything server set up, for an Ollama model that can
// use tools or for an OpenAI-style endpoint.
async function openWithTools(app, page, chatServer, { openAI = false, settings = {}, servers = {} } = {}) {
  const host = await useMcpHost(page, { servers: { everything: EVERYTHING, ...servers } });
  chatServer.route('POST', '/api/show', ollamaShow({ capabilities: ['completion', 'tools'], architecture: 'qwen3' }));
  await startChat(app, {
    settings: settingsFor(chatServer, {
      apiEndpoint: openAI ? chatServer.openAIEndpoint : chatServer.endpoint,
      model: 'qwen3:8b',
      mcpServers: [serverSetting('everything')],
      ...settings,
    }),
  });
  return host;
}

test.describe('one round', () => {
  test('Ollama: the card asks, Enter alone does nothing, Allow once runs the call and the answer follows', async ({
    app,
    page,
    chatServer,
  }) => {
    await openWithTools(app, page, chatServer);
    chatServer.reply(
      {
        contentType: NDJSON,
        body: ollamaToolCallStream({
          thinking: ['Need the sum.'],
          calls: [{ name: 'everything__get-sum', arguments: { a: 2, b: 3 } }],
        }),
      },
      { contentType: NDJSON, body: ollamaStream(['It is ', '**5**.']) },
    );
    await send(page, 'What is 2 + 3?');

    await expect(card(page)).toBeVisible();
    await expect(card(page)).toBeFocused();
    await expect(card(page).locator('.tool-approval-server')).toHaveText('everything');
    await expect(card(page).locator('.tool-approval-tool')).toHaveText('get-sum');
    expect(JSON.parse(await card(page).locator('.tool-approval-arguments').textContent())).toEqual({ a: 2, b: 3 });
    await expect(card(page).getByRole('button')).toHaveText(['Allow once', 'Allow for this chat', 'Deny']);
    await expect(callBlocks(page).locator('.tool-call-state')).toHaveText('Waiting for approval');

    // Enter on the card, and on a button inside it, answers nothing.
    await page.keyboard.press('Enter');
    await card(page).getByRole('button', { name: 'Allow once' }).focus();
    await page.keyboard.press('Enter');
    await page.waitForTimeout(200);
    await expect(card(page)).toBeVisible();
    expect(chatRequests(chatServer)).toHaveLength(1);

    await decide(page, 'Allow once');
    await turnEnded(page);
    await expect(replies(page).last().locator('.text')).toHaveText('It is 5.');
    await expect(callBlocks(page).locator('.tool-call-state')).toHaveText(/^Done in \d+ ms$/);
    await expect(card(page)).toHaveCount(0);

    const [first, second] = chatRequests(chatServer);
    expect(first.json.tools.map((t) => t.function.name)).toEqual([
      'everything__get-sum',
      'everything__echo',
      'everything__slow',
      'everything__get-tiny-image',
    ]);
    expect(Object.keys(first.json).slice(0, 3)).toEqual(['model', 'messages', 'tools']);
    const assistant = second.json.messages.at(-2);
    expect(assistant).toEqual({
      role: 'assistant',
      content: '',
      thinking: 'Need the sum.',
      tool_calls: [
        { id: 'call_0x9a2bq', function: { index: 0, name: 'everything__get-sum', arguments: { a: 2, b: 3 } } },
      ],
    });
    expect(second.json.messages.at(-1)).toEqual({ role: 'tool', tool_name: 'everything__get-sum', content: SUM_TEXT });

    // Stored as fields of one reply: the chat holds a prompt and a reply.
    const stored = await expectStoredSessions(page, (s) => s[SESSION_A].history.length === 2);
    const reply = stored[SESSION_A].history[1];
    expect(reply.content).toBe('It is **5**.');
    expect(reply.toolRounds).toHaveLength(1);
    expect(reply.toolRounds[0].calls[0]).toMatchObject({
      id: 'call_0x9a2bq',
      name: 'everything__get-sum',
      server: 'everything',
      tool: 'get-sum',
      arguments: { a: 2, b: 3 },
      state: 'done',
      result: SUM_TEXT,
      isError: false,
    });

    // The reply drawn as it went is the reply a start draws from the store.
    const drawnRounds = () =>
      replies(page)
        .last()
        .locator('.tool-rounds')
        .evaluate((box) => {
          const copy = box.cloneNode(true);
          for (const block of copy.querySelectorAll('[data-call-key]')) delete block.dataset.callKey;
          return copy.outerHTML;
        });
    const live = await drawnRounds();

    // After a reload the block is drawn from the store and the next request
    // replays the round exactly as it went.
    await app.reload();
    expect(await drawnRounds()).toBe(live);
    await expect(callBlocks(page).locator('.tool-call-state')).toHaveText(/^Done in \d+ ms$/);
    await callBlocks(page).locator('summary').click();
    await expect(callBlocks(page).locator('.tool-call-result')).toHaveText(SUM_TEXT);
    chatServer.reply({ contentType: NDJSON, body: ollamaStream(['Yes.']) });
    await send(page, 'Sure?');
    await turnEnded(page);
    const third = chatRequests(chatServer).at(-1);
    expect(third.json.messages.slice(0, second.json.messages.length)).toEqual(second.json.messages);
    expect(third.json.messages.slice(second.json.messages.length).map((m) => m.role)).toEqual(['assistant', 'user']);
  });

  test('an image result shows inline from a data: URL and goes to the model as a placeholder line', async ({
    app,
    page,
    chatServer,
  }) => {
    await openWithTools(app, page, chatServer);
    chatServer.reply(
      {
        contentType: NDJSON,
        body: ollamaToolCallStream({ calls: [{ name: 'everything__get-tiny-image', arguments: {} }] }),
      },
      { contentType: NDJSON, body: ollamaStream(['A dot.']) },
    );
    await send(page, 'Show me an image');
    await decide(page, 'Allow once');
    await turnEnded(page);
    await callBlocks(page).locator('summary').click();
    const image = callBlocks(page).locator('img.tool-call-image');
    await expect(image).toHaveAttribute('src', `data:image/png;base64,${TINY_PNG}`);
    await expect.poll(() => image.evaluate((img) => img.naturalWidth)).toBe(1);
    const sent = toolMessages(chatRequests(chatServer)[1]);
    expect(sent).toEqual([
      {
        role: 'tool',
        tool_name: 'everything__get-tiny-image',
        content: 'A tiny image:\n[Image (image/png): shown to the user.]',
      },
    ]);
  });
});

test('an exported chat with calls imports with them, and its next request replays them', async ({
  app,
  page,
  chatServer,
}) => {
  await openWithTools(app, page, chatServer);
  chatServer.reply(
    {
      contentType: NDJSON,
      body: ollamaToolCallStream({ calls: [{ name: 'everything__get-sum', arguments: { a: 2, b: 3 } }] }),
    },
    { contentType: NDJSON, body: ollamaStream(['5']) },
  );
  await send(page, 'Add');
  await decide(page, 'Allow once');
  await turnEnded(page);
  const sent = chatRequests(chatServer)[1].json.messages;
  await openDataManagement(page);
  const downloadStarted = page.waitForEvent('download');
  await page.locator('#export-all-chats-btn').click();
  const exported = fs.readFileSync(await (await downloadStarted).path(), 'utf8');
  expect(JSON.parse(exported)[SESSION_A].history[1].toolRounds[0].calls[0].result).toBe(SUM_TEXT);

  // A profile with another, older chat imports the file.
  await startChat(app, {
    settings: settingsFor(chatServer, { model: 'qwen3:8b', mcpServers: [serverSetting('everything')] }),
    sessions: { [SESSION_B]: chatRecord('Older', { timestamp: 1_600_000_000_000 }) },
    current: SESSION_B,
  });
  await expect(replies(page)).toHaveCount(0);
  await openDataManagement(page);
  const chooserShown = page.waitForEvent('filechooser');
  await page.locator('#import-all-chats-btn').click();
  await (
    await chooserShown
  ).setFiles({ name: 'chats.json', mimeType: 'application/json', buffer: Buffer.from(exported) });
  await expectToast(page, 'success', '对话导入成功');
  await page.locator('.close-settings-panel').click();
  await expect(callBlocks(page).locator('.tool-call-state')).toHaveText(/^Done in/);
  chatServer.reply({ contentType: NDJSON, body: ollamaStream(['ok']) });
  await send(page, 'Again');
  await turnEnded(page);
  const replay = chatRequests(chatServer).at(-1).json.messages;
  expect(replay.slice(0, sent.length)).toEqual(sent);
});

test.describe('several rounds and parallel calls', () => {
  test('OpenAI: Allow for this chat covers the next call of that tool; Deny answers the model; ids match results', async ({
    app,
    page,
    chatServer,
  }) => {
    await openWithTools(app, page, chatServer, { openAI: true });
    chatServer.reply(
      {
        contentType: SSE,
        body: openAIToolCallStream({
          content: ['Adding both.'],
          calls: [
            { name: 'everything__get-sum', arguments: { a: 2, b: 3 } },
            { name: 'everything__get-sum', arguments: { a: 4, b: 5 } },
          ],
        }),
      },
      {
        contentType: SSE,
        body: openAIToolCallStream({
          calls: [{ id: 'call_e9', name: 'everything__echo', arguments: { message: 'hi' } }],
        }),
      },
      { contentType: SSE, body: openAIStream(['Done: 5 and 9.']) },
    );
    await send(page, 'Two sums, then echo');

    await expect(card(page)).toHaveCount(1);
    await decide(page, 'Allow for this chat');
    // The second call of the same tool runs without a card; the echo asks.
    await expect(card(page).locator('.tool-approval-tool')).toHaveText('echo');
    await expect(callBlocks(page)).toHaveCount(3);
    await decide(page, 'Deny');
    await turnEnded(page);
    await expect(replies(page).last().locator('.text')).toHaveText('Done: 5 and 9.');
    await expect(callBlocks(page).locator('.tool-call-state')).toHaveText([/^Done in/, /^Done in/, 'Declined']);
    await expect(replies(page).last().locator('.tool-round-text').first()).toHaveText('Adding both.');

    const requests = chatRequests(chatServer);
    expect(requests).toHaveLength(3);
    const second = requests[1].json.messages;
    expect(second.at(-3)).toEqual({
      role: 'assistant',
      content: 'Adding both.',
      tool_calls: [
        { id: 'call_a1', type: 'function', function: { name: 'everything__get-sum', arguments: '{"a":2,"b":3}' } },
        { id: 'call_b2', type: 'function', function: { name: 'everything__get-sum', arguments: '{"a":4,"b":5}' } },
      ],
    });
    expect(second.slice(-2)).toEqual([
      { role: 'tool', tool_call_id: 'call_a1', content: SUM_TEXT },
      { role: 'tool', tool_call_id: 'call_b2', content: SUM_TEXT },
    ]);
    expect(requests[2].json.messages.at(-1)).toEqual({
      role: 'tool',
      tool_call_id: 'call_e9',
      content: 'The user declined this tool call.',
    });
    const history = await historyOf(page);
    expect(history).toHaveLength(2);
    expect(history[1].toolRounds.map((round) => round.calls.map((call) => call.state))).toEqual([
      ['done', 'done'],
      ['declined'],
    ]);
    const stored = await expectStoredSessions(page, (s) => s[SESSION_A].history.length === 2);
    expect(stored[SESSION_A].toolsAllowed).toEqual(['everything\u0000get-sum']);

    // A reload replays both rounds in order, then the answer.
    await app.reload();
    chatServer.reply({ contentType: SSE, body: openAIStream(['ok']) });
    await send(page, 'Thanks');
    await turnEnded(page);
    const replay = chatRequests(chatServer).at(-1).json.messages;
    expect(replay.slice(0, requests[2].json.messages.length)).toEqual(requests[2].json.messages);
    expect(replay.map((m) => m.role)).toEqual([
      'system',
      'user',
      'assistant',
      'tool',
      'tool',
      'assistant',
      'tool',
      'assistant',
      'user',
    ]);
  });

  test("Ollama's /v1: every call at index 0 with its own id and finish_reason stop is still a round", async ({
    app,
    page,
    chatServer,
  }) => {
    await openWithTools(app, page, chatServer, { openAI: true });
    chatServer.reply(
      {
        contentType: SSE,
        body: openAIToolCallStream({
          sameIndex: true,
          whole: true,
          finishReason: 'stop',
          calls: [
            { name: 'everything__echo', arguments: { message: 'one' } },
            { name: 'everything__echo', arguments: { message: 'two' } },
          ],
        }),
      },
      { contentType: SSE, body: openAIStream(['Echoed.']) },
    );
    await send(page, 'Echo twice');
    await decide(page, 'Allow once');
    await decide(page, 'Allow once');
    await turnEnded(page);
    expect(toolMessages(chatRequests(chatServer)[1]).map((m) => m.content)).toEqual([
      'echo {"message":"one"}',
      'echo {"message":"two"}',
    ]);
  });

  test('the round limit: calls past it are not run, each still has a result, and the reply says why', async ({
    app,
    page,
    chatServer,
  }) => {
    await openWithTools(app, page, chatServer, { settings: { toolRoundLimit: 2 } });
    const round = () => ({
      contentType: NDJSON,
      body: ollamaToolCallStream({ ids: false, calls: [{ name: 'everything__get-sum', arguments: { a: 2, b: 3 } }] }),
    });
    chatServer.reply(round(), round(), round(), { contentType: NDJSON, body: ollamaStream(['never asked']) });
    await send(page, 'Keep adding');
    await decide(page, 'Allow for this chat');
    await turnEnded(page);
    expect(chatRequests(chatServer)).toHaveLength(3);
    await expect(replies(page).last().locator('.text')).toHaveText(/Stopped after 2 rounds of tool calls/);
    const [, reply] = await historyOf(page);
    expect(reply.toolRounds.map((r) => r.calls[0].state)).toEqual(['done', 'done', 'skipped']);
    // The next prompt's request is valid: the skipped call has its result.
    chatServer.reply({ contentType: NDJSON, body: ollamaStream(['fine']) });
    await send(page, 'Stop there');
    await turnEnded(page);
    const last = chatRequests(chatServer).at(-1).json.messages;
    expect(toolMessages({ json: { messages: last } })).toHaveLength(3);
    expect(toolMessages({ json: { messages: last } })[2].content).toMatch(/^Error: The call was not run/);
  });
});

test('the round limit is set in the Tools section and kept with the settings', async ({ app, page, chatServer }) => {
  await openWithTools(app, page, chatServer);
  await page.locator('#settings-button').click();
  await page.locator('.settings-nav-item[data-section="tools"]').click();
  const limit = page.locator('#tool-round-limit');
  await expect(limit).toHaveValue('10');
  await limit.fill('3');
  await page.locator('#save-settings-btn').click();
  await expect.poll(async () => (await inMemory(page, 'settings')).toolRoundLimit).toBe(3);
  await app.reload();
  expect((await inMemory(page, 'settings')).toolRoundLimit).toBe(3);
});

test.describe('always allow', () => {
  test('only a trusted server offers it, for its read-only tools; once chosen, the tool runs without a card in any chat', async ({
    app,
    page,
    chatServer,
  }) => {
    await openWithTools(app, page, chatServer, {
      settings: { mcpServers: [serverSetting('everything', { trusted: true })] },
    });
    const sumRound = () => ({
      contentType: NDJSON,
      body: ollamaToolCallStream({ calls: [{ name: 'everything__get-sum', arguments: { a: 2, b: 3 } }] }),
    });
    chatServer.reply(
      { contentType: NDJSON, body: ollamaToolCallStream({ calls: [{ name: 'everything__echo', arguments: {} }] }) },
      sumRound(),
      { contentType: NDJSON, body: ollamaStream(['5']) },
    );
    await send(page, 'Echo, then add');
    // echo is not marked read-only: no "Always allow" even on a trusted server.
    await expect(card(page).getByRole('button')).toHaveText(['Allow once', 'Allow for this chat', 'Deny']);
    await decide(page, 'Allow once');
    await expect(card(page).getByRole('button')).toHaveText([
      'Allow once',
      'Allow for this chat',
      'Always allow',
      'Deny',
    ]);
    await decide(page, 'Always allow');
    await turnEnded(page);
    const stored = await inMemory(page, 'settings');
    expect(stored.mcpServers[0].alwaysAllowTools).toEqual(['get-sum']);

    // A new chat: the tool runs at once.
    await page.keyboard.press('Control+n');
    await expect(replies(page)).toHaveCount(0);
    chatServer.reply(sumRound(), { contentType: NDJSON, body: ollamaStream(['5 again']) });
    await send(page, 'Add again');
    await turnEnded(page);
    await expect(card(page)).toHaveCount(0);
    await expect(callBlocks(page).locator('.tool-call-state')).toHaveText(/^Done in/);
  });
});

test.describe('stopping and failing', () => {
  test('Stop while a call runs sends the cancellation, keeps a cancelled result, and the next request is valid', async ({
    app,
    page,
    chatServer,
  }) => {
    const host = await openWithTools(app, page, chatServer, { openAI: true });
    chatServer.reply({
      contentType: SSE,
      body: openAIToolCallStream({ calls: [{ name: 'everything__slow', arguments: {} }] }),
    });
    await send(page, 'Run the slow one');
    await decide(page, 'Allow once');
    await expect(callBlocks(page).locator('.tool-call-state')).toHaveText('Running · 1/4 · warming up');
    await stopButton(page).click();
    await turnEnded(page);
    const cancels = await host.received('mcp.cancel');
    const calls = await host.received('mcp.call');
    expect(cancels).toHaveLength(1);
    expect(cancels[0].callId).toBe(calls[0].callId);
    await expect(callBlocks(page).locator('.tool-call-state')).toHaveText('Cancelled');
    const [, reply] = await historyOf(page);
    expect(reply.toolRounds[0].calls[0]).toMatchObject({ state: 'cancelled', isError: true });

    chatServer.reply({ contentType: SSE, body: openAIStream(['ok']) });
    await send(page, 'Never mind');
    await turnEnded(page);
    const messages = chatRequests(chatServer).at(-1).json.messages;
    expect(messages.map((m) => m.role)).toEqual(['system', 'user', 'assistant', 'tool', 'assistant', 'user']);
    expect(messages[3]).toEqual({
      role: 'tool',
      tool_call_id: 'call_a1',
      content: expect.stringMatching(/^Error: The call was cancelled/),
    });
  });

  test('Stop while a card waits cancels the call unrun', async ({ app, page, chatServer }) => {
    const host = await openWithTools(app, page, chatServer);
    chatServer.reply({
      contentType: NDJSON,
      body: ollamaToolCallStream({ calls: [{ name: 'everything__echo', arguments: {} }] }),
    });
    await send(page, 'Echo');
    await expect(card(page)).toBeVisible();
    await stopButton(page).click();
    await turnEnded(page);
    expect(await host.received('mcp.call')).toHaveLength(0);
    const [, reply] = await historyOf(page);
    expect(reply.toolRounds[0].calls[0].state).toBe('cancelled');
  });

  test('Stop while the servers are still starting ends the turn at once, before any request', async ({
    app,
    page,
    chatServer,
  }) => {
    await openWithTools(app, page, chatServer, { servers: { everything: { ...EVERYTHING, start: 'hold' } } });
    await send(page, 'Hello');
    await expect(stopButton(page)).toBeVisible();
    await stopButton(page).click();
    await turnEnded(page);
    const [, reply] = await historyOf(page);
    expect(reply.content).toBe('已停止生成');
    expect(chatRequests(chatServer)).toHaveLength(0);
  });

  test("Ollama's malformed call ends the turn as an error that says so", async ({ app, page, chatServer }) => {
    await openWithTools(app, page, chatServer);
    chatServer.reply({ contentType: NDJSON, body: ollamaMalformedCall('{"name": get_sum') });
    await send(page, 'Add');
    await turnEnded(page);
    await expect(replies(page).last().locator('.text')).toContainText('The model produced a malformed tool call');
  });

  test('arguments that are not JSON go back to the model as an error, without a card', async ({
    app,
    page,
    chatServer,
  }) => {
    await openWithTools(app, page, chatServer, { openAI: true });
    chatServer.reply(
      {
        contentType: SSE,
        body: openAIToolCallStream({ calls: [{ name: 'everything__echo', arguments: '{"message": hi' }] }),
      },
      { contentType: SSE, body: openAIStream(['Sorry.']) },
    );
    await send(page, 'Echo');
    await turnEnded(page);
    const [, second] = chatRequests(chatServer);
    expect(second.json.messages.at(-2).tool_calls[0].function.arguments).toBe('{}');
    expect(second.json.messages.at(-1).content).toMatch(
      /^Error: The call was not run: the arguments are not valid JSON/,
    );
  });
});

test.describe('which requests carry tools', () => {
  test('a server that refuses tools is told about, remembered, and the turn goes again without them', async ({
    app,
    page,
    chatServer,
  }) => {
    await openWithTools(app, page, chatServer, { openAI: true });
    chatServer.reply(llamaCppNoJinja, { contentType: SSE, body: openAIStream(['Plain answer.']) });
    const mark = await toastMark(page);
    await send(page, 'Hello');
    await turnEnded(page);
    await expect(replies(page).last().locator('.text')).toHaveText('Plain answer.');
    const told = await toastsSince(page, mark);
    expect(told.some((t) => t.startsWith('error: ') && t.includes('--jinja'))).toBe(true);
    const [first, second] = chatRequests(chatServer);
    expect(first.json.tools).toBeDefined();
    expect(second.json.tools).toBeUndefined();
    expect(second.json.messages).toEqual(first.json.messages);
    chatServer.reply({ contentType: SSE, body: openAIStream(['Again.']) });
    await send(page, 'Once more');
    await turnEnded(page);
    expect(chatRequests(chatServer)).toHaveLength(3);
    expect(chatRequests(chatServer)[2].json.tools).toBeUndefined();
  });

  test('an Ollama model without the tools capability gets no tools', async ({ app, page, chatServer }) => {
    await openWithTools(app, page, chatServer);
    chatServer.route('POST', '/api/show', ollamaShow({ capabilities: ['completion'] }));
    chatServer.reply({ contentType: NDJSON, body: ollamaStream(['no tools']) });
    await send(page, 'Hi');
    await turnEnded(page);
    const [request] = chatRequests(chatServer);
    expect(request.json.messages.at(-1).content).toBe('Hi');
    expect(request.json.tools).toBeUndefined();
  });

  test('a chat with its tools switched off sends none, and keeps the switch', async ({ app, page, chatServer }) => {
    await openWithTools(app, page, chatServer, { openAI: true });
    const toggle = page.locator('#chat-tools-toggle');
    await expect(toggle).toBeVisible();
    await expect(toggle).toHaveAttribute('aria-pressed', 'true');
    await toggle.click();
    await expect(toggle).toHaveAttribute('aria-pressed', 'false');
    chatServer.reply({ contentType: SSE, body: openAIStream(['none']) });
    await send(page, 'Hi');
    await turnEnded(page);
    expect(chatRequests(chatServer)[0].json.tools).toBeUndefined();
    await expectStoredSessions(page, (s) => s[SESSION_A].toolsOff === true);
    await app.reload();
    await expect(toggle).toHaveAttribute('aria-pressed', 'false');
    await toggle.click();
    chatServer.reply({ contentType: SSE, body: openAIStream(['some']) });
    await send(page, 'Now with');
    await turnEnded(page);
    expect(chatRequests(chatServer)[1].json.tools).toHaveLength(4);
  });
});
