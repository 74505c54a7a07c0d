// Closing the window right after a reply must not lose it: the page's writes
// reach its database in the background, and the program used to destroy the
// window (and the page with them) at once. The history before the turn is
// about 300 kB, so that the last save is not a tiny write; a history of tens
// of megabytes cannot be drawn by the page in this harness in useful time.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { waitFor } from './harness.mjs';
import { startWebDriven, sendPrompt, finishedReply, shownChat } from './webdriver.mjs';
import { openDesktop, closeAndExpectExit, chatPosts } from './opening.mjs';
import { ollamaStream } from '../support/fake-chat-server.mjs';

const MODEL = 'close-model';
const SEED_PROMPT = 'Write a long text';
// About 300 kB of plain paragraphs, sent as one line of the stream.
const SEED_REPLY = Array.from(
  { length: 300 },
  (_, i) => `Paragraph ${i}. ${'lorem ipsum dolor sit amet '.repeat(38)}`,
).join('\n\n');
const PROMPT = 'Name three rivers';
const REPLY_FRAGMENTS = ['1. The Nile\n', '2. The Amazon\n', '3. The Yangtze'];
const NEXT_PROMPT = 'And a fourth?';

test('a reply that has just ended is there after closing at once and starting again', async (t) => {
  const opened = await openDesktop(t, { name: 'close-after-reply', server: true, window: 'kestry', model: MODEL });
  const { server, session, id } = opened;
  let { kestry, page } = opened;

  server.reply({ contentType: 'application/x-ndjson', body: ollamaStream([SEED_REPLY]) });
  await sendPrompt(page, SEED_PROMPT);
  // The long reply is drawn whole before the turn is over.
  const seed = await finishedReply(page, 1, { timeout: 180000 });
  assert.ok(seed.endsWith(SEED_REPLY.slice(-200).trim()), 'the seed reply is shown to its end');
  assert.equal(chatPosts(server).length, 1);

  // The last piece of the reply is a marker the server reaches once every
  // byte before it has been written; the window is closed right then, as a
  // user would who closes the moment the answer is complete.
  let replyEnded;
  const ended = new Promise((resolve) => {
    replyEnded = resolve;
  });
  const chunks = ollamaStream(REPLY_FRAGMENTS).split(/(?<=\n)/);
  server.reply({
    contentType: 'application/x-ndjson',
    chunks: [
      ...chunks,
      {
        then(resume) {
          replyEnded();
          resume();
        },
      },
    ],
    delayMs: 30,
  });
  await sendPrompt(page, PROMPT);
  await ended;
  await closeAndExpectExit(session, kestry, id, { what: 'the first run' });

  // Second run: the next request carries the whole history, the last reply
  // included.
  ({ kestry, page } = await startWebDriven(session));
  const shown = await waitFor(
    async () => {
      const chat = await shownChat(page);
      return chat.length === 4 && chat[3][1] !== '' ? chat : null;
    },
    { timeout: 180000, what: 'the stored chat' },
  );
  assert.deepEqual(shown.slice(2), [
    ['user', PROMPT],
    [
      'assistant',
      REPLY_FRAGMENTS.map((line) => line.replace(/^\d+\. /, ''))
        .join('')
        .trim(),
    ],
  ]);
  server.reply({ contentType: 'application/x-ndjson', body: ollamaStream(['The Mississippi']) });
  await sendPrompt(page, NEXT_PROMPT);
  const request = await waitFor(() => chatPosts(server)[2], { timeout: 60000, what: 'the request of the second run' });

  const conversation = request.json.messages.filter((m) => m.role !== 'system');
  assert.equal(conversation.length, 5, JSON.stringify(conversation.map((m) => [m.role, m.content.length])));
  assert.deepEqual(conversation.slice(2), [
    { role: 'user', content: PROMPT },
    { role: 'assistant', content: REPLY_FRAGMENTS.join('') },
    { role: 'user', content: NEXT_PROMPT },
  ]);
  assert.equal(conversation[1].content, SEED_REPLY);
  assert.ok(kestry.running, `kestry exited: ${kestry.stderr}`);
});
