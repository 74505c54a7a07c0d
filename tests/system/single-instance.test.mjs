import { test } from 'node:test';
import assert from 'node:assert/strict';
import { DesktopSession, WINDOW_TITLE, waitFor } from './harness.mjs';

test('a second start hands over, ends with 0 and brings the first window to the front', async (t) => {
  const session = await DesktopSession.start({ name: 'single-instance' });
  t.after(() => session.stop());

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
  const session = await DesktopSession.start({ name: 'single-instance-race' });
  t.after(() => session.stop());

  const starts = [0, 1, 2].map(() => session.launchKestry());
  const id = await session.findWindow();
  // Every start but one ends by itself; the first keeps running.
  const ended = await waitFor(() => {
    const done = starts.filter((s) => !s.running);
    return done.length === 2 ? done : undefined;
  }, { what: 'two starts to end' });
  for (const start of ended) assert.equal(start.exitCode, 0);
  assert.deepEqual(await session.windowsNamed(WINDOW_TITLE), [id]);
});

test('a lock held with nobody answering: the new start runs on alone', async (t) => {
  const session = await DesktopSession.start({ name: 'single-instance-independent' });
  t.after(() => session.stop());

  // Another process holds the lock but never made the socket.
  const holder = session.spawn('flock', ['--exclusive', `${session.runtimeDir}/com.kestry.app-sim`, 'sleep', '60'], { name: 'lock holder' });
  await waitFor(async () => {
    try {
      await session.run('flock', ['--nonblock', `${session.runtimeDir}/com.kestry.app-sim`, 'true']);
      return false;
    } catch {
      return true;
    }
  }, { what: 'the lock to be taken' });

  const kestry = session.launchKestry();
  await session.findWindow();
  assert.ok(kestry.running);
  await holder.stop();
});
