// Markdown to safe markup with the libraries the page really loads.
import { test, expect } from './fixtures.mjs';
import { startChat, settingsFor } from './turns-support.mjs';

// highlight.js loads on first use; these cases render with it loaded.
async function render(app, cases, settings = { syntaxHighlighting: true }) {
  return app.page.evaluate(
    async ({ cases, settings }) => {
      const [{ data: state }, markdown, libraries] = await Promise.all([
        import('/src/public/scripts/store/state.js'),
        import('/src/public/scripts/view/markdown.js'),
        import('/src/public/scripts/view/libraries.js'),
      ]);
      await libraries.loadLibrary('highlight');
      state.settings = settings;
      markdown.configureDOMPurify();
      markdown.configureMarked();
      return cases.map((text) => markdown.renderMarkdown(text));
    },
    { cases, settings },
  );
}

test.describe('markdown rendering', () => {
  test('GitHub-flavoured Markdown with single newlines as line breaks', async ({ app }) => {
    await app.open();
    const [lines, table, strike, tasks] = await render(app, [
      'one\ntwo',
      '| a | b |\n|---|---|\n| 1 | 2 |',
      '~~gone~~',
      '- [x] done',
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
    expect(raw).toMatch(
      /^<p><a href="https:\/\/example.com" (rel="noopener noreferrer" target="_blank"|target="_blank" rel="noopener noreferrer")>raw<\/a><\/p>\n$/,
    );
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

  test('code drawn before highlight.js has loaded shows as plain text, then is coloured in place', async ({ app }) => {
    await app.open();
    const first = await app.page.evaluate(async () => {
      const [{ data: state }, markdown] = await Promise.all([
        import('/src/public/scripts/store/state.js'),
        import('/src/public/scripts/view/markdown.js'),
      ]);
      const loadedAtStart = typeof window.hljs;
      state.settings = { syntaxHighlighting: true };
      markdown.configureMarked();
      const box = document.createElement('div');
      box.id = 'early-code';
      document.body.append(box);
      markdown.fillMarkdown(box, '```python\ndef f(): pass\n```\n\n```\nx < 1\n```');
      return { loadedAtStart, html: box.innerHTML };
    });
    expect(first).toEqual({
      loadedAtStart: 'undefined',
      html:
        '<pre><code class="language-python" data-highlight="pending">def f(): pass</code></pre>\n' +
        '<pre><code data-highlight="pending">x &lt; 1</code></pre>\n',
    });
    await expect(app.page.locator('#early-code code.language-python .hljs-keyword')).toHaveText(['def', 'pass']);
    await expect(app.page.locator('#early-code code[data-highlight]')).toHaveCount(0);
    const [python, plain] = await app.page
      .locator('#early-code code')
      .evaluateAll((codes) => codes.map((c) => c.innerHTML));
    expect(python).toMatch(/^<span class="hljs-keyword">def<\/span>/);
    expect(plain).toBe('x &lt; 1');
  });

  for (const [name, extra, loads] of [
    ['with highlighting on', { syntaxHighlighting: true }, true],
    ['not with highlighting off', { syntaxHighlighting: false }, false],
    ['not with Markdown off', { syntaxHighlighting: true, displayMarkdown: false }, false],
  ]) {
    test(`typing a prompt loads the code highlighter ahead of the reply, ${name}`, async ({ app, page }) => {
      await startChat(app, { settings: settingsFor(null, extra) });
      const highlighter = () =>
        page.evaluate(() => ({
          scripts: document.querySelectorAll('script[src$="highlight.min.js"]').length,
          loaded: typeof window.hljs,
        }));
      expect(await highlighter()).toEqual({ scripts: 0, loaded: 'undefined' });
      await page.locator('.typing-input').pressSequentially('Wr');
      if (loads) await expect.poll(highlighter).toEqual({ scripts: 1, loaded: 'object' });
      else expect(await highlighter()).toEqual({ scripts: 0, loaded: 'undefined' });
    });
  }

  test('code blocks: language class, highlighting when on and known', async ({ app }) => {
    await app.open();
    const sources = [
      '```python\ndef f(): pass\n```',
      '```nosuchlang\na < b\n```',
      '```\nx = 1 < 2\n```',
      '    indented <i>',
    ];
    const on = await render(app, sources, { syntaxHighlighting: true });
    expect(on[0]).toMatch(/^<pre><code class="language-python"><span class="hljs-keyword">def<\/span>/);
    expect(on[1]).toBe('<pre><code class="language-nosuchlang">a &lt; b</code></pre>\n');
    expect(on[2]).toBe('<pre><code>x = 1 &lt; 2</code></pre>\n');
    expect(on[3]).toBe('<pre><code>indented &lt;i&gt;</code></pre>\n');
    // The same block again and again is coloured alike each time.
    const again = (await render(app, [Array(3).fill('```python\ndef f(): pass\n```').join('\n\n')]))[0];
    expect(again.match(/<span class="hljs-keyword">def<\/span>/g)).toHaveLength(3);
    const off = await render(app, sources, { syntaxHighlighting: false });
    expect(off[0]).toBe('<pre><code class="language-python">def f(): pass</code></pre>\n');
    expect(off[1]).toBe('<pre><code class="language-nosuchlang">a &lt; b</code></pre>\n');
  });
});

// Each element of the sanitized markup as [tag, {attributes}], plus its text,
// read in the page from the rendered string.
async function renderShapes(app, cases) {
  const html = await render(app, cases);
  return app.page.evaluate(
    (list) =>
      list.map((markup) => {
        const box = document.createElement('template');
        box.innerHTML = markup;
        return {
          elements: [...box.content.querySelectorAll('*')].map((element) => [
            element.localName,
            Object.fromEntries([...element.attributes].map((a) => [a.name, a.value])),
          ]),
          text: box.content.textContent.trim(),
        };
      }),
    html,
  );
}

const OPENS_ELSEWHERE = { target: '_blank', rel: 'noopener noreferrer' };

test.describe('content that could reach out, restyle the app or submit', () => {
  test('a remote image becomes a link with its alt text and address; data:, blob: and app images still show', async ({
    app,
  }) => {
    await app.open();
    const origin = new URL(app.page.url()).origin;
    const cases = [
      [
        '![chart](https://img.example/c.png?d=secret)',
        'a',
        {
          href: 'https://img.example/c.png?d=secret',
          title: 'https://img.example/c.png?d=secret',
          ...OPENS_ELSEWHERE,
        },
        'chart (https://img.example/c.png?d=secret)',
      ],
      [
        '<img src="//img.example/p.png" alt=" relative ">',
        'a',
        {
          href: '//img.example/p.png',
          title: '//img.example/p.png',
          ...OPENS_ELSEWHERE,
        },
        'relative (//img.example/p.png)',
      ],
      [
        '![](http://img.example/b.png)',
        'a',
        {
          href: 'http://img.example/b.png',
          title: 'http://img.example/b.png',
          ...OPENS_ELSEWHERE,
        },
        'http://img.example/b.png',
      ],
      [
        '<img src="HTTPS:img.example/odd.png" alt="odd">',
        'a',
        {
          href: 'HTTPS:img.example/odd.png',
          title: 'HTTPS:img.example/odd.png',
          ...OPENS_ELSEWHERE,
        },
        'odd (HTTPS:img.example/odd.png)',
      ],
      [
        '![dot](data:image/png;base64,iVBORw0KGgo=)',
        'img',
        { src: 'data:image/png;base64,iVBORw0KGgo=', alt: 'dot' },
        '',
      ],
      [`<img src="blob:${origin}/0b6f" alt="kept">`, 'img', { src: `blob:${origin}/0b6f`, alt: 'kept' }, ''],
      ['<img src="public/icon/favicon.png" alt="own">', 'img', { src: 'public/icon/favicon.png', alt: 'own' }, ''],
      [
        `<img src="${origin}/public/icon/favicon.png" alt="own">`,
        'img',
        { src: `${origin}/public/icon/favicon.png`, alt: 'own' },
        '',
      ],
    ];
    const shapes = await renderShapes(
      app,
      cases.map(([markdown]) => markdown),
    );
    cases.forEach(([markdown, tag, attributes, text], i) => {
      const { elements, text: shown } = shapes[i];
      // Markdown images come wrapped in a paragraph; raw markup stays as it is.
      expect(elements[0][0] === 'p' ? elements.slice(1) : elements, markdown).toEqual([[tag, attributes]]);
      expect(shown, markdown).toBe(text);
    });
  });

  test('addresses that load by themselves are dropped from every element', async ({ app }) => {
    await app.open();
    const cases = [
      [
        '<img src="data:image/png;base64,AA==" srcset="https://x.example/2.png 2x" sizes="10px" alt="s">',
        [['img', { src: 'data:image/png;base64,AA==', sizes: '10px', alt: 's' }]],
      ],
      [
        '<picture><source srcset="https://x.example/p.png"><img alt="p"></picture>',
        [
          ['picture', {}],
          ['source', {}],
          ['img', { alt: 'p' }],
        ],
      ],
      [
        '<video poster="https://x.example/poster.png" src="//x.example/v.mp4" controls><source src="https://x.example/s.mp4"><track src="https://x.example/t.vtt"></video>',
        [
          ['video', { controls: '' }],
          ['source', {}],
          ['track', {}],
        ],
      ],
      [
        '<audio src="http://x.example/a.mp3"></audio><video src="data:video/mp4;base64,AA=="></video>',
        [
          ['audio', {}],
          ['video', { src: 'data:video/mp4;base64,AA==' }],
        ],
      ],
      [
        '<table background="https://x.example/t.png"><tbody><tr><td background="//x.example/c.png">c</td></tr></tbody></table>',
        [
          ['table', {}],
          ['tbody', {}],
          ['tr', {}],
          ['td', {}],
        ],
      ],
      [
        '<svg><image href="https://x.example/i.png" width="4"></image><image xlink:href="//x.example/j.png"></image><image href="data:image/png;base64,AA=="></image></svg>',
        [
          ['svg', {}],
          ['image', { width: '4' }],
          ['image', {}],
          ['image', { href: 'data:image/png;base64,AA==' }],
        ],
      ],
      [
        '<svg><filter id="f"><feImage href="https://x.example/fe.png"></feImage></filter><rect fill="url(https://x.example/p.svg#g)" stroke="url(#g)" filter="u\\72 l(//x.example/f.svg)" cursor="url(https://x.example/c.cur), auto" width="3"></rect></svg>',
        [
          ['svg', {}],
          ['filter', { id: 'user-content-f' }],
          ['feImage', {}],
          ['rect', { stroke: 'url(#g)', width: '3' }],
        ],
      ],
      [
        '<svg><a href="https://x.example/"><text>t</text></a><a href="#here"><text>u</text></a></svg>',
        [
          ['svg', {}],
          ['a', {}],
          ['text', {}],
          ['a', { href: '#here' }],
          ['text', {}],
        ],
      ],
    ];
    const shapes = await renderShapes(
      app,
      cases.map(([markup]) => markup),
    );
    cases.forEach(([markup, elements], i) => {
      const { elements: actual } = shapes[i];
      // Block markup stays as it is; inline markup comes wrapped in a paragraph.
      const found = actual[0][0] === 'p' ? actual.slice(1) : actual;
      expect(found, markup).toEqual(elements);
    });
  });

  test('style sheets, style attributes, app classes, ids and overlays cannot restyle the page', async ({ app }) => {
    await app.open();
    const cases = [
      ['<style>@import url(https://x.example/s.css); body { display: none }</style><p>after</p>', [['p', {}]], 'after'],
      [
        '<p style="position: fixed; inset: 0; background: url(https://x.example/b.png)">covered</p>',
        [['p', {}]],
        'covered',
      ],
      [
        '<svg><style>rect { fill: url(https://x.example/f.svg) }</style><rect width="1"></rect></svg>',
        [
          ['p', {}],
          ['svg', {}],
          ['rect', { width: '1' }],
        ],
        '',
      ],
      [
        '<p><a href="https://x.example/" class="settings-panel-overlay hljs-string top-level-button">big</a></p>',
        [
          ['p', {}],
          ['a', { href: 'https://x.example/', class: 'hljs-string', ...OPENS_ELSEWHERE }],
        ],
        'big',
      ],
      [
        '<div id="custom-modal-overlay" class="drag-drop-overlay">over</div>',
        [['div', { id: 'user-content-custom-modal-overlay' }]],
        'over',
      ],
      [
        '<div popover="manual" id="p">pop</div><dialog open>floating</dialog>',
        [['div', { id: 'user-content-p' }]],
        'popfloating',
      ],
      [
        '<img src="data:image/png;base64,AA==" usemap="#m"><map name="m"><area href="https://x.example/" shape="default"></map>',
        [
          ['p', {}],
          ['img', { src: 'data:image/png;base64,AA==', usemap: '#m' }],
        ],
        '',
      ],
    ];
    const shapes = await renderShapes(
      app,
      cases.map(([markup]) => markup),
    );
    cases.forEach(([markup, elements, text], i) => {
      expect(shapes[i].elements, markup).toEqual(elements);
      expect(shapes[i].text, markup).toBe(text);
    });
  });

  test('forms and their controls go, their text stays; task-list boxes stay inert', async ({ app }) => {
    await app.open();
    const [form, loose, tasks] = await renderShapes(app, [
      '<form action="index.html" method="post"><fieldset><legend>Box</legend><label>Name <input name="q" value="v"></label>' +
        '<button formaction="index.html">Go</button><input type="submit" value="Send"><input type="image" src="https://x.example/i.png">' +
        '<select name="s"><option>One</option></select><textarea name="t">Typed</textarea><output>Out</output></fieldset></form>',
      '<p><button form="f" type="submit">Loose</button><input form="f" type="checkbox" name="n" value="v" formaction="index.html" checked></p>',
      '- [x] done\n- [ ] open',
    ]);
    expect(form.elements).toEqual([['label', {}]]);
    expect(form.text).toBe('BoxName GoOneTypedOut');
    expect(loose.elements).toEqual([
      ['p', {}],
      ['input', { type: 'checkbox', checked: '', disabled: '' }],
    ]);
    expect(loose.text).toBe('Loose');
    expect(tasks.elements.filter(([tag]) => tag === 'input')).toEqual([
      ['input', { checked: '', disabled: '', type: 'checkbox' }],
      ['input', { disabled: '', type: 'checkbox' }],
    ]);
  });

  test("markup in the highlighter's output other than classed spans is sanitized", async ({ app }) => {
    await app.open();
    await render(app, []);
    // A highlighter that writes more than its spans: a plugin adds to its output.
    await app.page.evaluate(() =>
      window.hljs.addPlugin({
        'after:highlight': (result) => {
          result.value += window.testExtra;
        },
      }),
    );
    const extras = [
      '<img src="x" onerror="window.ran = true">',
      '<span class="hljs-x" onmouseover="window.ran = true">hover</span>',
      '<a href="javascript:window.ran = true">link</a>',
    ];
    const drawn = [];
    // A different block each time: the same one would be coloured once.
    for (const [i, extra] of extras.entries()) {
      await app.page.evaluate((markup) => {
        window.testExtra = markup;
      }, extra);
      drawn.push(...(await render(app, [`\`\`\`js\nlet a = ${i};\n\`\`\``])));
    }
    expect(drawn[1]).toContain('hover');
    expect(drawn[2]).toContain('link');
    const checked = await app.page.evaluate(async (list) => {
      // An image's error handler, had it been kept, would have run by now.
      await new Promise((resolve) => setTimeout(resolve, 100));
      return {
        ran: window.ran === true,
        list: list.map((html) => {
          const box = document.createElement('template');
          box.innerHTML = html;
          return {
            html,
            handlers: [...box.content.querySelectorAll('*')].flatMap((element) =>
              [...element.attributes]
                .filter((a) => /^on/i.test(a.name) || /javascript:/i.test(a.value))
                .map((a) => a.name),
            ),
            coloured: box.content.querySelector('code .hljs-keyword')?.textContent ?? null,
          };
        }),
      };
    }, drawn);
    expect(checked.ran).toBe(false);
    for (const { html, handlers, coloured } of checked.list) {
      expect(handlers, html).toEqual([]);
      expect(coloured, html).toBe('let');
    }
  });

  test('highlighted code passes the sanitizer unchanged: the highlighter writes classes, never styles', async ({
    app,
  }) => {
    await app.open();
    const samples = {
      js: 'class A extends B { #x = 1; async f() { return `${this.#x}` } }',
      python: '@dec\ndef f(x: int) -> str:\n    return f"{x!r}"  # note',
      html: '<div class="a" style="color: red" onclick="go()"><script>let a = 1</script></div>',
      css: '@import url(x.css);\n.a { background: url(y.png); }',
      bash: '$ echo "$HOME" | grep -v x',
      rust: 'fn main() { let v: Vec<u8> = vec![1]; println!("{:?}", v); }',
    };
    const sources = Object.entries(samples).map(([lang, code]) => `\`\`\`${lang}\n${code}\n\`\`\``);
    const rendered = await render(app, sources);
    // Both read back through the same parser, so only the markup counts,
    // not how the sanitizer happens to write quotes.
    const [direct, cleaned] = await app.page.evaluate(
      ({ list, rendered }) => {
        const reparse = (markup) => {
          const box = document.createElement('template');
          box.innerHTML = markup;
          return box.innerHTML;
        };
        return [
          list.map(([lang, code]) =>
            reparse(
              `<pre><code class="language-${lang}">${
                window.hljs.highlight(code, { language: lang, ignoreIllegals: true }).value
              }</code></pre>\n`,
            ),
          ),
          rendered.map(reparse),
        ];
      },
      { list: Object.entries(samples), rendered },
    );
    for (let i = 0; i < sources.length; i += 1) {
      expect(direct[i]).toContain('<span class="hljs-');
      expect(direct[i]).not.toMatch(/\sstyle=/);
      expect(cleaned[i], sources[i]).toBe(direct[i]);
    }
  });
});
