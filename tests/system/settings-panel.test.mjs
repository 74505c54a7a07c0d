// A user's first session with the real program: open the settings, scan a
// local model server, pick one of its models, save, and chat with it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { dirname, join } from 'node:path';
import { chromium } from '@playwright/test';
import { DesktopSession, WINDOW_TITLE, artifactsDir, kestryBin, waitFor, waitForRenderedPage, sleep } from './harness.mjs';
import { startFakeChatServer, ollamaStream } from '../support/fake-chat-server.mjs';
import { startStaticServer } from '../ui/static-server.mjs';

const WIDTH = 1200;
const HEIGHT = 800;

// Where the controls sit in a window of the program's size. The real window
// cannot be asked, so the same built page is laid out once in Chromium at
// that size; the clicks then aim at the centres of those boxes, which is
// robust against the few pixels two engines may differ by.
async function measureControls() {
  const uiDir = process.env.KESTRY_UI_DIR ?? join(dirname(kestryBin()), 'ui');
  const server = await startStaticServer({ uiDir });
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run'],
  });
  try {
    const page = await browser.newPage({ viewport: { width: WIDTH, height: HEIGHT } });
    await page.goto(server.url);
    await page.waitForFunction(() => window.kestry?.ready);
    await page.evaluate(() => window.kestry.ready);
    const centre = async (selector) => {
      const box = await page.locator(selector).boundingBox();
      assert.ok(box, `${selector} is laid out`);
      return {
        x: Math.round(box.x + box.width / 2),
        y: Math.round(box.y + box.height / 2),
        box: [box.x, box.y, box.width, box.height].map(Math.round),
      };
    };
    const at = { settingsButton: await centre('#settings-button'), welcome: await centre('#welcome-title') };
    await page.locator('#settings-button').click();
    at.dataManagement = await centre('.settings-nav-item[data-section="data-management"]');
    await page.locator('.settings-nav-item[data-section="data-management"]').click();
    at.endpoint = await centre('#api-endpoint');
    at.scan = await centre('#scan-ollama-models-btn');
    at.save = await centre('#save-settings-btn');
    await page.locator('#save-settings-btn').click();
    at.prompt = await centre('.typing-input');
    return at;
  } finally {
    await browser.close();
    await server.close();
  }
}

// Waits until the window shows something (more than a flat background) in
// the box where the page lays out the given control.
async function waitUntilDrawn(session, id, point, label) {
  const [x, y, width, height] = point.box;
  await waitFor(async () => {
    const file = await session.screenshot(id, label);
    const colours = await session.run('convert', [file, '-crop', `${width}x${height}+${x}+${y}`, '+repage', '-format', '%k', 'info:']);
    return Number(colours.trim()) > 4;
  }, { timeout: 60000, interval: 500, what: `${label} to be drawn` });
}

test('open the settings, scan a local server, pick a model, save and chat', async (t) => {
  const at = await measureControls();

  const server = await startFakeChatServer();
  t.after(() => server.close());
  server.setTags({ models: [{ name: 'alpha-model' }, { name: 'beta-model' }] });
  server.reply({ body: ollamaStream(['Hello ', 'from ', 'beta.'], { model: 'beta-model' }), delayMs: 20 });

  const session = await DesktopSession.start({ name: 'settings-panel' });
  t.after(() => session.stop());
  const kestry = session.launchKestry();
  const id = await session.findWindow(WINDOW_TITLE);
  const geometry = await session.geometry(id);
  assert.deepEqual([geometry.width, geometry.height], [WIDTH, HEIGHT]);
  await waitForRenderedPage(session, id, 'start');
  // The welcome header appears once start-up has run and the controls are wired.
  await waitUntilDrawn(session, id, at.welcome, 'welcome');
  await session.xdotool('windowactivate', '--sync', id);

  // The whole screen as shown: a capture of the window's own drawable can
  // lag behind once the page composites its layers.
  const snap = (label) => session.run('import', ['-window', 'root', join(artifactsDir(), `settings-panel-screen-${label}.png`)]);
  const click = async (point) => {
    await session.clickAt(id, point.x, point.y);
    await sleep(400);
  };

  await click(at.settingsButton);
  await waitUntilDrawn(session, id, at.dataManagement, 'panel-open');
  await click(at.dataManagement);
  await waitUntilDrawn(session, id, at.scan, 'data-management');
  // xdotool types symbols by remapping keys on the fly, which can garble a
  // character on a busy machine; the server seeing no scan means the address
  // came out wrong, so it is typed again.
  for (let attempt = 1; ; attempt++) {
    await click(at.endpoint);
    await session.key('ctrl+a');
    await session.type(server.endpoint);
    await click(at.scan);
    try {
      await waitFor(() => server.requests.some((r) => r.method === 'GET' && r.path === '/api/tags'),
        { what: 'the scan to reach the model server', timeout: 20000 });
      break;
    } catch (error) {
      if (attempt === 3) throw error;
    }
  }
  // The scan answered; give the page a moment to fill the dropdown.
  await sleep(1000);
  await snap('scanned');

  // The dropdown comes right after the endpoint field; with the field
  // focused, Tab reaches it and typing a name's start picks it, as in any
  // closed list box (arrow keys may open a popup menu instead).
  await click(at.endpoint);
  await session.key('Tab');
  await session.type('beta');
  await sleep(300);
  await snap('picked');
  await click(at.save);
  await sleep(1000);
  await snap('saved');

  await click(at.prompt);
  await session.type('Hello model');
  await session.key('Return');
  await sleep(1000);
  await snap('sent');
  const chat = await waitFor(() => server.requests.find((r) => r.method === 'POST'),
    { what: 'the chat request', timeout: 30000 });
  assert.equal(chat.path, '/api/chat');
  assert.equal(chat.json.model, 'beta-model');
  assert.equal(chat.json.messages.at(-1).content, 'Hello model');
  assert.equal(chat.headers.authorization, undefined, 'no key was set, so none is sent');

  await sleep(1500);
  await snap('replied');
  assert.ok(kestry.running, `kestry exited early: ${kestry.stderr}`);
});
