// The look as a user meets it: computed styles of the built page in Chromium,
// with settings and conversations seeded into the page's own storage.
import { test, expect } from './fixtures.mjs';
import { CHROMIUM_LAUNCH } from '../support/chromium.mjs';
import { openWith, CONVERSATION } from './theme-fixture.mjs';

// Pixels and drawn styles are what these tests check, blurs included.
test.use({ drawEffects: true, launchOptions: CHROMIUM_LAUNCH });

// Blurred layers make every frame slow in a software-rendered browser on a
// busy machine. Animations stay off wherever they are not what a test is about.
test.describe.configure({ timeout: 90_000 });
const STILL = { enableAnimations: false };

// [variable, dark, light]; null where the light palette keeps the dark value.
const PALETTE = [
  ['--text-color', '#EAEAEA', '#222222'],
  // Light subheadings and errors are darker than first chosen, to reach 4.5:1 on white.
  ['--subheading-color', '#8E8E93', '#595959'],
  ['--placeholder-color', '#8A8A8A', '#888888'],
  ['--primary-color', '#121212', '#F7F7F7'],
  ['--secondary-color', 'rgba(28, 28, 30, 0.7)', 'rgba(255, 255, 255, 0.7)'],
  ['--secondary-solid-color', '#1C1C1E', '#FFFFFF'],
  ['--secondary-hover-color', '#2C2C2E', '#F0F0F0'],
  ['--border-color', '#38383A', '#E0E0E0'],
  ['--accent-color', '#EAEAEA', '#1D1D1F'],
  ['--accent-color-hover', '#CCCCCC', '#3C3C3E'],
  ['--error-color', '#E55865', '#C62F3E'],
  ['--error-color-hover', '#C04A57', null],
  ['--success-color', '#28A745', null],
  ['--info-color', '#17A2B8', null],
  ['--settings-panel-bg', 'rgba(28, 28, 30, 0.6)', 'rgba(255, 255, 255, 0.6)'],
  ['--settings-nav-bg', 'rgba(18, 18, 18, 0.6)', 'rgba(247, 247, 247, 0.6)'],
  ['--toggle-bg-off', '#39393D', '#E5E5EA'],
  ['--toggle-bg-on', '#FFFFFF', '#000000'],
  ['--toggle-circle', '#1C1C1E', '#FFFFFF'],
  ['--toggle-circle-off', '#848488', '#FFFFFF'],
  ['--panel-bg', '#1C1C1E', '#FFFFFF'],
  ['--panel-border', '#38383A', '#EAEAEA'],
  ['--text-secondary', '#8E8E93', '#666666'],
  ['--outgoing-message-bg', '#343541', '#E1EFFF'],
  ['--range-track-bg', '#4A4A4F', '#C7C7CC'],
  ['--range-thumb-border', '#8E8E93', '#8E8E93'],
  ['--range-thumb-bg', '#1C1C1E', '#FFFFFF'],
];

// The browser's own spelling of a colour, so that "#FFF" and "rgb(255, 255, 255)" compare equal.
function rgb(colour) {
  const hex = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(colour);
  if (!hex) return colour;
  return `rgb(${hex
    .slice(1)
    .map((h) => parseInt(h, 16))
    .join(', ')})`;
}

// Every palette variable as it resolves inside the body, in browser spelling.
function resolvedPalette(page) {
  return page.evaluate(
    (names) => {
      const probe = document.createElement('div');
      document.body.append(probe);
      const out = {};
      for (const name of names) {
        probe.style.color = `var(${name})`;
        out[name] = getComputedStyle(probe).color;
      }
      probe.remove();
      return out;
    },
    PALETTE.map(([name]) => name),
  );
}

const computed = (locator, property) =>
  locator.evaluate((el, prop) => getComputedStyle(el).getPropertyValue(prop), property);

function setSidebar(page, open) {
  return page.evaluate((wanted) => {
    document.body.classList.toggle('sidebar-open', wanted);
    document.body.classList.toggle('sidebar-closed', !wanted);
  }, open);
}

test.describe('palettes', () => {
  test('light mode takes every light value and keeps the dark ones that have none', async ({ app, page }) => {
    await openWith(app, { settings: { ...STILL, theme: 'dark-mode' } });
    const dark = await resolvedPalette(page);
    expect(dark).toEqual(Object.fromEntries(PALETTE.map(([name, value]) => [name, rgb(value)])));

    // The theme buttons of the panel switch the palette at once.
    await page.locator('#settings-button').click();
    await page.locator('.theme-toggle-switch button[data-theme="light-mode"]').click();
    await expect(page.locator('body')).toHaveClass(/\blight-mode\b/);
    const light = await resolvedPalette(page);
    expect(light).toEqual(Object.fromEntries(PALETTE.map(([name, d, l]) => [name, rgb(l ?? d)])));
  });

  for (const [theme, expected] of [
    ['light-mode', 'rgb(255, 255, 255)'],
    ['dark-mode', 'rgb(18, 18, 18)'],
  ]) {
    test(`accent surfaces carry ${expected} text in ${theme}`, async ({ app, page }) => {
      await openWith(app, { settings: { ...STILL, theme } });
      await page.locator('.typing-input').fill('ready');
      const seen = {
        newSession: await computed(page.locator('.new-session-button'), 'color'),
        save: await computed(page.locator('#save-settings-btn'), 'color'),
        send: await computed(page.locator('#send-message-button'), 'color'),
      };
      // A confirm dialog, opened as a user would: deleting the current chat
      // from the list (its row shows its actions without a hover).
      await setSidebar(page, true);
      // The current chat keeps its accent row under the pointer too.
      const active = page.locator('.chat-session-list li.active');
      await active.hover();
      expect(await computed(active, 'background-color')).toBe(
        theme === 'light-mode' ? 'rgb(29, 29, 31)' : 'rgb(234, 234, 234)',
      );
      await page.locator('.chat-session-list li.active .delete-session').click();
      const confirm = page.locator('#custom-modal-overlay.show .modal-confirm-btn');
      await expect(confirm).toBeVisible();
      seen.confirm = await computed(confirm, 'color');
      expect(seen, theme).toEqual({ newSession: expected, save: expected, send: expected, confirm: expected });
      // The active session's icons are drawn on the accent colour as well.
      expect(await computed(page.locator('.chat-session-list li.active .delete-session'), 'color')).toBe(expected);
    });
  }
});

test.describe('font size', () => {
  // [setting, reply paragraph, h1 in a reply, welcome title] in px (1rem = 16px).
  for (const [size, paragraph, heading, title] of [
    ['large', '17.6px', '35.2px', '61.6px'],
    ['small', '14.4px', '28.8px', '50.4px'],
    ['medium', '16px', '32px', '56px'],
  ]) {
    test(`${size} scales the reply text, its headings and the welcome title`, async ({ app, page }) => {
      await openWith(app, { settings: STILL });
      // Chosen in the panel, as a user does; it applies at once.
      await page.locator('#settings-button').click();
      await page.locator('#font-size').selectOption(size);
      await page.locator('.close-settings-panel').click();
      const reply = page.locator('.message.incoming .text.markdown-body').first();
      expect(await computed(reply.locator('p').first(), 'font-size')).toBe(paragraph);
      expect(await computed(reply.locator('h1'), 'font-size')).toBe(heading);
      expect(await computed(page.locator('#welcome-title'), 'font-size')).toBe(title);
      // Thinking text follows the chat size too (0.9 of it).
      const thinking = page.locator('.thinking-content').first();
      expect(parseFloat(await computed(thinking, 'font-size'))).toBeCloseTo(parseFloat(paragraph) * 0.9, 1);
    });
  }
});

test.describe('messages', () => {
  test('avatars take no room unless shown, then a 36px circle on the outer side', async ({ app, page }) => {
    await openWith(app, { settings: { ...STILL, showAvatars: false } });
    const boxes = () =>
      page.locator('.chat-list .message').evaluateAll((messages) =>
        messages.map((m) => {
          const avatar = m.querySelector('.avatar').getBoundingClientRect();
          const content = m.querySelector('.message-content').getBoundingClientRect();
          return {
            outgoing: m.classList.contains('outgoing'),
            avatar: { x: avatar.x, width: avatar.width, height: avatar.height },
            content: { left: content.left, right: content.right },
            row: { left: m.getBoundingClientRect().left, right: m.getBoundingClientRect().right },
            radius: getComputedStyle(m.querySelector('.avatar')).borderRadius,
          };
        }),
      );
    const hidden = await boxes();
    expect(hidden).toHaveLength(CONVERSATION.length);
    for (const m of hidden) {
      expect(m.avatar.width).toBe(0);
      // No gap is kept for it either: the content meets the row's edge.
      if (m.outgoing) expect(m.content.right).toBeCloseTo(m.row.right, 0);
      else expect(m.content.left).toBeCloseTo(m.row.left, 0);
    }

    await page.locator('#settings-button').click();
    await page.locator('#show-avatars + .toggle-slider').click();
    await page.locator('#save-settings-btn').click();
    await expect(page.locator('body')).toHaveClass(/\bshow-avatars\b/);
    for (const m of await boxes()) {
      expect(m.avatar.width).toBe(36);
      expect(m.avatar.height).toBe(36);
      expect(m.radius).toBe('50%');
      if (m.outgoing) expect(m.avatar.x).toBeGreaterThan(m.content.right);
      else expect(m.avatar.x + m.avatar.width).toBeLessThan(m.content.left);
    }
  });

  const dotsReply = {
    role: 'assistant',
    content:
      '<div class="loading-indicator"><div class="dot"></div><div class="dot"></div><div class="dot"></div></div>',
  };
  for (const enabled of [true, false]) {
    test(`animations ${enabled ? 'on: the thinking block slides and the dots bounce' : 'off: the thinking block opens at once and the dots stand still at full size'}`, async ({
      app,
      page,
    }) => {
      await openWith(app, {
        settings: { enableAnimations: enabled },
        history: [...CONVERSATION.slice(0, 2), dotsReply],
      });
      const block = page.locator('.thinking-process').first();
      const content = block.locator('.thinking-content');
      expect(await computed(content, 'max-height')).toBe('0px');
      // Click and read in the same task, before any frame can end a transition.
      const afterClick = await block.evaluate((el) => {
        el.querySelector('.thinking-header').click();
        const body = el.querySelector('.thinking-content');
        return { transitions: body.getAnimations().length, maxHeight: getComputedStyle(body).maxHeight };
      });
      if (enabled) {
        expect(afterClick.transitions).toBeGreaterThan(0);
      } else {
        expect(afterClick).toEqual({ transitions: 0, maxHeight: '300px' });
        expect(await computed(content, 'opacity')).toBe('1');
      }

      const dots = page.locator('.loading-indicator .dot');
      await expect(dots).toHaveCount(3);
      const states = await dots.evaluateAll((all) =>
        all.map((dot) => ({
          running: dot.getAnimations().map((a) => a.animationName),
          delay: getComputedStyle(dot).animationDelay,
          transform: getComputedStyle(dot).transform,
          width: dot.getBoundingClientRect().width,
        })),
      );
      if (enabled) {
        expect(states.map((st) => st.running)).toEqual([['bounce'], ['bounce'], ['bounce']]);
        // The three dots run out of step.
        expect(states.map((st) => st.delay)).toEqual(['-0.32s', '-0.16s', '0s']);
      } else {
        expect(states.map(({ running, transform, width }) => ({ running, transform, width }))).toEqual(
          Array(3).fill({ running: [], transform: 'none', width: 8 }),
        );
      }
    });
  }

  test('compact mode tightens the rhythm of messages and the session list, not the type', async ({ app, page }) => {
    const measure = () =>
      page.evaluate(() => {
        const message = document.querySelector('.chat-list .message');
        const session = document.querySelector('.chat-session-list li[data-session-id]');
        const text = document.querySelector('.chat-list .message .text');
        const style = (el) => getComputedStyle(el);
        return {
          messageGap: parseFloat(style(message).marginBottom),
          sessionPadding: parseFloat(style(session).paddingTop),
          sessionGap: parseFloat(style(session).marginBottom),
          fontSize: style(text).fontSize,
          lineHeight: style(text).lineHeight,
        };
      });
    await openWith(app, { settings: { ...STILL, compactMode: false } });
    const roomy = await measure();
    await page.locator('#settings-button').click();
    await page.locator('#compact-mode + .toggle-slider').click();
    await expect(page.locator('body')).toHaveClass(/\bcompact-mode\b/);
    const compact = await measure();
    expect(compact.messageGap).toBeLessThan(roomy.messageGap);
    expect(compact.sessionPadding).toBeLessThan(roomy.sessionPadding);
    expect(compact.sessionGap).toBeLessThan(roomy.sessionGap);
    expect([compact.fontSize, compact.lineHeight]).toEqual([roomy.fontSize, roomy.lineHeight]);
  });

  test("a pinned chat shows its pin filled, through the icon font's FILL axis", async ({ app, page }) => {
    await openWith(app, { settings: STILL });
    await setSidebar(page, true);
    const pinned = page.locator('.chat-session-list li.pinned-session .pin-session.pinned');
    const plain = page.locator('.chat-session-list li.active .pin-session');
    await page.locator('.chat-session-list li.pinned-session').hover();
    await expect(pinned).toBeVisible();
    expect(await computed(pinned, 'font-variation-settings')).toBe('"FILL" 1');
    expect(await computed(plain, 'font-variation-settings')).toBe('"FILL" 0');
    // The font file carries the axis: the same glyph draws differently unfilled.
    const filled = await pinned.screenshot();
    await pinned.evaluate((el) => {
      el.style.fontVariationSettings = '"FILL" 0';
    });
    const outline = await pinned.screenshot();
    expect(filled.equals(outline)).toBe(false);
  });
});

test.describe('typing area', () => {
  test('the send button waits dimmed and small until there is text or a file', async ({ app, page }) => {
    await openWith(app, { history: [], settings: STILL });
    const send = page.locator('#send-message-button');
    const look = async () => ({
      opacity: await computed(send, 'opacity'),
      transform: await computed(send, 'transform'),
      cursor: await computed(send, 'cursor'),
    });
    const resting = { opacity: '0.5', transform: 'matrix(0.9, 0, 0, 0.9, 0, 0)', cursor: 'not-allowed' };
    const ready = { opacity: '1', transform: 'matrix(1, 0, 0, 1, 0, 0)', cursor: 'pointer' };
    expect(await look()).toEqual(resting);
    await page.locator('.typing-input').fill('Hello');
    await expect.poll(look).toEqual(ready);
    await page.locator('.typing-input').fill('');
    await expect.poll(look).toEqual(resting);
    // Pending attachments make it ready with an empty box.
    await page.evaluate(() => document.body.classList.add('has-files'));
    await expect.poll(look).toEqual(ready);
  });

  test('the welcome suggestions take the pointer through the empty chat list', async ({ app, page }) => {
    await openWith(app, {
      history: [],
      settings: { ...STILL, welcomeSuggestions: 'Plan a trip|flight\nWrite a poem|edit' },
    });
    const card = page.locator('.suggestion').first();
    const box = await card.boundingBox();
    const hit = await page.evaluate(
      ([x, y]) => document.elementFromPoint(x, y)?.closest('.suggestion') !== null,
      [box.x + box.width / 2, box.y + box.height / 2],
    );
    expect(hit).toBe(true);
    const before = await computed(card, 'background-color');
    await card.hover();
    await expect.poll(() => computed(card, 'background-color')).not.toBe(before);
  });
});

test.describe('settings panel', () => {
  for (const [viewport, windowed, expected] of [
    [{ width: 1280, height: 1000 }, true, { width: 850, height: 600 }],
    [{ width: 1280, height: 700 }, true, { width: 850, height: 490 }],
    [{ width: 800, height: 700 }, true, { width: 720, height: 490 }],
    [{ width: 1280, height: 700 }, false, { width: 1280, height: 700 }],
    [{ width: 700, height: 700 }, true, { width: 700, height: 700 }],
  ]) {
    test(`${windowed ? 'windowed' : 'full'} in ${viewport.width}x${viewport.height}`, async ({ app, page }) => {
      await page.setViewportSize(viewport);
      await openWith(app, { settings: { ...STILL, settingsWindowed: windowed } });
      await page.locator('#settings-button').click();
      const box = await page.locator('#settings-panel').boundingBox();
      expect({ width: Math.round(box.width), height: Math.round(box.height) }).toEqual(expected);
      // Centred in the window.
      expect(box.x + box.width / 2).toBeCloseTo(viewport.width / 2, 0);
      expect(box.y + box.height / 2).toBeCloseTo(viewport.height / 2, 0);
      // The app behind it is blurred and takes no pointer input.
      const wrapper = page.locator('.app-wrapper');
      expect(await computed(wrapper, 'filter')).toBe('blur(4px)');
      expect(await computed(wrapper, 'pointer-events')).toBe('none');
    });
  }
});

test.describe('narrow windows', () => {
  test('at 768px the open sidebar covers the window and the settings button steps aside', async ({ app, page }) => {
    await page.setViewportSize({ width: 768, height: 800 });
    await openWith(app, { settings: { enableAnimations: false } });
    const sidebar = page.locator('.sidebar');
    const settingsButton = page.locator('#settings-button');
    const toggle = page.locator('#sidebar-toggle-button');

    const closed = await sidebar.boundingBox();
    expect(closed.x + closed.width).toBeLessThanOrEqual(0);
    await expect(settingsButton).toBeVisible();

    await setSidebar(page, true);
    expect(await sidebar.boundingBox()).toEqual({ x: 0, y: 0, width: 768, height: 800 });
    await expect(settingsButton).toBeHidden();
    // The toggle moves to the right edge, above the sidebar, without a shift.
    const toggleBox = await toggle.boundingBox();
    expect(toggleBox.x).toBe(768 - 44 - 16);
    expect(await computed(toggle, 'transform')).toBe('none');
    const topmost = await page.evaluate(
      ([x, y]) => document.elementFromPoint(x, y)?.id,
      [toggleBox.x + toggleBox.width / 2, toggleBox.y + toggleBox.height / 2],
    );
    expect(topmost).toBe('sidebar-toggle-button');

    await setSidebar(page, false);
    await expect(settingsButton).toBeVisible();
  });

  test('at 769px the open sidebar stands beside the chat', async ({ app, page }) => {
    await page.setViewportSize({ width: 769, height: 800 });
    await openWith(app, { settings: { enableAnimations: false } });
    await setSidebar(page, true);
    const sidebar = await page.locator('.sidebar').boundingBox();
    expect(sidebar.width).toBe(260);
    const main = await page.locator('.main-content').boundingBox();
    expect(main.x).toBe(260);
    await expect(page.locator('#settings-button')).toBeVisible();
    expect(await computed(page.locator('#sidebar-toggle-button'), 'transform')).toBe('matrix(1, 0, 0, 1, 260, 0)');
  });
});

// A top-level button blurs what lies beneath it only where the chat's column
// can pass beneath it; over the plain colour beside the column a blur draws
// nothing, and it would hold a composited layer for nothing.
test('the top-level buttons blur exactly where they cover the chat column', async ({ app, page }) => {
  await openWith(app, { settings: STILL });
  const cases = [
    [1440, false],
    [1020, false],
    [1019, false],
    [1440, true],
    [1280, true],
    [1279, true],
    [900, false],
    [768, true],
  ];
  const seen = new Set();
  for (const [width, sidebarOpen] of cases) {
    await page.setViewportSize({ width, height: 800 });
    await setSidebar(page, sidebarOpen);
    const buttons = await page.evaluate(() => {
      const column = document.querySelector('.chat-view').getBoundingClientRect();
      return [...document.querySelectorAll('.top-level-button')]
        .filter((button) => button.checkVisibility())
        .map((button) => {
          const box = button.getBoundingClientRect();
          const covers =
            box.left < column.right && box.right > column.left && box.top < column.bottom && box.bottom > column.top;
          return { id: button.id, covers, blur: getComputedStyle(button).backdropFilter };
        });
    });
    expect(buttons.length).toBeGreaterThan(0);
    for (const button of buttons) {
      seen.add(button.covers);
      expect(button.blur, `${button.id} at ${width}px, sidebar ${sidebarOpen ? 'open' : 'closed'}`).toBe(
        button.covers ? 'blur(10px)' : 'none',
      );
    }
  }
  expect([...seen].sort()).toEqual([false, true]);
});
