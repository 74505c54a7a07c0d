// Lint rules for the UI, its tests and the tools around them. Formatting is
// Prettier's job; these catch mistakes.
import js from '@eslint/js';
import globals from 'globals';

export default [
  { ignores: ['build*/**', 'node_modules/**', '**/*.min.js'] },
  js.configs.recommended,
  {
    files: ['**/*.js', '**/*.mjs'],
    languageOptions: { ecmaVersion: 'latest', sourceType: 'module' },
    rules: {
      'no-unused-vars': [
        'error',
        { args: 'after-used', argsIgnorePattern: '^_', caughtErrors: 'none', ignoreRestSiblings: true },
      ],
      eqeqeq: ['error', 'smart'],
      'no-var': 'error',
      'prefer-const': ['error', { destructuring: 'all' }],
      // Playwright fixtures that use no other fixture take `{}`.
      'no-empty-pattern': ['error', { allowObjectPatternsAsParameters: true }],
    },
  },
  {
    // The page: the vendored libraries load as plain scripts before the bundle.
    files: ['src/**/*.js'],
    languageOptions: {
      globals: {
        ...globals.browser,
        marked: 'readonly',
        DOMPurify: 'readonly',
        hljs: 'readonly',
        katex: 'readonly',
        markedKatex: 'readonly',
      },
    },
  },
  {
    // Node scripts; browser tests also hold functions that run in the page.
    files: ['tests/**', 'bench/**', 'tools/**', '*.js', '*.mjs'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
];
