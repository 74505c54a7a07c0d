// Browser tests of the UI document in Debian's Chromium, never a downloaded one.
import { defineConfig } from '@playwright/test';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { CHROMIUM_LAUNCH_NO_GPU_PROCESS } from '../support/chromium.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
// Playwright empties its output folder at every run, so runs that share one
// would delete each other's traces. Without a folder given, each run gets its
// own; workers inherit the choice through the environment.
if (!process.env.KESTRY_ARTIFACTS) {
  process.env.KESTRY_ARTIFACTS = fs.mkdtempSync(path.join(os.tmpdir(), 'kestry-ui-'));
}
const artifacts = path.resolve(process.env.KESTRY_ARTIFACTS);

export default defineConfig({
  testDir: here,
  testMatch: '**/*.spec.mjs',
  outputDir: artifacts,
  timeout: 60_000,
  expect: { timeout: 10_000 },
  workers: Number(process.env.KESTRY_UI_WORKERS || 2),
  retries: 0,
  reporter: [['list']],
  use: {
    browserName: 'chromium',
    headless: true,
    // Traces cost every test a recording; KESTRY_TRACE=1 turns them on for a
    // run that needs one.
    trace: process.env.KESTRY_TRACE ? 'retain-on-failure' : 'off',
    screenshot: 'only-on-failure',
    // Specs that look at pixels (drawEffects) launch with CHROMIUM_LAUNCH.
    launchOptions: CHROMIUM_LAUNCH_NO_GPU_PROCESS,
  },
});
