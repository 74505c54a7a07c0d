// Screenshots of the finished look, saved as artefacts for people to look at
// (never compared pixel by pixel). Each screen also checks the layout facts
// that a broken style sheet or a missing font would spoil.
import { test, expect } from './fixtures.mjs';
import { CHROMIUM_LAUNCH } from '../support/chromium.mjs';
import { openWith, screenshotPath } from './theme-fixture.mjs';

// Pixels and drawn styles are what these tests check, blurs included.
test.use({ drawEffects: true, launchOptions: CHROMIUM_LAUNCH });

// Every icon is drawn as one glyph of the icon font. Without the font (or its
// ligatures) the ligature name shows as a word many times wider than tall.
async function expectIconsAsGlyphs(page) {
  const wide = await page.evaluate(() =>
    Array.from(document.querySelectorAll('.material-symbols-rounded'))
      .filter((el) => el.getClientRects().length > 0)
      .map((el) => ({ name: el.textContent, ...el.getBoundingClientRect().toJSON() }))
      .filter((box) => box.width > box.height * 1.6)
      .map((box) => box.name),
  );
  expect(wide).toEqual([]);
}

// The sidebar state lives in two body classes.
function openSidebar(page, open = true) {
  return page.evaluate((wanted) => {
    document.body.classList.toggle('sidebar-open', wanted);
    document.body.classList.toggle('sidebar-closed', !wanted);
  }, open);
}

async function expectNoHorizontalOverflow(page) {
  const overflow = await page.evaluate(() =>
    [document.documentElement, document.body, document.querySelector('.app-wrapper')].map(
      (el) => el.scrollWidth - el.clientWidth,
    ),
  );
  expect(overflow).toEqual([0, 0, 0]);
}

test.describe('screenshots', () => {
  // Full-window screenshots with blurred layers are slow in a software-rendered
  // browser on a loaded machine.
  test.describe.configure({ timeout: 120_000 });

  for (const theme of ['dark-mode', 'light-mode']) {
    test(`main screen with a conversation, ${theme}`, async ({ app, page }) => {
      await page.setViewportSize({ width: 1280, height: 860 });
      await openWith(app, { settings: { theme, showAvatars: true, showTimestamps: false } });
      await openSidebar(page);
      await page.locator('.typing-input').fill('Which stove is lightest?');
      await page.locator('.chat-list .message.incoming').first().hover();
      await page.waitForTimeout(400);
      expect(await page.evaluate(() => document.fonts.check('16px Inter'))).toBe(true);
      await expectIconsAsGlyphs(page);
      await expectNoHorizontalOverflow(page);
      // The open sidebar stands beside the conversation, not over it.
      const sidebar = await page.locator('.sidebar').boundingBox();
      const main = await page.locator('.main-content').boundingBox();
      expect(sidebar.x).toBe(0);
      expect(main.x).toBeGreaterThanOrEqual(sidebar.width - 1);
      await page.screenshot({ path: screenshotPath(`main-${theme}`) });
    });
  }

  test('welcome screen with suggestions', async ({ app, page }) => {
    await page.setViewportSize({ width: 1280, height: 860 });
    await openWith(app, {
      history: [],
      settings: {
        welcomeSuggestions:
          'Plan a game night for under $100|casino\nExplain quantum computing simply|science\nWrite a haiku about autumn|edit_note',
        showDisclaimer: true,
      },
    });
    await expect(page.locator('.suggestion')).toHaveCount(3);
    await expectIconsAsGlyphs(page);
    // The cards share one row at this width.
    const tops = await page
      .locator('.suggestion')
      .evaluateAll((cards) => cards.map((c) => c.getBoundingClientRect().top));
    expect(new Set(tops).size).toBe(1);
    await page.screenshot({ path: screenshotPath('welcome-dark-mode') });
  });

  for (const [name, windowed, viewport] of [
    ['settings-full', false, { width: 1280, height: 860 }],
    ['settings-windowed', true, { width: 1280, height: 860 }],
  ]) {
    test(`settings panel, ${name}`, async ({ app, page }) => {
      await page.setViewportSize(viewport);
      await openWith(app, { settings: { settingsWindowed: windowed, showAvatars: true } });
      await page.locator('#settings-button').click();
      await expect(page.locator('#settings-panel')).toBeVisible();
      await page.waitForTimeout(300);
      await expectIconsAsGlyphs(page);
      const panel = await page.locator('#settings-panel').boundingBox();
      if (windowed) {
        expect(panel.width).toBeCloseTo(850, 0);
        expect(panel.height).toBeCloseTo(600, 0);
      } else {
        expect(panel).toEqual({ x: 0, y: 0, width: viewport.width, height: viewport.height });
      }
      // The footer with the save button lies inside the panel.
      const save = await page.locator('#save-settings-btn').boundingBox();
      expect(save.y + save.height).toBeLessThanOrEqual(panel.y + panel.height);
      await page.screenshot({ path: screenshotPath(name) });
      await page.locator('.settings-nav-item[data-section="data-management"]').click();
      await page.screenshot({ path: screenshotPath(`${name}-data`) });
    });
  }

  test('narrow layout, sidebar closed and open', async ({ app, page }) => {
    await page.setViewportSize({ width: 420, height: 800 });
    await openWith(app, { settings: { theme: 'light-mode' } });
    await expectNoHorizontalOverflow(page);
    await expectIconsAsGlyphs(page);
    await page.screenshot({ path: screenshotPath('narrow-light-mode') });
    await openSidebar(page);
    await page.waitForTimeout(400);
    await page.screenshot({ path: screenshotPath('narrow-sidebar-open') });
    await openSidebar(page, false);
    await page.locator('#settings-button').click();
    await page.waitForTimeout(300);
    await page.screenshot({ path: screenshotPath('narrow-settings') });
    // Narrow windows get the whole window, the navigation as a row on top.
    expect(await page.locator('#settings-panel').boundingBox()).toEqual({ x: 0, y: 0, width: 420, height: 800 });
    const nav = await page.locator('.settings-nav').boundingBox();
    const header = await page.locator('.settings-header').boundingBox();
    expect(header.y).toBeGreaterThanOrEqual(nav.y + nav.height - 1);
  });
});
