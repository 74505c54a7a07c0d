import { test } from 'node:test';
import assert from 'node:assert/strict';
import { state, subscribe, update, tell } from '../../src/public/scripts/store/store.js';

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
    assert.deepEqual(
      heard.map(([, change]) => change),
      [{ notice: { text: '对话已删除', type: 'success' } }, { notice: { text: '对话已删除', type: 'success' } }],
    );
  } finally {
    for (const stop of stops) stop();
  }
  heard.length = 0;
  update({ list: true });
  assert.deepEqual(heard, [], 'unsubscribed listeners hear nothing');
});
