// A stored conversation and settings for the look tests, loaded through the
// page's own storage so that start-up renders them as it would for a user.
import fs from 'node:fs';
import path from 'node:path';
import { seedStorage, SETTINGS_KEY } from './settings-support.mjs';

const T0 = Date.UTC(2026, 11, 14, 9, 30);

const REPLY = [
  '# Packing for a weekend hike',
  '',
  'A light pack keeps the day pleasant. Start with the **essentials**, then add *comfort* items.',
  '',
  '## Checklist',
  '',
  '- Water: 2 litres per person',
  '- A map and a charged phone',
  '- Rain jacket and a warm layer',
  '',
  '> Check the forecast the evening before you leave.',
  '',
  'Split the weight with `pack.split()`:',
  '',
  '```python',
  'def split(items, people):',
  '    share = sum(i.weight for i in items) / people',
  '    return round(share, 1)',
  '```',
  '',
  '| Item | Weight |',
  '|---|---|',
  '| Tent | 1.8 kg |',
  '| Stove | 0.4 kg |',
].join('\n');

export const CONVERSATION = [
  {
    role: 'user',
    content: 'What should I pack for a two-day hike in the hills?',
    timestamp: T0,
  },
  {
    role: 'assistant',
    content: REPLY,
    thinking: 'The user wants a short packing list. Keep it practical and mention the weather.',
    timestamp: T0 + 9000,
    feedbackSubmitted: 'like',
    dialogueInfo: { tokensPerSecond: '42.7', timeToFirstToken: '0.38', totalTime: '6.12', model: 'llama3.2:3b' },
  },
  {
    role: 'user',
    content: 'Thanks! And for the food?',
    timestamp: T0 + 60000,
  },
  {
    role: 'assistant',
    content:
      'Pack food that needs no cooking: nuts, dried fruit, wraps and hard cheese. One hot meal in the evening lifts the mood.',
    timestamp: T0 + 65000,
    dialogueInfo: { tokensPerSecond: '45.1', timeToFirstToken: '0.21', totalTime: '2.40', model: 'llama3.2:3b' },
  },
];

const SESSION_ID = `session_${T0}`;

export function sessionsRecord(history = CONVERSATION) {
  return {
    [`session_${T0 - 86400000}`]: {
      name: 'Sourdough starter schedule',
      history: [],
      pinned: true,
      timestamp: T0 - 86400000,
    },
    [SESSION_ID]: { name: 'Weekend hike packing list', history, pinned: false, timestamp: T0 },
    [`session_${T0 - 3600000}`]: {
      name: 'Rust borrow checker questions and a very long title that will not fit',
      history: [],
      pinned: false,
      timestamp: T0 - 3600000,
    },
    [`session_${T0 - 7200000}`]: { name: 'Trip to Lisbon', history: [], pinned: false, timestamp: T0 - 7200000 },
  };
}

// Starts the page from stored settings and sessions.
export async function openWith(app, { settings = {}, history = CONVERSATION } = {}) {
  const record = { model: 'llama3.2:3b', showDialogueInfo: true, ...settings };
  await seedStorage(app, {
    [SETTINGS_KEY]: JSON.stringify(record),
    'ai-assistant-sessions': JSON.stringify(sessionsRecord(history)),
    'ai-assistant-current-session': SESSION_ID,
  });
  await app.page.evaluate(() => document.fonts.ready.then(() => true));
}

// Where screenshots go: beside the run's other artefacts.
export function screenshotPath(name) {
  const dir = path.join(process.env.KESTRY_ARTIFACTS || path.join('build', 'test-artifacts'), 'screenshots');
  fs.mkdirSync(dir, { recursive: true });
  return path.join(dir, `${name}.png`);
}
