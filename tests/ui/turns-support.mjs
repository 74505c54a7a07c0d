// Helpers of the conversation-turn and main-screen tests: a page started from
// stored settings and sessions pointing at the fake chat server, and the
// user's view of it (prompt box, buttons, stored and in-memory sessions).
import { expect, chatRecord, storedItems, expectStored, inMemory } from './fixtures.mjs';
export { chatRecord };
import { seedStorage } from './settings-support.mjs';
import { storedChats } from './sessions-support.mjs';

export const SESSION_A = 'session_1700000000000';
export const SESSION_B = 'session_1700000100000';

export function settingsFor(server, extra = {}) {
  return {
    apiEndpoint: server ? server.endpoint : '',
    model: 'test-model',
    systemPrompt: 'Be brief.',
    enableStreaming: true,
    displayMarkdown: true,
    showThinkingProcess: true,
    showDialogueInfo: true,
    autoScroll: true,
    enableAnimations: false,
    ...extra,
  };
}

// Starts the page from stored settings and sessions, as a user's next launch
// would.
export async function startChat(app, { settings, sessions, current = SESSION_A }) {
  const allSessions = sessions ?? { [current]: chatRecord('Chat 1') };
  await seedStorage(app, {
    'ai-assistant-settings': JSON.stringify(settings),
    'ai-assistant-sessions': JSON.stringify(allSessions),
    'ai-assistant-current-session': current,
  });
}

// A promise the test settles to let the fake server go on.
export function gate() {
  let open;
  const promise = new Promise((resolve) => {
    open = resolve;
  });
  return { promise, open };
}

export const promptBox = (page) => page.locator('.typing-input');
export const sendButton = (page) => page.locator('#send-message-button');
export const stopButton = (page) => page.locator('#stop-generation-btn');
export const messages = (page) => page.locator('.chat-list > .message');
export const replies = (page) => page.locator('.chat-list > .message.incoming');

export async function typePrompt(page, text) {
  await promptBox(page).click();
  await page.keyboard.type(text);
}

export async function send(page, text) {
  await typePrompt(page, text);
  await page.keyboard.press('Enter');
}

export async function historyOf(page, id = SESSION_A) {
  return (await inMemory(page, 'sessions'))[id].history;
}

// Waits for the turn in progress to end (the send button back in place).
export async function turnEnded(page) {
  await expect.poll(() => inMemory(page, 'isGenerating')).toBe(false);
  await expect(sendButton(page)).toBeVisible();
  await expect(stopButton(page)).toBeHidden();
}

// The stored sessions record once it satisfies `check`.
export async function expectStoredSessions(page, check, message) {
  await expectStored(
    page,
    (items) => {
      try {
        return check(storedChats(items)) === true;
      } catch {
        return false;
      }
    },
    message,
  );
  return storedChats(await storedItems(page));
}

// Chat requests the fake server received (the model list scan excluded).
export function chatRequests(server) {
  return server.requests.filter((r) => r.method === 'POST');
}
