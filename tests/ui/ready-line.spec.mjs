// bench/startup.mjs times start-up by the console line the page logs once
// `kestry.started` has resolved (controls wired, current chat drawn), which
// must not wait for the key store; "kestry: ready" follows once it has
// answered. Neither line may come early, nor twice.
import { test, expect } from './fixtures.mjs';

test.use({ bridgeOptions: { hold: ['secret.get'] } });

test('the page logs "kestry: usable" when started, and "kestry: ready" once the key store answers', async ({
  page,
}) => {
  const lines = [];
  page.on('console', (message) => lines.push(message.text()));
  await page.goto('/');
  await page.waitForFunction(() => window.kestry?.started);
  await page.evaluate(() => window.kestry.started);
  // Controls are wired, but the held key store keeps `ready` pending.
  await expect.poll(() => lines.filter((line) => line === 'kestry: usable').length).toBe(1);
  expect(lines).not.toContain('kestry: ready');

  await page.evaluate(() => window.__bridge.release('secret.get'));
  await page.evaluate(() => window.kestry.ready);
  await expect.poll(() => lines.filter((line) => line === 'kestry: ready').length).toBe(1);
  expect(lines.filter((line) => line === 'kestry: usable')).toHaveLength(1);
});
