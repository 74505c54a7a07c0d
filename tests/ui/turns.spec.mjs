// Conversation turns driven as a user would (typing, Enter, clicks) against
// the fake chat server, which streams its replies in real chunks.
import { test, expect, toastMark, toastsSince, inMemory } from './fixtures.mjs';
import { ollamaStream, openAIStream } from '../support/fake-chat-server.mjs';
import {
  SESSION_A,
  SESSION_B,
  settingsFor,
  chatRecord,
  startChat,
  gate,
  promptBox,
  sendButton,
  stopButton,
  messages,
  replies,
  typePrompt,
  send,
  historyOf,
  turnEnded,
  expectStoredSessions,
  chatRequests,
} from './turns-support.mjs';

const NDJSON = 'application/x-ndjson';

// Each test starts the page twice (once to reach its storage, once from the
// seeded records); on a loaded machine that alone can take many seconds.
test.describe.configure({ timeout: 90_000 });

test.describe('a completed turn', () => {
  test('streams the reply into view, then stores it with its thinking and figures', async ({
    app,
    page,
    chatServer,
  }) => {
    const headers = gate();
    const rest = gate();
    const body = ollamaStream(['<think>weigh', ' options</think>', '**Pack** light', ', go early.']);
    const firstLines = body.split('\n').slice(0, 3).join('\n') + '\n';
    chatServer.reply({
      contentType: NDJSON,
      beforeHeaders: headers.promise,
      chunks: [firstLines, rest.promise, body.slice(firstLines.length)],
    });
    await startChat(app, { settings: settingsFor(chatServer) });

    await send(page, '  Trip advice?  ');

    // While waiting: the prompt is in the list, the box is empty, the stop
    // button replaces the send button and the placeholder shows its dots.
    await expect(promptBox(page)).toHaveValue('');
    await expect(stopButton(page)).toBeVisible();
    await expect(sendButton(page)).toBeHidden();
    await expect(messages(page)).toHaveCount(2);
    await expect(messages(page).first()).toHaveClass(/outgoing/);
    await expect(messages(page).first().locator('.text')).toHaveText('Trip advice?');
    await expect(replies(page).locator('.loading-indicator .dot')).toHaveCount(3);
    const storedPrompt = await expectStoredSessions(page, (s) => s[SESSION_A].history.length === 1);
    expect(storedPrompt[SESSION_A].history[0]).toEqual({
      role: 'user',
      content: 'Trip advice?',
      timestamp: expect.any(Number),
    });

    headers.open();
    await expect(replies(page).locator('.text strong')).toHaveText('Pack');
    await expect(replies(page).locator('.loading-indicator')).toHaveCount(0);
    rest.open();
    await turnEnded(page);

    const [reply] = (await historyOf(page)).slice(1);
    expect(Object.keys(reply)).toEqual(['role', 'content', 'thinking', 'timestamp', 'dialogueInfo']);
    expect(reply).toMatchObject({ role: 'assistant', content: '**Pack** light, go early.', thinking: 'weigh options' });
    expect(reply.dialogueInfo).toEqual({
      tokensPerSecond: expect.stringMatching(/^\d+\.\d$/),
      timeToFirstToken: expect.stringMatching(/^\d+\.\d\d$/),
      totalTime: expect.stringMatching(/^\d+\.\d\d$/),
      model: 'test-model',
    });
    const stored = await expectStoredSessions(page, (s) => s[SESSION_A].history.length === 2);
    expect(stored[SESSION_A].history[1]).toEqual(reply);

    // The rebuilt view shows the stored reply with its thinking and figures.
    await expect(messages(page)).toHaveCount(2);
    await expect(replies(page).locator('.thinking-process .thinking-content')).toHaveText('weigh options');
    await expect(replies(page).locator('.dialogue-info')).toContainText('test-model');
    await expect(replies(page).locator('[data-pending-reply]')).toHaveCount(0);

    // The request carried the system prompt and the trimmed prompt.
    const [request] = chatRequests(chatServer);
    expect(request.json).toMatchObject({
      model: 'test-model',
      stream: true,
      messages: [
        { role: 'system', content: 'Be brief.' },
        { role: 'user', content: 'Trip advice?' },
      ],
    });
  });

  test('figures follow the clock: 400 characters, first at 0.5 s, done at 2 s', async ({ app, page, chatServer }) => {
    const first = gate();
    const last = gate();
    const opening = 'a'.repeat(100);
    const closing = ['b'.repeat(150), 'c'.repeat(150)];
    chatServer.reply({
      contentType: 'text/event-stream',
      chunks: [first.promise, openAIStream([opening], { done: false }), last.promise, openAIStream(closing)],
    });
    await startChat(app, { settings: settingsFor(chatServer) });

    const t0 = new Date('2026-03-01T10:00:00Z').getTime();
    await page.clock.setFixedTime(t0);
    await send(page, 'Count to many');
    await expect.poll(() => chatRequests(chatServer).length).toBe(1);

    await page.clock.setFixedTime(t0 + 500);
    first.open();
    await expect(replies(page).locator('.text')).toContainText('aaaa');
    await page.clock.setFixedTime(t0 + 2000);
    last.open();
    await turnEnded(page);

    const reply = (await historyOf(page))[1];
    expect(reply.content).toHaveLength(400);
    expect(reply.dialogueInfo).toEqual({
      tokensPerSecond: '50.0',
      timeToFirstToken: '0.50',
      totalTime: '2.00',
      model: 'test-model',
    });
    expect(reply.timestamp).toBe(t0 + 2000);
  });

  test('a paced reply of about two seconds gives a rate that matches its total time', async ({
    app,
    page,
    chatServer,
  }) => {
    const fragments = Array.from({ length: 8 }, (_, i) => String(i).repeat(50));
    // One line per chunk, 250 ms apart: the 400 characters take about two seconds.
    chatServer.reply({
      contentType: NDJSON,
      chunks: ollamaStream(fragments).split(/(?<=\n)/),
      firstDelayMs: 250,
      delayMs: 250,
    });
    await startChat(app, { settings: settingsFor(chatServer) });
    await send(page, 'Slowly please');
    await turnEnded(page);
    const { dialogueInfo } = (await historyOf(page))[1];
    const total = Number(dialogueInfo.totalTime);
    const first = Number(dialogueInfo.timeToFirstToken);
    expect(total).toBeGreaterThanOrEqual(2.0);
    expect(first).toBeGreaterThanOrEqual(0.25);
    expect(first).toBeLessThan(total);
    // 400 characters are 100 tokens: the rate is 100 / total, one decimal.
    expect(Math.abs(Number(dialogueInfo.tokensPerSecond) - 100 / total)).toBeLessThanOrEqual(0.2);
  });
});

test.describe('starting a turn', () => {
  test('a new chat takes its name from the first prompt, markup removed, 30 units', async ({
    app,
    page,
    chatServer,
  }) => {
    chatServer.reply(
      { body: ollamaStream(['Sure.']), contentType: NDJSON },
      { body: ollamaStream(['Again.']), contentType: NDJSON },
    );
    await startChat(app, { settings: settingsFor(chatServer) });
    const prompt = '<b>Plan</b> a trip to the mountains for the whole family';
    await send(page, prompt);
    await turnEnded(page);

    await page.locator('#sidebar-toggle-button').click();
    await expect(page.locator('.chat-session-list .session-name')).toHaveText(['Plan a trip to the mountains f']);
    const stored = await expectStoredSessions(page, (s) => s[SESSION_A].history.length === 2);
    expect(stored[SESSION_A].name).toBe('Plan a trip to the mountains f');
    // The prompt itself is kept as typed.
    expect(stored[SESSION_A].history[0].content).toBe(prompt);

    // Only the first prompt names the chat.
    await send(page, 'Chat something else entirely');
    await turnEnded(page);
    expect((await inMemory(page, 'sessions'))[SESSION_A].name).toBe('Plan a trip to the mountains f');
    expect(chatRequests(chatServer)[1].json.messages.map((m) => m.role)).toEqual([
      'system',
      'user',
      'assistant',
      'user',
    ]);
  });

  test('without a model Enter and the send button are refused and the text stays', async ({
    app,
    page,
    chatServer,
  }) => {
    await startChat(app, { settings: settingsFor(chatServer, { model: '' }) });
    const mark = await toastMark(page);
    await send(page, 'Keep this text');
    await expect.poll(() => toastsSince(page, mark)).toEqual(['error: 请在设置中选择或添加一个模型']);
    await expect(promptBox(page)).toHaveValue('Keep this text');

    // Even an empty box gets the notice: the model is checked first.
    await promptBox(page).fill('');
    await sendButton(page).click();
    await expect.poll(() => toastsSince(page, mark)).toHaveLength(2);

    expect(await historyOf(page)).toEqual([]);
    await expect(messages(page)).toHaveCount(0);
    expect(await inMemory(page, 'isGenerating')).toBe(false);
    expect(chatRequests(chatServer)).toHaveLength(0);
  });

  test('an empty or blank prompt sends nothing and says nothing', async ({ app, page, chatServer }) => {
    await startChat(app, { settings: settingsFor(chatServer) });
    const mark = await toastMark(page);
    await promptBox(page).click();
    await page.keyboard.press('Enter');
    await send(page, '   ');
    await sendButton(page).click();
    // A request would have reached the server by the time the page is idle again.
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 300)));
    expect(chatRequests(chatServer)).toHaveLength(0);
    expect(await toastsSince(page, mark)).toEqual([]);
    expect(await historyOf(page)).toEqual([]);
    await expect(promptBox(page)).toHaveValue('   ');
  });
});

test.describe('a failed turn', () => {
  const cases = [
    {
      name: 'an error status from the endpoint',
      settings: (server) => settingsFor(server),
      reply: { status: 500, body: JSON.stringify({ error: 'model exploded' }) },
      message: 'model exploded',
    },
    {
      name: 'no endpoint set',
      settings: () => settingsFor(null),
      message: 'API端点未设置，请在设置中添加',
    },
  ];
  for (const c of cases) {
    test(`${c.name} becomes a stored reply and an error toast`, async ({ app, page, chatServer }) => {
      const logged = [];
      page.on('console', (m) => {
        if (m.type() === 'error') logged.push(m.text());
      });
      if (c.reply) chatServer.reply(c.reply);
      await startChat(app, { settings: c.settings(chatServer) });
      const mark = await toastMark(page);
      await send(page, 'Hello?');
      await turnEnded(page);

      const history = await historyOf(page);
      expect(history).toEqual([
        { role: 'user', content: 'Hello?', timestamp: expect.any(Number) },
        { role: 'assistant', content: `抱歉，出错了: ${c.message}`, timestamp: expect.any(Number) },
      ]);
      await expect.poll(() => toastsSince(page, mark)).toEqual([`error: Error: ${c.message}`]);
      expect(logged.some((text) => text.startsWith('Error sending message:'))).toBe(true);
      // It is an ordinary reply: drawn with a regenerate button.
      await expect(replies(page).locator('.text')).toHaveText(`抱歉，出错了: ${c.message}`);
      await expect(replies(page).locator('.regenerate')).toHaveCount(1);
      await expectStoredSessions(page, (s) => s[SESSION_A].history.length === 2);
    });
  }
});

test.describe('stopping a turn', () => {
  const early = [
    { name: 'before the server answers', reply: (g) => ({ beforeHeaders: g.promise }) },
    {
      name: 'after the headers, before any text',
      reply: (g) => ({ contentType: NDJSON, chunks: [g.promise], holdOpen: true }),
    },
  ];
  for (const c of early) {
    test(`stop ${c.name}: "已停止生成" with N/A figures`, async ({ app, page, chatServer }) => {
      const never = gate();
      chatServer.reply(c.reply(never));
      await startChat(app, { settings: settingsFor(chatServer) });
      const mark = await toastMark(page);
      await send(page, 'Take your time');
      await expect.poll(() => chatRequests(chatServer).length).toBe(1);
      await stopButton(page).click();
      await turnEnded(page);
      await chatServer.waitForAbort();

      expect((await historyOf(page))[1]).toEqual({
        role: 'assistant',
        content: '已停止生成',
        thinking: null,
        timestamp: expect.any(Number),
        dialogueInfo: { tokensPerSecond: 'N/A', timeToFirstToken: 'N/A', totalTime: 'Stopped', model: 'test-model' },
      });
      await expect.poll(() => toastsSince(page, mark)).toEqual(['info: 生成已停止']);
      await expect(replies(page).locator('.text')).toHaveText('已停止生成');
      await expect(page.locator('.loading-indicator')).toHaveCount(0);
      await expectStoredSessions(page, (s) => s[SESSION_A].history[1]?.content === '已停止生成');
    });
  }

  test('stop in mid-reply keeps the Markdown the model wrote, not the drawn markup', async ({
    app,
    page,
    chatServer,
  }) => {
    const never = gate();
    const body = ollamaStream(['<think>outline</think>', '**Bold** start\n\n', '- item `one`'], { closing: false });
    chatServer.reply({ contentType: NDJSON, chunks: [body, never.promise], holdOpen: true });
    await startChat(app, { settings: settingsFor(chatServer) });
    await send(page, 'List things');
    await expect(replies(page).locator('.text li code')).toHaveText('one');
    await stopButton(page).click();
    await turnEnded(page);

    const reply = (await historyOf(page))[1];
    expect(reply).toMatchObject({ content: '**Bold** start\n\n- item `one`', thinking: null });
    expect(reply.dialogueInfo).toMatchObject({ tokensPerSecond: 'N/A', totalTime: 'Stopped' });
    // Drawn again from the store it still renders as Markdown...
    await expect(replies(page).locator('.text strong')).toHaveText('Bold');
    // ...and with Markdown display off it reads as the model wrote it, no tags.
    await page.locator('#settings-button').click();
    await page.locator('label[for="display-markdown"]').click();
    await page.locator('#save-settings-btn').click();
    await expect(replies(page).locator('.text')).toHaveText('**Bold** start- item `one`');
    expect(await replies(page).locator('.text').innerText()).not.toContain('<');
  });
});

const FOUR_ENTRIES = [
  { role: 'user', content: 'First question', timestamp: 1_700_000_001_000 },
  { role: 'assistant', content: 'Old answer', thinking: null, timestamp: 1_700_000_002_000 },
  { role: 'user', content: 'Second question', timestamp: 1_700_000_003_000 },
  { role: 'assistant', content: 'Second answer', thinking: null, timestamp: 1_700_000_004_000 },
];

test.describe('regenerate and edit', () => {
  test('regenerate shows a new reply after the prompt, resends it and keeps the name', async ({
    app,
    page,
    chatServer,
  }) => {
    chatServer.reply({ body: ollamaStream(['Fresh ', 'answer']), contentType: NDJSON });
    await startChat(app, {
      settings: settingsFor(chatServer),
      sessions: { [SESSION_A]: chatRecord('Chat 1', { history: FOUR_ENTRIES }) },
    });
    await typePrompt(page, 'a draft that regenerate discards');

    await replies(page).first().locator('.regenerate').click();
    await turnEnded(page);

    const history = await historyOf(page);
    expect(history.map((m) => [m.role, m.content])).toEqual([
      ['user', 'First question'],
      ['assistant', 'Fresh answer'],
    ]);
    // The chat now has versions, so its messages carry their ids.
    expect(history[0]).toEqual({ ...FOUR_ENTRIES[0], id: '1' });
    // What followed the old reply is kept as a version beside the new one.
    const { tree } = (await inMemory(page, 'sessions'))[SESSION_A];
    expect(tree.messages.map(({ message }) => message.content)).toEqual([
      'Old answer',
      'Second question',
      'Second answer',
    ]);
    expect(chatRequests(chatServer)[0].json.messages).toEqual([
      { role: 'system', content: 'Be brief.' },
      { role: 'user', content: 'First question' },
    ]);
    // No new user message, so the single-prompt chat is not renamed.
    expect((await inMemory(page, 'sessions'))[SESSION_A].name).toBe('Chat 1');
    await expect(promptBox(page)).toHaveValue('');
    await expect(messages(page)).toHaveCount(2);
    await expectStoredSessions(page, (s) => s[SESSION_A].history[1]?.content === 'Fresh answer');
  });

  test('edit: unchanged, blank or cancelled answers change nothing; new text cuts and resends', async ({
    app,
    page,
    chatServer,
  }) => {
    const marked = [
      { role: 'user', content: '<b>Bold</b> &amp; <img src="x" onerror="window.__ran = 1">tail', timestamp: 1 },
      ...FOUR_ENTRIES.slice(1),
    ];
    chatServer.reply({ body: ollamaStream(['Picnic plan']), contentType: NDJSON });
    await startChat(app, {
      settings: settingsFor(chatServer),
      sessions: { [SESSION_A]: chatRecord('Chat 1', { history: marked }) },
    });
    const dialog = page.locator('#custom-modal-overlay');
    const editFirst = () => messages(page).first().locator('.edit-prompt').click();

    await editFirst();
    await expect(dialog.locator('h4')).toHaveText('编辑您的消息');
    // The plain text: tags gone, entities decoded, the image neither loaded nor run.
    await expect(dialog.locator('.modal-input')).toHaveValue('Bold & tail');
    expect(await page.evaluate(() => window.__ran)).toBeUndefined();

    for (const [answer, how] of [
      ['  Bold & tail \n', 'confirm'],
      ['   ', 'confirm'],
      ['Something new', 'cancel'],
    ]) {
      if (!(await dialog.isVisible())) await editFirst();
      await dialog.locator('.modal-input').fill(answer);
      await dialog.locator(how === 'confirm' ? '.modal-confirm-btn' : '.modal-cancel-btn').click();
      await expect(dialog).toHaveCount(0);
      expect(await historyOf(page), `${how} "${answer}"`).toEqual(marked);
    }
    expect(chatRequests(chatServer)).toHaveLength(0);

    await editFirst();
    await dialog.locator('.modal-input').fill('  Plan a picnic  ');
    await dialog.locator('.modal-confirm-btn').click();
    await turnEnded(page);
    const history = await historyOf(page);
    expect(history.map((m) => [m.role, m.content])).toEqual([
      ['user', 'Plan a picnic'],
      ['assistant', 'Picnic plan'],
    ]);
    expect(chatRequests(chatServer)[0].json.messages.at(-1)).toEqual({ role: 'user', content: 'Plan a picnic' });
    // The edited prompt is now the chat's only one, so it names the chat.
    expect((await inMemory(page, 'sessions'))[SESSION_A].name).toBe('Plan a picnic');
  });

  test('with no model chosen, regenerate and edit keep the history whole', async ({ app, page, chatServer }) => {
    await startChat(app, {
      settings: settingsFor(chatServer, { model: '' }),
      sessions: { [SESSION_A]: chatRecord('Trip', { history: FOUR_ENTRIES }) },
    });
    const mark = await toastMark(page);
    const notice = 'error: 请在设置中选择或添加一个模型';

    await replies(page).nth(1).locator('.regenerate').click();
    await expect.poll(() => toastsSince(page, mark)).toEqual([notice]);
    expect(await historyOf(page)).toEqual(FOUR_ENTRIES);

    await messages(page).nth(2).locator('.edit-prompt').click();
    await page.locator('#custom-modal-overlay .modal-input').fill('A different question');
    await page.locator('#custom-modal-overlay .modal-confirm-btn').click();
    await expect.poll(() => toastsSince(page, mark)).toEqual([notice, notice]);
    expect(await historyOf(page)).toEqual(FOUR_ENTRIES);

    await expect(messages(page)).toHaveCount(4);
    expect(chatRequests(chatServer)).toHaveLength(0);
    const stored = await expectStoredSessions(page, () => true);
    expect(stored[SESSION_A].history).toEqual(FOUR_ENTRIES);
  });
});

test.describe('while a reply is being generated', () => {
  test('further sends, regenerate, edit, switching and new chats are held off', async ({ app, page, chatServer }) => {
    const release = gate();
    chatServer.reply({ beforeHeaders: release.promise, body: ollamaStream(['Done at last']), contentType: NDJSON });
    const sessions = {
      [SESSION_A]: chatRecord('Chat 1', { history: FOUR_ENTRIES.slice(0, 2), timestamp: 1_700_000_000_000 }),
      [SESSION_B]: chatRecord('Other chat', { history: [], timestamp: 1_600_000_000_000 }),
    };
    await startChat(app, { settings: settingsFor(chatServer), sessions });
    const mark = await toastMark(page);
    await send(page, 'Long task');
    await expect(stopButton(page)).toBeVisible();

    await send(page, 'second prompt');
    await expect(promptBox(page)).toHaveValue('second prompt');

    await replies(page).first().locator('.regenerate').click();
    await messages(page).first().locator('.edit-prompt').click();
    await expect(page.locator('#custom-modal-overlay')).toHaveCount(0);

    await page.locator('#sidebar-toggle-button').click();
    await page.locator('.chat-session-list > li', { hasText: 'Other chat' }).click();
    await page.locator('.new-session-button').click();
    await expect
      .poll(() => toastsSince(page, mark))
      .toEqual(['info: AI正在回复中，请稍后切换', 'info: AI正在回复中，请稍后新建']);
    expect(await inMemory(page, 'currentSessionId')).toBe(SESSION_A);
    expect(Object.keys(await inMemory(page, 'sessions'))).toHaveLength(2);

    release.open();
    await turnEnded(page);
    expect(chatRequests(chatServer)).toHaveLength(1);
    const history = await historyOf(page);
    expect(history.map((m) => m.content)).toEqual(['First question', 'Old answer', 'Long task', 'Done at last']);
    await expect(promptBox(page)).toHaveValue('second prompt');
    expect((await inMemory(page, 'sessions'))[SESSION_B].history).toEqual([]);
  });
});
