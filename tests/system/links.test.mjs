import { test } from 'node:test';
import assert from 'node:assert/strict';
import { handledAddresses as opened, waitFor, sleep, waitForRenderedPage } from './harness.mjs';
import { openDesktop } from './opening.mjs';

// Fixture page layout: each link is a 560x70 box at x 20, y as below.
const LINKS = {
  https: 55,
  file: 145,
  plain: 235,
  mailto: 325,
  prevented: 415,
  ftp: 505,
  upper: 595,
};

test('link clicks reach the desktop default handler only within the link scope', async (t) => {
  const { session, handlerLog: log } = await openDesktop(t, { name: 'links', handler: ['http', 'https', 'mailto'] });

  const kestry = session.launchKestry({ fixture: true });
  const id = await session.findWindow();
  await waitForRenderedPage(session, id, 'links-before');

  const expectOpened = async (list, what) => {
    await waitFor(async () => (await opened(log)).length >= list.length, { what });
    // Give a wrong extra launch the chance to show up.
    await sleep(500);
    assert.deepEqual(await opened(log), list);
  };
  const click = async (name, modifiers = []) => {
    for (const key of modifiers) await session.xdotool('keydown', key);
    await session.clickAt(id, 60, LINKS[name]);
    for (const key of modifiers) await session.xdotool('keyup', key);
  };

  await t.test('a plain click on bold text inside a target="_blank" link opens it as parsed', async () => {
    await click('https');
    await expectOpened(['https://example.com/a%20b?x=1'], 'the https address');
  });

  await t.test('file:, ftp: links, a prevented click and a plain click without target are left alone', async () => {
    await click('file');
    await click('ftp');
    await click('prevented');
    await click('plain');
    await sleep(2000);
    assert.deepEqual(await opened(log), ['https://example.com/a%20b?x=1']);
    // The view still shows the page: none of these navigated away.
    await session.screenshot(id, 'links-after-ignored');
    assert.ok(kestry.running);
  });

  await t.test('ctrl+click on a link without target, mailto and a capital scheme are opened', async () => {
    await click('plain', ['ctrl']);
    await expectOpened(['https://example.com/a%20b?x=1', 'https://example.org/plain'], 'the ctrl-clicked address');
    await click('mailto');
    await expectOpened(
      ['https://example.com/a%20b?x=1', 'https://example.org/plain', 'mailto:someone@example.com'],
      'the mail address',
    );
    await click('upper');
    await expectOpened(
      [
        'https://example.com/a%20b?x=1',
        'https://example.org/plain',
        'mailto:someone@example.com',
        'https://example.com/Upper',
      ],
      'the capital-scheme address',
    );
  });

  await t.test('zoom shortcuts leave the page at its size', async () => {
    await session.key('ctrl+plus', 'ctrl+plus', 'ctrl+equal', 'ctrl+minus', 'ctrl+0', 'ctrl+plus');
    await session.xdotool('mousemove', '--window', id, '300', '300');
    await session.xdotool('keydown', 'ctrl');
    await session.xdotool('click', '--repeat', '5', '4');
    await session.xdotool('keyup', 'ctrl');
    // Any zoom would move the lowest link away from where it was drawn.
    await click('upper');
    await expectOpened(
      [
        'https://example.com/a%20b?x=1',
        'https://example.org/plain',
        'mailto:someone@example.com',
        'https://example.com/Upper',
        'https://example.com/Upper',
      ],
      'the capital-scheme address once more',
    );
  });

  // None of the ignored clicks navigated away: the fixture's first link
  // still sits where it was and still opens.
  await click('https');
  await waitFor(async () => (await opened(log)).length === 6, { what: 'the https link once more' });
  assert.equal((await opened(log))[5], 'https://example.com/a%20b?x=1');
});
