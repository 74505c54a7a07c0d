import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  INVALID_TAGS_FORMAT,
  mergeModelNames,
  modelNamesFromTags,
  selectedModelFor,
  sortModelNames,
  tagsEndpointFor,
} from '../../src/public/scripts/models/model-rules.js';

test('the tags endpoint sits at the root of the chat endpoint host', async (t) => {
  const cases = [
    ['default Ollama endpoint', 'http://127.0.0.1:11434/api/chat', 'http://127.0.0.1:11434/api/tags'],
    ['path prefix dropped', 'http://127.0.0.1:8080/proxy/ollama/api/chat', 'http://127.0.0.1:8080/api/tags'],
    ['http default port dropped', 'http://localhost:80/api/chat', 'http://localhost/api/tags'],
    ['https default port dropped', 'https://models.example:443/v1/chat/completions', 'https://models.example/api/tags'],
    ['https on another port keeps it', 'https://models.example:8443/v1', 'https://models.example:8443/api/tags'],
    [
      'query, fragment and credentials dropped',
      'http://me:pw@127.0.0.1:9000/api/chat?x=1#top',
      'http://127.0.0.1:9000/api/tags',
    ],
    ['IPv6 host keeps its brackets', 'http://[::1]:11434/api/chat', 'http://[::1]:11434/api/tags'],
    ['host letters folded to lower case', 'HTTP://LocalHost:11434/api/chat', 'http://localhost:11434/api/tags'],
    ['no path at all', 'http://127.0.0.1:5000', 'http://127.0.0.1:5000/api/tags'],
  ];
  for (const [name, endpoint, expected] of cases) {
    await t.test(name, () => assert.equal(tagsEndpointFor(endpoint), expected));
  }
});

test('an endpoint that is not an absolute URL is refused', () => {
  for (const endpoint of ['127.0.0.1:11434', '/api/chat', 'not a url', 'http://']) {
    assert.throws(() => tagsEndpointFor(endpoint), TypeError, endpoint);
  }
});

test('names are read from the tags body in server order', async (t) => {
  const cases = [
    ['plain list', { models: [{ name: 'qwen3:8b' }, { name: 'llama3.2:3b', size: 1 }] }, ['qwen3:8b', 'llama3.2:3b']],
    ['empty list', { models: [] }, []],
    ['other members ignored', { models: [{ name: 'a', digest: 'x' }], extra: true }, ['a']],
    [
      'missing, non-text and empty names skipped',
      {
        models: [
          { name: 'keep' },
          {},
          { name: 7 },
          { name: null },
          { name: ['x'] },
          null,
          'bare',
          { name: '' },
          { name: 'also' },
        ],
      },
      ['keep', 'also'],
    ],
    ['duplicates kept for the count', { models: [{ name: 'a' }, { name: 'a' }] }, ['a', 'a']],
  ];
  for (const [name, body, expected] of cases) {
    await t.test(name, () => assert.deepEqual(modelNamesFromTags(body), expected));
  }
});

test('a body without a models list is an invalid format', () => {
  for (const body of [null, 3, 'models', [], {}, { models: null }, { models: {} }, { models: 'a,b' }, { Models: [] }]) {
    assert.throws(() => modelNamesFromTags(body), { message: INVALID_TAGS_FORMAT }, JSON.stringify(body));
  }
});

test('names sort by UTF-16 code units, not by locale', () => {
  const sorted = sortModelNames([
    'alpaca',
    'Zephyr',
    'a',
    'B',
    'émile',
    'e',
    '😀',
    '\uffff',
    'a-b',
    'a:b',
    'a.b',
    '10',
    '9',
  ]);
  assert.deepEqual(sorted, [
    '10',
    '9',
    'B',
    'Zephyr',
    'a',
    'a-b',
    'a.b',
    'a:b',
    'alpaca',
    'e',
    'émile',
    '😀',
    '\uffff',
  ]);
});

test('merging keeps one of each exact name and sorts the union', async (t) => {
  const cases = [
    ['new names added', ['mistral'], ['llama3', 'Zeta'], ['Zeta', 'llama3', 'mistral']],
    ['all names already known', ['a', 'b', 'c'], ['c', 'a', 'b'], ['a', 'b', 'c']],
    ['case matters', ['Llama'], ['llama'], ['Llama', 'llama']],
    ['blanks matter', ['llama'], [' llama'], [' llama', 'llama']],
    ['duplicates in the answer collapse', [], ['x', 'x', 'y'], ['x', 'y']],
    ['absent current list counts as empty', undefined, ['b', 'a'], ['a', 'b']],
  ];
  for (const [name, current, found, expected] of cases) {
    await t.test(name, () => {
      const before = current && [...current];
      assert.deepEqual(mergeModelNames(current, found), expected);
      assert.deepEqual(current, before, 'the current list is not changed in place');
    });
  }
});

test('the selection rule keeps a listed model, else takes the first, else none', () => {
  const cases = [
    [['a', 'b'], 'b', 'b'],
    [['a', 'b'], 'c', 'a'],
    [['a', 'b'], '', 'a'],
    [['a', 'b'], 'B', 'a'],
    [[], 'a', ''],
    [[], '', ''],
  ];
  for (const [list, model, expected] of cases) {
    assert.equal(selectedModelFor(list, model), expected, `${JSON.stringify(list)} with ${JSON.stringify(model)}`);
  }
});

test('what a server tells of its models', async (t) => {
  const {
    openAIModelsEndpointFor,
    showEndpointFor,
    modelNamesFromOpenAIList,
    modelInfoFromShow,
    modelInfoLine,
    knownToLackVision,
  } = await import('../../src/public/scripts/models/model-rules.js');
  await t.test('model list and show addresses', () => {
    assert.equal(
      openAIModelsEndpointFor('http://127.0.0.1:8080/v1/chat/completions'),
      'http://127.0.0.1:8080/v1/models',
    );
    assert.equal(
      openAIModelsEndpointFor('http://h:1/proxy/openai/v1/chat/completions/'),
      'http://h:1/proxy/openai/v1/models',
    );
    assert.equal(showEndpointFor('http://[::1]:11434/api/chat'), 'http://[::1]:11434/api/show');
  });
  await t.test('ids of /v1/models, in order, skipping unusable entries', () => {
    assert.deepEqual(modelNamesFromOpenAIList({ object: 'list', data: [{ id: 'b' }, { id: '' }, null, { id: 'a' }] }), [
      'b',
      'a',
    ]);
    assert.throws(() => modelNamesFromOpenAIList({ models: [] }));
  });
  const cases = [
    [
      'thinking with levels and vision',
      {
        capabilities: ['completion', 'vision', 'thinking', 'mystery'],
        model_info: { 'general.architecture': 'gemma3', 'gemma3.context_length': 131072 },
        thinking: { values: ['low', 'medium', 'high'], default: 'medium' },
      },
      {
        capabilities: ['completion', 'vision', 'thinking'],
        thinkingLevels: ['low', 'medium', 'high'],
        contextLength: 131072,
      },
      ['completion', 'vision', 'thinking', '128K context'],
    ],
    [
      'an on/off model has no named levels',
      {
        capabilities: ['completion', 'thinking'],
        thinking: { values: [false, true] },
        model_info: { 'general.architecture': 'qwen3', 'qwen3.context_length': 40960 },
      },
      { capabilities: ['completion', 'thinking'], thinkingLevels: [], contextLength: 40960 },
      ['completion', 'thinking', '40K context'],
    ],
    ['an older server without capabilities', { details: {} }, { capabilities: [], thinkingLevels: [] }, []],
  ];
  for (const [name, body, info, line] of cases) {
    await t.test(name, () => {
      assert.deepEqual(modelInfoFromShow(body), info);
      assert.deepEqual(
        modelInfoLine(info).map((item) => item.text),
        line,
      );
    });
  }
  await t.test('only a model whose capabilities are known and lack vision lacks vision', () => {
    assert.equal(knownToLackVision({ capabilities: ['completion'] }), true);
    assert.equal(knownToLackVision({ capabilities: ['completion', 'vision'] }), false);
    assert.equal(knownToLackVision({ capabilities: [] }), false);
    assert.equal(knownToLackVision(undefined), false);
  });
});
