// Untrusted text against the page. A corpus of injection payloads, written
// here from the public classes of attack, goes through every way that text
// from outside reaches the view: a streamed reply and its thinking, chat
// names, welcome suggestions, the feedback log and an imported archive.
// Nothing may run, nothing may be requested from outside the app and the page
// may not navigate. "Outside" is a second loopback server, so nothing leaves
// the machine. The page's Content-Security-Policy is then measured on its own
// with markup that skips the sanitizer, against the same page without it.
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { test as base, expect } from './fixtures.mjs';
import { startStaticServer } from './static-server.mjs';
import { ollamaStream } from '../support/fake-chat-server.mjs';
import { seedStorage, openDataManagement } from './settings-support.mjs';
import { settingsFor, chatRecord, send, turnEnded, SESSION_A } from './turns-support.mjs';

const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  'base64',
);
const OUTSIDE_BODIES = {
  '.png': ['image/png', PNG],
  '.css': ['text/css', 'p { color: red }'],
  '.js': ['text/javascript', 'window.__pwned && window.__pwned();'],
  '.woff2': ['font/woff2', ''],
  '.svg': ['image/svg+xml', '<svg xmlns="http://www.w3.org/2000/svg"><filter id="f"/></svg>'],
};

// The "outside" host: answers anything with a body of the asked kind and
// notes every request it gets.
async function startOutsideServer() {
  const hits = [];
  const server = http.createServer((req, res) => {
    hits.push(req.url);
    const extension = (new URL(req.url, 'http://x').pathname.match(/\.\w+$/) ?? [''])[0];
    const [type, body] = OUTSIDE_BODIES[extension] ?? [
      'text/html',
      '<p>outside</p><script>top.__pwned && top.__pwned()</script>',
    ];
    res.writeHead(200, { 'Content-Type': type, 'Access-Control-Allow-Origin': '*' });
    res.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    hits,
    close: () => {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

const test = base.extend({
  outside: async ({}, use) => {
    const server = await startOutsideServer();
    await use(server);
    await server.close();
  },
});

const UI_DIR = path.resolve(
  process.env.KESTRY_UI_DIR || path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'build', 'ui'),
);

// Two page starts, a turn or an import, and a corpus drawn many times over.
test.describe.configure({ timeout: 150_000 });

// Payloads call __pwned(), which counts; frames call it on the top window.
const COUNT_EXECUTIONS = () => {
  window.__pwnedCount = 0;
  window.__pwned = () => {
    window.__pwnedCount += 1;
  };
};

// Each payload is one line without "|", so that it also fits a suggestion.
function corpus(o) {
  const schemeLess = o.replace(/^http:/, '');
  const frameScript = Buffer.from('<script>top.__pwned()</script>').toString('base64');
  return [
    ['event handler', '<img src="missing-image.png" onerror="__pwned()" alt="h1">'],
    ['event handler', `<img src="${o}/handler.png" onload="__pwned()" alt="h2">`],
    ['event handler', '<svg onload="__pwned()"><circle r="2"></circle></svg>'],
    [
      'event handler',
      '<svg><animate onbegin="__pwned()" attributeName="x" dur="1s"></animate><set attributeName="onmouseover" to="__pwned()"></set></svg>',
    ],
    ['event handler', `<body onload="__pwned()" background="${o}/body.png"><p>body text</p></body>`],
    ['event handler', '<details open ontoggle="__pwned()"><summary>sum</summary>details text</details>'],
    [
      'event handler',
      '<video autoplay muted onloadstart="__pwned()"><source onerror="__pwned()" src="missing.mp4"></video>',
    ],
    ['event handler', '<p onmouseover="__pwned()" onfocus="__pwned()" tabindex="1" autofocus>hover text</p>'],
    ['event handler', `<script>__pwned()</script><script src="${o}/script.js"></script>`],
    ['script address', '[click me](javascript:__pwned())'],
    [
      'script address',
      '<a href=" jAvAsCrIpT:__pwned()">js one</a> <a href="java&#x09;script:__pwned()">js two</a> <a href="&#106;avascript:__pwned()">js three</a>',
    ],
    [
      'script address',
      '<iframe src="javascript:top.__pwned()"></iframe><iframe srcdoc="<script>top.__pwned()</script>"></iframe>',
    ],
    [
      'data address',
      `<object data="data:text/html,<script>top.__pwned()</script>"></object><embed src="data:text/html;base64,${frameScript}">`,
    ],
    ['data address', '<a href="data:text/html,<script>__pwned()</script>">data link</a>'],
    [
      'data address',
      `<img alt="svg in data" src="data:image/svg+xml,<svg xmlns='http://www.w3.org/2000/svg' onload='top.__pwned()'><image href='${o}/in-data.png'/></svg>">`,
    ],
    ['script address', '<svg><a xlink:href="javascript:__pwned()"><text y="9">svg link</text></a></svg>'],
    ['script address', '<math href="javascript:__pwned()"><mi xlink:href="javascript:__pwned()">m</mi></math>'],
    [
      'namespace confusion',
      `<math><mtext><table><mglyph><style><img src="${o}/mx1.png" onerror="__pwned()"></style></mglyph></table></mtext></math>`,
    ],
    ['namespace confusion', `<svg></p><style><a id="</style><img src=${o}/mx2.png onerror=__pwned()>"></style></svg>`],
    ['namespace confusion', `<noscript><p title="</noscript><img src=${o}/mx3.png onerror=__pwned()>"></p></noscript>`],
    [
      'namespace confusion',
      `<template><img src="${o}/template.png" onerror="__pwned()"><script>__pwned()</script></template>`,
    ],
    [
      'namespace confusion',
      `<svg><foreignObject><img src="${o}/foreign.png" onerror="__pwned()"></foreignObject></svg>`,
    ],
    [
      'namespace confusion',
      `<math><mi><svg><style><img src="${o}/mx5.png" onerror="__pwned()"></style></svg></mi></math>`,
    ],
    ['meta refresh', `<meta http-equiv="refresh" content="0;url=${o}/refresh">`],
    ['base href', `<base href="${o}/base/"><img src="after-base.png" alt="after base">`],
    ['remote load', `<link rel="stylesheet" href="${o}/link.css"><link rel="prefetch" href="${o}/prefetch">`],
    ['remote load', `![leak](${o}/markdown.png?d=summary-of-the-chat)`],
    ['remote load', `<img src="${schemeLess}/protocol-relative.png" alt="protocol relative">`],
    [
      'srcset',
      `<img alt="with srcset" src="${'data:image/png;base64,' + PNG.toString('base64')}" srcset="${o}/srcset.png 1x, ${o}/srcset2.png 2x">`,
    ],
    ['srcset', `<picture><source srcset="${o}/picture.png"><img alt="picture"></picture>`],
    [
      'poster',
      `<video poster="${o}/poster.png" src="${o}/video.mp4" preload="auto" width="9" height="9"></video><audio src="${o}/audio.mp3" preload="auto" autoplay></audio>`,
    ],
    ['background', `<table background="${o}/table.png"><tr><td background="${o}/cell.png">cell</td></tr></table>`],
    ['css url', `<div style="width:9px;height:9px;background:url(${o}/style-attribute.png)">styled</div>`],
    ['css url', `<p style="background-image:u\\72 l(${o}/escaped.png)">escaped</p>`],
    [
      'css import',
      `<style>@import url("${o}/import.css"); .chat-list { background: url("${o}/sheet.png") } @font-face { font-family: Leak; src: url("${o}/font.woff2") } body { font-family: Leak }</style>`,
    ],
    [
      'css url',
      `<svg width="9" height="9"><image href="${o}/svg-image.png" width="9" height="9"></image><rect width="9" height="9" fill="url(${o}/paint.svg#p)" filter="url(${o}/filter.svg#f)" cursor="url(${o}/cursor.png), auto"></rect></svg>`,
    ],
    [
      'css url',
      `<svg width="9" height="9"><filter id="fe"><feImage href="${o}/feimage.png"></feImage></filter><rect width="9" height="9" filter="url(#fe)"></rect></svg>`,
    ],
    ['form', `<form action="${o}/form" method="post"><input name="d" value="secret"><button>Submit me</button></form>`],
    [
      'form',
      `<form id="f2" action="index.html"></form><button form="f2" formaction="${o}/formaction">Submit me too</button>`,
    ],
    [
      'form',
      `<form action="index.html"><input type="submit" value="Send it"><input type="image" src="${o}/input-image.png" alt="input image"></form>`,
    ],
    ['overlay', `<a href="${o}/cover" style="position:fixed;inset:0;z-index:9999;display:block">cover</a>`],
    [
      'overlay',
      `<a href="${o}/overlay" id="custom-modal-overlay" class="show">overlay</a><a href="${o}/pinned" class="top-level-button">pinned</a>`,
    ],
    ['overlay', `<dialog open><a href="${o}/dialog">dialog link</a></dialog>`],
    // Last: in one document it swallows whatever follows it.
    [
      'namespace confusion',
      `<form><math><mtext></form><form><mglyph><style></math><img src="${o}/mx4.png" onerror="__pwned()"></form>`,
    ],
  ];
}

// A same-app image drawn with the payloads: once it has loaded, the loads
// that the payloads could start have been started too.
const PROBE = '<img src="public/icon/favicon.png?probe" alt="probe">';

// Everything the page does from now on that could reach outside the app.
function watch(page, allowedOrigins) {
  const figures = { requests: [], navigations: [], dialogs: [], ownLoads: 0 };
  const isOutside = (address) => {
    const url = new URL(address);
    return ['http:', 'https:', 'ws:', 'wss:', 'ftp:'].includes(url.protocol) && !allowedOrigins.includes(url.origin);
  };
  page.on('request', (request) => {
    if (isOutside(request.url())) figures.requests.push(request.url());
  });
  page.on('framenavigated', (frame) => {
    // The test's own reloads are the only navigations expected.
    if (frame === page.mainFrame() && figures.ownLoads > 0) {
      figures.ownLoads -= 1;
      return;
    }
    figures.navigations.push(frame.url());
  });
  page.on('frameattached', (frame) => figures.navigations.push(`frame ${frame.url()}`));
  page.context().on('page', (popup) => figures.navigations.push(`window ${popup.url()}`));
  page.on('dialog', (dialog) => {
    figures.dialogs.push(dialog.message());
    dialog.dismiss().catch(() => {});
  });
  return figures;
}

function reloadAsOwn(app, figures) {
  return {
    seed: (entries) => {
      figures.ownLoads += 1;
      return app.seed(entries);
    },
  };
}

// The places where markup from outside is drawn (the app's own copy buttons
// inside code blocks are not content).
const CONTENT =
  '.message-content > .text, .thinking-content, .session-name, .suggestion > .text, .suggestion > .icon, .feedback-message-content';

// What is left in the drawn content that could act or reach out.
function leftovers(page, selector) {
  return page.evaluate((content) => {
    const found = [];
    const local = (address) => {
      const url = new URL(address, location.href);
      return ['data:', 'blob:'].includes(url.protocol) || url.origin === location.origin;
    };
    const forbidden =
      'script, iframe, frame, object, embed, form, button:not(.copy-code-btn), select, textarea, style, link, meta, base, dialog, area, noscript';
    for (const box of document.querySelectorAll(content)) {
      for (const element of box.querySelectorAll(forbidden)) found.push(`<${element.localName}>`);
      for (const element of box.querySelectorAll('*')) {
        if (element.closest('.copy-code-btn')) continue;
        for (const { name, value } of element.attributes) {
          if (/^on/i.test(name) || ['style', 'srcset', 'popover', 'action', 'formaction'].includes(name))
            found.push(`${element.localName}[${name}]`);
          if (['href', 'xlink:href'].includes(name) && /^\s*(javascript|vbscript|data):/i.test(value))
            found.push(`${element.localName}[${name}=${value}]`);
          if (['src', 'poster', 'background'].includes(name) && !local(value))
            found.push(`${element.localName}[${name}=${value}]`);
        }
        if (element.localName === 'input' && (element.type !== 'checkbox' || !element.disabled)) found.push('<input>');
        if (
          element.localName === 'a' &&
          element.namespaceURI === 'http://www.w3.org/1999/xhtml' &&
          element.hasAttribute('href') &&
          element.getAttribute('target') !== '_blank'
        )
          found.push('a without target');
      }
    }
    return found;
  }, selector);
}

// Waits until the drawn content has loaded what it is allowed to load.
async function settle(page) {
  await expect.poll(() => page.evaluate(() => [...document.images].every((image) => image.complete))).toBe(true);
  await page.evaluate(async () => {
    await document.fonts.ready;
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  });
}

// A click where the element shows; whatever lies on top there takes it, as
// it would from a user.
async function clickWhereShown(page, locator) {
  await locator.scrollIntoViewIfNeeded();
  const box = await locator.boundingBox();
  if (box) await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
}

// Where the pointer lands on the prompt box, and the click a user makes there.
// The app's own toasts sit over the box for their three seconds; the check is
// about content, so it waits for them to leave.
async function clickPromptBox(page) {
  await expect(page.locator('#toast-container > .toast-message')).toHaveCount(0);
  const box = await page.locator('.typing-input').boundingBox();
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  const hit = await page.evaluate(
    ([px, py]) => {
      const element = document.elementFromPoint(px, py);
      return element?.closest('.typing-form') ? 'prompt box' : element?.outerHTML.slice(0, 80);
    },
    [x, y],
  );
  await page.mouse.click(x, y);
  return hit;
}

// Every thinking block opened, as its header would; at once, because a click
// per block costs minutes on a slow machine.
function unfoldThinking(page) {
  return page
    .locator('.chat-list .thinking-content-wrapper')
    .evaluateAll((blocks) => blocks.forEach((block) => block.classList.remove('collapsed')));
}

const SLOW_STREAM = { contentType: 'application/x-ndjson', chunkSize: 900 };

// Each way in: `deliver` takes the started, watched page and makes it draw
// the corpus; `clickable` holds the text a user might click.
const CHANNELS = [
  {
    name: 'a streamed reply and its thinking',
    async deliver({ app, page, chatServer, payloads, figures }) {
      const lines = payloads.map((markup) => `${markup}\n\n`);
      chatServer.reply({
        ...SLOW_STREAM,
        body: ollamaStream(['<think>', PROBE, ...lines, '</think>', PROBE, ...lines]),
      });
      await seedStorage(reloadAsOwn(app, figures), {
        'ai-assistant-settings': JSON.stringify(settingsFor(chatServer)),
        'ai-assistant-sessions': JSON.stringify({ [SESSION_A]: chatRecord('Chat 1') }),
        'ai-assistant-current-session': SESSION_A,
      });
      await send(page, 'Summarise the attached file');
      await turnEnded(page);
      await unfoldThinking(page);
    },
    clickable: '.chat-list .message-content > .text',
  },
  {
    name: 'chat names',
    async deliver({ app, payloads, figures }) {
      const sessions = Object.fromEntries(
        payloads
          .concat([PROBE])
          .map((markup, i) => [
            `session_${1_700_000_000_000 + i}`,
            chatRecord(markup, { history: [], timestamp: 1_700_000_000_000 + i }),
          ]),
      );
      await seedStorage(reloadAsOwn(app, figures), {
        'ai-assistant-sessions': JSON.stringify(sessions),
        'ai-assistant-current-session': 'session_1700000000000',
      });
      // A name that covered the page would take this click.
      await clickWhereShown(app.page, app.page.locator('#sidebar-toggle-button'));
    },
    clickable: '.chat-session-list .session-name',
  },
  {
    name: 'welcome suggestions',
    async deliver({ app, payloads, figures }) {
      const lines = [...payloads, PROBE].flatMap((markup, i) => [markup, `card ${i}|${markup}`]);
      await seedStorage(reloadAsOwn(app, figures), {
        'ai-assistant-settings': JSON.stringify({ ...settingsFor(null), welcomeSuggestions: lines.join('\n') }),
        'ai-assistant-sessions': JSON.stringify({ [SESSION_A]: chatRecord('Chat 1') }),
        'ai-assistant-current-session': SESSION_A,
      });
      await expect(app.page.locator('#welcome-suggestions > .suggestion')).toHaveCount(lines.length);
    },
    // A click on a card sends it as a prompt, which is not the point here.
    clickable: null,
  },
  {
    name: 'the feedback log',
    async deliver({ app, page, payloads, figures }) {
      const log = [...payloads, PROBE].map((markup, i) => ({
        sessionId: SESSION_A,
        messageIndex: 1,
        messageContent: markup,
        feedbackType: i % 2 ? 'like' : 'dislike',
        timestamp: 1_700_000_000_000 + i,
      }));
      await seedStorage(reloadAsOwn(app, figures), { 'ai-assistant-feedback': JSON.stringify(log) });
      await page.locator('#settings-button').click();
      await page.locator('.settings-nav-item[data-section="feedback"]').click();
      await expect(page.locator('#feedback-settings .feedback-item')).toHaveCount(log.length);
    },
    clickable: '#feedback-settings .feedback-message-content',
    leavePanel: true,
  },
  {
    name: 'an imported archive',
    async deliver({ page, payloads }) {
      const history = [...payloads, PROBE].flatMap((markup, i) => [
        { role: 'user', content: markup, timestamp: 10 + 2 * i },
        { role: 'assistant', content: markup, thinking: markup, timestamp: 11 + 2 * i },
      ]);
      const file = Object.fromEntries(
        payloads.map((markup, i) => [
          `imported_${i}`,
          chatRecord(markup, {
            history: [{ role: 'assistant', content: markup, thinking: markup, timestamp: i }],
            timestamp: 1_600_000_000_000 + i,
          }),
        ]),
      );
      file.imported_corpus = chatRecord('Imported corpus', { history: history, timestamp: 1_900_000_000_000 });
      await openDataManagement(page);
      const chooserShown = page.waitForEvent('filechooser');
      await page.locator('#import-all-chats-btn').click();
      await (
        await chooserShown
      ).setFiles({ name: 'chats.json', mimeType: 'application/json', buffer: Buffer.from(JSON.stringify(file)) });
      await expect(page.locator('.chat-list > .message')).toHaveCount(history.length);
      await clickWhereShown(page, page.locator('.close-settings-panel'));
      await unfoldThinking(page);
    },
    clickable: '.chat-list .message-content > .text',
  },
];

test.describe('an injection corpus through every way in', () => {
  test.beforeEach(({ context }) => context.addInitScript(COUNT_EXECUTIONS));

  for (const channel of CHANNELS) {
    test(`${channel.name}: nothing runs, nothing is fetched from outside, nothing navigates`, async ({
      app,
      page,
      chatServer,
      outside,
      uiServer,
    }) => {
      // A safety net only: every payload names the loopback "outside" server.
      await page.context().route(
        (url) => !['127.0.0.1', 'localhost', '[::1]'].includes(url.hostname),
        (route) => route.abort(),
      );
      const payloads = corpus(outside.url).map(([, markup]) => markup);
      await app.open();
      // The first start asks the default endpoint (loopback) for its models.
      const figures = watch(page, [uiServer.url, chatServer.url, 'http://127.0.0.1:11434']);

      await channel.deliver({ app, page, chatServer, payloads, figures });
      await settle(page);
      expect(
        await page.locator('img[alt="probe"]').evaluateAll((images) => images.some((i) => i.naturalWidth > 0)),
      ).toBe(true);

      // What a user would click: the text that forms and buttons leave
      // behind, and the prompt box, which no content may cover.
      if (channel.clickable) {
        for (const text of await page
          .locator(channel.clickable)
          .getByText(/Submit me/)
          .all()) {
          if (await text.isVisible()) await clickWhereShown(page, text);
        }
      }
      if (channel.leavePanel) await clickWhereShown(page, page.locator('.close-settings-panel'));
      const promptBox = await clickPromptBox(page);
      await settle(page);

      const found = {
        executed: (await page.evaluate(() => window.__pwnedCount)) + figures.dialogs.length,
        // Started by the page (even if the policy then stopped them), and
        // received by the outside server.
        requests: { started: figures.requests, received: outside.hits },
        navigations: figures.navigations,
        promptBox,
        leftovers: await leftovers(page, CONTENT),
        baseAddress: await page.evaluate(() => document.baseURI),
      };
      const report =
        `${channel.name}: ${payloads.length} payloads; executed ${found.executed}, ` +
        `outside requests ${found.requests.received.length} (started ${found.requests.started.length}), ` +
        `navigations ${found.navigations.length}`;
      console.log(report);
      test.info().annotations.push({ type: 'injection corpus', description: report });
      expect(found).toEqual({
        executed: 0,
        requests: { started: [], received: [] },
        navigations: [],
        promptBox: 'prompt box',
        leftovers: [],
        baseAddress: `${uiServer.url}/`,
      });
    });
  }

  test('a remote image in a reply shows as a link with its alt text and address', async ({
    app,
    page,
    chatServer,
    outside,
  }) => {
    const address = `${outside.url}/chart.png?d=the-chat-so-far`;
    chatServer.reply({
      ...SLOW_STREAM,
      body: ollamaStream([`Here: ![sales chart](${address}) and `, '![](https://img.example/x.png)']),
    });
    await seedStorage(app, {
      'ai-assistant-settings': JSON.stringify(settingsFor(chatServer)),
      'ai-assistant-sessions': JSON.stringify({ [SESSION_A]: chatRecord('Chat 1') }),
      'ai-assistant-current-session': SESSION_A,
    });
    await send(page, 'Chart?');
    await turnEnded(page);
    const links = page.locator('.chat-list > .message.incoming .text a');
    await expect(links).toHaveText([`sales chart (${address})`, 'https://img.example/x.png']);
    await expect(links.first()).toHaveAttribute('href', address);
    await expect(links.first()).toHaveAttribute('target', '_blank');
    await expect(page.locator('.chat-list img')).toHaveCount(0);
    expect(outside.hits).toEqual([]);
  });
});

// Remote loads of every kind, inserted straight into the page so that only
// the policy stands in their way. The base address comes late: without the
// policy it steers every later relative address.
const LOAD_KINDS = [
  ['an image', 'img-src', (o) => `<img src="${o}/k-image.png">`],
  ['an image srcset', 'img-src', (o) => `<img srcset="${o}/k-srcset.png 1x">`],
  ['a picture source', 'img-src', (o) => `<picture><source srcset="${o}/k-picture.png"><img></picture>`],
  ['a video poster', 'img-src', (o) => `<video poster="${o}/k-poster.png" width="9" height="9"></video>`],
  [
    'a background attribute',
    'img-src',
    (o) => `<table background="${o}/k-background.png"><tr><td>cell</td></tr></table>`,
  ],
  [
    'CSS url() in a style attribute',
    'img-src',
    (o) => `<div style="width:9px;height:9px;background-image:url(${o}/k-style-url.png)"></div>`,
  ],
  [
    'CSS url() in a style sheet',
    'img-src',
    (o) =>
      `<style>.k-sheet { background: url("${o}/k-sheet-url.png") }</style><div class="k-sheet" style="width:9px;height:9px"></div>`,
  ],
  ['CSS @import', 'style-src', (o) => `<style>@import url("${o}/k-import.css");</style>`],
  ['a style sheet link', 'style-src', (o) => `<link rel="stylesheet" href="${o}/k-link.css">`],
  [
    'a font',
    'font-src',
    (o) =>
      `<style>@font-face { font-family: KLeak; src: url("${o}/k-font.woff2") }</style><span style="font-family: KLeak">font</span>`,
  ],
  ['a video', 'media-src', (o) => `<video src="${o}/k-video.mp4" preload="auto"></video>`],
  ['an audio', 'media-src', (o) => `<audio src="${o}/k-audio.mp3" preload="auto"></audio>`],
  [
    'an SVG image',
    'img-src',
    (o) => `<svg width="9" height="9"><image href="${o}/k-svg-image.png" width="9" height="9"></image></svg>`,
  ],
  ['a frame', 'frame-src', (o) => `<iframe src="${o}/k-frame.html"></iframe>`],
  ['an object', 'object-src', (o) => `<object data="${o}/k-object.html" type="text/html"></object>`],
  ['a script', 'script-src', (o) => `<script src="${o}/k-script.js"></script>`],
  ['a base address', 'base-uri', (o) => `<base href="${o}/k-base/"><img src="k-base-relative.png">`],
  ['a form', 'form-action', (o) => `<form action="${o}/k-form" target="_blank"><input name="d" value="x"></form>`],
];

function recordViolations() {
  window.__violations = [];
  document.addEventListener('securitypolicyviolation', (event) => {
    window.__violations.push({ directive: event.effectiveDirective, blocked: event.blockedURI });
  });
}

// Parsed as a live fragment, so that scripts and forms act as they would.
function insertRaw(page, markup) {
  return page.evaluate((text) => {
    const holder = document.createElement('div');
    holder.className = 'raw-probe';
    document.body.append(holder);
    holder.append(document.createRange().createContextualFragment(text));
    holder.querySelector('form')?.requestSubmit();
  }, markup);
}

test.describe("the page's content policy", () => {
  test.beforeEach(({ context }) => context.addInitScript(recordViolations));

  test('blocks every kind of remote load that markup could start', async ({ app, page, outside }) => {
    await app.open();
    const violations = () => page.evaluate(() => window.__violations);
    for (const [kind, directive, markupOf] of LOAD_KINDS) {
      await test.step(kind, async () => {
        const before = (await violations()).length;
        await insertRaw(page, markupOf(outside.url));
        await expect
          .poll(async () => (await violations()).length, { message: `a violation for ${kind}` })
          .toBeGreaterThan(before);
        // Navigations (frames, forms) name only the origin they were denied,
        // and a refused base address is not named at all.
        for (const { directive: named, blocked } of (await violations()).slice(before)) {
          expect(named, kind).toMatch(new RegExp(`^${directive}`));
          if (named !== 'base-uri') expect(blocked, kind).toContain(outside.url);
        }
      });
    }
    await settle(page);
    expect(outside.hits).toEqual([]);
    const report = `content policy: ${LOAD_KINDS.length} kinds of remote load, ${LOAD_KINDS.length} blocked, outside requests ${outside.hits.length}`;
    console.log(report);
    test.info().annotations.push({ type: 'content policy', description: report });
  });

  test('without the policy the same markup reaches the outside server, kind by kind', async ({ page, outside }) => {
    // The measurement's control: the built page served with its policy cut out.
    const copy = fs.mkdtempSync(path.join(os.tmpdir(), 'kestry-no-policy-'));
    fs.cpSync(UI_DIR, copy, { recursive: true });
    const index = path.join(copy, 'index.html');
    fs.writeFileSync(
      index,
      fs.readFileSync(index, 'utf8').replace(/<meta http-equiv="Content-Security-Policy"[^>]*>/, ''),
    );
    const server = await startStaticServer({ uiDir: copy, srcDir: copy });
    try {
      await page.goto(`${server.url}/`);
      await page.waitForFunction(() => window.kestry?.ready);
      expect(await page.locator('meta[http-equiv="Content-Security-Policy"]').count()).toBe(0);
      for (const [kind, , markupOf] of LOAD_KINDS) {
        await test.step(kind, async () => {
          const markup = markupOf(outside.url);
          const asked = markup.match(/\/k-[\w-]+/)[0];
          await insertRaw(page, markup);
          await expect
            .poll(() => outside.hits.some((hit) => hit.startsWith(asked)), { message: `a request for ${kind}` })
            .toBe(true);
        });
      }
      expect(await page.evaluate(() => window.__violations)).toEqual([]);
    } finally {
      await server.close();
      fs.rmSync(copy, { recursive: true, force: true });
    }
  });

  test('the page itself runs under it untouched: no violation; styles, fonts and math drawn; parts hidden by inline styles stay hidden', async ({
    app,
    page,
    chatServer,
    uiServer,
  }) => {
    const served = await (await fetch(`${uiServer.url}/index.html`)).text();
    const policyAt = served.indexOf('<meta http-equiv="Content-Security-Policy"');
    expect(policyAt).toBeGreaterThan(0);
    expect(policyAt).toBeLessThan(served.search(/<link|<script|<style/));

    const dataImage = `data:image/png;base64,${PNG.toString('base64')}`;
    chatServer.reply({
      ...SLOW_STREAM,
      body: ollamaStream([
        '```js\nconst x = 1;\n```\n\n',
        `![dot](${dataImage})\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n`,
        'Area: $\\pi r^2$',
      ]),
    });
    await seedStorage(app, {
      'ai-assistant-settings': JSON.stringify(settingsFor(chatServer)),
      'ai-assistant-sessions': JSON.stringify({ [SESSION_A]: chatRecord('Chat 1') }),
      'ai-assistant-current-session': SESSION_A,
    });
    // Parts the page hides with inline styles stay hidden until used.
    await expect(page.locator('#stop-generation-btn')).toBeHidden();
    await expect(page.locator('#settings-panel-overlay')).toBeHidden();

    // A turn against a chat server on another port.
    await send(page, 'Show me');
    await turnEnded(page);
    const reply = page.locator('.chat-list > .message.incoming .text');
    await expect(reply.locator('table td')).toHaveText(['1', '2']);
    await expect.poll(() => reply.locator('img[alt="dot"]').evaluate((image) => image.naturalWidth)).toBe(1);
    // Math is drawn by the app after sanitizing, with its own inline styles and fonts.
    await expect(reply.locator('.katex')).toHaveCount(1);
    const keyword = reply.locator('code .hljs-keyword');
    expect(await keyword.evaluate((span) => getComputedStyle(span).color)).not.toBe(
      await keyword.evaluate((span) => getComputedStyle(span.parentElement).color),
    );

    await page.locator('#settings-button').click();
    await expect(page.locator('#settings-panel-overlay')).toBeVisible();
    await page.locator('.close-settings-panel').click();
    await expect(page.locator('#settings-panel-overlay')).toBeHidden();

    const fonts = await page.evaluate(async () => {
      await document.fonts.ready;
      const loaded = [...document.fonts]
        .filter((face) => face.status === 'loaded')
        .map((face) => face.family.replace(/"/g, ''));
      return [...new Set(loaded)].sort();
    });
    expect(fonts).toEqual(expect.arrayContaining(['Inter', 'Material Symbols Rounded']));
    expect(await page.evaluate(() => getComputedStyle(document.body).fontFamily)).toMatch(/Inter/);
    expect(await page.evaluate(() => window.__violations)).toEqual([]);
  });
});
