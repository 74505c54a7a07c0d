// Drives the page inside the real Kestry window with the mouse and keyboard.
//
// The window cannot be asked where its controls are, so the same built page
// is laid out once in Chromium at the window's size and the clicks aim at the
// centres of those boxes; a change of layout moves the clicks with it. The
// page answers input in its own time (slowly on a loaded machine), so every
// step waits until the window shows its effect instead of sleeping.

import { dirname, join, resolve } from 'node:path';
import { existsSync } from 'node:fs';
import { chromium } from '@playwright/test';
import { WINDOW_TITLE, kestryBin, sleep, waitFor, waitForRenderedPage } from './harness.mjs';
import { startStaticServer } from '../ui/static-server.mjs';
import { CHROMIUM_LAUNCH } from '../support/chromium.mjs';

function uiDir() {
  const candidates = [process.env.KESTRY_UI_DIR, join(dirname(kestryBin()), 'ui'), resolve('build/ui')];
  const found = candidates.find((dir) => dir && existsSync(join(dir, 'index.html')));
  if (!found) throw new Error('no built UI found next to the Kestry binary');
  return found;
}

// A control's box, with its centre as the point to click.
const control = (b) => ({
  x: Math.round(b.x + b.width / 2),
  y: Math.round(b.y + b.height / 2),
  box: { x: Math.round(b.x), y: Math.round(b.y), width: Math.round(b.width), height: Math.round(b.height) },
});

// Lays the page out at `width` x `height` after start-up and hands `plan`
// a page and a `box(selector)` function; returns what `plan` returns.
export async function measureLayout(width, height, plan) {
  const server = await startStaticServer({ uiDir: uiDir(), srcDir: resolve('src') });
  const browser = await chromium.launch(CHROMIUM_LAUNCH);
  try {
    const page = await browser.newPage({ viewport: { width, height } });
    await page.goto(server.url);
    await page.waitForFunction(() => window.kestry?.ready);
    await page.evaluate(() => window.kestry.ready);
    const box = async (selector) => {
      const b = await page.locator(selector).boundingBox();
      if (!b) throw new Error(`${selector} is not shown`);
      return control(b);
    };
    return await plan(page, box);
  } finally {
    await browser.close();
    await server.close();
  }
}

// The controls every chat set-up goes through, at the given window size.
export function measureChatControls(width, height) {
  return measureLayout(width, height, async (page, box) => {
    const at = {
      settingsButton: await box('#settings-button'),
      welcome: await box('#welcome-title'),
      prompt: await box('.typing-input'),
      chatView: await box('.chat-view'),
      typingArea: await box('.typing-area-container'),
    };
    await page.locator('#settings-button').click();
    at.dataManagement = await box('.settings-nav-item[data-section="data-management"]');
    at.panelContent = await box('#settings-form');
    await page.locator('.settings-nav-item[data-section="data-management"]').click();
    at.endpoint = await box('#api-endpoint');
    at.modelSelect = await box('#model');
    at.scan = await box('#scan-ollama-models-btn');
    at.addModel = await box('#add-custom-model-btn');
    at.save = await box('#save-settings-btn');
    return at;
  });
}

export class WindowDriver {
  #shots = 0;

  constructor(session, id, { width, height }, label) {
    this.session = session;
    this.id = id;
    this.label = label;
    this.whole = { x: 0, y: 0, width, height };
  }

  shoot(step) {
    return this.session.screenshot(this.id, `${this.label}-${String(++this.#shots).padStart(3, '0')}-${step}`);
  }

  // Pixels that differ between two screenshots inside `rect`.
  async changedPixels(before, after, rect = this.whole) {
    const crop = `${rect.width}x${rect.height}+${rect.x}+${rect.y}`;
    try {
      await this.session.run('compare', ['-metric', 'AE', '-extract', crop, before, after, 'null:']);
      return 0;
    } catch (error) {
      // compare exits 1 when the images differ and prints the count on stderr.
      const count = Number(
        String(error.stderr ?? '')
          .trim()
          .split(/\s+/)[0],
      );
      if (Number.isNaN(count)) throw error;
      return count;
    }
  }

  // Distinct colours inside `rect` of a screenshot: 1 for a flat area.
  async colours(file, rect) {
    const out = await this.session.run('convert', [
      file,
      '-crop',
      `${rect.width}x${rect.height}+${rect.x}+${rect.y}`,
      '+repage',
      '-format',
      '%k',
      'info:',
    ]);
    return Number(out.trim());
  }

  // Waits until the window differs from `before` in at least `minimum`
  // pixels of `rect`; returns that screenshot.
  changed(before, { rect = this.whole, minimum = 1, step = 'change', timeout = 60000 } = {}) {
    return waitFor(
      async () => {
        const shot = await this.shoot(step);
        return (await this.changedPixels(before, shot, rect)) >= minimum ? shot : null;
      },
      { timeout, interval: 400, what: `the window to change (${this.label}: ${step})` },
    );
  }

  // Waits until two screenshots in a row agree in `rect` (fades and toasts
  // over); returns the last one.
  async settled({ rect = this.whole, step = 'settled', timeout = 60000 } = {}) {
    let previous = await this.shoot(step);
    return waitFor(
      async () => {
        await sleep(600);
        const shot = await this.shoot(step);
        const same = (await this.changedPixels(previous, shot, rect)) === 0;
        previous = shot;
        return same ? shot : null;
      },
      { timeout, interval: 100, what: `the window to settle (${this.label}: ${step})` },
    );
  }

  // Waits until the box of a control holds more than a flat background.
  drawn(point, step, { timeout = 90000 } = {}) {
    return waitFor(async () => (await this.colours(await this.shoot(step), point.box)) > 4, {
      timeout,
      interval: 500,
      what: `${step} to be drawn (${this.label})`,
    });
  }

  async click(point) {
    await this.session.clickAt(this.id, point.x, point.y);
  }

  // Clicks, then waits until the window answers in `rect` and stops
  // changing (fades, and frames drawn half-way on a slow machine). The click
  // is never repeated: a second click on a toggle would undo the first.
  // Controls are wired by the time start-up draws the welcome header.
  async clickAndWait(point, { rect = this.whole, minimum = 1, step = 'click', timeout = 90000 } = {}) {
    const before = await this.shoot(`${step}-before`);
    await this.click(point);
    await this.changed(before, { rect, minimum, step, timeout });
    return this.settled({ step: `${step}-settled` });
  }

  // Replaces the text of a field: click into it, select all, type.
  async fill(point, text) {
    await this.click(point);
    await sleep(300);
    await this.session.key('ctrl+a');
    await this.session.type(text);
  }
}

// Starts Kestry in `session` and waits for its first drawn page; the
// driver's screenshots are named after `label`.
export async function startDriven(session, label) {
  const kestry = session.launchKestry();
  const id = await session.findWindow(WINDOW_TITLE);
  await waitForRenderedPage(session, id, label);
  const size = await session.geometry(id);
  return { kestry, id, size, driver: new WindowDriver(session, id, size, label) };
}

// Clicks the settings button and waits until the panel is drawn, its save
// button included: the web view can show a frame or two with neither the
// app nor the panel while it composites the blurred layers.
export async function openPanel(driver, settingsButton, save, step = 'panel') {
  await driver.clickAndWait(settingsButton, { rect: save.box, minimum: 100, step: `${step}-open` });
  await driver.drawn(save, `${step}-drawn`);
  return driver.settled({ step });
}

// Opens the settings once start-up has run and shows the data-management
// section.
export async function openDataManagement(driver, at) {
  await driver.drawn(at.welcome, 'welcome');
  await driver.session.xdotool('windowactivate', '--sync', driver.id);
  await openPanel(driver, at.settingsButton, at.save);
  await driver.clickAndWait(at.dataManagement, { rect: at.panelContent.box, minimum: 500, step: 'data-management' });
}

// Saves the panel and waits until it is gone and its toast has left, so
// that the prompt box can be clicked.
export async function saveSettings(driver, at) {
  await driver.clickAndWait(at.save, { rect: at.chatView.box, minimum: 1000, step: 'saved' });
  await sleep(3500);
  return driver.settled({ step: 'after-save' });
}

// The whole first-run set-up of a chat: the endpoint typed in, a model
// added by hand through its dialog, saved.
export async function setUpChat(driver, at, { endpoint, model }) {
  await openDataManagement(driver, at);
  await driver.fill(at.endpoint, endpoint);
  const before = await driver.shoot('model-before');
  await driver.clickAndWait(at.addModel, { minimum: 500, step: 'model-dialog' });
  await driver.session.type(model);
  await driver.session.key('Return');
  await driver.changed(before, { rect: at.modelSelect.box, minimum: 20, step: 'model-added' });
  return saveSettings(driver, at);
}

// Types a prompt into the box and sends it with Enter.
export async function sendPrompt(driver, at, text) {
  const before = await driver.shoot('prompt-before');
  await driver.click(at.prompt);
  await driver.session.type(text);
  await driver.changed(before, { rect: at.typingArea.box, step: 'prompt-typed' });
  await driver.session.key('Return');
}
