// The body and headers of a chat request, without touching the page.

// Attachment markup that the page itself writes into a user message. Image
// fragments carry a data URL the model cannot use; text files carry their
// text with angle brackets escaped for display. Nothing else of a content is
// changed: what the user and the model wrote goes as written.
const IMAGE_FRAGMENT = /<br><img src="[^"]*" alt="[^"]*" class="attached-image">/g;
const TEXT_FILE_FRAGMENT = /\n\n--- ([^\n]*) ---\n<div class="attached-file-content">([^<]*)<\/div>/g;

const unescapeAngles = (text) => text.replace(/&lt;/g, '<').replace(/&gt;/g, '>');

export function requestContent(message) {
  const content = message?.content === null || message?.content === undefined ? '' : String(message.content);
  if (message?.role !== 'user') return content;
  return content
    .replace(IMAGE_FRAGMENT, '')
    .replace(TEXT_FILE_FRAGMENT, (_, name, text) => `\n\n--- ${unescapeAngles(name)} ---\n${unescapeAngles(text)}`);
}

// System message first, then the last `maxContextLength` entries of the
// history that are not failures of the page itself (role "error").
export function buildMessages(settings, history) {
  const entries = (Array.isArray(history) ? history : []).filter((m) => m?.role !== 'error');
  const limit = Number(settings.maxContextLength);
  const window = limit > 0 ? entries.slice(-Math.floor(limit)) : entries;
  return [
    { role: 'system', content: settings.systemPrompt ?? '' },
    ...window.map((m) => ({ role: m.role, content: requestContent(m) })),
  ];
}

// The members are written in this fixed order.
export function buildRequestBody(settings, history) {
  return {
    model: settings.model,
    messages: buildMessages(settings, history),
    stream: Boolean(settings.enableStreaming),
    options: { temperature: Number(settings.temperature) },
  };
}

export function buildHeaders(settings) {
  const headers = { 'Content-Type': 'application/json' };
  if (settings.apiKey) headers.Authorization = `Bearer ${settings.apiKey}`;
  return headers;
}
