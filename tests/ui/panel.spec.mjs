// The settings panel driven as a user drives it: opening, sections, the
// controls that act at once, saving, and the ways to close it.
import { test, expect, expectToast, storedItems, expectStored, inMemory } from './fixtures.mjs';
import { ollamaStream, startFakeChatServer } from '../support/fake-chat-server.mjs';
import { SETTINGS_KEY, seedStorage, openDataManagement } from './settings-support.mjs';

const overlay = (page) => page.locator('#settings-panel-overlay');
const storedSettings = async (page) => JSON.parse((await storedItems(page))[SETTINGS_KEY] ?? 'null');

async function expectClosed(page) {
  await expect(overlay(page)).toBeHidden();
  await expect(page.locator('body')).not.toHaveClass(/\bsettings-open\b/);
}

async function openPanel(page) {
  await page.locator('#settings-button').click();
  await expect(overlay(page)).toBeVisible();
  await expect(page.locator('body')).toHaveClass(/\bsettings-open\b/);
}

async function save(page) {
  await page.locator('#save-settings-btn').click();
  await expectClosed(page);
  await expectToast(page, 'success', '设置已保存');
}

test('the panel shows again the section that was active when it closed', async ({ app, page }) => {
  await app.open();
  await openPanel(page);
  await expect(page.locator('#settings-title')).toHaveText('Appearance');

  await page.locator('.settings-nav-item[data-section="behavior"]').click();
  await expect(page.locator('#settings-title')).toHaveText('Preferences');
  await expect(page.locator('#behavior-settings')).toBeVisible();
  await expect(page.locator('#appearance-settings')).toBeHidden();

  await page.locator('.close-settings-panel').click();
  await expectClosed(page);
  await openPanel(page);
  await expect(page.locator('#settings-title')).toHaveText('Preferences');
  await expect(page.locator('.settings-nav-item.active')).toHaveAttribute('data-section', 'behavior');
  await expect(page.locator('.settings-content.active')).toHaveAttribute('id', 'behavior-settings');

  await page.locator('.settings-nav-item[data-section="about"]').click();
  await page.keyboard.press('Escape');
  await expectClosed(page);
  await openPanel(page);
  await expect(page.locator('#settings-title')).toHaveText('About');
  await expect(page.locator('#about-settings')).toContainText('Version: Beta 0.3.2');
  // The feedback section stays empty until the feedback log draws it.
  await page.locator('.settings-nav-item[data-section="feedback"]').click();
  await expect(page.locator('#settings-title')).toHaveText('Feedback');
  await expect(page.locator('.settings-content.active')).toHaveAttribute('id', 'feedback-settings');
});

test('a click inside the windowed panel keeps it open; a click on the dimmed area closes it', async ({ app, page }) => {
  await seedStorage(app, { [SETTINGS_KEY]: JSON.stringify({ settingsWindowed: true }) });
  await expect(overlay(page)).toHaveClass(/\bwindowed-view\b/);
  await openPanel(page);

  const panel = await page.locator('#settings-panel').boundingBox();
  const view = page.viewportSize();
  // Empty space at the bottom of the navigation column, and the footer.
  await page.mouse.click(panel.x + 20, panel.y + panel.height - 10);
  await page.locator('.settings-footer').click({ position: { x: 5, y: 5 } });
  await expect(overlay(page)).toBeVisible();

  expect(panel.width).toBeLessThan(view.width);
  await page.mouse.click(Math.max(2, panel.x / 2), Math.max(2, panel.y / 2));
  await expectClosed(page);
});

test('Escape with a dialog open over the panel closes both, and the dialog does not answer', async ({ app, page }) => {
  await app.open();
  await openDataManagement(page);
  await page.locator('#add-custom-model-btn').click();
  const dialog = page.locator('#custom-modal-overlay');
  await dialog.locator('textarea').fill('ghost-model');
  await expect(dialog).toHaveClass(/\bshow\b/);

  await page.keyboard.press('Escape');
  await expect(dialog).toHaveCount(0);
  await expectClosed(page);
  expect((await inMemory(page, 'settings')).customModels).toEqual([]);

  await openPanel(page);
  await expect(page.locator('#model option')).toHaveText(['Please scan or add the model first.']);
});

// The field's text as a keyboard leaves it in a number field; letters leave
// it empty. Each case gets its own page: saves are slow on a busy machine.
for (const [typed, expected] of [
  ['0', 20],
  ['-3', 1],
  ['500', 100],
  ['12.9', 12],
  ['letters', 20],
]) {
  test(`maximum context length: ${JSON.stringify(typed)} is saved as ${expected}`, async ({ app, page }) => {
    await app.open();
    await openDataManagement(page);
    const field = page.locator('#max-context-length');
    await field.fill('');
    await field.pressSequentially(typed);
    await save(page);
    await expectStored(
      page,
      (items) => JSON.parse(items[SETTINGS_KEY]).maxContextLength === expected,
      `stored ${expected}`,
    );
    await openPanel(page);
    await expect(field).toHaveValue(String(expected));
  });
}

test('theme, font size and compact mode act at once and last the run without a save', async ({ app, page }) => {
  await app.open();
  await openPanel(page);
  const body = page.locator('body');
  await expect(page.locator('.theme-toggle-switch button.active')).toHaveAttribute('data-theme', 'dark-mode');

  await page.locator('.theme-toggle-switch button[data-theme="light-mode"]').click();
  await expect(body).toHaveClass(/\blight-mode\b/);
  await expect(page.locator('.theme-toggle-switch button.active')).toHaveAttribute('data-theme', 'light-mode');
  // The light palette is in force (colours that fade are read after the fade).
  expect(
    await body.evaluate((el) => getComputedStyle(el).getPropertyValue('--primary-color').trim().toUpperCase()),
  ).toBe('#F7F7F7');

  const titleSize = () => page.locator('#welcome-title').evaluate((el) => parseFloat(getComputedStyle(el).fontSize));
  const mediumTitle = await titleSize();
  await page.locator('#font-size').selectOption('large');
  await expect(body).toHaveClass(/\bfont-size-large\b/);
  await expect(body).not.toHaveClass(/\bfont-size-medium\b/);
  expect(await titleSize()).toBeGreaterThan(mediumTitle);

  const listPadding = () => page.locator('.chat-list').evaluate((el) => parseFloat(getComputedStyle(el).paddingTop));
  const roomyPadding = await listPadding();
  await page.locator('label:has(#compact-mode)').click();
  await expect(body).toHaveClass(/\bcompact-mode\b/);
  expect(await listPadding()).toBeLessThan(roomyPadding);

  await page.locator('.close-settings-panel').click();
  await expect(body).toHaveClass(/\blight-mode\b/);
  await expect(body).toHaveClass(/\bfont-size-large\b/);
  await expect(body).toHaveClass(/\bcompact-mode\b/);
  expect(await inMemory(page, 'settings')).toMatchObject({ theme: 'light-mode', fontSize: 'large', compactMode: true });
  // Nothing was saved, so the next start shows the stored look again.
  expect(await storedSettings(page)).toBeNull();
  await app.reload();
  await expect(body).not.toHaveClass(/\blight-mode\b/);
  await expect(body).toHaveClass(/\bfont-size-medium\b/);
  await expect(body).not.toHaveClass(/\bcompact-mode\b/);

  // Reopened after a change of mind: turning compact mode off takes the class away.
  await openPanel(page);
  await page.locator('label:has(#compact-mode)').click();
  await expect(body).toHaveClass(/\bcompact-mode\b/);
  await page.locator('label:has(#compact-mode)').click();
  await expect(body).not.toHaveClass(/\bcompact-mode\b/);
});

test('the temperature label follows the slider; the disclaimer field follows its switch', async ({ app, page }) => {
  await seedStorage(app, {
    [SETTINGS_KEY]: JSON.stringify({ temperature: 0.3, showDisclaimer: true, disclaimerText: 'Check twice.' }),
  });
  await openPanel(page);
  await page.locator('.settings-nav-item[data-section="customization"]').click();
  await expect(page.locator('#temperature-value')).toHaveText('0.3');
  await expect(page.locator('#temperature')).toHaveValue('0.3');

  await page.locator('#temperature').focus();
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight');
  await expect(page.locator('#temperature-value')).toHaveText('0.5');

  const group = page.locator('#custom-disclaimer-group');
  await expect(group).toBeVisible();
  await page.locator('label:has(#show-disclaimer)').click();
  await expect(group).toBeHidden();
  // The main screen's disclaimer changes only with the save.
  await expect(page.locator('body')).toHaveClass(/\bshow-disclaimer\b/);

  await page.locator('#custom-disclaimer-input').evaluate((el) => {
    el.value = '  Hidden but kept.  ';
  });
  await save(page);
  await expect(page.locator('body')).not.toHaveClass(/\bshow-disclaimer\b/);
  expect(await storedSettings(page)).toMatchObject({
    temperature: 0.5,
    showDisclaimer: false,
    disclaimerText: 'Hidden but kept.',
  });
});

test('saving reads every field by its own rule', async ({ app, page, bridge }) => {
  await seedStorage(app, { [SETTINGS_KEY]: JSON.stringify({ customModels: [], model: '' }) });
  await openPanel(page);

  await page.locator('label:has(#settings-windowed-mode)').click();
  await page.locator('label:has(#show-avatars)').click();
  await page.locator('label:has(#display-markdown)').click();
  await page.locator('.settings-nav-item[data-section="behavior"]').click();
  await page.locator('label:has(#enable-streaming)').click();
  await page.locator('label:has(#auto-run-code)').click();
  await page.locator('.settings-nav-item[data-section="customization"]').click();
  await page.locator('#system-prompt').fill('  Answer briefly.\n');
  await page.locator('#welcome-title-input').fill('  Hi there  ');
  await page.locator('#welcome-subtitle-input').fill('\tWhat now?  ');
  await page.locator('#welcome-suggestions-input').fill('\n  Plan a trip|flight\n\n');
  await page.locator('.settings-nav-item[data-section="data-management"]').click();
  await page.locator('#api-key').fill('  sk-typed  ');
  await page.locator('#api-endpoint').fill('  http://127.0.0.1:9/api/chat  ');
  await save(page);

  const stored = await storedSettings(page);
  expect(stored).toMatchObject({
    settingsWindowed: true,
    showAvatars: true,
    displayMarkdown: false,
    enableStreaming: false,
    autoRunCode: true,
    systemPrompt: '  Answer briefly.\n',
    welcomeTitle: 'Hi there',
    welcomeSubtitle: 'What now?',
    welcomeSuggestions: 'Plan a trip|flight',
    apiEndpoint: 'http://127.0.0.1:9/api/chat',
    model: '',
    theme: 'dark-mode',
  });
  expect(stored).not.toHaveProperty('apiKey');
  const keyWrites = (await bridge.calls(page)).filter((call) => call.op === 'secret.set');
  expect(keyWrites.at(-1)).toEqual({ op: 'secret.set', value: 'sk-typed' });

  // Applied at once: the welcome header and the windowed view.
  await expect(page.locator('#welcome-title')).toHaveText('Hi there');
  await expect(overlay(page)).toHaveClass(/\bwindowed-view\b/);
  await expect(page.locator('body')).toHaveClass(/\bshow-avatars\b/);
});

test('edits that were not saved are dropped when the panel is opened again', async ({ app, page }) => {
  await app.open();
  await openPanel(page);
  await page.locator('.settings-nav-item[data-section="customization"]').click();
  await page.locator('#welcome-title-input').fill('Never saved');
  await page.locator('.close-settings-panel').click();
  await openPanel(page);
  await expect(page.locator('#welcome-title-input')).toHaveValue('Hello, there');
  await expect(page.locator('#welcome-title')).toHaveText('Hello, there');
});

test('an endpoint typed but not saved is used by the scan and not by chat requests', async ({
  app,
  page,
  chatServer,
}) => {
  const typedServer = await startFakeChatServer();
  try {
    typedServer.setTags({ models: [{ name: 'scanned-model' }] });
    chatServer.reply({ body: ollamaStream(['Hello ', 'back']) });
    await seedStorage(app, {
      [SETTINGS_KEY]: JSON.stringify({
        apiEndpoint: chatServer.endpoint,
        customModels: ['saved-model'],
        model: 'saved-model',
      }),
    });

    await openDataManagement(page);
    await page.locator('#api-endpoint').fill(typedServer.endpoint);
    await page.locator('#scan-ollama-models-btn').click();
    await expect(page.locator('#model-scan-status')).toHaveText('扫描完成！找到 1 个新模型');
    await page.keyboard.press('Escape');
    await expectClosed(page);

    await page.locator('.typing-input').fill('hello');
    await page.keyboard.press('Enter');
    await expect(page.locator('.chat-list')).toContainText('Hello back');

    // The scan's list comes first; then it asks the same server what each
    // model is and which are loaded.
    expect(typedServer.requests[0]).toMatchObject({ method: 'GET', path: '/api/tags' });
    expect(
      typedServer.requests
        .slice(1)
        .map((r) => `${r.method} ${r.path}`)
        .sort(),
    ).toEqual(['GET /api/ps', 'POST /api/show']);
    expect(chatServer.requests.map((r) => [r.method, r.path])).toEqual([['POST', '/api/chat']]);
    expect(chatServer.requests[0].json.model).toBe('saved-model');
    expect(await inMemory(page, 'settings')).toMatchObject({ apiEndpoint: chatServer.endpoint });
  } finally {
    await typedServer.close();
  }
});
