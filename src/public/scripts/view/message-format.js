// Pure text rules of a message element: the plain-text block and the
// dialogue-info line. No DOM, so the rules are checked under node.

// Content shown "as written": only the angle brackets are escaped. "&" is
// left alone on purpose, because attached text is stored with character
// references that must show as the characters they name.
export function plainTextMarkup(content) {
  const text = content === null || content === undefined ? '' : String(content);
  return text.replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/\n/g, '<br>');
}

const NUMBER = /^[+-]?(\d+(\.\d*)?|\.\d+)$/;

function isFigure(value) {
  return NUMBER.test(String(value ?? '').trim());
}

function valueText(value) {
  return value === null || value === undefined ? '' : String(value);
}

// The four items under a reply. A stopped or instant reply stores markers
// such as "N/A" or "Stopped" instead of figures; the seconds unit is left
// off those so they do not read "N/As" or "Stoppeds".
export function dialogueInfoItems(info) {
  const seconds = (value) => (isFigure(value) ? `${valueText(value)}s` : valueText(value));
  return [
    { icon: 'bolt', text: `${valueText(info?.tokensPerSecond)} token/s` },
    { icon: 'timer', text: `${seconds(info?.timeToFirstToken)} (First response)` },
    { icon: null, text: `${seconds(info?.totalTime)} (总计)` },
    { icon: null, text: valueText(info?.model) },
  ];
}
