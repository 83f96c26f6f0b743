'use strict';
// The workspace model without a page: normalising what storage holds, the
// visible notes of a view, labels and folders, and the version history.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const m = require('../../web/assets/app.js');

const T0 = Date.UTC(2024, 0, 10, 9, 0, 0);
const MIN3 = 180000;

function note(fields = {}) {
  return {
    id: 'n', title: 'Note', body: '', folder: 'Personal', tags: [], pinned: false, starred: false, trashed: false,
    history: [], createdAt: 1700000000000, updatedAt: 1700000000000, ...fields,
  };
}

function workspace(notes, fields = {}) {
  return { notes, folders: ['Personal', 'Work', 'Ideas'], selected: notes[0]?.id ?? null,
    filter: 'all', sort: 'recent', theme: 'light', ...fields };
}

const entry = (at, title, body) => ({ at, title, body });

describe('normaliseWorkspace', () => {
  it('anything but an object with a list of notes gives the welcome workspace, marked fresh', () => {
    for (const stored of [undefined, null, 'garbage', 42, false, [], { folders: ['X'] }, { notes: { a: 1 }, selected: 'a' }, { notes: 'list' }]) {
      const { workspace: ws, fresh } = m.normaliseWorkspace(stored, T0);
      assert.equal(fresh, true, JSON.stringify(stored));
      assert.deepEqual(ws.notes.map((n) => [n.title, n.pinned]), [['A better place for your ideas', true]]);
      assert.equal(ws.selected, ws.notes[0].id);
      assert.deepEqual(ws.folders, ['Personal', 'Work', 'Ideas']);
    }
  });

  it('keeps notes with a string id and body in stored order, drops the rest, and copies the kept ones', () => {
    const kept1 = note({ id: 'k1', body: 'one' });
    const kept2 = note({ id: 'k2', body: 'two' });
    const stored = workspace([null, 7, 'text', { id: 5, body: 'x' }, kept1, { id: 'nobody', title: 'x' }, { id: 'n', body: 3 }, kept2], { selected: 'k2' });
    const { workspace: ws, fresh } = m.normaliseWorkspace(stored, T0);
    assert.equal(fresh, false);
    assert.deepEqual(ws.notes.map((n) => n.id), ['k1', 'k2']);
    assert.equal(ws.selected, 'k2');
    assert.notEqual(ws.notes[0], kept1, 'a kept note is a copy');
    assert.deepEqual(ws.notes[0], kept1);
  });

  it('repairs folder, labels, history and folder list; keeps unknown members and unchecked values as stored', () => {
    const bare = { id: 'bare', title: 'Bare', body: 'b', extraNote: { keep: [1, 2] } };
    const odd = note({ id: 'odd', tags: 'nope', history: { not: 'a list' }, folder: 'Work', pinned: 'yes' });
    const long = note({ id: 'long', history: Array.from({ length: 20 }, (_, i) => entry(i + 1, 'E' + i, 'b')).concat([{ at: 0, title: 'T', body: 'x' }]) });
    const stored = { ...workspace([bare, odd, long]), extraWorkspace: 'kept', folders: 'nope', theme: 7, filter: 'mystery', sort: 3 };
    const { workspace: ws } = m.normaliseWorkspace(stored, T0);
    const [b, o, l] = ws.notes;
    assert.deepEqual([l.history.length, l.history[0].title, l.history.at(-1)], [15, 'E6', entry(T0, 'T', 'x')], 'histories are cleaned');
    assert.deepEqual(b, { folder: 'Personal', tags: [], id: 'bare', title: 'Bare', body: 'b', extraNote: { keep: [1, 2] }, history: [] });
    assert.deepEqual(Object.keys(b).slice(0, 2), ['folder', 'tags'], 'defaults come first, stored members after');
    assert.deepEqual([o.folder, o.tags, o.history, o.pinned], ['Work', [], [], 'yes']);
    assert.deepEqual([ws.extraWorkspace, ws.folders, ws.theme, ws.filter, ws.sort], ['kept', ['Personal', 'Work', 'Ideas'], 7, 'mystery', 3]);
  });

  it('takes every stored workspace member over the defaults; an empty folder list stays empty', () => {
    const stored = workspace([note({ id: 'a' })], { folders: [], filter: 'trash', sort: 'alpha', theme: 'dark' });
    delete stored.selected;
    const { workspace: ws } = m.normaliseWorkspace(stored, T0);
    assert.deepEqual([ws.folders, ws.filter, ws.sort, ws.theme], [[], 'trash', 'alpha', 'dark']);
  });

  describe('the selection', () => {
    const trashed = { trashed: true };
    // [case, notes, stored selection (undefined: member absent), expected]
    const cases = [
      ['naming a missing note picks the first note not in the trash',
        [note({ id: 't', ...trashed }), note({ id: 'b' }), note({ id: 'c' })], 'gone', 'b'],
      ['absent picks the first note not in the trash (the default named the discarded welcome note)',
        [note({ id: 't', ...trashed }), note({ id: 'b' })], undefined, 'b'],
      ['null picks the first note not in the trash', [note({ id: 'b' })], null, 'b'],
      ['every note in the trash leaves nothing selected', [note({ id: 't', ...trashed }), note({ id: 'u', ...trashed })], 'gone', null],
      ['no notes at all leaves nothing selected', [], 'gone', null],
      ['a selected note in the trash stays selected', [note({ id: 'b' }), note({ id: 't', ...trashed })], 't', 't'],
      ['a selection naming a dropped note picks a kept one', [{ id: 'x', body: 9 }, note({ id: 'b' })], 'x', 'b'],
    ];
    for (const [name, notes, sel, expected] of cases) {
      it(name, () => {
        const stored = workspace(notes);
        if (sel === undefined) delete stored.selected; else stored.selected = sel;
        assert.equal(m.normaliseWorkspace(stored, T0).workspace.selected, expected);
      });
    }
  });
});

describe('cleanHistory bounds a history from storage or a backup', () => {
  const valid = (n, from = 1) => Array.from({ length: n }, (_, i) => entry(1000 + from + i, 'E' + (from + i), 'b' + (from + i)));
  const titles = (list) => list.map((h) => h.title);
  // [case, stored history, expected titles]
  const cases = [
    ['twenty keep the newest fifteen', valid(20), titles(valid(15, 6))],
    ['fifteen stay', valid(15), titles(valid(15))],
    ['sixteen drop the oldest', valid(16), titles(valid(15, 2))],
    // The newest 15 hold 3 malformed entries; older valid ones are not looked at.
    ['malformed entries among the newest fifteen are skipped, not replaced',
      [...valid(5), ...valid(12, 6).slice(0, 6), null, { title: 'no body' }, { title: 1, body: 'x' }, ...valid(12, 6).slice(6)], titles(valid(12, 6))],
    // 450,000 each: five fit (2,250,000), the sixth would reach 2,700,000.
    ['the oldest are kept when the total would pass 2,500,000',
      Array.from({ length: 6 }, (_, i) => entry(100 + i, 'F' + i, String(i).repeat(450000))), ['F0', 'F1', 'F2', 'F3', 'F4']],
    ['2,500,000 exactly stays', Array.from({ length: 5 }, (_, i) => entry(100 + i, 'L' + i, 'l'.repeat(500000))), ['L0', 'L1', 'L2', 'L3', 'L4']],
    ['one character past 2,500,000 drops the entry that crosses and every later one',
      [...Array.from({ length: 4 }, (_, i) => entry(100 + i, 'P' + i, 'p'.repeat(500000))),
        entry(200, 'P4', 'p'.repeat(499999)), entry(201, 'P5', 'pp'), entry(202, 'P6', '')], ['P0', 'P1', 'P2', 'P3', 'P4']],
    ['a body above 500,000 is skipped and the entries after it still count',
      [entry(1, 'ok', 'k'.repeat(500000)), entry(2, 'skip', 's'.repeat(500001)), entry(3, 'big', 'g'.repeat(600000)), entry(4, 'after', 'a')], ['ok', 'after']],
  ];
  for (const [name, history, expected] of cases) {
    it(name, () => assert.deepEqual(titles(m.cleanHistory(history, T0)), expected));
  }

  it('dates an entry without a positive finite time at the given time and drops unknown members', () => {
    const history = [{ at: 0, title: 'zero', body: '' }, { at: -5, title: 'neg', body: '' }, { at: 'x', title: 'text', body: '' },
      { title: 'missing', body: '' }, { at: Infinity, title: 'inf', body: '' }, { at: NaN, title: 'nan', body: '' },
      { at: 123, title: 'kept', body: '', extra: true }];
    assert.deepEqual(m.cleanHistory(history, T0), [
      entry(T0, 'zero', ''), entry(T0, 'neg', ''), entry(T0, 'text', ''), entry(T0, 'missing', ''), entry(T0, 'inf', ''),
      entry(T0, 'nan', ''), entry(123, 'kept', ''),
    ]);
  });

  it('cuts titles to 300 characters and turns anything but a list into an empty one', () => {
    assert.deepEqual(m.cleanHistory([entry(5, 't'.repeat(400), 'a'), entry(6, 'u'.repeat(300), 'b')], T0).map((h) => h.title.length), [300, 300]);
    for (const value of [undefined, null, 'x', 5, { 0: entry(1, 'x', 'y') }]) assert.deepEqual(m.cleanHistory(value, T0), []);
  });
});

describe('captureRevision', () => {
  it('takes the first checkpoint at once, then none until three minutes have passed', () => {
    const n = note({ title: 'T', body: 'v0' });
    const steps = [
      // [time, body set before the capture, expected result]
      [T0, 'v0', true],
      [T0 + 1000, 'v1', false],
      [T0 + MIN3 - 1, 'v2', false],
      [T0 + MIN3, 'v3', true],
      [T0 + MIN3 + 1, 'v4', false],
      [T0 + 2 * MIN3, 'v5', true],
    ];
    for (const [at, body, expected] of steps) {
      n.body = body;
      assert.equal(m.captureRevision(n, false, at), expected, `at +${at - T0}`);
    }
    assert.deepEqual(n.history, [entry(T0, 'T', 'v0'), entry(T0 + MIN3, 'T', 'v3'), entry(T0 + 2 * MIN3, 'T', 'v5')]);
  });

  it('a forced capture ignores the interval but never repeats the newest checkpoint', () => {
    const n = note({ title: 'T', body: 'same', history: [entry(T0 - 1000, 'T', 'same')] });
    assert.equal(m.captureRevision(n, true, T0), false);
    n.title = 'Changed';
    assert.equal(m.captureRevision(n, true, T0), true);
    assert.deepEqual(n.history.at(-1), entry(T0, 'Changed', 'same'));
    n.history = [entry(T0 - 10 * MIN3, 'Changed', 'same')];
    assert.equal(m.captureRevision(n, false, T0), false, 'an unchanged note is not captured when due either');
  });

  it('keeps at most 15 checkpoints and 2,500,000 characters, dropping the oldest', () => {
    const n = note({ title: 'T', body: 'new', history: Array.from({ length: 15 }, (_, i) => entry(i + 1, 'T', 'v' + i)) });
    assert.equal(m.captureRevision(n, true, T0), true);
    assert.deepEqual([n.history.length, n.history[0].body, n.history[14].body], [15, 'v1', 'new']);

    const big = (ch) => ch.repeat(500000);
    const fat = note({ title: 'T', body: big('e'), history: ['a', 'b', 'c', 'd'].map((ch, i) => entry(i + 1, 'T', big(ch))) });
    assert.equal(m.captureRevision(fat, true, T0), true);
    assert.deepEqual(fat.history.map((h) => h.body[0]), ['a', 'b', 'c', 'd', 'e'], 'exactly 2,500,000 stays');
    fat.body = big('f');
    assert.equal(m.captureRevision(fat, true, T0 + 1), true);
    assert.deepEqual(fat.history.map((h) => h.body[0]), ['b', 'c', 'd', 'e', 'f']);
  });

  it('passes over a body above 500,000 characters, and a note that is no note', () => {
    for (const [length, expected] of [[500000, true], [500001, false]]) {
      const n = note({ body: 'x'.repeat(length) });
      assert.equal(m.captureRevision(n, true, T0), expected, String(length));
      assert.equal(m.canRestoreOver(n), expected);
    }
    assert.equal(m.captureRevision(note({ body: 5 }), true, T0), false);
    assert.equal(m.captureRevision(null, true, T0), false);
    const noList = note({ body: 'b', history: 'nope' });
    assert.equal(m.captureRevision(noList, false, T0), true);
    assert.deepEqual(noList.history, [entry(T0, 'Note', 'b')]);
  });
});

describe('visibleNotes', () => {
  const ws = workspace([
    note({ id: 'plain', title: 'plain', folder: 'Work', tags: ['x'], updatedAt: 50 }),
    note({ id: 'pinned', title: 'pinned', pinned: true, folder: 'Ideas', updatedAt: 10 }),
    note({ id: 'starred', title: 'starred', starred: true, tags: ['x', 'y'], updatedAt: 40 }),
    note({ id: 'binned', title: 'binned', trashed: true, folder: 'Work', tags: ['x'], pinned: true, starred: true, updatedAt: 90 }),
    note({ id: 'stray', title: 'stray', folder: 'Elsewhere', updatedAt: 30 }),
  ]);
  const ids = (filter, search = '', sort = 'recent') => m.visibleNotes({ ...ws, filter, sort }, search).map((n) => n.id);

  it('each view keeps its notes; the trash only in "trash", an unknown view lists like "all"', () => {
    const cases = [
      ['all', ['pinned', 'plain', 'starred', 'stray']],
      ['pinned', ['pinned']],
      ['starred', ['starred']],
      ['trash', ['binned']],
      ['folder:Work', ['plain']],
      ['folder:work', []],
      ['folder:Personal', ['starred']],
      ['tag:x', ['plain', 'starred']],
      ['tag:y', ['starred']],
      ['tag:X', []],
      ['mystery', ['pinned', 'plain', 'starred', 'stray']],
      [7, ['pinned', 'plain', 'starred', 'stray']],
    ];
    for (const [filter, expected] of cases) assert.deepEqual(ids(filter), expected, String(filter));
  });

  it('searches title, body, folder and labels, trimmed and in any case, across their joins', () => {
    const notes = workspace([
      note({ id: 'plan', title: 'Quarterly plan', body: 'Budget figures', folder: 'Work', tags: ['finance'] }),
      note({ id: 'food', title: 'Groceries', body: 'apples, pears', folder: 'Personal', tags: ['home', 'weekly'] }),
      note({ id: 'trip', title: 'Trip', body: 'Pack the tent', folder: 'Ideas', tags: [] }),
    ]);
    const cases = [
      ['work', ['plan']],
      ['  PLAN  ', ['plan']],
      ['plan budget', ['plan']],
      ['figures work finance', ['plan']],
      ['home weekly', ['food']],
      ['pears personal', ['food']],
      ['e', ['plan', 'food', 'trip']],
      ['plan  budget', []],
      ['zzz', []],
      ['', ['plan', 'food', 'trip']],
      ['   ', ['plan', 'food', 'trip']],
    ];
    for (const [query, expected] of cases) {
      assert.deepEqual(m.visibleNotes(notes, query).map((n) => n.id), expected, JSON.stringify(query));
    }
  });

  it('recent: pinned first, then newest; alpha: by title in the locale order, pinned notes without precedence; ties keep stored order', () => {
    const order = workspace([
      note({ id: 'apple', title: 'apple', updatedAt: 7 }),
      note({ id: 'Zebra', title: 'Zebra', pinned: true, updatedAt: 5 }),
      note({ id: 'same1', title: 'same', updatedAt: 9 }),
      note({ id: 'Banana', title: 'Banana', updatedAt: 8 }),
      note({ id: 'same2', title: 'same', updatedAt: 9 }),
      note({ id: 'eclair', title: 'éclair', updatedAt: 6 }),
    ]);
    const sorted = (sort) => m.visibleNotes({ ...order, sort }, '').map((n) => n.id);
    assert.deepEqual(sorted('recent'), ['Zebra', 'same1', 'same2', 'Banana', 'apple', 'eclair']);
    assert.deepEqual(sorted('newest'), sorted('recent'), 'any other order lists like recent');
    assert.deepEqual(sorted('alpha'), ['apple', 'Banana', 'eclair', 'same1', 'same2', 'Zebra']);
  });

  it('the next selection is the first visible note other than the one leaving', () => {
    const view = { ...ws, filter: 'all' };
    assert.equal(m.firstVisibleId(view, '', null), 'pinned');
    assert.equal(m.firstVisibleId(view, '', ws.notes[1]), 'plain');
    assert.equal(m.firstVisibleId(view, 'stray', ws.notes[4]), null);
  });
});

describe('labels and folders', () => {
  it('parseTags trims, lower-cases, cuts to 60, drops empties and repeats, keeps 30', () => {
    const thirty = Array.from({ length: 30 }, (_, i) => 'l' + i);
    const cases = [
      ['Work, work , ,IDEAS', ['work', 'ideas']],
      [thirty.join(','), thirty],
      [[...thirty, 'l30'].join(','), thirty],
      [[...thirty.slice(0, 29), 'L0', 'last'].join(','), [...thirty.slice(0, 29), 'last'], 'a repeat does not use up a place'],
      ['A'.repeat(60) + ',' + 'b'.repeat(61), ['a'.repeat(60), 'b'.repeat(60)]],
      ['b'.repeat(61) + ',' + 'b'.repeat(62), ['b'.repeat(60)], 'labels that differ past the cut are one label'],
      ['', []],
      [' , ,', []],
    ];
    for (const [text, expected, why] of cases) assert.deepEqual(m.parseTags(text), expected, why || text);
  });

  it('labelsInUse lists the labels of notes outside the trash once, in code-unit order', () => {
    const ws = workspace([
      note({ id: 'a', tags: ['zeta', 'Alpha', 'beta', 'émigré', '10', '9'] }),
      note({ id: 'b', tags: ['beta'] }),
      note({ id: 'c', trashed: true, tags: ['only-in-trash'] }),
      note({ id: 'd', tags: 'not a list' }),
    ]);
    assert.deepEqual(m.labelsInUse(ws), ['10', '9', 'Alpha', 'beta', 'zeta', 'émigré']);
  });

  it('folderChoices offers the workspace folders once each and the note\'s own', () => {
    const ws = workspace([], { folders: ['Personal', 'Work', 'Personal'] });
    assert.deepEqual(m.folderChoices(ws, note({ folder: 'Archive' })), ['Personal', 'Work', 'Archive']);
    assert.deepEqual(m.folderChoices(ws, note({ folder: 'Work' })), ['Personal', 'Work']);
  });

  it('addFolder trims and cuts the answer to 100 characters and refuses an exact duplicate', () => {
    const ws = workspace([], { folders: ['Work'] });
    const long = 'f'.repeat(100);
    const steps = [['   ', ''], ['  Travel  ', 'Travel'], ['travel', 'travel'], ['Travel', null], ['Work', null],
      [long, long], [long + 'g', null], ['h'.repeat(150), 'h'.repeat(100)]];
    for (const [answer, expected] of steps) assert.equal(m.addFolder(ws, answer), expected, answer);
    assert.deepEqual(ws.folders, ['Work', 'Travel', 'travel', long, 'h'.repeat(100)]);
  });

  it('templateNote files a new note in the folder being viewed, else in Personal; an unknown template is blank', () => {
    const cases = [['folder:Work', 'Work'], ['folder:', ''], ['tag:plans', 'Personal'], ['trash', 'Personal'], [null, 'Personal']];
    for (const [filter, folder] of cases) assert.equal(m.templateNote('blank', filter, '1/2/2024').folder, folder, String(filter));
    const made = m.templateNote('no such template', 'all', '1/2/2024');
    assert.deepEqual([made.title, made.body, made.tags, made.history], ['Untitled note', '', [], []]);
    assert.equal(m.templateNote('constructor', 'all', 'd').title, 'Untitled note', 'only the templates\' own names count');
    assert.match(m.templateNote('journal', 'all', '1/2/2024').body, /^# 1\/2\/2024\n/);
  });
});

describe('snapshot', () => {
  it('copies the workspace, each note, its labels and the folder list; shares each history', () => {
    const n = note({ tags: ['a'], history: [entry(1, 'T', 'b')] });
    const ws = workspace([n], { extra: { deep: 1 } });
    const copy = m.snapshot(ws);
    assert.deepEqual(copy, ws);
    assert.notEqual(copy.notes, ws.notes);
    assert.notEqual(copy.notes[0], n);
    assert.notEqual(copy.notes[0].tags, n.tags);
    assert.notEqual(copy.folders, ws.folders);
    assert.equal(copy.notes[0].history, n.history, 'histories are only ever replaced, so they are shared');
    n.title = 'changed later';
    n.tags.push('b');
    ws.folders.push('New');
    assert.deepEqual([copy.notes[0].title, copy.notes[0].tags, copy.folders.length], ['Note', ['a'], 3]);
  });
});

describe('editor preferences', () => {
  it('normalisePrefs brings stored values into range; line numbers force wrapping off', () => {
    const cases = [
      [{}, { fontSize: 14, wrap: true, lineNumbers: false }],
      [{ fontSize: 22, wrap: false }, { fontSize: 22, wrap: false, lineNumbers: false }],
      [{ fontSize: '18', wrap: 'yes', lineNumbers: 0 }, { fontSize: 18, wrap: true, lineNumbers: false }],
      [{ fontSize: 15, wrap: true, lineNumbers: 1 }, { fontSize: 14, wrap: false, lineNumbers: true }],
      [{ fontSize: null, wrap: null, lineNumbers: null }, { fontSize: 14, wrap: true, lineNumbers: false }],
    ];
    for (const [stored, expected] of cases) assert.deepEqual(m.normalisePrefs({ ...stored }), expected, JSON.stringify(stored));
  });
});

describe('writing from elsewhere', () => {
  // Ids handed out in order, so conflict copies are predictable.
  const ids = () => { let n = 0; return () => `fresh-${++n}`; };
  const W = (notes, fields) => workspace(notes, fields);
  const copyOf = (ws) => JSON.parse(JSON.stringify(ws));

  describe('mergeWorkspace: another page\'s save and this page\'s changes', () => {
    const base = W([note({ id: 'a', title: 'A', body: 'base a' }), note({ id: 'b', title: 'B', body: 'base b' })]);
    const change = (ws, id, fields) => W(ws.notes.map((n) => (n.id === id ? { ...n, ...fields } : { ...n })), ws === base ? {} : ws);
    // [case, ours, theirs, expected notes as id: body (copies as "copy of id"), expected conflicts]
    const cases = [
      ['changed there only', base, change(base, 'a', { body: 'theirs' }), { a: 'theirs', b: 'base b' }, []],
      ['changed here only', change(base, 'a', { body: 'ours' }), base, { a: 'ours', b: 'base b' }, []],
      ['changed here and there, different notes', change(base, 'a', { body: 'ours' }), change(base, 'b', { body: 'theirs' }), { a: 'ours', b: 'theirs' }, []],
      ['changed to the same text on both sides', change(base, 'a', { body: 'same' }), change(base, 'a', { body: 'same' }), { a: 'same', b: 'base b' }, []],
      ['the same note changed on both sides', change(base, 'a', { body: 'ours' }), change(base, 'a', { body: 'theirs' }),
        { a: 'theirs', b: 'base b', 'copy of a': 'ours' }, ['A']],
      ['its title changed here, its body there', change(base, 'a', { title: 'A2' }), change(base, 'a', { body: 'theirs' }),
        { a: 'theirs', b: 'base b', 'copy of a': 'base a' }, ['A2']],
      ['deleted here, untouched there', W([base.notes[1]]), base, { b: 'base b' }, []],
      ['deleted here, changed there', W([base.notes[1]]), change(base, 'a', { body: 'theirs' }), { a: 'theirs', b: 'base b' }, []],
      ['deleted there, untouched here', base, W([base.notes[1]]), { b: 'base b' }, []],
      ['deleted there, its writing changed here', change(base, 'a', { body: 'ours' }), W([base.notes[1]]), { b: 'base b', a: 'ours' }, []],
      ['new on both sides', W([...base.notes, note({ id: 'o', body: 'new here' })]), W([...base.notes, note({ id: 't', body: 'new there' })]),
        { a: 'base a', b: 'base b', t: 'new there', o: 'new here' }, []],
    ];
    for (const [name, ours, theirs, expected, conflicts] of cases) {
      it(name, () => {
        const before = [copyOf(ours), copyOf(theirs), copyOf(base)];
        const merged = m.mergeWorkspace(theirs, base, ours, ids());
        const got = merged.workspace.notes.map((n) => [n.recoverySourceId ? 'copy of ' + n.recoverySourceId : n.id, n.body]);
        assert.deepEqual(got, Object.entries(expected), 'notes in order: theirs, then new here, then copies');
        assert.deepEqual(merged.conflicts, conflicts);
        assert.deepEqual([ours, theirs, base].map(copyOf), before, 'the inputs are left as they were');
      });
    }

    it('a conflict copy is built the way a restore builds one and takes the selection with it', () => {
      const ours = change(base, 'a', { body: 'ours', tags: ['x', 'recovered-copy'], pinned: true });
      ours.selected = 'a';
      const merged = m.mergeWorkspace(change(base, 'a', { body: 'theirs' }), base, ours, ids());
      const copy = merged.workspace.notes.at(-1);
      assert.deepEqual([copy.id, copy.recoverySourceId, copy.recoveryTitle, copy.body, copy.tags, copy.pinned],
        ['fresh-1', 'a', 'A', 'ours', ['x', 'recovered-copy'], true]);
      assert.deepEqual(merged.copies, [copy]);
      assert.equal(merged.workspace.selected, 'fresh-1');
      assert.throws(() => m.mergeWorkspace(change(base, 'a', { body: 'theirs' }), base, ours, () => 'a'), /Cannot create a unique note ID/);
    });

    it('flags and folders merge member by member; this page keeps its view; the theme follows whoever changed it', () => {
      const ours = W([{ ...base.notes[0], pinned: true, updatedAt: 5 }, base.notes[1]], { folders: ['Personal', 'Work', 'Ideas', 'Mine'], filter: 'pinned', sort: 'alpha', selected: 'b' });
      const theirs = W([{ ...base.notes[0], folder: 'Work', tags: ['t'], updatedAt: 9 }, base.notes[1]], { folders: ['Personal', 'Work', 'Ideas', 'Theirs'], theme: 'dark', selected: 'a', extra: 1 });
      const merged = m.mergeWorkspace(theirs, base, ours, ids()).workspace;
      const a = merged.notes[0];
      assert.deepEqual([a.pinned, a.folder, a.tags, a.updatedAt], [true, 'Work', ['t'], 9]);
      assert.deepEqual([merged.folders, merged.filter, merged.sort, merged.selected, merged.theme, merged.extra],
        [['Personal', 'Work', 'Ideas', 'Theirs', 'Mine'], 'pinned', 'alpha', 'b', 'dark', 1]);
      assert.equal(m.mergeWorkspace(theirs, base, { ...ours, theme: 'light' }, ids()).workspace.theme, 'dark');
      assert.equal(m.mergeWorkspace({ ...theirs, theme: 'light' }, base, { ...ours, theme: 'dark' }, ids()).workspace.theme, 'dark');
    });

    it('a page that started fresh counts its untouched welcome note as stored, so it never duplicates', () => {
      const fresh = m.defaultApp();
      const merged = m.mergeWorkspace(base, m.snapshot(fresh), fresh, ids()).workspace;
      assert.deepEqual(merged.notes.map((n) => n.id), ['a', 'b']);
    });
  });

  describe('addNotesBack: notes from a copy the workspace never saw, the way a restore adds them', () => {
    const welcome = m.defaultApp().notes[0];
    const held = note({ id: 'h', title: 'Held', body: 'same' });
    const madeCopy = note({ id: 'c1', title: 'Old', body: 'copied', recoverySourceId: 'x', recoveryTitle: 'Old' });
    // [case, incoming note, what joins (id, body) or nothing]
    const cases = [
      ['already held under its id', note({ id: 'h', title: 'Held', body: 'same' }), null],
      ['already kept as a conflict copy', note({ id: 'x', title: 'Old', body: 'copied' }), null],
      ['an untouched welcome note', { ...welcome, id: 'w' }, null],
      ['not a note record', { id: 5, title: 'x', body: 'y' }, null],
      ['its id free', note({ id: 'new', body: 'brand new' }), ['new', 'brand new', false]],
      ['its id holding other writing', note({ id: 'h', title: 'Held', body: 'changed' }), ['fresh-1', 'changed', true]],
    ];
    for (const [name, incoming, joins] of cases) {
      it(name, () => {
        const ws = W([held, madeCopy]);
        const result = m.addNotesBack(ws, [incoming], ids());
        const added = ws.notes.slice(2);
        assert.deepEqual(added.map((n) => [n.id, n.body, n.recoverySourceId === incoming.id]), joins ? [joins] : []);
        assert.deepEqual(result, { added: joins ? 1 : 0, conflicts: joins && joins[2] ? 1 : 0 });
        if (joins && joins[2]) assert.deepEqual(added[0].tags, ['recovered-copy']);
      });
    }
  });

  describe('recoverLeftovers: what start-up finds besides the workspace', () => {
    const stored = () => W([note({ id: 'a', title: 'A', body: 'stored', history: [] }), note({ id: 'b', title: 'B', body: 'b' })]);
    const record = (page, base, notes, at = 1) => ({ page, base, at, notes });

    it('unsaved edits of the page that made the stored workspace take the notes\' places; the replaced text stays as a version', () => {
      for (const [stamp, base] of [['P.3', 'X.9'], ['X.9', 'X.9'], [null, null]]) {
        const ws = stored();
        const edits = [{ id: 'a', title: 'A', body: 'stored and more', updatedAt: T0 }, { id: 'n', title: 'New', body: 'typed', updatedAt: T0 }];
        assert.equal(m.recoverLeftovers(ws, { stamp, orphan: null, pending: [record('P', base, edits)] }, ids(), T0), 2, String(stamp));
        assert.deepEqual(ws.notes.map((n) => [n.id, n.body]), [['a', 'stored and more'], ['b', 'b'], ['n', 'typed']]);
        assert.deepEqual(ws.notes[0].history.map((h) => h.body), ['stored']);
      }
    });

    it('edits of a page another page has saved over since come back beside the stored notes', () => {
      const ws = stored();
      const edits = [{ id: 'a', title: 'A', body: 'older edit', updatedAt: T0 }];
      assert.equal(m.recoverLeftovers(ws, { stamp: 'Q.1', orphan: null, pending: [record('P', 'X.9', edits)] }, ids(), T0), 1);
      assert.deepEqual(ws.notes.map((n) => [n.id, n.body, n.recoverySourceId]), [['a', 'stored', undefined], ['b', 'b', undefined], ['fresh-1', 'older edit', 'a']]);
    });

    it('of notes kept apart, those changed since the copy began come back (all of them where it has no beginning)', () => {
      const apart = [note({ id: 'a', title: 'A', body: 'old copy', updatedAt: 50 }), note({ id: 'k', title: 'K', body: 'written then', updatedAt: 150 })];
      for (const [since, ids_] of [[100, ['a', 'b', 'k']], [null, ['a', 'b', 'fresh-1', 'k']]]) {
        const ws = stored();
        assert.equal(m.recoverLeftovers(ws, { stamp: 'X.1', orphan: { since, notes: apart }, pending: [] }, ids(), T0), ids_.length - 2);
        assert.deepEqual(ws.notes.map((n) => n.id).sort(), ids_, String(since));
      }
    });
  });
});
