import { test } from 'node:test';
import assert from 'node:assert/strict';
import { WINDOW_TITLE, waitForRenderedPage } from './harness.mjs';
import { openDesktop } from './opening.mjs';

test('first start shows the titled window at 1200x800 with the page drawn', async (t) => {
  const { session } = await openDesktop(t, { name: 'first-start' });

  const kestry = session.launchKestry();
  const id = await session.findWindow(WINDOW_TITLE);
  const geometry = await session.geometry(id);
  assert.equal(geometry.width, 1200);
  assert.equal(geometry.height, 800);
  assert.equal(geometry.mapState, 'IsViewable');

  // Centred on the 1920x1080 screen (the frame adds a few pixels).
  assert.ok(Math.abs(geometry.x + 600 - 960) <= 20, `x ${geometry.x} not centred`);
  assert.ok(Math.abs(geometry.y + 400 - 540) <= 40, `y ${geometry.y} not centred`);

  await waitForRenderedPage(session, id, 'window');
  assert.ok(kestry.running, `kestry exited early: ${kestry.stderr}`);
});

test('start-up failures end with status 101 and say why on the error stream', async (t) => {
  const { session } = await openDesktop(t, { name: 'setup-failure' });

  await t.test('a profile folder that cannot be made stops start-up', async () => {
    // A file where the data folder should be: the web view profile cannot live there.
    const blocked = `${session.root}/not-a-folder`;
    await session.run('touch', [blocked]);
    const kestry = session.launchKestry({ env: { XDG_DATA_HOME: blocked } });
    const { code } = await kestry.waitExit(20000);
    assert.equal(code, 101);
    assert.match(kestry.stderr, /Failed to setup app: .*not-a-folder/);
    assert.deepEqual(await session.windowsNamed(WINDOW_TITLE), []);
  });

  await t.test('no display to open stops before the event loop', async () => {
    const kestry = session.launchKestry({ env: { DISPLAY: ':9999' } });
    const { code } = await kestry.waitExit(20000);
    assert.equal(code, 101);
    assert.match(kestry.stderr, /^error/m);
  });
});
