'use strict';
// The main script's page-free backup rules: what a backup holds, its file
// names, and how a confirmed restore plan joins the workspace.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');

const A = require(path.join(__dirname, '../../web/assets/app.js'));
const { plan } = require(path.join(__dirname, '../../web/assets/backup-merge.js'));

const AT = Date.UTC(2024, 4, 1, 23, 59, 59, 999);
const entry = (i, extra = {}) => ({ at: 1000 + i, title: `v${i}`, body: `body ${i}`, ...extra });

test('a backup holds shallow copies with bounded histories, members in the note\'s own order', () => {
  const loaded = { folder: 'Work', tags: ['a'], id: 'n1', title: 'T', body: 'B', history: Array.from({ length: 20 }, (_, i) => entry(i)), extra: 'kept' };
  const fresh = { id: 'n2', title: 'U', body: 'C', folder: 'Personal', tags: [], history: [entry(0, { at: 0 }), { title: 5 }, entry(1, { title: 'x'.repeat(400) })] };
  const noHistory = { id: 'n3', title: 'V', body: 'D' };
  const workspace = { notes: [loaded, fresh, noHistory], folders: ['Personal', 'Work'] };
  const { notes, folders } = A.backupContents(workspace, AT);
  assert.deepEqual(Object.keys(notes[0]), Object.keys(loaded));
  assert.deepEqual(Object.keys(notes[2]), ['id', 'title', 'body', 'history']);
  assert.deepEqual(notes[0].history.map((h) => h.title), Array.from({ length: 15 }, (_, i) => `v${i + 5}`));
  assert.deepEqual(notes[1].history, [{ at: AT, title: 'v0', body: 'body 0' }, { at: 1001, title: 'x'.repeat(300), body: 'body 1' }]);
  assert.deepEqual(notes[2].history, []);
  assert.equal(notes[0].extra, 'kept');
  assert.notEqual(notes[0], loaded);
  assert.equal(loaded.history.length, 20, 'the workspace keeps its notes as they are');
  assert.deepEqual(folders, workspace.folders);
  assert.notEqual(folders, workspace.folders);
});

test('file names carry the UTC date', () => {
  assert.equal(A.backupFileName('orvane-notepad-backup-', AT), 'orvane-notepad-backup-2024-05-01.json');
  assert.equal(A.backupFileName('orvane-notepad-encrypted-', AT + 1), 'orvane-notepad-encrypted-2024-05-02.json');
});

test('a confirmed plan appends its notes in order with bounded histories, and only the folders still missing', () => {
  const mine = { id: 'mine', title: 'M', body: 'm' };
  const workspace = { notes: [mine], folders: ['Personal'] };
  const incoming = [
    { id: 'a', title: 'A', body: 'a', folder: 'Travel', history: Array.from({ length: 18 }, (_, i) => entry(i)) },
    { id: 'b', title: 'B', body: 'b', folder: 'Work', history: [entry(0, { at: -1 })] },
  ];
  const planned = plan(workspace.notes, incoming, workspace.folders, () => 'x');
  workspace.folders.push('Work'); // added between planning and confirming
  A.applyRestorePlan(workspace, planned, AT);
  assert.deepEqual(workspace.notes.map((n) => n.id), ['mine', 'a', 'b']);
  assert.equal(workspace.notes[0], mine);
  assert.deepEqual(mine, { id: 'mine', title: 'M', body: 'm' });
  assert.deepEqual(workspace.notes[1].history.map((h) => h.title), Array.from({ length: 15 }, (_, i) => `v${i + 3}`));
  assert.deepEqual(workspace.notes[2].history, [{ at: AT, title: 'v0', body: 'body 0' }]);
  assert.deepEqual(workspace.folders, ['Personal', 'Work', 'Travel']);
});
