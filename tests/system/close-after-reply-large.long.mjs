// Closing the window the moment a reply ends, on a profile of about 200 MB
// whose chats keep versions of their replies: the last save then shares the
// database with hundreds of megabytes and a record of version 2, and must
// still be there after the restart. The profile is written before the start
// that is tested, in the form Kestry keeps it (one record per chat).
//
// Slow (minutes): `make test-long` runs it, not `make test`.
//   node --test tests/system/close-after-reply-large.long.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { waitFor } from './harness.mjs';
import { startWebDriven, sendPrompt, shownChat } from './webdriver.mjs';
import { openDesktop, closeAndExpectExit, chatPosts } from './opening.mjs';
import { ollamaStream } from '../support/fake-chat-server.mjs';
import { seedHistory } from '../support/history-seed.mjs';

const MODEL = 'close-model';
const VERSIONS = 2;
// The most messages a request may carry.
const CONTEXT = 100;
const PROMPT = 'Name three rivers';
const REPLY_FRAGMENTS = ['1. The Nile\n', '2. The Amazon\n', '3. The Yangtze'];
const NEXT_PROMPT = 'And a fourth?';

const SEED = `const done = arguments[arguments.length - 1];
  (${seedHistory})(arguments[0]).then(done, (error) => done({ error: String(error) }));`;

// What the database holds: the chats' keys, and the current chat's record
// with its messages put back from the blocks a long chat keeps them in.
const STORED = `const [current] = arguments;
  const done = arguments[arguments.length - 1];
  const open = indexedDB.open('kestry', 1);
  open.onerror = () => done({ error: String(open.error) });
  open.onsuccess = () => {
    const db = open.result;
    const store = db.transaction('items', 'readonly').objectStore('items');
    const keys = store.getAllKeys();
    const record = store.get('kestry-chat:' + current);
    record.onsuccess = () => {
      const chat = JSON.parse(record.result);
      const blockKeys = chat.kestryBlocks ?? [];
      const blocks = blockKeys.map((key) => store.get(key));
      const finish = () => {
        db.close();
        const byId = new Map(blocks.flatMap((block) => JSON.parse(block.result)).map((m) => [m.id, m]));
        const whole = (stub) => (blockKeys.length > 0 ? byId.get(stub.id) : stub);
        chat.history = chat.history.map(whole);
        if (chat.tree) chat.tree.messages = chat.tree.messages.map((entry) => ({ ...entry, message: whole(entry.message) }));
        done({ chats: keys.result.filter((key) => String(key).startsWith('kestry-chat:')).length,
               blocks: blockKeys.length, chat });
      };
      if (blocks.length === 0) finish();
      else blocks.at(-1).onsuccess = finish;
    };
  };`;

// The current chat is the one whose record the last save writes: a chat of
// 50 messages, and the largest one (500 messages, 1,500 with the versions).
const CASES = [
  { name: 'a profile of 200 MB with versions', megabytes: 200, current: 'newest' },
  { name: 'a profile of 200 MB with versions, its largest chat open', megabytes: 200, current: 'largest' },
];

for (const { name, megabytes, current } of CASES) {
  test(`a reply that has just ended is there after closing at once and starting again, on ${name}`, async (t) => {
    const opened = await openDesktop(t, {
      name: `close-after-reply-${megabytes}mb-${current}`,
      server: true,
      window: 'kestry',
    });
    const { server, session } = opened;
    let { kestry, page, id } = opened;
    await page.manage().setTimeouts({ script: 600000 });
    const seeded = await page.executeAsyncScript(SEED, {
      megabytes,
      endpoint: server.endpoint,
      model: MODEL,
      layout: 'per-chat',
      versions: VERSIONS,
      current,
      // More of the chat goes with each request than the last 20 messages.
      settings: { maxContextLength: CONTEXT },
    });
    assert.equal(seeded.error, undefined, seeded.error);
    t.diagnostic(
      `seeded ${seeded.chats} chats, ${seeded.messages} messages, ${(seeded.chars / 2 ** 20).toFixed(0)} MB`,
    );
    await closeAndExpectExit(session, kestry, id, { what: 'the run that seeded the profile' });

    // The start under test: the current chat is drawn with its versions.
    ({ kestry, page, id } = await startWebDriven(session, { timeout: 180000 }));
    await waitFor(async () => (await shownChat(page)).length === seeded.path.length, {
      timeout: 180000,
      what: 'the seeded chat',
    });
    const counts = await page.executeScript(
      "return [...document.querySelectorAll('.chat-list > .message .version-count')].map((e) => e.textContent);",
    );
    const replies = seeded.path.filter(([role]) => role === 'assistant').length;
    assert.deepEqual(counts, Array(replies).fill(`${VERSIONS + 1} / ${VERSIONS + 1}`));

    // Closed the moment the server has written the reply's last byte.
    let replyEnded;
    const ended = new Promise((resolve) => {
      replyEnded = resolve;
    });
    server.reply({
      contentType: 'application/x-ndjson',
      chunks: [
        ...ollamaStream(REPLY_FRAGMENTS).split(/(?<=\n)/),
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
    await closeAndExpectExit(session, kestry, id, { what: 'the run closed after the reply' });

    ({ kestry, page } = await startWebDriven(session, { timeout: 180000 }));
    const reply = REPLY_FRAGMENTS.join('');
    const shown = await waitFor(
      async () => {
        const chat = await shownChat(page);
        return chat.length === seeded.path.length + 2 && chat.at(-1)[1] !== '' ? chat : null;
      },
      { timeout: 180000, what: 'the stored chat with the last reply' },
    );
    assert.deepEqual(shown.slice(-2), [
      ['user', PROMPT],
      [
        'assistant',
        REPLY_FRAGMENTS.map((line) => line.replace(/^\d+\. /, ''))
          .join('')
          .trim(),
      ],
    ]);

    // Every chat is still stored, and the current one kept its versions and
    // gained the turn on its path.
    await page.manage().setTimeouts({ script: 120000 });
    const stored = await page.executeAsyncScript(STORED, seeded.current);
    assert.equal(stored.error, undefined, stored.error);
    assert.equal(stored.chats, seeded.chats);
    assert.equal(stored.chat.version, 2);
    // The largest chat keeps its messages in blocks of their own.
    assert.equal(stored.blocks > 0, current === 'largest');
    assert.equal(stored.chat.tree.messages.length, replies * VERSIONS);
    // A save moves inline images into records of their own and leaves an
    // empty src with the place it went.
    const cutImages = (content) => content.replace(/src="data:[^"]*"/g, 'src=""');
    assert.deepEqual(
      stored.chat.history.map((m) => [m.role, m.content]),
      [...seeded.path.map(([role, content]) => [role, cutImages(content)]), ['user', PROMPT], ['assistant', reply]],
    );
    assert.deepEqual(
      stored.chat.history.map((m) => (m.kestryImages ?? []).length),
      [...seeded.path.map(([, content]) => (content.match(/src="data:/g) ?? []).length), 0, 0],
    );

    // The next request carries the path's last CONTEXT messages, the last
    // reply included.
    server.reply({ contentType: 'application/x-ndjson', body: ollamaStream(['The Mississippi']) });
    await sendPrompt(page, NEXT_PROMPT);
    const request = await waitFor(() => chatPosts(server)[1], {
      timeout: 60000,
      what: 'the request after the restart',
    });
    const conversation = request.json.messages.filter((m) => m.role !== 'system');
    const sent = [...seeded.path, ['user', PROMPT], ['assistant', reply], ['user', NEXT_PROMPT]].slice(-CONTEXT);
    assert.equal(conversation.length, sent.length);
    // The replies on the path go, not the versions off it.
    assert.deepEqual(
      conversation.filter((m) => m.role === 'assistant').map((m) => m.content),
      sent.filter(([role]) => role === 'assistant').map(([, content]) => content),
    );
    assert.deepEqual(conversation.slice(-3), [
      { role: 'user', content: PROMPT },
      { role: 'assistant', content: reply },
      { role: 'user', content: NEXT_PROMPT },
    ]);
    assert.ok(kestry.running, `kestry exited: ${kestry.stderr}`);
  });
}
