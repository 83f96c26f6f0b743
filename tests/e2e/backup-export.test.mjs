// Backups from the editor: the plain and encrypted exports, the export hook,
// the passphrase dialog and the verification of a chosen file, checked
// against digests and envelopes made outside the browser.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup } from './harness.mjs';
import { workspace, savedWorkspace } from './workspace-seed.mjs';
import { storageInit } from './storage-faults.mjs';
import { richWorkspace } from '../support/backup-workspace.mjs';
import { outsideDigest, outsideOpen, outsideSeal } from '../support/backup-outside.mjs';
import {
  watchPage, openBackupWorkspace, settingsButton, downloaded, fileOf, fileOnDisk, removeFilesOnDisk, backupEvents,
  downloadClicks, toasts, clearToasts, waitToast, passphraseDialog, dialogOpened, submitPassphrase,
} from './backup-helpers.mjs';

let env;
before(async () => { env = await setup(); });
after(async () => {
  await env?.close();
  await removeFilesOnDisk();
});

const PASS = 'correct horse battery';
const LIMIT = 50331648;
const today = () => new Date().toISOString().slice(0, 10);
const rich = () => {
  const { notes, folders } = richWorkspace();
  return workspace(notes, { folders });
};
const stored = (id, title, body, extra = {}) => ({
  id, title, body, folder: 'Personal', tags: [], pinned: false, starred: false, trashed: false, history: [],
  createdAt: 1700000000000, updatedAt: 1700000000000, ...extra,
});

// A page whose workspace starts in its database (large ones do not fit in
// localStorage). `build` makes the workspace inside the page from `arg`, so
// that tens of megabytes are not sent as script text.
async function openStored(build, arg) {
  const context = await env.newContext();
  await context.addInitScript({ content: `(${storageInit})({ idb: (${build})(${JSON.stringify(arg)}), faults: {} });` });
  await context.addInitScript(watchPage);
  const page = await context.newPage();
  await page.goto(env.origin + '/app/');
  await page.waitForFunction(() => typeof window.OrvaneNotepadNoteCount === 'function', null, { timeout: 180000 });
  return { page, context };
}

describe('plain backup', () => {
  test('downloads the whole workspace, trash and history included, verified by a digest made outside; announced once', async () => {
    const ws = rich();
    const { page, context } = await openBackupWorkspace(env, ws);
    const file = await downloaded(page, () => settingsButton(page, 'backupBtn'));
    assert.equal(file.name, `orvane-notepad-backup-${today()}.json`);
    const text = file.bytes.toString('utf8');
    assert.ok(text.startsWith('{\n  "format": "orvane-notepad",\n  "version": 2,\n  "exportedAt": "'), text.slice(0, 80));
    assert.ok(text.endsWith('\n}') && !text.endsWith('\n\n}'));
    const doc = JSON.parse(text);
    assert.deepEqual(Object.keys(doc), ['format', 'version', 'exportedAt', 'author', 'notes', 'folders', 'integrity']);
    assert.match(doc.exportedAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    assert.equal(doc.author, 'Orvane Dovek');
    assert.deepEqual(doc.notes, ws.notes);
    assert.deepEqual(doc.folders, ws.folders);
    assert.deepEqual(doc.integrity, { algorithm: 'SHA-256', digest: outsideDigest(doc.notes, doc.folders) });
    await waitToast(page, 'Verified-format backup requested. Confirm it appears in Downloads.');
    assert.deepEqual(await page.evaluate(() => [window.__backupEvents, window.__backupDetail]), [1, null]);

    // The file the editor wrote passes its own verification.
    await page.setInputFiles('#verifyBackupFile', fileOf(file.name, file.bytes));
    await waitToast(page, `Backup integrity verified: ${ws.notes.length} notes. No notes changed.`);
    await context.close();
  });

  test('the export hook downloads a backup too, and two exports started together give two files', async () => {
    const { page, context } = await openBackupWorkspace(env, workspace([]));
    const first = await downloaded(page, () => page.evaluate(() => window.OrvaneNotepadExportBackup()));
    assert.deepEqual(JSON.parse(first.bytes).notes, []);
    await page.evaluate(() => Promise.all([window.OrvaneNotepadExportBackup(), window.OrvaneNotepadExportBackup()]));
    assert.deepEqual([await backupEvents(page), await downloadClicks(page)], [3, 3]);
    await context.close();
  });

  test('while every save fails, the backup still holds the workspace in memory, after the save failure toast', async () => {
    const context = await env.newContext();
    await context.addInitScript(storageInit, { idb: workspace([stored('n1', 'Kept', 'stored')]), faults: {} });
    await context.addInitScript(watchPage);
    const page = await context.newPage();
    await page.goto(env.origin + '/app/');
    await page.waitForFunction(() => typeof window.OrvaneNotepadNoteCount === 'function');
    await page.evaluate(() => Object.assign(window.__faults, { putFault: 'abort', localFull: true }));
    await page.evaluate(() => {
      const editor = document.getElementById('editor');
      editor.value = 'typed while storage fails';
      editor.dispatchEvent(new Event('input', { bubbles: true }));
    });
    const file = await downloaded(page, () => settingsButton(page, 'backupBtn'));
    const doc = JSON.parse(file.bytes);
    assert.deepEqual(doc.notes.map((n) => [n.id, n.body]), [['n1', 'typed while storage fails']]);
    assert.equal(doc.integrity.digest, outsideDigest(doc.notes, doc.folders));
    await waitToast(page, 'Verified-format backup requested. Confirm it appears in Downloads.');
    const seen = await toasts(page);
    const failed = seen.indexOf('Could not save. Export a backup immediately.');
    assert.ok(failed >= 0 && failed < seen.indexOf('Verified-format backup requested. Confirm it appears in Downloads.'), seen.join(' | '));
    assert.equal((await page.evaluate(() => window.__readDatabase())).notes[0].body, 'stored');
    await context.close();
  });

  test('a file of exactly 48 MiB downloads; one byte more is refused up front, with nothing downloaded or announced', async () => {
    // Built in the page and in Node alike: notes of ASCII bodies, the last one
    // sized so that the indented file is exactly at the limit.
    const build = ({ sizes }) => ({
      notes: sizes.map((size, i) => ({
        id: `big${i}`, title: `Big ${i}`, body: 'a'.repeat(size), folder: 'Personal', tags: [], pinned: false, starred: false,
        trashed: false, history: [], createdAt: 1700000000000, updatedAt: 1700000000000,
      })),
      folders: ['Personal', 'Work', 'Ideas'], selected: 'big0', filter: 'all', sort: 'recent', theme: 'light',
    });
    const fileSize = (sizes) => {
      const { notes, folders } = build({ sizes });
      const doc = {
        format: 'orvane-notepad', version: 2, exportedAt: new Date().toISOString(), author: 'Orvane Dovek', notes, folders,
        integrity: { algorithm: 'SHA-256', digest: '0'.repeat(64) },
      };
      return Buffer.byteLength(JSON.stringify(doc, null, 2));
    };
    const sizes = Array(48).fill(1048576);
    sizes[47] = 0;
    sizes[47] = LIMIT - fileSize(sizes);
    assert.ok(sizes[47] > 0 && sizes[47] <= 1048576);
    assert.equal(fileSize(sizes), LIMIT);

    const { page, context } = await openStored(build, { sizes });
    const file = await downloaded(page, () => page.evaluate(() => window.OrvaneNotepadExportBackup()));
    assert.equal(file.bytes.length, LIMIT);
    assert.equal(JSON.parse(file.bytes).notes.length, 48);
    assert.deepEqual([await backupEvents(page), await downloadClicks(page)], [1, 1]);

    // One more ASCII character in a title adds one byte to the file.
    await page.evaluate(() => {
      const title = document.getElementById('noteTitle');
      title.value += 'x';
      title.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await clearToasts(page);
    await page.evaluate(() => window.OrvaneNotepadExportBackup());
    assert.deepEqual(await toasts(page),
      ['Backup could not be created: Backup exceeds the 48 MiB restore limit. Export individual notes before making more changes.']);
    assert.deepEqual([await backupEvents(page), await downloadClicks(page)], [1, 1]);
    await context.close();
  });

  test('a module that did not load: each export says so, asks for nothing and downloads nothing', async () => {
    const cases = [
      ['backup-integrity.js', 'backupBtn', 'Backup could not be created: The backup module did not load. Reload the application.'],
      ['backup-vault.js', 'encryptedBackupBtn', 'Encrypted backup failed: Encrypted backup tools could not load.'],
    ];
    for (const [script, button, message] of cases) {
      const context = await env.newContext();
      await context.route(`**/assets/${script}`, (route) => route.fulfill({ status: 404, body: 'gone' }));
      await context.addInitScript(watchPage);
      const page = await context.newPage();
      await page.goto(env.origin + '/app/');
      await page.waitForFunction(() => typeof window.OrvaneNotepadNoteCount === 'function');
      await settingsButton(page, button);
      await waitToast(page, message);
      assert.equal((await passphraseDialog(page)).open, false, script);
      assert.deepEqual([await backupEvents(page), await downloadClicks(page)], [0, 0], script);
      await context.close();
    }
  });
});

describe('encrypted backup', () => {
  test('protect mode checks length and repetition, then downloads an envelope that opens outside the browser', async () => {
    const ws = rich();
    const { page, context } = await openBackupWorkspace(env, ws);
    await settingsButton(page, 'encryptedBackupBtn');
    assert.deepEqual(await passphraseDialog(page), {
      open: true, title: 'Protect exported backup',
      description: 'Use at least 10 characters. The passphrase stays on this device and cannot be recovered if lost.',
      repeatShown: true, repeatRequired: true, error: '', first: '', second: '',
    });
    await submitPassphrase(page, '123456789', '123456789');
    assert.equal((await passphraseDialog(page)).error, 'Use at least 10 characters.');
    await submitPassphrase(page, PASS, PASS + 'x');
    assert.equal((await passphraseDialog(page)).error, 'The passphrases do not match.');
    assert.equal(await downloadClicks(page), 0);
    // Ten characters are enough.
    const TEN = 'tenchars10';
    const file = await downloaded(page, () => submitPassphrase(page, TEN, TEN));
    assert.equal(file.name, `orvane-notepad-encrypted-${today()}.json`);
    const dialog = await passphraseDialog(page);
    assert.deepEqual([dialog.open, dialog.first, dialog.second], [false, '', '']);

    const envelope = JSON.parse(file.bytes);
    assert.deepEqual(Object.keys(envelope), ['format', 'version', 'createdAt', 'encryption', 'ciphertext']);
    const doc = JSON.parse(outsideOpen(envelope, TEN));
    assert.deepEqual(doc.notes, ws.notes);
    assert.equal(doc.integrity.digest, outsideDigest(doc.notes, doc.folders));
    await waitToast(page, 'Encrypted backup requested. Check your Downloads folder.');
    assert.equal(await backupEvents(page), 1);

    // The passphrase is in neither the file nor anything the page keeps.
    assert.ok(!file.bytes.toString('utf8').includes(TEN));
    const kept = await page.evaluate(async () => {
      await window.OrvaneNotepadBeforeUpdate();
      return JSON.stringify([{ ...localStorage }, { ...sessionStorage }]);
    });
    assert.ok(!kept.includes(TEN));

    // A second export with the same passphrase seals afresh, and opens too.
    await settingsButton(page, 'encryptedBackupBtn');
    const again = JSON.parse((await downloaded(page, () => submitPassphrase(page, TEN, TEN))).bytes);
    assert.notEqual(again.encryption.salt, envelope.encryption.salt);
    assert.notEqual(again.encryption.iv, envelope.encryption.iv);
    assert.notEqual(again.ciphertext, envelope.ciphertext);
    assert.deepEqual(JSON.parse(outsideOpen(again, TEN)).notes, ws.notes);
    await context.close();
  });

  test('Escape, Cancel and × close the dialog without a message or a download; it reopens empty', async () => {
    const { page, context } = await openBackupWorkspace(env, workspace([]));
    const closers = [() => page.keyboard.press('Escape'), () => page.click('#vaultCancel'), () => page.click('#vaultDismiss')];
    for (const close of closers) {
      await settingsButton(page, 'encryptedBackupBtn');
      await submitPassphrase(page, 'short', 'other');
      assert.equal((await passphraseDialog(page)).error, 'Use at least 10 characters.');
      await page.focus('#vaultPassphrase');
      await close();
      await page.waitForFunction(() => !document.getElementById('vaultDialog').open);
    }
    await settingsButton(page, 'encryptedBackupBtn');
    const reopened = await passphraseDialog(page);
    assert.deepEqual([reopened.open, reopened.error, reopened.first, reopened.second], [true, '', '', '']);
    await page.click('#vaultCancel');
    // The export hook runs after the cancelled requests; its toast is the first one seen.
    await page.evaluate(() => window.OrvaneNotepadExportBackup());
    assert.deepEqual(await toasts(page), ['Verified-format backup requested. Confirm it appears in Downloads.']);
    assert.deepEqual([await backupEvents(page), await downloadClicks(page)], [1, 1]);
    await context.close();
  });
});

describe('verify .json', () => {
  const choose = (page, file) => page.setInputFiles('#verifyBackupFile', file);
  const signed = (notes, extra = {}) => ({
    format: 'orvane-notepad', version: 2, exportedAt: '2024-05-01T00:00:00.000Z', author: 'x', notes, folders: ['Personal'],
    integrity: { algorithm: 'SHA-256', digest: outsideDigest(notes, ['Personal']) }, ...extra,
  });
  const one = [{ id: 'a', title: 'A', body: 'alpha' }];

  test('reports each kind of file, clears the input, and never changes the workspace', async () => {
    const { page, context } = await openBackupWorkspace(env, rich());
    // The workspace as the page holds it, written out by its own pending-save hook.
    const held = async () => JSON.stringify(await savedWorkspace(page));
    const before = await held();
    const tampered = signed(one);
    tampered.notes = [{ id: 'a', title: 'A', body: 'alphA' }];
    // A file of exactly 48 MiB: the author, outside the digest, pads it.
    const exact = signed(one, { author: '' });
    exact.author = 'p'.repeat(LIMIT - Buffer.byteLength(JSON.stringify(exact, null, 2)));
    const exactText = JSON.stringify(exact, null, 2);
    assert.equal(Buffer.byteLength(exactText), LIMIT);
    const cases = [
      [fileOf('two.json', JSON.stringify(signed([...one, { title: '', body: '' }]), null, 2)), 'Backup integrity verified: 2 notes. No notes changed.'],
      [fileOf('one.json', JSON.stringify(signed(one))), 'Backup integrity verified: 1 notes. No notes changed.'],
      [fileOf('empty.json', JSON.stringify(signed([]))), 'Backup integrity verified: 0 notes. No notes changed.'],
      [fileOf('old.json', JSON.stringify({ format: 'orvane-notepad', version: 1, notes: one })), 'Older backup found: 1 notes. No checksum available.'],
      [fileOf('tampered.json', JSON.stringify(tampered)), 'Backup verification failed: Backup verification failed: contents changed or file is corrupted.'],
      [fileOf('text.json', 'not json'), 'Backup verification failed: The file is not valid JSON.'],
      [fileOf('other.json', '{"format":"something"}'), 'Backup verification failed: Not a Orvane Notepad backup.'],
      [await fileOnDisk('exact.json', exactText), 'Backup integrity verified: 1 notes. No notes changed.'],
      [await fileOnDisk('over.json', exactText + ' '), 'Backup verification limit is 48 MiB.'],
    ];
    for (const [file, message] of cases) {
      await clearToasts(page);
      await choose(page, file);
      await waitToast(page, message);
      assert.deepEqual(await toasts(page), [message]);
      assert.equal(await page.evaluate(() => document.getElementById('verifyBackupFile').value), '', 'the input is cleared');
    }
    assert.equal(await held(), before);
    await context.close();
  });

  test('an envelope is unlocked with its passphrase; a wrong one fails; cancelling shows nothing', async () => {
    const { page, context } = await openBackupWorkspace(env, workspace([]));
    const envelope = fileOf('locked.json', JSON.stringify(outsideSeal(JSON.stringify(signed(one)), PASS), null, 2));

    await choose(page, envelope);
    await dialogOpened(page);
    const dialog = await passphraseDialog(page);
    assert.deepEqual([dialog.title, dialog.repeatShown, dialog.repeatRequired], ['Unlock encrypted backup', false, false]);
    assert.equal(dialog.description, 'This file was encrypted on another device or browser. Enter its original passphrase to continue.');
    await submitPassphrase(page, PASS, null);
    await waitToast(page, 'Backup integrity verified: 1 notes. No notes changed.');

    await choose(page, envelope);
    await dialogOpened(page);
    await submitPassphrase(page, PASS + '!', null);
    await waitToast(page, 'Backup verification failed: Incorrect passphrase or damaged encrypted file.');

    await clearToasts(page);
    await choose(page, envelope);
    await dialogOpened(page);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.getElementById('vaultDialog').open);
    // A later verification's toast is the next one seen: nothing came in between.
    await choose(page, fileOf('one.json', JSON.stringify(signed(one))));
    await waitToast(page, 'Backup integrity verified: 1 notes. No notes changed.');
    assert.deepEqual(await toasts(page), ['Backup integrity verified: 1 notes. No notes changed.']);
    await context.close();
  });
});
