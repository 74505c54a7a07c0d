// Small things of the look that the eye catches: where the danger buttons
// sit, the empty list row's colour, the size of the reply figures' icons, and
// the endpoint field's hint.
import { test, expect, inMemory } from './fixtures.mjs';
import { CHROMIUM_LAUNCH } from '../support/chromium.mjs';
import { openDataManagement } from './settings-support.mjs';
import { settingsFor, startChat, SESSION_A } from './turns-support.mjs';

// Pixels and drawn styles are what these tests check, blurs included.
test.use({ drawEffects: true, launchOptions: CHROMIUM_LAUNCH });

test('danger buttons close their rows; the endpoint hint is the default address', async ({ app, page }) => {
  await app.open();
  await openDataManagement(page);
  for (const id of ['#delete-selected-model-btn', '#clear-all-chats-btn']) {
    const [button, row] = await page
      .locator(id)
      .evaluate((el) => [el.getBoundingClientRect().right, el.parentElement.getBoundingClientRect().right]);
    expect(Math.abs(button - row), id).toBeLessThan(1);
  }
  const color = await page.locator('#clear-all-chats-btn').evaluate((el) => getComputedStyle(el).color);
  const error = await page.evaluate(() => {
    const probe = document.createElement('span');
    probe.style.color = 'var(--error-color)';
    document.body.append(probe);
    return getComputedStyle(probe).color;
  });
  expect(color).toBe(error);
  expect(await page.locator('#api-endpoint').getAttribute('placeholder')).toBe(
    (await inMemory(page, 'settings')).apiEndpoint,
  );
});

test("the empty list row is in the subheading colour; figure icons take their item's size", async ({ app, page }) => {
  const reply = {
    role: 'assistant',
    content: 'Hi',
    timestamp: 2,
    dialogueInfo: { tokensPerSecond: '3.0', timeToFirstToken: '0.10', totalTime: '1.00', model: 'm' },
  };
  await startChat(app, {
    settings: settingsFor(null),
    sessions: {
      [SESSION_A]: {
        name: 'One',
        history: [{ role: 'user', content: 'x', timestamp: 1 }, reply],
        pinned: false,
        timestamp: 1,
      },
    },
  });
  const item = page.locator('.dialogue-info > span').first();
  const sizes = await item.evaluate((el) => [
    getComputedStyle(el).fontSize,
    getComputedStyle(el.querySelector('.material-symbols-rounded')).fontSize,
  ]);
  expect(sizes[1]).toBe(sizes[0]);

  await page.locator('#sidebar-toggle-button').click();
  await page.locator('#session-search').fill('nothing matches this');
  const row = page.locator('.session-list-empty');
  await expect(row).toHaveText('无匹配对话');
  const [rowColor, subheading] = await row.evaluate((el) => {
    const probe = document.createElement('span');
    probe.style.color = 'var(--subheading-color)';
    document.body.append(probe);
    return [getComputedStyle(el).color, getComputedStyle(probe).color];
  });
  expect(rowColor).toBe(subheading);
});
