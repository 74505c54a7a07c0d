// The designed look as the real window draws it: a conversation in the dark
// palette (the default), the settings panel full and windowed over the
// blurred app, the light palette chosen in the panel and still in force
// after a restart. The screenshots stay as artefacts to look at; colours
// read from them are checked against the palette, and the translucent
// panel over the blurred app against the same page drawn by Chromium.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { DesktopSession, waitFor } from './harness.mjs';
import {
  startDriven,
  measureChatControls,
  measureLayout,
  openPanel,
  saveSettings,
  sendPrompt,
  setUpChat,
} from './window-driver.mjs';
import { startFakeChatServer, ollamaStream } from '../support/fake-chat-server.mjs';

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

test('a conversation in dark and light, the settings panel full and windowed, the look kept after a restart', async (t) => {
  const server = await startFakeChatServer();
  t.after(() => server.close());
  const session = await DesktopSession.start({ name: 'theme' });
  t.after(() => session.stop());
  const scratch = await mkdtemp(join(tmpdir(), 'kestry-theme-'));
  t.after(() => rm(scratch, { recursive: true, force: true }));

  let { kestry, id, size, driver } = await startDriven(session, 'first');
  const chat = await measureChatControls(size.width, size.height);
  // A point of plain window background beside the conversation column.
  const point = { x: 40, y: Math.round(size.height / 2) };
  const chromiumPixel = async (page) => {
    const file = join(scratch, `chromium-${Date.now()}.png`);
    await writeFile(file, await page.screenshot());
    return pixelOf(session, file, point);
  };
  const at = await measureLayout(size.width, size.height, async (page, box) => {
    await page.locator('#settings-button').click();
    await page.waitForTimeout(800); // the panel's fade-in
    const layout = {
      fullPanel: await chromiumPixel(page),
      appearance: await box('.settings-nav-item[data-section="appearance"]'),
      windowedToggle: await box('label.toggle-switch:has(#settings-windowed-mode)'),
      form: await box('#settings-form'),
    };
    await page.locator('label.toggle-switch:has(#settings-windowed-mode)').click();
    await page.locator('#save-settings-btn').click();
    await page.waitForTimeout(800);
    await page.locator('#settings-button').click();
    await page.waitForTimeout(800);
    layout.windowedPanel = await chromiumPixel(page);
    layout.windowedLight = await box('.theme-toggle-switch button[data-theme="light-mode"]');
    layout.windowedForm = await box('#settings-form');
    layout.windowedSave = await box('#save-settings-btn');
    return layout;
  });

  // A conversation as a user holds it, in the default dark look.
  await setUpChat(driver, chat, { endpoint: server.endpoint, model: 'look-model' });
  server.reply({ contentType: 'application/x-ndjson', body: ollamaStream(REPLY), delayMs: 20 });
  await sendPrompt(driver, chat, 'Which stove is lightest?');
  await waitFor(() => server.requests.some((r) => r.method === 'POST'), { timeout: 60000, what: 'the chat request' });
  let shot = await driver.settled({ step: 'conversation-dark' });
  assert.deepEqual(await pixelOf(session, shot, point), DARK_BACKGROUND, 'the dark window background');

  // The full panel over the blurred app.
  shot = await openPanel(driver, chat.settingsButton, chat.save, 'panel-full-dark');
  const full = await pixelOf(session, shot, point);
  assert.ok(near(full, at.fullPanel, 6), `the full panel: ${full} here, ${at.fullPanel} in Chromium`);

  // Windowed: the panel in the middle, the app blurred around it. The panel
  // opens at the section left open, data management.
  await driver.clickAndWait(at.appearance, { rect: at.form.box, minimum: 1000, step: 'appearance' });
  await driver.clickAndWait(at.windowedToggle, { rect: at.windowedToggle.box, minimum: 20, step: 'windowed-on' });
  await saveSettings(driver, chat);
  shot = await openPanel(driver, chat.settingsButton, at.windowedSave, 'panel-windowed-dark');
  const windowed = await pixelOf(session, shot, point);
  assert.ok(
    near(windowed, at.windowedPanel, 6),
    `around the windowed panel: ${windowed} here, ${at.windowedPanel} in Chromium`,
  );
  assert.ok(!near(windowed, full, 2), 'the windowed view differs from the full one beside the panel');

  // Light, chosen in the panel and saved. The whole page changes colour with
  // a transition at once, which this software-rendered desktop has been seen
  // to leave half drawn for a long time; the light look is read after the
  // restart, from a freshly drawn window.
  await driver.clickAndWait(at.windowedLight, { rect: at.windowedForm.box, minimum: 1000, step: 'light-chosen' });
  await driver.clickAndWait(at.windowedSave, { rect: chat.chatView.box, minimum: 1000, step: 'conversation-light' });

  await session.closeWindow(id);
  assert.equal((await kestry.waitExit(60000)).code, 0, kestry.stderr);

  ({ kestry, driver } = await startDriven(session, 'second'));
  await driver.drawn(chat.chatView, 'conversation');
  shot = await driver.settled({ step: 'conversation-light-again' });
  assert.deepEqual(await pixelOf(session, shot, point), LIGHT_BACKGROUND, 'the light look, kept across a restart');
  // The conversation is drawn too: more than the plain background and the
  // prompt box.
  assert.ok((await driver.colours(shot, chat.chatView.box)) > 50, 'the conversation is shown');
  assert.ok(kestry.running, `kestry exited: ${kestry.stderr}`);
});
