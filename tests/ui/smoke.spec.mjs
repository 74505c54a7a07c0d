import { test, expect } from './fixtures.mjs';
import { CHROMIUM_LAUNCH } from '../support/chromium.mjs';

// The page's own style sheets are counted here: nothing added by the harness.
test.use({ drawEffects: true, launchOptions: CHROMIUM_LAUNCH });

test.describe('page skeleton', () => {
  test('loads its libraries, styles and fonts from the built files and starts', async ({ app, page }) => {
    const failed = [];
    page.on('requestfailed', (request) => failed.push(request.url()));
    page.on('response', (response) => {
      if (response.status() >= 400) failed.push(response.url());
    });
    await app.open();

    await expect(page).toHaveTitle('Kestry');
    expect(await page.evaluate(() => [document.documentElement.lang, document.documentElement.translate])).toEqual([
      'zh-CN',
      false,
    ]);
    expect(
      await page.evaluate(() => ({
        marked: typeof window.marked?.parse,
        purify: typeof window.DOMPurify?.sanitize,
        hljs: typeof window.hljs,
        katex: typeof window.katex,
      })),
    ).toEqual({ marked: 'function', purify: 'function', hljs: 'undefined', katex: 'undefined' });

    // Style sheets in their fixed order, all served.
    const sheets = await page.evaluate(() => Array.from(document.styleSheets, (s) => new URL(s.href).pathname));
    expect(sheets).toEqual([
      '/public/fonts/inter.css',
      '/public/material-symbols-rounded.css',
      '/public/styles/style.css',
    ]);
    // The compiled-in fonts actually load.
    expect(
      await page.evaluate(async () => {
        await document.fonts.load('600 16px Inter');
        await document.fonts.load('24px "Material Symbols Rounded"', 'settings');
        return [
          document.fonts.check('600 16px Inter'),
          document.fonts.check('24px "Material Symbols Rounded"', 'settings'),
        ];
      }),
    ).toEqual([true, true]);

    await expect(page.locator('body')).toHaveClass(/\bsidebar-closed\b/);
    await expect(page.locator('#stop-generation-btn')).toBeHidden();
    await expect(page.locator('#send-message-button')).toBeVisible();
    await expect(page.locator('#settings-panel-overlay')).toBeHidden();

    // highlight.js and KaTeX arrive with the first code block and formula,
    // their sheets ahead of the page's own.
    await page.evaluate(async () => {
      const markdown = await import('/src/public/scripts/view/markdown.js');
      const box = document.createElement('div');
      box.id = 'first-use';
      document.body.append(box);
      markdown.fillMarkdown(box, '```js\nconst x = 1;\n```\n\n$x^2$');
    });
    await expect(page.locator('#first-use .hljs-keyword')).toHaveText('const');
    await expect(page.locator('#first-use .katex')).toHaveCount(1);
    expect(await page.evaluate(() => Array.from(document.styleSheets, (s) => new URL(s.href).pathname))).toEqual([
      '/public/fonts/inter.css',
      '/public/material-symbols-rounded.css',
      '/public/atom-one-dark.min.css',
      '/public/katex/katex.min.css',
      '/public/styles/style.css',
    ]);
    // A new profile asks the default endpoint for its models, and no server
    // listens there in this test; every file of the page itself loads.
    expect(failed.filter((url) => url !== 'http://127.0.0.1:11434/api/tags')).toEqual([]);
    expect(app.errors).toEqual([]);
  });

  test('holds the element tree the operations rely on', async ({ app, page }) => {
    await app.open();
    for (const selector of [
      '.app-wrapper > aside.sidebar > .sidebar-header > h3',
      'aside.sidebar > input#session-search.glass-input[placeholder="Search..."]',
      'aside.sidebar > ul.chat-session-list',
      'aside.sidebar > button.new-session-button.accent-button',
      '.app-wrapper > main.main-content > #drag-drop-overlay.drag-drop-overlay > .drag-drop-content',
      'main.main-content > .chat-view > header.header > h1#welcome-title.title',
      '.chat-view > header.header > p#welcome-subtitle.subtitle',
      '.chat-view > header.header > ul#welcome-suggestions.suggestion-list',
      '.chat-view > .chat-list',
      '.typing-area-container > #file-preview-container',
      '.typing-area-container > form.typing-form[autocomplete="off"] > input#file-input[type="file"][multiple]',
      'form.typing-form > textarea.typing-input[required][spellcheck="false"][placeholder="Send a message to the model..."]',
      'form.typing-form > button#send-message-button.icon-button[type="submit"][title="Send Message"]',
      'form.typing-form > button#stop-generation-btn.icon-button.error-button[type="button"][title="Stop Generation"]',
      '.typing-area-container > p#disclaimer-text-element.disclaimer-text',
      'body > span#sidebar-toggle-button.top-level-button.material-symbols-rounded',
      'body > span#settings-button.top-level-button.material-symbols-rounded',
      'body > #settings-panel-overlay.settings-panel-overlay > #settings-panel',
      'body > #toast-container',
      'body > #custom-modal-placeholder',
    ]) {
      await expect(page.locator(selector), selector).toHaveCount(1);
    }
    const children = await page.evaluate(() =>
      Array.from(document.querySelector('.typing-form').children, (el) => el.id || el.className),
    );
    expect(children).toEqual([
      'file-input',
      'typing-input',
      'chat-tools-toggle',
      'send-message-button',
      'stop-generation-btn',
    ]);
    await expect(page.locator('#disclaimer-text-element')).toHaveText(
      'Kestry may display inaccurate info, so double-check its responses.',
    );
    await expect(page.locator('.new-session-button')).toHaveText(/add\s+New Chat/);
  });

  test('settings panel holds seven sections in order, the first active', async ({ app, page }) => {
    await app.open();
    const items = await page.evaluate(() =>
      Array.from(document.querySelectorAll('.settings-nav .settings-nav-item'), (item) => ({
        key: item.dataset.section,
        icon: item.querySelector('.material-symbols-rounded').textContent,
        label: item.querySelector('span:last-child').textContent,
        block: Boolean(
          document.getElementById(`${item.dataset.section}-settings`)?.classList.contains('settings-content'),
        ),
        active: item.classList.contains('active'),
      })),
    );
    expect(items).toEqual([
      { key: 'appearance', icon: 'palette', label: 'Appearance', block: true, active: true },
      { key: 'behavior', icon: 'settings_ethernet', label: 'Preferences', block: true, active: false },
      { key: 'customization', icon: 'tune', label: 'Customization', block: true, active: false },
      { key: 'data-management', icon: 'database', label: 'Data Management', block: true, active: false },
      { key: 'tools', icon: 'build', label: 'Tools', block: true, active: false },
      { key: 'feedback', icon: 'feedback', label: 'Feedback', block: true, active: false },
      { key: 'about', icon: 'info', label: 'About', block: true, active: false },
    ]);
    await expect(page.locator('.settings-content.active')).toHaveAttribute('id', 'appearance-settings');
    await expect(page.locator('#feedback-settings')).toBeEmpty();
    await expect(page.locator('#settings-title')).toHaveText('Appearance');
    const themes = await page.evaluate(() =>
      Array.from(document.querySelectorAll('.theme-toggle-switch button'), (b) => [
        b.dataset.theme,
        b.innerText.replace(/\s+/g, ' ').trim(),
      ]),
    );
    expect(themes).toEqual([
      ['light-mode', 'light_mode Light'],
      ['dark-mode', 'dark_mode Dark'],
      ['system-mode', 'desktop_windows System'],
    ]);
    const link = page.locator('#about-settings a');
    await expect(link).toHaveText('GitHub Repository');
    await expect(link).toHaveAttribute('target', '_blank');
    await expect(link).toHaveAttribute('rel', 'noopener noreferrer');
    // Every button of the form runs its own operation; none submits it.
    expect(await page.locator('#settings-form button:not([type="button"])').count()).toBe(0);
    for (const id of [
      'font-size',
      'settings-windowed-mode',
      'display-markdown',
      'syntax-highlighting',
      'show-dialogue-info',
      'compact-mode',
      'show-timestamps',
      'show-avatars',
      'enable-animations',
      'enable-streaming',
      'auto-scroll',
      'show-thinking-process',
      'auto-run-code',
      'system-prompt',
      'temperature',
      'temperature-value',
      'welcome-title-input',
      'welcome-subtitle-input',
      'welcome-suggestions-input',
      'show-disclaimer',
      'custom-disclaimer-group',
      'custom-disclaimer-input',
      'api-key',
      'api-endpoint',
      'model',
      'scan-ollama-models-btn',
      'add-custom-model-btn',
      'delete-selected-model-btn',
      'model-scan-status',
      'max-context-length',
      'export-all-chats-btn',
      'import-all-chats-btn',
      'clear-all-chats-btn',
      'export-settings-btn',
      'import-settings-btn',
      'save-settings-btn',
    ]) {
      await expect(page.locator(`#${id}`), id).toHaveCount(1);
    }
  });
});
