#!/usr/bin/env node
// Cost of streaming a long Markdown reply into the page: N fragments from the
// fake chat server into the real chat client in Chromium, redrawn once per
// animation frame. For comparison it also times what one redraw per fragment
// would cost (rendering and sanitizing the whole reply so far N times).
//
//   node bench/stream-render.mjs [--fragments N] [--per-chunk K] [--ui DIR]
//
// Prints figures only; it asserts nothing.
import { chromium } from '@playwright/test';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startStaticServer } from '../tests/ui/static-server.mjs';
import { startFakeChatServer, ollamaStream } from '../tests/support/fake-chat-server.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

function option(name, fallback) {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 && process.argv[at + 1] ? process.argv[at + 1] : fallback;
}

const fragmentCount = Number(option('fragments', 2000));
const perChunk = Number(option('per-chunk', 10));
const uiDir = path.resolve(option('ui', process.env.KESTRY_UI_DIR || path.join(repo, 'build', 'ui')));

// A reply that exercises the renderer: headings, lists, tables, code.
function markdownFragments(count) {
  const pieces = [];
  const blocks = [
    '## Section {n}\n\n', 'Some **bold** text and `inline code` in paragraph {n}. ',
    'A second sentence with a [link](https://example.com/{n}).\n\n',
    '- item one\n- item *two*\n- item three\n\n',
    '| a | b |\n|---|---|\n| {n} | x |\n\n',
    '```js\nfunction f{n}(x) {\n  return x * {n};\n}\n```\n\n',
  ];
  for (let i = 0; pieces.length < count; i++) {
    const block = blocks[i % blocks.length].replaceAll('{n}', String(i));
    // Cut each block into word-sized fragments, as a model would send them.
    for (const word of block.match(/\S+\s*|\s+/g)) {
      if (pieces.length < count) pieces.push(word);
    }
  }
  return pieces;
}

const fragments = markdownFragments(fragmentCount);
const lines = ollamaStream(fragments).split(/(?<=\n)/);
const chunks = [];
for (let i = 0; i < lines.length; i += perChunk) chunks.push(lines.slice(i, i + perChunk).join(''));

const ui = await startStaticServer({ uiDir, srcDir: path.join(repo, 'src') });
const chat = await startFakeChatServer();
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
});

try {
  const page = await browser.newPage();
  await page.goto(ui.url);
  await page.waitForFunction(() => window.kestry?.ready);
  await page.evaluate(() => window.kestry.ready);
  chat.reply({ chunks, delayMs: 2 });

  const figures = await page.evaluate(async ({ endpoint, reply }) => {
    const [{ state }, client, messages, markdown] = await Promise.all([
      import('/src/public/scripts/state.js'),
      import('/src/public/scripts/engine/chat-client.js'),
      import('/src/public/scripts/view/messages.js'),
      import('/src/public/scripts/view/markdown.js'),
    ]);
    state.settings = {
      apiEndpoint: endpoint, model: 'bench', apiKey: '', systemPrompt: '', temperature: 0.8, maxContextLength: 20,
      enableStreaming: true, displayMarkdown: true, showThinkingProcess: true, autoScroll: true, syntaxHighlighting: true,
    };
    markdown.configureDOMPurify();
    markdown.configureMarked();
    state.sessions = { session_1: { name: 'Bench', history: [{ role: 'user', content: 'go' }], pinned: false, timestamp: 1 } };
    state.currentSessionId = 'session_1';
    state.abortController = new AbortController();
    const element = messages.createPlaceholderElement();
    document.querySelector('.chat-list').replaceChildren(element);

    let draws = 0;
    new MutationObserver((records) => { draws += records.length; })
      .observe(element.querySelector('.text'), { childList: true });
    let longTasks = 0;
    let longTaskMs = 0;
    const observer = new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) { longTasks++; longTaskMs += entry.duration; }
    });
    observer.observe({ type: 'longtask', buffered: false });

    let first = null;
    const started = performance.now();
    const text = await client.getAIResponse('session_1', element, () => { first ??= performance.now(); });
    const ended = performance.now();
    observer.disconnect();

    // What one redraw per fragment would have cost: the whole reply so far,
    // rendered and sanitized, once per fragment (timed on a sample and scaled).
    const sampleEvery = Math.max(1, Math.floor(reply.length / 200));
    let sampled = 0;
    let sampleMs = 0;
    let soFar = '';
    for (let i = 0; i < reply.length; i++) {
      soFar += reply[i];
      if (i % sampleEvery === 0) {
        const t0 = performance.now();
        markdown.renderMarkdown(soFar);
        sampleMs += performance.now() - t0;
        sampled++;
      }
    }
    const t0 = performance.now();
    markdown.renderMarkdown(text);
    const finalRenderMs = performance.now() - t0;

    return {
      replyChars: text.length,
      totalMs: ended - started,
      firstFragmentMs: first - started,
      draws,
      longTasks,
      longTaskMs,
      finalRenderMs,
      perFragmentEstimateMs: (sampleMs / sampled) * reply.length,
    };
  }, { endpoint: chat.endpoint, reply: fragments });

  const f = (n) => n.toFixed(1);
  console.log(`fragments                         ${fragmentCount} (${chunks.length} chunks of ${perChunk} lines)`);
  console.log(`reply length                      ${figures.replyChars} characters`);
  console.log(`request to end of reply           ${f(figures.totalMs)} ms`);
  console.log(`request to first fragment         ${f(figures.firstFragmentMs)} ms`);
  console.log(`redraws (once per frame)          ${figures.draws}`);
  console.log(`long tasks (> 50 ms) while stream ${figures.longTasks}, ${f(figures.longTaskMs)} ms in all`);
  console.log(`one render of the final reply     ${f(figures.finalRenderMs)} ms`);
  console.log(`estimated cost of a redraw per fragment (render + sanitize only) ${f(figures.perFragmentEstimateMs)} ms`);
} finally {
  await browser.close();
  await chat.close();
  await ui.close();
}
