// The look in the real program: screenshots of Kestry under Xvfb (saved as
// artefacts for people to look at, never compared pixel by pixel) of a
// conversation in both palettes, the settings panel full and windowed, and a
// narrow window. Controls are clicked where the same built page puts them in
// Chromium at the window's size, so a change of layout moves the clicks too.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { dirname, join, resolve } from 'node:path';
import { existsSync } from 'node:fs';
import { chromium } from '@playwright/test';
import { DesktopSession, WINDOW_TITLE, waitForRenderedPage, waitFor, kestryBin, sleep } from './harness.mjs';
import { startFakeChatServer, ollamaStream } from '../support/fake-chat-server.mjs';
import { startStaticServer } from '../ui/static-server.mjs';

const MODEL = 'trail-guide-3b';
const REPLY = [
  '## Two-day hike\n\n',
  'Pack **light** and check the *forecast*.\n\n',
  '- Water, 2 litres\n- Map and phone\n- Rain jacket\n\n',
  '```python\ndef share(weight, people):\n    return round(weight / people, 1)\n```\n',
];

function uiDir() {
  const candidates = [process.env.KESTRY_UI_DIR, join(dirname(kestryBin()), 'ui'), resolve('build/ui')];
  const found = candidates.find((dir) => dir && existsSync(join(dir, 'index.html')));
  if (!found) throw new Error('no built UI found next to the Kestry binary');
  return found;
}

const centre = (box) => ({ x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) });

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
    const at = async (selector) => {
      const box = await page.locator(selector).boundingBox();
      if (!box) throw new Error(`${selector} is not shown`);
      return centre(box);
    };
    const layout = {
      settingsButton: await at('#settings-button'),
      promptBox: await at('.typing-input'),
    };
    await page.locator('#settings-button').click();
    layout.appearance = await at('.settings-nav-item[data-section="appearance"]');
    layout.lightTheme = await at('.theme-toggle-switch button[data-theme="light-mode"]');
    layout.windowedSwitch = await at('#settings-windowed-mode + .toggle-slider');
    layout.closeSettings = await at('.close-settings-panel');
    layout.saveButton = await at('#save-settings-btn');
    await page.locator('.settings-nav-item[data-section="data-management"]').click();
    layout.dataManagement = await at('.settings-nav-item[data-section="data-management"]');
    layout.endpointField = await at('#api-endpoint');
    return layout;
  } finally {
    await browser.close();
    await server.close();
  }
}

// Mean brightness (0 to 255) of a strip of the window, from ImageMagick.
async function brightness(session, file, rect) {
  const crop = `${rect.width}x${rect.height}+${rect.x}+${rect.y}`;
  const out = await session.run('convert', [file, '-crop', crop, '+repage', '-colorspace', 'Gray', '-format', '%[fx:round(255*mean)]', 'info:']);
  return Number(out.trim());
}

test('the window in both palettes, the settings panel full and windowed, and a narrow window', async (t) => {
  const server = await startFakeChatServer();
  t.after(() => server.close());
  const session = await DesktopSession.start({ name: 'theme' });
  t.after(() => session.stop());

  const kestry = session.launchKestry();
  const id = await session.findWindow(WINDOW_TITLE);
  await waitForRenderedPage(session, id, 'theme-start');
  const { width, height } = await session.geometry(id);
  const layout = await measureLayout(width, height);
  await session.xdotool('windowactivate', '--sync', id);
  const click = async (point, pause = 600) => {
    await session.clickAt(id, point.x, point.y);
    await sleep(pause);
  };

  // Endpoint and model set as a user does, then one turn for a conversation.
  await click(layout.settingsButton);
  await click(layout.dataManagement, 300);
  await click(layout.endpointField, 200);
  await session.key('ctrl+a');
  await session.type(server.endpoint);
  await session.key('Tab', 'Tab', 'Tab', 'Return');
  await sleep(500);
  await session.type(MODEL);
  await session.key('Return');
  await sleep(500);
  await click(layout.saveButton, 800);

  server.reply({ contentType: 'application/x-ndjson', chunks: ollamaStream(REPLY).split(/(?<=\n)/), delayMs: 20 });
  await click(layout.promptBox, 200);
  await session.type('What should I pack for a two-day hike?');
  await session.key('Return');
  await waitFor(() => server.requests.find((r) => r.method === 'POST'), { what: 'the chat request' });
  await sleep(3000);

  // A strip of the window's background right of the conversation column.
  const margin = { x: width - 60, y: Math.round(height / 2), width: 40, height: 80 };
  const darkShot = await session.screenshot(id, 'theme-conversation-dark');
  // The panel comes back on the section it was closed on.
  await click(layout.settingsButton);
  await click(layout.appearance, 300);
  await session.screenshot(id, 'theme-settings-full-dark');
  await click(layout.lightTheme);
  await session.screenshot(id, 'theme-settings-full-light');
  await click(layout.closeSettings);
  const lightShot = await session.screenshot(id, 'theme-conversation-light');
  assert.ok(await brightness(session, darkShot, margin) < 40, 'the dark palette is not dark');
  assert.ok(await brightness(session, lightShot, margin) > 215, 'the light palette is not light');

  // Windowed view: switched on and saved, then the panel opened again.
  await click(layout.settingsButton);
  await click(layout.windowedSwitch, 300);
  await click(layout.saveButton, 800);
  await click(layout.settingsButton);
  const windowed = await session.screenshot(id, 'theme-settings-windowed-light');
  // Around the windowed panel the dimmed window shows, darker than the panel.
  const panelEdge = Math.round((width - Math.min(width * 0.9, 850)) / 2);
  const outside = await brightness(session, windowed, { x: 4, y: margin.y, width: Math.max(4, panelEdge - 12), height: 60 });
  const inside = await brightness(session, windowed, { x: Math.round(width / 2) + 100, y: margin.y, width: 40, height: 60 });
  assert.ok(outside < inside, `outside ${outside} not darker than the panel ${inside}`);
  await click(layout.closeSettings);

  // A narrow window takes the single-column layout.
  await session.xdotool('windowsize', '--sync', id, '600', String(height));
  await sleep(1200);
  await session.screenshot(id, 'theme-narrow-light');
  assert.ok(kestry.running, `kestry exited: ${kestry.stderr}`);
});
