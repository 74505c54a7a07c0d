// One chat as a Markdown document, for "Export chat as Markdown" and "Copy
// chat as Markdown": its name as the title, then each message of the path on
// screen under a heading of who wrote it. A reply's Markdown goes as the
// model wrote it, its thinking folded in a details block; a prompt's attached
// images go inline as data: addresses and its attached text files as fenced
// blocks. No DOM, no state.

// The attachment fragments the page writes into a prompt (see
// engine/attachment-fragments.js): attribute values have their angle
// brackets and quotes escaped, a text file's body its angle brackets.
const FRAGMENT =
  /<br><img src="([^"]*)" alt="([^"]*)" class="attached-image">|\n\n--- ([^\n]*) ---\n<div class="attached-file-content">([^<]*)<\/div>/g;

const unescapeAngles = (text) => text.replace(/&lt;/g, '<').replace(/&gt;/g, '>');
const unescapeAttribute = (text) => unescapeAngles(text).replace(/&quot;/g, '"');

const asText = (value) => (value === null || value === undefined ? '' : String(value));

// A fence longer than any run of backticks in `text`, so that nothing in it
// closes the block early.
export function fenceFor(text) {
  const longest = Math.max(0, ...Array.from(String(text).matchAll(/`+/g), (run) => run[0].length));
  return '`'.repeat(Math.max(3, longest + 1));
}

function fenced(text, info = '') {
  const fence = fenceFor(text);
  return `${fence}${info}\n${text}${text.endsWith('\n') ? '' : '\n'}${fence}`;
}

// An image's alternative text, with the characters that would end it escaped.
const altText = (name) => name.replace(/[\\[\]]/g, (mark) => `\\${mark}`).replace(/\n/g, ' ');

// A prompt as Markdown: what the user typed stays as typed.
export function promptMarkdown(content) {
  const text = asText(content);
  let out = '';
  let from = 0;
  for (const match of text.matchAll(FRAGMENT)) {
    out += text.slice(from, match.index);
    const [, src, alt, name, body] = match;
    if (src !== undefined) {
      const url = unescapeAttribute(src);
      // Only an image's own data is put inline; anything else stays a name.
      out += url.startsWith('data:image/')
        ? `\n\n![${altText(unescapeAttribute(alt))}](${url})\n`
        : `\n\n[${altText(unescapeAttribute(alt))}]\n`;
    } else {
      out += `\n\n**${unescapeAngles(name)}**\n\n${fenced(unescapeAngles(body))}\n`;
    }
    from = match.index + match[0].length;
  }
  return (out + text.slice(from)).trim();
}

function thinkingBlock(thinking) {
  return `<details>\n<summary>Thinking</summary>\n\n${thinking.trim()}\n\n</details>`;
}

function toolRoundsMarkdown(rounds) {
  const parts = [];
  for (const round of Array.isArray(rounds) ? rounds : []) {
    if (typeof round?.thinking === 'string' && round.thinking.trim() !== '') parts.push(thinkingBlock(round.thinking));
    if (typeof round?.content === 'string' && round.content.trim() !== '') parts.push(round.content.trim());
    for (const call of Array.isArray(round?.calls) ? round.calls : []) {
      const where = [call?.server, call?.name].filter((part) => typeof part === 'string' && part !== '').join(' / ');
      const state = typeof call?.state === 'string' && call.state !== '' ? ` (${call.state})` : '';
      parts.push(`> Tool call: \`${where.replace(/`/g, "'")}\`${state}`);
    }
  }
  return parts;
}

function heading(message) {
  if (message?.role === 'user') return '## You';
  if (message?.role === 'assistant') {
    const model = asText(message.dialogueInfo?.model).trim();
    return model === '' ? '## Assistant' : `## Assistant (${model})`;
  }
  return `## ${asText(message?.role) || 'Message'}`;
}

function messageMarkdown(message) {
  const parts = [heading(message)];
  if (message?.role === 'user') {
    parts.push(promptMarkdown(message.content));
    return parts.filter((part) => part !== '').join('\n\n');
  }
  if (message?.role === 'assistant') {
    parts.push(...toolRoundsMarkdown(message.toolRounds));
    if (typeof message.thinking === 'string' && message.thinking.trim() !== '') {
      parts.push(thinkingBlock(message.thinking));
    }
  }
  parts.push(asText(message?.content).trim());
  return parts.filter((part) => part !== '').join('\n\n');
}

// The whole document; `name` and `history` as the chat holds them.
export function chatMarkdown(session) {
  const title = asText(session?.name).replace(/\s+/g, ' ').trim() || 'Chat';
  const history = Array.isArray(session?.history) ? session.history : [];
  return `${[`# ${title}`, ...history.map(messageMarkdown)].join('\n\n')}\n`;
}

const MAX_NAME = 80;

// The file's name: the chat's name without what a file name cannot hold
// (separators, control characters, the marks other systems refuse), so that
// it is one file in the Downloads folder and never a path.
export function markdownFileName(name) {
  const cleaned = asText(name)
    // eslint-disable-next-line no-control-regex -- dropping them is the point
    .replace(/[\u0000-\u001f\u007f/\\:*?"<>|]+/g, ' ')
    // Words that are only dots ("..") say "the folder above" to some tools.
    .replace(/(^|\s)\.+(?=\s|$)/g, ' ')
    .replace(/\s+/g, ' ')
    .trim()
    .replace(/^\.+/, '')
    .slice(0, MAX_NAME)
    .trim();
  return `${cleaned === '' ? 'chat' : cleaned}.md`;
}
