// What a screen reader hears and what moves: a streamed reply is announced
// once, when it ends, through one update of a polite live region (never per
// fragment); the system's reduced-motion preference stops the animations as
// the setting does.
import { test, expect } from './fixtures.mjs';
import { settingsFor, startChat, send, turnEnded, gate } from './turns-support.mjs';
import { ollamaStream, openAIStream } from '../support/fake-chat-server.mjs';

// Counts every change to the live region from now on.
function watchRegion(page) {
  return page.evaluate(() => {
    const region = document.getElementById('reply-announcer');
    window.__regionChanges = 0;
    new MutationObserver((records) => {
      window.__regionChanges += records.length;
    }).observe(region, { childList: true, characterData: true, subtree: true, attributes: true });
  });
}
const regionChanges = (page) => page.evaluate(() => window.__regionChanges);
const region = (page) => page.locator('#reply-announcer');

for (const [dialect, body, endpoint] of [
  ['Ollama', ollamaStream(['The ', '**answer** ', 'comes ', 'in ', 'many ', 'fragments.']), 'endpoint'],
  ['OpenAI', openAIStream(['The ', '**answer** ', 'comes ', 'in ', 'many ', 'fragments.']), 'openAIEndpoint'],
]) {
  test(`a streamed reply (${dialect}) is announced once, when it ends`, async ({ app, page, chatServer }) => {
    const halfway = gate();
    const text = Buffer.from(body);
    const cut = Math.floor(text.length / 2);
    chatServer.reply({
      contentType: dialect === 'Ollama' ? 'application/x-ndjson' : 'text/event-stream',
      chunks: [text.subarray(0, cut), halfway.promise, ...[...text.subarray(cut)].map((byte) => Buffer.from([byte]))],
      delayMs: 1,
    });
    await startChat(app, { settings: { ...settingsFor(chatServer), apiEndpoint: chatServer[endpoint] } });
    await expect(region(page)).toHaveAttribute('aria-live', 'polite');
    await watchRegion(page);
    await send(page, 'Tell me');
    await expect(page.locator('.chat-list .message.incoming').last()).toContainText('answer');
    expect(await regionChanges(page), 'while the reply streams').toBe(0);
    halfway.open();
    await turnEnded(page);
    await expect(region(page)).toHaveText('Reply finished: The answer comes in many fragments.');
    expect(await regionChanges(page)).toBe(1);
  });
}

test('a failed reply is announced once as failed', async ({ app, page, chatServer }) => {
  chatServer.reply({ status: 500, body: JSON.stringify({ error: 'model exploded' }) });
  await startChat(app, { settings: settingsFor(chatServer) });
  await watchRegion(page);
  await send(page, 'Tell me');
  await turnEnded(page);
  await expect(region(page)).toHaveText(/^Reply failed: .*model exploded/);
  expect(await regionChanges(page)).toBe(1);
});

// Animations running on the page right after a toast and a reply's loading
// dots have appeared.
async function runningAnimations(page, chatServer) {
  const hold = gate();
  chatServer.reply({ contentType: 'application/x-ndjson', beforeHeaders: hold.promise, body: ollamaStream(['Done']) });
  await send(page, 'Wait');
  await expect(page.locator('.loading-indicator')).toBeVisible();
  await page.evaluate(() => import('/src/public/scripts/view/toast.js').then((m) => m.showToast('Hello')));
  await page.waitForTimeout(50);
  const count = await page.evaluate(() => document.getAnimations().length);
  hold.open();
  await turnEnded(page);
  return count;
}

for (const [reducedMotion, expectMotion] of [
  ['no-preference', true],
  ['reduce', false],
]) {
  test(`with animations on in the settings and reduced motion "${reducedMotion}", motion ${expectMotion ? 'runs' : 'stops'}`, async ({
    app,
    page,
    chatServer,
  }) => {
    await page.emulateMedia({ reducedMotion });
    await startChat(app, { settings: settingsFor(chatServer, { enableAnimations: true }) });
    const count = await runningAnimations(page, chatServer);
    if (expectMotion) expect(count).toBeGreaterThan(0);
    else expect(count).toBe(0);
    // A toast still leaves: without a transition it goes at its time.
    await expect(page.locator('#toast-container > .toast-message')).toHaveCount(0, { timeout: 5000 });
  });
}
