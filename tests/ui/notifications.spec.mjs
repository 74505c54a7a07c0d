// Desktop notifications, from the page's side: the host is the bridge
// stand-in, which records each notify.* call. The window loses the user's
// focus as Chromium sees it when another window comes to the front (focus
// emulation switched off, so document.hasFocus() is the real answer).
import { test, expect, chatRecord, expectToast } from './fixtures.mjs';
import { startChat, settingsFor, send, turnEnded, gate, SESSION_A, SESSION_B } from './turns-support.mjs';
import { ollamaStream } from '../support/fake-chat-server.mjs';
import { ollamaShow, ollamaToolCallStream } from '../support/wire/ollama.mjs';
import { useMcpHost } from './mcp-host-stand-in.mjs';

const notifyCalls = async (bridge, page) => (await bridge.calls(page)).filter((c) => c.op.startsWith('notify.'));

// Another window in front of the page, as when the user goes elsewhere
// while a reply streams; `back()` brings the page to the front again.
async function focusElsewhere(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Emulation.setFocusEmulationEnabled', { enabled: false });
  const other = await page.context().newPage();
  await other.goto('about:blank');
  await other.bringToFront();
  await expect.poll(() => page.evaluate(() => document.hasFocus())).toBe(false);
  return {
    back: async () => {
      await page.bringToFront();
      await expect.poll(() => page.evaluate(() => document.hasFocus())).toBe(true);
    },
  };
}

const REPLY = 'The capital of France is Paris.';

const CASES = [
  { name: 'a reply that finishes in the background', away: true, enabled: true, fails: false },
  { name: 'a reply that fails in the background', away: true, enabled: true, fails: true },
  { name: 'a reply that finishes while the user watches', away: false, enabled: true, fails: false },
  { name: 'a reply in the background with notifications off', away: true, enabled: false, fails: false },
  { name: 'a failure in the background with notifications off', away: true, enabled: false, fails: true },
];

for (const { name, away, enabled, fails } of CASES) {
  const expected = away && enabled;
  test(`${name} ${expected ? 'is' : 'is not'} notified`, async ({ app, page, chatServer, bridge }) => {
    await startChat(app, {
      settings: settingsFor(chatServer, enabled ? {} : { desktopNotifications: false }),
      sessions: { [SESSION_A]: chatRecord('Geography') },
    });
    // The reply waits until the user has gone elsewhere.
    const left = gate();
    chatServer.reply(
      fails
        ? { status: 500, statusText: 'Internal Server Error', beforeHeaders: left.promise, body: 'model crashed' }
        : { contentType: 'application/x-ndjson', beforeHeaders: left.promise, body: ollamaStream([REPLY]) },
    );
    await send(page, 'Capital of France?');
    if (away) await focusElsewhere(page);
    left.open();
    await turnEnded(page);

    if (!expected) {
      // The turn's end is past; a call would have been made by now.
      await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 200)));
      expect(await notifyCalls(bridge, page)).toEqual([]);
      return;
    }
    await expect.poll(() => notifyCalls(bridge, page)).toHaveLength(1);
    const [call] = await notifyCalls(bridge, page);
    expect(call).toMatchObject({ op: 'notify.show', sessionId: SESSION_A });
    if (fails) {
      expect(call.title).toBe('Reply failed: Geography');
      // The failed reply as the chat shows it.
      expect(call.body).toBe('抱歉，出错了: model crashed');
    } else {
      expect(call).toMatchObject({ title: 'Reply finished: Geography', body: REPLY });
    }
  });
}

test('a long reply is cut to one line of the body limit', async ({ app, page, chatServer, bridge }) => {
  await startChat(app, { settings: settingsFor(chatServer), sessions: { [SESSION_A]: chatRecord('Essay') } });
  const left = gate();
  const paragraph = 'Lorem ipsum dolor sit amet.\n\n'.repeat(200);
  chatServer.reply({
    contentType: 'application/x-ndjson',
    beforeHeaders: left.promise,
    body: ollamaStream([paragraph]),
  });
  await send(page, 'Write a lot');
  await focusElsewhere(page);
  left.open();
  await expect.poll(() => notifyCalls(bridge, page)).toHaveLength(1);
  const [{ body }] = await notifyCalls(bridge, page);
  expect(Array.from(body)).toHaveLength(200);
  expect(body).not.toContain('\n');
  expect(body.startsWith('Lorem ipsum dolor sit amet. Lorem')).toBe(true);
});

test('the notification is withdrawn when the user comes back to its chat', async ({
  app,
  page,
  chatServer,
  bridge,
}) => {
  await startChat(app, { settings: settingsFor(chatServer), sessions: { [SESSION_A]: chatRecord('Geography') } });
  const left = gate();
  chatServer.reply({ contentType: 'application/x-ndjson', beforeHeaders: left.promise, body: ollamaStream([REPLY]) });
  await send(page, 'Capital of France?');
  const elsewhere = await focusElsewhere(page);
  left.open();
  await expect.poll(() => notifyCalls(bridge, page)).toHaveLength(1);
  await elsewhere.back();
  await expect
    .poll(() => notifyCalls(bridge, page))
    .toEqual([expect.objectContaining({ op: 'notify.show' }), { op: 'notify.withdraw', sessionId: SESSION_A }]);
});

test('a click on a notification opens its chat; one for a deleted chat says so', async ({ app, page, bridge }) => {
  await startChat(app, {
    settings: settingsFor(null),
    sessions: {
      [SESSION_A]: chatRecord('Geography', { history: [{ role: 'user', content: 'Capital of France?' }] }),
      [SESSION_B]: chatRecord('Cooking', { history: [{ role: 'user', content: 'Boil an egg' }] }),
    },
    current: SESSION_B,
  });
  await expect(page.locator('.chat-list > .message.outgoing .text')).toHaveText('Boil an egg');
  // What the host calls once the user has clicked the notification of A.
  expect(await page.evaluate((id) => window.kestry.openChat(id), SESSION_A)).toBe(true);
  await expect(page.locator('.chat-list > .message.outgoing .text')).toHaveText('Capital of France?');
  await expect.poll(() => page.evaluate(() => window.kestry.state.currentSessionId)).toBe(SESSION_A);
  await expect(page.locator(`li[data-session-id="${SESSION_A}"]`)).toHaveClass(/active/);

  expect(await page.evaluate(() => window.kestry.openChat('session_gone'))).toBe(false);
  await expectToast(page, 'info', 'That chat has been deleted');
  await expect(page.locator('.chat-list > .message.outgoing .text')).toHaveText('Capital of France?');
  expect(await notifyCalls(bridge, page)).toEqual([]);
});

test('the switch in Behavior turns notifications off and is saved', async ({ app, page, chatServer, bridge }) => {
  await startChat(app, { settings: settingsFor(chatServer), sessions: { [SESSION_A]: chatRecord('Geography') } });
  await page.locator('#settings-button').click();
  await page.locator('.settings-nav-item[data-section="behavior"]').click();
  const toggle = page.locator('#desktop-notifications');
  await expect(toggle).toBeChecked();
  await page.locator('label.toggle-switch:has(#desktop-notifications)').click();
  await expect(toggle).not.toBeChecked();
  await page.locator('#save-settings-btn').click();
  await expect.poll(() => page.evaluate(() => window.kestry.state.settings.desktopNotifications)).toBe(false);

  const left = gate();
  chatServer.reply({ contentType: 'application/x-ndjson', beforeHeaders: left.promise, body: ollamaStream([REPLY]) });
  await send(page, 'Capital of France?');
  await focusElsewhere(page);
  left.open();
  await turnEnded(page);
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 200)));
  expect(await notifyCalls(bridge, page)).toEqual([]);
});

test('a host that refuses the notification is reported once', async ({ app, page, chatServer, bridge }) => {
  await startChat(app, { settings: settingsFor(chatServer), sessions: { [SESSION_A]: chatRecord('Geography') } });
  await page.evaluate(() =>
    window.__bridge.handle('notify.show', () => Promise.reject(new Error('no notification service'))),
  );
  const elsewhere = await focusElsewhere(page);
  for (const prompt of ['one', 'two']) {
    const left = gate();
    chatServer.reply({ contentType: 'application/x-ndjson', beforeHeaders: left.promise, body: ollamaStream([REPLY]) });
    await elsewhere.back();
    await send(page, prompt);
    await focusElsewhere(page);
    left.open();
    await turnEnded(page);
  }
  await expect.poll(async () => (await notifyCalls(bridge, page)).length).toBe(2);
  await expectToast(page, 'error', 'Desktop notification failed: no notification service');
});

test('a tool call that waits for approval in the background is announced once', async ({
  app,
  page,
  chatServer,
  bridge,
}) => {
  await useMcpHost(page, {
    servers: {
      everything: {
        tools: [{ name: 'echo', inputSchema: { type: 'object', properties: { message: { type: 'string' } } } }],
        calls: { echo: { result: { content: [{ type: 'text', text: 'hi' }] } } },
      },
    },
  });
  chatServer.route('POST', '/api/show', ollamaShow({ capabilities: ['completion', 'tools'], architecture: 'qwen3' }));
  await startChat(app, {
    settings: settingsFor(chatServer, {
      model: 'qwen3:8b',
      mcpServers: [
        {
          name: 'everything',
          enabled: true,
          trusted: false,
          disabledTools: [],
          alwaysAllowTools: [],
          entry: { command: 'node', args: ['everything.js'] },
        },
      ],
    }),
    sessions: { [SESSION_A]: chatRecord('Tools') },
  });
  const left = gate();
  chatServer.reply(
    {
      contentType: 'application/x-ndjson',
      beforeHeaders: left.promise,
      body: ollamaToolCallStream({ calls: [{ name: 'everything__echo', arguments: { message: 'hi' } }] }),
    },
    { contentType: 'application/x-ndjson', body: ollamaStream(['Echoed.']) },
  );
  await send(page, 'Say hi through echo');
  const elsewhere = await focusElsewhere(page);
  left.open();
  await expect(page.locator('.tool-approval')).toBeVisible();
  await expect.poll(() => notifyCalls(bridge, page)).toHaveLength(1);
  expect((await notifyCalls(bridge, page))[0]).toEqual({
    op: 'notify.show',
    sessionId: SESSION_A,
    title: 'Tool call waiting for approval: Tools',
    body: 'everything wants to run echo',
  });

  // Back at the window, the user answers; the reply then ends in front.
  await elsewhere.back();
  await page.locator('.tool-approval').getByRole('button', { name: 'Allow once', exact: true }).click();
  await turnEnded(page);
  await expect(page.locator('.chat-list > .message.incoming').last().locator('.text')).toHaveText('Echoed.');
  expect(await notifyCalls(bridge, page)).toEqual([
    expect.objectContaining({ op: 'notify.show' }),
    { op: 'notify.withdraw', sessionId: SESSION_A },
  ]);
});
