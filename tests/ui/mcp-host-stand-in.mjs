// A fake MCP host for the browser tests: answers every mcp.* operation of
// docs/mcp-bridge.md through the bridge stand-in, with the servers and tools
// a test describes, and pushes status and progress events to the page
// through window.kestry.mcpEvent, as the native host does.
//
//   const host = await useMcpHost(page, {
//     servers: {
//       files: {
//         tools: [{ name: 'read_file', annotations: { readOnlyHint: true } }],
//         start: 'ready',            // what mcp.start (and mcp.tools) leads to:
//                                    // 'ready' | 'failed' | 'declined' | 'hold'
//                                    // ('hold' stays "starting" until a push)
//         message, stderr,           // given to a failed start
//         command: '/usr/bin/node server.js',   // shown instead of the entry's
//         calls: { read_file: { result, outcome, message, progress: [...], hold } },
//       },
//     },
//     refuse: ['mcp.secrets.set'],   // operations that reject, like a keyring that cannot store
//   });
//
// Servers the page configures that the test did not describe start ready
// with no tools. A tool call answers `calls[tool].result`, or by default a
// text naming the tool and its arguments; `hold: true` keeps it running
// until host.finishCall or an mcp.cancel. The host's state (servers, their
// states, the secrets) lives in sessionStorage, so that a reload of the page
// meets the same host, as a reload in the app does.
//
// Call useMcpHost before the page loads (the page configures the host at
// start-up); it returns helpers that act from the test:
//   host.push(name, patch)      change a server's status and push it
//   host.progress(callId, ...)  push a progress event for a running call
//   host.finishCall(callId, answer)  answer a held call
//   host.received(op)           the parsed fields of every call of op, in order
//   host.secrets()              what the fake keyring holds, by server name
//   host.statuses()             every server's status as the host would answer

function installMcpHostInPage(options) {
  const KEY = '__kestry_test_mcp_host';
  const described = options.servers ?? {};
  const refuse = new Set(options.refuse ?? []);
  const saved = JSON.parse(sessionStorage.getItem(KEY) ?? 'null');
  const host = saved ?? { settings: [], states: {}, secrets: {} };
  const save = () => sessionStorage.setItem(KEY, JSON.stringify(host));
  const running = new Map(); // callId -> { resolve }

  const entryKind = (entry) => {
    if (entry.type === 'sse' || entry.type === 'http' || entry.type === 'stdio') return entry.type;
    return typeof entry.url === 'string' && entry.command === undefined ? 'http' : 'stdio';
  };
  const shownCommand = (setting) => {
    const entry = setting.entry ?? {};
    if (described[setting.name]?.command) return described[setting.name].command;
    if (entryKind(entry) !== 'stdio') return String(entry.url ?? '');
    const command = String(entry.command ?? '');
    const resolved = command.startsWith('/') ? command : `/usr/bin/${command}`;
    return [resolved, ...(entry.args ?? [])].join(' ');
  };
  const launchOf = (setting) =>
    JSON.stringify([setting.entry?.type, setting.entry?.command, setting.entry?.args, setting.entry?.url]);
  const toolsOf = (name) =>
    (described[name]?.tools ?? []).map((tool) => ({
      server: name,
      name: tool.name,
      title: tool.title ?? '',
      description: tool.description ?? '',
      inputSchema: tool.inputSchema ?? { type: 'object', properties: {} },
      annotations: tool.annotations ?? {},
    }));
  const settingOf = (name) => host.settings.find((setting) => setting.name === name);

  function status(name) {
    const setting = settingOf(name);
    const state = host.states[name] ?? { state: 'stopped' };
    const out = {
      name,
      kind: entryKind(setting?.entry ?? {}),
      state: state.state,
      command: setting ? shownCommand(setting) : '',
    };
    if (out.kind === 'sse') {
      out.state = 'unsupported';
      out.message = 'The older HTTP transport with server-sent events is not supported.';
    }
    // Keys the entry names whose values the keyring lacks (an imported entry).
    const held = host.secrets[name] ?? { env: {}, headers: {} };
    const missing = ['env', 'headers'].flatMap((field) =>
      Object.keys(setting?.entry?.[field] ?? {})
        .filter((key) => !Object.hasOwn(held[field] ?? {}, key))
        .map((key) => `${field}.${key}`),
    );
    if (missing.length > 0) out.missingSecrets = missing;
    if (state.message !== undefined) out.message = state.message;
    if (state.stderr !== undefined) out.stderr = state.stderr;
    if (out.state === 'ready') out.tools = state.tools ?? toolsOf(name);
    return out;
  }
  const statuses = () => host.settings.map((setting) => status(setting.name));

  function push(event) {
    // The host pushes text, as webkit hands it over.
    setTimeout(() => window.kestry?.mcpEvent?.(JSON.stringify(event)), 0);
  }
  function setState(name, patch) {
    host.states[name] = { ...(host.states[name] ?? { state: 'stopped' }), ...patch };
    if (patch.state !== 'ready') delete host.states[name].tools;
    if (patch.tools) host.states[name].tools = patch.tools;
    if (!['failed', 'exited', 'declined'].includes(host.states[name].state)) {
      delete host.states[name].message;
      delete host.states[name].stderr;
    }
    if (patch.message !== undefined) host.states[name].message = patch.message;
    if (patch.stderr !== undefined) host.states[name].stderr = patch.stderr;
    save();
    push({ type: 'status', server: status(name) });
  }

  const pendingStarts = new Map(); // name -> [resolve]
  const whenSettled = (name) =>
    new Promise((resolve) => {
      pendingStarts.set(name, [...(pendingStarts.get(name) ?? []), resolve]);
    });
  function settle(name) {
    const waiting = pendingStarts.get(name) ?? [];
    pendingStarts.delete(name);
    for (const resolve of waiting) resolve(status(name));
  }

  function start(name) {
    const setting = settingOf(name);
    if (!setting) throw new Error(`unknown server: ${name}`);
    const current = status(name);
    if (current.state === 'unsupported' || current.state === 'ready') return Promise.resolve(current);
    const how = described[name]?.start ?? 'ready';
    setState(name, { state: 'starting' });
    const settled = whenSettled(name);
    if (how !== 'hold') {
      setTimeout(() => {
        if (how === 'ready') setState(name, { state: 'ready' });
        else if (how === 'declined') setState(name, { state: 'declined', message: 'The launch was not approved.' });
        else
          setState(name, {
            state: 'failed',
            message: described[name]?.message ?? 'The server ended during the handshake.',
            stderr: described[name]?.stderr ?? '',
          });
        settle(name);
      }, 20);
    }
    return settled;
  }

  const secretsPart = (stored, given) => {
    const out = {};
    for (const [key, value] of Object.entries(given ?? {})) {
      if (typeof value === 'string') out[key] = value;
      else if (Object.hasOwn(stored ?? {}, key)) out[key] = stored[key];
    }
    return out;
  };

  const operations = {
    'mcp.configure'({ servers }) {
      for (const setting of servers) {
        const before = settingOf(setting.name);
        const changed = !before || launchOf(before) !== launchOf(setting) || setting.enabled === false;
        if (changed && host.states[setting.name]?.state !== 'stopped') host.states[setting.name] = { state: 'stopped' };
      }
      const names = new Set(servers.map((setting) => setting.name));
      for (const name of Object.keys(host.states)) if (!names.has(name)) delete host.states[name];
      host.settings = servers;
      save();
      return { servers: statuses() };
    },
    'mcp.secrets.set'({ name, env, headers }) {
      const stored = host.secrets[name] ?? { env: {}, headers: {} };
      host.secrets[name] = { env: secretsPart(stored.env, env), headers: secretsPart(stored.headers, headers) };
      save();
      return { ok: true };
    },
    'mcp.secrets.delete'({ name }) {
      delete host.secrets[name];
      save();
      return { ok: true };
    },
    async 'mcp.start'({ name }) {
      return { server: await start(name) };
    },
    'mcp.stop'({ name }) {
      if (!settingOf(name)) throw new Error(`unknown server: ${name}`);
      if (status(name).state !== 'unsupported') setState(name, { state: 'stopped' });
      settle(name);
      return { server: status(name) };
    },
    'mcp.status'() {
      return { servers: statuses() };
    },
    async 'mcp.tools'() {
      const wanted = host.settings.filter((setting) => setting.enabled !== false);
      await Promise.all(wanted.map((setting) => start(setting.name)));
      const tools = wanted
        .filter((setting) => status(setting.name).state === 'ready')
        .flatMap((setting) =>
          status(setting.name).tools.filter((tool) => !(setting.disabledTools ?? []).includes(tool.name)),
        );
      return { tools, servers: statuses() };
    },
    'mcp.call'({ callId, server, tool, arguments: args }) {
      if (!settingOf(server)) throw new Error(`unknown server: ${server}`);
      const plan = described[server]?.calls?.[tool] ?? {};
      const began = Date.now();
      for (const step of plan.progress ?? []) push({ type: 'progress', callId, ...step });
      return new Promise((resolve) => {
        running.set(callId, { resolve: (answer) => resolve({ ...answer, durationMs: Date.now() - began }) });
        if (plan.hold) return;
        const answer =
          plan.outcome && plan.outcome !== 'done'
            ? { outcome: plan.outcome, message: plan.message ?? '' }
            : {
                outcome: 'done',
                result: plan.result ?? { content: [{ type: 'text', text: `${tool} ${JSON.stringify(args ?? {})}` }] },
              };
        setTimeout(() => finish(callId, answer), 0);
      });
    },
    'mcp.cancel'({ callId, reason }) {
      finish(callId, { outcome: 'cancelled', message: reason ?? 'Cancelled.' });
      return { ok: true };
    },
  };

  function finish(callId, answer) {
    const call = running.get(callId);
    if (!call) return false;
    running.delete(callId);
    call.resolve(answer);
    return true;
  }

  for (const [op, run] of Object.entries(operations)) {
    window.__bridge.handle(op, async (message) => {
      if (refuse.has(op)) throw new Error(`refused: ${op}`);
      return JSON.stringify(await run(JSON.parse(message.json)));
    });
  }

  window.__mcpHost = {
    push(name, patch) {
      setState(name, patch);
      if (patch.state !== 'starting') settle(name);
    },
    progress: (callId, fields) => push({ type: 'progress', callId, ...fields }),
    finishCall: finish,
    secrets: () => JSON.parse(JSON.stringify(host.secrets)),
    statuses,
  };
}

// The order of init scripts is not defined: when the bridge stand-in is not
// there yet, the handlers go in as soon as it is.
function whenBridgeInstalled(install, options) {
  if (window.__bridge) {
    install(options);
    return;
  }
  Object.defineProperty(window, '__bridge', {
    configurable: true,
    get: () => undefined,
    set(value) {
      Object.defineProperty(window, '__bridge', { value, writable: true, configurable: true });
      install(options);
    },
  });
}

export async function useMcpHost(page, options = {}) {
  await page.addInitScript({
    content: `(${whenBridgeInstalled})(${installMcpHostInPage}, ${JSON.stringify(options)});`,
  });
  return {
    push: (name, patch) => page.evaluate(([name, patch]) => window.__mcpHost.push(name, patch), [name, patch]),
    progress: (callId, fields) =>
      page.evaluate(([callId, fields]) => window.__mcpHost.progress(callId, fields), [callId, fields]),
    finishCall: (callId, answer) =>
      page.evaluate(([callId, answer]) => window.__mcpHost.finishCall(callId, answer), [callId, answer]),
    received: async (op) =>
      (await page.evaluate(() => window.__bridge.calls))
        .filter((call) => call.op === op)
        .map((call) => JSON.parse(call.json)),
    secrets: () => page.evaluate(() => window.__mcpHost.secrets()),
    statuses: () => page.evaluate(() => window.__mcpHost.statuses()),
  };
}
