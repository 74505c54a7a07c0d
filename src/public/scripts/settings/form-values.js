// How the settings form's texts become setting values; free of the page so
// that node can test them.

export const DEFAULT_MAX_CONTEXT_LENGTH = 20;

// Leading blanks and a sign are allowed and digits count up to the first
// other character, so "12.9" is 12. Nothing usable, or 0, means the
// default; anything else is held to 1..100.
export function parseMaxContextLength(text) {
  const value = Number.parseInt(String(text ?? ''), 10);
  if (Number.isNaN(value) || value === 0) return DEFAULT_MAX_CONTEXT_LENGTH;
  return Math.min(100, Math.max(1, value));
}

// The context window in tokens: a whole number of 0 or more, where 0 (and
// anything unusable) leaves the server's own default.
export const MAX_CONTEXT_WINDOW = 10_000_000;

export function parseContextWindow(text) {
  const value = Number.parseInt(String(text ?? ''), 10);
  if (Number.isNaN(value) || value <= 0) return 0;
  return Math.min(MAX_CONTEXT_WINDOW, value);
}

// Rounds of tool calls one prompt may take: 1 to 100; nothing usable is the
// default of 10.
export const DEFAULT_TOOL_ROUND_LIMIT = 10;

export function parseToolRoundLimit(text) {
  const value = Number.parseInt(String(text ?? ''), 10);
  if (Number.isNaN(value) || value <= 0) return DEFAULT_TOOL_ROUND_LIMIT;
  return Math.min(100, value);
}
