import { test } from 'node:test';
import assert from 'node:assert/strict';
import { waitFor } from './harness.mjs';
import { openDesktop } from './opening.mjs';
import { click, pageCondition, shown } from './webdriver.mjs';
import { REFERENCE, listToolsDirectly, pressDialog } from './tool-servers.mjs';

test('paste a config, approve the dialog, and see ready with N tools', async (t) => {
  const { session, page } = await openDesktop(t, { name: 'mcp-tools-section', accessibility: true, window: 'kestry' });
  const expected = await listToolsDirectly([REFERENCE.everything]);

  await click(page, '#settings-button');
  await click(page, '.settings-nav-item[data-section="tools"]');
  const paste = await shown(page, '#mcp-paste');
  await paste.click();
  await paste.sendKeys(
    JSON.stringify({ mcpServers: { everything: { command: 'node', args: [REFERENCE.everything] } } }),
  );
  await click(page, '#mcp-add-btn');
  await shown(page, '.mcp-server[data-server="everything"]');

  // The card may be redrawn (the host's answer to the new list) between
  // finding the button and clicking it; a user would simply click again.
  await waitFor(
    async () => {
      try {
        await click(page, '.mcp-server[data-server="everything"] button[aria-label="Start everything"]');
        return true;
      } catch (error) {
        if (error.name === 'StaleElementReferenceError') return false;
        throw error;
      }
    },
    { what: 'the Start button to take a click' },
  );
  const texts = (await pressDialog(session, 'Approve')).join('\n');
  assert.ok(texts.includes(REFERENCE.everything), texts);

  const label = await pageCondition(
    page,
    `const label = document.querySelector('.mcp-server[data-server="everything"] .mcp-status-label')?.textContent;
     return label && label.startsWith('Ready') ? label : null;`,
    { timeout: 60000, what: 'the server to be ready' },
  );
  assert.equal(label, `Ready with ${expected.length} tools`);
  // Counted inside the page: the card is redrawn as the host's pushes come.
  const listed = await page.executeScript(
    `return [...document.querySelectorAll('.mcp-server[data-server="everything"] .mcp-tool')]
       .map((tool) => tool.dataset.tool);`,
  );
  assert.deepEqual([...listed].sort(), [...expected].sort(), 'each tool is listed with its switch');
});
