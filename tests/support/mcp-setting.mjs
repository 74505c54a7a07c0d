// A tool server's setting as the page stores it (docs/mcp-bridge.md):
// enabled, not trusted, every tool on and none always allowed, started as
// `node <name>.js` unless `extra` says otherwise.
export const serverSetting = (name, extra = {}) => ({
  name,
  enabled: true,
  trusted: false,
  disabledTools: [],
  alwaysAllowTools: [],
  entry: { command: 'node', args: [`${name}.js`] },
  ...extra,
});
