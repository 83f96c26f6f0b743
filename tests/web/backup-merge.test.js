'use strict';
// The restore planner: what it adds, skips and copies, how it builds each
// note, its refusals, and that planning the same backup again after applying
// it adds nothing.
const { describe, it, before } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');

const { plan } = require(path.join(__dirname, '../../web/assets/backup-merge.js'));

let sizedNotes;
let prng;
before(async () => {
  ({ sizedNotes } = await import('../support/backup-workspace.mjs'));
  ({ prng } = await import('../support/prng.mjs'));
});

const DAY = 86400000;
const NOW = Date.UTC(2025, 0, 15, 12);
const M = {
  args: 'Invalid restore arguments.',
  tooMany: 'Too many notes. Split the backup into smaller files.',
  invalid: 'Backup contains invalid note data.',
  noId: 'Cannot create a unique note ID.',
};

// Planning reads the current time once; tests fix it.
function at(time, fn) {
  const real = Date.now;
  Date.now = () => time;
  try {
    return fn();
  } finally {
    Date.now = real;
  }
}
function counter(prefix = 'fresh') {
  let n = 0;
  const createId = () => `${prefix}-${(n += 1)}`;
  createId.calls = () => n;
  return createId;
}
function planAt(current, incoming, folders = [], createId = counter()) {
  return at(NOW, () => plan(current, incoming, folders, createId));
}
function thrown(fn) {
  try {
    fn();
  } catch (e) {
    return [e.constructor.name, e.message];
  }
  return 'planned';
}
// The restore's confirmed step, without the history clean-up of the main script.
function apply(workspace, result) {
  for (const folder of result.newFolders) if (!workspace.folders.includes(folder)) workspace.folders.push(folder);
  workspace.notes.push(...result.additions);
}
const local = (id, title, body, extra = {}) => ({
  id, title, body, folder: 'Personal', tags: [], pinned: false, starred: false, trashed: false, history: [], createdAt: 1, updatedAt: 2, ...extra,
});

describe('plan refuses', () => {
  it('wrong argument types with a type error', () => {
    const id = counter();
    for (const args of [[null, [], [], id], [[], {}, [], id], [[], [], 'Work', id], [[], [], [], 'genId'], [[], [], []]]) {
      assert.deepEqual(thrown(() => plan(...args)), ['TypeError', M.args]);
    }
  });

  it('more than 10,000 notes in all, even when every backup note would be skipped', () => {
    const current = sizedNotes(5000, 3);
    assert.equal(planAt(current, sizedNotes(5000, 3)).skipped, 5000);
    assert.deepEqual(thrown(() => planAt(current, sizedNotes(5001, 3))), ['Error', M.tooMany]);
    assert.deepEqual(thrown(() => planAt([], sizedNotes(10001, 3))), ['Error', M.tooMany]);
    assert.equal(planAt([], sizedNotes(10000, 3)).additions.length, 10000);
  });

  it('any invalid entry, even after valid ones', () => {
    const fine = { id: 'a', title: 'T', body: 'B' };
    const limit = 'x'.repeat(1048576);
    assert.equal(planAt([], [{ title: '', body: limit }]).additions[0].body, limit);
    for (const bad of [null, undefined, 7, 'note', { title: 'T' }, { body: 'B' }, { title: 1, body: 'B' }, { title: 'T', body: null },
      { title: '', body: limit + 'x' }]) {
      assert.deepEqual(thrown(() => planAt([], [fine, bad])), ['Error', M.invalid], JSON.stringify(bad)?.slice(0, 40));
    }
  });

  it('after 20 unusable ids, and takes the first usable one before that', () => {
    const taken = local('taken', 'Local', 'local');
    const conflict = { id: 'taken', title: 'Backup', body: 'other' };
    const bad = ['', 'has space', 'x'.repeat(129), 42, null, 'taken', 'ünï'];
    let calls = 0;
    const flaky = () => (calls += 1) <= 19 ? bad[calls % bad.length] : 'good-id';
    assert.equal(planAt([taken], [conflict], [], flaky).additions[0].id, 'good-id');
    assert.equal(calls, 20);
    calls = 0;
    const hopeless = () => bad[(calls += 1) % bad.length];
    assert.deepEqual(thrown(() => planAt([taken], [conflict], [], hopeless)), ['Error', M.noId]);
    assert.equal(calls, 20);
  });
});

describe('plan builds each addition', () => {
  it('with the members in order and every value normalised', () => {
    const tags40 = Array.from({ length: 40 }, (_, i) => `t${i}`);
    const cases = [
      // [entry, expected members (others as the defaults below)]
      [{ id: 'a', title: 'T', body: 'B' }, {}],
      [{ id: 'a', title: 'x'.repeat(400), body: 'B' }, { title: 'x'.repeat(300) }],
      [{ id: 'a', title: 'T', body: 'B', folder: 'Work' }, { folder: 'Work' }],
      [{ id: 'a', title: 'T', body: 'B', folder: 'f'.repeat(150) }, { folder: 'f'.repeat(100) }],
      [{ id: 'a', title: 'T', body: 'B', folder: '' }, {}],
      [{ id: 'a', title: 'T', body: 'B', folder: 0 }, {}],
      [{ id: 'a', title: 'T', body: 'B', folder: 7 }, { folder: '7' }],
      [{ id: 'a', title: 'T', body: 'B', folder: { toString: 'x' } }, {}],
      [{ id: 'a', title: 'T', body: 'B', tags: ['Home', 'Home', 5, 'Work ', null] }, { tags: ['Home', 'Work '] }],
      [{ id: 'a', title: 'T', body: 'B', tags: tags40 }, { tags: tags40.slice(0, 30) }],
      [{ id: 'a', title: 'T', body: 'B', tags: ['y'.repeat(70), 'y'.repeat(60) + 'z', 'b'] }, { tags: ['y'.repeat(60), 'b'] }],
      [{ id: 'a', title: 'T', body: 'B', tags: 'Home' }, {}],
      [{ id: 'a', title: 'T', body: 'B', pinned: 'yes', starred: 1, trashed: {} }, { pinned: true, starred: true, trashed: true }],
      [{ id: 'a', title: 'T', body: 'B', pinned: 0, starred: '', trashed: null }, {}],
      [{ id: 'a', title: 'T', body: 'B', history: [{ junk: true }] }, { history: [{ junk: true }] }],
      [{ id: 'a', title: 'T', body: 'B', history: 'old' }, {}],
      [{ id: 'a', title: 'T', body: 'B', createdAt: 1000, updatedAt: 2000 }, { createdAt: 1000, updatedAt: 2000 }],
      [{ id: 'a', title: 'T', body: 'B', createdAt: NOW + DAY, updatedAt: NOW + DAY + 1 }, { createdAt: NOW + DAY, updatedAt: NOW + DAY }],
      [{ id: 'a', title: 'T', body: 'B', createdAt: NOW + 2 * DAY }, {}],
      [{ id: 'a', title: 'T', body: 'B', createdAt: 500, updatedAt: 'soon' }, { createdAt: 500, updatedAt: 500 }],
      [{ id: 'a', title: 'T', body: 'B', createdAt: 0, updatedAt: -5 }, {}],
      [{ id: 'a', title: 'T', body: 'B', createdAt: '1000', updatedAt: Infinity }, {}],
      [{ id: 'a', title: 'T', body: 'B', extra: 'dropped', recoveryTitle: 'no source' }, {}],
    ];
    for (const [entry, expected] of cases) {
      const result = planAt([], [entry]);
      const note = {
        id: 'a', title: 'T', body: 'B', folder: 'Personal', tags: [], pinned: false, starred: false, trashed: false, history: [],
        createdAt: NOW, updatedAt: NOW, ...expected,
      };
      assert.deepEqual(result.additions, [note], JSON.stringify(entry).slice(0, 90));
      assert.deepEqual(Object.keys(result.additions[0]), Object.keys(note));
    }
  });

  it('takes the history list as it is, to be bounded when the restore is confirmed', () => {
    const history = [{ at: 1, title: 'old', body: 'x' }];
    assert.equal(planAt([], [{ id: 'a', title: 'T', body: 'B', history }]).additions[0].history, history);
  });

  it('lists new folders once, in order of first use, leaving out those the workspace has', () => {
    const result = planAt([], [
      { title: '1', body: '', folder: 'Travel' }, { title: '2', body: '', folder: 'Work' }, { title: '3', body: '', folder: 'Travel' },
      { title: '4', body: '', folder: 'f'.repeat(150) }, { title: '5', body: '' }, { title: '6', body: '', folder: [] },
    ], ['Work']);
    assert.deepEqual(result.newFolders, ['Travel', 'f'.repeat(100), 'Personal']);
    assert.equal(result.additions[5].folder, '', 'a folder that is empty as text is not listed');
  });
});

describe('plan decides what to add', () => {
  const mine = local('shared', 'Title', 'Body', { folder: 'Work', tags: ['mine'], pinned: true });
  const cases = [
    ['a backup without any of the workspace ids adds every note with its own id',
      [mine], [{ id: 'n1', title: 'A', body: 'a' }, { id: 'n2', title: 'B', body: 'b' }],
      { ids: ['n1', 'n2'], skipped: 0, conflicts: 0 }],
    ['same id and writing with another folder, labels and state is already restored',
      [mine], [{ id: 'shared', title: 'Title', body: 'Body', folder: 'Other', tags: ['x'], pinned: false, createdAt: 9 }],
      { ids: [], skipped: 1, conflicts: 0 }],
    ['same id and writing, title cut to 300 characters on both sides',
      [local('long', 'L'.repeat(300), 'b')], [{ id: 'long', title: 'L'.repeat(350), body: 'b' }],
      { ids: [], skipped: 1, conflicts: 0 }],
    ['same id with another body becomes a conflict copy',
      [mine], [{ id: 'shared', title: 'Title', body: 'Changed', tags: ['theirs'] }],
      { ids: ['fresh-1'], skipped: 0, conflicts: 1, copy: { recoverySourceId: 'shared', recoveryTitle: 'Title', tags: ['theirs', 'recovered-copy'] } }],
    ['same id with another title becomes a conflict copy',
      [mine], [{ id: 'shared', title: 'Renamed', body: 'Body' }],
      { ids: ['fresh-1'], skipped: 0, conflicts: 1, copy: { recoverySourceId: 'shared', recoveryTitle: 'Renamed', tags: ['recovered-copy'] } }],
    ['a conflict copy keeps the label once and does not show it past 30 labels',
      [mine], [{ id: 'shared', title: 'T2', body: 'x', tags: ['recovered-copy', 'a'] }, { id: 'shared', title: 'T3', body: 'y', tags: Array.from({ length: 30 }, (_, i) => `l${i}`) }],
      { ids: ['fresh-1', 'fresh-2'], skipped: 0, conflicts: 2, tags: [['recovered-copy', 'a'], Array.from({ length: 30 }, (_, i) => `l${i}`)] }],
    ['two entries with one id and one writing: the second is skipped',
      [], [{ id: 'dup', title: 'T', body: 'B' }, { id: 'dup', title: 'T', body: 'B' }],
      { ids: ['dup'], skipped: 1, conflicts: 0 }],
    ['two entries with one id and different writing: the second is a conflict copy of the first',
      [], [{ id: 'dup', title: 'T', body: 'B' }, { id: 'dup', title: 'T', body: 'B2' }],
      { ids: ['dup', 'fresh-1'], skipped: 0, conflicts: 1 }],
    ['entries without a usable id are skipped when the writing exists, trash included',
      [local('t', 'Gone', 'to trash', { trashed: true })],
      [{ id: 'x'.repeat(129), title: 'Gone', body: 'to trash' }, { id: 'has space', title: 'Gone', body: 'to trash' }, { id: 12, title: 'Gone', body: 'to trash' },
        { id: '', title: 'Gone', body: 'to trash' }, { title: 'Gone', body: 'to trash' }],
      { ids: [], skipped: 5, conflicts: 0 }],
    ['entries without a usable id get a fresh id when the writing is new; one made earlier in the plan counts',
      [local('t', 'Gone', 'to trash')], [{ id: 5, title: 'Gone', body: 'elsewhere' }, { id: 'a b', title: 'Gone', body: 'elsewhere' }],
      { ids: ['fresh-1'], skipped: 1, conflicts: 0 }],
    ['an id of 128 allowed characters is kept',
      [], [{ id: 'A-_9'.repeat(32), title: 'T', body: 'B' }],
      { ids: ['A-_9'.repeat(32)], skipped: 0, conflicts: 0 }],
    ['a backup note with an id but the same writing as another local note is still added',
      [local('other', 'T', 'B')], [{ id: 'new', title: 'T', body: 'B' }],
      { ids: ['new'], skipped: 0, conflicts: 0 }],
    ['a conflict copy carried over from an earlier restore stays marked when its source is absent',
      [], [{ id: 'copy', title: 'T', body: 'B', recoverySourceId: 'src', recoveryTitle: 'T' }],
      { ids: ['copy'], skipped: 0, conflicts: 0, carried: true, copy: { recoverySourceId: 'src', recoveryTitle: 'T', tags: [] } }],
    ['an empty backup adds nothing',
      [mine], [],
      { ids: [], skipped: 0, conflicts: 0 }],
  ];
  for (const [name, current, incoming, expected] of cases) {
    it(name, () => {
      const before = JSON.stringify(current);
      const result = planAt(current, incoming);
      assert.deepEqual(result.additions.map((n) => n.id), expected.ids);
      assert.equal(result.skipped, expected.skipped);
      assert.equal(result.conflicts, expected.conflicts);
      if (expected.copy) {
        const note = result.additions[result.additions.length - 1];
        assert.deepEqual(
          { recoverySourceId: note.recoverySourceId, recoveryTitle: note.recoveryTitle, tags: note.tags }, expected.copy);
        assert.deepEqual(Object.keys(note).slice(-2), ['recoverySourceId', 'recoveryTitle']);
      }
      if (expected.tags) assert.deepEqual(result.additions.map((n) => n.tags), expected.tags);
      const marked = result.additions.filter((n) => n.recoverySourceId !== undefined).length;
      assert.equal(marked, expected.conflicts + (expected.carried ? 1 : 0), 'only conflict copies are marked');
      assert.equal(JSON.stringify(current), before, 'workspace notes are never changed');
      // Planning again after applying adds nothing.
      const workspace = { notes: current.slice(), folders: [] };
      apply(workspace, result);
      const again = planAt(workspace.notes, incoming);
      assert.deepEqual([again.additions.length, again.skipped], [0, incoming.length]);
    });
  }
});

describe('restoring again', () => {
  it('after a local edit adds one conflict copy, then nothing; a note deleted for good comes back with its id', () => {
    const backup = [{ id: 'n1', title: 'Plan', body: 'v1' }, { id: 'n2', title: 'List', body: 'milk' }];
    const workspace = { notes: [], folders: ['Personal'] };
    apply(workspace, planAt(workspace.notes, backup, workspace.folders));
    workspace.notes[0] = { ...workspace.notes[0], body: 'v2 edited here' };

    const first = planAt(workspace.notes, backup, workspace.folders);
    assert.deepEqual([first.additions.length, first.conflicts, first.skipped], [1, 1, 1]);
    assert.equal(first.additions[0].recoverySourceId, 'n1');
    apply(workspace, first);
    const second = planAt(workspace.notes, backup, workspace.folders);
    assert.deepEqual([second.additions.length, second.skipped], [0, 2]);

    // The conflict copy edited: the next restore makes another one.
    const editedCopy = workspace.notes.slice();
    editedCopy[2] = { ...editedCopy[2], body: 'v1 and more' };
    assert.equal(planAt(editedCopy, backup, workspace.folders, counter('again')).conflicts, 1);

    workspace.notes.splice(1, 1);
    const back = planAt(workspace.notes, backup, workspace.folders);
    assert.deepEqual(back.additions.map((n) => n.id), ['n2']);
  });

  it('adds nothing for any mix of ids, duplicates, conflicts and id-less notes', () => {
    for (let seed = 1; seed <= 25; seed += 1) {
      const rnd = prng(seed);
      const pick = (list) => list[Math.floor(rnd() * list.length)];
      const titles = ['', 'A', 'B', 'Shopping', 'x'.repeat(310)];
      const bodies = ['', 'one', 'two', 'three\nlines', 'y'.repeat(20000), 'z'.repeat(20000)];
      const ids = ['n1', 'n2', 'n3', 'n4', 'bad id', 7, undefined, 'x'.repeat(129)];
      const note = () => ({ id: pick(ids), title: pick(titles), body: pick(bodies), recoverySourceId: rnd() < 0.2 ? pick(ids) : undefined, recoveryTitle: pick(titles) });
      const workspace = { notes: Array.from({ length: Math.floor(rnd() * 8) }, note), folders: [] };
      const backup = Array.from({ length: 1 + Math.floor(rnd() * 12) }, note);
      const createId = counter(`s${seed}`);
      const first = at(NOW, () => plan(workspace.notes, backup, workspace.folders, createId));
      assert.equal(first.additions.length + first.skipped, backup.length, `seed ${seed}`);
      apply(workspace, first);
      const again = at(NOW, () => plan(workspace.notes, backup, workspace.folders, createId));
      assert.deepEqual([again.additions.length, again.skipped], [0, backup.length], `seed ${seed}`);
      const added = first.additions.map((n) => n.id);
      assert.equal(new Set(added).size, added.length, `seed ${seed}: ids are unique`);
    }
  });

  it('tells apart many long bodies of one length that differ in one character', () => {
    const base = 'w'.repeat(20000);
    const backup = Array.from({ length: 300 }, (_, i) => ({ title: 'Same', body: base.slice(0, i) + 'v' + base.slice(i + 1) }));
    const first = planAt([], backup, [], counter('first'));
    assert.equal(first.additions.length, 300);
    const again = planAt(first.additions, backup, [], counter('again'));
    assert.deepEqual([again.additions.length, again.skipped], [0, 300]);
    // Changed bodies of the same length under the restored ids: conflict copies, found again next time.
    const changed = backup.map((n, i) => ({ ...n, id: first.additions[i].id, body: n.body.slice(1) + '!' }));
    const copies = planAt(first.additions, changed, [], counter('copy'));
    assert.equal(copies.conflicts, 300);
    const copiesAgain = planAt(first.additions.concat(copies.additions), changed, [], counter('later'));
    assert.deepEqual([copiesAgain.additions.length, copiesAgain.skipped], [0, 300]);
  });
});
