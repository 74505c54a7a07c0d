// Helpers of the attachment tests: files dragged onto the page as a user's
// file manager would deliver them (real DragEvents carrying a DataTransfer of
// File objects built in the page), and the chips they leave.
import { expect } from './fixtures.mjs';

// Fires one drag event on the first element matching `selector`. `files` are
// { name, type, text } or { name, type, base64 }; `text` alone makes a drag of
// selected text.
export function drag(page, selector, type, { files = [], text = null } = {}) {
  return page.evaluate(
    ({ selector, type, files, text }) => {
      const target = document.querySelector(selector);
      if (!target) throw new Error(`nothing matches ${selector}`);
      const transfer = new DataTransfer();
      for (const file of files) {
        const bytes =
          file.base64 !== undefined
            ? Uint8Array.from(atob(file.base64), (c) => c.charCodeAt(0))
            : new TextEncoder().encode(file.text ?? '');
        transfer.items.add(new File([bytes], file.name, { type: file.type ?? '' }));
      }
      if (text !== null) transfer.setData('text/plain', text);
      const event = new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: transfer });
      const notCancelled = target.dispatchEvent(event);
      return { cancelled: !notCancelled };
    },
    { selector, type, files, text },
  );
}

// A whole drag onto `selector`: enter, over, drop.
export async function dropFiles(page, files, selector = '.chat-list') {
  await drag(page, selector, 'dragenter', { files });
  await drag(page, selector, 'dragover', { files });
  return drag(page, selector, 'drop', { files });
}

export const chips = (page) => page.locator('#file-preview-container > .file-chip');

export async function expectChips(page, names) {
  await expect(chips(page)).toHaveCount(names.length);
  await expect(chips(page).locator(':scope > span')).toHaveText(names);
  const indexes = await chips(page)
    .locator('.remove-file-btn')
    .evaluateAll((buttons) => buttons.map((b) => b.dataset.index));
  expect(indexes).toEqual(names.map((_, i) => String(i)));
}

// A 1x1 transparent PNG.
export const PNG_BASE64 =
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==';
