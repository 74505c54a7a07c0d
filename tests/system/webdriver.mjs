// Drives the page inside the real Kestry window through WebKitGTK's own
// WebDriver. The test starts the program itself, as a user's desktop would
// and with the session's environment, so that it keeps the process and its
// exit status; automation is allowed for that run only, and WebKit's
// inspector server listens on a loopback port where WebKitWebDriver attaches.
// Both processes belong to the DesktopSession, which stops them by PID.

import { createServer } from 'node:net';
import { Capabilities, WebDriver, By, Key, until } from 'selenium-webdriver';
import { Executor, HttpClient } from 'selenium-webdriver/http/index.js';
import { WINDOW_TITLE, waitFor } from './harness.mjs';

export { By, Key, until };

export const freePort = () =>
  new Promise((resolve, reject) => {
    const server = createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });

async function driverAnswers(url) {
  try {
    const response = await fetch(`${url}/status`);
    return response.ok;
  } catch {
    return false;
  }
}

// Starts Kestry (or its fixture build) in `session` with automation allowed
// and opens a WebDriver session on its page once the page has started.
export async function startWebDriven(session, { fixture = false, env = {}, timeout = 90000 } = {}) {
  const inspectorPort = await freePort();
  const kestry = session.launchKestry({
    fixture,
    env: { KESTRY_AUTOMATION: '1', WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}`, ...env },
  });
  const id = await session.findWindow(WINDOW_TITLE);
  const driven = { kestry, id, inspectorPort, fixture };
  return { ...driven, ...(await attach(session, driven, timeout)) };
}

// A new WebDriver on the same window, for when the page it drove has gone
// (its process ended): the old driver is stopped and a new one attaches.
export async function reattach(session, driven, { timeout = 90000 } = {}) {
  await driven.webdriver.stop();
  return { ...driven, ...(await attach(session, driven, timeout)) };
}

// Starts WebKitWebDriver in `session`, aimed at the inspector server on
// `inspectorPort`, once it answers; `newSession()` asks it for a session.
export async function startDriver(session, inspectorPort) {
  const driverPort = await freePort();
  const webdriver = session.spawn(
    'WebKitWebDriver',
    [`--port=${driverPort}`, '--host=local', `--target=127.0.0.1:${inspectorPort}`],
    { name: 'WebKitWebDriver' },
  );
  const url = `http://127.0.0.1:${driverPort}`;
  await waitFor(async () => (await driverAnswers(url)) || !webdriver.running, { what: 'WebKitWebDriver' });
  if (!webdriver.running) throw new Error(`WebKitWebDriver exited: ${webdriver.stderr}`);
  const capabilities = new Capabilities().setBrowserName('Kestry');
  const newSession = () => WebDriver.createSession(new Executor(new HttpClient(url)), capabilities);
  return { webdriver, newSession };
}

async function attach(session, { kestry, inspectorPort, fixture }, timeout) {
  const { webdriver, newSession } = await startDriver(session, inspectorPort);
  // The inspector server opens with the web view, a moment after the window.
  const page = await waitFor(
    async () => {
      if (!kestry.running) throw new Error(`kestry exited: ${kestry.stderr}`);
      return newSession();
    },
    { timeout, interval: 300, what: 'a WebDriver session on the window' },
  );
  if (!fixture) {
    await page.wait(
      () => page.executeScript('return window.kestry !== undefined'),
      timeout,
      'the page to load its script',
    );
    await page.executeAsyncScript(
      'const done = arguments[0]; window.kestry.ready.then(() => window.kestry.loaded).then(() => done(true));',
    );
  }
  return { page, webdriver };
}

// The element matching `selector` once it is shown.
export async function shown(page, selector, { timeout = 30000 } = {}) {
  // Found afresh at each try: a view that redraws hands the driver new
  // elements, and one found a moment ago may be gone.
  let found = null;
  await page.wait(
    async () => {
      try {
        const [element] = await page.findElements(By.css(selector));
        if (!element || !(await element.isDisplayed())) return false;
        found = element;
        return true;
      } catch (error) {
        if (error.name === 'StaleElementReferenceError') return false;
        throw error;
      }
    },
    timeout,
    `${selector} to be shown`,
  );
  return found;
}

// Waits until `script` (run in the page with `args`) returns a truthy value,
// and returns it.
export function pageCondition(page, script, { args = [], timeout = 30000, what = 'the page' } = {}) {
  return page.wait(() => page.executeScript(script, ...args), timeout, `timed out waiting for ${what}`);
}

// Clicks an element once nothing covers it: a toast or a fading panel
// over it takes the click, as it would a user's.
export async function clickElement(page, element, { timeout = 30000, what = 'the element' } = {}) {
  await page.wait(
    async () => {
      try {
        await element.click();
        return true;
      } catch (error) {
        if (error.name === 'ElementClickInterceptedError') return false;
        throw error;
      }
    },
    timeout,
    `${what} to take a click`,
  );
}

// Clicks what `selector` names when the click lands, as a user's does, even
// if the view redrew it after it was first shown.
export async function click(page, selector, { timeout = 30000 } = {}) {
  await page.wait(
    async () => {
      try {
        await (await shown(page, selector, { timeout })).click();
        return true;
      } catch (error) {
        if (error.name === 'ElementClickInterceptedError' || error.name === 'StaleElementReferenceError') return false;
        throw error;
      }
    },
    timeout,
    `${selector} to take a click`,
  );
}

// Replaces the text of a one-line field the way a user does: select it, type.
export async function fill(page, selector, text) {
  const field = await shown(page, selector);
  await clickElement(page, field, { what: selector });
  // Ctrl+A does not reach the field through the driver; a one-line field
  // is selected as well from its end.
  await field.sendKeys(Key.END, Key.chord(Key.SHIFT, Key.HOME));
  await field.sendKeys(text);
  await page.wait(async () => (await field.getProperty('value')) === text, 10000, `${selector} to read ${text}`);
}

// Opens the settings and shows the data-management section.
export async function openDataManagement(page) {
  await click(page, '#settings-button');
  await click(page, '.settings-nav-item[data-section="data-management"]');
  await shown(page, '#api-endpoint');
}

// Saves the panel and waits until it has gone.
export async function saveSettings(page) {
  await click(page, '#save-settings-btn');
  await pageCondition(
    page,
    "return getComputedStyle(document.getElementById('settings-panel-overlay')).display === 'none'",
    {
      what: 'the settings panel to close',
    },
  );
}

// The whole first-run set-up of a chat: the endpoint typed in, a model
// added by hand through its dialog, saved.
export async function setUpChat(page, { endpoint, model }) {
  await openDataManagement(page);
  await fill(page, '#api-endpoint', endpoint);
  await click(page, '#add-custom-model-btn');
  const input = await shown(page, '.modal-input');
  await input.sendKeys(model, Key.ENTER);
  await pageCondition(page, "return document.getElementById('model').value === arguments[0]", {
    args: [model],
    what: `the model list to show ${model}`,
  });
  await saveSettings(page);
}

// Types a prompt into the box and sends it with Enter.
export async function sendPrompt(page, text) {
  const box = await shown(page, '.typing-input');
  await clickElement(page, box, { what: 'the prompt box' });
  await box.sendKeys(text);
  await page.wait(async () => (await box.getProperty('value')) === text, 10000, 'the prompt to be typed');
  await box.sendKeys(Key.ENTER);
}

// The text of the chat's `count`-th reply once its turn has ended.
export function finishedReply(page, count, { timeout = 60000 } = {}) {
  return pageCondition(
    page,
    `const count = arguments[0];
     if (window.kestry.state.isGenerating) return null;
     if (document.querySelector('.chat-list > .message[data-pending-reply]')) return null;
     const replies = document.querySelectorAll('.chat-list > .message.incoming');
     return replies.length === count ? replies[count - 1].querySelector('.text').innerText.trim() : null;`,
    { args: [count], timeout, what: `reply ${count} to end` },
  );
}

// The chat in the page as [role, text] pairs. The text is the DOM's, not
// what is drawn: reply blocks out of view are not laid out, so they have no
// rendered text.
export function shownChat(page) {
  return page.executeScript(
    `return [...document.querySelectorAll('.chat-list > .message')].map((m) =>
       [m.classList.contains('outgoing') ? 'user' : 'assistant', m.querySelector('.text').textContent.trim()]);`,
  );
}

// A one-pixel PNG, as base64.
export const PNG_BASE64 =
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

// Drops PNG_BASE64 onto the chat as dot.png, as a file dragged from a file
// manager; returns how many file chips the prompt box then shows.
export function dropPhoto(page) {
  return page.executeScript(
    `const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
     const file = new File([bytes], 'dot.png', { type: 'image/png' });
     const drop = new Event('drop', { bubbles: true, cancelable: true });
     Object.defineProperty(drop, 'dataTransfer', { value: { files: [file] } });
     document.querySelector('.chat-list').dispatchEvent(drop);
     return document.querySelectorAll('#file-preview-container > .file-chip').length;`,
    PNG_BASE64,
  );
}
