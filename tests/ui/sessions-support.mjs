// Helpers of the session and rendering tests: stored records written straight
// into the page's database (IndexedDB "kestry", store "items"), and small
// builders of sessions and messages.
export { chatRecord } from './fixtures.mjs';
import { expect, SESSIONS_KEY, CURRENT_KEY, SETTINGS_KEY } from './fixtures.mjs';
import {
  readChatLayout,
  chatOfRecord,
  parseRecord,
  CHAT_KEY_PREFIX,
} from '../../src/public/scripts/store/chat-records.js';
import { ChatBlocks } from '../../src/public/scripts/store/chat-blocks.js';
import { ChatImages, IMAGE_KEY_PREFIX } from '../../src/public/scripts/store/chat-images.js';

export { SESSIONS_KEY, CURRENT_KEY, SETTINGS_KEY };

export const MINUTE = 60_000;
export const WEEK = 7 * 24 * 60 * MINUTE;

// Starts the page from exactly `entries` (text values) as its stored
// records, as it would start after a restart, and opens the sidebar.
export async function startWith(app, entries) {
  await app.seed(entries, { clear: true });
  await openSidebar(app.page);
}

// The page starts with the sidebar closed; the user opens it with its button.
export async function openSidebar(page) {
  await page.locator('#sidebar-toggle-button').click();
  await expect(page.locator('body')).toHaveClass(/\bsidebar-open\b/);
}

// A first start with empty storage, sidebar open.
export async function openFresh(app) {
  await app.open();
  await openSidebar(app.page);
}

// The usual seed: a sessions map, the current id and optional settings.
export function storeOf(sessions, current, settings) {
  const entries = { [SESSIONS_KEY]: JSON.stringify(sessions), [CURRENT_KEY]: current };
  if (settings) entries[SETTINGS_KEY] = JSON.stringify(settings);
  return entries;
}

export function user(content, timestamp) {
  return { role: 'user', content, timestamp };
}

export function reply(content, timestamp, extra = {}) {
  return { role: 'assistant', content, thinking: null, timestamp, ...extra };
}

// The chats as stored (one record per chat and their index, images in
// records of their own), as the map the page holds in memory, or null while no
// chat has been stored that way.
export function storedChats(items) {
  const urls = new Map(
    Object.entries(items)
      .filter(([key]) => key.startsWith(IMAGE_KEY_PREFIX))
      .map(([key, value]) => [key, typeof value === 'string' ? value : value.url]),
  );
  const layout = readChatLayout((key) => (Object.hasOwn(items, key) ? items[key] : null), Object.keys(items), {
    parse: (text, key) => {
      const id = key.slice(CHAT_KEY_PREFIX.length);
      const blocks = new Map(Object.entries(items));
      const chat = chatOfRecord(parseRecord(text), (record) => new ChatBlocks().expand(id, record, blocks));
      return chat === null ? null : new ChatImages().expand(id, chat, urls).chat;
    },
  });
  return layout.present ? layout.sessions : null;
}

export function rows(page) {
  return page.locator('.chat-session-list > li');
}

export function row(page, name) {
  return page.locator('.chat-session-list > li').filter({
    has: page.locator('.session-name', { hasText: new RegExp(`^${name.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`) }),
  });
}

// The row's controls show only on the current row and the row under the
// pointer, so the pointer goes to the row first, as a user's would.
export async function clickControl(rowLocator, control) {
  await rowLocator.hover();
  await rowLocator.locator(`.${control}`).click();
}

export async function listedNames(page) {
  return page.locator('.chat-session-list > li .session-name').allTextContents();
}
