import { test } from 'node:test';
import assert from 'node:assert/strict';

import { parseWelcomeSuggestions } from '../../src/public/scripts/view/welcome-suggestions.js';

test('welcome suggestion lines become cards', async (t) => {
  const cases = [
    ['the default empty setting gives no card', '', []],
    [
      'the panel hint',
      'Plan a game night for under $100|draw',
      [{ text: 'Plan a game night for under $100', icon: 'draw' }],
    ],
    [
      'blank and empty lines are dropped, no bar gives the bulb',
      'Write a poem|edit\n\n   \nTell me a joke',
      [
        { text: 'Write a poem', icon: 'edit' },
        { text: 'Tell me a joke', icon: 'lightbulb' },
      ],
    ],
    ['a line starting with a bar gives no card', '|code\nok', [{ text: 'ok', icon: 'lightbulb' }]],
    ['a second bar ends the icon name', 'a | code | ignored', [{ text: 'a', icon: 'code' }]],
    ['nothing after the bar gives the bulb', 'a|   ', [{ text: 'a', icon: 'lightbulb' }]],
    [
      'carriage returns are trimmed away',
      'a|code\r\nb\r',
      [
        { text: 'a', icon: 'code' },
        { text: 'b', icon: 'lightbulb' },
      ],
    ],
    ['markup is passed on for the sanitizer', '<b>bold</b>|star', [{ text: '<b>bold</b>', icon: 'star' }]],
    ['a setting that is not text gives no card', 42, []],
  ];
  for (const [name, setting, expected] of cases) {
    await t.test(name, () => assert.deepEqual(parseWelcomeSuggestions(setting), expected));
  }
});
