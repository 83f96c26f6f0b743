// Several editor pages of one site open at once in one browser: a save in
// one reaches the others, no page ever writes over another's newer save, and
// where two pages changed the same note both versions are kept. The pages'
// clock stands still, so saves happen exactly where a test forces them.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, pauseClock } from './harness.mjs';
import { storageInit, workspace, note, booted, stored, editorPagesOpen } from './storage-faults.mjs';

let env;
before(async () => { env = await setup(); });
after(async () => { await env?.close(); });

const CHANGED = 'Another tab or window changed your notes. This page now shows those changes.';
const seeded = () => workspace([note('n1', 'Note one', 'one'), note('n2', 'Note two', 'two')]);

// `count` pages of one context, opened one after the other.
async function openTabs(count, arg = { idb: seeded() }) {
  const context = await env.newContext();
  await context.addInitScript(storageInit, arg);
  await pauseClock(context.clock);
  const pages = [];
  for (let i = 0; i < count; i += 1) {
    const page = await context.newPage();
    await page.goto(env.origin + '/app/');
    await booted(page);
    pages.push(page);
  }
  return { context, pages };
}

// Opens note `id` in the page, as a click on its card does.
const choose = (page, id) => page.evaluate((noteId) => {
  const title = { n1: 'Note one', n2: 'Note two', n3: 'Note three' }[noteId];
  const card = [...document.querySelectorAll('#notesList .note-card')].find((c) => c.querySelector('.note-card-title').textContent === title);
  card.click();
}, id);

// Appends text to the shown note's body as typing does; nothing is saved yet.
const type = (page, text) => page.evaluate((t) => {
  const editor = document.getElementById('editor');
  editor.value += t;
  editor.dispatchEvent(new Event('input', { bubbles: true }));
}, text);

// Starts a save now; `saveResult` gives its outcome ('saved' or the error's message).
const startSave = (page) => page.evaluate(() => {
  window.__save = window.OrvaneNotepadBeforeUpdate().then(() => 'saved', (e) => e.message);
});
const saveResult = (page) => page.evaluate(() => window.__save);
const save = async (page) => { await startSave(page); return saveResult(page); };

const toasts = (page) => page.evaluate(() => window.__faults.toasts);
async function told(page, text = CHANGED) {
  try {
    await page.waitForFunction((t) => window.__faults.toasts.includes(t), text);
  } catch (err) {
    throw new Error(`never told "${text}"; told ${JSON.stringify(await page.evaluate(() => window.__faults.toasts))}`, { cause: err });
  }
}
const noticeShown = (page) => page.evaluate(() => !document.getElementById('storageNotice').hidden);
const waitNotice = (page) => page.waitForFunction(() => !document.getElementById('storageNotice').hidden);
const held = (page, n) => page.waitForFunction((count) => window.__faults.held.length === count, n);
const holdNextWrite = (page) => page.evaluate(() => { window.__faults.holdNext = 1; });
const release = (page) => page.evaluate(() => window.__faults.release());
const bodies = (record) => Object.fromEntries(record.notes.map((n) => [n.recoverySourceId ? 'copy of ' + n.recoverySourceId : n.id, n.body]));
const shownBodies = (page) => page.$$eval('#notesList .note-card-desc', (els) => els.map((d) => d.textContent));
// Saves until a write goes through: a write refused because another page
// saved first is followed by that save being taken in, then by the next try.
async function saveThrough(page) {
  for (let i = 0; i < 3; i += 1) if (await save(page) === 'saved') return;
  assert.fail('no save went through');
}

describe('one page alone', () => {
  test('saves again and again without a notice, and leaves a stamp beside the workspace', async () => {
    const { context, pages: [page] } = await openTabs(1);
    for (const text of [' a', ' b', ' c']) {
      await type(page, text);
      assert.equal(await save(page), 'saved');
    }
    assert.equal(bodies((await stored(page)).idb).n1, 'one a b c');
    assert.deepEqual(await toasts(page), []);
    assert.equal(await noticeShown(page), false);
    assert.match(await page.evaluate(() => new Promise((resolve) => {
      const open = indexedDB.open('orvane-notepad', 1);
      open.onsuccess = () => { const get = open.result.transaction('data').objectStore('data').get('orvane-notepad-write-stamp'); get.onsuccess = () => resolve(get.result); };
    })), /^[A-Za-z0-9_-]+\.3$/);
    await context.close();
  });
});

describe('two pages', () => {
  test('a save in one page shows in the other with a notice; the other page then builds on it', async () => {
    const { context, pages: [a, b] } = await openTabs(2);
    await type(a, ' from A');
    assert.equal(await save(a), 'saved');
    await told(b);
    assert.equal(await b.inputValue('#editor'), 'one from A');
    await type(b, ' and B');
    assert.equal(await save(b), 'saved');
    await told(a);
    assert.equal(await a.inputValue('#editor'), 'one from A and B');
    assert.deepEqual(bodies((await stored(a)).idb), { n1: 'one from A and B', n2: 'two' });
    assert.deepEqual([await noticeShown(a), await noticeShown(b)], [false, false]);
    await context.close();
  });

  // How the two pages' saves meet. `b` has typed and its save is scheduled
  // when A saves; then:
  //   news first   B hears of A's save before its own write,
  //   A commits    both writes are in flight, A's reaches the database first,
  //   B commits    both in flight, B's first.
  const orders = ['news first', 'A commits', 'B commits'];
  for (const order of orders) {
    for (const same of [false, true]) {
      test(`${order}, ${same ? 'the same note' : 'different notes'}: neither page's text is lost`, async () => {
        const { context, pages: [a, b] } = await openTabs(2);
        if (!same) await choose(b, 'n2');
        await type(b, ' typed in B');
        await type(a, ' typed in A');
        let first = a;
        let second = b;
        if (order === 'news first') {
          assert.equal(await save(a), 'saved');
        } else {
          await holdNextWrite(a);
          await holdNextWrite(b);
          await startSave(a);
          await startSave(b);
          await held(a, 1);
          await held(b, 1);
          if (order === 'B commits') [first, second] = [b, a];
          await release(first);
          assert.equal(await saveResult(first), 'saved');
          await release(second);
        }
        // The page that came second takes in the first page's save; where it
        // changed the same note, it pauses and asks.
        if (same) {
          await waitNotice(second);
          assert.match(await second.textContent('#storageNoticeText'), /^Another tab or window changed “Note one” that was also being edited here\. Saving here is paused/);
          assert.equal(await second.textContent('#saveBadge'), '⚠ Saving paused');
          // Nothing it does now reaches storage.
          await type(second, '!');
          assert.equal(await save(second), 'Saving paused: another tab or window changed these notes.');
          const firstText = bodies((await stored(a)).idb).n1;
          assert.equal(firstText, first === a ? 'one typed in A' : 'one typed in B');
          await second.click('#storageNoticeAction');
          await told(second, 'Another tab or window changed your notes. Your edits from this page are kept in 1 note labelled “recovered-copy”.');
          assert.equal(await noticeShown(second), false);
        } else {
          await told(second);
        }
        assert.equal(await save(second), 'saved');
        await told(first);
        const expected = same
          ? { n1: first === a ? 'one typed in A' : 'one typed in B', n2: 'two', 'copy of n1': (first === a ? 'one typed in B' : 'one typed in A') + '!' }
          : { n1: 'one typed in A', n2: 'two typed in B' };
        assert.deepEqual(bodies((await stored(a)).idb), expected);
        for (const page of [a, b]) {
          assert.deepEqual((await shownBodies(page)).sort(), Object.values(expected).sort(), 'every page lists every text');
        }
        if (same) {
          const copy = (await stored(a)).idb.notes.find((n) => n.recoverySourceId);
          assert.deepEqual([copy.recoveryTitle, copy.tags], ['Note one', ['recovered-copy']]);
        }
        await context.close();
      });
    }
  }

  // A page that missed the news (no channel, so it hears nothing) still
  // never writes over the newer save, whatever it saves.
  const views = [
    ['choosing a note', (page) => choose(page, 'n2'), (ws) => ws.selected, 'n2'],
    ['choosing a view', (page) => page.click('[data-filter="starred"]'), (ws) => ws.filter, 'starred'],
    ['sorting', (page) => page.click('#sortBtn'), (ws) => ws.sort, 'alpha'],
    ['the theme', (page) => page.evaluate(() => { const s = document.getElementById('themeSelect'); s.value = 'dark'; s.dispatchEvent(new Event('change')); }), (ws) => ws.theme, 'dark'],
  ];
  for (const [name, act, member, value] of views) {
    test(`${name} in a page that missed another page's save keeps that save`, async () => {
      const context = await env.newContext();
      await pauseClock(context.clock);
      await context.addInitScript(storageInit, { idb: seeded() });
      const a = await context.newPage();
      await a.goto(env.origin + '/app/');
      await booted(a);
      const b = await context.newPage();
      await b.addInitScript(() => { delete window.BroadcastChannel; });
      await b.goto(env.origin + '/app/');
      await booted(b);
      await type(a, ' from A');
      assert.equal(await save(a), 'saved');
      await act(b);
      // B's write is refused, B takes A's save in and writes again on top of it.
      await save(b);
      await told(b);
      assert.equal(await save(b), 'saved');
      const ws = (await stored(a)).idb;
      assert.deepEqual([bodies(ws).n1, member(ws)], ['one from A', value]);
      await context.close();
    });
  }

  test('a page closed while its save is on the way loses nothing: the next page brings the text back', async () => {
    const { context, pages: [a, b] } = await openTabs(2);
    await type(a, ' last words');
    await holdNextWrite(a);
    await startSave(a);
    await held(a, 1);
    await a.close();
    await editorPagesOpen(b, 1);
    const c = await context.newPage();
    await c.goto(env.origin + '/app/');
    await booted(c);
    await told(c, 'Recovered 1 note that had been kept apart from your workspace.');
    assert.equal(await c.inputValue('#editor'), 'one last words');
    await c.evaluate(() => window.OrvaneNotepadBeforeUpdate());
    assert.equal(bodies((await stored(c)).idb).n1, 'one last words');
    await told(b);
    assert.equal(await b.inputValue('#editor'), 'one last words');
    await context.close();
  });
});

describe('three pages', () => {
  test('saves of all three meet in every page, in any order', async () => {
    const { context, pages: [a, b, c] } = await openTabs(3, { idb: workspace([note('n1', 'Note one', 'one'), note('n2', 'Note two', 'two'), note('n3', 'Note three', 'three')]) });
    await choose(b, 'n2');
    await choose(c, 'n3');
    for (const [page, text] of [[a, ' A'], [b, ' B'], [c, ' C']]) await type(page, text);
    for (const page of [a, b, c]) await holdNextWrite(page);
    for (const page of [c, a, b]) await startSave(page);
    for (const page of [a, b, c]) await held(page, 1);
    for (const page of [b, c, a]) await release(page);
    assert.equal(await saveResult(b), 'saved');
    for (const page of [c, a]) await saveThrough(page);
    const expected = { n1: 'one A', n2: 'two B', n3: 'three C' };
    assert.deepEqual(bodies((await stored(a)).idb), expected);
    for (const page of [a, b, c]) {
      await page.waitForFunction((want) => [...document.querySelectorAll('#notesList .note-card-desc')].map((d) => d.textContent).sort().join('|') === want,
        Object.values(expected).sort().join('|'));
      assert.equal(await noticeShown(page), false);
      assert.equal(await page.textContent('#saveBadge'), '✓ Saved on this device');
    }
    await context.close();
  });
});

describe('the localStorage fallback is shared and guarded the same way', () => {
  for (const same of [false, true]) {
    test(`a save in one page while the other has typed, ${same ? 'the same note' : 'different notes'}`, async () => {
      const { context, pages: [a, b] } = await openTabs(2, { local: seeded(), mode: 'local', faults: { idbMissing: true } });
      if (!same) await choose(b, 'n2');
      await type(b, ' typed in B');
      await type(a, ' typed in A');
      assert.equal(await save(a), 'saved');
      if (same) {
        await waitNotice(b);
        assert.equal(bodies((await stored(a)).local).n1, 'one typed in A');
        await b.click('#storageNoticeAction');
      }
      await told(b, same ? 'Another tab or window changed your notes. Your edits from this page are kept in 1 note labelled “recovered-copy”.' : CHANGED);
      assert.equal(await save(b), 'saved');
      const expected = same ? { n1: 'one typed in A', n2: 'two', 'copy of n1': 'one typed in B' } : { n1: 'one typed in A', n2: 'two typed in B' };
      // Read through the page that wrote: another page's view of localStorage follows a moment later.
      const after = await stored(b);
      assert.deepEqual([bodies(after.local), after.mode], [expected, 'local']);
      await told(a);
      assert.deepEqual((await shownBodies(a)).sort(), Object.values(expected).sort());
      await context.close();
    });
  }
});
