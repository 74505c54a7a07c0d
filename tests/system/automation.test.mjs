// Automation is for the tests only: without KESTRY_AUTOMATION=1 a WebDriver
// reaching the program's inspector server gets no session on its page, with
// the variable it does.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { WINDOW_TITLE, sleep, waitForRenderedPage } from './harness.mjs';
import { freePort, startDriver } from './webdriver.mjs';
import { openDesktop, closeAndExpectExit } from './opening.mjs';

// What a new WebDriver session gets: its page's title, or the error.
async function sessionAttempt(session, automation) {
  const inspectorPort = await freePort();
  const env = { WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}` };
  if (automation !== undefined) env.KESTRY_AUTOMATION = automation;
  const kestry = session.launchKestry({ env });
  const id = await session.findWindow(WINDOW_TITLE);
  // The page is drawn, so the inspector server is long up.
  await waitForRenderedPage(session, id, `automation-${automation ?? 'unset'}`);
  await sleep(500);
  const { webdriver, newSession } = await startDriver(session, inspectorPort);
  let outcome;
  try {
    const page = await newSession();
    outcome = `title:${await page.getTitle()}`;
  } catch (error) {
    outcome = `error:${error.name}`;
  }
  await webdriver.stop();
  assert.ok(kestry.running, `kestry exited: ${kestry.stderr}`);
  await closeAndExpectExit(session, kestry, id);
  return outcome;
}

test('only KESTRY_AUTOMATION=1 lets a WebDriver session drive the page', async (t) => {
  const { session } = await openDesktop(t, { name: 'automation' });
  for (const [automation, expected] of [
    [undefined, /^error:SessionNotCreatedError$/],
    ['0', /^error:SessionNotCreatedError$/],
    ['yes', /^error:SessionNotCreatedError$/],
    ['1', /^title:Kestry/],
  ]) {
    assert.match(await sessionAttempt(session, automation), expected, `KESTRY_AUTOMATION=${automation}`);
  }
});
