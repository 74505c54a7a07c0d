// Helpers of the settings panel and model catalogue tests.
import { expect } from './fixtures.mjs';

// Keeps every toast the page shows, so that a check does not race the
// toast's own 3 s life on a busy machine. Survives reloads.
export async function recordToasts(page) {
  await page.addInitScript(() => {
    window.__toasts = [];
    new MutationObserver((records) => {
      for (const record of records) {
        for (const node of record.addedNodes) {
          if (node.nodeType === 1 && node.classList.contains('toast-message')) {
            window.__toasts.push({ type: node.className, text: node.textContent });
          }
        }
      }
    }).observe(document, { childList: true, subtree: true });
  });
}

export function shownToasts(page) {
  return page.evaluate(() =>
    window.__toasts.map(({ type, text }) => ({
      type: ['info', 'success', 'error'].find((t) => type.split(' ').includes(t)),
      // The icon's ligature and one blank come first.
      text: text.replace(/^\S+ /, ''),
    })),
  );
}

export async function expectToast(page, type, message) {
  await expect
    .poll(() => shownToasts(page), { message: `toast ${type}: ${message}` })
    .toContainEqual({ type, text: message });
}
