import { test } from 'node:test';
import assert from 'node:assert/strict';
import fc from 'fast-check';

import {
  addEditedReply,
  allMessages,
  appendMessage,
  deleteVersion,
  deletionSize,
  leavePath,
  messageIdAt,
  newestTime,
  pathUpTo,
  pathVersions,
  showPathTo,
  switchVersion,
  upgradeChat,
  versionsOf,
} from '../../src/public/scripts/store/message-tree.js';
import { buildMessages } from '../../src/public/scripts/engine/request.js';
import { ChatBlocks } from '../../src/public/scripts/store/chat-blocks.js';

const user = (content, timestamp = 1) => ({ role: 'user', content, timestamp });
const reply = (content, timestamp = 1) => ({ role: 'assistant', content, timestamp });
const plain = (...history) => ({ name: 'Chat', history, pinned: false, timestamp: 0 });
const texts = (chat) => chat.history.map((message) => message.content);
const restarted = (chat) => upgradeChat(JSON.parse(JSON.stringify(chat)));

// A chat: prompt "p" with replies "a" and "b" (b shown), "b" followed by
// "q" and its reply "c".
function forked() {
  const chat = plain(user('p', 1), reply('a', 2));
  leavePath(chat, 1);
  appendMessage(chat, reply('b', 3));
  appendMessage(chat, user('q', 4));
  appendMessage(chat, reply('c', 5));
  return chat;
}

test('a plain chat keeps its record as it is, and its ids are places on the path', () => {
  const chat = plain(user('p'), reply('a'));
  const before = JSON.stringify(chat);
  assert.equal(upgradeChat(chat), chat);
  appendMessage(chat, user('q'));
  assert.equal(JSON.stringify(restarted(chat)), JSON.stringify(chat));
  assert.equal(JSON.stringify({ ...chat, history: chat.history.slice(0, 2) }), before);
  assert.deepEqual(
    [0, 1, 2, 3].map((i) => messageIdAt(chat, i)),
    ['1', '2', '3', null],
  );
  assert.equal(pathVersions(chat), null);
  assert.deepEqual(versionsOf(chat, '2'), { position: 1, count: 1, ids: ['2'] });
});

test('the first version makes the plain ids explicit, so an id taken before still names its message', () => {
  const chat = plain(user('p'), reply('a'), user('q'), reply('c'));
  const idOfQ = messageIdAt(chat, 2);
  leavePath(chat, 3);
  appendMessage(chat, reply('d'));
  assert.equal(chat.version, 2);
  assert.equal(messageIdAt(chat, 2), idOfQ);
  assert.deepEqual(texts(chat), ['p', 'a', 'q', 'd']);
  assert.deepEqual(
    chat.tree.messages.map(({ parent, message }) => [parent, message.content]),
    [[idOfQ, 'c']],
  );
});

test('the operations on versions', async (t) => {
  const cases = [
    {
      name: 'regenerate adds a reply beside the old one, shown',
      act: (chat) => {
        leavePath(chat, 1);
        appendMessage(chat, reply('b2'));
      },
      path: ['p', 'b2'],
      versions: [
        [1, 1],
        [3, 3],
      ],
    },
    {
      name: 'editing the prompt adds a prompt beside it; the old one keeps what followed it',
      act: (chat) => {
        leavePath(chat, 0);
        appendMessage(chat, user('p2'));
        appendMessage(chat, reply('x'));
        // Back to the old prompt: its path below is as it was left.
        assert.equal(switchVersion(chat, 0, -1), 0);
      },
      path: ['p', 'b', 'q', 'c'],
      versions: [
        [1, 2],
        [2, 2],
        [1, 1],
        [1, 1],
      ],
    },
    {
      name: 'switching shows the path below a version as it was left',
      act: (chat) => {
        assert.equal(switchVersion(chat, 1, -1), 1);
        assert.equal(switchVersion(chat, 1, +1), 1);
      },
      path: ['p', 'b', 'q', 'c'],
      versions: [
        [1, 1],
        [2, 2],
        [1, 1],
        [1, 1],
      ],
    },
    {
      name: 'a switch past the last version changes nothing',
      act: (chat) => assert.equal(switchVersion(chat, 1, +1), -1),
      path: ['p', 'b', 'q', 'c'],
    },
    {
      name: 'a remembered fork deeper down comes back too',
      act: (chat) => {
        leavePath(chat, 3);
        appendMessage(chat, reply('c2'));
        switchVersion(chat, 3, -1);
        switchVersion(chat, 1, -1);
        switchVersion(chat, 1, +1);
      },
      path: ['p', 'b', 'q', 'c'],
      versions: [
        [1, 1],
        [2, 2],
        [1, 1],
        [1, 2],
      ],
    },
    {
      name: 'deleting the shown version shows the next one, else the one before',
      act: (chat) => {
        assert.deepEqual(
          deleteVersion(chat, chat.history[1].id).map((m) => m.content),
          ['b', 'q', 'c'],
        );
      },
      path: ['p', 'a'],
      versions: [
        [1, 1],
        [1, 1],
      ],
      plainAgain: true,
    },
    {
      name: 'deleting the middle one of three versions shows the one after it',
      act: (chat) => {
        leavePath(chat, 1);
        appendMessage(chat, reply('b3'));
        switchVersion(chat, 1, -1);
        deleteVersion(chat, chat.history[1].id);
      },
      path: ['p', 'b3'],
      versions: [
        [1, 1],
        [2, 2],
      ],
    },
    {
      name: 'deleting a version off the path leaves the path alone',
      act: (chat) => {
        const [a] = versionsOf(chat, chat.history[1].id).ids;
        assert.deepEqual(
          deleteVersion(chat, a).map((m) => m.content),
          ['a'],
        );
      },
      path: ['p', 'b', 'q', 'c'],
      plainAgain: true,
    },
    {
      name: 'an edited reply is a version of its own, marked, and what followed the old one stays with it',
      act: (chat) => {
        const edited = addEditedReply(chat, 1, 'b edited', 9);
        assert.equal(edited.edited, true);
        assert.equal(addEditedReply(chat, 0, 'not a reply', 9), null);
        switchVersion(chat, 1, -1);
      },
      path: ['p', 'b', 'q', 'c'],
      versions: [
        [1, 1],
        [2, 3],
        [1, 1],
        [1, 1],
      ],
    },
    {
      name: 'a path through any message can be shown (a search hit)',
      act: (chat) => {
        const [a] = versionsOf(chat, chat.history[1].id).ids;
        assert.equal(showPathTo(chat, a), 1);
        assert.equal(showPathTo(chat, a), 2, 'already shown: nothing changes');
        assert.equal(showPathTo(chat, 'no such id'), -1);
      },
      path: ['p', 'a'],
      versions: [
        [1, 1],
        [1, 2],
      ],
    },
  ];
  for (const { name, act, path, versions, plainAgain } of cases) {
    await t.test(name, () => {
      const chat = forked();
      act(chat);
      assert.deepEqual(texts(chat), path);
      if (versions) {
        assert.deepEqual(
          (pathVersions(chat) ?? chat.history.map(() => ({ position: 1, count: 1 }))).map(({ position, count }) => [
            position,
            count,
          ]),
          versions,
        );
      }
      if (plainAgain) assert.equal(chat.tree, undefined, 'no version left off the path');
      assert.deepEqual(texts(restarted(chat)), path, 'the stored record shows the same path');
    });
  }
});

test('deletion names what goes: the version and everything after it', () => {
  const chat = forked();
  const b = chat.history[1].id;
  assert.equal(deletionSize(chat, b), 3);
  assert.equal(deletionSize(chat, 'none'), 0);
  const flat = plain(user('p'), reply('a'), user('q'));
  assert.equal(deletionSize(flat, '2'), 2);
  assert.equal(deleteVersion(flat, '7'), null);
  assert.equal(flat.version, undefined, 'a failed delete changes nothing');
});

test('a branch copies the path up to a message as a plain chat', () => {
  const chat = forked();
  chat.history[1].dialogueInfo = { model: 'm' };
  const copy = pathUpTo(chat, 2);
  assert.deepEqual(
    copy.map((m) => [m.content, m.id]),
    [
      ['p', undefined],
      ['b', undefined],
      ['q', undefined],
    ],
  );
  copy[1].dialogueInfo.model = 'changed';
  assert.equal(chat.history[1].dialogueInfo.model, 'm', 'a copy, not the same objects');
});

test('the newest time counts every version', () => {
  const chat = forked();
  assert.equal(newestTime(chat), 5);
  switchVersion(chat, 1, -1);
  assert.equal(newestTime(chat), 5, 'the newest message is off the path now');
  assert.equal(newestTime(plain()), 0);
  assert.equal(newestTime({ ...plain(), timestamp: 7 }), 7);
  assert.deepEqual(
    allMessages(chat).map((m) => m.content),
    ['p', 'a', 'b', 'q', 'c'],
  );
});

test('fields this module does not know travel untouched', () => {
  const chat = { ...plain(user('p'), { ...reply('a'), toolCalls: [{ name: 'x' }] }), model: 'llama', draft: 'unsent' };
  leavePath(chat, 1);
  appendMessage(chat, reply('b'));
  const back = restarted(chat);
  assert.equal(back.model, 'llama');
  assert.equal(back.draft, 'unsent');
  assert.deepEqual(back.tree.messages[0].message.toolCalls, [{ name: 'x' }]);
});

test('a stored record with versions is made sound as it is read', async (t) => {
  const cases = [
    {
      name: 'a reply that never came: the path goes on as it was left',
      record: () => {
        const chat = forked();
        leavePath(chat, 1);
        return chat;
      },
      path: ['p', 'b', 'q', 'c'],
      count: 5,
    },
    {
      name: 'a version whose parent is gone is kept as a first message',
      record: () => {
        const chat = forked();
        chat.tree.messages[0].parent = '999';
        return chat;
      },
      path: ['p', 'b', 'q', 'c'],
      count: 5,
      firstVersions: 2,
    },
    {
      name: 'versions that follow each other in a circle are kept',
      record: () => ({
        version: 2,
        name: 'x',
        history: [{ ...user('p'), id: '1' }],
        tree: {
          messages: [
            { parent: '3', message: { ...reply('a'), id: '2' } },
            { parent: '2', message: { ...reply('b'), id: '3' } },
          ],
          current: {},
        },
      }),
      path: ['p'],
      count: 3,
    },
    {
      name: 'a message listed twice, or without an id, gets an id of its own',
      record: () => ({
        version: 2,
        name: 'x',
        history: [{ ...user('p'), id: '1' }, reply('a')],
        tree: { messages: [{ parent: null, message: { ...user('p2'), id: '1' } }] },
      }),
      path: ['p', 'a'],
      count: 3,
      firstVersions: 2,
    },
  ];
  for (const { name, record, path, count, firstVersions } of cases) {
    await t.test(name, () => {
      const chat = restarted(record());
      assert.deepEqual(texts(chat), path);
      const ids = allMessages(chat).map((m) => m.id);
      assert.equal(ids.length, count, 'no message lost');
      assert.equal(new Set(ids).size, count, 'ids unique');
      if (firstVersions) assert.equal(versionsOf(chat, chat.history[0].id).count, firstVersions);
      assert.equal(JSON.stringify(restarted(chat)), JSON.stringify(chat), 'sound records read back as they are');
    });
  }
});

// The property: random sequences of what a user does, checked against a
// plain model of the tree (each message knows its children and which one is
// shown), after every step.
class Model {
  constructor() {
    this.nodes = new Map([[null, { children: [], current: null }]]);
  }
  add(parent, content) {
    this.nodes.set(content, { parent, children: [], current: null });
    const above = this.nodes.get(parent);
    above.children.push(content);
    above.current = content;
  }
  path() {
    const path = [];
    for (let at = this.nodes.get(null).current; at !== null; at = this.nodes.get(at).current) path.push(at);
    return path;
  }
  remove(content) {
    const node = this.nodes.get(content);
    const above = this.nodes.get(node.parent);
    const at = above.children.indexOf(content);
    above.children.splice(at, 1);
    if (above.current === content) above.current = above.children[at] ?? above.children[at - 1] ?? null;
    const stack = [content];
    while (stack.length > 0) {
      const each = stack.pop();
      stack.push(...this.nodes.get(each).children);
      this.nodes.delete(each);
    }
  }
  show(content) {
    const node = this.nodes.get(content);
    this.nodes.get(node.parent).current = content;
  }
}

// Places are picked among the first few messages, so that steps meet at the
// same forks often (three versions and more, deletions in the middle).
const at = fc.nat({ max: 3 });
const stepArbitrary = fc.oneof(
  fc.record({ kind: fc.constant('send') }),
  fc.record({ kind: fc.constant('regenerate'), at }),
  fc.record({ kind: fc.constant('edit'), at }),
  fc.record({ kind: fc.constant('editReply'), at }),
  fc.record({ kind: fc.constant('switch'), at, step: fc.constantFrom(-1, 1, 2) }),
  fc.record({ kind: fc.constant('delete'), at }),
  fc.record({ kind: fc.constant('restart') }),
  fc.record({ kind: fc.constant('interrupted'), at }),
);

// The chat as the page stores it after every change, in blocks small enough
// that every sequence uses them, and reads it back at a restart.
class Disk {
  items = new Map();
  blocks = new ChatBlocks({ size: 2, from: 4 });

  save(chat) {
    const { text, entries } = this.blocks.record('c', chat);
    for (const [key, value] of [...entries, ['chat', text]]) {
      if (value === null) this.items.delete(key);
      else this.items.set(key, value);
    }
  }

  read(blocks = new ChatBlocks({ size: 2, from: 4 })) {
    const chat = blocks.expand('c', JSON.parse(this.items.get('chat')), this.items);
    assert.notEqual(chat, null, 'the stored record reads');
    return upgradeChat(chat);
  }

  restart() {
    this.blocks = new ChatBlocks({ size: 2, from: 4 });
    return this.read(this.blocks);
  }
}

function run(steps) {
  let chat = plain();
  const disk = new Disk();
  disk.save(chat);
  const model = new Model();
  let made = 0;
  const next = () => `m${(made += 1)}`;
  const settings = { maxContextLength: 0, systemPrompt: 'sys', apiEndpoint: '' };
  const pick = (at, role) => {
    const places = chat.history.flatMap((m, i) => (role === undefined || m.role === role ? [i] : []));
    return places.length === 0 ? null : places[at % places.length];
  };
  const parentOf = (i) => (i === 0 ? null : chat.history[i - 1].content);
  for (const step of steps) {
    if (step.kind === 'send') {
      const [p, r] = [next(), next()];
      model.add(chat.history.at(-1)?.content ?? null, p);
      model.add(p, r);
      appendMessage(chat, user(p, made));
      appendMessage(chat, reply(r, made));
    } else if (step.kind === 'regenerate' || step.kind === 'editReply') {
      const i = pick(step.at, 'assistant');
      if (i === null) continue;
      const r = next();
      model.add(parentOf(i), r);
      if (step.kind === 'editReply') addEditedReply(chat, i, r, made);
      else {
        leavePath(chat, i);
        appendMessage(chat, reply(r, made));
      }
    } else if (step.kind === 'edit') {
      const i = pick(step.at, 'user');
      if (i === null) continue;
      const [p, r] = [next(), next()];
      model.add(parentOf(i), p);
      model.add(p, r);
      leavePath(chat, i);
      appendMessage(chat, user(p, made));
      appendMessage(chat, reply(r, made));
    } else if (step.kind === 'switch') {
      const i = pick(step.at);
      if (i === null) continue;
      const siblings = model.nodes.get(parentOf(i)).children;
      const target = siblings[siblings.indexOf(chat.history[i].content) + step.step];
      const changed = switchVersion(chat, i, step.step);
      assert.equal(changed === -1, target === undefined);
      if (target !== undefined) model.show(target);
    } else if (step.kind === 'delete') {
      const i = pick(step.at);
      if (i === null) continue;
      const content = chat.history[i].content;
      deleteVersion(chat, chat.history[i].id ?? messageIdAt(chat, i));
      model.remove(content);
    } else if (step.kind === 'restart') {
      chat = disk.restart();
    } else if (step.kind === 'interrupted') {
      // A regenerate whose reply never came: the page closed mid-turn.
      const i = pick(step.at, 'assistant');
      if (i === null) continue;
      leavePath(chat, i);
      disk.save(chat);
      chat = disk.restart();
    }
    disk.save(chat);
    const path = model.path();
    assert.deepEqual(texts(chat), path, `path after ${JSON.stringify(step)}`);
    assert.deepEqual(texts(disk.read()), path, 'the stored record agrees');
    assert.equal(JSON.stringify(disk.read()), JSON.stringify(chat), 'the stored record holds every version');
    const inBlocks = [...disk.items].flatMap(([key, text]) => (key === 'chat' ? [] : JSON.parse(text)));
    if (inBlocks.length > 0) {
      assert.deepEqual(
        inBlocks.map((m) => m.content).sort(),
        allMessages(chat)
          .map((m) => m.content)
          .sort(),
        'the blocks hold every message once, and no deleted one',
      );
    }
    assert.deepEqual(
      buildMessages(settings, chat.history)
        .slice(1)
        .map((m) => m.content),
      path,
      'the next request sends the path',
    );
    const alive = [...model.nodes.keys()].filter((key) => key !== null).sort();
    assert.deepEqual(
      allMessages(chat)
        .map((m) => m.content)
        .sort(),
      alive,
      'nothing lost that was not deleted',
    );
    const counts = pathVersions(chat);
    path.forEach((content, i) => {
      const siblings = model.nodes.get(model.nodes.get(content).parent).children;
      const shown = counts?.[i] ?? { position: 1, count: 1 };
      assert.deepEqual([shown.position, shown.count], [siblings.indexOf(content) + 1, siblings.length]);
    });
  }
}

test('random sends, regenerates, edits, switches, deletes and restarts keep screen, record and request agreed', () => {
  const runs = Number(process.env.KESTRY_PROPERTY_RUNS ?? 300);
  const seed = process.env.KESTRY_PROPERTY_SEED ? Number(process.env.KESTRY_PROPERTY_SEED) : Date.now() % 2 ** 31;
  const details = fc.check(
    fc.property(fc.array(stepArbitrary, { minLength: 10, maxLength: 60, size: 'max' }), (steps) => {
      run(steps);
    }),
    { numRuns: runs, seed },
  );
  if (details.failed) {
    throw new Error(
      `KESTRY_PROPERTY_SEED=${seed} fails after ${details.numRuns} runs:\n` +
        JSON.stringify(details.counterexample) +
        `\n${details.errorInstance?.message ?? String(details.errorInstance)}`,
    );
  }
  console.log(`${runs} cases passed, KESTRY_PROPERTY_SEED=${seed}`);
});
