import { test } from 'node:test';
import assert from 'node:assert/strict';
import { waitFor, sleep } from './harness.mjs';
import { openDesktop, closeAndExpectExit } from './opening.mjs';

const closeAndWait = (session, kestry, id) => closeAndExpectExit(session, kestry, id, { timeout: 20000 });

// Waits until the window's geometry stops changing and returns it.
async function settledGeometry(session, id) {
  let last = '';
  return waitFor(
    async () => {
      const geometry = await session.geometry(id);
      const key = JSON.stringify(geometry);
      const settled = key === last;
      last = key;
      if (settled) return geometry;
      await sleep(300);
      return undefined;
    },
    { what: 'the window to settle' },
  );
}

async function doubleClickTitlebar(session, id) {
  const geometry = await session.geometry(id);
  const frame = await session.frameExtents(id);
  await session.xdotool('mousemove', String(geometry.x + 200), String(geometry.y - Math.ceil(frame.top / 2)));
  await session.xdotool('click', '--repeat', '2', '--delay', '80', '1');
}

// Maximizes (or restores) the window by a double click on its title bar, as
// a user would. On a loaded machine the window manager can take the two
// clicks for two single ones; then the window stays as it was, and the user
// would double-click again.
async function setMaximizedByTitlebar(session, id, maximized) {
  const reached = async () => (await session.windowState(id)).maximized === maximized;
  for (let attempt = 1; ; attempt++) {
    await doubleClickTitlebar(session, id);
    try {
      return await waitFor(reached, { timeout: 10000, what: `the window to ${maximized ? 'maximize' : 'unmaximize'}` });
    } catch (error) {
      if (attempt === 3) throw error;
    }
  }
}

// Starts Kestry and gives its window a known size and place, 1000x700 at
// (150, 90), the way a user would drag it there.
async function startMoved(session) {
  const kestry = session.launchKestry();
  const id = await session.findWindow();
  await settledGeometry(session, id);
  await session.xdotool('windowsize', id, '1000', '700');
  await session.xdotool('windowmove', id, '150', '90');
  const geometry = await settledGeometry(session, id);
  // The program reads a move once the window manager's burst of events has
  // ended; on a loaded machine that can come after the geometry settles here.
  await sleep(1500);
  return { kestry, id, geometry };
}

test('first run: centred at 1200x800, and the close writes the file with the window as it was', async (t) => {
  const { session } = await openDesktop(t, { name: 'state-first-run' });

  const kestry = session.launchKestry();
  const id = await session.findWindow();
  const geometry = await settledGeometry(session, id);
  assert.equal(geometry.width, 1200);
  assert.equal(geometry.height, 800);
  await closeAndWait(session, kestry, id);

  const { text, table } = await session.readWindowState();
  assert.deepEqual(Object.keys(table), ['main']);
  const main = table.main;
  assert.deepEqual(Object.keys(main), [
    'width',
    'height',
    'x',
    'y',
    'prev_x',
    'prev_y',
    'maximized',
    'visible',
    'decorated',
    'fullscreen',
  ]);
  assert.equal(main.visible, true);
  assert.equal(main.maximized, false);
  assert.equal(main.width, 1200);
  assert.equal(main.height, 800);
  assert.equal(main.x, geometry.frameX);
  assert.equal(main.y, geometry.frameY);
  assert.ok(text.startsWith('{\n  "main": {\n    "width": 1200,\n'), text);
  assert.ok(text.endsWith('}\n}'), 'two-space indent and no line break at the end');
});

test('a moved and resized window reopens where it was', async (t) => {
  const { session } = await openDesktop(t, { name: 'state-moved' });

  let { kestry, id, geometry: before } = await startMoved(session);
  assert.equal(before.width, 1000);
  await closeAndWait(session, kestry, id);

  kestry = session.launchKestry();
  id = await session.findWindow();
  const after = await settledGeometry(session, id);
  assert.deepEqual(
    { x: after.x, y: after.y, width: after.width, height: after.height },
    { x: before.x, y: before.y, width: before.width, height: before.height },
  );
  await closeAndWait(session, kestry, id);
});

test('a window closed maximized reopens maximized over its normal place', async (t) => {
  const { session } = await openDesktop(t, { name: 'state-maximized' });

  let { kestry, id, geometry: normal } = await startMoved(session);

  await setMaximizedByTitlebar(session, id, true);
  const maximized = await settledGeometry(session, id);
  assert.ok(maximized.width > 1000);
  await closeAndWait(session, kestry, id);

  const { table } = await session.readWindowState();
  assert.equal(table.main.maximized, true);
  assert.equal(table.main.width, 1000, 'the normal size is kept');
  assert.equal(table.main.height, 700);
  assert.deepEqual([table.main.x, table.main.y], [maximized.frameX, maximized.frameY]);
  assert.deepEqual([table.main.prev_x, table.main.prev_y], [normal.frameX, normal.frameY]);

  kestry = session.launchKestry();
  id = await session.findWindow();
  await waitFor(async () => (await session.windowState(id)).maximized, { what: 'the window to open maximized' });
  await settledGeometry(session, id);
  await session.screenshot(id, 'reopened-maximized');

  // Leaving the maximized state puts it back at its normal place and size.
  await setMaximizedByTitlebar(session, id, false);
  const restored = await settledGeometry(session, id);
  assert.deepEqual(
    { x: restored.x, y: restored.y, width: restored.width, height: restored.height },
    { x: normal.x, y: normal.y, width: normal.width, height: normal.height },
  );
  await closeAndWait(session, kestry, id);
});

test('an invalid state file is ignored and replaced at exit', async (t) => {
  const { session } = await openDesktop(t, { name: 'state-invalid' });

  // "prev_y" is missing, so the whole file is unusable.
  const broken = JSON.stringify({
    main: {
      width: 900,
      height: 600,
      x: 5,
      y: 5,
      prev_x: 0,
      maximized: false,
      visible: true,
      decorated: true,
      fullscreen: false,
    },
  });
  await session.writeWindowState(broken);

  const kestry = session.launchKestry();
  const id = await session.findWindow();
  const geometry = await settledGeometry(session, id);
  assert.equal(geometry.width, 1200);
  assert.equal(geometry.height, 800);
  await closeAndWait(session, kestry, id);
  const { table } = await session.readWindowState();
  assert.equal(table.main.width, 1200);
  assert.equal(typeof table.main.prev_y, 'number');
});

test('ended while minimized: the file keeps the size and place from before', async (t) => {
  const { session } = await openDesktop(t, { name: 'state-minimized' });

  const { kestry, id, geometry: normal } = await startMoved(session);
  await session.xdotool('windowminimize', '--sync', id);
  await waitFor(async () => (await session.windowState(id)).hidden, { what: 'the window to minimize' });

  // A session ending sends SIGTERM; the program closes as if asked to.
  process.kill(kestry.pid, 'SIGTERM');
  const { code } = await kestry.waitExit(20000);
  assert.equal(code, 0);
  const { table } = await session.readWindowState();
  assert.deepEqual(
    [table.main.width, table.main.height, table.main.x, table.main.y, table.main.maximized],
    [1000, 700, normal.frameX, normal.frameY, false],
  );
});

// The window manager reports the moves of a maximized restore after the
// restore has ended; closing again while still maximized once overwrote the
// saved normal place with the maximized corner.
test('reopened maximized and closed still maximized: the next un-maximize lands at the normal place', async (t) => {
  const { session } = await openDesktop(t, { name: 'state-maximized-twice' });

  let { kestry, id, geometry: normal } = await startMoved(session);
  await setMaximizedByTitlebar(session, id, true);
  await settledGeometry(session, id);
  await closeAndWait(session, kestry, id);

  // Second run: opens maximized and is closed without leaving that state.
  kestry = session.launchKestry();
  id = await session.findWindow();
  await waitFor(async () => (await session.windowState(id)).maximized, { what: 'the window to open maximized' });
  await settledGeometry(session, id);
  // Lets the program read the restore's late moves before the close.
  await sleep(1500);
  await closeAndWait(session, kestry, id);
  const { table } = await session.readWindowState();
  assert.equal(table.main.maximized, true);
  assert.deepEqual([table.main.prev_x, table.main.prev_y], [normal.frameX, normal.frameY], 'the normal place is kept');

  // Third run: leaving the maximized state puts it back at its normal place.
  kestry = session.launchKestry();
  id = await session.findWindow();
  await waitFor(async () => (await session.windowState(id)).maximized, { what: 'the window to open maximized again' });
  await settledGeometry(session, id);
  await setMaximizedByTitlebar(session, id, false);
  const restored = await settledGeometry(session, id);
  assert.deepEqual(
    { x: restored.x, y: restored.y, width: restored.width, height: restored.height },
    { x: normal.x, y: normal.y, width: normal.width, height: normal.height },
  );
  await closeAndWait(session, kestry, id);
});

test('a saved size larger than the screen is clamped to its work area', async (t) => {
  const { session } = await openDesktop(t, { name: 'state-oversized' });

  const oversized = JSON.stringify({
    main: {
      width: 5000,
      height: 4000,
      x: 10,
      y: 10,
      prev_x: 0,
      prev_y: 0,
      maximized: false,
      visible: true,
      decorated: true,
      fullscreen: false,
    },
  });
  await session.writeWindowState(oversized);

  const kestry = session.launchKestry();
  const id = await session.findWindow();
  const geometry = await settledGeometry(session, id);
  // Xvfb's one screen is 1920x1080 and openbox keeps no panel.
  assert.ok(geometry.width <= 1920 && geometry.height <= 1080, `window is ${geometry.width}x${geometry.height}`);
  assert.ok(geometry.width >= 1900, `the width is clamped, not reset: ${geometry.width}`);
  await closeAndWait(session, kestry, id);
});
