// Every toast the page shows, kept in the order shown. A toast leaves after
// three seconds, which a loaded machine can spend between an action and the
// check; the log keeps what the user was told.
import { expect } from './fixtures.mjs';

// Call before the page is opened: it applies to every later page load.
export function recordToasts(page) {
  return page.addInitScript(() => {
    window.__toastLog = [];
    new MutationObserver((records) => {
      for (const record of records) {
        for (const node of record.addedNodes) {
          if (node.nodeType === 1 && node.classList.contains('toast-message')) {
            const type = ['success', 'error', 'info'].find((kind) => node.classList.contains(kind)) ?? '';
            // The icon's ligature comes first; the message follows it.
            const icon = node.querySelector('.material-symbols-rounded')?.textContent ?? '';
            window.__toastLog.push({ type, text: node.textContent.slice(icon.length).trim() });
          }
        }
      }
    }).observe(document, { childList: true, subtree: true });
  });
}

export function toastLog(page) {
  return page.evaluate(() => window.__toastLog ?? []);
}

// Waits until a toast of `type` whose text matches `text` (string: exactly)
// has been shown `count` times since the page loaded.
export async function expectToast(page, type, text, count = 1) {
  const matches = (entry) =>
    entry.type === type && (typeof text === 'string' ? entry.text === text : text.test(entry.text));
  await expect
    .poll(async () => (await toastLog(page)).filter(matches).length, { message: `toast ${type} ${text}` })
    .toBe(count);
}
