// Faults of the chat endpoint, injected at the fake server: each ends in a
// stored failed or stopped reply with its toast, and never in a turn stuck
// "generating".
import net from 'node:net';
import { test, expect, toastsSince } from './fixtures.mjs';
import { ollamaStream } from '../support/fake-chat-server.mjs';
import {
  SESSION_A,
  settingsFor,
  startChat,
  send,
  turnEnded,
  stopButton,
  historyOf,
  expectStoredSessions,
} from './turns-support.mjs';

test.describe.configure({ timeout: 180_000 });

async function closedPort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

const first = ollamaStream(['Partial ', 'answer']).split('\n').slice(0, 2).join('\n') + '\n';
const never = new Promise(() => {});

// [name, reply or endpoint, stop the turn?, expected stored reply content, expected toast]
const CASES = [
  ['a refused connection', { endpoint: 'closed' }, false, /^抱歉，出错了: .+/, /^error: Error: .+/],
  [
    'a connection reset mid-stream',
    { reply: { chunks: [first], destroyAfter: true } },
    false,
    /^抱歉，出错了: .+/,
    /^error: Error: .+/,
  ],
  [
    'an error status',
    { reply: { status: 503, body: JSON.stringify({ error: 'server overloaded' }) } },
    false,
    /^抱歉，出错了: server overloaded$/,
    /^error: Error: server overloaded$/,
  ],
  [
    'an error record mid-stream',
    { reply: { body: first + JSON.stringify({ error: 'CUDA out of memory' }) + '\n' } },
    false,
    /^抱歉，出错了: CUDA out of memory$/,
    /^error: Error: CUDA out of memory$/,
  ],
  [
    'a stall, then Stop',
    { reply: { chunks: [first], holdOpen: true } },
    true,
    /^Partial answer$/,
    /^info: 生成已停止$/,
  ],
  [
    'a server that never answers, then Stop',
    { reply: { beforeHeaders: never, body: '' } },
    true,
    /^已停止生成$/,
    /^info: 生成已停止$/,
  ],
  [
    'a 64 MB line',
    { reply: { chunks: Array.from({ length: 65 }, () => Buffer.alloc(1024 * 1024, 0x78)), delayMs: 0 } },
    false,
    /^抱歉，出错了: 流数据中的一行过长，已停止读取$/,
    /^error: Error: 流数据中的一行过长，已停止读取$/,
  ],
];

for (const [name, fault, stop, content, toast] of CASES) {
  test(`${name} ends in a stored reply and a toast`, async ({ app, page, chatServer }) => {
    const endpoint =
      fault.endpoint === 'closed' ? `http://127.0.0.1:${await closedPort()}/api/chat` : chatServer.endpoint;
    if (fault.reply) chatServer.reply({ contentType: 'application/x-ndjson', ...fault.reply });
    await startChat(app, { settings: settingsFor(null, { apiEndpoint: endpoint }) });
    await send(page, 'Hello');
    if (stop) {
      await expect(stopButton(page)).toBeVisible();
      if (fault.reply.chunks)
        await expect(page.locator('.chat-list > .message.incoming .text')).toContainText('Partial');
      await stopButton(page).click();
    }
    await turnEnded(page);
    const reply = (await historyOf(page))[1];
    expect(reply.role).toBe('assistant');
    expect(reply.content).toMatch(content);
    await expectStoredSessions(page, (s) => s[SESSION_A].history[1]?.content === reply.content);
    await expect.poll(async () => (await toastsSince(page)).some((t) => toast.test(t))).toBe(true);
    // The next turn works.
    chatServer.reply({ body: ollamaStream(['Back again.']) });
    if (fault.endpoint === 'closed') return;
    await send(page, 'Again?');
    await expect.poll(async () => (await historyOf(page)).length).toBe(4);
    await turnEnded(page);
    expect((await historyOf(page))[3].content).toBe('Back again.');
  });
}

test('invalid UTF-8 in a reply is drawn with replacement characters and the turn completes', async ({
  app,
  page,
  chatServer,
}) => {
  const body = Buffer.concat([
    Buffer.from('{"message":{"content":"caf'),
    Buffer.from([0xc3, 0x28, 0xff]),
    Buffer.from('e"},"done":false}\n{"message":{"content":""},"done":true}\n'),
  ]);
  chatServer.reply({ chunks: [body.subarray(0, 30), body.subarray(30)], contentType: 'application/x-ndjson' });
  await startChat(app, { settings: settingsFor(chatServer) });
  await send(page, 'Hello');
  await turnEnded(page);
  expect((await historyOf(page))[1].content).toBe('caf\uFFFD(\uFFFDe');
});
