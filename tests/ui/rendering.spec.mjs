import { test, expect, toasts } from './fixtures.mjs';
import { startWith, storeOf, chatRecord, user, reply } from './sessions-support.mjs';

const T = Date.UTC(2026, 2, 1, 9, 30, 0);
const ID = 'session_1000';

// Everything that a message element may show, switched on.
const allOn = {
  displayMarkdown: true,
  syntaxHighlighting: true,
  showThinkingProcess: true,
  showTimestamps: true,
  showDialogueInfo: true,
  autoScroll: true,
  enableAnimations: false,
};

async function show(app, history, settings = allOn) {
  await startWith(app, storeOf({ [ID]: chatRecord('Render', { timestamp: T, history }) }, ID, settings));
  return app.page.locator('.chat-list > .message');
}

test.describe('text blocks', () => {
  test('user text is shown as written: tags literal, character references decoded, newlines broken', async ({
    app,
  }) => {
    const items = await show(app, [
      user('<b>hi</b>', T),
      user('a &lt; b &amp; c', T),
      user('line one\nline two', T),
      user('**not markdown**', T),
    ]);
    const text = (i) => items.nth(i).locator('.message-content > .text');
    await expect(text(0)).toHaveText('<b>hi</b>');
    await expect(text(0).locator('b')).toHaveCount(0);
    await expect(text(1)).toHaveText('a < b & c');
    await expect(text(2).locator('br')).toHaveCount(1);
    expect(await text(2).innerText()).toBe('line one\nline two');
    await expect(text(3)).toHaveText('**not markdown**');
    for (let i = 0; i < 4; i += 1) {
      await expect(items.nth(i)).toHaveClass('message outgoing');
      await expect(text(i)).not.toHaveClass(/markdown-body/);
      await expect(items.nth(i).locator('.avatar > .material-symbols-rounded')).toHaveText('person');
    }
  });

  test('replies render Markdown, or show it literally when Markdown display is off', async ({ app, page }) => {
    const content = '**bold** move\nnext line <b>tag</b>';
    const items = await show(app, [reply(content, T)]);
    const rendered = items.first().locator('.message-content > .text');
    await expect(rendered).toHaveClass('text markdown-body');
    await expect(rendered.locator('strong')).toHaveText('bold');
    await expect(rendered.locator('br')).toHaveCount(1);
    await expect(rendered.locator('b')).toHaveText('tag');

    await show(app, [reply(content, T)], { ...allOn, displayMarkdown: false });
    const literal = page.locator('.chat-list > .message .message-content > .text');
    await expect(literal).toHaveClass('text');
    await expect(literal.locator('strong, b')).toHaveCount(0);
    expect(await literal.innerText()).toBe('**bold** move\nnext line <b>tag</b>');
  });

  test('links open elsewhere and script addresses are dropped', async ({ app }) => {
    const items = await show(app, [
      reply(
        '[docs](https://example.com/docs) and [bad](javascript:alert(1)) and ' +
          '<a href="https://example.org" target="_self" rel="opener">raw</a>',
        T,
      ),
    ]);
    const links = items.first().locator('.text a');
    await expect(links).toHaveCount(3);
    for (let i = 0; i < 3; i += 1) {
      await expect(links.nth(i)).toHaveAttribute('target', '_blank');
      await expect(links.nth(i)).toHaveAttribute('rel', 'noopener noreferrer');
    }
    await expect(links.nth(0)).toHaveAttribute('href', 'https://example.com/docs');
    expect(await links.nth(1).getAttribute('href')).toBeNull();
    await expect(links.nth(1)).toHaveText('bad');
    await expect(links.nth(2)).toHaveAttribute('href', 'https://example.org');
  });

  test('markup in replies is cleaned: no scripts or handlers run', async ({ app, page }) => {
    const items = await show(app, [
      reply('<img src="x" onerror="window.__ran = 1"><script>window.__ran = 2</script>ok', T),
    ]);
    await expect(items.first().locator('.text')).toHaveText('ok');
    expect(
      await items
        .first()
        .locator('.text img')
        .evaluate((img) => img.hasAttribute('onerror')),
    ).toBe(false);
    await page.waitForTimeout(200);
    expect(await page.evaluate(() => window.__ran)).toBeUndefined();
  });
});

test.describe('code blocks', () => {
  const source = [
    '```js',
    'const answer = 42;',
    '```',
    '',
    '```notalanguage',
    '<b>x</b> & y',
    '```',
    '',
    '```',
    'plain <i>text</i>',
    '```',
  ].join('\n');

  test('known languages are highlighted, unknown or missing ones shown as escaped text', async ({ app }) => {
    const items = await show(app, [reply(source, T)]);
    const codes = items.first().locator('.text pre > code');
    await expect(codes).toHaveCount(3);
    await expect(codes.nth(0)).toHaveClass('language-js');
    expect(await codes.nth(0).locator('span[class^="hljs-"]').count()).toBeGreaterThan(0);
    await expect(codes.nth(0)).toHaveText('const answer = 42;');
    await expect(codes.nth(1)).toHaveClass('language-notalanguage');
    await expect(codes.nth(1).locator('*')).toHaveCount(0);
    await expect(codes.nth(1)).toHaveText('<b>x</b> & y');
    expect(await codes.nth(2).getAttribute('class')).toBeNull();
    await expect(codes.nth(2).locator('*')).toHaveCount(0);
    await expect(codes.nth(2)).toHaveText('plain <i>text</i>');

    for (let i = 0; i < 3; i += 1) {
      const button = items.first().locator('.text pre').nth(i).locator('> .copy-code-btn');
      await expect(button).toHaveAttribute('title', 'Copy code');
      expect(
        await button.evaluate((b) => [
          b.tagName,
          b.children[0].className,
          b.children[0].textContent,
          b.children[1].tagName,
          b.children[1].textContent,
        ]),
      ).toEqual(['BUTTON', 'material-symbols-rounded', 'content_copy', 'SPAN', 'Copy']);
      expect(await button.evaluate((b) => b.previousElementSibling?.tagName)).toBe('CODE');
    }
  });

  test('with highlighting off every block shows its code literally, language classes kept', async ({ app }) => {
    const items = await show(app, [reply(source, T)], { ...allOn, syntaxHighlighting: false });
    const codes = items.first().locator('.text pre > code');
    await expect(codes.nth(0)).toHaveClass('language-js');
    await expect(codes.nth(0).locator('*')).toHaveCount(0);
    await expect(codes.nth(0)).toHaveText('const answer = 42;');
    await expect(codes.nth(1)).toHaveText('<b>x</b> & y');
  });

  test('copying a block puts its code on the clipboard and says "Copied!" for two seconds', async ({
    app,
    page,
    context,
  }) => {
    await context.grantPermissions(['clipboard-read', 'clipboard-write']);
    const items = await show(app, [reply('```py\nprint("hi")\n```', T)]);
    const pre = items.first().locator('.text pre');
    await pre.hover();
    const button = pre.locator('.copy-code-btn');
    await button.click();
    await expect(button.locator('span').last()).toHaveText('Copied!');
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe('print("hi")');
    await expect(button.locator('span').last()).toHaveText('Copy', { timeout: 4000 });
  });

  test('a refused clipboard shows the failure toast and keeps the label', async ({ app, page, context }) => {
    await context.addInitScript(() => {
      Object.defineProperty(Navigator.prototype, 'clipboard', {
        configurable: true,
        get: () => ({ writeText: () => Promise.reject(new DOMException('denied', 'NotAllowedError')) }),
      });
    });
    const consoleLines = [];
    page.on('console', (message) => consoleLines.push(message.text()));
    const items = await show(app, [reply('```\nsecret\n```', T)]);
    const button = items.first().locator('.text pre .copy-code-btn');
    await items.first().locator('.text pre').hover();
    await button.click();
    await expect(toasts(page).filter({ hasText: 'Failed to copy code.' })).toHaveClass(/\berror\b/);
    await expect(button.locator('span').last()).toHaveText('Copy');
    expect(consoleLines.some((line) => line.includes('Copy failed'))).toBe(true);
  });
});

test.describe('message parts', () => {
  test('action rows by role, with titles, icons and feedback state', async ({ app }) => {
    const items = await show(app, [
      user('question', T),
      reply('answer one', T, { feedbackSubmitted: 'dislike' }),
      reply('answer two', T),
      reply('answer three', T, { feedbackSubmitted: 'like' }),
      { role: 'system', content: 'a <i>system</i> note', timestamp: T },
    ]);
    const buttons = (i) =>
      items
        .nth(i)
        .locator('.message-footer > .action-btns > button')
        .evaluateAll((list) => list.map((b) => [b.className, b.title, b.textContent, b.disabled]));
    expect(await buttons(0)).toEqual([
      ['icon edit-prompt', 'Edit message', 'edit', false],
      ['icon copy', 'Copy', 'content_copy', false],
      ['icon branch-chat', 'Branch to new chat', 'call_split', false],
    ]);
    expect(await buttons(1)).toEqual([
      ['icon edit-reply', 'Edit reply', 'edit_note', false],
      ['icon copy', 'Copy', 'content_copy', false],
      ['icon branch-chat', 'Branch to new chat', 'call_split', false],
      ['icon regenerate', 'Regenerate', 'refresh', false],
      ['icon thumb-up', '喜欢', 'thumb_up', true],
      ['icon thumb-down active', '不喜欢', 'thumb_down', true],
    ]);
    expect((await buttons(2)).map(([cls, , , disabled]) => [cls, disabled]).slice(-2)).toEqual([
      ['icon thumb-up', false],
      ['icon thumb-down', false],
    ]);
    expect((await buttons(3)).map(([cls, , , disabled]) => [cls, disabled]).slice(-2)).toEqual([
      ['icon thumb-up active', true],
      ['icon thumb-down', true],
    ]);
    const votes = await items
      .nth(2)
      .locator('[data-feedback-type]')
      .evaluateAll((list) => list.map((b) => [b.dataset.feedbackType, b.dataset.messageIndex]));
    expect(votes).toEqual([
      ['like', '2'],
      ['dislike', '2'],
    ]);

    // Any other role is laid out as a reply but shows its text as written.
    await expect(items.nth(4)).toHaveClass('message incoming');
    await expect(items.nth(4).locator('.avatar .material-symbols-rounded')).toHaveText('smart_toy');
    await expect(items.nth(4).locator('.text')).toHaveText('a <i>system</i> note');
    expect(await buttons(4)).toEqual([
      ['icon copy', 'Copy', 'content_copy', false],
      ['icon branch-chat', 'Branch to new chat', 'call_split', false],
    ]);
  });

  test('thinking block: folded, toggled by its header, code inside gets a copy button', async ({ app }) => {
    const thinking = 'first **weigh** it\n\n```sh\nls\n```';
    const items = await show(app, [reply('done', T, { thinking }), reply('no thoughts', T, { thinking: '' })]);
    const block = items.first().locator('.message-content > .thinking-process');
    await expect(block).toHaveCount(1);
    expect(
      await items
        .first()
        .locator('.message-content > *')
        .evaluateAll((list) => list.map((e) => e.className)),
    ).toEqual(['thinking-process', 'text markdown-body', 'timestamp', 'message-footer']);
    const wrapper = block.locator('> .thinking-content-wrapper');
    await expect(wrapper).toHaveClass('thinking-content-wrapper collapsed');
    const header = wrapper.locator('> .thinking-header');
    await expect(header).toHaveText('expand_more思考过程');
    await expect(wrapper.locator('> .thinking-content.markdown-body strong')).toHaveText('weigh');
    await expect(wrapper.locator('.thinking-content pre > .copy-code-btn')).toHaveCount(1);
    await header.click();
    await expect(wrapper).toHaveClass('thinking-content-wrapper');
    await header.click();
    await expect(wrapper).toHaveClass(/\bcollapsed\b/);
    await expect(items.nth(1).locator('.thinking-process')).toHaveCount(0);
  });

  test('thinking is left out while its setting is off, and rendered as Markdown even with Markdown display off', async ({
    app,
    page,
  }) => {
    await show(app, [reply('done', T, { thinking: 'hidden *thought*' })], { ...allOn, showThinkingProcess: false });
    await expect(page.locator('.chat-list .thinking-process')).toHaveCount(0);
    await show(app, [reply('done', T, { thinking: 'shown *thought*' })], { ...allOn, displayMarkdown: false });
    await expect(page.locator('.chat-list .thinking-content em')).toHaveText('thought');
  });

  test('timestamps only for non-zero times, in the local format', async ({ app, page }) => {
    const items = await show(app, [user('with time', T), user('zero', 0), { role: 'user', content: 'none' }]);
    const expected = await page.evaluate((t) => new Date(t).toLocaleString(), T);
    await expect(items.nth(0).locator('.timestamp')).toHaveText(expected);
    await expect(items.nth(1).locator('.timestamp')).toHaveCount(0);
    await expect(items.nth(2).locator('.timestamp')).toHaveCount(0);

    await show(app, [user('with time', T)], { ...allOn, showTimestamps: false });
    await expect(page.locator('.chat-list .timestamp')).toHaveCount(0);
  });

  test('dialogue info: figures with units, markers without the seconds unit, values as text', async ({ app, page }) => {
    const items = await show(app, [
      reply('measured', T, {
        dialogueInfo: { tokensPerSecond: '38.2', timeToFirstToken: '0.45', totalTime: '3.10', model: 'qwen3:8b' },
      }),
      reply('stopped', T, {
        dialogueInfo: { tokensPerSecond: 'N/A', timeToFirstToken: 'N/A', totalTime: 'Stopped', model: '<b>m</b>' },
      }),
      reply('failed, no info', T),
    ]);
    const info = (i) => items.nth(i).locator('.message-footer > .dialogue-info > span').allTextContents();
    expect(await info(0)).toEqual(['bolt 38.2 token/s', 'timer 0.45s (First response)', '3.10s (总计)', 'qwen3:8b']);
    expect(await info(1)).toEqual(['bolt N/A token/s', 'timer N/A (First response)', 'Stopped (总计)', '<b>m</b>']);
    await expect(items.nth(1).locator('.dialogue-info b')).toHaveCount(0);
    await expect(items.nth(2).locator('.dialogue-info')).toHaveCount(0);
    expect(
      await items
        .nth(0)
        .locator('.message-footer > *')
        .evaluateAll((l) => l.map((e) => e.className)),
    ).toEqual(['dialogue-info', 'action-btns']);

    await show(
      app,
      [
        reply('measured', T, {
          dialogueInfo: { tokensPerSecond: '1', timeToFirstToken: '1', totalTime: '1', model: 'm' },
        }),
      ],
      { ...allOn, showDialogueInfo: false },
    );
    await expect(page.locator('.chat-list .dialogue-info')).toHaveCount(0);
  });
});
