// The Tools section in the real window, as a user works it: the JSON from a
// server's README pasted, Start pressed, the launch dialog approved, and the
// server ready with as many tools as it lists to a bare client, its secret
// value kept by the keyring yet reaching the server; a tool switched off
// there is no longer offered by the host.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openDesktop } from './opening.mjs';
import { click, clickElement, fill, pageCondition, shown } from './webdriver.mjs';
import { REFERENCE, listToolsDirectly, operation, pressDialog } from './tool-servers.mjs';

const card = '.mcp-server[data-server="everything"]';

const statusText = (page) =>
  page.executeScript(`return document.querySelector(arguments[0] + ' .mcp-status-label')?.textContent ?? ''`, card);

test('a pasted server starts once the dialog is approved and shows its tools', async (t) => {
  const { session, page } = await openDesktop(t, {
    name: 'tools-section',
    keyring: true,
    accessibility: true,
    window: 'kestry',
  });
  const expected = await listToolsDirectly([REFERENCE.everything]);

  await click(page, '#settings-button');
  await click(page, '.settings-nav-item[data-section="tools"]');
  await fill(
    page,
    '#mcp-paste',
    JSON.stringify({
      mcpServers: { everything: { command: 'node', args: [REFERENCE.everything], env: { DEMO_TOKEN: 'tok-e2e' } } },
    }),
  );
  await click(page, '#mcp-add-btn');
  await shown(page, card);
  assert.equal(await statusText(page), 'Stopped', 'adding starts nothing');

  await click(page, `${card} button[aria-label="Start everything"]`);
  const texts = (await pressDialog(session, 'Approve')).join('\n');
  assert.ok(texts.includes(REFERENCE.everything), `the dialog shows the command:\n${texts}`);
  assert.ok(!texts.includes('tok-e2e'), 'a token is masked in the dialog');

  await pageCondition(
    page,
    `return document.querySelector(arguments[0] + ' .mcp-status-label')?.textContent === arguments[1]`,
    {
      args: [card, `Ready with ${expected.length} tools`],
      timeout: 60000,
      what: `"Ready with ${expected.length} tools"`,
    },
  );
  const listed = await page.executeScript(
    `return [...document.querySelectorAll(arguments[0] + ' .mcp-tool')].map((row) => row.dataset.tool)`,
    card,
  );
  assert.deepEqual([...listed].sort(), [...expected].sort());
  const command = await page.executeScript(
    `return document.querySelector(arguments[0] + ' .mcp-command').textContent`,
    card,
  );
  assert.ok(command.endsWith(REFERENCE.everything) && command.startsWith('/'), `the resolved command: ${command}`);
  const stored = await page.executeScript('return JSON.stringify(window.kestry.state.settings.mcpServers)');
  assert.ok(!stored.includes('tok-e2e'), 'the settings hold no secret value');

  // The value went to the keyring, not the settings, and still reaches the server.
  const env = await operation(page, 'mcp.call', {
    callId: 'tools-section-1',
    server: 'everything',
    tool: 'get-env',
    arguments: {},
  });
  assert.equal(env.outcome, 'done', env.message);
  assert.match(JSON.stringify(env.result.content), /DEMO_TOKEN\\?"?:\s*\\?"tok-e2e/);

  await t.test('a tool switched off in the section is left out of the tools a chat is offered', async () => {
    const tool = expected.includes('get-sum') ? 'get-sum' : expected[0];
    // Scrolled to the middle, as a user would, clear of the panel's footer.
    const toggle = await shown(page, `${card} .mcp-tool[data-tool="${tool}"] .toggle-switch`);
    await page.executeScript('arguments[0].scrollIntoView({ block: "center" })', toggle);
    await clickElement(page, toggle, { what: `the switch of ${tool}` });
    await pageCondition(
      page,
      'return window.kestry.state.settings.mcpServers[0].disabledTools.includes(arguments[0])',
      { args: [tool], what: `${tool} switched off` },
    );
    // The page hands the host the new list; the host's own answer shows it took it.
    let offered = [];
    for (let i = 0; i < 50; i += 1) {
      offered = (await operation(page, 'mcp.tools')).tools.map((entry) => entry.name);
      if (!offered.includes(tool)) break;
      await new Promise((done) => setTimeout(done, 100));
    }
    assert.deepEqual([...offered].sort(), expected.filter((name) => name !== tool).sort());
    await pageCondition(
      page,
      `return document.querySelector(arguments[0] + ' .mcp-status-label')?.textContent === arguments[1]`,
      {
        args: [card, `Ready with ${expected.length} tools`],
        what: 'every tool still listed in the section',
      },
    );
  });
});
