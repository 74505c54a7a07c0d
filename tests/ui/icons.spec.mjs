// The icon font: the page ships only the icons it names, and a name from the
// settings that is not among them still draws as an icon, from the whole font
// that loads only then. An icon that did not resolve draws its name as text,
// many ems wide, so each is measured against its font size.
import { test, expect } from './fixtures.mjs';
import { SESSION_A, settingsFor, chatRecord, startChat } from './turns-support.mjs';

// Every icon shown now, with the width its ligature draws at, in ems.
function drawnIcons(page) {
  return page.evaluate(async () => {
    await document.fonts.ready;
    const shown = [];
    for (const element of document.querySelectorAll('.material-symbols-rounded')) {
      if (element.getClientRects().length === 0 || element.textContent.trim() === '') continue;
      const range = document.createRange();
      range.selectNodeContents(element);
      const em = parseFloat(getComputedStyle(element).fontSize);
      shown.push({ name: element.textContent.trim(), ems: range.getBoundingClientRect().width / em });
    }
    return shown;
  });
}

const fetchedFonts = (page) =>
  page.evaluate(() =>
    performance
      .getEntriesByType('resource')
      .map((entry) => new URL(entry.name).pathname)
      .filter((name) => name.endsWith('.woff2') && name.includes('symbols')),
  );

async function expectAllGlyphs(page, where) {
  const icons = await drawnIcons(page);
  expect(icons.length, where).toBeGreaterThan(0);
  expect(
    icons.filter((icon) => icon.ems > 1.3),
    `icons drawn as text (${where})`,
  ).toEqual([]);
  return icons;
}

test('every icon of the main screen, a chat, the sidebar and each settings section is one glyph', async ({
  app,
  page,
}) => {
  const reply = {
    role: 'assistant',
    content: 'Hi there.',
    timestamp: 1_700_000_000_100,
    dialogueInfo: { tokensPerSecond: 12.5, timeToFirstToken: 0.4, totalTime: 2.1, model: 'test-model' },
  };
  await startChat(app, {
    settings: settingsFor(null, { showDialogueInfo: true }),
    sessions: {
      [SESSION_A]: chatRecord('Chat 1', {
        history: [{ role: 'user', content: 'Hello', timestamp: 1_700_000_000_000 }, reply],
        pinned: true,
      }),
    },
  });
  const seen = new Set();
  const collect = async (where) => {
    for (const icon of await expectAllGlyphs(page, where)) seen.add(icon.name);
  };
  await collect('chat');
  await page.locator('#sidebar-toggle-button').click();
  await collect('sidebar');
  await page.locator('#settings-button').click();
  for (const item of await page.locator('.settings-nav-item').all()) {
    await item.click();
    await collect(`settings: ${await item.getAttribute('data-section')}`);
  }
  await page.evaluate(async () => {
    const { showToast } = await import('/src/public/scripts/view/toast.js');
    for (const kind of ['success', 'error', 'info']) showToast(`a ${kind} toast`, kind);
  });
  await collect('toasts');
  // The page's own icons come from its own font alone.
  expect(await fetchedFonts(page)).toEqual(['/public/symbols.woff2']);
  for (const name of ['settings', 'thumb_up', 'thumb_down', 'content_copy', 'push_pin', 'bolt', 'timer']) {
    expect(seen, name).toContain(name);
  }
});

test('a welcome card may name any icon: one the page lacks loads the whole font', async ({ app, page }) => {
  await startChat(app, { settings: settingsFor(null) });
  await expectAllGlyphs(page, 'default cards');
  expect(await fetchedFonts(page)).toEqual(['/public/symbols.woff2']);

  await startChat(app, {
    settings: settingsFor(null, { welcomeSuggestions: 'Launch it|rocket_launch\nPlan it|lightbulb' }),
  });
  const icons = await expectAllGlyphs(page, 'cards from the settings');
  expect(icons.map((icon) => icon.name)).toEqual(expect.arrayContaining(['rocket_launch', 'lightbulb']));
  expect(await fetchedFonts(page)).toEqual(['/public/symbols.woff2', '/public/symbols-all.woff2']);
});
