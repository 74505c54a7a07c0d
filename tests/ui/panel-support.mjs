// Helpers of the settings panel and model catalogue tests.
import { expect, toastLog } from './fixtures.mjs';

// The toasts shown so far, as { type, text }.
export async function shownToasts(page) {
  return (await toastLog(page)).map(({ type, text }) => ({ type, text }));
}

// Waits until a toast of `type` with exactly `message` has been shown.
export async function expectToast(page, type, message) {
  await expect
    .poll(() => shownToasts(page), { message: `toast ${type}: ${message}` })
    .toContainEqual({ type, text: message });
}
