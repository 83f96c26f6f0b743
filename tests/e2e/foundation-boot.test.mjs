// Start-up: the welcome workspace, repair of every malformed stored shape,
// the theme, the window hooks and a failed start.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, openPage } from './harness.mjs';
import { storageInit, workspace, note, booted, stored } from './storage-faults.mjs';

let env;
before(async () => { env = await setup(); });
after(async () => { await env?.close(); });

async function open(arg = {}, options = {}) {
  const opened = await openPage(env, '/app/', { init: storageInit, initArg: arg, ...options });
  await booted(opened.page);
  return opened;
}

// Saves now through the update hook and returns what reached the database.
async function savedRecord(page) {
  await page.evaluate(() => window.OrvaneNotepadBeforeUpdate());
  return (await stored(page)).idb;
}

describe('first visit', () => {
  test('shows the pinned welcome note selected in All notes and writes it 200 ms later', async () => {
    const { page, context, errors } = await open({}, { pausedClock: true });
    assert.equal(await page.inputValue('#noteTitle'), 'A better place for your ideas');
    assert.equal(await page.textContent('#viewTitle'), 'All notes');
    assert.equal(await page.getAttribute('#pinNote', 'class'), 'icon-btn pressed');
    // Start-up requested the save; no time has passed on the page since.
    const opens = () => page.evaluate(() => window.__faults.opens);
    assert.equal(await opens(), 1, 'only the stored read has opened the database');
    await page.clock.runFor(199);
    assert.equal(await opens(), 1, 'no write 199 ms after the request');
    await page.clock.runFor(1);
    assert.equal(await opens(), 2, 'the write starts 200 ms after the request');
    await page.waitForFunction(() => window.__faults.puts.length === 1);
    const record = (await stored(page)).idb;
    assert.equal(record.notes.length, 1);
    assert.equal(record.selected, record.notes[0].id);
    assert.deepEqual(record.folders, ['Personal', 'Work', 'Ideas']);
    assert.equal(await page.textContent('#saveBadge'), '✓ Saved on this device');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a reload opens the stored welcome note instead of making a new one', async () => {
    const { page, context } = await open({}, { pausedClock: true });
    await page.clock.runFor(200);
    await page.waitForFunction(() => window.__faults.puts.length === 1);
    const first = (await stored(page)).idb.notes[0].id;
    await page.reload();
    await booted(page);
    // Any save start-up had requested would have started by now.
    await page.clock.runFor(60000);
    assert.equal(await page.evaluate(() => window.__faults.opens), 1, 'a loaded workspace is not saved without a change');
    assert.equal((await stored(page)).idb.notes[0].id, first);
    await context.close();
  });
});

describe('stored records that are not a workspace start fresh and are replaced at the first save', () => {
  const cases = [
    ['a text', 'garbage'],
    ['a number', 42],
    ['null', null],
    ['an object without notes', { folders: ['X'] }],
    ['notes that are not a list', { notes: { a: 1 }, selected: 'a' }],
  ];
  for (const [name, value] of cases) {
    test(name, async () => {
      const { page, context } = await open({ idb: value });
      assert.equal(await page.inputValue('#noteTitle'), 'A better place for your ideas');
      await page.waitForFunction(() => window.__faults.puts.length === 1);
      const record = (await stored(page)).idb;
      assert.ok(Array.isArray(record.notes) && record.notes[0].title === 'A better place for your ideas');
      await context.close();
    });
  }
});

describe('repair of stored workspaces', () => {
  test('notes without a string id or body are dropped silently; the rest load in order and nothing is saved', async () => {
    const kept1 = note('k1', 'First kept', 'one');
    const kept2 = note('k2', 'Second kept', 'two');
    const value = workspace([null, 7, 'text', { id: 5, body: 'x' }, kept1, { id: 'nobody', title: 'x' }, { id: 'n', body: 3 }, kept2], { selected: 'k2' });
    const { page, context, errors } = await open({ idb: value }, { pausedClock: true });
    assert.equal(await page.inputValue('#noteTitle'), 'Second kept');
    assert.equal(await page.evaluate(() => window.OrvaneNotepadNoteCount()), 2);
    await page.clock.runFor(60000);
    assert.equal(await page.evaluate(() => window.__faults.opens), 1, 'nothing was written');
    assert.deepEqual((await savedRecord(page)).notes.map((n) => n.id), ['k1', 'k2']);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('missing or wrong-typed folder, tags and history are repaired; unknown members survive', async () => {
    const bare = { id: 'bare', title: 'Bare', body: 'b', extraNote: { keep: [1, 2] } };
    const odd = note('odd', 'Odd', 'o', { tags: 'nope', history: { not: 'a list' }, folder: 'Work' });
    const value = { ...workspace([bare, odd]), extraWorkspace: 'kept', folders: 'nope' };
    const { page, context } = await open({ idb: value });
    const record = await savedRecord(page);
    const [b, o] = record.notes;
    assert.deepEqual([b.folder, b.tags, b.history, b.extraNote], ['Personal', [], [], { keep: [1, 2] }]);
    assert.deepEqual(Object.keys(b).slice(0, 2), ['folder', 'tags']);
    assert.deepEqual([o.folder, o.tags, o.history], ['Work', [], []]);
    assert.equal(record.extraWorkspace, 'kept');
    assert.deepEqual(record.folders, ['Personal', 'Work', 'Ideas']);
    await context.close();
  });

  test('an empty folder list stays empty', async () => {
    const { page, context } = await open({ idb: workspace([note('a', 'A', 'x')], { folders: [] }) });
    assert.deepEqual((await savedRecord(page)).folders, []);
    await context.close();
  });

  // [case, notes, stored selection (undefined: member absent), filter, expected selection, editor shown]
  const trashed = { trashed: true };
  const selections = [
    ['a selection naming a missing note picks the first note not in the trash',
      [note('t', 'T', 'x', trashed), note('b', 'B', 'x'), note('c', 'C', 'x')], 'gone', 'all', 'b', true],
    ['no selection member picks the first note not in the trash',
      [note('t', 'T', 'x', trashed), note('b', 'B', 'x')], undefined, 'all', 'b', true],
    ['a null selection picks the first note not in the trash',
      [note('b', 'B', 'x')], null, 'all', 'b', true],
    ['every note in the trash leaves nothing selected and the editor empty',
      [note('t', 'T', 'x', trashed), note('u', 'U', 'x', trashed)], 'gone', 'all', null, false],
    ['no notes at all leaves nothing selected',
      [], 'gone', 'all', null, false],
    ['a selected note in the trash stays selected',
      [note('b', 'B', 'x'), note('t', 'T', 'x', trashed)], 't', 'all', 't', true],
  ];
  for (const [name, notes, sel, filter, expected, shown] of selections) {
    test(name, async () => {
      const value = workspace(notes, { filter });
      if (sel === undefined) delete value.selected; else value.selected = sel;
      const { page, context } = await open({ idb: value });
      assert.equal(await page.isVisible('#editorContent'), shown);
      assert.equal(await page.isVisible('#emptyEditor'), !shown);
      assert.equal((await savedRecord(page)).selected, expected);
      await context.close();
    });
  }
});

describe('theme at start-up', () => {
  for (const [theme, dark] of [['dark', true], ['light', false], ['blue', false], [7, false]]) {
    test(`stored theme ${JSON.stringify(theme)}`, async () => {
      const { page, context } = await open({ idb: workspace([note('a', 'A', 'x')], { theme }) });
      assert.equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), dark);
      assert.equal(await page.inputValue('#themeSelect'), dark ? 'dark' : 'light');
      assert.equal((await savedRecord(page)).theme, theme, 'the stored value itself is kept');
      await context.close();
    });
  }
});

describe('window hooks', () => {
  test('are absent while start-up waits for storage and present after it', async () => {
    // The editor's read of the database is held until the test lets it go on.
    const { page, context } = await openPage(env, '/app/', { init: storageInit, initArg: { faults: { openHolds: [true] } } });
    await page.waitForFunction(() => document.readyState !== 'loading' && window.__faults.held.length === 1);
    const hooks = () => page.evaluate(() => ['OrvaneNotepadBeforeUpdate', 'OrvaneNotepadExportBackup', 'OrvaneNotepadNoteCount'].map((k) => typeof window[k]));
    assert.deepEqual(await hooks(), ['undefined', 'undefined', 'undefined']);
    await page.evaluate(() => window.__faults.release());
    await booted(page);
    assert.deepEqual(await hooks(), ['function', 'function', 'function']);
    await context.close();
  });

  test('the note count leaves out the trash; the update hook resolves once the workspace is stored', async () => {
    const value = workspace([note('a', 'A', 'x'), note('t', 'T', 'x', { trashed: true }), note('b', 'B', 'x')]);
    const { page, context } = await open({ idb: value, faults: { openHolds: [false, true] } });
    assert.equal(await page.evaluate(() => window.OrvaneNotepadNoteCount()), 2);
    await page.fill('#noteTitle', 'Renamed before update');
    await page.evaluate(() => {
      window.__hook = 'pending';
      window.OrvaneNotepadBeforeUpdate().then(() => { window.__hook = 'fulfilled'; }, () => { window.__hook = 'rejected'; });
    });
    // The hook's write is held at the database's door: the hook must still be waiting.
    await page.waitForFunction(() => window.__faults.held.length === 1);
    assert.equal(await page.evaluate(() => window.__hook), 'pending');
    await page.evaluate(() => window.__faults.release());
    await page.waitForFunction(() => window.__hook !== 'pending');
    assert.equal(await page.evaluate(() => window.__hook), 'fulfilled');
    assert.equal((await stored(page)).idb.notes[0].title, 'Renamed before update');
    await context.close();
  });
});

describe('a failed start', () => {
  test('a page element the wiring needs is missing: the toast says so, the console has the error and no hook exists', async () => {
    const { page, context } = await openPage(env, '/app/', {
      init: () => {
        new MutationObserver(() => {
          const el = document.getElementById('searchTrigger');
          if (el) el.remove();
        }).observe(document, { childList: true, subtree: true });
      },
    });
    const logged = [];
    page.on('console', (m) => { if (m.type() === 'error') logged.push(m.text()); });
    await page.reload();
    await page.waitForFunction(() => document.getElementById('toast').textContent !== '');
    assert.equal(await page.textContent('#toast'), 'Could not open workspace. Try reloading the app.');
    assert.equal(await page.evaluate(() => typeof window.OrvaneNotepadNoteCount), 'undefined');
    assert.ok(logged.some((t) => /TypeError/.test(t)), logged.join('\n'));
    await context.close();
  });
});
