// Conversation turns driven as a user would (typing, Enter, clicks) against
// the fake chat server, which streams its replies in real chunks.
import { test, expect } from './fixtures.mjs';
import { ollamaStream, openAIStream } from '../support/fake-chat-server.mjs';
import {
  SESSION_A, SESSION_B, settingsFor, chat, startChat, gate, promptBox, sendButton, stopButton,
  messages, replies, typePrompt, send, historyOf, sessionsInMemory, isGenerating, turnEnded,
  expectStoredSessions, chatRequests, toasts,
} from './turns-support.mjs';

const NDJSON = 'application/x-ndjson';

// Each test starts the page twice (once to reach its storage, once from the
// seeded records); on a loaded machine that alone can take many seconds.
test.describe.configure({ timeout: 90_000 });

test.describe('a completed turn', () => {
  test('streams the reply into view, then stores it with its thinking and figures', async ({ app, page, chatServer }) => {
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
    expect(storedPrompt[SESSION_A].history[0]).toEqual({ role: 'user', content: 'Trip advice?', timestamp: expect.any(Number) });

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
      messages: [{ role: 'system', content: 'Be brief.' }, { role: 'user', content: 'Trip advice?' }],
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
      tokensPerSecond: '50.0', timeToFirstToken: '0.50', totalTime: '2.00', model: 'test-model',
    });
    expect(reply.timestamp).toBe(t0 + 2000);
  });

  test('a paced reply of about two seconds gives a rate that matches its total time', async ({ app, page, chatServer }) => {
    const fragments = Array.from({ length: 8 }, (_, i) => String(i).repeat(50));
    // One line per chunk, 250 ms apart: the 400 characters take about two seconds.
    chatServer.reply({
      contentType: NDJSON, chunks: ollamaStream(fragments).split(/(?<=\n)/), firstDelayMs: 250, delayMs: 250,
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
