// Organisation commands in Chromium: new notes and templates, pin, favourite,
// trash, permanent deletion, folders, labels and the theme.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup } from './harness.mjs';
import { openApp, note, workspace, stored, storedNote, expectToast, toastText } from './editing-helpers.mjs';

let env;
before(async () => { env = await setup(); });
after(async () => { await env?.close(); });

const T0 = Date.UTC(2024, 2, 5, 10, 0, 0);

const isShown = (page, id) => page.evaluate((i) => !document.getElementById(i).hidden, id);
const clearToast = (page) => page.evaluate(() => { document.getElementById('toast').textContent = ''; });

test('a new note is filed in the folder being viewed and opens in "All notes"', async () => {
  for (const [filter, folder] of [['folder:Work', 'Work'], ['tag:plans', 'Personal'], ['trash', 'Personal'], ['starred', 'Personal']]) {
    const existing = note({ id: 'e', tags: ['plans'], folder: 'Work', starred: true });
    const { page, context } = await openApp(env, { stored: workspace([existing], { filter }), time: T0 });
    await page.fill('#searchInput', 'zzz');
    await page.click('#newNote');
    const ws = await stored(page);
    const made = ws.notes.at(-1);
    assert.deepEqual(
      [made.title, made.body, made.folder, made.tags, made.pinned, made.starred, made.trashed, made.history, made.createdAt, made.updatedAt],
      ['Untitled note', '', folder, [], false, false, false, [], T0, T0], filter);
    assert.deepEqual([ws.filter, ws.selected, ws.notes.length], ['all', made.id, 2]);
    assert.equal(await page.inputValue('#searchInput'), '');
    assert.deepEqual(await page.evaluate(() => {
      const title = document.getElementById('noteTitle');
      return [document.activeElement === title, title.selectionStart, title.selectionEnd,
        document.getElementById('shell').classList.contains('show-editor')];
    }), [true, 0, 'Untitled note'.length, true]);
    await context.close();
  }
});

test('the new note button, the empty editor and Ctrl+N all make a blank note', async () => {
  const { page, context } = await openApp(env, { stored: workspace([]) });
  assert.equal(await isShown(page, 'emptyEditor'), true);
  await page.click('#emptyNew');
  await page.click('#newNote');
  await page.focus('#editor');
  await page.keyboard.press('Control+n');
  const ws = await stored(page);
  assert.deepEqual(ws.notes.map((n) => [n.title, n.body]), Array(3).fill(['Untitled note', '']));
  await context.close();
});

test('templates carry their text and the creation date in the browser locale', async () => {
  const { page, context } = await openApp(env, { stored: workspace([]), time: T0 });
  const date = await page.evaluate(() => new Date().toLocaleDateString());
  assert.equal(date, '3/5/2024');
  const expected = {
    meeting: ['Meeting notes', '# Meeting notes\n\n**Date:** 3/5/2024\n**Attendees:** \n\n## Agenda\n\n- \n\n## Decisions\n\n- \n\n' +
      '## Action items\n\n- [ ] Task, owner, and deadline\n'],
    journal: ['Daily journal', '# 3/5/2024\n\n## What I am grateful for\n\n- \n\n## Today\u2019s priorities\n\n- [ ] \n\n## What I learned\n\n'],
    project: ['Project brief', '# Project overview\n\n**Goal:** \n**Owner:** \n**Target date:** \n\n## Problem and opportunity\n\n' +
      '## Scope\n\n## Milestones\n\n- [ ] Research\n- [ ] Draft\n- [ ] Review\n- [ ] Launch\n\n## Risks\n\n'],
    blank: ['Untitled note', ''],
  };
  for (const [name, [title, body]] of Object.entries(expected)) {
    await page.click('#templatesBtn');
    await page.click(`[data-template="${name}"]`);
    assert.equal(await page.evaluate(() => document.getElementById('templateDialog').open), false);
    const made = (await stored(page)).notes.at(-1);
    assert.deepEqual([made.title, made.body], [title, body], name);
    assert.equal(await page.inputValue('#editor'), body);
  }
  await context.close();
});

test('pin and favourite flip their flag, stamp the note and keep the selection', async () => {
  const { page, context } = await openApp(env, { stored: workspace([note({ id: 'p', updatedAt: 1 }), note({ id: 'q' })]), time: T0 });
  await page.click('#pinNote');
  await page.click('#starNote');
  let saved = await storedNote(page, 'p');
  assert.deepEqual([saved.pinned, saved.starred, saved.updatedAt], [true, true, T0]);
  assert.equal(await page.textContent('#starNote'), '★');
  assert.equal(await toastText(page), '', 'no toast');
  await page.click('#pinNote');
  await page.click('#starNote');
  saved = await storedNote(page, 'p');
  assert.deepEqual([saved.pinned, saved.starred], [false, false]);
  assert.equal((await stored(page)).selected, 'p');
  await context.close();
});

test('trash and restore move the selection to the next note of the view', async () => {
  // The only note of "All notes": nothing is left to select.
  let run = await openApp(env, { stored: workspace([note({ id: 'only' })]) });
  await run.page.click('#trashBtn');
  await expectToast(run.page, 'Note moved to trash.');
  let ws = await stored(run.page);
  assert.deepEqual([ws.notes[0].trashed, ws.selected], [true, null]);
  assert.deepEqual([await isShown(run.page, 'emptyEditor'), await isShown(run.page, 'editorContent')], [true, false]);
  await run.context.close();

  // Restoring from the trash view selects the next note still in the trash, then none.
  const notes = [note({ id: 'a', trashed: true, updatedAt: 3 }), note({ id: 'b', trashed: true, updatedAt: 2 }), note({ id: 'c', updatedAt: 1 })];
  run = await openApp(env, { stored: workspace(notes, { filter: 'trash', selected: 'a' }) });
  assert.equal(await run.page.textContent('#trashBtn'), '↶ Restore note');
  await run.page.click('#trashBtn');
  await expectToast(run.page, 'Note restored.');
  ws = await stored(run.page);
  assert.deepEqual([ws.notes.map((n) => n.trashed), ws.selected, ws.filter], [[false, true, false], 'b', 'trash']);
  await run.page.click('#trashBtn');
  ws = await stored(run.page);
  assert.deepEqual([ws.notes.map((n) => n.trashed), ws.selected], [[false, false, false], null]);
  await run.context.close();
});

test('permanent deletion asks first; declining keeps the note', async () => {
  const notes = [note({ id: 'x', title: '', trashed: true, history: [{ at: 5, title: '', body: 'old' }] }), note({ id: 'y', title: 'Y', trashed: true })];
  const { page, context, dialogs } = await openApp(env, { stored: workspace(notes, { filter: 'trash', selected: 'x' }) });
  const before = await stored(page);
  dialogs.answer({ accept: false });
  await page.click('#deleteForeverBtn');
  assert.deepEqual(dialogs.seen.map((d) => [d.type, d.message]), [['confirm',
    'Permanently delete \u201cUntitled note\u201d? This removes its local version history too and cannot be undone. Export a backup first if needed.']]);
  assert.deepEqual(await stored(page), before);

  dialogs.answer({ accept: true });
  await page.click('#deleteForeverBtn');
  await expectToast(page, 'Note permanently deleted from this device.');
  const ws = await stored(page);
  assert.deepEqual([ws.notes.map((n) => n.id), ws.selected], [['y'], 'y']);
  await context.close();
});

test('emptying the trash names the count, and declining keeps every note', async () => {
  for (const trashedCount of [1, 3]) {
    const notes = [note({ id: 'keep', title: 'Keep' }),
      ...Array.from({ length: trashedCount }, (_, i) => note({ id: 't' + i, trashed: true }))];
    const { page, context, dialogs } = await openApp(env, { stored: workspace(notes, { filter: 'trash', selected: 't0' }) });
    const noun = trashedCount === 1 ? 'note' : 'notes';
    const before = await stored(page);
    dialogs.answer({ accept: false });
    await page.click('#emptyTrashBtn');
    assert.equal(dialogs.seen[0].message,
      `Permanently delete ${trashedCount} trashed ${noun}, including their version history? This cannot be undone. Export a backup first if needed.`);
    assert.deepEqual(await stored(page), before);

    dialogs.answer({ accept: true });
    await page.click('#emptyTrashBtn');
    await expectToast(page, `${trashedCount} ${noun} permanently deleted.`);
    const ws = await stored(page);
    assert.deepEqual([ws.notes.map((n) => n.id), ws.selected], [['keep'], null]);
    await context.close();
  }
});

test('new folders: trimmed, cut to 100 characters, exact duplicates refused', async () => {
  const { page, context, dialogs } = await openApp(env, { stored: workspace([note({ id: 'n' })]) });
  const long = 'f'.repeat(100);
  const steps = [
    // answer (null = cancel), folders afterwards (appended), toast
    [null, [], ''],
    ['   ', [], ''],
    ['  Travel  ', ['Travel'], 'Folder Travel created.'],
    ['travel', ['Travel', 'travel'], 'Folder travel created.'],
    ['Travel', ['Travel', 'travel'], 'This folder already exists.'],
    [long, ['Travel', 'travel', long], `Folder ${long} created.`],
    [long + 'g', ['Travel', 'travel', long], 'This folder already exists.'],
    ['h'.repeat(150), ['Travel', 'travel', long, 'h'.repeat(100)], `Folder ${'h'.repeat(100)} created.`],
  ];
  for (const [answer, added, message] of steps) {
    await clearToast(page);
    dialogs.answer(answer === null ? { accept: false } : { accept: true, text: answer });
    await page.click('#addFolder');
    const ws = await stored(page);
    assert.deepEqual(ws.folders, ['Personal', 'Work', 'Ideas', ...added], JSON.stringify(answer));
    assert.deepEqual([ws.filter, ws.selected], ['all', 'n']);
    assert.equal(await toastText(page), message);
  }
  assert.deepEqual([dialogs.seen[0].type, dialogs.seen[0].message, dialogs.seen[0].defaultValue],
    ['prompt', 'Folder name (up to 100 characters):', '']);
  assert.ok(await page.$$eval('#folderList button', (bs) => bs.some((b) => b.textContent.endsWith('travel'))));
  await context.close();
});

test('the folder and labels dialog offers the note\'s own folder and cleans the labels', async () => {
  const n = note({ id: 'm', folder: 'Archive', tags: ['one', 'two'] });
  const { page, context } = await openApp(env, { stored: workspace([n], { folders: ['Personal', 'Work', 'Personal'] }), time: T0 });
  await page.click('#editMeta');
  assert.deepEqual(await page.$$eval('#folderSelect option', (os) => os.map((o) => [o.value, o.textContent])),
    [['Personal', 'Personal'], ['Work', 'Work'], ['Archive', 'Archive']]);
  assert.equal(await page.inputValue('#folderSelect'), 'Archive');
  assert.equal(await page.inputValue('#tagsInput'), 'one, two');
  await page.keyboard.press('Escape');

  // The label rules in full are tested without a page (parseTags); here, that the dialog applies them.
  const cases = [
    ['Work, work , ,IDEAS', ['work', 'ideas']],
    ['', []],
  ];
  for (const [text, tags] of cases) {
    await page.click('#editMeta');
    await page.selectOption('#folderSelect', 'Work');
    await page.fill('#tagsInput', text);
    await page.click('#saveMetaBtn');
    await expectToast(page, 'Organization updated.');
    assert.equal(await page.evaluate(() => document.getElementById('metaDialog').open), false);
    const saved = await storedNote(page, 'm');
    assert.deepEqual([saved.folder, saved.tags, saved.updatedAt], ['Work', tags, T0], text);
  }
  await context.close();
});

test('the theme recolours at once and returns at the next start', async () => {
  const { page, context } = await openApp(env, { stored: workspace([note({ id: 'n' })]) });
  await page.click('#settingsBtn');
  await page.selectOption('#themeSelect', 'dark');
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), true);
  assert.equal((await stored(page)).theme, 'dark');
  await page.reload();
  await page.waitForFunction(() => typeof window.OrvaneNotepadNoteCount === 'function');
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), true);
  assert.equal(await page.inputValue('#themeSelect'), 'dark');
  await page.click('#settingsBtn');
  await page.selectOption('#themeSelect', 'light');
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), false);
  assert.equal((await stored(page)).theme, 'light');
  await context.close();
});
