import { test } from 'node:test';
import assert from 'node:assert/strict';
import { state, subscribe, tell } from '../../src/public/scripts/store/store.js';
import { update } from '../../src/public/scripts/store/state.js';
import { rawOf } from '../../src/public/scripts/store/read-only.js';

test('a change is applied, then every subscriber hears it in order, even past one that throws', () => {
  const heard = [];
  const stops = [
    subscribe((change) => heard.push(['storage', change, state.currentSessionId])),
    subscribe(() => {
      throw new Error('cannot draw');
    }),
    subscribe((change) => heard.push(['toasts', change])),
  ];
  try {
    assert.throws(() => update({ current: true }, (s) => (s.currentSessionId = 'session_1')), /cannot draw/);
    assert.deepEqual(heard, [
      ['storage', { current: true }, 'session_1'],
      ['toasts', { current: true }],
    ]);

    heard.length = 0;
    stops[1]();
    tell('对话已删除', 'success');
    const notice = { notice: { text: '对话已删除', type: 'success', duration: undefined } };
    assert.deepEqual(
      heard.map(([, change]) => change),
      [notice, notice],
    );
  } finally {
    for (const stop of stops) stop();
  }
  heard.length = 0;
  update({ list: true });
  assert.deepEqual(heard, [], 'unsubscribed listeners hear nothing');
});

test('outside the store the state reads through and refuses every write', () => {
  const controller = new AbortController();
  update({}, (s) => {
    s.settings = { model: 'qwen3:8b', customModels: ['a'], modelInfo: { a: { capabilities: ['tools'] } } };
    s.sessions = { one: { name: 'One', history: [{ role: 'user', content: 'hi' }] } };
    s.abortController = controller;
  });
  const writes = [
    ['a top-level member', () => (state.isGenerating = true)],
    ['a setting', () => (state.settings.model = 'other')],
    ['a nested list', () => state.settings.customModels.push('b')],
    ['a nested record', () => (state.settings.modelInfo.a.capabilities[0] = 'vision')],
    ['a message', () => (state.sessions.one.history[0].content = 'changed')],
    ['a history length', () => (state.sessions.one.history.length = 0)],
    ['a deletion', () => delete state.sessions.one],
    ['a defined member', () => Object.defineProperty(state.sessions, 'two', { value: {} })],
  ];
  for (const [what, write] of writes) assert.throws(write, /read-only outside the store/, what);
  assert.equal(state.settings.model, 'qwen3:8b');
  assert.deepEqual(JSON.parse(JSON.stringify(state.sessions)), {
    one: { name: 'One', history: [{ role: 'user', content: 'hi' }] },
  });
  // One view per object, the objects behind them for the store's lookups,
  // and objects of a class handed out as they are.
  assert.equal(state.sessions.one, state.sessions.one);
  assert.equal(rawOf(state.sessions.one).history[0].content, 'hi');
  assert.notEqual(rawOf(state.sessions.one), state.sessions.one);
  assert.equal(state.abortController, controller);
  assert.ok(Array.isArray(state.sessions.one.history));
  assert.deepEqual(
    state.sessions.one.history.map((m) => m.role),
    ['user'],
  );
});
