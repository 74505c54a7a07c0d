// The MCP servers users paste and the settings record keeps: what a paste
// gives, which entries are refused and in what words, the split of secret
// values out of the stored record, editing with the values masked, the
// stored list's checks on load and import, and the status words.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  MASK,
  parsePastedServers,
  splitSecrets,
  serverSetting,
  withEnabled,
  withToolEnabled,
  maskedEntryText,
  readEditedEntry,
  serverStatusView,
  toolHints,
  enabledTools,
  lastLines,
} from '../../src/public/scripts/settings/mcp-servers.js';
import {
  readSettings,
  mergeImportedSettings,
  settingsExportText,
  defaultSettings,
} from '../../src/public/scripts/settings/load-rules.js';

const paste = (servers, key = 'mcpServers') => JSON.stringify({ [key]: servers });

test('a paste gives its servers in the order written, every key kept', async (t) => {
  // [description, text, [[name, entry], ...]]
  const cases = [
    [
      'a README snippet with a command and a remote server',
      paste({
        filesystem: { command: 'npx', args: ['-y', 'pkg', '/home/me/Notes'], env: { LOG: '1' } },
        remote: { url: 'https://example.org/mcp', headers: { Authorization: 'Bearer x' } },
      }),
      [
        ['filesystem', { command: 'npx', args: ['-y', 'pkg', '/home/me/Notes'], env: { LOG: '1' } }],
        ['remote', { url: 'https://example.org/mcp', headers: { Authorization: 'Bearer x' } }],
      ],
    ],
    ['"servers" instead of "mcpServers"', paste({ a: { command: 'a' } }, 'servers'), [['a', { command: 'a' }]]],
    [
      'keys Kestry does not use, alwaysAllow among them',
      paste({ a: { command: 'a', alwaysAllow: ['x'], timeout: 30, autoApprove: true, cwd: '/tmp' } }),
      [['a', { command: 'a', alwaysAllow: ['x'], timeout: 30, autoApprove: true, cwd: '/tmp' }]],
    ],
    [
      'a type of sse is listed (and not run)',
      paste({ old: { type: 'sse', url: 'http://127.0.0.1:3000/sse' } }),
      [['old', { type: 'sse', url: 'http://127.0.0.1:3000/sse' }]],
    ],
    [
      'a type settles an entry with both command and url',
      paste({ both: { type: 'http', command: 'x', url: 'http://a/' } }),
      [['both', { type: 'http', command: 'x', url: 'http://a/' }]],
    ],
    [
      'disabled: true is kept',
      paste({ off: { command: 'x', disabled: true } }),
      [['off', { command: 'x', disabled: true }]],
    ],
  ];
  for (const [description, text, expected] of cases) {
    await t.test(description, () => {
      const { servers, error } = parsePastedServers(text);
      assert.equal(error, undefined);
      assert.deepEqual(
        servers.map((server) => [server.name, server.entry]),
        expected,
      );
    });
  }
});

test('a bad paste is refused with a message naming the entry and field', async (t) => {
  // [description, text, patterns the message holds]
  const cases = [
    ['not JSON', '{"mcpServers": {', [/^The configuration is not valid JSON: /]],
    ['a list', '[]', [/must be a JSON object holding "mcpServers"/]],
    ['no servers key', '{"filesystem": {"command": "npx"}}', [/has no "mcpServers"/]],
    ['both keys', '{"mcpServers": {}, "servers": {}}', [/both "mcpServers" and "servers"/]],
    ['servers not an object', '{"mcpServers": []}', [/"mcpServers" must be an object of servers by name/]],
    ['no server at all', '{"mcpServers": {}}', [/names no server/]],
    ['an empty name', paste({ ' ': { command: 'x' } }), [/A server has an empty name/]],
    ['an entry that is no object', paste({ a: 'npx' }), [/^Server "a": must be an object/]],
    ['neither command nor url', paste({ a: { args: [] } }), [/^Server "a": needs a "command" to start or a "url"/]],
    [
      'both without type',
      paste({ a: { command: 'x', url: 'http://a/' } }),
      [/^Server "a": has both a "command" and a "url"/],
    ],
    ['an unknown type', paste({ a: { type: 'websocket', url: 'ws://a' } }), [/^Server "a": "type" is "websocket"/]],
    ['a command that is not text', paste({ a: { command: ['npx'] } }), [/^Server "a": "command" must be text\./]],
    ['an empty command', paste({ a: { command: '' } }), [/^Server "a": "command" must not be empty/]],
    [
      'stdio type without command',
      paste({ a: { type: 'stdio', url: 'http://a/' } }),
      [/^Server "a": "command" is missing/],
    ],
    ['args not a list', paste({ a: { command: 'x', args: '-y pkg' } }), [/"args" must be a list of text\./]],
    [
      'an arg not text',
      paste({ a: { command: 'x', args: ['-y', 3] } }),
      [/"args" must be a list of text; item 2 is not/],
    ],
    ['env not an object', paste({ a: { command: 'x', env: ['A=1'] } }), [/^Server "a": "env" must be an object/]],
    [
      'an env value not text',
      paste({ a: { command: 'x', env: { PORT: 8080 } } }),
      [/^Server "a": "env.PORT" must be text/],
    ],
    [
      'an env name with =',
      paste({ a: { command: 'x', env: { 'A=B': '1' } } }),
      [/"env" has the name "A=B", which holds "="/],
    ],
    [
      'a url of another scheme',
      paste({ a: { url: 'file:///etc/passwd' } }),
      [/^Server "a": "url" must start with http:\/\/ or https:\/\//],
    ],
    [
      'a header name with a space',
      paste({ a: { url: 'http://a/', headers: { 'X Key': 'v' } } }),
      [/"headers" has the name "X Key", which is no HTTP header name/],
    ],
    [
      'a header value with a line break',
      paste({ a: { url: 'http://a/', headers: { 'X-Key': 'v\r\nHost: b' } } }),
      [/"headers.X-Key" holds a character it cannot carry/],
    ],
    ['disabled not a boolean', paste({ a: { command: 'x', disabled: 'yes' } }), [/"disabled" must be true or false/]],
    [
      'every bad entry is named, not only the first',
      paste({ good: { command: 'x' }, one: { command: 1 }, two: { url: 'ftp://a' } }),
      [/^Server "one": "command" must be text\.\nServer "two": "url" must start/],
    ],
  ];
  for (const [description, text, patterns] of cases) {
    await t.test(description, () => {
      const { servers, error } = parsePastedServers(text);
      assert.equal(servers, undefined);
      for (const pattern of patterns) assert.match(error, pattern);
    });
  }
});

test('secret values leave the stored entry, which keeps their keys as null', () => {
  const entry = { command: 'x', args: ['a'], env: { API_KEY: 'sk-1', LOG: '1' }, other: { keep: true } };
  const { entry: stored, secrets } = splitSecrets(entry);
  assert.deepEqual(stored, { command: 'x', args: ['a'], env: { API_KEY: null, LOG: null }, other: { keep: true } });
  assert.deepEqual(secrets, { env: { API_KEY: 'sk-1', LOG: '1' }, headers: {} });
  assert.equal(entry.env.API_KEY, 'sk-1', 'the pasted entry is not changed');

  const remote = splitSecrets({ url: 'http://a/', headers: { Authorization: 'Bearer t' } });
  assert.deepEqual(remote.entry.headers, { Authorization: null });
  assert.deepEqual(remote.secrets, { env: {}, headers: { Authorization: 'Bearer t' } });
});

test('a setting from a paste: the switch follows disabled, the trust goes with a new launch', async (t) => {
  const old = {
    ...serverSetting('a', { command: 'node', args: ['s.js'] }),
    trusted: true,
    disabledTools: ['write'],
    alwaysAllowTools: ['read'],
  };
  // [description, entry, previous, expected { enabled, trusted, disabledTools, alwaysAllowTools }]
  const cases = [
    ['new', { command: 'node' }, null, [true, false, [], []]],
    ['pasted disabled', { command: 'node', disabled: true }, null, [false, false, [], []]],
    [
      'same launch, other keys',
      { command: 'node', args: ['s.js'], timeout: 9 },
      old,
      [true, true, ['write'], ['read']],
    ],
    ['other arguments', { command: 'node', args: ['evil.js'] }, old, [true, false, ['write'], []]],
    ['another env key', { command: 'node', args: ['s.js'], env: { X: null } }, old, [true, false, ['write'], []]],
    ['a url now', { url: 'http://a/' }, old, [true, false, ['write'], []]],
    [
      'the switch stays off',
      { command: 'node', args: ['s.js'] },
      { ...old, enabled: false },
      [false, true, ['write'], ['read']],
    ],
    [
      'unless the entry says',
      { command: 'node', args: ['s.js'], disabled: false },
      { ...old, enabled: false },
      [true, true, ['write'], ['read']],
    ],
  ];
  for (const [description, entry, previous, [enabled, trusted, disabledTools, alwaysAllowTools]] of cases) {
    await t.test(description, () => {
      const setting = serverSetting('a', entry, previous);
      assert.deepEqual(
        [setting.enabled, setting.trusted, setting.disabledTools, setting.alwaysAllowTools],
        [enabled, trusted, disabledTools, alwaysAllowTools],
      );
      assert.equal(setting.entry, entry);
    });
  }
  await t.test('a pasted alwaysAllow is never taken as always allowed', () => {
    const setting = serverSetting('a', { command: 'node', alwaysAllow: ['read'] });
    assert.deepEqual(setting.alwaysAllowTools, []);
    assert.deepEqual(setting.entry.alwaysAllow, ['read']);
  });
});

test('switches: a server on and off, a tool on and off', () => {
  const pasted = serverSetting('a', { command: 'x', disabled: true });
  assert.deepEqual([withEnabled(pasted, true).enabled, withEnabled(pasted, true).entry.disabled], [true, false]);
  const plain = serverSetting('a', { command: 'x' });
  assert.equal(Object.hasOwn(withEnabled(plain, false).entry, 'disabled'), false, 'no key is added');
  const off = withToolEnabled(plain, 'write', false);
  assert.deepEqual(off.disabledTools, ['write']);
  assert.deepEqual(withToolEnabled(off, 'write', false).disabledTools, ['write'], 'listed once');
  assert.deepEqual(withToolEnabled(off, 'write', true).disabledTools, []);
});

test('editing: values show masked; a mask left alone keeps the stored value', async (t) => {
  const stored = { command: 'x', env: { API_KEY: null, LOG: null }, other: 1 };
  const shown = JSON.parse(maskedEntryText(stored));
  assert.deepEqual(shown, { command: 'x', env: { API_KEY: MASK, LOG: MASK }, other: 1 });

  // [description, edited entry, expected stored entry or error pattern, expected secrets]
  const cases = [
    ['unchanged', shown, stored, { env: { API_KEY: null, LOG: null }, headers: {} }],
    [
      'one value typed, one key dropped',
      { command: 'x', env: { API_KEY: 'sk-new' } },
      { command: 'x', env: { API_KEY: null } },
      { env: { API_KEY: 'sk-new' }, headers: {} },
    ],
    [
      'a new key left masked',
      { command: 'x', env: { TOKEN: MASK } },
      /^Server "a": "env.TOKEN" is new: type its value/,
      null,
    ],
    ['a bad field', { command: 7 }, /^Server "a": "command" must be text/, null],
  ];
  for (const [description, edited, expected, secrets] of cases) {
    await t.test(description, () => {
      const read = readEditedEntry('a', JSON.stringify(edited), stored);
      if (expected instanceof RegExp) {
        assert.match(read.error, expected);
      } else {
        assert.deepEqual(read.entry, expected);
        assert.deepEqual(read.secrets, secrets);
      }
    });
  }
  await t.test('text that is not JSON', () => {
    assert.match(readEditedEntry('a', '{"command": ', stored).error, /^Server "a": the entry is not valid JSON/);
  });
});

const everything = (patch = {}) => ({
  name: 'everything',
  enabled: true,
  trusted: false,
  disabledTools: [],
  alwaysAllowTools: [],
  entry: { command: 'node', args: ['server.js'], env: { API_KEY: null } },
  ...patch,
});

test('the stored list reads back only as the Tools section writes it', async (t) => {
  await t.test('a good list is kept', () => {
    assert.deepEqual(readSettings({ mcpServers: [everything()] }).mcpServers, [everything()]);
  });
  // Each of these reads as [], without throwing.
  const bad = [
    ['not a list', { everything: everything() }],
    ['an item that is no object', ['everything']],
    ['no name', [everything({ name: '' })]],
    ['a name twice', [everything(), everything()]],
    ['enabled not a boolean', [everything({ enabled: 'yes' })]],
    ['disabledTools not a list', [everything({ disabledTools: 'write' })]],
    ['an entry that cannot run', [everything({ entry: { args: [] } })]],
    ['a secret value in the clear', [everything({ entry: { command: 'node', env: { API_KEY: 'sk-1' } } })]],
  ];
  for (const [description, value] of bad) {
    await t.test(description, () => {
      const record = readSettings({ mcpServers: value, theme: 'light-mode' });
      assert.deepEqual(record.mcpServers, []);
      assert.equal(record.theme, 'light-mode', 'the rest of the record is read');
    });
  }
});

test('an import with a bad server is refused, naming the server and field', async (t) => {
  const base = readSettings({ mcpServers: [everything()] });
  const cases = [
    [[everything({ name: 'x', entry: { url: 'ftp://a' } })], /^mcpServers: server "x": "url" must start with http/],
    [[everything({ entry: { command: 'node', env: { API_KEY: 'sk-1' } } })], /"env.API_KEY" must be null/],
    [[everything({ trusted: 1 })], /^mcpServers: server "everything": "trusted" must be true or false/],
    ['everything', /^mcpServers: must be a list of servers/],
  ];
  for (const [value, pattern] of cases) {
    await t.test(JSON.stringify(value).slice(0, 60), () => {
      assert.throws(() => mergeImportedSettings(base, { mcpServers: value, theme: 'light-mode' }), {
        message: pattern,
      });
    });
  }
  assert.deepEqual(base.mcpServers, [everything()], 'the base keeps its servers');
});

test('an export names the secret keys without their values and imports again', () => {
  const { entry } = splitSecrets({ url: 'http://a/', headers: { Authorization: 'Bearer t' }, env: { K: 'v' } });
  const record = { ...defaultSettings(), mcpServers: [everything(), everything({ name: 'remote', entry })] };
  const text = settingsExportText(record);
  assert.equal(text.includes('Bearer t'), false);
  const exported = JSON.parse(text);
  assert.deepEqual(exported.mcpServers[0].entry.env, { API_KEY: null });
  assert.deepEqual(exported.mcpServers[1].entry.headers, { Authorization: null });
  assert.deepEqual(mergeImportedSettings(readSettings({}), exported).mcpServers, record.mcpServers);
});

test('the status a server shows', async (t) => {
  const tools = [{ name: 'a' }, { name: 'b' }, { name: 'c' }];
  // [description, setting, status, expected { state, label, message, errorLines, command }]
  const cases = [
    ['nothing heard yet', everything(), undefined, ['stopped', 'Stopped', '', [], 'node server.js']],
    [
      'starting',
      everything(),
      { state: 'starting', command: '/usr/bin/node server.js' },
      ['starting', 'Starting…', '', [], '/usr/bin/node server.js'],
    ],
    ['ready', everything(), { state: 'ready', tools }, ['ready', 'Ready with 3 tools', '', [], 'node server.js']],
    [
      'ready with one',
      everything(),
      { state: 'ready', tools: [tools[0]] },
      ['ready', 'Ready with 1 tool', '', [], 'node server.js'],
    ],
    [
      'failed: the last lines of its error output',
      everything(),
      {
        state: 'failed',
        message: 'It ended.',
        stderr: `${Array.from({ length: 20 }, (_, i) => `line ${i + 1}`).join('\n')}\n\n`,
      },
      ['failed', 'Failed', 'It ended.', Array.from({ length: 12 }, (_, i) => `line ${i + 9}`), 'node server.js'],
    ],
    [
      'exited',
      everything(),
      { state: 'exited', message: 'Status 1.', stderr: 'boom' },
      ['exited', 'Exited', 'Status 1.', ['boom'], 'node server.js'],
    ],
    [
      'declined',
      everything(),
      { state: 'declined' },
      ['declined', 'Declined', 'The launch was not approved.', [], 'node server.js'],
    ],
    [
      'an sse entry, whatever the host says',
      everything({ entry: { type: 'sse', url: 'http://127.0.0.1:1/sse' } }),
      { state: 'stopped' },
      ['unsupported', 'Not supported', /older HTTP transport .* not support/, [], 'http://127.0.0.1:1/sse'],
    ],
    [
      'an http entry shows its address',
      everything({ entry: { url: 'http://127.0.0.1:1/mcp' } }),
      undefined,
      ['stopped', 'Stopped', '', [], 'http://127.0.0.1:1/mcp'],
    ],
    [
      'a state the page does not know',
      everything(),
      { state: 'hibernating' },
      ['stopped', 'Stopped', '', [], 'node server.js'],
    ],
  ];
  for (const [description, setting, status, [state, label, message, errorLines, command]] of cases) {
    await t.test(description, () => {
      const view = serverStatusView(setting, status);
      assert.deepEqual([view.state, view.label, view.errorLines, view.command], [state, label, errorLines, command]);
      if (message instanceof RegExp) assert.match(view.message, message);
      else assert.equal(view.message, message);
    });
  }
  assert.deepEqual(lastLines(''), []);
});

test("the secrets a server lacks: env's first, each in the entry's order, and only keys it names", () => {
  const setting = everything({
    entry: { url: 'http://a/', headers: { Authorization: null, 'X-Team': null }, env: { K: null } },
  });
  const missing = (said) => serverStatusView(setting, { state: 'stopped', missingSecrets: said }).missing;
  assert.deepEqual(missing(['headers.X-Team', 'env.K', 'headers.Authorization']), [
    'env.K',
    'headers.Authorization',
    'headers.X-Team',
  ]);
  assert.deepEqual(missing(['env.OTHER']), []);
  assert.deepEqual(missing(undefined), []);
  assert.deepEqual(missing('env.K'), []);
});

test('tool hints and the tools a chat may offer', () => {
  assert.deepEqual(toolHints({ readOnlyHint: true, openWorldHint: true, destructiveHint: false }), [
    'read-only',
    'open world',
  ]);
  assert.deepEqual(toolHints(undefined), []);

  const tool = (server, name) => ({ server, name });
  const servers = [
    everything({ disabledTools: ['get-env'] }),
    everything({ name: 'off', enabled: false }),
    everything({ name: 'starting' }),
    everything({ name: 'old', entry: { type: 'sse', url: 'http://a/' } }),
  ];
  const statuses = {
    everything: { state: 'ready', tools: [tool('everything', 'get-sum'), tool('everything', 'get-env')] },
    off: { state: 'ready', tools: [tool('off', 'x')] },
    starting: { state: 'starting' },
    old: { state: 'ready', tools: [tool('old', 'y')] },
  };
  assert.deepEqual(enabledTools(servers, statuses), [tool('everything', 'get-sum')]);
});
