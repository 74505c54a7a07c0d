// The page's only way to reach the native host. The host answers each message
// with a reply (or refuses, which rejects the promise); in a plain browser there
// is no handler at all.
export function hasHost() {
  return Boolean(globalThis.webkit?.messageHandlers?.kestry);
}

export async function callHost(op, fields = {}) {
  const handler = globalThis.webkit?.messageHandlers?.kestry;
  if (!handler) {
    throw new Error(`Host bridge unavailable (${op})`);
  }
  return handler.postMessage({ op, ...fields });
}
