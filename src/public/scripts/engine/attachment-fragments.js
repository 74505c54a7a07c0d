// The text a pending file adds to a prompt. Kept free of the page so the
// exact shapes can be checked on their own: the request builder recognises
// these shapes to take the markup out again before anything reaches a model.

// How a file of this MIME type is read and folded in.
export function fragmentKind(mimeType) {
  const type = typeof mimeType === 'string' ? mimeType : '';
  if (type.startsWith('image/')) return 'image';
  if (type.startsWith('text/')) return 'text';
  return 'marker';
}

// Only the two angle brackets are escaped: the message is drawn escaped
// anyway, and the request builder turns exactly these two back.
export function escapeAngles(text) {
  return String(text).replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

function escapeAttribute(text) {
  return escapeAngles(text).replace(/"/g, '&quot;');
}

export function imageFragment(name, dataUrl) {
  return `<br><img src="${escapeAttribute(dataUrl)}" alt="${escapeAttribute(name)}" class="attached-image">`;
}

export function textFragment(name, text) {
  return `\n\n--- ${escapeAngles(name)} ---\n<div class="attached-file-content">${escapeAngles(text)}</div>`;
}

export function markerFragment(name) {
  return `\n\n[File Attached: ${escapeAngles(name)}]`;
}

// Positions come from a chip's data-index; anything but a whole number in
// range names no file.
export function chipIndex(text, length) {
  if (typeof text !== 'string' || !/^\d+$/.test(text.trim())) return null;
  const index = Number(text.trim());
  return Number.isSafeInteger(index) && index < length ? index : null;
}
