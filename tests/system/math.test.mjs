// TeX in a reply is drawn by KaTeX in the real window, with the fonts the
// program carries: a formula in a line of text and one on its own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { WindowShots } from './window-shots.mjs';
import { sendPrompt, finishedReply, pageCondition } from './webdriver.mjs';
import { openDesktop } from './opening.mjs';
import { ollamaStream } from '../support/fake-chat-server.mjs';

const REPLY = ['The square is $x^2$ here.\n\n', '$$\n\\int_0^1 x\\,dx = \\frac{1}{2}\n$$\n'];

test('math in a reply is drawn by KaTeX with its own fonts', async (t) => {
  const { server, session, id, page } = await openDesktop(t, {
    name: 'math',
    server: true,
    window: 'kestry',
    model: 'math-model',
  });
  server.reply({ contentType: 'application/x-ndjson', body: ollamaStream(REPLY), delayMs: 20 });
  const shots = new WindowShots(session, id, 'reply');
  const welcome = await shots.shoot('welcome');
  await sendPrompt(page, 'Integrate x from 0 to 1');
  await finishedReply(page, 1);
  // KaTeX's sheet arrives with the first formula, so its fonts may begin to
  // load only after the reply is drawn; on a busy machine, after the fonts
  // already on the page are ready.
  await pageCondition(
    page,
    `const loaded = [...document.fonts].filter((face) => face.status === 'loaded').map((face) => face.family.replace(/["']/g, ''));
     return ['KaTeX_Main', 'KaTeX_Math'].every((family) => loaded.includes(family));`,
    { what: 'the KaTeX fonts' },
  );

  const drawn = await page.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    document.fonts.ready.then(() => {
      const reply = document.querySelector('.chat-list > .message.incoming .text');
      const box = (element) => {
        const rect = element?.getBoundingClientRect();
        return rect ? [Math.round(rect.width), Math.round(rect.height)] : null;
      };
      const formula = (mode) => {
        const mark = reply.querySelector('[data-math="' + mode + '"]');
        return {
          html: box(mark?.querySelector('.katex .katex-html')),
          state: [mark?.dataset.mathDrawn, mark?.dataset.mathError ?? 'none'],
          text: mark?.querySelector('.katex .katex-html')?.textContent.replace(/[\\s\\u200b]+/g, ''),
        };
      };
      const loaded = [...document.fonts]
        .filter((face) => face.status === 'loaded')
        .map((face) => face.family.replace(/["']/g, ''));
      done({
        inline: formula('inline'),
        display: formula('display'),
        displayBlock: Boolean(reply.querySelector('[data-math="display"] .katex-display')),
        errors: reply.querySelectorAll('.katex-error').length,
        fonts: [...new Set(loaded)].filter((family) => family.startsWith('KaTeX')).sort(),
        variable: getComputedStyle(reply.querySelector('[data-math="inline"] .mathnormal')).fontFamily,
      });
    });`);

  assert.equal(drawn.errors, 0);
  assert.deepEqual(drawn.inline.state, ['true', 'none']);
  assert.deepEqual(drawn.display.state, ['true', 'none']);
  assert.equal(drawn.inline.text, 'x2');
  // KaTeX lays a fraction out denominator first.
  assert.equal(drawn.display.text, '∫01xdx=21');
  assert.ok(drawn.displayBlock, 'the $$ formula stands on its own');
  for (const [what, [width, height]] of [
    ['inline', drawn.inline.html],
    ['display', drawn.display.html],
  ]) {
    assert.ok(width > 5 && height > 5, `the ${what} formula has a size: ${width}x${height}`);
  }
  // The display formula (an integral and a fraction) is taller than x².
  assert.ok(drawn.display.html[1] > drawn.inline.html[1], JSON.stringify(drawn));
  assert.match(drawn.variable, /^"?KaTeX_Math/);
  for (const family of ['KaTeX_Main', 'KaTeX_Math']) {
    assert.ok(drawn.fonts.includes(family), `${family} loaded: ${drawn.fonts}`);
  }
  // A picture to look at, once the screen has caught up with the page.
  await shots.changed(welcome, { minimum: 1000, step: 'reply' });
  await shots.settled({ step: 'reply-settled' });
});
