import { test } from 'node:test';
import assert from 'node:assert/strict';
import { WINDOW_TITLE, waitFor, waitForRenderedPage } from './harness.mjs';
import { openDesktop } from './opening.mjs';

test('a second start hands over, ends with 0 and brings the first window to the front', async (t) => {
  const { session } = await openDesktop(t, { name: 'single-instance' });

  const first = session.launchKestry();
  const id = await session.findWindow();
  await session.xdotool('windowminimize', '--sync', id);
  await waitFor(async () => (await session.windowState(id)).hidden, { what: 'the window to minimize' });

  const second = session.launchKestry({ args: ['--ignored', 'a|b'] });
  const { code } = await second.waitExit(20000);
  assert.equal(code, 0, `second instance status; stderr: ${second.stderr}`);
  assert.equal(second.stderr, '');

  await waitFor(async () => !(await session.windowState(id)).hidden, { what: 'the first window to come back' });
  await waitFor(async () => (await session.activeWindow()) === id, { what: 'the first window to take the focus' });
  assert.deepEqual(await session.windowsNamed(WINDOW_TITLE), [id], 'no second window');
  assert.ok(first.running);
});

test('instances started together: exactly one window, the others hand over', async (t) => {
  const { session } = await openDesktop(t, { name: 'single-instance-race' });

  const starts = [0, 1, 2].map(() => session.launchKestry());
  const id = await session.findWindow();
  // Every start but one ends by itself; the first keeps running.
  const ended = await waitFor(
    () => {
      const done = starts.filter((s) => !s.running);
      return done.length === 2 ? done : undefined;
    },
    { what: 'two starts to end' },
  );
  for (const start of ended) assert.equal(start.exitCode, 0);
  assert.deepEqual(await session.windowsNamed(WINDOW_TITLE), [id]);
});

test('a lock held with nobody answering: the new start runs on alone', async (t) => {
  const { session } = await openDesktop(t, { name: 'single-instance-independent' });

  // Another process holds the lock but never made the socket.
  const holder = session.spawn('flock', ['--exclusive', `${session.runtimeDir}/com.kestry.app-sim`, 'sleep', '60'], {
    name: 'lock holder',
  });
  await waitFor(
    async () => {
      try {
        await session.run('flock', ['--nonblock', `${session.runtimeDir}/com.kestry.app-sim`, 'true']);
        return false;
      } catch {
        return true;
      }
    },
    { what: 'the lock to be taken' },
  );

  const kestry = session.launchKestry();
  await session.findWindow();
  assert.ok(kestry.running);
  await holder.stop();
});

// A start while the running window is closing used to hand over to the
// window that was going away, and the user was left with no window at all.
// The first instance's page process is stopped, so its close waits the whole
// limit for the page and the second start surely comes in meanwhile.
test('a start while the running instance closes waits for it and opens its own window', async (t) => {
  const { session } = await openDesktop(t, { name: 'single-instance-closing' });

  const first = session.launchKestry();
  const firstId = await session.findWindow();
  await waitForRenderedPage(session, firstId, 'first');
  const pageProcess = await session.pageProcess(first);
  assert.ok(pageProcess !== undefined, 'the first instance has a page process');
  process.kill(pageProcess, 'SIGSTOP');
  t.after(() => {
    try {
      process.kill(pageProcess, 'SIGKILL');
    } catch {
      /* gone */
    }
  });

  process.kill(first.pid, 'SIGTERM');
  await waitFor(async () => (await session.windowsNamed(WINDOW_TITLE)).length === 0, {
    what: 'the first window to hide',
  });
  const second = session.launchKestry();
  const { code } = await first.waitExit(30000);
  assert.equal(code, 0, `first instance status; stderr: ${first.stderr}`);
  assert.match(first.stderr, /did not finish storing/, 'the first instance waited for its page');

  const secondId = await session.findWindow();
  await waitForRenderedPage(session, secondId, 'second');
  assert.ok(second.running, `the second start ended: status ${second.exitCode}, stderr: ${second.stderr}`);
  assert.deepEqual(await session.windowsNamed(WINDOW_TITLE), [secondId]);
});
