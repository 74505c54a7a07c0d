// Shared fixtures of the browser tests:
//   uiServer    the built UI (KESTRY_UI_DIR, default build/ui) on 127.0.0.1, one per worker
//   bridgeOptions / bridge   the host stand-in, injected before the page's scripts
//   chatServer  a fresh fake chat endpoint for the test
//   app         the page loaded and started, with helpers
import { test as base, expect } from '@playwright/test';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startStaticServer } from './static-server.mjs';
import { startFakeChatServer } from '../support/fake-chat-server.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '..', '..');
const uiDir = path.resolve(process.env.KESTRY_UI_DIR || path.join(repo, 'build', 'ui'));
const bridgeSource = fs.readFileSync(path.join(here, 'bridge-stand-in.js'), 'utf8');

export const test = base.extend({
  uiServer: [
    async ({}, use) => {
      if (!fs.existsSync(path.join(uiDir, 'index.html'))) {
        throw new Error(`no built UI in ${uiDir}; run node tools/build-ui.mjs or set KESTRY_UI_DIR`);
      }
      const server = await startStaticServer({ uiDir, srcDir: path.join(repo, 'src') });
      await use(server);
      await server.close();
    },
    { scope: 'worker' },
  ],

  baseURL: async ({ uiServer }, use) => {
    await use(uiServer.url);
  },

  // Options for the host stand-in: { refuse: [op...], replies: {op: value}, secret }.
  // Set it with test.use({ bridgeOptions: {...} }); `null` leaves the bridge out.
  bridgeOptions: [{}, { option: true }],

  bridge: [
    async ({ context, bridgeOptions }, use) => {
      if (bridgeOptions !== null) {
        await context.addInitScript({ content: `(${bridgeSource})(${JSON.stringify(bridgeOptions)});` });
      }
      await use({
        calls: (page) => page.evaluate(() => window.__bridge?.calls ?? []),
      });
    },
    { auto: true },
  ],

  chatServer: async ({}, use) => {
    const server = await startFakeChatServer();
    await use(server);
    await server.close();
  },

  // The page loaded and through its start-up sequence.
  app: async ({ page }, use) => {
    const errors = [];
    page.on('pageerror', (error) => errors.push(error));
    const app = {
      page,
      errors,
      async open(url = '/') {
        await page.goto(url);
        await page.waitForFunction(() => window.kestry?.ready);
        await page.evaluate(() => window.kestry.ready);
      },
      async reload() {
        await page.reload();
        await page.waitForFunction(() => window.kestry?.ready);
        await page.evaluate(() => window.kestry.ready);
      },
      // Imports one UI source module into the page (as the browser would load it).
      importModule(modulePath) {
        return page.evaluate((p) => import(`/src/public/scripts/${p}`).then(() => true), modulePath);
      },
    };
    await use(app);
  },
});

export { expect };
