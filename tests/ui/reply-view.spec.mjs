// One reply view: what a streamed reply shows at every frame equals a full
// rendering of the text so far, the finished reply is the same DOM as the
// stored one drawn after a restart, math renders in its four forms, and
// auto-scroll gives way to a user who scrolls up.
import fs from 'node:fs';
import fc from 'fast-check';
import { test, expect, expectToast } from './fixtures.mjs';
import { ollamaStream } from '../support/fake-chat-server.mjs';
import { ollamaThinkingStream } from '../support/wire/ollama.mjs';
import { openDataManagement } from './settings-support.mjs';
import { openSidebar, row } from './sessions-support.mjs';
import {
  settingsFor,
  startChat,
  send,
  replies,
  turnEnded,
  gate,
  expectStoredSessions,
  SESSION_A,
} from './turns-support.mjs';
import { CHUNK_BLOCKS, GROUP_CHUNKS } from '../../src/public/scripts/view/block-chunks.js';

// Markdown pieces that reach back over earlier text or stay open: lists,
// tables, quotes, code fences, math blocks, raw HTML blocks, link reference
// definitions and a late </think>; and markup that leaves the HTML parser
// somewhere other than where it began: an unfinished tag, an open comment,
// an open table or raw-text element, entities and misnested inline tags.
const PIECES = [
  'A paragraph with **bold**, `code $x$` and $a^2$ inline.',
  'Line one\nline two, softly broken.',
  '- one\n- two\n  - nested',
  '1. first\n2. second',
  '| a | b |\n|---|---|\n| 1 | 2 |',
  '> quoted\n> still quoted',
  '```js\nconst x = 1 < 2;\n```',
  '```\nunclosed fence',
  '~~~ py<b>&amp; extra\nprint("&amp; <i>")\n~~~',
  '$$\nx^2 + y^2\n$$',
  '$$\nstill open',
  '\\[\nE = mc^2\n\\]',
  'Inline \\(a+b\\) and \\[c\\] math; $5 and $10 stay prices.',
  '<details>\n<summary>More</summary>\n\nInside **details**\n\n</details>',
  '<div>\nopen block',
  '<div class="note">\n\n**inside** a div\n\n</div>',
  '<table>\n<tr><td>cell</td></tr>\n</table>',
  '<table>\n<tr><td>open cell',
  '<details',
  '<div class="unclosed',
  '<!-- a comment\n\nstill the comment -->',
  '<!-- open comment',
  '<p>open paragraph',
  '<textarea>raw <b>text</b>',
  'Inline <b>bold <i>nested</b> misnested</i> tags.',
  '~~~~ {.py #id} odd`info & <x>\ncode ~~~\n~~~~',
  '```` weird ``` info\nnot a fence\n````',
  'Entities: &amp; &lt;b&gt; &#x3C;i> &nbsp &copy; &#60;details&#62; &bogus;',
  '<think>',
  'See [the docs][ref] and [a link](https://example.com/x).',
  '[ref]: https://example.com/ref',
  '## A heading',
  'Setext title\n===',
  '---',
  '<think>planning the answer',
  '</think>',
  'Tail words',
];

const pieceArbitrary = fc.constantFrom(...PIECES);
const randomSeed = () => (Math.random() * 0x100000000) | 0;
// A chunk's worth of short paragraphs or fewer goes first in some texts, and
// about a group's worth in others, so that the pieces after them meet the boundaries where
// a reply's blocks are put in chunks and the chunks in groups.
const docArbitrary = fc
  .tuple(
    fc.oneof(
      { arbitrary: fc.nat({ max: CHUNK_BLOCKS + 6 }), weight: 3 },
      {
        arbitrary: fc.integer({ min: CHUNK_BLOCKS * GROUP_CHUNKS - 14, max: CHUNK_BLOCKS * GROUP_CHUNKS + 16 }),
        weight: 1,
      },
    ),
    fc.array(fc.tuple(pieceArbitrary, fc.constantFrom('\n', '\n\n', '', ' ')), { minLength: 1, maxLength: 7 }),
    fc.array(fc.nat(), { minLength: 1, maxLength: 12 }),
  )
  .map(([paragraphs, parts, cuts]) => {
    const filler = Array.from({ length: paragraphs }, (_, i) => `Paragraph ${i}.\n\n`).join('');
    const text = filler + parts.map(([piece, joiner]) => piece + joiner).join('');
    const points = [...new Set(cuts.map((c) => c % (text.length + 1)))].sort((a, b) => a - b);
    return { text, points: [...points, text.length] };
  });

// Puts window.__compare(text, points, reasoningEvery, viaFrames) into the
// page: it streams `text` cut at `points` into one reply view and compares
// what it shows with a fresh full rendering, returning the first difference
// (or null). Without viaFrames each piece is drawn at once (as at the end of
// a turn) and must show the text so far. With it the page's animation frames
// are run by hand, one after each piece: a draw is planned at one frame and
// put in at a later one, while more pieces arrive, and what each frame shows
// must equal a full rendering of the text it has drawn; the last piece is
// then drawn at once.
async function installCompare(page) {
  await page.evaluate(async () => {
    const [view, markdown, messages, think, rules, math, chunks] = await Promise.all([
      import('/src/public/scripts/view/reply-view.js'),
      import('/src/public/scripts/view/markdown.js'),
      import('/src/public/scripts/view/messages.js'),
      import('/src/public/scripts/engine/think.js'),
      import('/src/public/scripts/engine/turn-rules.js'),
      import('/src/public/scripts/view/math.js'),
      import('/src/public/scripts/view/block-chunks.js'),
    ]);
    const { data: state } = await import('/src/public/scripts/store/state.js');
    state.settings = { displayMarkdown: true, showThinkingProcess: true, syntaxHighlighting: true, autoScroll: false };
    markdown.configureMarked();
    // The first difference between the element and a full rendering of
    // `content` and `thinking`, or null.
    const differs = (element, at, content, thinking) => {
      const full = document.createElement('div');
      markdown.fillMarkdown(full, content === '' ? ' ' : content);
      messages.addStreamedCopyButtons(full);
      chunks.chunkChildren(full);
      const shown = element.querySelector('.message-content > .text').innerHTML;
      if (shown !== full.innerHTML) return { at, content, shown, expected: full.innerHTML };
      const block = element.querySelector('.thinking-content');
      if (thinking) {
        // As a stored message's thinking is drawn: the cleaned nodes
        // themselves, never their markup parsed a second time.
        const expected = document.createElement('div');
        expected.append(markdown.renderMarkdownNodes(thinking));
        math.renderMath(expected);
        chunks.chunkChildren(expected);
        if (!block || block.innerHTML !== expected.innerHTML)
          return { at, content, thinking: true, shown: block?.innerHTML, expected: expected.innerHTML };
      } else if (block) {
        return { at, content, thinking: true, shown: block.innerHTML, expected: '(no block)' };
      }
      return null;
    };
    window.__framesWithKeptBlocks = 0;
    window.__framesDrawnLate = 0;
    window.__compare = (text, points, reasoningEvery, viaFrames = false) => {
      const element = messages.createPlaceholderElement();
      const painter = new view.ReplyPainter(element);
      const frames = [];
      let frameTime = 0;
      const pageFrame = window.requestAnimationFrame;
      const pageCancel = window.cancelAnimationFrame;
      if (viaFrames) {
        window.requestAnimationFrame = (callback) => frames.push(callback);
        window.cancelAnimationFrame = (id) => (frames[id - 1] = null);
      }
      try {
        painter.start();
        let drawnRaw = '';
        let drawnReasoning = '';
        for (const at of points) {
          const raw = text.slice(0, at);
          const reasoning = reasoningEvery ? raw.slice(0, Math.floor(at / reasoningEvery)) : '';
          painter.add(raw.slice(drawnRaw.length), reasoning.slice(drawnReasoning.length));
          [drawnRaw, drawnReasoning] = [raw, reasoning];
          painter.update();
          const parts = think.parseThinkContent(raw);
          if (viaFrames && at !== points.at(-1)) {
            frameTime += 17;
            const due = frames.splice(0);
            for (const callback of due) callback?.(frameTime);
            if (!painter.textView) continue;
            if (painter.textView.text !== parts.content) window.__framesDrawnLate++;
            const thinking = painter.thinkingView ? painter.thinkingView.text : null;
            const difference = differs(element, at, painter.textView.text, thinking);
            if (difference) return difference;
            continue;
          }
          painter.finish();
          if (painter.textView?.keptNodes > 0) window.__framesWithKeptBlocks++;
          const difference = differs(element, at, parts.content, rules.joinThinking(reasoning, parts.thinking));
          if (difference) return difference;
        }
        return null;
      } finally {
        window.requestAnimationFrame = pageFrame;
        window.cancelAnimationFrame = pageCancel;
      }
    };
  });
}

for (const viaFrames of [false, true]) {
  test(`every frame of a streamed reply equals a full rendering of the text ${viaFrames ? 'it has drawn, drawn at frames' : 'so far'}`, async ({
    app,
    page,
  }) => {
    await app.open();
    await installCompare(page);
    // A random seed each run, or KESTRY_PROPERTY_SEED's; a failure names
    // its seed, and a fixed case goes into FOUND_CASES below.
    const runs = Number(process.env.KESTRY_PROPERTY_RUNS ?? 300);
    const seed = process.env.KESTRY_PROPERTY_SEED ? Number(process.env.KESTRY_PROPERTY_SEED) : randomSeed();
    test.setTimeout(Math.max(60_000, runs * 500));
    const details = await fc.check(
      fc.asyncProperty(docArbitrary, fc.constantFrom(0, 1, 3, 7), async ({ text, points }, reasoningEvery) => {
        const difference = await page.evaluate(({ t, p, r, f }) => window.__compare(t, p, r, f), {
          t: text,
          p: points,
          r: reasoningEvery,
          f: viaFrames,
        });
        expect(difference).toBeNull();
      }),
      { numRuns: runs, seed },
    );
    if (details.failed) {
      const [{ text, points }, reasoningEvery] = details.counterexample;
      throw new Error(
        `KESTRY_PROPERTY_SEED=${seed} fails after ${details.numRuns} runs:\n` +
          JSON.stringify({ text, points, reasoningEvery }) +
          `\n${details.errorInstance?.message ?? String(details.errorInstance)}`,
      );
    }
    console.log(`${runs} cases passed, KESTRY_PROPERTY_SEED=${seed}`);
    // The comparison is only worth something if frames really kept blocks,
    // and, drawn at frames, if some frames showed less than had arrived.
    const counts = await page.evaluate(() => [window.__framesWithKeptBlocks, window.__framesDrawnLate]);
    expect(counts[0]).toBeGreaterThan(100);
    if (viaFrames) expect(counts[1]).toBeGreaterThan(100);
  });
}

// A draw is planned at one frame and put in at the next; a library that
// loads in between finishes only what is already in the page, so the
// planned nodes are finished as they go in. The code and the formula here
// are in blocks that are kept, never drawn again.
for (const [name, reply, drawn] of [
  ['highlight', '```js\nconst a = 1;\n```\n\nAfter.\n\nmore', 'pre code span[class^="hljs-"]'],
  ['math', '$$\nx^2\n$$\n\nAfter.\n\nmore', '.katex'],
]) {
  test(`${name === 'math' ? 'KaTeX' : 'highlight.js'} loading between a draw's plan and its frame still finishes it`, async ({
    app,
    page,
  }) => {
    await app.open();
    const found = await page.evaluate(
      async ({ name, reply, drawn }) => {
        const [view, messages, libraries, markdown] = await Promise.all([
          import('/src/public/scripts/view/reply-view.js'),
          import('/src/public/scripts/view/messages.js'),
          import('/src/public/scripts/view/libraries.js'),
          import('/src/public/scripts/view/markdown.js'),
        ]);
        const { data: state } = await import('/src/public/scripts/store/state.js');
        state.settings = { ...state.settings, displayMarkdown: true, syntaxHighlighting: true, autoScroll: false };
        markdown.configureMarked();
        const element = messages.createPlaceholderElement();
        document.querySelector('.chat-list').append(element);
        const frames = [];
        window.requestAnimationFrame = (callback) => frames.push(callback);
        const painter = new view.ReplyPainter(element);
        const frame = (time) => {
          for (const callback of frames.splice(0)) callback(time);
        };
        painter.start();
        painter.add('Start.\n\n');
        painter.update();
        frame(1000);
        // The next frame, 17 ms on, plans the draw; a later one puts it in.
        painter.add(reply);
        painter.update();
        frame(1017);
        const planned = { inPage: element.querySelector('pre, [data-math]') !== null, frames: frames.length };
        await libraries.loadLibrary(name);
        for (let time = 1034; frames.length > 0 && time < 2000; time += 17) frame(time);
        return { planned, finished: element.querySelector(drawn) !== null, kept: painter.textView.keptNodes };
      },
      { name, reply, drawn },
    );
    expect(found).toEqual({ planned: { inPage: false, frames: 1 }, finished: true, kept: 4 });
  });
}

// What reaches back over earlier text, cut at every point of itself, with
// kept blocks before it: each frame still equals a full rendering.
test('a link definition, a carriage return or a closing think tag split between fragments', async ({ app, page }) => {
  await app.open();
  await installCompare(page);
  const cases = [
    ['See [the docs][ref].\n\nMore.\n\n', '[ref]: https://example.com/ref', '\n\nAfter.'],
    ['Para one.\n\nPara two.\n\n', '\r\n', 'Three.\n\nFour.'],
    ['<think>plan\n\nsteps\n\n', '</think>', '\n\nAnswer **bold**.\n\nMore.'],
  ];
  for (const [before, reaching, after] of cases) {
    const text = before + reaching + after;
    for (let cut = before.length - 1; cut <= before.length + reaching.length; cut++) {
      const difference = await page.evaluate(({ t, p }) => window.__compare(t, p, 0), {
        t: text,
        p: [before.length - 1, cut, text.length],
      });
      expect(difference, JSON.stringify([text, cut])).toBeNull();
    }
  }
});

// Texts the property tests once found, with their cut points and how often
// the reasoning field gives a character; each is replayed as it failed,
// drawn at once and drawn at frames.
const FOUND_CASES = [
  {
    text:
      'Paragraph 0.\n\nParagraph 1.\n\nParagraph 2.\n\nParagraph 3.\n\nParagraph 4.\n\n<details>\n<summary>More</summary>\n\n' +
      'Inside **details**\n\n</details>\n```\nunclosed fence<think>planning the answer\n\n~~~ py<b>&amp; extra\n' +
      'print("&amp; <i>")\n~~~</think>Tail words\n',
    points: [0, 234, 244],
    reasoningEvery: 3,
  },
];

test('texts the property tests found draw as a full rendering at every cut', async ({ app, page }) => {
  await app.open();
  await installCompare(page);
  for (const { text, points, reasoningEvery } of FOUND_CASES) {
    for (const viaFrames of [false, true]) {
      const difference = await page.evaluate(({ t, p, r, f }) => window.__compare(t, p, r, f), {
        t: text,
        p: points,
        r: reasoningEvery,
        f: viaFrames,
      });
      expect(difference, JSON.stringify({ text, points, viaFrames })).toBeNull();
    }
  }
});

// A found case stopped at each of its cuts, as a user would stop it: the
// stopped reply, the chat after a restart, and the chat after an export,
// a clear and an import all show what a full rendering of the kept text
// shows. The reasoning field carries every reasoningEvery-th character.
test('a reply stopped at a found cut shows a full rendering, after a restart and after an export and import', async ({
  app,
  page,
  chatServer,
}) => {
  test.setTimeout(180_000);
  const record = (message) =>
    JSON.stringify({ model: 'test-model', created_at: '2026-12-15T10:00:00Z', message, done: false }) + '\n';
  for (const { text, points, reasoningEvery } of FOUND_CASES) {
    for (const cut of points.filter((at) => at > 0 && at < text.length)) {
      const upTo = (at) => (reasoningEvery ? text.slice(0, Math.floor(at / reasoningEvery)) : '');
      let body = '';
      for (const [from, to] of [0, ...points.filter((at) => at > 0 && at <= cut)].map((at, i, all) => [
        at,
        all[i + 1],
      ])) {
        if (to === undefined) break;
        const reasoning = upTo(to).slice(upTo(from).length);
        if (reasoning !== '') body += record({ role: 'assistant', content: '', thinking: reasoning });
        body += record({ role: 'assistant', content: text.slice(from, to) });
      }
      const never = gate();
      chatServer.reply({ contentType: 'application/x-ndjson', chunks: [body, never.promise], holdOpen: true });
      await startChat(app, {
        settings: settingsFor(chatServer, { autoScroll: false }),
        sessions: { [SESSION_A]: { name: 'Found case', history: [], pinned: false, timestamp: 1_700_000_000_000 } },
      });
      await send(page, 'Go');
      // The full rendering of what the stopped reply keeps, drawn in the page.
      const expected = () =>
        page.evaluate(
          async ({ raw, reasoning }) => {
            const [messages, think, rules] = await Promise.all([
              import('/src/public/scripts/view/messages.js'),
              import('/src/public/scripts/engine/think.js'),
              import('/src/public/scripts/engine/turn-rules.js'),
            ]);
            // These copies of the modules draw with the page's settings.
            const [{ data: state }, markdown] = await Promise.all([
              import('/src/public/scripts/store/state.js'),
              import('/src/public/scripts/view/markdown.js'),
            ]);
            state.settings = window.kestry.state.settings;
            markdown.configureMarked();
            const { content } = think.parseThinkContent(raw);
            const message = {
              role: 'assistant',
              content: content.trim() === '' ? '已停止生成' : content,
              thinking: rules.joinThinking(reasoning, null),
              timestamp: 0,
            };
            const element = messages.createMessageElement(message, 1);
            return {
              text: element.querySelector('.message-content > .text').innerHTML,
              thinking: element.querySelector('.thinking-content')?.innerHTML ?? null,
            };
          },
          { raw: text.slice(0, cut), reasoning: upTo(cut) },
        );
      const shown = () =>
        replies(page)
          .last()
          .evaluate((element) => ({
            text: element.querySelector('.message-content > .text').innerHTML,
            thinking: element.querySelector('.thinking-content')?.innerHTML ?? null,
          }));
      // Stopped once the streamed reply shows everything up to the cut, as a
      // full rendering of the answer and the thinking so far.
      const streamed = await page.evaluate(
        async ({ raw, reasoning }) => {
          const [markdown, messages, think, rules, math, chunks] = await Promise.all([
            import('/src/public/scripts/view/markdown.js'),
            import('/src/public/scripts/view/messages.js'),
            import('/src/public/scripts/engine/think.js'),
            import('/src/public/scripts/engine/turn-rules.js'),
            import('/src/public/scripts/view/math.js'),
            import('/src/public/scripts/view/block-chunks.js'),
          ]);
          const { data: state } = await import('/src/public/scripts/store/state.js');
          state.settings = window.kestry.state.settings;
          markdown.configureMarked();
          const parts = think.parseThinkContent(raw);
          const text = document.createElement('div');
          markdown.fillMarkdown(text, parts.content === '' ? ' ' : parts.content);
          messages.addStreamedCopyButtons(text);
          chunks.chunkChildren(text);
          const joined = rules.joinThinking(reasoning, parts.thinking);
          if (joined === null) return { text: text.innerHTML, thinking: null };
          const thinking = document.createElement('div');
          thinking.append(markdown.renderMarkdownNodes(joined));
          math.renderMath(thinking);
          chunks.chunkChildren(thinking);
          return { text: text.innerHTML, thinking: thinking.innerHTML };
        },
        { raw: text.slice(0, cut), reasoning: upTo(cut) },
      );
      await expect.poll(shown, { timeout: 20_000 }).toEqual(streamed);
      await page.locator('#stop-generation-btn').click();
      await turnEnded(page);
      const full = await expected();
      const where = JSON.stringify({ text, cut });
      expect(await shown(), `stopped: ${where}`).toEqual(full);

      await app.reload();
      await expect(replies(page)).toHaveCount(1);
      expect(await shown(), `after a restart: ${where}`).toEqual(full);

      await openDataManagement(page);
      const downloadStarted = page.waitForEvent('download');
      await page.locator('#export-all-chats-btn').click();
      const exported = fs.readFileSync(await (await downloadStarted).path(), 'utf8');
      await page.locator('#clear-all-chats-btn').click();
      await page.locator('#custom-modal-overlay .modal-confirm-btn').click();
      await expect(replies(page)).toHaveCount(0);
      const chooserShown = page.waitForEvent('filechooser');
      await page.locator('#import-all-chats-btn').click();
      await (
        await chooserShown
      ).setFiles({
        name: 'chats.json',
        mimeType: 'application/json',
        buffer: Buffer.from(exported),
      });
      await expectToast(page, 'success', '对话导入成功');
      await page.locator('.close-settings-panel').click();
      await openSidebar(page);
      await row(page, 'Found case').click();
      await expect(replies(page)).toHaveCount(1);
      expect(await shown(), `after an export and import: ${where}`).toEqual(full);
    }
  }
});

test('a finished stream leaves the same element as the stored reply after a restart', async ({
  app,
  page,
  chatServer,
}) => {
  // Code blocks in each place the end of the turn must find them: kept
  // early, nested in a list, at the tail, and in the thinking.
  const answer = [
    'Here is code:\n\n```js\nconst a',
    ' = 1;\n```\n\nand math $e^{i\\pi}',
    '+1=0$ and a table:\n\n| x |\n|---|\n| 1 |\n\n- a list\n\n  ```\n  nested\n  ```\n\nlast:\n\n```py\nx = 2\n```',
  ];
  chatServer.reply({
    body: ollamaThinkingStream({ thinking: ['Think **hard**', ' about $x$.\n\n```\nthought\n```'], answer }),
    chunkSize: 23,
  });
  await startChat(app, { settings: settingsFor(chatServer, { showTimestamps: true }) });
  await send(page, 'Show me');
  await turnEnded(page);
  await expect(replies(page).last().locator('.message-footer .regenerate')).toHaveCount(1);
  await expect(replies(page).last().locator('.katex')).toHaveCount(2);
  await expect(replies(page).last().locator('code[data-highlight]')).toHaveCount(0);
  const streamed = await replies(page)
    .last()
    .evaluate((element) => element.outerHTML);
  await app.reload();
  await expect(replies(page)).toHaveCount(1);
  // The stored form: copy buttons with their tooltip, drawn math, the thinking
  // block. After a start the code is coloured and the math drawn once their
  // libraries have loaded, which the stored reply waits for here.
  await expect(replies(page).last().locator('.copy-code-btn[title="Copy code"]')).toHaveCount(4);
  await expect(replies(page).last().locator('.katex')).toHaveCount(2);
  await expect(replies(page).last().locator('code[data-highlight]')).toHaveCount(0);
  const stored = await replies(page)
    .last()
    .evaluate((element) => element.outerHTML);
  expect(streamed).toBe(stored);
});

test('a code block keeps its element while it streams, and its copy button copies all of it', async ({
  app,
  page,
  context,
  chatServer,
}) => {
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  const second = gate();
  const third = gate();
  const open = { closing: false };
  const lines = (from, to) =>
    ollamaStream(
      Array.from({ length: to - from }, (_, i) => `step(${from + i});\n`),
      open,
    );
  chatServer.reply({
    contentType: 'application/x-ndjson',
    chunks: [
      ollamaStream(['Before.\n\n```js\n'], open),
      lines(0, 3),
      second.promise,
      lines(3, 6),
      third.promise,
      ollamaStream(['```\n\nAfter.']),
    ],
  });
  await startChat(app, { settings: settingsFor(chatServer) });
  await send(page, 'Code please');
  const pre = replies(page).last().locator('.text pre');
  await expect(pre.locator('code')).toHaveText(/step\(2\);/);
  // Marked by a property, not an attribute: an attribute would make it differ.
  await pre.evaluate((element) => {
    window.firstPre = element;
    window.firstButton = element.querySelector('.copy-code-btn');
  });
  second.open();
  await expect(pre.locator('code')).toHaveText(/step\(5\);/);
  // Still the element drawn first, with its button; the click copies the
  // code as it stands now.
  expect(await pre.evaluate((element) => element === window.firstPre && window.firstButton.isConnected)).toBe(true);
  await pre.hover();
  await pre.locator('.copy-code-btn').click();
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  expect(copied).toBe(Array.from({ length: 6 }, (_, i) => `step(${i});`).join('\n'));
  third.open();
  await turnEnded(page);
  await expect(replies(page).last().locator('.text')).toContainText('After.');
});

test('once the turn ends, a streamed code block keeps its copy button, which now reports a refused clipboard', async ({
  app,
  page,
  context,
  chatServer,
}) => {
  await context.addInitScript(() => {
    Object.defineProperty(Navigator.prototype, 'clipboard', {
      configurable: true,
      get: () => ({ writeText: () => Promise.reject(new DOMException('denied', 'NotAllowedError')) }),
    });
  });
  const rest = gate();
  const open = { closing: false };
  chatServer.reply({
    contentType: 'application/x-ndjson',
    chunks: [ollamaStream(['```py\nprint(1)\n```\n\nMore'], open), rest.promise, ollamaStream([' text.'])],
  });
  await startChat(app, { settings: settingsFor(chatServer) });
  await send(page, 'Code please');
  const button = replies(page).last().locator('.text pre > .copy-code-btn');
  await expect(button).toHaveCount(1);
  // The streamed button: no tooltip. Marked by a property, which leaves the
  // drawn element as it is.
  expect(await button.evaluate((element) => [element.title, (window.streamedButton = element) !== null])).toEqual([
    '',
    true,
  ]);
  rest.open();
  await turnEnded(page);
  await expect(replies(page).last().locator('.text')).toContainText('More text.');
  expect(await button.evaluate((element) => [element === window.streamedButton, element.title])).toEqual([
    true,
    'Copy code',
  ]);
  await replies(page).last().locator('.text pre').hover();
  await button.click();
  await expect(
    page.locator('#toast-container > .toast-message').filter({ hasText: 'Failed to copy code.' }),
  ).toHaveClass(/\berror\b/);
  await expect(button.locator('span').last()).toHaveText('Copy');
});

test('the end of a turn does not rebuild the chat', async ({ app, page, chatServer }) => {
  chatServer.reply({ body: ollamaStream(['first']) }, { body: ollamaStream(['second']) });
  await startChat(app, { settings: settingsFor(chatServer) });
  await send(page, 'one');
  await turnEnded(page);
  await page
    .locator('.chat-list > .message')
    .first()
    .evaluate((element) => {
      element.dataset.mark = 'kept';
    });
  await send(page, 'two');
  await expect(replies(page)).toHaveCount(2);
  await turnEnded(page);
  await expect(replies(page).last().locator('.text')).toHaveText('second');
  await expect(page.locator('.chat-list > .message[data-mark="kept"]')).toHaveCount(1);
});

// A reply whose last words come in the same read as its end: the words
// are painted before the turn stores and settles the reply. `frames` stands
// in for the window's frames from the moment the rest of the reply is let
// through.
async function endInOneRead(app, page, chatServer, frames) {
  const held = gate();
  const parts = ollamaStream(['Opening words.\n\n', 'Last words.']).split(/(?<=\n)/);
  chatServer.reply({ contentType: 'application/x-ndjson', chunks: [parts[0], held.promise, parts.slice(1).join('')] });
  await startChat(app, { settings: settingsFor(chatServer) });
  await send(page, 'go');
  await expect(replies(page).last()).toContainText('Opening words.');
  await page.evaluate((mode) => {
    window.__paintedBeforeSettled = null;
    const reply = document.querySelector('.chat-list > .message.incoming:last-child');
    new MutationObserver((_, observer) => {
      if (!reply.textContent.includes('Last words.')) return;
      observer.disconnect();
      requestAnimationFrame(() => {
        window.__paintedBeforeSettled = reply.hasAttribute('data-pending-reply');
      });
      // A hidden window draws no frames at all.
      if (mode === 'none') window.requestAnimationFrame = () => 0;
    }).observe(reply, { subtree: true, childList: true, characterData: true });
  }, frames);
  held.open();
  await turnEnded(page);
}

test('the last words of a reply are painted before the turn ends', async ({ app, page, chatServer }) => {
  await endInOneRead(app, page, chatServer, 'all');
  await expect.poll(() => page.evaluate(() => window.__paintedBeforeSettled)).toBe(true);
  await expect(replies(page).last().locator('.message-footer')).toHaveCount(1);
});

test('a window that draws no frames still ends the turn and stores the reply', async ({ app, page, chatServer }) => {
  await endInOneRead(app, page, chatServer, 'none');
  await expect(replies(page).last().locator('.message-footer')).toHaveCount(1);
  await expectStoredSessions(
    page,
    (chats) => chats[SESSION_A].history.at(-1).content === 'Opening words.\n\nLast words.',
  );
});

test.describe('math', () => {
  const cases = [
    ['$…$', 'Euler: $e^{i\\pi}+1=0$ here.', 1, 'inline'],
    ['$$…$$', 'Block:\n\n$$\n\\int_0^1 x\\,dx\n$$\n\nafter', 1, 'display'],
    ['\\(…\\)', 'Inline \\(a^2+b^2\\) form.', 1, 'inline'],
    ['\\[…\\]', 'Display:\n\n\\[\n\\sum_{k=1}^n k\n\\]\n\ndone', 1, 'display'],
  ];
  for (const [form, text, count, mode] of cases) {
    test(`${form} renders with KaTeX`, async ({ app, page, chatServer }) => {
      chatServer.reply({ body: ollamaStream([text]) });
      await startChat(app, { settings: settingsFor(chatServer) });
      await send(page, 'math');
      await turnEnded(page);
      const reply = replies(page).last().locator('.text');
      await expect(reply.locator(`[data-math="${mode}"] .katex`)).toHaveCount(count);
      // The fonts come from the app itself.
      await expect.poll(() => page.evaluate(() => document.fonts.check('16px KaTeX_Main'))).toBe(true);
    });
  }

  test('prices, code and bad TeX stay text', async ({ app, page, chatServer }) => {
    chatServer.reply({
      body: ollamaStream([
        'It costs $5 and $10 today.\n\n`$x^2$` in code\n\n```\n$$y$$\n```\n\nBad: $\\frac{1}{$ end.',
      ]),
    });
    await startChat(app, { settings: settingsFor(chatServer) });
    await send(page, 'math');
    await turnEnded(page);
    const reply = replies(page).last().locator('.text');
    await expect(reply.locator('p').first()).toHaveText('It costs $5 and $10 today.');
    await expect(reply.locator('code').first()).toHaveText('$x^2$');
    await expect(reply.locator('pre code')).toContainText('$$y$$');
    await expect(reply.locator('.katex')).toHaveCount(0);
    await expect(reply.locator('[data-math-error]')).toHaveText('\\frac{1}{');
    expect(app.errors).toEqual([]);
  });
});

test('auto-scroll stops while the user reads above and resumes at the bottom', async ({ app, page, chatServer }) => {
  const lines = Array.from({ length: 160 }, (_, i) => `Line ${i} of a long reply.\n\n`);
  const held = [gate(), gate()];
  const body = ollamaStream(lines);
  const parts = body.split('\n');
  const third = Math.floor(parts.length / 3);
  chatServer.reply({
    contentType: 'application/x-ndjson',
    chunks: [
      parts.slice(0, third).join('\n') + '\n',
      held[0].promise,
      parts.slice(third, 2 * third).join('\n') + '\n',
      held[1].promise,
      parts.slice(2 * third).join('\n'),
    ],
  });
  await startChat(app, { settings: settingsFor(chatServer) });
  await send(page, 'long');
  const list = page.locator('.chat-list');
  const distanceFromBottom = () => list.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight);
  await expect(replies(page).last()).toContainText(`Line ${Math.floor(third) - 3}`);
  await expect.poll(distanceFromBottom).toBeLessThan(5);

  // The user scrolls up: more text arrives and the view stays where they are.
  await list.hover();
  await page.mouse.wheel(0, -600);
  await expect.poll(distanceFromBottom).toBeGreaterThan(300);
  // What the user reads is the paragraph in the middle of the view: it must
  // not move. (The scroll offset itself may change: when a block above the
  // view is laid out again, scroll anchoring keeps the text in place.)
  const readPosition = () =>
    list.evaluate((el) => {
      const box = el.getBoundingClientRect();
      const middle = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
      const paragraph = middle?.closest('p');
      if (!paragraph) return null;
      paragraph.dataset.reading ??= 'yes';
      return { text: paragraph.textContent, top: paragraph.getBoundingClientRect().top - box.top };
    });
  const reading = await readPosition();
  expect(reading?.text).toMatch(/^Line \d+ of a long reply\.$/);
  held[0].open();
  await expect(replies(page).last()).toContainText('Line 100');
  const after = await list.evaluate((el) => {
    const paragraph = el.querySelector('p[data-reading]');
    return { text: paragraph.textContent, top: paragraph.getBoundingClientRect().top - el.getBoundingClientRect().top };
  });
  expect(after.text).toBe(reading.text);
  expect(Math.abs(after.top - reading.top)).toBeLessThanOrEqual(1);
  expect(await distanceFromBottom()).toBeGreaterThan(300);

  // Back at the bottom, it follows again.
  await list.evaluate((el) => el.scrollTo(0, el.scrollHeight));
  held[1].open();
  await turnEnded(page);
  await expect(replies(page).last()).toContainText('Line 159');
  await expect.poll(distanceFromBottom).toBeLessThan(5);
});

test('a reply that ends while the user reads above it leaves the view where they are', async ({
  app,
  page,
  chatServer,
}) => {
  const lines = Array.from({ length: 120 }, (_, i) => `Line ${i} of a long reply.\n\n`);
  const held = gate();
  const parts = ollamaStream(lines).split('\n');
  const half = Math.floor(parts.length / 2);
  chatServer.reply({
    contentType: 'application/x-ndjson',
    chunks: [parts.slice(0, half).join('\n') + '\n', held.promise, parts.slice(half).join('\n')],
  });
  await startChat(app, { settings: settingsFor(chatServer) });
  await send(page, 'long');
  const list = page.locator('.chat-list');
  const distanceFromBottom = () => list.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight);
  await expect(replies(page).last()).toContainText('Line 55');
  await expect.poll(distanceFromBottom).toBeLessThan(5);

  await list.hover();
  await page.mouse.wheel(0, -600);
  await expect.poll(distanceFromBottom).toBeGreaterThan(300);
  const top = await list.evaluate((el) => el.scrollTop);
  held.open();
  await turnEnded(page);
  await expect(replies(page).last().locator('.message-footer')).toHaveCount(1);
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  expect(Math.abs((await list.evaluate((el) => el.scrollTop)) - top)).toBeLessThanOrEqual(1);
  expect(await distanceFromBottom()).toBeGreaterThan(300);
});

test('a user who scrolled far up and back to the end is followed again, though the end grew out of view', async ({
  app,
  page,
  chatServer,
}) => {
  // Tall blocks: an end that grew out of view is much taller than the room
  // it was given, so it moves down when the user scrolls back to it.
  const block = (i) => `Block ${i}, line one\nline two\nline three\nline four\nline five\n\n`;
  const body = ollamaStream(Array.from({ length: 400 }, (_, i) => block(i)));
  const parts = body.split('\n');
  const held = [gate(), gate()];
  const cut = (share) => Math.floor(parts.length * share);
  chatServer.reply({
    contentType: 'application/x-ndjson',
    chunks: [
      parts.slice(0, cut(0.3)).join('\n') + '\n',
      held[0].promise,
      parts.slice(cut(0.3), cut(0.8)).join('\n') + '\n',
      held[1].promise,
      parts.slice(cut(0.8)).join('\n'),
    ],
  });
  await startChat(app, { settings: settingsFor(chatServer) });
  await send(page, 'tall');
  const list = page.locator('.chat-list');
  const distanceFromBottom = () => list.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight);
  await expect(replies(page).last()).toContainText('Block 110');
  await expect.poll(distanceFromBottom).toBeLessThan(5);

  await list.hover();
  await page.mouse.wheel(0, -1_000_000);
  await expect.poll(() => list.evaluate((el) => el.scrollTop)).toBe(0);
  held[0].open();
  await expect(replies(page).last()).toContainText('Block 310');
  expect(await list.evaluate((el) => el.scrollTop)).toBe(0);

  await list.evaluate((el) => el.scrollTo(0, el.scrollHeight));
  held[1].open();
  await turnEnded(page);
  await expect(replies(page).last()).toContainText('Block 399');
  await expect.poll(distanceFromBottom).toBeLessThan(5);
  await expect(replies(page).last().getByText('Block 399, line one')).toBeInViewport();
});

test('auto-scroll keeps to the end of a long reply while its parts out of view are laid out again', async ({
  app,
  page,
  chatServer,
}) => {
  // Blocks of many heights, as a long answer has them: a part of the reply
  // that left the view keeps an old or guessed height, and moves the list
  // when it is laid out again. None of that is the user scrolling.
  const pieces = [
    (n) => `## Section ${n}\n\n`,
    (n) => `A paragraph about item ${n}, long enough to wrap across the width of the view at least once or twice.\n\n`,
    (n) => `- point ${n}\n- another point\n  - nested under it\n\n`,
    (n) => `| key | value |\n|-----|-------|\n| n | ${n} |\n\n`,
    (n) => `> A quoted remark on ${n}.\n\n`,
    (n) =>
      '```js\n' + `function step${n}(items) {\n  return items.filter((item) => item.weight > ${n});\n}\n` + '```\n\n',
  ];
  let text = '';
  for (let n = 0; text.length < 60_000; n++) text += pieces[n % pieces.length](n);
  text += 'END-OF-REPLY';
  const fragments = text.match(/\S+\s*|\s+/g);
  const lines = ollamaStream(fragments).split(/(?<=\n)/);
  const chunks = [];
  for (let i = 0; i < lines.length; i += 20) chunks.push(lines.slice(i, i + 20).join(''));
  chatServer.reply({ contentType: 'application/x-ndjson', chunks, delayMs: 8 });
  await startChat(app, { settings: settingsFor(chatServer, { autoScroll: true }) });
  // The list's distance from its end every 20 ms, between frames.
  await page.evaluate(() => {
    window.endDistances = [];
    const list = document.querySelector('.chat-list');
    window.endSampler = setInterval(() => {
      if (window.kestry.state.isGenerating && list.querySelector('.message[data-pending-reply] .md-chunk'))
        window.endDistances.push(Math.round(list.scrollHeight - list.scrollTop - list.clientHeight));
    }, 20);
  });
  await send(page, 'a long answer');
  await turnEnded(page);
  await expect(replies(page).last()).toContainText('END-OF-REPLY');
  const distances = await page.evaluate(() => {
    clearInterval(window.endSampler);
    return window.endDistances;
  });
  expect(distances.length).toBeGreaterThan(50);
  // A part that comes into view is laid out a frame later, so the view may
  // trail the end for a frame or two; it must never stay behind.
  let behind = 0;
  let longestBehind = 0;
  for (const distance of distances) {
    behind = distance > 24 ? behind + 1 : 0;
    longestBehind = Math.max(longestBehind, behind);
  }
  expect(longestBehind, `distances from the end: ${distances.join(' ')}`).toBeLessThanOrEqual(5);
  await expect(replies(page).last().getByText('END-OF-REPLY')).toBeInViewport();
});
