// Text put into markup, escaped in one place: a notice's text is markup
// (toasts show it cleaned), so a name or a server's message in it must not
// be read as tags.
export function escapeMarkup(text) {
  return String(text)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

// A template whose values are text: markup`模型 "${name}" 已添加`.
export function markup(strings, ...values) {
  return strings.reduce((text, piece, i) => text + escapeMarkup(values[i - 1]) + piece);
}
