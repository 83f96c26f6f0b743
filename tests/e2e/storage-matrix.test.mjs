// Nothing typed is ever lost: each storage fault, beginning at start-up or
// while saving, and each way a page can end before its save. A cell types
// real keystrokes, records what the page tells the user and where the words
// are stored, then starts the editor again with the fault still there and
// once more with it gone. After each start the words must be in the
// workspace the user sees, unless the user was told at once what to do while
// the words were still on the page.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setup, openPage, launchProfile, pauseClock } from './harness.mjs';
import { storageInit, workspace, note, booted, nextLoadFaults, editorPagesOpen } from './storage-faults.mjs';

let env;
before(async () => { env = await setup(); });
after(async () => { await env?.close(); });

const EARLIER = 'words from an earlier session';
const TYPED = ' typed just before';
const seed = () => ({ idb: workspace([note('n1', 'Note one', EARLIER)]) });

const SAVED = '✓ Saved on this device';
const FAILED = '⚠ Save failed';
const UNREADABLE = 'Your stored notes could not be opened. Reload the app to try again.';
const RECOVERED = 'Recovered 1 note that had been kept apart from your workspace.';
const COULD_NOT_SAVE = 'Could not save. Export a backup immediately.';
const NOWHERE = 'This browser refused to store your notes: its storage failed or is full. '
  + 'Your writing is still on this page. Export a backup now to keep it safe outside the browser.';

// The notice's own button downloads the backup, with the words on the page in it.
async function backupFromNotice(page) {
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#storageNoticeAction')]);
  const doc = JSON.parse(fs.readFileSync(await download.path(), 'utf8'));
  return { name: download.suggestedFilename(), bodies: doc.notes.map((n) => n.body) };
}

// What the page tells the user about storage.
const seen = (page) => page.evaluate(() => {
  const notice = document.getElementById('storageNotice');
  return {
    badge: document.getElementById('saveBadge').textContent,
    toasts: window.__faults.toasts.slice(),
    notice: notice && !notice.hidden ? document.getElementById('storageNoticeText').textContent : null,
  };
});

// Where the words are stored, read past every fault, from any page of the site.
async function storedIn(page, words = TYPED) {
  return page.evaluate(async (typed) => {
    const has = (value) => !!value && typeof value === 'object' && Array.isArray(value.notes) && value.notes.some((n) => n && String(n.body).includes(typed));
    const places = [];
    // An editor page reads past its faults; any other page of the site reads plainly.
    const entries = window.__databaseEntries ? await window.__databaseEntries() : await new Promise((resolve, reject) => {
      const open = indexedDB.open('orvane-notepad', 1);
      open.onupgradeneeded = () => open.result.createObjectStore('data');
      open.onerror = () => reject(open.error);
      open.onsuccess = () => {
        const store = open.result.transaction('data').objectStore('data');
        const keys = store.getAllKeys();
        const values = store.getAll();
        values.onsuccess = () => { open.result.close(); resolve(keys.result.map((k, i) => [k, values.result[i]])); };
      };
    });
    for (const [key, value] of entries) {
      if (key === 'orvane-notepad-workspace-v1' && has(value)) places.push('database');
      if (String(key).startsWith('orvane-notepad-pending-') && has(value)) places.push('pending record (database)');
    }
    const ls = window.__localStorage || localStorage;
    const parse = (text) => { try { return JSON.parse(text); } catch { return null; } };
    if (has(parse(ls.getItem('orvane-notepad-workspace-v1')))) {
      places.push(ls.getItem('orvane-notepad-storage-mode') === 'local' ? 'localStorage' : 'localStorage copy (no flag)');
    }
    for (let i = 0; i < ls.length; i += 1) {
      const key = ls.key(i);
      if (key.startsWith('orvane-notepad-pending-') && has(parse(ls.getItem(key)))) places.push('pending record (localStorage)');
    }
    return places;
  }, words);
}

// Whether the user finds the words: searched for, opened, in the editor.
async function findsTyped(page, words = TYPED) {
  await page.fill('#searchInput', words.trim());
  const found = await page.$$eval('#notesList .note-card', (cards) => cards.length);
  if (!found) return false;
  await page.click('#notesList .note-card');
  const shown = (await page.inputValue('#editor')).includes(words);
  await page.fill('#searchInput', '');
  return shown;
}

async function typeAtEnd(page, text) {
  await page.click('#editor');
  await page.keyboard.press('Control+End');
  await page.keyboard.type(text);
}

// Until the save that typing scheduled has ended, one way or the other.
async function saveEnded(page) {
  await page.clock.runFor(200);
  await page.waitForFunction(() => document.getElementById('saveBadge').textContent !== '● Saving...');
}

async function restart(page, faults) {
  await nextLoadFaults(page, faults);
  await page.reload();
  await booted(page);
}

// Storage faults. `start`/`saving`: what the user sees once the save has
// ended and where the words are, with the fault beginning at a start-up or
// while the page saves.
const FALLS_BACK = { seen: { badge: SAVED, toasts: [], notice: null }, stored: ['localStorage'] };
const UNREAD = { seen: { badge: SAVED, toasts: [UNREADABLE], notice: null }, stored: ['localStorage copy (no flag)'] };
const UNTOUCHED = { seen: { badge: SAVED, toasts: [], notice: null }, stored: ['database'] };
const storageFaults = [
  { name: 'IndexedDB missing', faults: { idbMissing: true }, start: UNREAD, saving: FALLS_BACK },
  { name: 'opening the database fails', faults: { openFails: 'all' }, start: UNREAD, saving: FALLS_BACK },
  { name: 'a transaction fails', faults: { putFault: 'fail' }, start: FALLS_BACK, saving: FALLS_BACK },
  { name: 'a transaction aborts', faults: { putFault: 'abort' }, start: FALLS_BACK, saving: FALLS_BACK },
  { name: 'quota exceeded on put', faults: { putFault: 'throw' }, start: FALLS_BACK, saving: FALLS_BACK },
  { name: 'a fault that clears after one save', faults: { putFault: 'abort', putFaultCount: 1 }, start: FALLS_BACK, saving: FALLS_BACK,
    thenSaves: 'database' },
  { name: 'localStorage blocked', faults: { localBlocked: true }, start: UNTOUCHED, saving: UNTOUCHED },
  { name: 'localStorage full', faults: { localFull: true }, start: UNTOUCHED, saving: UNTOUCHED },
];

describe('storage faults, at start-up and while saving', () => {
  for (const cell of storageFaults) {
    for (const phase of ['start', 'saving']) {
      test(`${cell.name}, ${phase === 'start' ? 'at start-up' : 'while saving'}`, async (t) => {
        const { context, page } = await openPage(env, '/app/', { init: storageInit, initArg: seed(), pausedClock: true });
        // A healthy session first: the workspace is stored, as it is before any fault.
        await booted(page);
        if (phase === 'start') await restart(page, cell.faults);
        else await page.evaluate((f) => Object.assign(window.__faults, f, f.openFails === 'all' ? { openFails: Infinity } : {}), cell.faults);
        await typeAtEnd(page, TYPED);
        await saveEnded(page);
        const now = { seen: await seen(page), stored: await storedIn(page) };
        t.diagnostic(JSON.stringify(now));
        assert.deepEqual(now, cell[phase]);
        if (cell.thenSaves) {
          // The fault has cleared: the next save goes back where the workspace belongs.
          await typeAtEnd(page, '!');
          await saveEnded(page);
          assert.ok((await storedIn(page)).includes(cell.thenSaves));
          assert.equal(await page.evaluate(() => window.__localStorage.getItem('orvane-notepad-storage-mode')), null);
        }

        await restart(page, cell.faults);
        assert.ok(await findsTyped(page), 'after a restart with the fault still there');

        await restart(page, {});
        assert.ok(await findsTyped(page), 'after a restart with the fault gone');
        assert.ok(await findsTyped(page, EARLIER), 'the earlier session\'s words are there too');
        // Once healthy, a save brings everything back into the database.
        await page.evaluate(() => window.OrvaneNotepadBeforeUpdate());
        const stored = await storedIn(page);
        assert.ok(stored.includes('database'), JSON.stringify(stored));
        assert.equal(await page.evaluate(() => window.__localStorage.getItem('orvane-notepad-storage-mode')), null);
        await context.close();
      });
    }
  }

  test('a workspace too large for localStorage whose database write fails: the user is told at once, the words stay on the page', async (t) => {
    const { context, page } = await openPage(env, '/app/', { init: storageInit, initArg: { ...seed(), big: { count: 6, size: 1000000 } }, pausedClock: true });
    await booted(page);
    await page.evaluate(() => { window.__faults.putFault = 'abort'; });
    await typeAtEnd(page, TYPED);
    await saveEnded(page);
    const now = { seen: await seen(page), stored: await storedIn(page) };
    t.diagnostic(JSON.stringify(now));
    assert.deepEqual([now.seen.badge, now.seen.toasts, now.seen.notice], [FAILED, [COULD_NOT_SAVE], NOWHERE]);
    assert.ok((await page.inputValue('#editor')).endsWith(TYPED));
    // The page's own record of unsaved edits fits where the workspace does not.
    assert.deepEqual(now.stored, ['pending record (localStorage)']);
    const file = await backupFromNotice(page);
    assert.match(file.name, /^orvane-notepad-backup-\d{4}-\d\d-\d\d\.json$/);
    assert.ok(file.bodies.some((b) => b.endsWith(TYPED)), 'the backup holds the words typed');
    assert.equal(file.bodies.length, 7);
    // Once a save goes through, the way out is no longer offered.
    await page.evaluate(() => { window.__faults.putFault = null; });
    await typeAtEnd(page, '!');
    await saveEnded(page);
    assert.deepEqual([(await seen(page)).badge, (await seen(page)).notice], [SAVED, null]);
    await restart(page, {});
    assert.ok(await findsTyped(page));
    await context.close();
  });

  test('no writable storage at all: the user is told at once, the words stay on the page', async (t) => {
    const { context, page } = await openPage(env, '/app/', { init: storageInit, initArg: seed(), pausedClock: true });
    await booted(page);
    await page.evaluate(() => Object.assign(window.__faults, { putFault: 'abort', localFull: true }));
    await typeAtEnd(page, TYPED);
    await saveEnded(page);
    const now = { seen: await seen(page), stored: await storedIn(page) };
    t.diagnostic(JSON.stringify(now));
    assert.deepEqual([now.seen.badge, now.seen.toasts, now.seen.notice, now.stored], [FAILED, [COULD_NOT_SAVE], NOWHERE, []]);
    assert.ok((await page.inputValue('#editor')).endsWith(TYPED));
    assert.ok((await backupFromNotice(page)).bodies.some((b) => b.endsWith(TYPED)), 'the backup holds the words typed');
    await context.close();
  });
});

// The page ends within 200 ms of the last keystroke, before its save: the
// paused page clock never lets the save's timer run.
describe('a page that ends before its save', () => {
  // Ends the page the way `how` says; `page` is gone afterwards.
  const endings = {
    // Closing fires visibilitychange and pagehide; the write pagehide starts may not finish.
    pagehide: async (page) => { await page.close(); },
    // Hidden first (the save starts), then ended by the system without pagehide.
    visibilitychange: async (page) => {
      await page.evaluate(() => {
        window.__faults.noPagehide = true;
        Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
        document.dispatchEvent(new Event('visibilitychange'));
      });
      await page.close();
    },
  };

  // Typing into the shown note, or text arriving by a capture link at start-up.
  const sources = {
    typing: async (context) => {
      const page = await context.newPage();
      await page.goto(env.origin + '/app/');
      await booted(page);
      await typeAtEnd(page, TYPED);
      return page;
    },
    'a capture link at start-up': async (context) => {
      const page = await context.newPage();
      await page.goto(env.origin + '/app/#capture=' + encodeURIComponent(JSON.stringify({ title: 'Captured', body: TYPED.trim() })));
      await booted(page);
      return page;
    },
  };

  async function pausedContext(arg) {
    const context = await env.newContext();
    await context.addInitScript(storageInit, arg);
    await pauseClock(context.clock);
    return context;
  }

  for (const [source, begin] of Object.entries(sources)) {
    for (const [ending, end] of Object.entries(endings)) {
      test(`${source}, then ${ending}`, async (t) => {
        const context = await pausedContext(seed());
        const page = await begin(context);
        await end(page);
        const look = await context.newPage();
        await look.goto(env.origin + '/');
        // The write the ending started may or may not have finished; the page's record of its unsaved edits is there either way.
        const stored = await storedIn(look, TYPED.trim());
        t.diagnostic(JSON.stringify({ stored }));
        assert.ok(stored.includes('pending record (localStorage)') || stored.includes('database'), JSON.stringify(stored));
        const again = await context.newPage();
        await again.goto(env.origin + '/app/');
        await booted(again);
        assert.ok(await findsTyped(again, TYPED.trim()));
        await context.close();
      });
    }
  }

  test('localStorage blocked, typing, then pagehide: the record of unsaved edits waits in the database', async () => {
    const context = await pausedContext({ ...seed(), faults: { localBlocked: true } });
    const page = await sources.typing(context);
    // The database takes the record a moment after each keystroke: until the
    // one holding the last of them is stored (an earlier one holds only the first).
    await page.waitForFunction(async (typed) => (await window.__databaseEntries()).some(([key, value]) =>
      String(key).startsWith('orvane-notepad-pending-') && value.notes.some((n) => String(n.body).includes(typed))), TYPED);
    await page.close();
    const look = await context.newPage();
    await look.goto(env.origin + '/');
    await editorPagesOpen(look, 0);
    const again = await context.newPage();
    await again.goto(env.origin + '/app/');
    await booted(again);
    assert.ok(await findsTyped(again));
    await context.close();
  });

  for (const source of Object.keys(sources)) {
    test(`${source}, then the browser ends without either event`, async () => {
      const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-profile-'));
      try {
        let browser = await launchProfile(dir);
        await browser.addInitScript(storageInit, seed());
        // Closing a page of the profile would fire pagehide; the whole browser ends instead.
        const events = [];
        await browser.exposeFunction('__heard', (name) => events.push(name));
        await browser.addInitScript(() => {
          addEventListener('pagehide', () => window.__heard('pagehide'));
          document.addEventListener('visibilitychange', () => window.__heard('visibilitychange'));
        });
        await pauseClock(browser.clock);
        await sources[source](browser);
        events.length = 0;
        await browser.close();
        assert.deepEqual(events, [], 'the editor heard nothing');
        browser = await launchProfile(dir);
        await browser.addInitScript(storageInit, seed());
        const page = await browser.newPage();
        await page.goto(env.origin + '/app/');
        await booted(page);
        assert.ok(await findsTyped(page, TYPED.trim()));
        await browser.close();
      } finally {
        // The ended browser may still be letting go of its profile.
        fs.rmSync(dir, { recursive: true, force: true, maxRetries: 10 });
      }
    });
  }
});
