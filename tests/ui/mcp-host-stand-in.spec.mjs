// The page's MCP client (platform/mcp.js) against the fake MCP host: each
// operation's fields reach the host as JSON text and its answer comes back
// parsed, and the host's pushes reach every listener through
// window.kestry.mcpEvent. Other suites build on this stand-in.
import { test, expect } from './fixtures.mjs';
import { useMcpHost } from './mcp-host-stand-in.mjs';

const everything = {
  name: 'everything',
  enabled: true,
  trusted: false,
  disabledTools: ['get-env'],
  alwaysAllowTools: [],
  entry: { command: 'node', args: ['server.js'], env: { API_KEY: null } },
};

// Runs `body` in the page with the page's MCP client module as `mcp`.
function inPage(page, body, arg) {
  return page.evaluate(
    async ([source, arg]) => {
      const { mcp } = await import('/src/public/scripts/platform/mcp.js');
      return new Function('mcp', 'arg', `return (${source})(mcp, arg)`)(mcp, arg);
    },
    [body.toString(), arg],
  );
}

// The body goes in as text, which the page's policy would refuse to run.
test.use({ bypassCSP: true });

test('the fake host answers each operation and pushes status and progress', async ({ app, page }) => {
  const host = await useMcpHost(page, {
    servers: {
      everything: {
        tools: [
          { name: 'get-sum', annotations: { readOnlyHint: true } },
          { name: 'get-env', annotations: { readOnlyHint: true } },
        ],
        calls: {
          'get-sum': { result: { content: [{ type: 'text', text: '5' }] }, progress: [{ progress: 1, total: 2 }] },
        },
      },
      broken: { start: 'failed', message: 'exited with status 1', stderr: 'line 1\nline 2' },
    },
  });
  await app.open();
  // What the host pushes, seen where it enters the page.
  await page.evaluate(() => {
    window.__pushed = [];
    const deliver = window.kestry.mcpEvent;
    window.kestry.mcpEvent = (text) => {
      window.__pushed.push(JSON.parse(text));
      return deliver(text);
    };
  });
  const broken = { ...everything, name: 'broken', disabledTools: [], entry: { url: 'http://127.0.0.1:9/mcp' } };

  const configured = await inPage(page, (mcp, servers) => mcp.configure(servers), [everything, broken]);
  expect(configured.servers.map((s) => [s.name, s.kind, s.state])).toEqual([
    ['everything', 'stdio', 'stopped'],
    ['broken', 'http', 'stopped'],
  ]);
  expect(configured.servers[0].command).toBe('/usr/bin/node server.js');

  await inPage(page, (mcp) => mcp.setSecrets('everything', { API_KEY: 'sk-1' }, {}));
  expect(await host.secrets()).toEqual({ everything: { env: { API_KEY: 'sk-1' }, headers: {} } });
  // null keeps the stored value; a key left out goes.
  await inPage(page, (mcp) => mcp.setSecrets('everything', { API_KEY: null, OTHER: 'x' }, {}));
  expect(await host.secrets()).toEqual({ everything: { env: { API_KEY: 'sk-1', OTHER: 'x' }, headers: {} } });

  const started = await inPage(page, (mcp) => mcp.start('everything'));
  expect(started.server.state).toBe('ready');
  expect(started.server.tools.map((tool) => tool.name)).toEqual(['get-sum', 'get-env']);
  const failed = await inPage(page, (mcp) => mcp.start('broken'));
  expect(failed.server).toMatchObject({ state: 'failed', message: 'exited with status 1', stderr: 'line 1\nline 2' });
  await expect
    .poll(() => page.evaluate(() => window.__pushed.map((e) => `${e.server.name}: ${e.server.state}`)))
    .toEqual(['everything: starting', 'everything: ready', 'broken: starting', 'broken: failed']);

  // Switched-off tools are left out of the enabled tools.
  const tools = await inPage(page, (mcp) => mcp.tools());
  expect(tools.tools.map((tool) => `${tool.server}/${tool.name}`)).toEqual(['everything/get-sum']);

  const call = await inPage(page, (mcp) =>
    mcp.call({ callId: 'c1', server: 'everything', tool: 'get-sum', args: { a: 2, b: 3 } }),
  );
  expect(call).toMatchObject({ outcome: 'done', result: { content: [{ type: 'text', text: '5' }] } });
  await expect
    .poll(() => page.evaluate(() => window.__pushed.filter((e) => e.type === 'progress')))
    .toEqual([{ type: 'progress', callId: 'c1', progress: 1, total: 2 }]);

  await host.push('everything', { state: 'exited', message: 'gone', stderr: 'bye' });
  expect((await inPage(page, (mcp) => mcp.status())).servers[0]).toMatchObject({ state: 'exited', message: 'gone' });
  expect((await host.received('mcp.start')).map((fields) => fields.name)).toEqual(['everything', 'broken']);
});

test('a held call answers cancelled once the page cancels it', async ({ app, page }) => {
  await useMcpHost(page, { servers: { everything: { calls: { slow: { hold: true } } } } });
  await app.open();
  await inPage(page, (mcp, server) => mcp.configure([server]), everything);
  const outcome = await inPage(page, async (mcp) => {
    const pending = mcp.call({ callId: 'c2', server: 'everything', tool: 'slow', args: {} });
    await mcp.cancel('c2', 'The user stopped the reply');
    return pending;
  });
  expect(outcome).toMatchObject({ outcome: 'cancelled', message: 'The user stopped the reply' });
});

test('the host keeps its servers and secrets across a reload of the page', async ({ app, page }) => {
  const host = await useMcpHost(page, { servers: { everything: {} } });
  await app.open();
  await inPage(page, (mcp, server) => mcp.configure([server]), everything);
  await inPage(page, (mcp) => mcp.setSecrets('everything', { API_KEY: 'sk-1' }, {}));
  await inPage(page, (mcp) => mcp.start('everything'));
  await app.reload();
  expect((await host.statuses()).map((s) => `${s.name}: ${s.state}`)).toEqual(['everything: ready']);
  expect(await host.secrets()).toEqual({ everything: { env: { API_KEY: 'sk-1' }, headers: {} } });
});
