// A whole conversation turn in the real program: Kestry under Xvfb with a
// window manager, the fake chat server as its endpoint, everything done with
// the mouse and the keyboard through xdotool.
//
// The page has no keyboard path to the settings panel, so the test needs the
// positions of a few controls. They are measured from the same built page in
// Chromium at the window's size, so that a change of layout moves the clicks
// with it instead of breaking the test.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { dirname, join, resolve } from 'node:path';
import { existsSync } from 'node:fs';
import { chromium } from '@playwright/test';
import { DesktopSession, WINDOW_TITLE, waitForRenderedPage, waitFor, kestryBin, sleep } from './harness.mjs';
import { startFakeChatServer, ollamaStream } from '../support/fake-chat-server.mjs';
import { startStaticServer } from '../ui/static-server.mjs';

const MODEL = 'fake-model-7b';
const PROMPT = 'Name the planets';
const REPLY_LINES = ['Mercury', 'Venus', 'Earth', 'Mars', 'Jupiter', 'Saturn', 'Uranus', 'Neptune']
  .map((planet, i) => `${i + 1}. **${planet}** is planet number ${i + 1} from the Sun.`);

function uiDir() {
  const candidates = [process.env.KESTRY_UI_DIR, join(dirname(kestryBin()), 'ui'), resolve('build/ui')];
  const found = candidates.find((dir) => dir && existsSync(join(dir, 'index.html')));
  if (!found) throw new Error('no built UI found next to the Kestry binary');
  return found;
}

const centre = (box) => ({ x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) });

// Where the controls are in a page of the given size.
async function measureLayout(width, height) {
  const server = await startStaticServer({ uiDir: uiDir(), srcDir: resolve('src') });
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
  try {
    const page = await browser.newPage({ viewport: { width, height } });
    await page.goto(server.url);
    await page.waitForFunction(() => window.kestry?.ready);
    await page.evaluate(() => window.kestry.ready);
    const box = async (selector) => {
      const b = await page.locator(selector).boundingBox();
      if (!b) throw new Error(`${selector} is not shown`);
      return b;
    };
    const layout = {
      settingsButton: centre(await box('#settings-button')),
      promptBox: centre(await box('.typing-input')),
      chatView: await box('.chat-view'),
      typingArea: await box('.typing-area-container'),
    };
    await page.locator('#settings-button').click();
    await page.locator('.settings-nav-item[data-section="data-management"]').click();
    layout.dataManagement = centre(await box('.settings-nav-item[data-section="data-management"]'));
    layout.endpointField = centre(await box('#api-endpoint'));
    layout.addModelButton = centre(await box('#add-custom-model-btn'));
    layout.saveButton = centre(await box('#save-settings-btn'));
    return layout;
  } finally {
    await browser.close();
    await server.close();
  }
}

// Pixels that differ between two screenshots inside one rectangle.
async function changedPixels(session, before, after, rect) {
  const crop = `${Math.round(rect.width)}x${Math.round(rect.height)}+${Math.round(rect.x)}+${Math.round(rect.y)}`;
  try {
    await session.run('compare', ['-metric', 'AE', '-extract', crop, before, after, 'null:']);
    return 0;
  } catch (error) {
    // compare exits 1 when the images differ and prints the count on stderr.
    const count = Number(String(error.stderr ?? '').trim().split(/\s+/)[0]);
    if (Number.isNaN(count)) throw error;
    return count;
  }
}

test('a prompt typed and sent with Enter comes back as a rendered reply', async (t) => {
  const server = await startFakeChatServer();
  t.after(() => server.close());
  const session = await DesktopSession.start({ name: 'chat' });
  t.after(() => session.stop());

  const kestry = session.launchKestry();
  const id = await session.findWindow(WINDOW_TITLE);
  await waitForRenderedPage(session, id, 'chat-start');
  const { width, height } = await session.geometry(id);
  const layout = await measureLayout(width, height);
  const whole = { x: 0, y: 0, width, height };
  const typingArea = layout.typingArea;
  // The reply area: the chat view above the typing area.
  const chatArea = {
    x: layout.chatView.x,
    y: layout.chatView.y,
    width: layout.chatView.width,
    height: Math.max(1, typingArea.y - layout.chatView.y),
  };

  let shots = 0;
  const shoot = (label) => session.screenshot(id, `${String(++shots).padStart(2, '0')}-${label}`);
  // The page answers input in its own time (slowly on a loaded machine):
  // waits until the window shows something else than `before` in `rect`.
  const changed = (before, rect, label, minimum = 1) => waitFor(async () => {
    const shot = await shoot(label);
    return (await changedPixels(session, before, shot, rect)) >= minimum ? shot : null;
  }, { timeout: 45000, interval: 500, what: `the window to change (${label})` });
  // Waits until two screenshots in a row agree in `rect`.
  const settled = async (rect, label) => {
    let previous = await shoot(label);
    return waitFor(async () => {
      const shot = await shoot(label);
      const same = (await changedPixels(session, previous, shot, rect)) === 0;
      previous = shot;
      return same ? shot : null;
    }, { timeout: 45000, interval: 700, what: `the window to settle (${label})` });
  };

  // Start-up has run once the welcome header is drawn and nothing moves.
  const started = await settled(whole, 'started');
  await session.xdotool('windowactivate', '--sync', id);

  // Settings as a user sets them: the endpoint typed in, a custom model
  // added through its dialog, then saved.
  // The open panel covers the chat view; the button's own hover colour
  // must not count as the panel, hence the chat view only.
  await session.clickAt(id, layout.settingsButton.x, layout.settingsButton.y);
  const panelOpen = await changed(started, chatArea, 'panel-open', 1000);
  await session.clickAt(id, layout.dataManagement.x, layout.dataManagement.y);
  await sleep(1500);
  await session.clickAt(id, layout.endpointField.x, layout.endpointField.y);
  await sleep(500);
  await session.key('ctrl+a');
  await session.type(server.endpoint);
  await session.clickAt(id, layout.addModelButton.x, layout.addModelButton.y);
  await sleep(2000);
  await session.type(MODEL);
  await session.key('Return');
  await sleep(2000);
  await session.clickAt(id, layout.saveButton.x, layout.saveButton.y);
  await changed(panelOpen, chatArea, 'panel-closed', 1000);
  // The save's toast leaves after a few seconds.
  await sleep(4000);
  const idle = await settled(whole, 'idle');

  // The reply waits for the test, so the window can be seen before it.
  let release;
  const released = new Promise((resolvePromise) => { release = resolvePromise; });
  server.reply({
    contentType: 'application/x-ndjson',
    beforeHeaders: released,
    chunks: ollamaStream(REPLY_LINES.map((line) => `${line}\n`)).split(/(?<=\n)/),
    delayMs: 30,
  });

  await session.clickAt(id, layout.promptBox.x, layout.promptBox.y);
  await session.type(PROMPT);
  await changed(idle, typingArea, 'prompt-typed');
  await session.key('Return');

  const request = await waitFor(() => server.requests.find((r) => r.method === 'POST'), {
    timeout: 45000, what: 'the chat request',
  });
  assert.equal(request.path, '/api/chat');
  assert.equal(request.json.model, MODEL);
  assert.deepEqual(request.json.messages.at(-1), { role: 'user', content: PROMPT });
  assert.equal(request.json.stream, true);

  // The prompt and the waiting dots are drawn before any reply exists (the
  // dots bounce, so this picture is taken once the prompt shows).
  await changed(idle, chatArea, 'prompt-shown');
  await sleep(1500);
  const waiting = await shoot('waiting');
  release();

  // The eight reply lines fill much more of the chat view than the dots did.
  await changed(waiting, chatArea, 'reply-arriving', 4000);
  const done = await settled(chatArea, 'reply');
  assert.ok(await changedPixels(session, waiting, done, chatArea) > 4000, 'the reply was not drawn');
  assert.equal(server.requests.filter((r) => r.method === 'POST').length, 1);
  assert.ok(kestry.running, `kestry exited: ${kestry.stderr}`);
});
