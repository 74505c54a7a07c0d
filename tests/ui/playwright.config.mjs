// Browser tests of the UI document in Debian's Chromium, never a downloaded one.
import { defineConfig } from '@playwright/test';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const artifacts = process.env.KESTRY_ARTIFACTS
  ? path.resolve(process.env.KESTRY_ARTIFACTS)
  : path.join(here, 'test-results');

export default defineConfig({
  testDir: here,
  testMatch: '**/*.spec.mjs',
  outputDir: artifacts,
  timeout: 30_000,
  expect: { timeout: 5_000 },
  workers: Number(process.env.KESTRY_UI_WORKERS || 2),
  retries: 0,
  reporter: [['list']],
  use: {
    browserName: 'chromium',
    headless: true,
    trace: 'retain-on-failure',
    launchOptions: {
      executablePath: '/usr/bin/chromium',
      args: [
        '--no-sandbox',
        '--disable-gpu',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
        '--no-first-run',
      ],
    },
  },
});
