// The designed look as the real window draws it: a conversation in the dark
// palette (the default), the settings panel full and windowed over the app
// (blurred where the window is composited), the light palette chosen in the
// panel and still in force after a restart. The page is driven through
// WebDriver; the screenshots stay as artefacts to look at, colours read from
// them are checked against the palette, and the panel over the app against
// the same page drawn by Chromium.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { dirname, join, resolve } from 'node:path';
import { existsSync } from 'node:fs';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { chromium } from '@playwright/test';
import { hasRenderNode, kestryBin, sleep, waitFor } from './harness.mjs';
import {
  startWebDriven,
  setUpChat,
  sendPrompt,
  finishedReply,
  click,
  shown,
  saveSettings,
  pageCondition,
} from './webdriver.mjs';
import { WindowShots } from './window-shots.mjs';
import { openDesktop, closeAndExpectExit } from './opening.mjs';
import { ollamaStream } from '../support/fake-chat-server.mjs';
import { startStaticServer } from '../ui/static-server.mjs';
import { CHROMIUM_LAUNCH } from '../support/chromium.mjs';

const DARK_BACKGROUND = [0x12, 0x12, 0x12];
const LIGHT_BACKGROUND = [0xf7, 0xf7, 0xf7];
const REPLY = [
  '<think>The user wants a short comparison.</think>',
  '## Two stoves\n\n',
  '1. **Canister** stoves are *light* and quick.\n',
  '2. **Alcohol** stoves are simpler.\n\n',
  '```js\nconst grams = { canister: 75, alcohol: 30 };\n```\n',
];

const near = (actual, expected, tolerance) => actual.every((value, i) => Math.abs(value - expected[i]) <= tolerance);

async function pixelOf(session, file, { x, y }) {
  const channel = (c) => `%[fx:int(255*p{${x},${y}}.${c}+0.5)]`;
  const out = await session.run('convert', [
    file,
    '-format',
    `${channel('r')},${channel('g')},${channel('b')}`,
    'info:',
  ]);
  return out.trim().split(',').map(Number);
}

function uiDir() {
  const candidates = [process.env.KESTRY_UI_DIR, join(dirname(kestryBin()), 'ui'), resolve('build/ui')];
  const found = candidates.find((dir) => dir && existsSync(join(dir, 'index.html')));
  if (!found) throw new Error('no built UI found next to the Kestry binary');
  return found;
}

// The colour at `point` of the same page drawn by Chromium at the window's
// size, with the settings panel open full and then windowed. `rootClasses`
// are the real window's classes on the root element, which say whether its
// host draws it without backdrop blurs.
async function chromiumPanels(session, scratch, { width, height }, point, rootClasses) {
  const server = await startStaticServer({ uiDir: uiDir(), srcDir: resolve('src') });
  const browser = await chromium.launch(CHROMIUM_LAUNCH);
  try {
    const page = await browser.newPage({ viewport: { width, height } });
    await page.addInitScript((classes) => document.documentElement.classList.add(...classes), rootClasses);
    await page.goto(server.url);
    await page.waitForFunction(() => window.kestry?.ready);
    await page.evaluate(() => window.kestry.ready);
    const pixel = async (name) => {
      const file = join(scratch, `chromium-${name}.png`);
      await writeFile(file, await page.screenshot());
      return pixelOf(session, file, point);
    };
    await page.locator('#settings-button').click();
    await page.waitForTimeout(800); // the panel's fade-in
    const full = await pixel('full');
    await page.locator('label.toggle-switch:has(#settings-windowed-mode)').click();
    await page.locator('#save-settings-btn').click();
    await page.waitForTimeout(800);
    await page.locator('#settings-button').click();
    await page.waitForTimeout(800);
    return { full, windowed: await pixel('windowed') };
  } finally {
    await browser.close();
    await server.close();
  }
}

// Opens the settings and returns the window once the screen shows the
// panel drawn and still; `before` is the settled screen before the click.
// The screen can be a step behind the page while blurred layers are drawn,
// so each step waits for the screen to follow before the next one.
async function openPanel(page, shots, before, step) {
  await click(page, '#settings-button');
  await shown(page, '#save-settings-btn');
  await shots.changed(before, { minimum: 1000, step: `${step}-open` });
  return shots.settled({ step });
}

test('a conversation in dark and light, the settings panel full and windowed, the look kept after a restart', async (t) => {
  const opened = await openDesktop(t, { name: 'theme', server: true, window: 'kestry' });
  const { server, session } = opened;
  let { kestry, id, page } = opened;
  const scratch = await mkdtemp(join(tmpdir(), 'kestry-theme-'));
  t.after(() => rm(scratch, { recursive: true, force: true }));
  let shots = new WindowShots(session, id, 'first');
  const size = await session.geometry(id);
  // A point of plain window background beside the conversation column.
  const point = { x: 40, y: Math.round(size.height / 2) };
  const rootClasses = await page.executeScript('return [...document.documentElement.classList];');
  const reference = await chromiumPanels(session, scratch, size, point, rootClasses);

  // A conversation as a user holds it, in the default dark look.
  await setUpChat(page, { endpoint: server.endpoint, model: 'look-model' });
  server.reply({ contentType: 'application/x-ndjson', body: ollamaStream(REPLY), delayMs: 20 });
  const welcome = await shots.shoot('welcome');
  await sendPrompt(page, 'Which stove is lightest?');
  await finishedReply(page, 1);
  await shots.changed(welcome, { minimum: 4000, step: 'conversation' });
  let shot = await shots.settled({ step: 'conversation-dark' });
  assert.deepEqual(await pixelOf(session, shot, point), DARK_BACKGROUND, 'the dark window background');

  // The full panel over the blurred app.
  shot = await openPanel(page, shots, shot, 'panel-full-dark');
  const full = await pixelOf(session, shot, point);
  assert.ok(near(full, reference.full, 6), `the full panel: ${full} here, ${reference.full} in Chromium`);

  // Windowed: the panel in the middle, the app blurred around it. The panel
  // opens at the section left open, data management.
  await click(page, '.settings-nav-item[data-section="appearance"]');
  await click(page, 'label.toggle-switch:has(#settings-windowed-mode)');
  await pageCondition(page, "return document.getElementById('settings-windowed-mode').checked", {
    what: 'windowed mode to be on',
  });
  await saveSettings(page);
  // Closed: the plain background beside the conversation again.
  await waitFor(
    async () => near(await pixelOf(session, await shots.shoot('panel-closed'), point), DARK_BACKGROUND, 0),
    { timeout: 60000, interval: 400, what: 'the screen to show the panel closed' },
  );
  shot = await shots.settled({ step: 'panel-closed-settled' });
  shot = await openPanel(page, shots, shot, 'panel-windowed-dark');
  // The software-drawn screen has been seen to hold a stale frame of the
  // blurred backdrop for a while after it looked still, so the colour is
  // read again for a time before it counts against the page.
  let windowed = await pixelOf(session, shot, point);
  for (const until = Date.now() + 30000; !near(windowed, reference.windowed, 6) && Date.now() < until;) {
    await sleep(500);
    windowed = await pixelOf(session, await shots.shoot('panel-windowed-again'), point);
  }
  assert.ok(
    near(windowed, reference.windowed, 6),
    `around the windowed panel: ${windowed} here, ${reference.windowed} in Chromium`,
  );
  // Beside the panel the two views can differ by only a few levels in the
  // dark palette, so that it really stands windowed is read from the page.
  const panel = await page.executeScript(
    "const r = document.getElementById('settings-panel').getBoundingClientRect(); return { x: r.x, width: r.width };",
  );
  assert.ok(
    panel.x > point.x && panel.width < size.width * 0.9,
    `the windowed panel stands inside the window: ${JSON.stringify(panel)}`,
  );

  // Light, chosen in the panel and saved. The whole page changes colour with
  // a transition at once, which this software-rendered desktop has been seen
  // to leave half drawn for a long time; the light look is read after the
  // restart, from a freshly drawn window.
  await click(page, '.theme-toggle-switch button[data-theme="light-mode"]');
  await saveSettings(page);

  await closeAndExpectExit(session, kestry, id);

  ({ kestry, id, page } = await startWebDriven(session));
  shots = new WindowShots(session, id, 'second');
  await pageCondition(page, "return document.querySelectorAll('.chat-list > .message').length === 2", {
    what: 'the stored conversation',
  });
  const chatView = await page.executeScript(
    `const r = document.querySelector('.chat-view').getBoundingClientRect();
     return { x: Math.round(r.x), y: Math.round(r.y), width: Math.round(r.width), height: Math.round(r.height) };`,
  );
  // The conversation is drawn: more than the plain background and the
  // prompt box.
  await shots.drawn(chatView, { minimum: 50, step: 'conversation' });
  shot = await shots.settled({ step: 'conversation-light-again' });
  assert.deepEqual(await pixelOf(session, shot, point), LIGHT_BACKGROUND, 'the light look, kept across a restart');
  assert.ok((await shots.colours(shot, chatView)) > 50, 'the conversation is shown');
  assert.ok(kestry.running, `kestry exited: ${kestry.stderr}`);
});

// Without a GPU render node the host draws the page without WebKit's
// compositor, which would run on software GL; the user's own value of
// WebKit's switch wins. Inside the blurred overlay the settings panel cannot
// blur, so it turns opaque then.
test('the page is drawn without the compositor only where no GPU render node is, with an opaque settings panel', async (t) => {
  const { session } = await openDesktop(t, { name: 'compositing' });
  const cases = [
    { env: {}, flat: !hasRenderNode() },
    { env: { WEBKIT_DISABLE_COMPOSITING_MODE: '0' }, flat: false },
    { env: { WEBKIT_DISABLE_COMPOSITING_MODE: '1' }, flat: true },
  ];
  for (const { env, flat } of cases) {
    const { kestry, id, page, webdriver } = await startWebDriven(session, { env });
    const seen = await page.executeScript(
      `return { flat: document.documentElement.classList.contains('no-backdrop-blur'),
                panel: getComputedStyle(document.getElementById('settings-panel')).backgroundColor };`,
    );
    const what = `with ${JSON.stringify(env)}: ${JSON.stringify(seen)}`;
    assert.equal(seen.flat, flat, what);
    // The dark palette's panel: #1C1C1E, at 60% where it can blur.
    assert.equal(seen.panel, flat ? 'rgb(28, 28, 30)' : 'rgba(28, 28, 30, 0.6)', what);
    await webdriver.stop();
    await closeAndExpectExit(session, kestry, id);
  }
});
