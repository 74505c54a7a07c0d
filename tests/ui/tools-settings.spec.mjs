// The Tools section of the settings panel as a user meets it, against the
// fake MCP host: pasting servers, their status as the host pushes it, the
// switches, Start and Stop, editing with secrets masked, removing, faults in
// what is pasted, a reload, and the settings file.
import fs from 'node:fs/promises';
import { test, expect, expectToast, storedItems, SETTINGS_KEY } from './fixtures.mjs';
import { useMcpHost } from './mcp-host-stand-in.mjs';
import { importSettingsFile, openDataManagement } from './settings-support.mjs';

const FILES_TOOLS = [
  { name: 'read_file', description: 'Read a file.', annotations: { readOnlyHint: true } },
  { name: 'write_file', description: 'Write a file.', annotations: { destructiveHint: true } },
  { name: 'list_directory', annotations: { readOnlyHint: true, idempotentHint: true } },
];

const TWO_SERVERS = JSON.stringify({
  mcpServers: {
    files: {
      command: 'npx',
      args: ['-y', '@modelcontextprotocol/server-filesystem', '/home/me/Notes'],
      env: { API_KEY: 'sk-pasted-secret', LOG_LEVEL: 'debug' },
      alwaysAllow: ['read_file'],
    },
    remote: { url: 'http://127.0.0.1:9/mcp', headers: { Authorization: 'Bearer pasted-token' } },
  },
});

const card = (page, name) => page.locator(`.mcp-server[data-server="${name}"]`);
const toolSwitch = (page, server, tool) => card(page, server).locator(`.mcp-tool[data-tool="${tool}"] .toggle-switch`);
const lastConfigured = async (host) => (await host.received('mcp.configure')).at(-1)?.servers;

async function openTools(page) {
  await page.locator('#settings-button').click();
  await page.locator('.settings-nav-item[data-section="tools"]').click();
  await expect(page.locator('#tools-settings')).toBeVisible();
}

async function pasteServers(page, text) {
  await page.locator('#mcp-paste').fill(text);
  await page.locator('#mcp-add-btn').click();
}

// The page opened with the two servers pasted and listed.
async function withTwoServers(app, page, hostOptions = {}) {
  const host = await useMcpHost(page, { servers: { files: { tools: FILES_TOOLS } }, ...hostOptions });
  await app.open();
  await openTools(page);
  await pasteServers(page, TWO_SERVERS);
  await expect(page.locator('.mcp-server')).toHaveCount(2);
  return host;
}

test.describe('adding servers', () => {
  test('a pasted configuration is listed; the host gets the keys, the keyring the values', async ({ app, page }) => {
    const host = await withTwoServers(app, page);

    await expect(card(page, 'files').locator('.mcp-kind')).toHaveText('Local command');
    await expect(card(page, 'files').locator('.mcp-command')).toHaveText(
      '/usr/bin/npx -y @modelcontextprotocol/server-filesystem /home/me/Notes',
    );
    await expect(card(page, 'files').locator('.mcp-status-label')).toHaveText('Stopped');
    await expect(card(page, 'remote').locator('.mcp-kind')).toHaveText('HTTP');
    await expect(card(page, 'remote').locator('.mcp-command')).toHaveText('http://127.0.0.1:9/mcp');
    await expect(page.locator('#mcp-paste')).toHaveValue('');
    await expectToast(page, 'success', 'Added 2 servers');

    const servers = await lastConfigured(host);
    expect(servers.map((server) => [server.name, server.enabled, server.trusted, server.alwaysAllowTools])).toEqual([
      ['files', true, false, []],
      ['remote', true, false, []],
    ]);
    expect(servers[0].entry).toEqual({
      command: 'npx',
      args: ['-y', '@modelcontextprotocol/server-filesystem', '/home/me/Notes'],
      env: { API_KEY: null, LOG_LEVEL: null },
      alwaysAllow: ['read_file'],
    });
    expect(servers[1].entry.headers).toEqual({ Authorization: null });
    expect(await host.secrets()).toEqual({
      files: { env: { API_KEY: 'sk-pasted-secret', LOG_LEVEL: 'debug' }, headers: {} },
      remote: { env: {}, headers: { Authorization: 'Bearer pasted-token' } },
    });
    await expect
      .poll(async () => JSON.parse((await storedItems(page))[SETTINGS_KEY] ?? '{}').mcpServers?.length)
      .toBe(2);
    const stored = JSON.stringify(await storedItems(page));
    expect(stored).not.toContain('sk-pasted-secret');
    expect(stored).not.toContain('pasted-token');
  });

  // [description, pasted text, what the message says]
  const BAD = [
    ['text that is not JSON', '{"mcpServers": {"x": ', /^The configuration is not valid JSON/],
    ['no mcpServers', '{"x": {"command": "npx"}}', /has no "mcpServers"/],
    [
      'an entry without a command',
      '{"mcpServers": {"broken": {"args": ["-y"]}}}',
      /^Server "broken": needs a "command"/,
    ],
    [
      'a bad field beside a good entry',
      '{"mcpServers": {"good": {"command": "node"}, "broken": {"command": "node", "env": {"PORT": 8080}}}}',
      /^Server "broken": "env.PORT" must be text/,
    ],
  ];
  for (const [description, text, message] of BAD) {
    test(`${description}: a message names it and the servers stay as they were`, async ({ app, page }) => {
      const host = await withTwoServers(app, page);
      const configures = (await host.received('mcp.configure')).length;
      await pasteServers(page, text);
      await expect(page.locator('#mcp-paste-problem')).toBeVisible();
      await expect(page.locator('#mcp-paste-problem')).toHaveText(message);
      await expectToast(page, 'error', /^Nothing was added: /);
      await expect(page.locator('#mcp-paste')).toHaveValue(text);
      await expect(page.locator('.mcp-server')).toHaveCount(2);
      expect((await host.received('mcp.configure')).length).toBe(configures);
      expect(await page.locator('.mcp-server[data-server="good"]').count()).toBe(0);
    });
  }

  test('a name already configured is replaced only once the user confirms', async ({ app, page }) => {
    const host = await withTwoServers(app, page);
    const again = JSON.stringify({ mcpServers: { files: { command: 'node', args: ['other.js'] } } });
    await pasteServers(page, again);
    await expect(page.locator('#custom-modal-overlay')).toContainText('"files" is already configured');
    await page.locator('.modal-cancel-btn').click();
    await expect(card(page, 'files').locator('.mcp-command')).toContainText('server-filesystem');

    await pasteServers(page, again);
    await page.locator('.modal-confirm-btn').click();
    await expect(card(page, 'files').locator('.mcp-command')).toHaveText('/usr/bin/node other.js');
    await expect(page.locator('.mcp-server')).toHaveCount(2);
    expect((await lastConfigured(host)).map((server) => server.name)).toEqual(['files', 'remote']);
    // The new entry has no secrets: the old ones go.
    expect(Object.keys(await host.secrets())).toEqual(['remote']);
  });

  test('an SSE entry is listed and says plainly that it is not supported', async ({ app, page }) => {
    await useMcpHost(page);
    await app.open();
    await openTools(page);
    await pasteServers(page, JSON.stringify({ mcpServers: { old: { type: 'sse', url: 'http://127.0.0.1:9/sse' } } }));
    await expect(card(page, 'old').locator('.mcp-kind')).toHaveText('HTTP (SSE)');
    await expect(card(page, 'old').locator('.mcp-status-label')).toHaveText('Not supported');
    await expect(card(page, 'old').locator('.mcp-status-message')).toContainText('does not support');
    await expect(card(page, 'old').getByRole('button', { name: 'Start old' })).toHaveCount(0);
  });

  test.describe('with a keyring that cannot store', () => {
    test('nothing is added and the user is told', async ({ app, page }) => {
      const host = await useMcpHost(page, { refuse: ['mcp.secrets.set'] });
      await app.open();
      await openTools(page);
      await pasteServers(page, TWO_SERVERS);
      await expectToast(page, 'error', /^Could not store the secrets of "files": refused: mcp.secrets.set/);
      await expect(page.locator('#mcp-paste-problem')).toContainText('Could not store the secrets of "files"');
      await expect(page.locator('.mcp-server')).toHaveCount(0);
      expect(await host.received('mcp.configure')).toEqual([]);
    });
  });
});

test.describe('status and switches', () => {
  test('the row follows the host: starting, ready with its tools, failed with its error output', async ({
    app,
    page,
  }) => {
    const host = await withTwoServers(app, page);
    const files = card(page, 'files');

    await host.push('files', { state: 'starting' });
    await expect(files.locator('.mcp-status-label')).toHaveText('Starting…');
    await expect(files.getByRole('button', { name: 'Start files' })).toBeDisabled();

    await host.push('files', { state: 'ready' });
    await expect(files.locator('.mcp-status-label')).toHaveText('Ready with 3 tools');
    await expect(files.locator('.mcp-tool')).toHaveCount(3);
    await expect(files.locator('.mcp-tool[data-tool="read_file"] .mcp-hint')).toHaveText(['read-only']);
    await expect(files.locator('.mcp-tool[data-tool="write_file"] .mcp-hint')).toHaveText(['destructive']);
    await expect(files.locator('.mcp-tool[data-tool="list_directory"] .mcp-hint')).toHaveText([
      'read-only',
      'idempotent',
    ]);
    await expect(files.locator('.mcp-tool[data-tool="read_file"] .mcp-tool-description')).toHaveText('Read a file.');

    const stderr = Array.from({ length: 30 }, (_, i) => `error line ${i + 1}`).join('\n');
    await host.push('files', { state: 'failed', message: 'The server ended during the handshake.', stderr });
    await expect(files.locator('.mcp-status-label')).toHaveText('Failed');
    await expect(files.locator('.mcp-status-message')).toHaveText('The server ended during the handshake.');
    await expect(files.locator('.mcp-stderr')).toContainText('error line 30');
    await expect(files.locator('.mcp-stderr')).toContainText('error line 19');
    await expect(files.locator('.mcp-stderr')).not.toContainText('error line 18\n');
    // The tools stay listed, so that they can be switched while it is down.
    await expect(files.locator('.mcp-tool')).toHaveCount(3);
    await expect(card(page, 'remote').locator('.mcp-status-label')).toHaveText('Stopped');
  });

  test('Start and Stop ask the host and show its answer', async ({ app, page }) => {
    const host = await withTwoServers(app, page, {
      servers: {
        files: { tools: FILES_TOOLS },
        remote: { start: 'failed', message: 'Connection refused.' },
      },
    });
    await card(page, 'files').getByRole('button', { name: 'Start files' }).click();
    await expect(card(page, 'files').locator('.mcp-status-label')).toHaveText('Ready with 3 tools');
    await card(page, 'files').getByRole('button', { name: 'Stop files' }).click();
    await expect(card(page, 'files').locator('.mcp-status-label')).toHaveText('Stopped');
    await card(page, 'remote').getByRole('button', { name: 'Start remote' }).click();
    await expect(card(page, 'remote').locator('.mcp-status-message')).toHaveText('Connection refused.');
    expect((await host.received('mcp.start')).map((fields) => fields.name)).toEqual(['files', 'remote']);
    expect((await host.received('mcp.stop')).map((fields) => fields.name)).toEqual(['files']);
  });

  test('switches reach the host and outlast a reload: a tool, a server, the trusted mark', async ({ app, page }) => {
    const host = await withTwoServers(app, page);
    await card(page, 'files').getByRole('button', { name: 'Start files' }).click();
    await expect(card(page, 'files').locator('.mcp-status-label')).toHaveText('Ready with 3 tools');

    await toolSwitch(page, 'files', 'write_file').click();
    await expect.poll(async () => (await lastConfigured(host))[0].disabledTools).toEqual(['write_file']);
    await card(page, 'remote').locator('.mcp-server-head .toggle-switch').click();
    await expect.poll(async () => (await lastConfigured(host))[1].enabled).toBe(false);
    await card(page, 'files').getByLabel('Trusted').check();
    await expect.poll(async () => (await lastConfigured(host))[0].trusted).toBe(true);
    await expect(card(page, 'files').locator('.mcp-trusted-mark')).toHaveText('trusted');

    await app.reload();
    await openTools(page);
    // The page hands the stored list to the host at start.
    const atStart = (await host.received('mcp.configure')).at(-1).servers;
    expect(atStart.map((server) => [server.name, server.enabled, server.trusted, server.disabledTools])).toEqual([
      ['files', true, true, ['write_file']],
      ['remote', false, false, []],
    ]);
    await expect(page.locator('.mcp-server')).toHaveCount(2);
    await expect(card(page, 'files').locator('.mcp-status-label')).toHaveText('Ready with 3 tools');
    await expect(card(page, 'files').locator('.mcp-tool[data-tool="write_file"] input')).not.toBeChecked();
    await expect(card(page, 'files').locator('.mcp-tool[data-tool="read_file"] input')).toBeChecked();
    await expect(card(page, 'remote').locator('.mcp-server-head input')).not.toBeChecked();
    await expect(card(page, 'remote').getByRole('button', { name: 'Start remote' })).toBeDisabled();
  });
});

test('from the keyboard: Space turns a tool off and the focus stays on its switch through the redraw', async ({
  app,
  page,
}) => {
  const host = await withTwoServers(app, page);
  await host.push('files', { state: 'ready' });
  const write = card(page, 'files').getByRole('checkbox', { name: 'Use tool write_file of files' });
  await write.focus();
  await page.keyboard.press('Space');
  await expect.poll(async () => (await lastConfigured(host))[0].disabledTools).toEqual(['write_file']);
  await expect(write).not.toBeChecked();
  await expect(write).toBeFocused();
  // A push redraws the card; the keyboard stays where it was.
  await host.push('files', { state: 'ready', tools: FILES_TOOLS });
  await expect(card(page, 'files').locator('.mcp-status-label')).toHaveText('Ready with 3 tools');
  await expect(write).toBeFocused();
  await page.keyboard.press('Tab');
  await expect(card(page, 'files').getByRole('checkbox', { name: 'Use tool list_directory of files' })).toBeFocused();
});

test.describe('editing and removing', () => {
  test('Edit shows the entry with secrets masked; a mask left alone keeps the stored value', async ({ app, page }) => {
    const host = await withTwoServers(app, page);
    await card(page, 'files').getByRole('button', { name: 'Edit files' }).click();
    const editor = page.locator('#mcp-edit-text');
    await expect(editor).toBeFocused();
    const shown = JSON.parse(await editor.inputValue());
    expect(shown.env).toEqual({ API_KEY: '••••••••', LOG_LEVEL: '••••••••' });
    expect(await editor.inputValue()).not.toContain('sk-pasted-secret');

    await editor.fill('{"command": ');
    await page.locator('#mcp-edit-save').click();
    await expect(page.locator('#mcp-edit-problem')).toHaveText(/^Server "files": the entry is not valid JSON/);

    await editor.fill(
      JSON.stringify({
        ...shown,
        args: ['-y', '@modelcontextprotocol/server-filesystem', '/srv'],
        env: { API_KEY: '••••••••', LOG_LEVEL: 'info' },
      }),
    );
    await page.locator('#mcp-edit-save').click();
    await expect(page.locator('#mcp-editor')).toBeHidden();
    await expect(card(page, 'files').locator('.mcp-command')).toContainText('/srv');
    expect((await lastConfigured(host))[0].entry.env).toEqual({ API_KEY: null, LOG_LEVEL: null });
    expect((await host.secrets()).files).toEqual({
      env: { API_KEY: 'sk-pasted-secret', LOG_LEVEL: 'info' },
      headers: {},
    });
    await expect(card(page, 'files').getByRole('button', { name: 'Edit files' })).toBeFocused();
  });

  test('Remove asks first, then takes the server and its secrets away', async ({ app, page }) => {
    const host = await withTwoServers(app, page);
    await card(page, 'remote').getByRole('button', { name: 'Remove remote' }).click();
    await expect(page.locator('#custom-modal-overlay')).toContainText('Remove "remote"');
    await page.locator('.modal-cancel-btn').click();
    await expect(page.locator('.mcp-server')).toHaveCount(2);

    await card(page, 'remote').getByRole('button', { name: 'Remove remote' }).click();
    await page.locator('.modal-confirm-btn').click();
    await expect(page.locator('.mcp-server')).toHaveCount(1);
    await expect.poll(async () => (await lastConfigured(host)).map((server) => server.name)).toEqual(['files']);
    await expect.poll(async () => Object.keys(await host.secrets())).toEqual(['files']);
  });
});

test.describe('the settings file', () => {
  test('an export names the secret keys without values, and importing it brings the servers back', async ({
    app,
    page,
  }) => {
    const host = await withTwoServers(app, page);
    await page.locator('.close-settings-panel').click();
    await openDataManagement(page);
    const downloaded = page.waitForEvent('download');
    await page.locator('#export-settings-btn').click();
    const text = await fs.readFile(await (await downloaded).path(), 'utf8');
    expect(text).not.toContain('sk-pasted-secret');
    expect(text).not.toContain('pasted-token');
    const exported = JSON.parse(text);
    expect(exported.mcpServers.map((server) => server.name)).toEqual(['files', 'remote']);
    expect(exported.mcpServers[0].entry.env).toEqual({ API_KEY: null, LOG_LEVEL: null });
    expect(exported.mcpServers[1].entry.headers).toEqual({ Authorization: null });

    // The servers go, then the file brings them back.
    await page.locator('.settings-nav-item[data-section="tools"]').click();
    for (const name of ['files', 'remote']) {
      await card(page, name)
        .getByRole('button', { name: `Remove ${name}` })
        .click();
      await page.locator('.modal-confirm-btn').click();
    }
    await expect(page.locator('.mcp-server')).toHaveCount(0);
    await page.locator('.settings-nav-item[data-section="data-management"]').click();
    await importSettingsFile(page, text);
    await expectToast(page, 'success', '设置导入成功');
    await page.locator('.settings-nav-item[data-section="tools"]').click();
    await expect(page.locator('.mcp-server')).toHaveCount(2);
    await expect
      .poll(async () => (await lastConfigured(host)).map((server) => server.name))
      .toEqual(['files', 'remote']);
  });

  test('an imported server whose secrets this machine lacks says which, until they are typed', async ({
    app,
    page,
  }) => {
    const host = await useMcpHost(page);
    await app.open();
    await openDataManagement(page);
    const exported = {
      mcpServers: [
        {
          name: 'remote',
          enabled: true,
          trusted: false,
          disabledTools: [],
          alwaysAllowTools: [],
          entry: { url: 'http://127.0.0.1:9/mcp', headers: { Authorization: null } },
        },
      ],
    };
    await importSettingsFile(page, JSON.stringify(exported));
    await expectToast(page, 'success', '设置导入成功');
    await page.locator('.settings-nav-item[data-section="tools"]').click();
    await expect(card(page, 'remote').locator('.mcp-missing')).toHaveText(
      'No value on this machine for headers.Authorization: Edit the server to type it.',
    );

    await card(page, 'remote').getByRole('button', { name: 'Edit remote' }).click();
    await page
      .locator('#mcp-edit-text')
      .fill(JSON.stringify({ url: 'http://127.0.0.1:9/mcp', headers: { Authorization: 'Bearer typed' } }));
    await page.locator('#mcp-edit-save').click();
    await expect(card(page, 'remote').locator('.mcp-missing')).toHaveCount(0);
    expect((await host.secrets()).remote.headers).toEqual({ Authorization: 'Bearer typed' });
  });

  test('an import with a bad server is refused and the servers stay', async ({ app, page }) => {
    await withTwoServers(app, page);
    await page.locator('.settings-nav-item[data-section="data-management"]').click();
    const bad = {
      theme: 'light-mode',
      mcpServers: [
        {
          name: 'x',
          enabled: true,
          trusted: false,
          disabledTools: [],
          alwaysAllowTools: [],
          entry: { url: 'ftp://a' },
        },
      ],
    };
    await importSettingsFile(page, JSON.stringify(bad));
    await expectToast(page, 'error', /^导入设置失败: mcpServers: server "x": "url" must start with http/);
    await page.locator('.settings-nav-item[data-section="tools"]').click();
    await expect(page.locator('.mcp-server')).toHaveCount(2);
    await expect(page.locator('body')).not.toHaveClass(/\blight-mode\b/);
  });
});

test.describe('in a plain browser', () => {
  test.use({ bridgeOptions: null });

  test('the section says that tools need the desktop app', async ({ app, page }) => {
    await app.open();
    await openTools(page);
    await expect(page.locator('#mcp-no-host')).toBeVisible();
    await expect(page.locator('#mcp-no-host')).toContainText('Tools need the Kestry desktop app');
    await expect(page.locator('#mcp-paste')).toBeHidden();
  });
});

test.describe('accessibility', () => {
  // axe's script goes in as an inline script, which the page's policy refuses.
  test.use({ bypassCSP: true });

  for (const theme of ['Dark', 'Light']) {
    test(`a full Tools section has no serious or critical violations in the ${theme.toLowerCase()} theme`, async ({
      app,
      page,
    }) => {
      const host = await withTwoServers(app, page);
      await page.locator('.settings-nav-item[data-section="appearance"]').click();
      await page.locator('.theme-toggle-switch button', { hasText: theme }).click();
      await page.locator('.settings-nav-item[data-section="tools"]').click();
      await host.push('files', { state: 'ready' });
      await host.push('remote', { state: 'failed', message: 'Connection refused.', stderr: 'one\ntwo' });
      await expect(card(page, 'remote').locator('.mcp-stderr')).toBeVisible();
      await card(page, 'files').getByRole('button', { name: 'Edit files' }).click();
      await page.addScriptTag({ path: 'node_modules/axe-core/axe.min.js' });
      await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
      const found = await page.evaluate(async () => {
        const { violations } = await window.axe.run(document.getElementById('tools-settings'));
        return violations
          .filter((v) => v.impact === 'serious' || v.impact === 'critical')
          .flatMap((v) => v.nodes.map((node) => `${v.id}: ${node.target.join(' ')}`));
      });
      expect(found).toEqual([]);
    });
  }
});
