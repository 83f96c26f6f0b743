// The storage guide on the editor page: the storage status line and its button
// against every answer of the storage manager, the persistence request, the
// backup line, the first-use time, and the weekly reminder on a controlled clock.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup } from './harness.mjs';
import { storageInit, workspace, note, booted } from './storage-faults.mjs';

let env;
before(async () => { env = await setup(); });
after(async () => { await env?.close(); });

const KEYS = { backup: 'orvane-notepad-backup-requested-at', reminder: 'orvane-notepad-backup-reminder-at', first: 'orvane-notepad-first-use' };
const DAY = 86400000;
const WEEK = 7 * DAY;
const REMINDER = 'Your notes are saved only on this device. Export a JSON backup from Settings.';
const NOT_PERSISTED = 'Storage may be cleared by the browser or user. Back up your notes.';
const PERSISTED = 'Persistent storage granted. Backups are still recommended.';

// Runs before the page: replaces the storage manager with one that answers as
// `spec` says (null: no storage manager at all), and seeds the guide's times.
function guideInit({ spec, times }) {
  if (!sessionStorage.getItem('orvane-guide-seeded')) {
    sessionStorage.setItem('orvane-guide-seeded', '1');
    for (const [key, value] of Object.entries(times || {})) localStorage.setItem(key, String(value));
  }
  if (spec === undefined) return;
  const answer = (value, fails) => () => (fails ? Promise.reject(new Error('simulated')) : Promise.resolve(value));
  let manager;
  if (spec !== null) {
    manager = {};
    window.__persistCalls = 0;
    if (spec.estimate !== false) manager.estimate = answer({ usage: spec.usage, quota: 1e10 }, spec.estimateFails);
    if ('persisted' in spec) manager.persisted = () => (spec.persistedFails ? Promise.reject(new Error('simulated')) : Promise.resolve(spec.persisted));
    if ('persist' in spec) {
      manager.persist = () => {
        window.__persistCalls += 1;
        if (spec.persist === 'fails') return Promise.reject(new Error('simulated'));
        if (spec.persist) spec.persisted = true;
        return Promise.resolve(spec.persist);
      };
    }
  }
  Object.defineProperty(Navigator.prototype, 'storage', { configurable: true, get: () => manager });
}

// The toast's text and visibility, read inside the page.
const toastState = (page) => page.evaluate(() => {
  const el = document.getElementById('toast');
  return { text: el.textContent, visible: el.classList.contains('visible') };
});

async function openEditor({ notes = [note('a', 'A', 'x'), note('b', 'B', 'y')], spec, times, clockAt, context: ctxOptions } = {}) {
  const context = await env.newContext(ctxOptions);
  if (clockAt !== undefined) {
    await context.clock.install({ time: clockAt - 60000 });
    await context.clock.pauseAt(clockAt);
  }
  await context.addInitScript(storageInit, { idb: workspace(notes) });
  await context.addInitScript(guideInit, { spec, times });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.goto(env.origin + '/app/');
  await booted(page);
  return { context, page, errors };
}

const row = (page) => page.evaluate(() => {
  const btn = document.getElementById('persistStorageBtn');
  return { status: document.getElementById('storageStatus').textContent, disabled: btn.disabled, label: btn.textContent };
});

async function rowSettled(page) {
  await page.waitForFunction(() => !document.getElementById('storageStatus').textContent.startsWith('Checking'));
  return row(page);
}

describe('storage status', () => {
  test('every answer of the storage manager gives its line and button state', async () => {
    const cases = [
      ['no storage manager', null,
        { status: 'Browser-managed local data. Export a JSON backup regularly.', disabled: true, label: 'Protect storage' }],
      ['an estimate only: nothing can be requested', { usage: 512000 },
        { status: 'Approximately 500 KB used. ' + NOT_PERSISTED, disabled: true, label: 'Protect storage' }],
      ['not persisted, may ask', { usage: 1048575, persisted: false, persist: false },
        { status: 'Approximately 1024 KB used. ' + NOT_PERSISTED, disabled: false, label: 'Protect storage' }],
      ['persisted', { usage: 1048576, persisted: true, persist: true },
        { status: 'Approximately 1.0 MB used. ' + PERSISTED, disabled: true, label: 'Protected' }],
      ['no numeric usage', { usage: undefined, persisted: false, persist: false },
        { status: NOT_PERSISTED, disabled: false, label: 'Protect storage' }],
      ['a failing estimate', { estimateFails: true, persisted: false, persist: false },
        { status: 'Storage status not available. Please export backups regularly.', disabled: true, label: 'Protect storage' }],
      ['a failing persisted query', { usage: 0, persistedFails: true, persisted: false, persist: false },
        { status: 'Storage status not available. Please export backups regularly.', disabled: true, label: 'Protect storage' }],
    ];
    for (const [name, spec, expected] of cases) {
      const { page, context, errors } = await openEditor({ spec });
      assert.deepEqual(await rowSettled(page), expected, name);
      assert.deepEqual(errors, [], name);
      await context.close();
    }
  });

  test('the browser\'s own storage manager gives a usage line', async () => {
    const { page, context } = await openEditor();
    const { status } = await rowSettled(page);
    assert.match(status, /^Approximately \d+(\.\d)? (KB|MB) used\. (Storage may be cleared|Persistent storage granted)/);
    await context.close();
  });

  test('a persistence request shows its outcome and redraws the line', async () => {
    const cases = [
      ['granted', { usage: 2048, persisted: false, persist: true }, 'Persistent storage granted. Still export backups.',
        { status: 'Approximately 2 KB used. ' + PERSISTED, disabled: true, label: 'Protected' }],
      ['refused', { usage: 2048, persisted: false, persist: false }, 'Storage protection was not granted. Export backups regularly.',
        { status: 'Approximately 2 KB used. ' + NOT_PERSISTED, disabled: false, label: 'Protect storage' }],
      ['failing', { usage: 2048, persisted: false, persist: 'fails' }, 'This browser does not support persistent storage requests.',
        { status: 'Approximately 2 KB used. ' + NOT_PERSISTED, disabled: false, label: 'Protect storage' }],
    ];
    for (const [name, spec, notice, expected] of cases) {
      const { page, context } = await openEditor({ spec });
      await rowSettled(page);
      await page.evaluate(() => {
        document.getElementById('storageStatus').textContent = 'Checking again';
        document.getElementById('persistStorageBtn').click();
      });
      await page.waitForFunction(() => document.getElementById('storageStatus').textContent !== 'Checking again');
      assert.deepEqual(await row(page), expected, name);
      assert.deepEqual(await toastState(page), { text: notice, visible: true }, name);
      assert.equal(await page.evaluate(() => window.__persistCalls), 1, name);
      await context.close();
    }
  });
});

describe('backup line and first use', () => {
  test('an export request stores its time and redraws the line at once; the first use is stored once', async () => {
    const T = Date.UTC(2026, 10, 5, 9, 30);
    const { page, context } = await openEditor({ clockAt: T });
    assert.equal(await page.textContent('#backupStatus'), 'No backup download requested on this device yet. Export a full JSON backup.');
    assert.equal(await page.evaluate((k) => localStorage.getItem(k), KEYS.first), String(T));

    await context.clock.pauseAt(T + 3 * DAY);
    await page.evaluate(() => window.dispatchEvent(new Event('orvane-backup-requested')));
    const date = await page.evaluate((t) => new Date(t).toLocaleDateString(), T + 3 * DAY);
    assert.equal(await page.textContent('#backupStatus'), `Backup download last requested: ${date}. Confirm the file was saved.`);
    assert.equal(await page.evaluate((k) => localStorage.getItem(k), KEYS.backup), String(T + 3 * DAY));

    await page.reload();
    await booted(page);
    assert.equal(await page.evaluate((k) => localStorage.getItem(k), KEYS.first), String(T), 'first use is never rewritten');
    assert.equal(await page.textContent('#backupStatus'), `Backup download last requested: ${date}. Confirm the file was saved.`);
    await context.close();
  });

  test('damaged stored times count as never, and blocked storage breaks nothing', async () => {
    const { page, context, errors } = await openEditor({ times: { [KEYS.backup]: 'soon' } });
    assert.equal(await page.textContent('#backupStatus'), 'No backup download requested on this device yet. Export a full JSON backup.');
    await context.close();

    const blocked = await env.newContext();
    await blocked.addInitScript(() => {
      if (location.pathname !== '/app/') return;
      const real = Storage.prototype.setItem;
      Storage.prototype.setItem = function (key, value) {
        if (String(key).startsWith('orvane-notepad-backup') || key === 'orvane-notepad-first-use') throw new DOMException('full', 'QuotaExceededError');
        return real.call(this, key, value);
      };
    });
    const page2 = await blocked.newPage();
    const errors2 = [];
    page2.on('pageerror', (e) => errors2.push(e));
    await page2.goto(env.origin + '/app/');
    await booted(page2);
    await page2.evaluate(() => window.dispatchEvent(new Event('orvane-backup-requested')));
    assert.equal(await page2.textContent('#backupStatus'), 'No backup download requested on this device yet. Export a full JSON backup.');
    assert.deepEqual([...errors, ...errors2], []);
    await blocked.close();
  });
});

describe('weekly reminder', () => {
  // The reminder is evaluated 1500 ms after load; the clock stands still until
  // the test moves it, so "now" at that moment is exactly T.
  const T = Date.UTC(2026, 10, 20, 12);
  const LOAD = T - 1500;
  const two = [note('a', 'A', 'x'), note('b', 'B', 'y')];

  async function remindAt({ notes = two, times, blockApp = false }) {
    const context = await env.newContext();
    await context.clock.install({ time: LOAD - 60000 });
    await context.clock.pauseAt(LOAD);
    if (blockApp) await context.route('**/assets/app.js', (route) => route.abort());
    await context.addInitScript(storageInit, { idb: workspace(notes) });
    await context.addInitScript(guideInit, { times });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e));
    await page.goto(env.origin + '/app/');
    if (!blockApp) await booted(page);
    await context.clock.runFor(1499);
    const early = await toastState(page);
    await context.clock.runFor(1);
    return { context, page, errors, early, shown: await toastState(page), stamp: await page.evaluate((k) => localStorage.getItem(k), KEYS.reminder) };
  }

  test('the rule table', async () => {
    const since = (ms) => T - ms;
    const cases = [
      ['eight days after first use, two notes, never backed up', { [KEYS.first]: since(8 * DAY) }, two, true],
      ['first use exactly a week ago', { [KEYS.first]: since(WEEK) }, two, true],
      ['first use a week less one millisecond ago', { [KEYS.first]: since(WEEK - 1) }, two, false],
      ['a single note', { [KEYS.first]: since(8 * DAY) }, [note('a', 'A', 'x')], false],
      ['two notes, one of them in the trash', { [KEYS.first]: since(8 * DAY) }, [note('a', 'A', 'x'), note('b', 'B', 'y', { trashed: true })], false],
      ['a backup requested three days ago', { [KEYS.first]: since(30 * DAY), [KEYS.backup]: since(3 * DAY) }, two, false],
      ['a backup and a reminder both exactly a week ago', { [KEYS.first]: since(30 * DAY), [KEYS.backup]: since(WEEK), [KEYS.reminder]: since(WEEK) }, two, true],
      ['reminded six days ago', { [KEYS.first]: since(30 * DAY), [KEYS.reminder]: since(6 * DAY) }, two, false],
      ['the first visit of this browser', {}, two, false],
    ];
    for (const [name, times, notes, due] of cases) {
      const { context, early, shown, stamp, errors } = await remindAt({ times, notes });
      assert.notEqual(early.text, REMINDER, `${name}: not before 1500 ms`);
      assert.deepEqual(shown, due ? { text: REMINDER, visible: true } : { text: '', visible: false }, name);
      assert.equal(stamp, due ? String(T) : (times[KEYS.reminder] === undefined ? null : String(times[KEYS.reminder])), name);
      assert.deepEqual(errors, [], name);
      await context.close();
    }
  });

  test('shown once: the notice stays 5 s, and a reload an hour later reminds no more', async () => {
    const { context, page, shown } = await remindAt({ times: { [KEYS.first]: T - 8 * DAY } });
    assert.equal(shown.text, REMINDER);
    await context.clock.runFor(4999);
    assert.equal((await toastState(page)).visible, true);
    await context.clock.runFor(1);
    assert.equal((await toastState(page)).visible, false);

    await context.clock.pauseAt(T + 3600000);
    await page.reload();
    await booted(page);
    await context.clock.runFor(1500);
    assert.deepEqual(await toastState(page), { text: '', visible: false });
    assert.equal(await page.evaluate((k) => localStorage.getItem(k), KEYS.reminder), String(T));
    await context.close();
  });

  test('a page whose start-up has not published the note count is not reminded', async () => {
    const { context, shown, stamp, errors } = await remindAt({ times: { [KEYS.first]: T - 8 * DAY }, blockApp: true });
    assert.deepEqual(shown, { text: '', visible: false });
    assert.equal(stamp, null);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
