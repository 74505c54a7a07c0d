// When the web view's page process dies (a crash, the memory limit), the
// window must not stay blank: the program loads the page again and tells the
// user with a notice. The test ends the page process itself, by its PID, and
// reads the new page through WebDriver.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { waitFor, waitForRenderedPage } from './harness.mjs';
import { reattach } from './webdriver.mjs';
import { openDesktop } from './opening.mjs';

// The info toast's background (--info-color).
const NOTICE_COLOUR = '#17a2b8';

// Pixels of the notice's colour in a screenshot.
async function noticePixels(session, file) {
  const out = await session.run('convert', [
    file,
    '-fill',
    'black',
    '+opaque',
    NOTICE_COLOUR,
    '-fill',
    'white',
    '-opaque',
    NOTICE_COLOUR,
    '-format',
    '%[fx:round(mean*w*h)]',
    'info:',
  ]);
  return Number(out.trim());
}

test('a page process that dies is replaced: the page comes back with a notice', async (t) => {
  const { session, driven, kestry, id } = await openDesktop(t, { name: 'page-process', window: 'kestry' });
  let { page } = driven;
  const before = await waitForRenderedPage(session, id, 'before');
  const first = await waitFor(() => session.pageProcess(kestry), { what: 'the page process' });
  assert.equal(await noticePixels(session, before), 0, 'no notice before');
  await page.executeScript('window.loadMarker = 1;');

  process.kill(first, 'SIGKILL');
  const second = await waitFor(
    async () => {
      const pid = await session.pageProcess(kestry);
      return pid !== undefined && pid !== first ? pid : undefined;
    },
    { timeout: 60000, what: 'a new page process' },
  );
  assert.notEqual(second, first);

  // The notice stays for a few seconds once the page has started again;
  // the screen is watched from the start, as a new driver would come late.
  let shots = 0;
  await waitFor(
    async () => {
      const shot = await session.screenshot(id, `after-${String(++shots).padStart(3, '0')}`);
      return (await noticePixels(session, shot)) > 500;
    },
    { timeout: 90000, interval: 300, what: 'the restart notice' },
  );
  // The driver's page went with its process; a new driver reads the new
  // one: a fresh load, started.
  ({ page } = await reattach(session, driven));
  assert.equal(await page.executeScript('return window.loadMarker'), null, 'the page was loaded again');
  assert.equal(await page.executeScript('return typeof window.kestry.showNotice'), 'function');
  await waitForRenderedPage(session, id, 'after');
  assert.ok(kestry.running, `kestry exited: ${kestry.stderr}`);
});
