// The opening the real-window tests share, and its teardown. The module is
// not named after "fixture": that word here means the fixture page in
// ./fixture/, which the kestry-fixture build serves.
//
//   const { session, server, page, kestry, id } =
//     await openDesktop(t, { name: 'chat', window: 'kestry', model: 'some-model' });
//
// Every part is stopped when the test `t` ends, in the order it was started:
// the fake chat server first, then the desktop session with all it runs.
import assert from 'node:assert/strict';
import { DesktopSession } from './harness.mjs';
import { startWebDriven, setUpChat } from './webdriver.mjs';
import { startFakeChatServer } from '../support/fake-chat-server.mjs';

const WINDOWS = { kestry: false, fixture: true };

// Options:
//   name      the session's name, the prefix of its screenshots
//   keyring   also run an unlocked Secret Service in the session
//   accessibility  also run an accessibility bus (native dialogs are pressed
//             through it)
//   server    start the fake chat server on loopback
//   handler   URI schemes the desktop hands to a fake handler; its log is
//             returned as `handlerLog` (read it with handledAddresses)
//   prepare   async ({ session, server, handlerLog }) => ..., run before the
//             window starts: files a start must already find
//   window    'kestry' (the UI) or 'fixture' (the fixture page), started with
//             automation allowed and driven through WebDriver; left out, no
//             program is started
//   env       added to the window's environment
//   model     with `server` and window 'kestry': the chat set up as a user
//             does, the server's endpoint typed in and this model added
// Returns { session, server, handlerLog, driven, kestry, id, page, webdriver };
// `driven` is what reattach() takes.
export async function openDesktop(
  t,
  { name, keyring = false, accessibility = false, server, handler, prepare, window, env, model } = {},
) {
  if (window !== undefined && !(window in WINDOWS)) throw new Error(`no such window: ${window}`);
  if (model !== undefined && !(server && window === 'kestry')) {
    throw new Error('a model is set up in the kestry window, against the fake chat server');
  }
  const opened = {};
  if (server) {
    opened.server = await startFakeChatServer();
    t.after(() => opened.server.close());
  }
  opened.session = await DesktopSession.start({ name, keyring, accessibility });
  t.after(() => opened.session.stop());
  if (handler) opened.handlerLog = await opened.session.installFakeHandler(handler);
  await prepare?.(opened);
  if (window === undefined) return opened;

  opened.driven = await startWebDriven(opened.session, { fixture: WINDOWS[window], env });
  const { kestry, id, page, webdriver } = opened.driven;
  Object.assign(opened, { kestry, id, page, webdriver });
  if (model !== undefined) await setUpChat(page, { endpoint: opened.server.endpoint, model });
  return opened;
}

// Closes the window as a user does and checks that the program then ends
// with status 0 within `timeout`.
export async function closeAndExpectExit(session, kestry, id, { timeout = 60000, what = 'kestry' } = {}) {
  await session.closeWindow(id);
  const { code } = await kestry.waitExit(timeout);
  assert.equal(code, 0, `${what} exit status; stderr: ${kestry.stderr}`);
}

// The chat requests the fake server has had, in order.
export const chatPosts = (server) => server.requests.filter((r) => r.method === 'POST');

// Names ~/Downloads as the desktop's Downloads folder and creates it, as a
// `prepare` step; returns its path.
export async function makeDownloadsFolder(session) {
  const downloads = `${session.home}/Downloads`;
  await session.run('sh', [
    '-c',
    `printf 'XDG_DOWNLOAD_DIR="$HOME/Downloads"\\n' > '${session.configHome}/user-dirs.dirs'`,
  ]);
  await session.run('mkdir', ['-p', downloads]);
  return downloads;
}
