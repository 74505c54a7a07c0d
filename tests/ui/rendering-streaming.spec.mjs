import { test, expect } from './fixtures.mjs';
import { ollamaStream } from '../support/fake-chat-server.mjs';
import { startWith, storeOf, chatRecord, user, reply } from './sessions-support.mjs';

const T = Date.UTC(2026, 2, 1, 9, 30, 0);
const ID = 'session_1000';

test('a rebuild of the chat view while a reply streams keeps that reply at the end of the list', async ({
  app,
  page,
  chatServer,
}) => {
  let release;
  const rest = new Promise((resolve) => {
    release = resolve;
  });
  const body = ollamaStream(['First part', ' and the rest.']);
  const firstLine = body.slice(0, body.indexOf('\n') + 1);
  chatServer.reply({ contentType: 'application/x-ndjson', chunks: [firstLine, rest, body.slice(firstLine.length)] });

  await startWith(
    app,
    storeOf(
      { [ID]: chatRecord('Chat 1', { timestamp: T, history: [user('earlier', T), reply('earlier answer', T)] }) },
      ID,
      {
        apiEndpoint: chatServer.endpoint,
        model: 'test-model',
        enableStreaming: true,
        displayMarkdown: true,
        autoScroll: true,
        enableAnimations: false,
      },
    ),
  );
  await page.locator('.typing-input').click();
  await page.keyboard.type('Tell me');
  await page.keyboard.press('Enter');

  const placeholder = page.locator('.chat-list > .message[data-pending-reply]');
  await expect(placeholder.locator('.message-content > .text')).toHaveText('First part');
  await page
    .locator('.chat-list > .message')
    .first()
    .evaluate((element) => {
      element.dataset.before = 'rebuild';
    });

  // Changing the font size applies the display settings, which rebuilds the view.
  await page.locator('#settings-button').click();
  await page.locator('#font-size').selectOption('large');
  await expect(page.locator('body')).toHaveClass(/\bfont-size-large\b/);
  await expect(page.locator('.chat-list > .message[data-before]')).toHaveCount(0);

  await expect(page.locator('.chat-list > .message')).toHaveCount(4);
  await expect(page.locator('.chat-list > .message').last()).toHaveAttribute('data-pending-reply', '');
  await expect(placeholder.locator('.message-content > .text')).toHaveText('First part');

  release();
  await expect(placeholder).toHaveCount(0);
  await expect(page.locator('.chat-list > .message')).toHaveCount(4);
  await expect(page.locator('.chat-list > .message').last().locator('.message-content > .text')).toHaveText(
    'First part and the rest.',
  );
});
