// The designed look as the real window draws it: the dark palette by
// default, the settings panel over the blurred app, the light palette chosen
// in the panel and still in force after a restart. Colours are read from
// screenshots of the window; the panel's translucent colour over the blurred
// app is compared with the same page drawn by Chromium.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { DesktopSession, WINDOW_TITLE, waitForRenderedPage } from './harness.mjs';
import { WindowDriver, measureLayout } from './window-driver.mjs';

const DARK_BACKGROUND = [0x12, 0x12, 0x12];
const LIGHT_BACKGROUND = [0xf7, 0xf7, 0xf7];

const near = (actual, expected, tolerance) => actual.every((value, i) => Math.abs(value - expected[i]) <= tolerance);

async function chromiumPixel(page, session, point, scratch) {
  const file = join(scratch, `chromium-${Date.now()}.png`);
  await writeFile(file, await page.screenshot());
  const out = await session.run('convert', [file, '-format',
    `%[fx:int(255*p{${point.x},${point.y}}.r)],%[fx:int(255*p{${point.x},${point.y}}.g)],%[fx:int(255*p{${point.x},${point.y}}.b)]`, 'info:']);
  return out.trim().split(',').map(Number);
}

async function startKestry(session, label) {
  const kestry = session.launchKestry();
  const id = await session.findWindow(WINDOW_TITLE);
  await waitForRenderedPage(session, id, label);
  const size = await session.geometry(id);
  return { kestry, id, size, driver: new WindowDriver(session, id, size, label) };
}

test('dark by default, the panel over the blurred app, light chosen in the panel and kept after a restart', async (t) => {
  const session = await DesktopSession.start({ name: 'theme' });
  t.after(() => session.stop());
  const scratch = await mkdtemp(join(tmpdir(), 'kestry-theme-'));
  t.after(() => rm(scratch, { recursive: true, force: true }));

  let { kestry, id, size, driver } = await startKestry(session, 'first');
  const at = await measureLayout(size.width, size.height, async (page, box) => {
    const layout = {
      settingsButton: await box('#settings-button'),
      welcome: await box('#welcome-title'),
      chatView: await box('.chat-view'),
    };
    // Plain background: between the top buttons and the welcome header.
    layout.background = {
      x: layout.chatView.x,
      y: Math.round((layout.settingsButton.box.y + layout.settingsButton.box.height + layout.welcome.box.y) / 2),
    };
    await page.locator('#settings-button').click();
    await page.waitForTimeout(600); // the panel's fade-in
    layout.panelOverApp = await chromiumPixel(page, session, layout.background, scratch);
    layout.lightButton = await box('.theme-toggle-switch button[data-theme="light-mode"]');
    layout.form = await box('#settings-form');
    layout.save = await box('#save-settings-btn');
    return layout;
  });
  const { x, y } = at.background;

  await driver.drawn(at.welcome, 'welcome');
  await session.xdotool('windowactivate', '--sync', id);
  let shot = await driver.settled({ step: 'dark' });
  assert.deepEqual(await driver.pixel(shot, x, y), DARK_BACKGROUND, 'the dark window background');

  await driver.clickUntilChanged(at.settingsButton, { rect: at.chatView.box, minimum: 1000, step: 'panel-open' });
  shot = await driver.settled({ step: 'panel-dark' });
  const panel = await driver.pixel(shot, x, y);
  assert.ok(near(panel, at.panelOverApp, 6), `the panel over the blurred app: ${panel} against ${at.panelOverApp} in Chromium`);
  assert.ok(!near(panel, DARK_BACKGROUND, 2), 'the panel is drawn over the app');

  await driver.clickUntilChanged(at.lightButton, { rect: at.form.box, minimum: 1000, step: 'light-chosen' });
  await driver.clickUntilChanged(at.save, { rect: at.chatView.box, minimum: 1000, step: 'saved' });
  shot = await driver.settled({ step: 'light' });
  assert.deepEqual(await driver.pixel(shot, x, y), LIGHT_BACKGROUND, 'the light window background');

  await session.closeWindow(id);
  assert.equal((await kestry.waitExit(60000)).code, 0, kestry.stderr);

  ({ kestry, id, driver } = await startKestry(session, 'second'));
  await driver.drawn(at.welcome, 'welcome');
  shot = await driver.settled({ step: 'light-again' });
  assert.deepEqual(await driver.pixel(shot, x, y), LIGHT_BACKGROUND, 'the light look survives a restart');
  assert.ok(kestry.running, `kestry exited: ${kestry.stderr}`);
});
