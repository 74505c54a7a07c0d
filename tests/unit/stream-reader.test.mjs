// The stream reader against real Response bodies cut into real chunks.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fc from 'fast-check';
import { readStreamEvents, LineSplitter, LINE_TOO_LONG } from '../../src/public/scripts/engine/stream-reader.js';
import { ollamaThinkingStream } from '../support/wire/ollama.mjs';
import { llamaCppStream } from '../support/wire/llama-cpp.mjs';
import { vllmStream } from '../support/wire/vllm.mjs';
import { cutBytes } from '../support/fake-chat-server.mjs';

function bodyOf(chunks) {
  return new Response(
    new ReadableStream({
      start(controller) {
        for (const chunk of chunks) controller.enqueue(chunk);
        controller.close();
      },
    }),
  ).body;
}

// Offsets anywhere in the body, each byte offset at most once.
const cut = (bytes, cuts) => cutBytes(bytes, [...new Set(cuts.map((c) => c % (bytes.length + 1)))]);

async function collect(body, options) {
  const events = [];
  for await (const event of readStreamEvents(body, options)) events.push(event);
  return events;
}

// The reply the events add up to.
function replyOf(events) {
  const reply = { answer: '', reasoning: '', stats: null, errors: [], done: 0 };
  for (const e of events) {
    if (e.type === 'answer') reply.answer += e.text;
    else if (e.type === 'reasoning') reply.reasoning += e.text;
    else if (e.type === 'stats') reply.stats = { ...reply.stats, ...e.stats };
    else if (e.type === 'error') reply.errors.push(e.message);
    else if (e.type === 'done') reply.done++;
  }
  return reply;
}

const thinking = ['用户想知道', '天空的颜色 🌍'];
const answer = ['Blue', ', because of ', 'Rayleigh scattering.'];

const SERVERS = [
  [
    'Ollama',
    ollamaThinkingStream({ thinking, answer, evalCount: 282, evalDuration: 4_535_599_000 }),
    { tokensPerSecond: 282 / 4.535599, completionTokens: 282, promptTokens: 26 },
    1,
  ],
  [
    'llama.cpp',
    llamaCppStream({ reasoning: thinking, answer, predictedPerSecond: 61.9, predicted: 282 }),
    { tokensPerSecond: 61.9, promptTokens: 26 },
    1,
  ],
  [
    'vLLM',
    vllmStream({ reasoning: thinking, answer, completionTokens: 120 }),
    { completionTokens: 120, promptTokens: 26 },
    1,
  ],
];

test("each server's stream gives its reasoning, answer and figures, whatever the chunking", async (t) => {
  for (const [server, text, stats, done] of SERVERS) {
    await t.test(server, async () => {
      const bytes = new TextEncoder().encode(text);
      await fc.assert(
        fc.asyncProperty(fc.array(fc.nat(), { maxLength: 40 }), async (cuts) => {
          const reply = replyOf(await collect(bodyOf(cut(bytes, cuts))));
          assert.equal(reply.reasoning, thinking.join(''));
          assert.equal(reply.answer, answer.join(''));
          assert.equal(reply.done, done);
          assert.deepEqual(reply.errors, []);
          assert.equal(Object.keys(reply.stats).sort().join(), Object.keys(stats).sort().join());
          for (const key of Object.keys(stats)) assert.ok(Math.abs(reply.stats[key] - stats[key]) < 1e-9, key);
        }),
        { numRuns: 60 },
      );
    });
  }
});

test('reasoning comes before the answer in the event order', async () => {
  const events = await collect(
    bodyOf([new TextEncoder().encode(ollamaThinkingStream({ thinking: ['a'], answer: ['b'] }))]),
  );
  assert.deepEqual(
    events.filter((e) => e.type === 'reasoning' || e.type === 'answer').map((e) => e.type),
    ['reasoning', 'answer'],
  );
});

test('failures, odd lines and a last line without a line feed', async (t) => {
  const enc = (s) => new TextEncoder().encode(s);
  await t.test('an error record in a 200 body is an error event', async () => {
    const events = await collect(bodyOf([enc('{"message":{"content":"Hi"}}\n{"error":"model ran out of memory"}\n')]));
    assert.deepEqual(
      events.map((e) => e.type),
      ['answer', 'error'],
    );
    assert.equal(events[1].message, 'model ran out of memory');
  });
  await t.test('event names and comments are invalid lines, blank lines nothing', async () => {
    const events = await collect(
      bodyOf([enc('event: ping\n\n: comment\r\ndata: {"choices":[{"delta":{"content":"x"}}]}\r\n\r\n')]),
    );
    assert.deepEqual(
      events.map((e) => e.type),
      ['invalid', 'invalid', 'answer'],
    );
  });
  await t.test('a whole JSON object without a line feed still counts', async () => {
    const events = await collect(bodyOf([enc('{"message":{"content":"whole"},"done":true}')]));
    assert.deepEqual(replyOf(events).answer, 'whole');
  });
  await t.test('invalid UTF-8 becomes replacement characters, not a failure', async () => {
    const bytes = new Uint8Array([...enc('{"message":{"content":"a'), 0xff, 0xfe, ...enc('b"}}\n')]);
    assert.equal(replyOf(await collect(bodyOf([bytes]))).answer, 'a\uFFFD\uFFFDb');
  });
  await t.test('a line over the cap fails clearly instead of growing without end', async () => {
    const chunks = Array.from({ length: 10 }, () => enc('x'.repeat(1000)));
    await assert.rejects(collect(bodyOf(chunks), { maxLineChars: 5000 }), { message: LINE_TOO_LONG });
  });
  await t.test('an aborted signal stops the reading', async () => {
    const controller = new AbortController();
    controller.abort();
    await assert.rejects(collect(bodyOf([enc('{"message":{"content":"x"}}\n')]), { signal: controller.signal }), {
      name: 'AbortError',
    });
  });
});

test('a long line costs time in proportion to its length', () => {
  // 4 MB in 16 KB pieces: re-splitting the whole pending line on every piece
  // would scan about 500 MB; the splitter scans each byte once.
  const splitter = new LineSplitter();
  const piece = 'y'.repeat(16 * 1024);
  let lines = [];
  for (let i = 0; i < 256; i++) lines = lines.concat(splitter.push(piece));
  lines = lines.concat(splitter.push('\nnext'));
  assert.equal(lines.length, 1);
  assert.equal(lines[0].length, 256 * 16 * 1024);
  assert.equal(splitter.rest(), 'next');
});
