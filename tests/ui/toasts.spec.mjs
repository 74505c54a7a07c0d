// Toasts, dialogs and the plain-text copy, driven through the page's own
// modules as the other operations call them.
import { test, expect, toasts, expectToast } from './fixtures.mjs';

// Calls an export of a UI source module inside the page; the dialog callbacks
// record their answers in window.__answers.
async function call(page, module, name, ...args) {
  return page.evaluate(
    async ({ module, name, args }) => {
      const m = await import(`/src/public/scripts/${module}`);
      window.__answers ??= [];
      const record = (...got) => window.__answers.push(got);
      const real = args.map((a) => (a === '__record__' ? record : a));
      return m[name](...real);
    },
    { module, name, args },
  );
}
const answers = (page) => page.evaluate(() => window.__answers ?? []);
const overlay = (page) => page.locator('#custom-modal-placeholder > #custom-modal-overlay');

// Page loads alone can take most of a minute on a loaded machine.
test.describe.configure({ timeout: 180_000 });

test.describe('toasts', () => {
  test('stack in arrival order and each leaves 3000 ms after its creation', async ({ app, page }) => {
    await page.clock.install();
    await app.open();
    await page.clock.pauseAt(Date.now() + 60_000);

    await call(page, 'view/toast.js', 'showToast', 'first');
    await page.clock.runFor(1000);
    await call(page, 'view/toast.js', 'showToast', 'second <b>done</b>', 'success');
    await call(page, 'view/toast.js', 'showToast', 'third', 'error');
    await page.clock.runFor(10);

    const all = toasts(page);
    await expect(all).toHaveCount(3);
    await expect(all).toHaveText([/^info first$/, /^check_circle second done$/, /^error third$/]);
    for (const [i, type] of ['info', 'success', 'error'].entries()) {
      await expect(all.nth(i)).toHaveClass(new RegExp(`^toast-message ${type} show$`));
    }
    await expect(all.nth(0).locator('> span.material-symbols-rounded')).toHaveText('info');
    await expect(all.nth(1).locator('b')).toHaveText('done');

    // 2999 ms after the first: still there; at 3000 ms it fades and goes.
    // A faded toast goes at the end of its real-time transition, which may
    // come before the check on a loaded machine: "not shown" covers both.
    const shown = (text) => page.locator('#toast-container > .toast-message.show', { hasText: text });
    await page.clock.runFor(1989);
    await expect(shown('first')).toHaveCount(1);
    await page.clock.runFor(1);
    await expect(shown('first')).toHaveCount(0);
    await page.clock.runFor(999);
    await expect(all).toHaveText([/second/, /third/]);
    await expect(shown('second')).toHaveCount(1);
    await page.clock.runFor(1);
    await expect(shown('second')).toHaveCount(0);
    await page.clock.runFor(1000);
    await expect(all).toHaveCount(0);
  });

  test('a toast starts hidden and shows 10 ms later', async ({ app, page }) => {
    await page.clock.install();
    await app.open();
    await page.clock.pauseAt(Date.now() + 60_000);
    await call(page, 'view/toast.js', 'showToast', 'hello');
    await expect(toasts(page)).toHaveClass('toast-message info');
    await page.clock.runFor(10);
    await expect(toasts(page)).toHaveClass('toast-message info show');
  });

  test('with animations disabled a toast is gone at 3000 ms and leaves nothing', async ({ app, page }) => {
    await page.clock.install();
    await app.open();
    await page.evaluate(() => document.body.classList.add('animations-disabled'));
    await page.clock.pauseAt(Date.now() + 60_000);
    await call(page, 'view/toast.js', 'showToast', 'quick');
    await page.clock.runFor(2999);
    await expect(toasts(page)).toHaveCount(1);
    await page.clock.runFor(1);
    expect(await page.locator('.toast-message').count()).toBe(0);
  });

  test('markup in a toast is cleaned; an unknown type is shown as info; a missing host is made', async ({
    app,
    page,
  }) => {
    await page.clock.install();
    await app.open();
    // Held still so that the toast stays while it is examined.
    await page.clock.pauseAt(Date.now() + 60_000);
    await page.evaluate(() => document.getElementById('toast-container').remove());
    await call(
      page,
      'view/toast.js',
      'showToast',
      '<i>ok</i><img src="/nowhere.png" onerror="window.__hit=1"><script>window.__hit=2</script><a href="http://127.0.0.1:9/">l</a>',
      'warning',
    );
    const toast = toasts(page);
    await expect(toast).toHaveCount(1);
    await expect(toast).toHaveClass(/\binfo\b/);
    await expect(toast.locator('i')).toHaveText('ok');
    await expect(toast.locator('script')).toHaveCount(0);
    expect(await toast.locator('img').evaluate((img) => img.hasAttribute('onerror'))).toBe(false);
    await expect(toast.locator('a')).toHaveAttribute('target', '_blank');
    await expect(toast.locator('a')).toHaveAttribute('rel', 'noopener noreferrer');
    expect(await page.evaluate(() => window.__hit)).toBeUndefined();
    expect(await page.evaluate(() => document.getElementById('toast-container').parentElement === document.body)).toBe(
      true,
    );
  });
});

test.describe('dialogs', () => {
  test('a prompt is built as specified and opens with its default text selected', async ({ app, page }) => {
    await app.open();
    await call(page, 'view/modal.js', 'showPrompt', 'Rename <b>chat</b>', 'old name', '__record__');
    await expect(overlay(page)).toHaveClass('show');
    const shape = await page.evaluate(() => {
      const o = document.getElementById('custom-modal-overlay');
      const c = o.firstElementChild;
      return {
        overlayTag: o.tagName,
        children: o.children.length,
        content: c.className,
        parts: Array.from(c.children, (e) => `${e.tagName.toLowerCase()}.${e.className}`),
        rows: c.querySelector('textarea').rows,
        buttons: Array.from(c.querySelectorAll('.modal-buttons > button'), (b) => [b.className, b.textContent]),
        message: c.querySelector('p').innerHTML,
        focused: document.activeElement === c.querySelector('textarea'),
        selection: [c.querySelector('textarea').selectionStart, c.querySelector('textarea').selectionEnd],
      };
    });
    expect(shape).toEqual({
      overlayTag: 'DIV',
      children: 1,
      content: 'modal-content',
      parts: ['h4.', 'p.', 'textarea.modal-input glass-input', 'div.modal-buttons'],
      rows: 4,
      buttons: [
        ['modal-cancel-btn', '取消'],
        ['modal-confirm-btn', '确认'],
      ],
      message: '',
      focused: true,
      selection: [0, 8],
    });
    await expect(overlay(page).locator('h4 b')).toHaveText('chat');

    await page.keyboard.type('new');
    await page.keyboard.press('Enter');
    expect(await answers(page)).toEqual([['new']]);
    await expect(overlay(page)).toHaveCount(0);
  });

  test('Shift+Enter adds a line; the text comes back untrimmed, empty included', async ({ app, page }) => {
    await app.open();
    await call(page, 'view/modal.js', 'showPrompt', 'T', '', '__record__');
    await page.keyboard.type(' a ');
    await page.keyboard.press('Shift+Enter');
    await page.keyboard.type('b');
    await expect(overlay(page)).toHaveCount(1);
    await expect(overlay(page).locator('textarea')).toHaveValue(' a \nb');
    await overlay(page).locator('.modal-confirm-btn').click();
    await expect(overlay(page)).toHaveCount(0);

    await call(page, 'view/modal.js', 'showPrompt', 'T', 'x', '__record__');
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Enter');
    expect(await answers(page)).toEqual([[' a \nb'], ['']]);
  });

  for (const [how, act] of [
    ['Escape', (page) => page.keyboard.press('Escape')],
    ['the cancel button', (page) => overlay(page).locator('.modal-cancel-btn').click()],
    ['a click on the dimmed area', (page) => overlay(page).click({ position: { x: 5, y: 5 } })],
  ]) {
    test(`${how} closes a dialog without calling back`, async ({ app, page }) => {
      await app.open();
      await call(page, 'view/modal.js', 'showConfirm', 'Delete?', '此操作无法撤销', '__record__');
      await expect(overlay(page)).toHaveClass('show');
      await act(page);
      await expect(overlay(page)).toHaveCount(0);
      // The Escape rule went with the dialog: a later Escape is harmless.
      await page.keyboard.press('Escape');
      expect(await answers(page)).toEqual([]);
    });
  }

  test('a click inside the box but outside its controls does nothing', async ({ app, page }) => {
    await app.open();
    await call(page, 'view/modal.js', 'showConfirm', 'Title', 'A message long enough to click on', '__record__');
    await expect(overlay(page)).toHaveClass('show');
    await overlay(page).locator('p').click();
    await overlay(page)
      .locator('.modal-content')
      .click({ position: { x: 3, y: 3 } });
    await expect(overlay(page)).toHaveClass('show');
    await overlay(page).locator('.modal-confirm-btn').click();
    // A confirm's callback takes nothing.
    expect(await answers(page)).toEqual([[]]);
    await expect(overlay(page)).toHaveCount(0);
  });

  test('a newer dialog replaces the open one without calling it back', async ({ app, page }) => {
    await app.open();
    await page.evaluate(async () => {
      const m = await import('/src/public/scripts/view/modal.js');
      window.__answers = [];
      m.showPrompt('Rename', 'x', (v) => window.__answers.push(['prompt', v]));
      m.showConfirm('Sure?', '', (...args) => window.__answers.push(['confirm', ...args]));
    });
    await expect(overlay(page)).toHaveCount(1);
    await expect(overlay(page).locator('textarea')).toHaveCount(0);
    await expect(overlay(page).locator('h4')).toHaveText('Sure?');
    await page.keyboard.press('Enter'); // Enter outside a prompt confirms nothing
    await page.keyboard.press('Escape');
    await expect(overlay(page)).toHaveCount(0);
    expect(await answers(page)).toEqual([]);
  });

  test('an answer whose callback opens the next dialog leaves that one open', async ({ app, page }) => {
    await app.open();
    await page.evaluate(async () => {
      const m = await import('/src/public/scripts/view/modal.js');
      window.__answers = [];
      m.showConfirm('First', '', () => m.showPrompt('Second', 'y', (v) => window.__answers.push(v)));
    });
    await overlay(page).locator('.modal-confirm-btn').click();
    await expect(overlay(page).locator('h4')).toHaveText('Second');
    await expect(overlay(page)).toHaveClass('show');
    await page.keyboard.press('Enter');
    expect(await answers(page)).toEqual(['y']);
  });

  test('an alert has one button, and titles and messages are sanitized', async ({ app, page }) => {
    await app.open();
    await call(
      page,
      'view/modal.js',
      'createModal',
      'alert',
      '<b>Bold</b><img src="/x.png" onerror="window.__hit=1">',
      '<i>note</i><script>window.__hit=2</script>',
      '__record__',
    );
    await expect(overlay(page).locator('.modal-buttons > button')).toHaveText(['确定']);
    await expect(overlay(page).locator('h4 b')).toHaveText('Bold');
    await expect(overlay(page).locator('p i')).toHaveText('note');
    await expect(overlay(page).locator('script')).toHaveCount(0);
    expect(
      await overlay(page)
        .locator('img')
        .evaluate((img) => img.hasAttribute('onerror')),
    ).toBe(false);
    await overlay(page).locator('.modal-confirm-btn').click();
    expect(await answers(page)).toEqual([[]]);
    expect(await page.evaluate(() => window.__hit)).toBeUndefined();
  });

  test('with animations disabled a closed dialog leaves nothing behind at once', async ({ app, page }) => {
    await app.open();
    await page.evaluate(() => document.body.classList.add('animations-disabled'));
    await call(page, 'view/modal.js', 'showConfirm', 'T', 'M', '__record__');
    await expect(overlay(page)).toHaveClass('show');
    const left = await page.evaluate(() => {
      document.querySelector('#custom-modal-overlay .modal-cancel-btn').click();
      return document.getElementById('custom-modal-placeholder').children.length;
    });
    expect(left).toBe(0);
  });

  test('one Escape closes a dialog and the settings panel under it, neither saving', async ({ app, page }) => {
    await app.open();
    await page.locator('#settings-button').click();
    await expect(page.locator('body')).toHaveClass(/\bsettings-open\b/);
    await call(page, 'view/modal.js', 'showPrompt', 'Add model', '', '__record__');
    await page.keyboard.type('typed');
    await page.keyboard.press('Escape');
    await expect(overlay(page)).toHaveCount(0);
    await expect(page.locator('body')).not.toHaveClass(/\bsettings-open\b/);
    expect(await answers(page)).toEqual([]);
  });
});

test.describe('copy to clipboard', () => {
  test('copies the plain text, parsing inertly', async ({ app, page, context, uiServer }) => {
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: uiServer.url });
    await app.open();
    const fetched = [];
    page.on('request', (request) => fetched.push(request.url()));
    await call(
      page,
      'view/modal.js',
      'copyToClipboard',
      '**Hi** &amp; <b>bye</b><img src="/copy-probe.png" onerror="window.__hit=1"><script>window.__hit=2</script>\n  next',
    );
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe('**Hi** & byewindow.__hit=2\n  next');
    await expectToast(page, 'success', /已复制到剪贴板/);
    await page.waitForTimeout(200);
    expect(fetched.filter((url) => url.includes('copy-probe'))).toEqual([]);
    expect(await page.evaluate(() => window.__hit)).toBeUndefined();
  });

  test('a refused clipboard gives the error toast and the console entry', async ({ app, page }) => {
    await app.open();
    const logged = [];
    page.on('console', (msg) => {
      if (msg.type() === 'error') logged.push(msg.text());
    });
    await page.evaluate(() => {
      navigator.clipboard.writeText = () => Promise.reject(new DOMException('denied', 'NotAllowedError'));
    });
    await call(page, 'view/modal.js', 'copyToClipboard', 'text');
    await expectToast(page, 'error', /复制失败/);
    expect(logged.some((line) => line.startsWith('Failed to copy: '))).toBe(true);
  });
});
