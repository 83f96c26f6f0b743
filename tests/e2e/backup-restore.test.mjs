// Restoring backups through the import pipeline: the preview and its
// answer, conflict copies, idempotence, encrypted files, failures that leave
// the workspace as it was, a save that fails after the restore, and a whole
// workspace backed up and restored into an empty one.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup } from './harness.mjs';
import { workspace, savedWorkspace } from './workspace-seed.mjs';
import { storageInit } from './storage-faults.mjs';
import { richWorkspace } from '../support/backup-workspace.mjs';
import { outsideDigest, outsideSeal } from '../support/backup-outside.mjs';
import {
  answerDialogs, watchPage, openBackupWorkspace, settingsButton, downloaded, fileOf, toasts, clearToasts, waitToast,
  dialogOpened, passphraseDialog, submitPassphrase,
} from './backup-helpers.mjs';

let env;
before(async () => { env = await setup(); });
after(async () => { await env?.close(); });

const PASS = 'correct horse battery';
const local = (id, title, body, extra = {}) => ({
  id, title, body, folder: 'Personal', tags: [], pinned: false, starred: false, trashed: false, history: [],
  createdAt: 1700000000000, updatedAt: 1700000000000, ...extra,
});
const signed = (notes, folders = ['Personal']) => ({
  format: 'orvane-notepad', version: 2, exportedAt: '2024-05-01T00:00:00.000Z', author: 'x', notes, folders,
  integrity: { algorithm: 'SHA-256', digest: outsideDigest(notes, folders) },
});
const choose = (page, files) => page.setInputFiles('#importFile', Array.isArray(files) ? files : [files]);
// The workspace as the page holds it: its pending save completed.
const saved = savedWorkspace;

test('a declined preview changes nothing; an accepted one adds notes and their folders; the same file again adds nothing', async () => {
  const { page, context, dialogs, dialogCount, answer } = await openBackupWorkspace(env, workspace([local('mine', 'Mine', 'kept')]));
  const file = fileOf('backup.json', JSON.stringify(signed([
    { id: 'mine', title: 'Mine', body: 'kept', folder: 'Elsewhere', pinned: true },
    { id: 'b1', title: 'Trip', body: 'pack', folder: 'Travel', tags: ['Todo', 'Todo'], createdAt: 1600000000000 },
    { id: 'b2', title: 'List', body: 'milk' },
  ], ['Personal', 'Unused'])));
  const before = await saved(page);

  await choose(page, file);
  await dialogCount(1);
  assert.deepEqual(dialogs[0], {
    type: 'confirm',
    message: 'Backup: 3 notes (integrity checked).\nNew notes: 2. Already here: 1. Conflicting versions saved separately: 0.\n\n'
      + 'Import 2 notes? Your existing notes will not be changed.',
  });
  assert.deepEqual(await saved(page), before);
  assert.deepEqual(await toasts(page), []);

  answer(true);
  const started = Date.now();
  await choose(page, file);
  await waitToast(page, 'Imported 2 notes.');
  assert.deepEqual(await toasts(page), ['Restored 2 notes (0 conflict copies; 1 skipped).', 'Imported 2 notes.']);
  assert.deepEqual(await page.evaluate(() => [document.getElementById('importFile').value, document.getElementById('importDialog').open]), ['', false]);
  const restored = await saved(page);
  assert.deepEqual(restored.notes[0], before.notes[0], 'the note already here keeps its folder and state');
  assert.deepEqual(restored.notes.slice(1).map((n) => [n.id, n.folder, n.tags, n.createdAt, n.updatedAt === n.createdAt]),
    [['b1', 'Travel', ['Todo'], 1600000000000, true], ['b2', 'Personal', [], restored.notes[2].createdAt, true]]);
  assert.ok(restored.notes[2].createdAt >= started, 'a note without a time gets the time of the restore');
  assert.deepEqual(restored.folders, ['Personal', 'Work', 'Ideas', 'Travel']);
  assert.deepEqual([restored.selected, restored.filter], ['b2', 'all']);

  await clearToasts(page);
  await choose(page, file);
  await waitToast(page, 'Backup already restored. 3 duplicates skipped.');
  assert.equal(dialogs.length, 2, 'no preview when nothing would be added');
  assert.deepEqual(await saved(page), restored);
  await context.close();
});

test('a backup note whose id holds other writing here is added beside it as a conflict copy, once', async () => {
  const mine = local('shared', 'Plan', 'edited here', { tags: ['mine'] });
  const { page, context, dialogs, answer } = await openBackupWorkspace(env, workspace([mine]));
  const file = fileOf('old.json', JSON.stringify(signed([{ id: 'shared', title: 'Plan', body: 'as it was', tags: ['old'] }])));
  answer(true);
  await choose(page, file);
  await waitToast(page, 'Imported 1 note.');
  assert.deepEqual(await toasts(page), ['Restored 1 notes (1 conflict copies; 0 skipped).', 'Imported 1 note.']);
  const ws = await saved(page);
  assert.deepEqual(ws.notes[0], mine);
  const copy = ws.notes[1];
  assert.match(copy.id, /^[A-Za-z0-9_-]{1,128}$/);
  assert.notEqual(copy.id, 'shared');
  assert.deepEqual([copy.title, copy.body, copy.recoverySourceId, copy.recoveryTitle, copy.tags], ['Plan', 'as it was', 'shared', 'Plan', ['old', 'recovered-copy']]);
  assert.equal(ws.selected, copy.id);

  await choose(page, file);
  await waitToast(page, 'Backup already restored. 1 duplicates skipped.');
  assert.equal(dialogs.length, 1);
  assert.equal((await saved(page)).notes.length, 2);
  await context.close();
});

test('an encrypted backup: a wrong passphrase or a closed dialog adds nothing, the next file still imports; the right one restores', async () => {
  const { page, context, answer } = await openBackupWorkspace(env, workspace([]));
  const locked = fileOf('locked.json', JSON.stringify(outsideSeal(JSON.stringify(signed([{ id: 'e1', title: 'Secret', body: 'inside' }])), PASS)));
  await choose(page, [locked, locked, fileOf('after.txt', 'after')]);
  await dialogOpened(page);
  const dialog = await passphraseDialog(page);
  assert.deepEqual([dialog.title, dialog.repeatShown], ['Unlock encrypted backup', false]);
  await submitPassphrase(page, PASS + 'x', null);
  await waitToast(page, 'Cannot import locked.json: Incorrect passphrase or damaged encrypted file.');
  // The second request ends with the dialog closed by the browser, without a cancel event.
  await dialogOpened(page);
  await page.evaluate(() => document.getElementById('vaultDialog').close());
  await waitToast(page, 'Imported 1 note.');
  assert.deepEqual(await toasts(page), ['Cannot import locked.json: Incorrect passphrase or damaged encrypted file.', 'Imported 1 note.']);
  assert.deepEqual((await saved(page)).notes.map((n) => n.body), ['after']);

  answer(true);
  await choose(page, locked);
  await dialogOpened(page);
  await submitPassphrase(page, PASS, null);
  await waitToast(page, 'Restored 1 notes (0 conflict copies; 0 skipped).');
  await waitToast(page, 'Imported 1 note.');
  assert.deepEqual((await saved(page)).notes.map((n) => [n.title, n.body]), [['after', 'after'], ['Secret', 'inside']]);
  await context.close();
});

test('every failing backup leaves the workspace as it was, and the other files of the same choice still import', async () => {
  const mine = local('mine', 'Mine', 'kept');
  const { page, context, dialogs } = await openBackupWorkspace(env, workspace([mine]));
  const tampered = signed([{ id: 't', title: 'T', body: 'original' }]);
  tampered.notes[0].body = 'changed';
  const crowded = { format: 'orvane-notepad', notes: Array.from({ length: 10000 }, (_, i) => ({ id: `c${i}`, title: '', body: `${i}` })) };
  const files = [
    fileOf('one.txt', 'first'),
    fileOf('text.json', 'not json {'),
    fileOf('tampered.json', JSON.stringify(tampered)),
    fileOf('untitled.json', JSON.stringify({ format: 'orvane-notepad', version: 1, notes: [{ id: 'u', body: 'no title' }] })),
    fileOf('future.json', JSON.stringify({ format: 'orvane-notepad', version: 3, notes: [] })),
    fileOf('crowded.json', JSON.stringify(crowded)),
    fileOf('other.json', JSON.stringify({ format: 'orvane-notepad-encrypted-backup-2' })),
    fileOf('two.md', 'second'),
  ];
  await choose(page, files);
  await waitToast(page, 'Imported 2 notes.');
  assert.deepEqual(await toasts(page), [
    'Cannot import text.json: The file is not valid JSON.',
    'Cannot import tampered.json: Backup verification failed: contents changed or file is corrupted.',
    'Cannot import untitled.json: Backup contains an invalid or oversized note.',
    'Cannot import future.json: This backup version is not supported.',
    'Cannot import crowded.json: Too many notes. Split the backup into smaller files.',
    'Cannot import other.json: Not a Orvane Notepad backup.',
    'Imported 2 notes.',
  ]);
  assert.equal(dialogs.length, 0);
  const ws = await saved(page);
  assert.deepEqual(ws.notes[0], mine);
  assert.deepEqual(ws.notes.slice(1).map((n) => [n.title, n.body]), [['one', 'first'], ['two', 'second']]);
  assert.deepEqual(ws.folders, ['Personal', 'Work', 'Ideas']);
  await context.close();
});

test('a restore module that did not load refuses the backup with its message; the other files still import', async () => {
  const cases = [
    ['backup-integrity.js', 'Cannot import b.json: The backup verification module did not load.'],
    ['backup-merge.js', 'Cannot import b.json: Backup restore module is unavailable. Reload the editor.'],
  ];
  for (const [script, message] of cases) {
    const context = await env.newContext();
    await context.route(`**/assets/${script}`, (route) => route.fulfill({ status: 404, body: 'gone' }));
    await context.addInitScript(watchPage);
    const page = await context.newPage();
    const { dialogs } = answerDialogs(page);
    await page.goto(env.origin + '/app/');
    await page.waitForFunction(() => typeof window.OrvaneNotepadNoteCount === 'function');
    const count = await page.evaluate(() => window.OrvaneNotepadNoteCount());
    await choose(page, [fileOf('b.json', JSON.stringify(signed([{ id: 'r', title: 'R', body: 'r' }]))), fileOf('c.txt', 'c')]);
    await waitToast(page, 'Imported 1 note.');
    assert.deepEqual(await toasts(page), [message, 'Imported 1 note.'], script);
    assert.equal(await page.evaluate(() => window.OrvaneNotepadNoteCount()), count + 1);
    assert.equal(dialogs.length, 0);
    await context.close();
  }
});

test('a restore whose save fails loses nothing that was stored, and is stored once saving works again', async () => {
  const original = workspace([local('n1', 'Stored', 'before the restore')]);
  const context = await env.newContext();
  await context.addInitScript(storageInit, { idb: original, faults: { putFault: 'abort', localFull: true } });
  await context.addInitScript(watchPage);
  const page = await context.newPage();
  page.on('dialog', (d) => d.accept());
  await page.goto(env.origin + '/app/');
  await page.waitForFunction(() => typeof window.OrvaneNotepadNoteCount === 'function');
  await choose(page, fileOf('b.json', JSON.stringify(signed([{ id: 'r1', title: 'New', body: 'restored' }]))));
  await waitToast(page, 'Imported 1 note.');
  await page.evaluate(() => window.OrvaneNotepadBeforeUpdate().catch(() => {}));
  await waitToast(page, 'Could not save. Export a backup immediately.');
  assert.deepEqual((await page.evaluate(() => window.__readDatabase())).notes.map((n) => [n.id, n.body]), [['n1', 'before the restore']]);
  assert.equal(await page.evaluate(() => window.OrvaneNotepadNoteCount()), 2, 'the restored note stays in the workspace in memory');

  await page.evaluate(() => Object.assign(window.__faults, { putFault: null, localFull: false }));
  await page.evaluate(() => window.OrvaneNotepadBeforeUpdate());
  assert.deepEqual((await page.evaluate(() => window.__readDatabase())).notes.map((n) => [n.id, n.body]),
    [['n1', 'before the restore'], ['r1', 'restored']]);
  await context.close();
});

test('a workspace backed up, plain and encrypted, comes back note for note in an empty editor; a long note comes back in parts', async () => {
  const { notes, folders } = richWorkspace();
  const long = local('long', 'Long', 'line of text\n'.repeat(100000));
  const source = await openBackupWorkspace(env, workspace([...notes, long], { folders }));
  const plain = await downloaded(source.page, () => settingsButton(source.page, 'backupBtn'));
  await settingsButton(source.page, 'encryptedBackupBtn');
  const sealed = await downloaded(source.page, () => submitPassphrase(source.page, PASS, PASS));
  await source.context.close();

  const fresh = await openBackupWorkspace(env, workspace([]));
  fresh.answer(true);
  await choose(fresh.page, fileOf(plain.name, plain.bytes));
  await waitToast(fresh.page, `Imported ${notes.length + 2} notes.`);
  const restored = await saved(fresh.page);
  notes.forEach((note, i) => assert.deepEqual(restored.notes[i], note, note.id));
  const parts = restored.notes.slice(notes.length);
  assert.deepEqual(parts.map((n) => n.title), ['Long (part 1 of 2)', 'Long (part 2 of 2)']);
  assert.equal(parts.map((n) => n.body).join(''), long.body);
  assert.ok(parts.every((n) => n.body.length <= 1048576));
  // Folders come back as the notes use them; one that no note names does not.
  assert.deepEqual(restored.folders, ['Personal', 'Work', 'Ideas', 'עבודה']);

  await choose(fresh.page, fileOf(sealed.name, sealed.bytes));
  await dialogOpened(fresh.page);
  await submitPassphrase(fresh.page, PASS, null);
  await waitToast(fresh.page, `Backup already restored. ${notes.length + 2} duplicates skipped.`);
  assert.deepEqual(await saved(fresh.page), restored);
  await fresh.context.close();
});
