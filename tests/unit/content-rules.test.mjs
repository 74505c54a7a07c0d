import { test } from 'node:test';
import assert from 'node:assert/strict';

import { isLocalAddress, cssCanLoad, contentClasses } from '../../src/public/scripts/view/content-rules.js';

const PAGES = {
  app: 'app://localhost/index.html',
  browser: 'http://127.0.0.1:4173/index.html',
};

test("local addresses: data held in the page and the app's own files; anything else reaches a server", () => {
  // [address, local under app://, local under http://127.0.0.1]
  const cases = [
    ['data:image/png;base64,iVBORw0KGgo=', true, true],
    [' DATA:image/gif;base64,R0lG', true, true],
    ['blob:app://localhost/6b1d', true, true],
    ['public/icon/favicon.png', true, true],
    ['/public/icon/favicon.png', true, true],
    ['#part', true, true],
    ['', true, true],
    ['app://localhost/public/x.png', true, false],
    ['http://127.0.0.1:4173/x.png', false, true],
    ['http://127.0.0.1:4174/x.png', false, false],
    ['http://localhost:4173/x.png', false, false],
    ['https://img.example/x.png', false, false],
    ['HTTPS://img.example/x.png', false, false],
    ['//img.example/x.png', false, false],
    ['https:img.example/x.png', false, false],
    ['\t//img.example/x.png', false, false],
    ['app://elsewhere/x.png', false, false],
    ['ftp://img.example/x.png', false, false],
    ['javascript:void(0)', false, false],
    ['http://[::1', false, false],
  ];
  for (const [address, underApp, underBrowser] of cases) {
    assert.equal(isLocalAddress(address, PAGES.app), underApp, `${JSON.stringify(address)} under app://`);
    assert.equal(isLocalAddress(address, PAGES.browser), underBrowser, `${JSON.stringify(address)} under http://`);
  }
});

test('a backslash leads to another host only where the scheme reads it as a slash', () => {
  assert.equal(isLocalAddress('\\\\img.example\\x.png', PAGES.browser), false);
  assert.equal(isLocalAddress('\\\\img.example\\x.png', PAGES.app), true);
});

test('CSS values that fetch, however they are spelled', () => {
  const fetching = [
    'url(https://x.example/a.png)',
    'URL( "//x.example/a.png" )',
    'u\\72 l(https://x.example/a.png)',
    'u\\000072l(x.png)',
    '\\75\\72\\6c(x.png)',
    'ur\\l(x.png)',
    'url(x.png), auto',
    'red url(#ok) url(x.png)',
    'image-set("a.png" 1x)',
    '-webkit-image-set(url(a.png) 1x)',
    'cross-fade(url(a.png), red)',
    'src("a.png")',
    '@import "x.css"',
    '@\\69mport "x.css"',
  ];
  const harmless = [
    'red',
    'url(#gradient)',
    "url( '#gradient' )",
    'rgb(1, 2, 3)',
    'translate(2px, 3px) rotate(4deg)',
    'curl(x)',
    'my-url(x)',
    '',
    null,
  ];
  for (const value of fetching) assert.equal(cssCanLoad(value), true, JSON.stringify(value));
  for (const value of harmless) assert.equal(cssCanLoad(value), false, JSON.stringify(value));
});

test("classes kept in content: highlighter tokens, code languages and the app's own fragments", () => {
  const cases = [
    ['hljs-keyword', 'hljs-keyword'],
    ['hljs-title function_', 'hljs-title function_'],
    ['hljs-title class_ inherited__', 'hljs-title class_ inherited__'],
    ['language-c++ language-xml', 'language-c++ language-xml'],
    ['loading-indicator', 'loading-indicator'],
    ['dot', 'dot'],
    ['attached-image attached-file-content', 'attached-image attached-file-content'],
    ['settings-panel-overlay', ''],
    ['top-level-button drag-drop-overlay hljs-string', 'hljs-string'],
    ['  hljs-number\n\tchat-list ', 'hljs-number'],
    ['Hljs-keyword DOT', ''],
    ['', ''],
    [undefined, ''],
  ];
  for (const [value, kept] of cases) assert.equal(contentClasses(value), kept, JSON.stringify(value));
});
