// The context meter as a user meets it, against the fake chat server: the
// reply footer shows the prompt's token count the server reported against
// the window in force (the one Kestry asks for, else the one the server says
// it loaded, never the model's maximum); past 80% the input says so, and a
// prompt that filled the window is said to have lost the start of the chat;
// a server's refusal of a prompt too long becomes a message that says what
// to do; the two context settings say which counts messages and which tokens.
import { test, expect, inMemory } from './fixtures.mjs';
import {
  settingsFor,
  startChat,
  chatRecord,
  send,
  turnEnded,
  historyOf,
  replies,
  SESSION_A,
  SESSION_B,
} from './turns-support.mjs';
import { openAIStream } from '../support/fake-chat-server.mjs';
import { ollamaShow } from '../support/wire/ollama.mjs';
import { llamaCppContextFull } from '../support/wire/llama-cpp.mjs';

// An Ollama stream whose last record counts the prompt.
function countedOllamaStream(fragments, promptTokens) {
  const lines = fragments.map((content) =>
    JSON.stringify({ model: 'test-model', message: { role: 'assistant', content }, done: false }),
  );
  lines.push(
    JSON.stringify({
      model: 'test-model',
      message: { role: 'assistant', content: '' },
      done: true,
      prompt_eval_count: promptTokens,
      eval_count: 12,
      eval_duration: 400_000_000,
    }),
  );
  return lines.map((line) => `${line}\n`).join('');
}

const ndjson = (body) => ({ contentType: 'application/x-ndjson', body, chunkSize: 37 });
const note = (page) => page.locator('#context-note');
const footerContext = (page) => replies(page).last().locator('.dialogue-info .dialogue-context');

test('the window Kestry sets: the footer counts against it, and past 80% the input says so', async ({
  app,
  page,
  chatServer,
}) => {
  // The model could take far more; what Kestry asks for is what counts.
  chatServer.route('POST', '/api/show', ollamaShow({ contextLength: 40960 }));
  chatServer.route('GET', '/api/ps', { models: [{ name: 'test-model', model: 'test-model', context_length: 4096 }] });
  chatServer.reply(
    ndjson(countedOllamaStream(['Half ', 'way.'], 1500)),
    ndjson(countedOllamaStream(['Nearly ', 'full.'], 3482)),
  );
  await startChat(app, { settings: settingsFor(chatServer, { contextWindow: 4096 }) });

  await send(page, 'First');
  await turnEnded(page);
  await expect(footerContext(page)).toHaveText('data_usage 1,500 / 4,096 context tokens (37%)');
  await expect(note(page)).toBeHidden();

  await send(page, 'Second');
  await turnEnded(page);
  await expect(footerContext(page)).toHaveText('data_usage 3,482 / 4,096 context tokens (85%)');
  await expect(note(page)).toBeVisible();
  await expect(note(page)).toHaveText("This chat takes 85% of the model's context window (3,482 of 4,096 tokens).");
  const chat = chatServer.requests.filter((r) => r.path === '/api/chat');
  expect(chat.map((r) => r.json.options.num_ctx)).toEqual([4096, 4096]);
  // Kestry set the window itself: it did not ask the server for one.
  expect(chatServer.requests.filter((r) => r.path === '/api/ps')).toHaveLength(0);
  const reply = (await historyOf(page)).at(-1);
  expect(reply.dialogueInfo).toMatchObject({ promptTokens: 3482, contextWindow: 4096 });

  // The figures stay with the chat: a reload shows the note again.
  await app.reload();
  await expect(note(page)).toHaveText(/85%/);
});

test("no window set: the one Ollama's /api/ps reports, and a full window says the start is lost", async ({
  app,
  page,
  chatServer,
}) => {
  chatServer.route('POST', '/api/show', ollamaShow({ contextLength: 131072 }));
  chatServer.route('GET', '/api/ps', {
    models: [
      { name: 'other-model', model: 'other-model', context_length: 65536 },
      { name: 'test-model', model: 'test-model', context_length: 2048 },
    ],
  });
  chatServer.reply(ndjson(countedOllamaStream(['Cut.'], 2048)));
  await startChat(app, {
    settings: settingsFor(chatServer, { contextWindow: 0 }),
    sessions: {
      [SESSION_A]: chatRecord('Long chat'),
      [SESSION_B]: chatRecord('Other chat', { timestamp: 1_700_000_100_000 }),
    },
  });
  await send(page, 'A long chat goes on');
  await turnEnded(page);
  expect(chatServer.requests.find((r) => r.path === '/api/chat').json.options.num_ctx).toBeUndefined();
  await expect(footerContext(page)).toHaveText('data_usage 2,048 / 2,048 context tokens (100%)');
  await expect(note(page)).toHaveText(/^The model no longer sees the start of this chat/);
  await expect(note(page)).toContainText('Context window (tokens)');

  // Another chat has its own figures (none): the note goes.
  await page.locator('#sidebar-toggle-button').click();
  await page.locator(`li[data-session-id="${SESSION_B}"] .session-name`).click();
  await expect.poll(() => inMemory(page, 'currentSessionId')).toBe(SESSION_B);
  await expect(note(page)).toBeHidden();
  await page.locator(`li[data-session-id="${SESSION_A}"] .session-name`).click();
  await expect(note(page)).toBeVisible();
});

test("an OpenAI-style server: usage.prompt_tokens against llama.cpp's slot size", async ({ app, page, chatServer }) => {
  chatServer.route('GET', '/props', { default_generation_settings: { n_ctx: 8192 }, total_slots: 1 });
  const stream =
    openAIStream(['Short ', 'answer.'], { done: false }) +
    `data: ${JSON.stringify({ choices: [], usage: { prompt_tokens: 7000, completion_tokens: 3, total_tokens: 7003 } })}\n\n` +
    'data: [DONE]\n\n';
  chatServer.reply({ contentType: 'text/event-stream', body: stream, chunkSize: 23 });
  await startChat(app, { settings: { ...settingsFor(chatServer), apiEndpoint: chatServer.openAIEndpoint } });
  await send(page, 'Hello');
  await turnEnded(page);
  await expect(footerContext(page)).toHaveText('data_usage 7,000 / 8,192 context tokens (85%)');
  await expect(note(page)).toHaveText(/85%/);
});

test('a server that cannot say its window: the count alone, and no note', async ({ app, page, chatServer }) => {
  // The fake server's /api/ps lists no model by default, as Ollama does
  // once a model has been unloaded.
  chatServer.reply(ndjson(countedOllamaStream(['Fine.'], 9000)));
  await startChat(app, { settings: settingsFor(chatServer, { contextWindow: 0 }) });
  await send(page, 'Hello');
  await turnEnded(page);
  await expect(footerContext(page)).toHaveText('data_usage 9,000 prompt tokens');
  await expect(note(page)).toBeHidden();
});

test("llama.cpp's refusal of a prompt too long becomes a reply that says what to do", async ({
  app,
  page,
  chatServer,
}) => {
  chatServer.reply({
    status: 400,
    statusText: 'Bad Request',
    body: llamaCppContextFull,
  });
  await startChat(app, { settings: { ...settingsFor(chatServer), apiEndpoint: chatServer.openAIEndpoint } });
  await send(page, 'Too much');
  await turnEnded(page);
  const reply = (await historyOf(page)).at(-1);
  expect(reply.content).toMatch(/too long for the model's context window \(5,120 tokens, the window holds 4,096\)/);
  expect(reply.content).toMatch(/Start a new chat/);
  await expect(replies(page).last()).toContainText('Start a new chat');
});

test('the message count and the token window say which is which', async ({ app, page }) => {
  await app.open();
  await page.locator('#settings-button').click();
  await page.locator('.settings-nav-item[data-section="data-management"]').click();
  await expect(page.locator('#max-context-length')).toHaveAccessibleDescription(/count of messages, not tokens/);
  await expect(page.locator('#context-window')).toHaveAccessibleDescription(/How many tokens the model reads at once/);
});
