// The image data of attachments, kept in records of its own beside the chat
// records. A photo is most of a chat's size: left inline, every save of the
// chat would serialise and write its base64 again. A stored message keeps its
// text with each image's data URL cut out and the list of where they went, so
// that what is read back is the same string as what was saved.
//
// In memory the chats keep their data URLs: the views, the request builder,
// export and import see the specified markup and nothing else.
//
// No DOM, no storage: the caller reads and writes the records.
import { knowSearchText } from './session-list.js';
import { allMessages, mapMessages } from './message-tree.js';

export const IMAGE_KEY_PREFIX = 'kestry-image:';
// Where a stored message lists its images: [[offset in the stored content,
// image key], ...] in order. A name the page owns; a member of that name on
// a message that has no image is not kept.
export const IMAGES_FIELD = 'kestryImages';

// The fragment the attachment code writes for an image; its attribute
// values never hold a double quote.
const IMAGE_FRAGMENT = /<br><img src="(data:[^"]*)" alt="[^"]*" class="attached-image">/g;
const FRAGMENT_MARK = 'class="attached-image"';
const SRC_OPENING = '<br><img src="';
const SRC_ATTRIBUTE = 'src="';

// The image records of chat `id` start with this; the id is encoded so that
// one chat's prefix is never the start of another's.
export const chatImagePrefix = (id) => `${IMAGE_KEY_PREFIX}${encodeURIComponent(id)}/`;

function randomName() {
  const bytes = new Uint8Array(8);
  globalThis.crypto.getRandomValues(bytes);
  return Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('');
}

const CANONICAL_IMAGE = /^data:(image\/[\w.+-]+);base64,([A-Za-z0-9+/]*={0,2})$/;

// What is stored for one data URL: a Blob of its bytes when the URL can be
// written back from them exactly, else the URL's own text.
export function imageValue(url) {
  const match = CANONICAL_IMAGE.exec(url);
  if (match === null || match[1] !== match[1].toLowerCase()) return url;
  let binary;
  try {
    binary = atob(match[2]);
  } catch {
    return url;
  }
  if (btoa(binary) !== match[2]) return url;
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return new Blob([bytes], { type: match[1] });
}

function base64OfBytes(bytes) {
  let binary = '';
  const CHUNK = 0x8000;
  for (let i = 0; i < bytes.length; i += CHUNK) {
    binary += String.fromCharCode.apply(null, bytes.subarray(i, i + CHUNK));
  }
  return btoa(binary);
}

function base64OfBlob(blob) {
  if (typeof FileReader === 'undefined') {
    return blob.arrayBuffer().then((buffer) => base64OfBytes(new Uint8Array(buffer)));
  }
  // The engine's own encoder; its result starts with a data URL header of
  // its making, which is replaced by the one the Blob was stored under.
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result).slice(String(reader.result).indexOf(',') + 1));
    reader.onerror = () => reject(reader.error ?? new Error('Could not read a stored image'));
    reader.readAsDataURL(blob);
  });
}

// A stored image record's value as the data URL it was made from, or null
// when there is none.
export async function imageUrl(value) {
  if (typeof value === 'string') return value;
  if (typeof Blob !== 'undefined' && value instanceof Blob) {
    return `data:${value.type};base64,${await base64OfBlob(value)}`;
  }
  return null;
}

// The image list of a stored message, when it is one this page wrote: keys
// under the image prefix, at offsets that lie in order inside its content.
function imageList(message) {
  const list = message?.[IMAGES_FIELD];
  const content = message?.content;
  if (!Array.isArray(list) || typeof content !== 'string') return null;
  let last = 0;
  for (const entry of list) {
    if (!Array.isArray(entry) || entry.length !== 2) return null;
    const [at, key] = entry;
    if (!Number.isSafeInteger(at) || at < last || at > content.length) return null;
    if (typeof key !== 'string' || !key.startsWith(IMAGE_KEY_PREFIX)) return null;
    last = at;
  }
  return list;
}

// The image records a stored chat refers to, from every version.
export function imageKeysOf(chat) {
  const keys = [];
  for (const message of allMessages(chat)) {
    for (const [, key] of imageList(message) ?? []) keys.push(key);
  }
  return keys;
}

function withoutField(message) {
  const { [IMAGES_FIELD]: _dropped, ...rest } = message;
  return rest;
}

const NO_IMAGES = { keyOf: new Map(), keys: new Set() };

// Which image records each chat's last stored record refers to, and the
// stored form of each message while its content stays the same string.
export class ChatImages {
  // id -> { keyOf: data URL -> key, keys: Set of keys }
  #chats = new Map();
  // message -> { id, content, stored (content cut), pairs: [[at, key, url]] }
  #messages = new WeakMap();
  #newName;

  constructor({ newName = randomName } = {}) {
    this.#newName = newName;
  }

  // A stored chat as the state keeps it: every listed image put back from
  // `urls` (key -> data URL). A key without a URL leaves its image empty and
  // is listed in `missing`. Returns { chat, missing }.
  expand(id, chat, urls) {
    if (!Array.isArray(chat?.history)) return { chat, missing: [] };
    const known = { keyOf: new Map(), keys: new Set() };
    const missing = [];
    const expanded = mapMessages(chat, (message) => {
      if (message === null || typeof message !== 'object' || !Object.hasOwn(message, IMAGES_FIELD)) return message;
      const list = imageList(message);
      if (list === null) return withoutField(message);
      const stored = message.content;
      let content = '';
      // The content less the images' src attributes, which search leaves out.
      let searched = '';
      let from = 0;
      let searchedFrom = 0;
      const pairs = [];
      for (const [at, key] of list) {
        const url = urls.get(key) ?? null;
        if (url === null) missing.push(key);
        content += stored.slice(from, at) + (url ?? '');
        from = at;
        if (url !== null && stored.startsWith(`${SRC_ATTRIBUTE}"`, at - SRC_ATTRIBUTE.length)) {
          searched += stored.slice(searchedFrom, at - SRC_ATTRIBUTE.length);
          searchedFrom = at + 1;
        }
        if (url !== null) {
          pairs.push([at, key, url]);
          known.keyOf.set(url, key);
        }
        known.keys.add(key);
      }
      content += stored.slice(from);
      searched += stored.slice(searchedFrom);
      const result = { ...withoutField(message), content };
      this.#messages.set(result, { id, content, stored, pairs });
      knowSearchText(result, searched);
      return result;
    });
    this.#chats.set(id, known);
    return { chat: expanded, missing };
  }

  // Chat `id` as its record is written: the record (images cut out), and the
  // image records to write or remove with it ([key, value or null]).
  // Every version's images count: one off the path keeps its records.
  record(id, chat) {
    if (!Array.isArray(chat?.history)) return { record: chat, entries: [] };
    const before = this.#chats.get(id) ?? NO_IMAGES;
    const after = { keyOf: new Map(), keys: new Set() };
    const entries = [];
    const stored = mapMessages(chat, (message) => this.#storedMessage(id, message, before, after, entries));
    for (const key of before.keys) if (!after.keys.has(key)) entries.push([key, null]);
    this.#chats.set(id, after);
    return { record: stored, entries };
  }

  // Chat `id` is no longer stored.
  forget(id) {
    this.#chats.delete(id);
  }

  #storedMessage(id, message, before, after, entries) {
    if (message === null || typeof message !== 'object') return message;
    const content = message.content;
    if (typeof content !== 'string') {
      return Object.hasOwn(message, IMAGES_FIELD) ? withoutField(message) : message;
    }
    let cut = this.#messages.get(message);
    if (cut === undefined || cut.id !== id || cut.content !== content) {
      cut = this.#cut(id, content, before, after);
      this.#messages.set(message, cut);
    }
    if (cut.pairs.length === 0) {
      return Object.hasOwn(message, IMAGES_FIELD) ? withoutField(message) : message;
    }
    for (const [, key, url] of cut.pairs) {
      if (!before.keys.has(key) && !after.keys.has(key)) entries.push([key, imageValue(url)]);
      after.keys.add(key);
      after.keyOf.set(url, key);
    }
    return { ...message, content: cut.stored, [IMAGES_FIELD]: cut.pairs.map(([at, key]) => [at, key]) };
  }

  // Finds the images in `content`; an image the chat already has a record
  // for keeps that record.
  #cut(id, content, before, after) {
    if (!content.includes(FRAGMENT_MARK)) return { id, content, stored: content, pairs: [] };
    let stored = '';
    let from = 0;
    const pairs = [];
    for (const match of content.matchAll(IMAGE_FRAGMENT)) {
      const urlStart = match.index + SRC_OPENING.length;
      const url = match[1];
      stored += content.slice(from, urlStart);
      from = urlStart + url.length;
      if (url === '') continue;
      const key = after.keyOf.get(url) ?? before.keyOf.get(url) ?? chatImagePrefix(id) + this.#newName();
      after.keyOf.set(url, key);
      pairs.push([stored.length, key, url]);
    }
    stored += content.slice(from);
    return { id, content, stored, pairs };
  }
}
