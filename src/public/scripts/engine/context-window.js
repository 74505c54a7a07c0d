// Asks the chat server which context window it ran the prompt in, when
// Kestry did not set one itself: Ollama's /api/ps for the loaded model,
// llama.cpp's /props for its slots. A server that cannot say leaves the
// window unknown; the reply is kept all the same.
import { isOpenAIEndpoint } from './request.js';
import { requestedWindow, windowFromProps, windowFromPs } from './context-rules.js';

const ASK_LIMIT_MS = 1500;

async function askJson(url) {
  try {
    const response = await fetch(url, { method: 'GET', signal: AbortSignal.timeout(ASK_LIMIT_MS) });
    return response.ok ? await response.json() : null;
  } catch {
    return null;
  }
}

function rootUrl(endpoint, path) {
  try {
    return new URL(path, String(endpoint)).href;
  } catch {
    return null;
  }
}

// The window in force for `settings.model` at `settings.apiEndpoint`, or null.
export async function windowInForce(settings) {
  if (isOpenAIEndpoint(settings.apiEndpoint)) {
    const url = rootUrl(settings.apiEndpoint, '/props');
    return url === null ? null : windowFromProps(await askJson(url));
  }
  const asked = requestedWindow(settings);
  if (asked !== null) return asked;
  const url = rootUrl(settings.apiEndpoint, '/api/ps');
  return url === null ? null : windowFromPs(await askJson(url), settings.model);
}
