// Conversations outlive the program: a chat held in one run is still the
// current chat, with its whole history, when Kestry is started again with the
// same user folders. The second run's request to the chat server carries the
// history it found, which is what the test reads.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { dirname, join, resolve } from 'node:path';
import { existsSync } from 'node:fs';
import { chromium } from '@playwright/test';
import { DesktopSession, WINDOW_TITLE, waitForRenderedPage, waitFor, kestryBin, sleep } from './harness.mjs';
import { startFakeChatServer, ollamaStream } from '../support/fake-chat-server.mjs';
import { startStaticServer } from '../ui/static-server.mjs';

const MODEL = 'restart-model';
const FIRST_PROMPT = 'Remember the word kiwi';
const FIRST_REPLY = 'Noted: kiwi.';
const SECOND_PROMPT = 'Which word was it?';

function uiDir() {
  const candidates = [process.env.KESTRY_UI_DIR, join(dirname(kestryBin()), 'ui'), resolve('build/ui')];
  const found = candidates.find((dir) => dir && existsSync(join(dir, 'index.html')));
  if (!found) throw new Error('no built UI found next to the Kestry binary');
  return found;
}

const centre = (box) => ({ x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) });

// Positions of the controls the test clicks, measured from the same built
// page in Chromium at the window's size.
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
    const layout = { settingsButton: await at('#settings-button'), promptBox: await at('.typing-input') };
    await page.locator('#settings-button').click();
    layout.dataManagement = await at('.settings-nav-item[data-section="data-management"]');
    await page.locator('.settings-nav-item[data-section="data-management"]').click();
    layout.endpointField = await at('#api-endpoint');
    layout.saveButton = await at('#save-settings-btn');
    return layout;
  } finally {
    await browser.close();
    await server.close();
  }
}

// Pixels that differ between two screenshots (compare exits 1 and prints
// the count when they differ).
async function changedPixels(session, before, after) {
  try {
    await session.run('compare', ['-metric', 'AE', before, after, 'null:']);
    return 0;
  } catch (error) {
    const count = Number(String(error.stderr ?? '').trim().split(/\s+/)[0]);
    if (Number.isNaN(count)) throw error;
    return count;
  }
}

// A loaded machine runs the page well behind the input, so each step waits
// until the window shows its effect instead of sleeping a fixed time.
let shotCount = 0;
async function act(session, id, label, action, { retry = false, timeout = 90000 } = {}) {
  const before = await session.screenshot(id, `${label}-before`);
  await action();
  await waitFor(async () => {
    await sleep(700);
    const shot = await session.screenshot(id, `${label}-${++shotCount}`);
    if ((await changedPixels(session, before, shot)) > 50) return true;
    if (retry) await action();
    return false;
  }, { timeout, interval: 300, what: `the window to show "${label}"` });
  // Let the change finish drawing (fades, transitions).
  await sleep(1000);
}

async function startKestry(session, label) {
  const kestry = session.launchKestry();
  const id = await session.findWindow(WINDOW_TITLE);
  await waitForRenderedPage(session, id, label);
  await session.xdotool('windowactivate', '--sync', id);
  return { kestry, id };
}

// The settings button does nothing until start-up has wired it, so pressing
// it until the panel opens also waits for start-up.
async function openSettingsWhenReady(session, id, layout, label) {
  await act(session, id, label, () => session.clickAt(id, layout.settingsButton.x, layout.settingsButton.y), { retry: true });
}

async function sendPrompt(session, id, layout, text, label) {
  await act(session, id, `${label}-typed`, async () => {
    await session.clickAt(id, layout.promptBox.x, layout.promptBox.y);
    await session.type(text);
  });
  await session.key('Return');
}

const posts = (server) => server.requests.filter((r) => r.method === 'POST');

test('the current chat and its history survive closing and restarting the program', async (t) => {
  const server = await startFakeChatServer();
  t.after(() => server.close());
  const session = await DesktopSession.start({ name: 'sessions-restart' });
  t.after(() => session.stop());

  // First run: point Kestry at the fake server and hold one exchange.
  let { kestry, id } = await startKestry(session, 'sessions-first-start');
  const { width, height } = await session.geometry(id);
  const layout = await measureLayout(width, height);
  await openSettingsWhenReady(session, id, layout, 'sessions-settings-open');
  await act(session, id, 'sessions-data-management', () => session.clickAt(id, layout.dataManagement.x, layout.dataManagement.y));
  await act(session, id, 'sessions-endpoint', async () => {
    await session.clickAt(id, layout.endpointField.x, layout.endpointField.y);
    await session.key('ctrl+a');
    await session.type(server.endpoint);
  });
  // From the endpoint field: the model list, Scan, then Add Custom Model.
  await act(session, id, 'sessions-model-dialog', () => session.key('Tab', 'Tab', 'Tab', 'Return'));
  await act(session, id, 'sessions-model-typed', () => session.type(MODEL));
  await act(session, id, 'sessions-model-added', () => session.key('Return'));
  await act(session, id, 'sessions-settings-saved', () => session.clickAt(id, layout.saveButton.x, layout.saveButton.y));

  server.reply({ contentType: 'application/x-ndjson', body: ollamaStream([FIRST_REPLY]) });
  await sendPrompt(session, id, layout, FIRST_PROMPT, 'sessions-first-prompt');
  await waitFor(() => posts(server).length === 1, { timeout: 90000, what: 'the first chat request' });
  // The turn stores its reply when the stream ends; leave time for the write.
  await sleep(5000);
  await session.screenshot(id, 'sessions-first-run-done');

  await session.closeWindow(id);
  const exit = await kestry.waitExit(60000);
  assert.equal(exit.code, 0, `first run ended badly: ${kestry.stderr}`);

  // Second run, same folders: a new prompt goes out with the stored history.
  ({ kestry, id } = await startKestry(session, 'sessions-second-start'));
  await openSettingsWhenReady(session, id, layout, 'sessions-second-ready');
  await act(session, id, 'sessions-second-settings-closed', () => session.key('Escape'));
  server.reply({ contentType: 'application/x-ndjson', body: ollamaStream(['kiwi']) });
  await sendPrompt(session, id, layout, SECOND_PROMPT, 'sessions-second-prompt');
  const request = await waitFor(() => posts(server)[1], { timeout: 90000, what: 'the second chat request' });
  await session.screenshot(id, 'sessions-second-run');

  const conversation = request.json.messages.filter((m) => m.role !== 'system');
  assert.deepEqual(conversation, [
    { role: 'user', content: FIRST_PROMPT },
    { role: 'assistant', content: FIRST_REPLY },
    { role: 'user', content: SECOND_PROMPT },
  ]);
  assert.equal(request.json.model, MODEL);
  assert.ok(kestry.running, `kestry exited: ${kestry.stderr}`);
});
