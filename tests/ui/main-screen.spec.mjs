// The main screen's own behaviours, driven with the keyboard and the mouse:
// welcome suggestions, the prompt box's keys and height, the sidebar toggle,
// the context-menu rule, the Escape rule and the disclaimer line.
import { test, expect } from './fixtures.mjs';
import { ollamaStream } from '../support/fake-chat-server.mjs';
import {
  SESSION_A,
  settingsFor,
  chatRecord,
  startChat,
  promptBox,
  sendButton,
  typePrompt,
  turnEnded,
  chatRequests,
  historyOf,
} from './turns-support.mjs';

const NDJSON = 'application/x-ndjson';
const okReply = (text = 'OK') => ({ body: ollamaStream([text]), contentType: NDJSON });
const lastUserContent = (server) => chatRequests(server).at(-1).json.messages.at(-1).content;

test.describe.configure({ timeout: 90_000 });

test('welcome suggestions follow their line format and a click sends the text', async ({ app, page, chatServer }) => {
  const lines = [
    'Plan a <b>game</b> night|draw',
    '',
    '   ',
    'No icon given',
    '|a line that starts with a bar',
    'Text | icon_name | ignored rest',
    'Trailing bar|',
    'Harmless<script>window.__ran = 1</script><img src="x" onerror="window.__ran = 2">|code',
  ].join('\n');
  chatServer.reply(okReply());
  await startChat(app, { settings: settingsFor(chatServer, { welcomeSuggestions: lines }) });

  const items = page.locator('#welcome-suggestions > li.suggestion');
  await expect(items.locator('h4.text')).toHaveText([
    'Plan a game night',
    'No icon given',
    'Text',
    'Trailing bar',
    'Harmless',
  ]);
  await expect(items.locator('span.icon.material-symbols-rounded')).toHaveText([
    'draw',
    'lightbulb',
    'icon_name',
    'lightbulb',
    'code',
  ]);
  await expect(items.first().locator('.text b')).toHaveText('game');
  await expect(page.locator('#welcome-suggestions script')).toHaveCount(0);
  expect(await page.evaluate(() => window.__ran)).toBeUndefined();

  await items.first().click();
  await turnEnded(page);
  // The visible text is sent, without its tags.
  expect(lastUserContent(chatServer)).toBe('Plan a game night');
  expect((await historyOf(page))[0].content).toBe('Plan a game night');
  await expect(page.locator('body')).toHaveClass(/\bhide-header\b/);
});

test('the default setting gives no suggestions', async ({ app, page }) => {
  await app.open();
  await expect(page.locator('#welcome-title')).toHaveText('Hello, there');
  await expect(page.locator('#welcome-suggestions > li')).toHaveCount(0);
});

test('Enter sends, Shift+Enter breaks the line, the send button sends', async ({ app, page, chatServer }) => {
  chatServer.reply(okReply('one'), okReply('two'));
  await startChat(app, { settings: settingsFor(chatServer) });

  await typePrompt(page, 'line one');
  await page.keyboard.press('Shift+Enter');
  await page.keyboard.type('line two');
  await expect(promptBox(page)).toHaveValue('line one\nline two');
  expect(chatRequests(chatServer)).toHaveLength(0);

  await page.keyboard.press('Enter');
  await turnEnded(page);
  expect(lastUserContent(chatServer)).toBe('line one\nline two');
  await expect(promptBox(page)).toHaveValue('');

  await typePrompt(page, 'by the button');
  await sendButton(page).click();
  await turnEnded(page);
  expect(chatRequests(chatServer)).toHaveLength(2);
  expect(lastUserContent(chatServer)).toBe('by the button');
});

test('the prompt box grows with its text up to 200px, then scrolls, and shrinks again', async ({
  app,
  page,
  chatServer,
}) => {
  chatServer.reply(okReply());
  await startChat(app, { settings: settingsFor(chatServer) });
  const box = promptBox(page);
  const measure = () =>
    box.evaluate((el) => ({
      height: el.getBoundingClientRect().height,
      scrollHeight: el.scrollHeight,
      clientHeight: el.clientHeight,
    }));
  const oneLine = await measure();

  await typePrompt(page, 'a');
  for (let i = 0; i < 2; i++) {
    await page.keyboard.press('Shift+Enter');
    await page.keyboard.type('more');
  }
  const threeLines = await measure();
  expect(threeLines.height).toBeGreaterThan(oneLine.height + 20);
  expect(threeLines.height).toBeLessThan(200);
  expect(threeLines.scrollHeight).toBeLessThanOrEqual(threeLines.clientHeight + 1);

  for (let i = 0; i < 15; i++) {
    await page.keyboard.press('Shift+Enter');
    await page.keyboard.type('line');
  }
  const many = await measure();
  expect(Math.round(many.height)).toBe(200);
  expect(many.scrollHeight).toBeGreaterThan(many.clientHeight + 50);

  await page.keyboard.press('Control+A');
  await page.keyboard.press('Backspace');
  expect((await measure()).height).toBeCloseTo(oneLine.height, 0);

  // Sending clears the box and fits it back to one line.
  // (A "\n" typed as text would be Enter and send at once.)
  await page.keyboard.type('x');
  for (let i = 0; i < 6; i++) await page.keyboard.press('Shift+Enter');
  await page.keyboard.type('end');
  expect((await measure()).height).toBeGreaterThan(oneLine.height + 20);
  await page.keyboard.press('Enter');
  await turnEnded(page);
  expect((await measure()).height).toBeCloseTo(oneLine.height, 0);
  expect(chatRequests(chatServer)).toHaveLength(1);
  expect(lastUserContent(chatServer)).toBe(`x${'\n'.repeat(6)}end`);
});

test('the context menu opens only on editable fields and code blocks', async ({ app, page, chatServer }) => {
  const history = [
    { role: 'user', content: 'show me code', timestamp: 1 },
    { role: 'assistant', content: 'Some prose here.\n\n```js\nlet answer = 42;\n```', thinking: null, timestamp: 2 },
  ];
  await startChat(app, {
    settings: settingsFor(chatServer),
    sessions: { [SESSION_A]: chatRecord('Code', { history: history }) },
  });
  await page.locator('#sidebar-toggle-button').click();
  // Runs after the page's own document listener: was the menu suppressed?
  await page.evaluate(() => {
    window.__menus = [];
    window.addEventListener('contextmenu', (event) => window.__menus.push(event.defaultPrevented));
  });
  const targets = [
    ['reply prose', page.locator('.message.incoming .text p'), true],
    ['user message', page.locator('.message.outgoing .text'), true],
    ['welcome-free chat area', page.locator('.chat-list'), true],
    ['code block', page.locator('.message.incoming pre code'), false],
    ['search box', page.locator('#session-search'), false],
    ['prompt box', promptBox(page), false],
  ];
  for (const [name, locator, suppressed] of targets) {
    await locator.first().click({ button: 'right', position: { x: 5, y: 5 } });
    const seen = await page.evaluate(() => window.__menus.splice(0));
    expect(seen, name).toEqual([suppressed]);
  }
});

test('the sidebar toggle swaps its two classes and Escape closes only the settings panel', async ({ app, page }) => {
  await app.open();
  const body = page.locator('body');
  const toggle = page.locator('#sidebar-toggle-button');
  const sidebarClasses = () =>
    body.evaluate((el) => ['sidebar-open', 'sidebar-closed'].filter((c) => el.classList.contains(c)));

  expect(await sidebarClasses()).toEqual(['sidebar-closed']);
  await toggle.click();
  expect(await sidebarClasses()).toEqual(['sidebar-open']);
  await toggle.click();
  expect(await sidebarClasses()).toEqual(['sidebar-closed']);

  const classesBefore = await body.getAttribute('class');
  await page.keyboard.press('Escape');
  expect(await body.getAttribute('class')).toBe(classesBefore);

  await page.locator('#settings-button').click();
  await expect(page.locator('#settings-panel-overlay')).toBeVisible();
  await page.keyboard.press('Escape');
  await expect(page.locator('#settings-panel-overlay')).toBeHidden();
  await expect(body).not.toHaveClass(/\bsettings-open\b/);
});

test('the disclaimer line shows the configured text only when switched on', async ({ app, page }) => {
  await app.open();
  const line = page.locator('#disclaimer-text-element');
  await expect(line).toHaveText('Kestry may display inaccurate info, so double-check its responses.');
  await expect(line).toBeHidden();
  await startChat(app, {
    settings: settingsFor(null, { showDisclaimer: true, disclaimerText: 'Check <b>twice</b>.' }),
  });
  await expect(line).toBeVisible();
  // Shown as text, not as markup.
  await expect(line).toHaveText('Check <b>twice</b>.');
});
