import { test } from 'node:test';
import assert from 'node:assert/strict';
import { buildHeaders, buildMessages, buildRequestBody, requestContent } from '../../src/public/scripts/engine/request.js';

const settings = {
  model: 'llama3',
  systemPrompt: 'Be brief.',
  temperature: 0.8,
  maxContextLength: 20,
  enableStreaming: true,
  apiKey: '',
};

test('request body members come in a fixed order', () => {
  const body = buildRequestBody(settings, [{ role: 'user', content: 'hi', timestamp: 1 }]);
  assert.deepEqual(Object.keys(body), ['model', 'messages', 'stream', 'options']);
  assert.equal(JSON.stringify(body),
    '{"model":"llama3","messages":[{"role":"system","content":"Be brief."},{"role":"user","content":"hi"}],' +
    '"stream":true,"options":{"temperature":0.8}}');
  assert.equal(buildRequestBody({ ...settings, enableStreaming: false, temperature: 0 }, []).stream, false);
  assert.equal(buildRequestBody({ ...settings, temperature: 0 }, []).options.temperature, 0);
});

test('messages: system first, failures of the page left out, window of the last entries', async (t) => {
  const history = Array.from({ length: 30 }, (_, i) => ({
    role: i % 2 ? 'assistant' : 'user', content: `m${i}`, thinking: 'x', timestamp: i, dialogueInfo: {}, feedbackSubmitted: 'like',
  }));
  await t.test('an empty system prompt still sends a system message', () => {
    assert.deepEqual(buildMessages({ ...settings, systemPrompt: '' }, [])[0], { role: 'system', content: '' });
  });
  await t.test('the last 20 of 30 entries', () => {
    const messages = buildMessages(settings, history);
    assert.equal(messages.length, 21);
    assert.deepEqual(messages[1], { role: 'user', content: 'm10' });
    assert.deepEqual(messages.at(-1), { role: 'assistant', content: 'm29' });
  });
  await t.test('a window may begin with a reply', () => {
    const messages = buildMessages({ ...settings, maxContextLength: 19 }, history);
    assert.equal(messages.length, 20);
    assert.deepEqual(messages[1], { role: 'assistant', content: 'm11' });
  });
  await t.test('each entry carries exactly role and content', () => {
    for (const message of buildMessages(settings, history)) {
      assert.deepEqual(Object.keys(message), ['role', 'content']);
    }
  });
  await t.test('error entries are filtered before the window is taken', () => {
    const mixed = [
      { role: 'user', content: 'a' }, { role: 'error', content: 'boom' },
      { role: 'assistant', content: 'b' }, { role: 'error', content: 'boom' }, { role: 'user', content: 'c' },
    ];
    assert.deepEqual(buildMessages({ ...settings, maxContextLength: 2 }, mixed).map((m) => m.content), ['Be brief.', 'b', 'c']);
  });
  await t.test('shorter history goes whole; missing history is empty', () => {
    assert.equal(buildMessages(settings, history.slice(0, 3)).length, 4);
    assert.equal(buildMessages(settings, undefined).length, 1);
  });
  await t.test('earlier failed and stopped replies go back as ordinary replies', () => {
    const replies = [{ role: 'assistant', content: '抱歉，出错了: boom' }, { role: 'assistant', content: '已停止生成' }];
    assert.deepEqual(buildMessages(settings, replies).slice(1), replies);
  });
});

test('contents go as written except attachment markup of user messages', async (t) => {
  const image = '<br><img src="data:image/png;base64,iVBORw0KGgo=" alt="a &quot;b&quot; &lt;c&gt;.png" class="attached-image">';
  const textFile = '\n\n--- notes &lt;1&gt;.txt ---\n<div class="attached-file-content">a &lt; b &amp;&amp; c &gt; d\nline 2</div>';
  const cases = [
    { name: 'comparison in a prompt', role: 'user', content: '3 < 5 and 7 > 2', sent: '3 < 5 and 7 > 2' },
    { name: 'code with tags', role: 'user', content: 'Fix <div class="x">', sent: 'Fix <div class="x">' },
    { name: 'markup in a reply', role: 'assistant', content: '<b>bold</b> &lt;', sent: '<b>bold</b> &lt;' },
    { name: 'image attachment leaves nothing', role: 'user', content: `Compare${image}`, sent: 'Compare' },
    { name: 'text attachment: name line and text, brackets restored', role: 'user', content: `Compare${textFile}`,
      sent: 'Compare\n\n--- notes <1>.txt ---\na < b &amp;&amp; c > d\nline 2' },
    { name: 'image and text in order', role: 'user', content: `Compare${image}${textFile}`,
      sent: 'Compare\n\n--- notes <1>.txt ---\na < b &amp;&amp; c > d\nline 2' },
    { name: 'file marker stays', role: 'user', content: 'x\n\n[File Attached: a.pdf]', sent: 'x\n\n[File Attached: a.pdf]' },
    { name: 'attachment-like markup in a reply is left alone', role: 'assistant', content: `r${image}`, sent: `r${image}` },
    { name: 'missing content', role: 'user', content: undefined, sent: '' },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      assert.equal(requestContent({ role: c.role, content: c.content }), c.sent);
    });
  }
});

test('headers carry the bearer key only when one is set', () => {
  assert.deepEqual(buildHeaders(settings), { 'Content-Type': 'application/json' });
  assert.deepEqual(buildHeaders({ ...settings, apiKey: 'sk-1' }),
    { 'Content-Type': 'application/json', Authorization: 'Bearer sk-1' });
});
