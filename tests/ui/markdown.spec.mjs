// Markdown to safe markup with the libraries the page really loads.
import { test, expect } from './fixtures.mjs';

async function render(app, cases, settings = { syntaxHighlighting: true }) {
  return app.page.evaluate(async ({ cases, settings }) => {
    const [{ state }, markdown] = await Promise.all([
      import('/src/public/scripts/state.js'),
      import('/src/public/scripts/view/markdown.js'),
    ]);
    state.settings = settings;
    markdown.configureDOMPurify();
    markdown.configureMarked();
    return cases.map((text) => markdown.renderMarkdown(text));
  }, { cases, settings });
}

test.describe('markdown rendering', () => {
  test('GitHub-flavoured Markdown with single newlines as line breaks', async ({ app }) => {
    await app.open();
    const [lines, table, strike, tasks] = await render(app, [
      'one\ntwo', '| a | b |\n|---|---|\n| 1 | 2 |', '~~gone~~', '- [x] done',
    ]);
    expect(lines).toBe('<p>one<br>two</p>\n');
    expect(table).toContain('<table>');
    expect(strike).toContain('<del>gone</del>');
    expect(tasks).toContain('type="checkbox"');
  });

  test('links open elsewhere; script links and handlers are removed', async ({ app }) => {
    await app.open();
    const [link, raw, script, handler] = await render(app, [
      '[site](https://example.com)',
      '<a href="https://example.com" target="_self" rel="opener">raw</a>',
      '[bad](javascript:alert(1)) <script>window.__ran = 1</script>',
      '<img src="x" onerror="window.__ran = 2"><b onclick="x()">b</b>',
    ]);
    expect(link).toBe('<p><a href="https://example.com" target="_blank" rel="noopener noreferrer">site</a></p>\n');
    expect(raw).toMatch(/^<p><a href="https:\/\/example.com" (rel="noopener noreferrer" target="_blank"|target="_blank" rel="noopener noreferrer")>raw<\/a><\/p>\n$/);
    expect(script).not.toContain('javascript:');
    expect(script).not.toContain('<script');
    expect(handler).not.toMatch(/onerror|onclick/);
    expect(await app.page.evaluate(() => window.__ran)).toBeUndefined();
  });

  test('raw markup passes the renderer and keeps classes through the sanitizer', async ({ app }) => {
    await app.open();
    const [dots] = await render(app, ['<div class="loading-indicator"><div class="dot"></div></div>']);
    expect(dots).toBe('<div class="loading-indicator"><div class="dot"></div></div>');
  });

  test('code blocks: language class, highlighting when on and known', async ({ app }) => {
    await app.open();
    const sources = ['```python\ndef f(): pass\n```', '```nosuchlang\na < b\n```', '```\nx = 1 < 2\n```', '    indented <i>'];
    const on = await render(app, sources, { syntaxHighlighting: true });
    expect(on[0]).toMatch(/^<pre><code class="language-python"><span class="hljs-keyword">def<\/span>/);
    expect(on[1]).toBe('<pre><code class="language-nosuchlang">a &lt; b</code></pre>\n');
    expect(on[2]).toBe('<pre><code>x = 1 &lt; 2</code></pre>\n');
    expect(on[3]).toBe('<pre><code>indented &lt;i&gt;</code></pre>\n');
    const off = await render(app, sources, { syntaxHighlighting: false });
    expect(off[0]).toBe('<pre><code class="language-python">def f(): pass</code></pre>\n');
    expect(off[1]).toBe('<pre><code class="language-nosuchlang">a &lt; b</code></pre>\n');
  });
});
