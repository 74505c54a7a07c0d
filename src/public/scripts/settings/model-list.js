// The model list's rules, free of the page so that node can test them:
// where a server lists its models, how its answer is read, and how names
// are merged and ordered.

export const INVALID_TAGS_FORMAT = '从Ollama返回的格式无效';

// Plain UTF-16 code-unit order: "Zephyr" before "alpaca", no locale rules.
export function compareCodeUnits(a, b) {
  if (a < b) return -1;
  if (a > b) return 1;
  return 0;
}

export function sortModelNames(names) {
  return [...names].sort(compareCodeUnits);
}

// The model list lives at the root of the chat endpoint's host, whatever
// path the endpoint has. URL.host already leaves out a scheme's default
// port and keeps IPv6 brackets. Throws a TypeError for text that is not an
// absolute URL.
export function tagsEndpointFor(endpoint) {
  const url = new URL(endpoint);
  return `${url.protocol}//${url.host}/api/tags`;
}

// Reads the names out of a parsed /api/tags body, in the server's order.
// Entries without a usable name (missing, not text, empty) are skipped:
// an empty name would be indistinguishable from the dropdown's placeholder.
export function modelNamesFromTags(body) {
  const models = body !== null && typeof body === 'object' ? body.models : undefined;
  if (!Array.isArray(models)) throw new Error(INVALID_TAGS_FORMAT);
  const names = [];
  for (const entry of models) {
    const name = entry !== null && typeof entry === 'object' ? entry.name : undefined;
    if (typeof name === 'string' && name !== '') names.push(name);
  }
  return names;
}

// Union by exact comparison, sorted; the inputs are left untouched.
export function mergeModelNames(current, found) {
  return sortModelNames(new Set([...(current || []), ...found]));
}

// The result of the selection rule for a list and the chosen model: the
// chosen one when listed, else the first name, else none.
export function selectedModelFor(list, model) {
  if (model && list.includes(model)) return model;
  return list.length > 0 ? list[0] : '';
}
