// Welcome suggestions are written one per line as "text|icon"; this reads
// them into cards. No DOM here.

export const DEFAULT_SUGGESTION_ICON = 'lightbulb';

export function parseWelcomeSuggestions(setting) {
  if (typeof setting !== 'string') return [];
  const cards = [];
  for (const line of setting.split('\n')) {
    if (line.trim() === '') continue;
    const [rawText, rawIcon = ''] = line.split('|');
    const text = rawText.trim();
    if (text === '') continue;
    const icon = rawIcon.trim() || DEFAULT_SUGGESTION_ICON;
    cards.push({ text, icon });
  }
  return cards;
}
