// Saving: the 200 ms debounce, forced saves, the ordered write queue, the
// localStorage fallback and the way back, full storage, the leave-page
// warning and the guard that keeps a fresh workspace from replacing an
// unread database.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, openPage } from './harness.mjs';
import { storageInit, workspace, note, booted, stored } from './storage-faults.mjs';

let env;
before(async () => { env = await setup(); });
after(async () => { await env?.close(); });

const MOD = process.platform === 'darwin' ? 'Meta' : 'Control';

async function open(arg = {}, options = {}) {
  const opened = await openPage(env, '/app/', { init: storageInit, initArg: arg, ...options });
  await booted(opened.page);
  return opened;
}

const seeded = (body = 'start') => workspace([note('n1', 'Note one', body)]);
const puts = (page) => page.evaluate(() => window.__faults.puts.length);
const opens = (page) => page.evaluate(() => window.__faults.opens);
const badge = (page) => page.textContent('#saveBadge');
const bodyOf = (record) => record && record.notes[0].body;
const held = (page, n) => page.waitForFunction((count) => window.__faults.held.length === count, n);
const release = (page) => page.evaluate(() => window.__faults.release());
const saved = (page) => page.waitForFunction(() => document.getElementById('saveBadge').textContent === '✓ Saved on this device');

// One keystroke at the end of the body, as the input event delivers it.
async function typeChar(page, ch) {
  await page.evaluate((c) => {
    const editor = document.getElementById('editor');
    editor.value += c;
    editor.dispatchEvent(new Event('input', { bubbles: true }));
  }, ch);
}

async function typeAtEnd(page, text, delay = 0) {
  await page.click('#editor');
  await page.keyboard.press('End');
  await page.keyboard.press(`${MOD}+End`);
  await page.keyboard.type(text, { delay });
}

describe('debounce and badge', () => {
  test('typing with pauses under 200 ms writes nothing until the first pause of 200 ms, then once', async () => {
    const { page, context } = await open({ idb: seeded() }, { pausedClock: true });
    for (const ch of 'abcdefgh') {
      await typeChar(page, ch);
      await page.clock.runFor(199);
      assert.deepEqual([await opens(page), await badge(page)], [1, '● Saving...'], `199 ms after "${ch}"`);
    }
    await page.clock.runFor(1);
    await page.waitForFunction(() => window.__faults.puts.length === 1);
    await page.clock.runFor(60000);
    assert.equal(await opens(page), 2, 'one write for the whole burst');
    assert.equal(bodyOf((await stored(page)).idb), 'startabcdefgh');
    await saved(page);
    await context.close();
  });

  test('a change made while a write is in progress keeps "● Saving..." until its own write completes', async () => {
    // The page's clock stands still, so no save falls due while the test types.
    const { page, context } = await open({ idb: seeded(), faults: { openHolds: [false, true, true] } }, { pausedClock: true });
    await typeAtEnd(page, 'A');
    await page.keyboard.press(`${MOD}+s`);
    await held(page, 1);
    await page.keyboard.type('B');
    await page.clock.runFor(200); // the save of B falls due and queues behind the held write
    await release(page);
    // The first write completes; the second waits behind it, then at the database's door.
    await page.waitForFunction(() => window.__faults.events.length === 2);
    await held(page, 1);
    assert.deepEqual(await page.evaluate(() => window.__faults.events), ['put', 'complete']);
    assert.equal(await badge(page), '● Saving...');
    await release(page);
    await saved(page);
    assert.deepEqual(await page.evaluate(() => window.__faults.events), ['put', 'complete', 'put', 'complete']);
    assert.equal(bodyOf((await stored(page)).idb), 'startAB');
    await context.close();
  });
});

describe('the write queue', () => {
  test('a slow earlier write never overwrites a later one; writes start in the order requested', async () => {
    const { page, context } = await open({ idb: seeded(), faults: { openHolds: [false, true] } }, { pausedClock: true });
    await typeAtEnd(page, 'A');
    await page.keyboard.press(`${MOD}+s`); // write 1, held back
    await held(page, 1);
    await typeAtEnd(page, 'B');
    await page.clock.runFor(200); // write 2 is due and takes its copy
    assert.equal(await opens(page), 2, 'write 2 waits behind write 1 before it touches the database');
    await release(page);
    await saved(page);
    const f = await page.evaluate(() => ({ log: window.__faults.puts.map((w) => w.notes[0].body), events: window.__faults.events }));
    assert.deepEqual(f.log, ['startA', 'startAB']);
    assert.deepEqual(f.events, ['put', 'complete', 'put', 'complete'], 'the second write began only after the first had completed');
    assert.equal(bodyOf((await stored(page)).idb), 'startAB');
    await context.close();
  });

  test('Ctrl+S twice writes twice, the second after the first has completed, with the toast each time', async () => {
    const { page, context } = await open({ idb: seeded(), faults: { openHolds: [false, true] } });
    await page.keyboard.press(`${MOD}+s`);
    await page.keyboard.press(`${MOD}+s`);
    await held(page, 1);
    assert.equal(await opens(page), 2, 'the second write waits for the first');
    await release(page);
    await page.waitForFunction(() => window.__faults.toasts.length === 2);
    const f = await page.evaluate(() => window.__faults);
    assert.deepEqual(f.toasts, ['Saved on this device.', 'Saved on this device.']);
    assert.equal(f.puts.length, 2);
    assert.deepEqual(f.events, ['put', 'complete', 'put', 'complete'], 'the second write began only after the first had completed');
    await context.close();
  });

  test('Ctrl+S with nothing changed writes the workspace again', async () => {
    const { page, context } = await open({ idb: seeded() });
    await page.keyboard.press(`${MOD}+s`);
    await page.waitForFunction(() => document.getElementById('toast').textContent === 'Saved on this device.');
    assert.equal(await puts(page), 1);
    await context.close();
  });
});

describe('hiding and leaving the page', () => {
  // The write starts within the same turn, long before the 200 ms timer.
  const startsAtOnce = (page, kind) => page.evaluate(async (kind) => {
    const before = window.__faults.opens;
    if (kind === 'hide') {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
      document.dispatchEvent(new Event('visibilitychange'));
    } else {
      window.dispatchEvent(new PageTransitionEvent('pagehide'));
    }
    // One task later (a message, which no page clock holds back): the write has begun, if it was started.
    await new Promise((r) => { const channel = new MessageChannel(); channel.port1.onmessage = r; channel.port2.postMessage(0); });
    return window.__faults.opens - before;
  }, kind);

  test('hiding the page while a save is scheduled writes at once', async () => {
    // The page's clock stands still, so the save stays scheduled however long typing takes.
    const { page, context } = await open({ idb: seeded() }, { pausedClock: true });
    await typeAtEnd(page, 'X');
    assert.equal(await startsAtOnce(page, 'hide'), 1);
    await page.waitForFunction(() => window.__faults.puts.length === 1);
    assert.equal(bodyOf((await stored(page)).idb), 'startX');
    await context.close();
  });

  test('hiding the page with nothing scheduled writes nothing', async () => {
    const { page, context } = await open({ idb: seeded() }, { pausedClock: true });
    assert.equal(await startsAtOnce(page, 'hide'), 0);
    await page.clock.runFor(60000);
    assert.equal(await opens(page), 1);
    await context.close();
  });

  test('pagehide while a save is scheduled starts the write', async () => {
    // The page's clock stands still, so the save stays scheduled however long typing takes.
    const { page, context } = await open({ idb: seeded() }, { pausedClock: true });
    await typeAtEnd(page, 'Y');
    assert.equal(await startsAtOnce(page, 'pagehide'), 1);
    await page.waitForFunction(() => window.__faults.puts.length === 1);
    await context.close();
  });

  test('leaving with unsaved changes asks first; with everything stored it does not', async () => {
    const { page, context } = await open({ idb: seeded() });
    await typeAtEnd(page, 'Z');
    const asked = new Promise((resolve) => page.once('dialog', async (d) => { resolve(d.type()); await d.dismiss(); }));
    await page.close({ runBeforeUnload: true });
    assert.equal(await asked, 'beforeunload');
    assert.equal(page.isClosed(), false);
    await saved(page);
    let dialogs = 0;
    page.on('dialog', (d) => { dialogs += 1; d.dismiss(); });
    const closed = Promise.race([page.waitForEvent('close'), page.waitForEvent('dialog')]);
    await page.close({ runBeforeUnload: true });
    await closed;
    assert.equal(dialogs, 0);
    assert.equal(page.isClosed(), true);
    await context.close();
  });

  for (const [name, faults] of [['IndexedDB', {}], ['the localStorage fallback', { idbMissing: true }]]) {
    test(`nothing typed is lost across a reload 1 s after the last keystroke (${name})`, async () => {
      const { page, context } = await open({ idb: faults.idbMissing ? undefined : seeded(), local: faults.idbMissing ? seeded() : undefined, mode: faults.idbMissing ? 'local' : undefined, faults },
        { pausedClock: true });
      await page.fill('#noteTitle', 'Kept title');
      await typeAtEnd(page, ' typed words', 20);
      await page.clock.runFor(1000);
      // The write started 200 ms after the last keystroke; the reload comes once it is stored.
      await saved(page);
      await page.reload();
      await booted(page);
      assert.equal(await page.inputValue('#noteTitle'), 'Kept title');
      assert.equal(await page.inputValue('#editor'), 'start typed words');
      await context.close();
    });
  }
});

describe('falling back to localStorage, and back', () => {
  const kinds = [
    ['IndexedDB missing', { idbMissing: true }],
    ['every put aborted', { putFault: 'abort' }],
    ['every put throwing', { putFault: 'throw' }],
  ];
  for (const [name, faults] of kinds) {
    test(`${name}: the write lands in localStorage with the flag; a restart reads it first; once the database works the first save moves back`, async () => {
      const { page, context } = await open({ idb: faults.idbMissing ? undefined : seeded('older'), faults, firstLoadOnly: true });
      if (!faults.idbMissing) assert.equal(await page.inputValue('#editor'), 'older');
      await page.fill('#editor', 'newer');
      await saved(page);
      let after = await stored(page);
      assert.equal(after.mode, 'local');
      assert.equal(bodyOf(after.local), 'newer');
      if (!faults.idbMissing) assert.equal(bodyOf(after.idb), 'older', 'the database keeps its last good record');
      await page.reload();
      await booted(page);
      assert.equal(await page.inputValue('#editor'), 'newer');
      // A page that fell back without ever reaching the database has start-up look
      // there once for what it may hold; otherwise start-up never opens it.
      assert.equal(await page.evaluate(() => window.__faults.opens), faults.idbMissing ? 1 : 0);
      await page.fill('#editor', 'newest');
      await saved(page);
      after = await stored(page);
      assert.deepEqual([bodyOf(after.idb), after.mode, bodyOf(after.local)], ['newest', null, 'newer'],
        'the database holds the workspace again; the local copy is left as it was');
      await page.reload();
      await booted(page);
      assert.equal(await page.inputValue('#editor'), 'newest');
      await context.close();
    });
  }

  test('while the database still fails, a page tries it at its first save only; later saves go straight to localStorage', async () => {
    const { page, context } = await open({ local: seeded('older'), mode: 'local', faults: { putFault: 'abort' } });
    await page.fill('#editor', 'one');
    await saved(page);
    assert.equal(await opens(page), 1);
    await page.fill('#editor', 'two');
    await saved(page);
    const after = await stored(page);
    assert.deepEqual([await opens(page), bodyOf(after.local), after.mode, after.idb], [1, 'two', 'local', undefined]);
    await context.close();
  });

  test('the flag reading "local" over a damaged localStorage item loads the database record, and saves go back there', async () => {
    const { page, context } = await open({ idb: seeded('from the database'), localText: '{not json', mode: 'local' });
    assert.equal(await page.inputValue('#editor'), 'from the database');
    await page.fill('#editor', 'repaired');
    await saved(page);
    const after = await stored(page);
    assert.deepEqual([bodyOf(after.idb), after.mode], ['repaired', null]);
    await context.close();
  });

  test('an earlier localStorage-only workspace loads when the database holds none and moves there at the next save', async () => {
    const { page, context } = await open({ local: seeded('legacy') });
    assert.equal(await page.inputValue('#editor'), 'legacy');
    await page.fill('#editor', 'moved');
    await saved(page);
    const after = await stored(page);
    assert.equal(bodyOf(after.idb), 'moved');
    assert.equal(after.mode, null);
    assert.equal(bodyOf(after.local), 'legacy', 'the localStorage item is left as it was');
    await context.close();
  });

  test('the workspace written but the flag refused: the save fails and the next save tries the database again', async () => {
    const { page, context } = await open({ idb: seeded(), faults: { putFault: 'abort', modeKeyFull: true } });
    await page.fill('#editor', 'first');
    await page.waitForFunction(() => document.getElementById('saveBadge').textContent === '⚠ Save failed');
    await page.evaluate(() => { window.__faults.putFault = null; window.__faults.modeKeyFull = false; });
    await page.fill('#editor', 'second');
    await saved(page);
    const after = await stored(page);
    assert.equal(bodyOf(after.idb), 'second');
    assert.equal(after.mode, null);
    await context.close();
  });
});

describe('no writable storage at all', () => {
  for (const [name, faults] of [['IndexedDB missing', { idbMissing: true, localFull: true }], ['puts aborted', { putFault: 'abort', localFull: true }]]) {
    test(`${name} and localStorage full: failure shown, work kept in memory, warning armed, the next change retries`, async () => {
      const { page, context } = await open({ idb: faults.idbMissing ? undefined : seeded(), faults });
      await page.fill('#editor', 'precious words');
      await page.waitForFunction(() => document.getElementById('saveBadge').textContent === '⚠ Save failed');
      assert.equal(await page.textContent('#toast'), 'Could not save. Export a backup immediately.');
      assert.equal(await page.inputValue('#editor'), 'precious words');
      const rejected = await page.evaluate(() => window.OrvaneNotepadBeforeUpdate().then(() => 'fulfilled', (e) => e.message));
      assert.equal(rejected, 'No writable storage. Export your notes immediately.');
      // Ctrl+S reports the failure, never success.
      await page.evaluate(() => { document.getElementById('toast').textContent = ''; });
      await page.keyboard.press(`${MOD}+s`);
      await page.waitForFunction(() => document.getElementById('toast').textContent !== '');
      assert.equal(await page.textContent('#toast'), 'Could not save. Export a backup immediately.');
      // The leave-page warning stays armed.
      const asked = new Promise((resolve) => page.once('dialog', async (d) => { resolve(d.type()); await d.dismiss(); }));
      await page.close({ runBeforeUnload: true });
      assert.equal(await asked, 'beforeunload');
      // Space frees up; the next change saves everything.
      await page.evaluate(() => { window.__faults.localFull = false; });
      await typeAtEnd(page, '!');
      await saved(page);
      const after = await stored(page);
      assert.equal(bodyOf(after.local), 'precious words!');
      assert.equal(after.mode, 'local');
      await context.close();
    });
  }
});

describe('a database that could not be read at start-up is never overwritten by the fresh workspace', () => {
  const mine = workspace([note('mine', 'My real note', 'years of work')]);
  const RECOVERED = 'Recovered 1 note that had been kept apart from your workspace.';

  // After a start that could read the database again: its workspace shows,
  // the note written meanwhile is back beside it, and once that is saved the
  // local copy is gone.
  async function writtenMeanwhileIsBack(page, body) {
    assert.equal(await page.inputValue('#noteTitle'), 'My real note');
    await page.waitForFunction((t) => window.__faults.toasts.includes(t), RECOVERED).catch(async (err) => {
      throw new Error('told ' + JSON.stringify(await page.evaluate(() => window.__faults.toasts)), { cause: err });
    });
    await saved(page);
    const after = await stored(page);
    assert.deepEqual(after.idb.notes.map((n) => [n.title, n.body]), [['My real note', 'years of work'], ['A better place for your ideas', body]]);
    assert.deepEqual([after.local, after.mode], [null, null]);
  }

  test('opening fails only at start-up: the welcome workspace appears, the stored one survives and loads on reload', async () => {
    const { page, context } = await open({ idb: mine, faults: { openFails: 1 }, firstLoadOnly: true });
    assert.equal(await page.inputValue('#noteTitle'), 'A better place for your ideas');
    // The fresh workspace's save runs 200 ms later, finds the database readable and holding a workspace.
    await page.waitForFunction(() => window.__faults.toasts.length === 2);
    assert.deepEqual(await page.evaluate(() => window.__faults.toasts), [
      'Your stored notes could not be opened. Reload the app to try again.',
      'Your stored notes can be read again. Reload the app to open them.',
    ]);
    await page.fill('#editor', 'written meanwhile');
    await saved(page);
    const after = await stored(page);
    assert.equal(after.idb.notes[0].title, 'My real note');
    assert.equal(await page.evaluate(() => window.__faults.puts.length), 0);
    assert.equal(after.mode, null, 'the page did not switch to localStorage for good');
    assert.equal(bodyOf(after.local), 'written meanwhile');
    await page.reload();
    await booted(page);
    await writtenMeanwhileIsBack(page, 'written meanwhile');
    await context.close();
  });

  test('opening keeps failing: saves go to localStorage without the flag; a healthy restart shows the stored workspace and brings the session\'s note back', async () => {
    const { page, context } = await open({ idb: mine, faults: { openFails: 'all' }, firstLoadOnly: true });
    assert.equal(await page.inputValue('#noteTitle'), 'A better place for your ideas');
    await page.fill('#editor', 'session work');
    await saved(page);
    const after = await stored(page);
    assert.equal(after.idb.notes[0].title, 'My real note');
    assert.equal(after.mode, null);
    assert.equal(bodyOf(after.local), 'session work');
    await page.reload();
    await booted(page);
    await writtenMeanwhileIsBack(page, 'session work');
    await context.close();
  });

  test('still failing on a later start: the session\'s own localStorage copy is opened', async () => {
    const { page, context } = await open({ idb: mine, faults: { openFails: 'all' } });
    await page.fill('#editor', 'session work');
    await saved(page);
    await page.reload();
    await booted(page);
    assert.equal(await page.inputValue('#editor'), 'session work');
    await context.close();
  });

  test('an empty database that was unreadable at start-up is written once it can be read', async () => {
    const { page, context } = await open({ faults: { openFails: 1 } });
    await page.waitForFunction(() => window.__faults.puts.length === 1);
    const after = await stored(page);
    assert.equal(after.idb.notes[0].title, 'A better place for your ideas');
    assert.equal(after.local, null);
    await context.close();
  });
});
