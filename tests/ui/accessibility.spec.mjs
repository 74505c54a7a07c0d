// axe-core in Chromium over what a user sees: the main screen with a chat
// holding code (coloured), math and an open thinking block, every section of
// the settings panel, and each kind of dialog (a prompt, a confirm, an
// alert), in both themes. No violation of serious or critical impact.
import { test, expect } from './fixtures.mjs';
import { settingsFor, startChat, chatRecord, promptBox, SESSION_A } from './turns-support.mjs';

// axe's script goes in as an inline script, which the page's policy refuses.
test.use({ bypassCSP: true });

const AXE = 'node_modules/axe-core/axe.min.js';

const history = [
  { role: 'user', content: 'Show me code and math', timestamp: 1_700_000_001_000 },
  {
    role: 'assistant',
    content:
      'Here:\n\n```js\nconst answer = "forty" + 2; // why\nclass A { run() { return true; } }\n```\n\n' +
      'and $x^2$ inline, and a block:\n\n$$\ny = mx + b\n$$\n\n| a | b |\n|---|---|\n| 1 | 2 |',
    thinking: 'Think **hard**\n\n```py\nfor i in range(3): print(i)\n```',
    timestamp: 1_700_000_002_000,
  },
];

// The chat with an earlier reply beside the shown one, and the shown one
// edited: the switcher and the edited mark are on screen too.
function withVersions(chat) {
  return {
    ...chat,
    version: 2,
    history: [
      { ...chat.history[0], id: '1' },
      { ...chat.history[1], id: '3', edited: true },
    ],
    tree: {
      messages: [
        { parent: '1', message: { role: 'assistant', content: 'Earlier', timestamp: 1_700_000_001_500, id: '2' } },
      ],
      current: { 1: '3' },
    },
  };
}

// Serious and critical violations, as "rule: element" lines.
async function violations(page) {
  // Transitions (a panel sliding in) leave colours half-drawn.
  await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
  return page.evaluate(async () => {
    const { violations: found } = await window.axe.run(document, { resultTypes: ['violations'] });
    return found
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .flatMap((v) =>
        v.nodes.map((node) => `${v.id}: ${node.target.join(' ')} ${JSON.stringify(node.any[0]?.data ?? null)}`),
      );
  });
}

for (const theme of ['dark-mode', 'light-mode']) {
  test(`no serious or critical violations in the ${theme === 'dark-mode' ? 'dark' : 'light'} theme`, async ({
    app,
    page,
  }) => {
    await startChat(app, {
      settings: settingsFor(null, {
        theme,
        syntaxHighlighting: true,
        customModels: ['gemma3:4b', 'qwen3:8b'],
        model: 'qwen3:8b',
        modelInfo: { 'qwen3:8b': { capabilities: ['completion', 'vision', 'tools', 'thinking'], thinkingLevels: [] } },
        presets: [
          {
            id: 'preset_1',
            name: 'Terse',
            systemPrompt: null,
            model: '',
            temperature: 0.2,
            thinkingMode: 'off',
            contextWindow: 0,
          },
        ],
      }),
      sessions: { [SESSION_A]: withVersions(chatRecord('Code and math', { history })) },
    });
    await page.addScriptTag({ path: AXE });
    await page.locator('.thinking-header').click();
    await expect(page.locator('.chat-list pre code span[class^="hljs-"]').first()).toBeVisible();
    await expect(page.locator('.chat-list .katex').first()).toBeVisible();
    expect(await violations(page), 'main screen').toEqual([]);

    // The header's pickers open, one after the other, and its chat dialog.
    await page.getByRole('button', { name: /^Model: / }).click();
    await page.keyboard.press('ArrowDown');
    expect(await violations(page), 'model picker').toEqual([]);
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: /^Preset: / }).click();
    expect(await violations(page), 'preset picker').toEqual([]);
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: "This chat's settings" }).click();
    await expect(page.locator('#custom-modal-overlay')).toHaveClass(/\bshow\b/);
    expect(await violations(page), "the chat's settings dialog").toEqual([]);
    await page.locator('#custom-modal-overlay .modal-cancel-btn').click();
    await expect(page.locator('#custom-modal-overlay')).toHaveCount(0);

    await page.locator('#settings-button').click();
    for (const item of await page.locator('.settings-nav-item').all()) {
      await item.click();
      expect(await violations(page), `settings: ${await item.getAttribute('data-section')}`).toEqual([]);
    }
    await page.locator('.settings-nav-item[data-section="customization"]').click();
    await page.getByRole('button', { name: 'Edit Terse' }).click();
    await expect(page.locator('#custom-modal-overlay')).toHaveClass(/\bshow\b/);
    expect(await violations(page), 'preset dialog').toEqual([]);
    await page.locator('#custom-modal-overlay .modal-cancel-btn').click();
    await page.locator('.close-settings-panel').click();

    await page.locator('.chat-list .edit-prompt').first().click();
    await expect(page.locator('#custom-modal-overlay')).toHaveClass(/\bshow\b/);
    expect(await violations(page), 'edit dialog').toEqual([]);
  });
}

// Each kind of dialog, opened as a user opens it.
const DIALOGS = [
  ['rename (a prompt)', (page) => page.locator(`li[data-session-id="${SESSION_A}"] .rename-session`).click()],
  ['delete (a confirm)', (page) => page.locator(`li[data-session-id="${SESSION_A}"] .delete-session`).click()],
  [
    'shortcut sheet (an alert)',
    (page) =>
      promptBox(page)
        .click()
        .then(() => page.keyboard.press('Control+/')),
  ],
  ['add a model (a prompt over the panel)', (page) => page.locator('#add-custom-model-btn').click()],
];

for (const theme of ['dark-mode', 'light-mode']) {
  test(`every kind of dialog has no serious or critical violations in the ${theme === 'dark-mode' ? 'dark' : 'light'} theme`, async ({
    app,
    page,
  }) => {
    await startChat(app, {
      settings: settingsFor(null, { theme }),
      sessions: { [SESSION_A]: chatRecord('Code and math', { history }), session_1700000100000: chatRecord('Other') },
    });
    await page.addScriptTag({ path: AXE });
    await page.locator('#sidebar-toggle-button').click();
    for (const [name, openDialog] of DIALOGS) {
      if (name.includes('panel')) {
        await page.locator('#settings-button').click();
        await page.locator('.settings-nav-item[data-section="data-management"]').click();
      }
      await openDialog(page);
      await expect(page.locator('#custom-modal-overlay')).toHaveClass(/\bshow\b/);
      expect(await violations(page), name).toEqual([]);
      await page.keyboard.press('Escape');
      await expect(page.locator('#custom-modal-overlay')).toHaveCount(0);
    }
    if (await page.locator('body.settings-open').count()) await page.keyboard.press('Escape');
    // A chat row's menu, opened from the keyboard.
    await page.locator(`li[data-session-id="${SESSION_A}"]`).focus();
    await page.keyboard.press('Shift+F10');
    await expect(page.locator('.chat-menu [role="menuitem"]').first()).toBeFocused();
    expect(await violations(page), 'chat menu').toEqual([]);
  });
}
