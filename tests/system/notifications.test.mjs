// Desktop notifications from the real window, with a desktop's notification
// service on the test's private session bus: a reply that ends while the
// window is minimized is announced with the chat's name and the reply, a
// click on it brings the window back with that chat open; so is one that
// ends while another program's window has the focus, and coming back to
// the chat withdraws its notification. Both services GLib may talk to
// are played: org.freedesktop.Notifications (what GLib uses when nothing
// else keeps notifications, as on this machine) and org.gtk.Notifications
// (GNOME's shell), which reaches the program through its application name.
// Also Ctrl+N, pressed on the real window.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { resolve } from 'node:path';
import { Child, waitFor } from './harness.mjs';
import { sendPrompt, finishedReply, shownChat } from './webdriver.mjs';
import { openDesktop, chatPosts } from './opening.mjs';
import { ollamaStream } from '../support/fake-chat-server.mjs';

const MODEL = 'notify-model';

function serviceBin() {
  const bin = process.env.KESTRY_FAKE_NOTIFICATIONS_BIN ?? resolve('build/kestry-fake-notifications');
  if (!existsSync(bin))
    throw new Error(`fake notification service not found at ${bin} (set KESTRY_FAKE_NOTIFICATIONS_BIN)`);
  return bin;
}

// The fake service, owning its name on the session's bus before the
// program starts; `calls()` are the calls it has had, `click(id)` clicks one.
async function startService(t, session, kind) {
  const proc = spawn(serviceBin(), [`--${kind}`], { env: session.env, stdio: ['pipe', 'pipe', 'pipe'] });
  const child = new Child(proc, `fake ${kind} notifications`);
  t.after(() => child.stop());
  const lines = () =>
    child.stdout
      .split('\n')
      .filter(Boolean)
      .map((line) => JSON.parse(line));
  await waitFor(() => lines().includes('ready') || !child.running, { what: 'the notification service' });
  assert.ok(child.running, `the notification service exited: ${child.stderr}`);
  return {
    calls: (name) => lines().filter((line) => typeof line === 'object' && (!name || line.call === name)),
    click: (id) => proc.stdin.write(`click ${id}\n`),
    get stderr() {
      return child.stderr;
    },
  };
}

const pageState = (page, script) => page.executeScript(script);
const currentChat = (page) => pageState(page, 'return window.kestry.state.currentSessionId');
const chatName = (page, id) => page.executeScript('return window.kestry.state.sessions[arguments[0]].name', id);

// A chat reply that waits until the test lets it go.
function heldReply(server, reply) {
  let release;
  const held = new Promise((done) => {
    release = done;
  });
  server.reply({ ...reply, beforeHeaders: held });
  return release;
}

// The host's answer to a bridge message, as "ok:value" or "error:message".
function askHost(page, message) {
  return page.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.webkit.messageHandlers.kestry.postMessage(arguments[0]).then(
       (value) => done('ok:' + (value === undefined ? 'undefined' : value)),
       (error) => done('error:' + (error.message ?? error)));`,
    message,
  );
}

async function minimize(session, id) {
  await session.xdotool('windowminimize', '--sync', id);
  await waitFor(async () => (await session.windowState(id)).hidden, { what: 'the window to be minimized' });
}

for (const kind of ['freedesktop', 'gtk']) {
  test(`notifications through org.${kind}.Notifications: a reply ended in the background, a click, a return`, async (t) => {
    let service;
    const { session, server, page, kestry, id } = await openDesktop(t, {
      name: `notifications-${kind}`,
      server: true,
      window: 'kestry',
      model: MODEL,
      prepare: async ({ session }) => {
        service = await startService(t, session, kind);
      },
    });
    const shownCalls = () => service.calls(kind === 'gtk' ? 'AddNotification' : 'Notify');

    // The host's own answers: nothing while its window has the focus, and
    // no notification without a chat it could open.
    for (const [message, expected] of [
      [{ op: 'notify.show', sessionId: 'session_1', title: 'T', body: 'B' }, 'ok:window-active'],
      [{ op: 'notify.show', title: 'T', body: 'B' }, "error:notify.show needs the chat's sessionId"],
      [{ op: 'notify.show', sessionId: 'a\nb', title: 'T' }, "error:notify.show needs the chat's sessionId"],
      [{ op: 'notify.withdraw', sessionId: 'session_1' }, 'ok:undefined'],
    ]) {
      assert.equal(await askHost(page, message), expected, JSON.stringify(message));
    }

    // In front: a reply ends and nothing is announced.
    server.reply({ contentType: 'application/x-ndjson', body: ollamaStream(['Apples.']) });
    await sendPrompt(page, 'Name a fruit');
    assert.equal(await finishedReply(page, 1), 'Apples.');
    const firstChat = await currentChat(page);

    // A second chat whose reply ends while the window is minimized.
    await page.executeScript("document.querySelector('.new-session-button').click()");
    await waitFor(async () => (await currentChat(page)) !== firstChat, { what: 'a new chat' });
    const secondChat = await currentChat(page);
    // The reply's markup reaches the desktop as plain text: a server that
    // reads body markup would take "<b>" for a tag.
    let release = heldReply(server, {
      contentType: 'application/x-ndjson',
      body: ollamaStream(['Rome, on the <b>Tiber</b>.']),
    });
    await sendPrompt(page, 'Capital of Italy?');
    await waitFor(() => chatPosts(server).length === 2, { what: 'the second request' });
    await minimize(session, id);
    release();
    const [shown] = await waitFor(() => (shownCalls().length > 0 ? shownCalls() : null), {
      what: `a notification (service said: ${service.stderr})`,
    });
    assert.equal(shownCalls().length, 1, 'only the reply in the background is announced');
    assert.equal(shown.summary, `Reply finished: ${await chatName(page, secondChat)}`);
    assert.equal(shown.body, 'Rome, on the \u2039b\u203ATiber\u2039/b\u203A.');
    if (kind === 'freedesktop') {
      assert.equal(shown.appName, 'Kestry');
      assert.equal(shown.desktopEntry, 'com.kestry.app');
      assert.ok(shown.actions.includes('default'), `actions: ${shown.actions}`);
    } else {
      assert.equal(shown.app, 'com.kestry.app');
      assert.equal(shown.defaultAction, 'app.open-chat');
      assert.equal(shown.target, secondChat);
    }

    // Meanwhile the page shows the first chat; the click brings the window
    // back with the announced one.
    await page.executeScript(`document.querySelector('li[data-session-id="${firstChat}"]').click()`);
    await waitFor(async () => (await currentChat(page)) === firstChat, { what: 'the first chat' });
    service.click(kind === 'gtk' ? shown.id : String(shown.id));
    await waitFor(async () => !(await session.windowState(id)).hidden && (await session.isViewable(id)), {
      what: 'the window to come back',
    });
    await waitFor(async () => (await currentChat(page)) === secondChat, { what: 'the announced chat to open' });
    assert.deepEqual(await shownChat(page), [
      ['user', 'Capital of Italy?'],
      ['assistant', 'Rome, on the Tiber.'],
    ]);
    await waitFor(async () => (await session.activeWindow()) === id, { what: 'the window to take the focus' });
    if (kind === 'gtk') {
      const [activated] = service.calls('ActivateAction');
      assert.equal(activated.ok, true, activated.error);
    }

    // The user goes to another window, which stays beside this one; the
    // reply that ends meanwhile is announced, and coming back withdraws it.
    const withdrawnCalls = () => service.calls(kind === 'gtk' ? 'RemoveNotification' : 'CloseNotification');
    release = heldReply(server, { contentType: 'application/x-ndjson', body: ollamaStream(['Madrid.']) });
    await sendPrompt(page, 'And of Spain?');
    await waitFor(() => chatPosts(server).length === 3, { what: 'the third request' });
    session.spawn('xmessage', ['-title', 'Elsewhere', 'Another program'], { name: 'xmessage' });
    const elsewhere = await session.findWindow('Elsewhere');
    await session.xdotool('windowactivate', '--sync', elsewhere);
    await waitFor(async () => (await session.activeWindow()) === elsewhere, { what: 'the other window in front' });
    assert.equal((await session.windowState(id)).hidden, false);
    release();
    await waitFor(() => shownCalls().length === 2, { what: 'the notification behind another window' });
    const behind = shownCalls()[1];
    assert.equal(behind.summary, `Reply finished: ${await chatName(page, secondChat)}`);
    assert.equal(behind.body, 'Madrid.');
    await session.xdotool('windowactivate', '--sync', id);
    await waitFor(() => withdrawnCalls().length === 1, { what: 'the notification to be withdrawn' });
    assert.equal(withdrawnCalls()[0].id, behind.id);

    // A failure while minimized; the window brought back by the user.
    release = heldReply(server, { status: 500, statusText: 'Internal Server Error', body: 'out of memory' });
    await sendPrompt(page, 'And of Peru?');
    await waitFor(() => chatPosts(server).length === 4, { what: 'the fourth request' });
    await minimize(session, id);
    release();
    await waitFor(() => shownCalls().length === 3, { what: 'the failure notification' });
    const failed = shownCalls()[2];
    assert.equal(failed.summary, `Reply failed: ${await chatName(page, secondChat)}`);
    assert.equal(failed.body, '抱歉，出错了: out of memory');
    await session.xdotool('windowactivate', '--sync', id);
    await waitFor(() => withdrawnCalls().length === 2, { what: 'the failure notification to be withdrawn' });
    assert.equal(withdrawnCalls()[1].id, failed.id);
    assert.ok(kestry.running, `kestry exited: ${kestry.stderr}`);
  });
}

test('Ctrl+N in the real window starts a new chat', async (t) => {
  const { session, server, page, id } = await openDesktop(t, {
    name: 'new-chat-key',
    server: true,
    window: 'kestry',
    model: MODEL,
  });
  server.reply({ contentType: 'application/x-ndjson', body: ollamaStream(['Pears.']) });
  await sendPrompt(page, 'Another fruit?');
  assert.equal(await finishedReply(page, 1), 'Pears.');
  const before = await currentChat(page);
  const count = () => pageState(page, 'return Object.keys(window.kestry.state.sessions).length');
  assert.equal(await count(), 1);

  await session.xdotool('windowactivate', '--sync', id);
  await session.key('ctrl+n');
  await waitFor(async () => (await currentChat(page)) !== before, { what: 'a new chat' });
  assert.equal(await count(), 2);
  assert.deepEqual(await shownChat(page), []);
  // The earlier chat is kept, with its exchange.
  const kept = await page.executeScript('return window.kestry.state.sessions[arguments[0]].history.length', before);
  assert.equal(kept, 2);
});
