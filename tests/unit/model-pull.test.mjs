import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  applyPullRecord,
  deleteEndpointFor,
  errorMessageOf,
  formatBytes,
  formatDuration,
  formatParameterSize,
  formatUntil,
  loadedModelsFromPs,
  modelDetailsFromTags,
  modelNameProblem,
  modelTableRows,
  parsePullLine,
  pullEndpointFor,
  pullFigures,
  pullFigureTexts,
  runningEndpointFor,
  startPull,
} from '../../src/public/scripts/models/pull-rules.js';
import { pullModel } from '../../src/public/scripts/models/server.js';
import http from 'node:http';

test('model names: real names pass, unsafe ones are refused with a reason', async (t) => {
  const accepted = [
    'qwen3:8b',
    'llama3.2',
    'user/model:tag',
    'hf.co/org/repo:Q4_K_M',
    'registry.example:5000/ns/m:v1.2',
    'a.b-c_d',
  ];
  for (const name of accepted) {
    await t.test(`accepts ${name}`, () => assert.equal(modelNameProblem(name), ''));
  }
  const refused = [
    ['empty', '', '请输入模型名称'],
    ['not text', undefined, '请输入模型名称'],
    ['inner space', 'qwen3 8b', '模型名称不能包含空白字符'],
    ['no-break space', 'qwen3\u00a08b', '模型名称不能包含空白字符'],
    ['ideographic space', 'qwen3\u30008b', '模型名称不能包含空白字符'],
    ['tab (a control character)', 'qwen3\t8b', '模型名称不能包含控制字符'],
    ['line feed', 'qwen3\n', '模型名称不能包含控制字符'],
    ['NUL', 'qwen3\u0000', '模型名称不能包含控制字符'],
    ['DEL', 'qwen3\u007f', '模型名称不能包含控制字符'],
    ['C1 control', 'qwen3\u0085', '模型名称不能包含控制字符'],
    ['parent step', '../etc/passwd', '模型名称不能包含 ".."'],
    ['parent step inside', 'user/../model', '模型名称不能包含 ".."'],
    ['leading slash', '/models/qwen3', '模型名称不能以 "/" 开头'],
  ];
  for (const [label, name, reason] of refused) {
    await t.test(`refuses ${label}`, () => assert.equal(modelNameProblem(name), reason));
  }
});

test('model routes sit at the root of the endpoint host', () => {
  const cases = [
    [pullEndpointFor, 'http://127.0.0.1:11434/api/chat', 'http://127.0.0.1:11434/api/pull'],
    [deleteEndpointFor, 'http://127.0.0.1:11434/v1/chat/completions', 'http://127.0.0.1:11434/api/delete'],
    [runningEndpointFor, 'http://[::1]:8080/proxy/api/chat', 'http://[::1]:8080/api/ps'],
    [pullEndpointFor, 'http://127.0.0.1:11434/api/tags', 'http://127.0.0.1:11434/api/pull'],
  ];
  for (const [route, endpoint, expected] of cases) assert.equal(route(endpoint), expected);
  assert.throws(() => pullEndpointFor('127.0.0.1:11434/api/chat'), TypeError);
});

test('numbers in the units people read', async (t) => {
  const cases = [
    ['bytes', formatBytes, 512, '512 B'],
    ['zero bytes', formatBytes, 0, '0 B'],
    ['kilobytes', formatBytes, 1500, '1.5 KB'],
    ['a mebibyte in decimal units', formatBytes, 1_048_576, '1.0 MB'],
    ['a model on disk', formatBytes, 5_225_387_923, '5.2 GB'],
    ['4.7 GB', formatBytes, 4_661_224_676, '4.7 GB'],
    ['rounding carries to the next unit', formatBytes, 999_960_000, '1.0 GB'],
    ['terabytes', formatBytes, 2.5e12, '2.5 TB'],
    ['negative bytes unknown', formatBytes, -1, ''],
    ['NaN bytes unknown', formatBytes, Number.NaN, ''],
    ['seconds', formatDuration, 44.2, '45s'],
    ['minutes', formatDuration, 185, '3m 05s'],
    ['hours', formatDuration, 7620, '2h 07m'],
    ['no time', formatDuration, 0, '0s'],
    ['infinite time unknown', formatDuration, Number.POSITIVE_INFINITY, ''],
    ['server text kept', formatParameterSize, '8.2B', '8.2B'],
    ['count in billions', formatParameterSize, 8_030_261_248, '8B'],
    ['count in millions', formatParameterSize, 137_000_000, '137M'],
    ['missing size', formatParameterSize, undefined, ''],
  ];
  for (const [name, format, input, expected] of cases) {
    await t.test(name, () => assert.equal(format(input), expected));
  }
});

test('when a loaded model leaves memory, in local time', () => {
  const now = new Date(2026, 11, 15, 10, 0).getTime();
  assert.equal(formatUntil(new Date(2026, 11, 15, 10, 35).toISOString(), now), '10:35');
  assert.equal(formatUntil(new Date(2026, 11, 16, 9, 5).toISOString(), now), '2026-12-16 09:05');
  assert.equal(formatUntil('not a time', now), '');
  assert.equal(formatUntil(undefined, now), '');
});

const GB = 1_000_000_000;

// Feeds records at given times (ms) and returns the pull.
function fold(records, start = 0) {
  let pull = startPull(start);
  for (const [at, record] of records) pull = applyPullRecord(pull, record, at);
  return pull;
}

test('progress across layers: the current layer, the overall share, rate and time left', async (t) => {
  const cases = [
    {
      name: 'only the manifest: a status, no figures yet',
      records: [[10, { status: 'pulling manifest' }]],
      figures: {
        status: 'pulling manifest',
        layerCompleted: null,
        layerTotal: null,
        percent: null,
        rate: null,
        secondsLeft: null,
      },
    },
    {
      name: 'one layer a quarter done after one second',
      records: [
        [0, { status: 'pulling manifest' }],
        [1000, { status: 'pulling aaa', digest: 'sha256:aaa', total: 4 * GB, completed: GB }],
      ],
      figures: { status: 'pulling aaa', layerCompleted: GB, layerTotal: 4 * GB, percent: 25, rate: GB, secondsLeft: 3 },
    },
    {
      name: 'two layers: the share counts both, the bytes the latest',
      records: [
        [1000, { status: 'pulling aaa', digest: 'sha256:aaa', total: 3 * GB, completed: 3 * GB }],
        [2000, { status: 'pulling bbb', digest: 'sha256:bbb', total: GB, completed: 0 }],
      ],
      figures: {
        status: 'pulling bbb',
        layerCompleted: 0,
        layerTotal: GB,
        percent: 75,
        rate: 1.5 * GB,
        secondsLeft: 2 / 3,
      },
    },
    {
      name: 'a layer reported again replaces its own figures',
      records: [
        [1000, { status: 'pulling aaa', digest: 'sha256:aaa', total: 2 * GB, completed: 0.5 * GB }],
        [2000, { status: 'pulling aaa', digest: 'sha256:aaa', total: 2 * GB, completed: GB }],
      ],
      figures: {
        status: 'pulling aaa',
        layerCompleted: GB,
        layerTotal: 2 * GB,
        percent: 50,
        rate: 0.5 * GB,
        secondsLeft: 2,
      },
    },
    {
      name: 'the rate follows the last five seconds only',
      records: [
        [1000, { status: 'pulling aaa', digest: 'sha256:aaa', total: 100 * GB, completed: 10 * GB }],
        [7000, { status: 'pulling aaa', digest: 'sha256:aaa', total: 100 * GB, completed: 11 * GB }],
        [8000, { status: 'pulling aaa', digest: 'sha256:aaa', total: 100 * GB, completed: 12 * GB }],
      ],
      // Only the samples at 7 s and 8 s are left (the one at 1 s has aged out): 1 GB in 1 s.
      figures: {
        status: 'pulling aaa',
        layerCompleted: 12 * GB,
        layerTotal: 100 * GB,
        percent: 12,
        rate: GB,
        secondsLeft: 88,
      },
    },
    {
      name: 'a record long after the last keeps a rate from the one before',
      records: [
        [1000, { status: 'pulling aaa', digest: 'sha256:aaa', total: 10 * GB, completed: GB }],
        [11000, { status: 'pulling aaa', digest: 'sha256:aaa', total: 10 * GB, completed: 2 * GB }],
      ],
      figures: {
        status: 'pulling aaa',
        layerCompleted: 2 * GB,
        layerTotal: 10 * GB,
        percent: 20,
        rate: 0.1 * GB,
        secondsLeft: 80,
      },
    },
    {
      name: 'completed past total is held at total',
      records: [[1000, { status: 'pulling aaa', digest: 'sha256:aaa', total: GB, completed: 2 * GB }]],
      figures: { status: 'pulling aaa', layerCompleted: GB, layerTotal: GB, percent: 100, rate: GB, secondsLeft: 0 },
    },
    {
      name: 'statuses after the layers keep the last layer shown',
      records: [
        [1000, { status: 'pulling aaa', digest: 'sha256:aaa', total: GB, completed: GB }],
        [1500, { status: 'verifying sha256 digest' }],
      ],
      figures: {
        status: 'verifying sha256 digest',
        layerCompleted: GB,
        layerTotal: GB,
        percent: 100,
        rate: GB,
        secondsLeft: 0,
      },
    },
  ];
  for (const { name, records, figures } of cases) {
    await t.test(name, () => assert.deepEqual(pullFigures(fold(records)), figures));
  }
});

test('malformed records are skipped; success and error end the pull', async (t) => {
  const layer = [1000, { status: 'pulling aaa', digest: 'sha256:aaa', total: 4 * GB, completed: GB }];
  const skipped = [
    ['null', null],
    ['a number', 42],
    ['an array', [1, 2]],
    ['a text', 'pulling'],
    ['status not text', { status: 7 }],
    ['empty object', {}],
  ];
  for (const [name, record] of skipped) {
    await t.test(`skips ${name}`, () => {
      const before = fold([layer]);
      assert.deepEqual(applyPullRecord(before, record, 2000), before);
    });
  }
  await t.test('figures that are not byte counts leave the layers alone', () => {
    const pull = fold([layer, [2000, { status: 'pulling bbb', digest: 'sha256:bbb', total: 'lots', completed: -3 }]]);
    assert.equal(pull.status, 'pulling bbb');
    assert.deepEqual(pull.layers, [{ digest: 'sha256:aaa', total: 4 * GB, completed: GB }]);
  });
  await t.test('success', () => assert.equal(fold([layer, [2000, { status: 'success' }]]).outcome, 'success'));
  await t.test('an error record carries its message', () => {
    const pull = fold([layer, [2000, { error: 'max retries exceeded: EOF' }]]);
    assert.deepEqual([pull.outcome, pull.error], ['error', 'max retries exceeded: EOF']);
  });
  await t.test('an error that is not text is shown as JSON', () => {
    assert.equal(fold([[5, { error: { code: 1 } }]]).error, '{"code":1}');
  });
});

test('the bar figures as text', () => {
  const texts = pullFigureTexts(
    pullFigures(
      fold([
        [0, { status: 'pulling manifest' }],
        [2000, { status: 'pulling aaa', digest: 'sha256:aaa', total: 4.7 * GB, completed: 1.2 * GB }],
      ]),
    ),
  );
  assert.deepEqual(texts, {
    status: 'pulling aaa',
    bytes: '1.2 GB / 4.7 GB',
    percent: '25%',
    rate: '600.0 MB/s',
    left: '6s',
  });
  assert.deepEqual(pullFigureTexts(pullFigures(startPull(0))), {
    status: '',
    bytes: '',
    percent: '',
    rate: '',
    left: '',
  });
});

// A pull's progress from a real server on loopback, its body sent in two
// pieces cut at every point: each record arrives whole, blank lines and a
// line that is not JSON are skipped, and the last line needs no line feed.
test('a pull reads its progress records whole, across pieces cut anywhere', async () => {
  const body = '{"status":"pulling manifest"}\n\n{"status":"pulling aaa","total":10}\nnot json\n{"status":"success"}';
  let cut = 0;
  const server = http.createServer((request, response) => {
    response.writeHead(200, { 'Content-Type': 'application/x-ndjson' });
    response.write(body.slice(0, cut));
    setTimeout(() => response.end(body.slice(cut)), 5);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const endpoint = `http://127.0.0.1:${server.address().port}/api/chat`;
  const warn = console.warn;
  console.warn = () => {};
  try {
    for (cut = 0; cut <= body.length; cut += 3) {
      const records = [];
      await pullModel(endpoint, 'm', { onRecord: (record) => records.push(record) && false });
      assert.deepEqual(
        records,
        [{ status: 'pulling manifest' }, { status: 'pulling aaa', total: 10 }, { status: 'success' }],
        `cut at ${cut}`,
      );
    }
  } finally {
    console.warn = warn;
    server.close();
  }
  assert.equal(parsePullLine('{"status":'), null);
});

test('the message of a failed answer', () => {
  assert.equal(errorMessageOf(404, 'Not Found', '{"error":"model \'x\' not found"}'), "model 'x' not found");
  assert.equal(errorMessageOf(500, 'Internal Server Error', 'oops'), '500 Internal Server Error');
  assert.equal(errorMessageOf(502, '', ''), '502');
});

test('what tags and ps say of each model', () => {
  const details = modelDetailsFromTags({
    models: [
      {
        name: 'qwen3:8b',
        size: 5_225_387_923,
        details: { family: 'qwen3', parameter_size: '8.2B', quantization_level: 'Q4_K_M' },
      },
      { name: 'bare' },
      { size: 3 },
      null,
    ],
  });
  assert.deepEqual(
    [...details],
    [
      ['qwen3:8b', { parameterSize: '8.2B', quantization: 'Q4_K_M', family: 'qwen3', size: 5_225_387_923 }],
      ['bare', { parameterSize: '', quantization: '', family: '', size: null }],
    ],
  );
  assert.deepEqual([...modelDetailsFromTags({ nothing: true })], []);
  const loaded = loadedModelsFromPs({
    models: [{ name: 'qwen3:8b', expires_at: '2026-12-15T10:35:00Z' }, { model: 'm:1' }, 'x'],
  });
  assert.deepEqual(
    [...loaded],
    [
      ['qwen3:8b', '2026-12-15T10:35:00Z'],
      ['m:1', ''],
    ],
  );
});

test('model table rows join the scan, tags and ps', () => {
  const now = new Date(2026, 11, 15, 10, 0).getTime();
  const rows = modelTableRows(['gpt-oss:20b', 'qwen3:8b', 'typed-by-hand'], {
    info: {
      'qwen3:8b': { capabilities: ['completion', 'vision'], contextLength: 40960, thinkingLevels: [] },
      'gpt-oss:20b': 'junk',
    },
    details: new Map([
      ['qwen3:8b', { parameterSize: '8.2B', quantization: 'Q4_K_M', family: 'qwen3', size: 5_225_387_923 }],
    ]),
    loaded: new Map([
      ['qwen3:8b', new Date(2026, 11, 15, 10, 35).toISOString()],
      ['gpt-oss:20b', ''],
    ]),
    now,
  });
  assert.deepEqual(rows, [
    {
      name: 'gpt-oss:20b',
      parameters: '',
      quantization: '',
      family: '',
      size: '',
      capabilities: '',
      context: '',
      loaded: 'loaded',
    },
    {
      name: 'qwen3:8b',
      parameters: '8.2B',
      quantization: 'Q4_K_M',
      family: 'qwen3',
      size: '5.2 GB',
      capabilities: 'completion, vision',
      context: '40K context',
      loaded: 'loaded until 10:35',
    },
    {
      name: 'typed-by-hand',
      parameters: '',
      quantization: '',
      family: '',
      size: '',
      capabilities: '',
      context: '',
      loaded: '',
    },
  ]);
});
