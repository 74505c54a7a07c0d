// Regenerating a reply whose prompt is blank (an imported chat can hold one)
// must change nothing: the send would fall back to the prompt box, or return
// after the reply had been cut away.
import { test, expect, inMemory } from './fixtures.mjs';
import {
  settingsFor,
  chatRecord,
  startChat,
  typePrompt,
  promptBox,
  messages,
  replies,
  historyOf,
  SESSION_A,
} from './turns-support.mjs';

// [what the stored prompt holds, what the prompt box holds]
const CASES = [
  ['an empty prompt, empty box', '', ''],
  ['a blank prompt, a draft in the box', '  \n ', 'a draft that must stay'],
  ['an empty prompt, a draft in the box', '', 'another draft'],
];

for (const [name, prompt, draft] of CASES) {
  test(`regenerate after ${name} keeps the reply and the box`, async ({ app, page, chatServer }) => {
    const history = [
      { role: 'user', content: prompt, timestamp: 1_700_000_001_000 },
      { role: 'assistant', content: 'The reply to keep', thinking: null, timestamp: 1_700_000_002_000 },
    ];
    await startChat(app, {
      settings: settingsFor(chatServer),
      sessions: { [SESSION_A]: chatRecord('Imported', { history: history }) },
    });
    if (draft) await typePrompt(page, draft);

    await replies(page).first().locator('.regenerate').click();
    // Regenerate acts at once (it cuts and starts the send within the click),
    // so what it changed is visible as soon as the click has been handled.
    expect(await historyOf(page)).toEqual(history);
    expect(await inMemory(page, 'isGenerating')).toBe(false);
    await expect(promptBox(page)).toHaveValue(draft);
    await expect(messages(page)).toHaveCount(2);
    await expect(replies(page).locator('.text')).toHaveText('The reply to keep');
  });
}
