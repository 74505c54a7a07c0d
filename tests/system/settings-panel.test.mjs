// A user's first session with the real program: open the settings, scan a
// local model server, pick one of its models, save, and chat with it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { dirname, join } from 'node:path';
import { chromium } from '@playwright/test';
import { DesktopSession, WINDOW_TITLE, kestryBin, waitFor, waitForRenderedPage, sleep } from './harness.mjs';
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
      return { x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) };
    };
    const at = { settingsButton: await centre('#settings-button') };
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
  await session.xdotool('windowactivate', '--sync', id);

  const click = async (point) => {
    await session.clickAt(id, point.x, point.y);
    await sleep(400);
  };

  await click(at.settingsButton);
  await click(at.dataManagement);
  await click(at.endpoint);
  await session.key('ctrl+a');
  await session.type(server.endpoint);
  await click(at.scan);
  await waitFor(() => server.requests.some((r) => r.method === 'GET' && r.path === '/api/tags'),
    { what: 'the scan to reach the model server' });
  // The scan answered; give the page a moment to fill the dropdown.
  await sleep(1000);
  await session.screenshot(id, 'scanned');

  // The dropdown comes right after the endpoint field; with the field
  // focused, Tab reaches it and Down picks the next model in the list.
  await click(at.endpoint);
  await session.key('Tab');
  await session.key('Down');
  await sleep(300);
  await session.screenshot(id, 'picked');
  await click(at.save);

  await click(at.prompt);
  await session.type('Hello model');
  await session.key('Return');
  const chat = await waitFor(() => server.requests.find((r) => r.method === 'POST'),
    { what: 'the chat request', timeout: 30000 });
  assert.equal(chat.path, '/api/chat');
  assert.equal(chat.json.model, 'beta-model');
  assert.equal(chat.json.messages.at(-1).content, 'Hello model');
  assert.equal(chat.headers.authorization, undefined, 'no key was set, so none is sent');

  await sleep(1500);
  const shot = await session.screenshot(id, 'replied');
  assert.ok((await session.colourCount(shot)) > 8, 'the window shows the conversation');
  assert.ok(kestry.running, `kestry exited early: ${kestry.stderr}`);
});
