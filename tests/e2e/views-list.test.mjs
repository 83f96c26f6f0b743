// The sidebar and the note list: views, counts, search, order, cards and the
// empty state, drawn from a workspace stored before the page loads.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup } from './harness.mjs';
import { DAY, note, workspace, openWorkspace, cards, texts, untilStored } from './workspace-seed.mjs';

let env;
before(async () => { env = await setup(); });
after(async () => { await env?.close(); });

async function open(ws, options) {
  const opened = await openWorkspace(env, ws, options);
  return opened;
}

const titles = async (page) => (await cards(page)).map((c) => c.title);

describe('views and counts', () => {
  it('a workspace whose notes are all in the trash', async () => {
    const ws = workspace([note({ title: 'Old', trashed: true }), note({ title: 'Older', trashed: true })], { selected: null });
    const { context, page, errors } = await open(ws);
    assert.equal(await page.$eval('#notesList', (el) => el.innerHTML),
      '<div class="list-empty"><span class="symbol">✎</span>No notes here yet.<br>Start fresh with a new note.</div>');
    assert.deepEqual(await texts(page, ['viewTitle', 'viewCount', 'allCount']),
      { viewTitle: 'All notes', viewCount: '0 notes in this view', allCount: '0' });
    assert.equal(await page.$eval('#emptyTrashBtn', (el) => el.hidden), true);
    assert.equal(await page.$eval('#emptyEditor', (el) => el.hidden), false, 'no note is selected');

    await page.click('[data-filter="trash"]');
    assert.deepEqual(await titles(page), ['Old', 'Older']);
    assert.deepEqual(await texts(page, ['viewTitle', 'viewCount', 'allCount']),
      { viewTitle: 'Trash', viewCount: '2 notes in this view', allCount: '0' });
    assert.equal(await page.$eval('#emptyTrashBtn', (el) => el.hidden), false);
    assert.deepEqual(await page.$$eval('[data-filter]', (els) => els.map((el) => el.classList.contains('active'))),
      [false, false, false, true]);
    assert.equal((await cards(page))[0].className, 'note-card active', 'the first note of the view is selected');
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('each view lists its notes under its heading', async () => {
    const ws = workspace([
      note({ title: 'plain', folder: 'Work', tags: ['x'] }),
      note({ title: 'pinned', pinned: true, folder: 'Ideas' }),
      note({ title: 'starred', starred: true, tags: ['x', 'y'] }),
      note({ title: 'binned', trashed: true, folder: 'Work', tags: ['x'], pinned: true, starred: true }),
      note({ title: 'stray', folder: 'Elsewhere' }),
    ]);
    const cases = [
      ['all', 'All notes', ['pinned', 'plain', 'starred', 'stray']],
      ['pinned', 'Pinned notes', ['pinned']],
      ['starred', 'Favorites', ['starred']],
      ['trash', 'Trash', ['binned']],
      ['folder:Work', '▱ Work', ['plain']],
      ['folder:Ideas', '▱ Ideas', ['pinned']],
      ['folder:Personal', '▱ Personal', ['starred']],
      ['tag:x', '#x', ['plain', 'starred']],
      ['tag:y', '#y', ['starred']],
      ['folder:work', '▱ work', []],
      ['mystery', 'All notes', ['pinned', 'plain', 'starred', 'stray']],
    ];
    for (const [filter, heading, expected] of cases) {
      const { context, page } = await open({ ...ws, filter });
      assert.equal(await page.textContent('#viewTitle'), heading, filter);
      assert.deepEqual((await titles(page)).filter(Boolean), expected, filter);
      const n = expected.length;
      assert.equal(await page.textContent('#viewCount'), `${n} ${n === 1 ? 'note' : 'notes'} in this view`, filter);
      assert.equal(await page.textContent('#allCount'), '4', filter);
      await context.close();
    }
  });

  it('folder and label buttons: order, texts, highlights and clicks', async () => {
    const ws = workspace([
      note({ title: 'a', folder: 'Work', tags: ['zeta', 'Alpha', 'beta', 'émigré', '10', '9'] }),
      note({ title: 'b', folder: 'Nowhere', tags: ['beta'] }),
      note({ title: 'c', trashed: true, tags: ['only-in-trash'] }),
    ], { folders: ['Work', 'Personal', 'Empty'] });
    const { context, page } = await open(ws);
    const folderButtons = () => page.$$eval('#folderList > *', (els) => els.map((el) => [el.tagName, el.className, el.textContent]));
    const tagButtons = () => page.$$eval('#tagsList > *', (els) => els.map((el) => [el.tagName, el.className, el.textContent]));
    assert.deepEqual(await folderButtons(), [
      ['BUTTON', 'filter', '▱   Work'], ['BUTTON', 'filter', '▱   Personal'], ['BUTTON', 'filter', '▱   Empty'],
    ]);
    // Code-unit order: digits, then capitals, then small letters, then accented.
    assert.deepEqual((await tagButtons()).map((b) => b[2]), ['#10', '#9', '#Alpha', '#beta', '#zeta', '#émigré']);
    assert.ok((await tagButtons()).every(([tag, cls]) => tag === 'BUTTON' && cls === 'tag-button'));
    assert.deepEqual((await cards(page)).find((c) => c.title === 'a').tags, ['#zeta', '#Alpha', '#beta']);

    await page.click('#folderList > :nth-child(3)');
    assert.equal(await page.textContent('#viewTitle'), '▱ Empty');
    assert.equal((await folderButtons())[2][1], 'filter active');
    assert.equal(await page.$eval('#emptyEditor', (el) => el.hidden), false, 'an empty view selects nothing');

    await page.click('#tagsList >> text=#beta');
    assert.equal(await page.textContent('#viewTitle'), '#beta');
    assert.deepEqual(await titles(page), ['a', 'b']);
    assert.deepEqual((await tagButtons()).map((b) => b[1]), ['tag-button', 'tag-button', 'tag-button', 'tag-button active', 'tag-button', 'tag-button']);
    assert.deepEqual((await folderButtons()).map((b) => b[1]), ['filter', 'filter', 'filter']);
    assert.equal(await page.$eval('#noteTitle', (el) => el.value), 'a', 'the first visible note is selected');
    await context.close();
  });

  it('choosing a view closes the drawer and the single-pane editor, and is saved', async () => {
    const { context, page } = await open(workspace([note({ title: 'one', starred: true }), note({ title: 'two' })]));
    await page.evaluate(() => {
      document.getElementById('sidebar').classList.add('open');
      document.getElementById('shell').classList.add('show-editor');
    });
    await page.click('[data-filter="starred"]');
    assert.equal(await page.$eval('#sidebar', (el) => el.classList.contains('open')), false);
    assert.equal(await page.$eval('#shell', (el) => el.classList.contains('show-editor')), false);
    await untilStored(page, (stored) => stored.filter === 'starred');
    await context.close();
  });
});

describe('search', () => {
  const ws = workspace([
    note({ title: 'Quarterly plan', body: 'Budget figures', folder: 'Work', tags: ['finance'] }),
    note({ title: 'Groceries', body: 'apples, pears', folder: 'Personal', tags: ['home', 'weekly'] }),
    note({ title: 'Trip', body: 'Pack the tent', folder: 'Ideas', tags: [] }),
  ]);

  // The matching rule in full is tested without a page (visibleNotes); here, that typing redraws the list and its count.
  it('matches title, body, folder and labels, also across their joins', async () => {
    const { context, page } = await open(ws);
    const cases = [
      ['work', ['Quarterly plan']],
      ['pears personal', ['Groceries']],
      ['zzz', []],
      ['', ['Quarterly plan', 'Groceries', 'Trip']],
    ];
    for (const [query, expected] of cases) {
      await page.fill('#searchInput', query);
      assert.deepEqual((await titles(page)).filter(Boolean), expected, JSON.stringify(query));
      const n = expected.length;
      assert.equal(await page.textContent('#viewCount'), `${n} ${n === 1 ? 'note' : 'notes'} in this view`);
    }
    await context.close();
  });

  it('leaves the selection, sidebar and editor alone; a view chosen while nothing matches selects nothing', async () => {
    const { context, page } = await open(ws);
    await page.fill('#searchInput', 'tent');
    assert.deepEqual(await titles(page), ['Trip']);
    assert.equal(await page.$eval('#noteTitle', (el) => el.value), 'Quarterly plan', 'the open note stays open');
    assert.equal(await page.textContent('#allCount'), '3');

    await page.fill('#searchInput', 'nothing matches this');
    await page.click('[data-filter="all"]');
    assert.equal(await page.$eval('#editorContent', (el) => el.hidden), true);
    assert.equal(await page.$eval('#emptyEditor', (el) => el.hidden), false);
    assert.equal(await page.$eval('#searchInput', (el) => el.value), 'nothing matches this', 'the search box keeps its text');
    await context.close();
  });

  it('the search trigger brings the list and the search box forward', async () => {
    const { context, page } = await open(ws);
    await page.evaluate(() => {
      document.getElementById('sidebar').classList.add('open');
      document.getElementById('shell').classList.add('show-editor');
    });
    await page.click('#searchTrigger');
    assert.equal(await page.$eval('#shell', (el) => el.classList.contains('show-editor')), false);
    assert.equal(await page.$eval('#sidebar', (el) => el.classList.contains('open')), false);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'searchInput');
    await context.close();
  });
});

describe('order', () => {
  const t = Date.now() - DAY / 2;
  const ws = workspace([
    note({ title: 'apple', updatedAt: t - 3000 }),
    note({ title: 'Zebra', pinned: true, updatedAt: t - 5000 }),
    note({ title: 'same', body: 'first', updatedAt: t - 1000 }),
    note({ title: 'Banana', updatedAt: t - 2000 }),
    note({ title: 'same', body: 'second', updatedAt: t - 1000 }),
    note({ title: 'éclair', updatedAt: t - 4000 }),
  ]);

  it('recent puts pinned notes first, alpha sorts titles by locale; ties keep their stored order', async () => {
    const { context, page } = await open(ws);
    const order = async () => (await cards(page)).map((c) => `${c.title}:${c.desc}`);
    assert.deepEqual(await order(), ['Zebra:Your next thought begins here.', 'same:first', 'same:second',
      'Banana:Your next thought begins here.', 'apple:Your next thought begins here.', 'éclair:Your next thought begins here.']);

    await page.click('#sortBtn');
    assert.equal(await page.textContent('#toast'), 'Sorted by title');
    assert.deepEqual((await order()).map((s) => s.split(':')[0] + (s.includes('first') ? '1' : s.includes('second') ? '2' : '')),
      ['apple', 'Banana', 'éclair', 'same1', 'same2', 'Zebra']);
    await untilStored(page, (stored) => stored.sort === 'alpha');

    await page.click('#sortBtn');
    assert.equal(await page.textContent('#toast'), 'Sorted by recent');
    assert.deepEqual((await titles(page))[0], 'Zebra');
    await context.close();
  });

  it('a stored order other than "alpha" lists like recent', async () => {
    const { context, page } = await open({ ...ws, sort: 'newest' });
    assert.deepEqual(await titles(page), ['Zebra', 'same', 'same', 'Banana', 'apple', 'éclair']);
    await page.click('#sortBtn');
    assert.equal(await page.textContent('#toast'), 'Sorted by title');
    await context.close();
  });
});

describe('cards', () => {
  const hundred = 'x'.repeat(100);
  it('show folder, date, title, preview and the first three labels as text', async () => {
    const now = Date.now();
    const old = new Date(2021, 2, 7, 12).getTime();
    const ws = workspace([
      note({ title: 'Pinned', pinned: true, folder: 'Work', updatedAt: now - 1000, body: '# Head\n\n**bold** _x_ `c` [l](u) | ~ >q' }),
      note({ title: '', folder: '', updatedAt: now - DAY - 1000, body: hundred }),
      note({ title: 'Long', updatedAt: old, body: hundred + 'y' }),
      note({ title: '<img src=x onerror=alert(1)>', folder: '<b>f</b>', tags: ['<i>t</i>', 'b', 'c', 'd', 'e', 'f'], updatedAt: now - 2 * DAY - 1000, body: '' }),
    ], { folders: ['<b>f</b>'] });
    const { context, page, errors } = await open(ws);
    const expectedOld = await page.evaluate((t) => new Date(t).toLocaleDateString(undefined, { month: 'short', day: 'numeric', year: 'numeric' }), old);
    const twoDaysAgo = await page.evaluate((t) => new Date(t).toLocaleDateString(undefined, { month: 'short', day: 'numeric', year: 'numeric' }), now - 2 * DAY - 1000);
    assert.deepEqual(await cards(page), [
      { className: 'note-card active', tag: 'button', place: '♧ Work', date: 'Today', title: 'Pinned', desc: 'Head bold x c l u q', tags: [] },
      { className: 'note-card', tag: 'button', place: 'My notes', date: 'Yesterday', title: 'Untitled note', desc: hundred, tags: [] },
      { className: 'note-card', tag: 'button', place: '<b>f</b>', date: twoDaysAgo, title: '<img src=x onerror=alert(1)>', desc: 'Your next thought begins here.', tags: ['#<i>t</i>', '#b', '#c'] },
      { className: 'note-card', tag: 'button', place: 'Personal', date: expectedOld, title: 'Long', desc: hundred + '…', tags: [] },
    ]);
    // Markup in titles, folders and labels never becomes elements.
    assert.deepEqual(await page.$$eval('#notesList *, #folderList *, #tagsList *', (els) => [...new Set(els.map((el) => el.tagName))]),
      ['BUTTON', 'DIV', 'SPAN']);
    assert.deepEqual(await page.$$eval('#tagsList > *', (els) => els.map((el) => el.textContent)), ['#<i>t</i>', '#b', '#c', '#d', '#e', '#f']);
    assert.equal(await page.textContent('#folderList'), '▱   <b>f</b>');
    await page.click('#folderList > button');
    assert.equal(await page.textContent('#viewTitle'), '▱ <b>f</b>');
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('a click selects the note, opens the editor pane and is saved', async () => {
    const ws = workspace([note({ title: 'first', body: 'one' }), note({ title: 'second', body: 'two' })]);
    const { context, page } = await open(ws);
    await page.click('#notesList > :nth-child(2)');
    assert.deepEqual((await cards(page)).map((c) => c.className), ['note-card', 'note-card active']);
    assert.equal(await page.$eval('#noteTitle', (el) => el.value), 'second');
    assert.equal(await page.$eval('#editor', (el) => el.value), 'two');
    assert.equal(await page.$eval('#shell', (el) => el.classList.contains('show-editor')), true);
    await untilStored(page, (stored, id) => stored.selected === id, ws.notes[1].id);
    await context.close();
  });

  it('typing redraws the edited card and moves it to the top of the recent order', async () => {
    const t = Date.now() - 10 * 60000;
    const ws = workspace([
      note({ title: 'top', updatedAt: t }),
      note({ title: 'edited', body: 'old text', updatedAt: t - 5000, tags: ['a'] }),
      note({ title: 'bottom', updatedAt: t - 9000 }),
    ], { selected: null });
    const { context, page } = await open(ws);
    await page.click('#notesList > :nth-child(2)');
    await page.fill('#editor', '# New *text*');
    assert.deepEqual((await cards(page)).map((c) => [c.title, c.desc, c.className]), [
      ['edited', 'New text', 'note-card active'], ['top', 'Your next thought begins here.', 'note-card'], ['bottom', 'Your next thought begins here.', 'note-card'],
    ]);
    await page.fill('#noteTitle', '');
    assert.equal((await cards(page))[0].title, 'Untitled note');
    await context.close();
  });
});

describe('a long list', () => {
  const TOTAL = 1300;
  // Newest first in the recent order: note i was changed i minutes ago.
  const longWorkspace = () => workspace(Array.from({ length: TOTAL }, (_, i) => note({
    title: `Item ${String(i).padStart(4, '0')}`, body: `body ${i}`, updatedAt: Date.now() - (i + 1) * 60000,
  })));
  const expected = Array.from({ length: TOTAL }, (_, i) => `Item ${String(i).padStart(4, '0')}`);
  const listTitles = (page) => page.$$eval('#notesList > .note-card .note-card-title', (els) => els.map((el) => el.textContent));
  const whole = (page, count) => page.waitForFunction((n) => document.querySelectorAll('#notesList > .note-card').length === n
    && !document.querySelector('#notesList > :not(.note-card)'), count);

  it('appears top first, then holds every card once, in order, and a late card opens its own note', async () => {
    const ws = longWorkspace();
    // Records what the list held at the moment start-up published its hooks.
    const { context, page, errors } = await open(ws, {
      extraInit: () => {
        Object.defineProperty(window, 'OrvaneNotepadNoteCount', {
          configurable: true,
          set(value) {
            window.__firstTitles = Array.from(document.querySelectorAll('#notesList .note-card-title'), (el) => el.textContent);
            Object.defineProperty(window, 'OrvaneNotepadNoteCount', { value, writable: true, configurable: true });
          },
        });
      },
    });
    await page.waitForFunction(() => Array.isArray(window.__firstTitles));
    const first = await page.evaluate(() => window.__firstTitles);
    assert.ok(first.length >= 20, `the first drawing shows a screenful (${first.length} cards)`);
    assert.deepEqual(first, expected.slice(0, first.length), 'the first drawing is the top of the list');
    assert.equal(await page.textContent('#viewCount'), `${TOTAL} notes in this view`);

    await whole(page, TOTAL);
    assert.deepEqual(await listTitles(page), expected);
    await page.click('#notesList > :nth-child(1234)');
    assert.equal(await page.$eval('#noteTitle', (el) => el.value), expected[1233]);
    assert.equal(await page.$eval('#notesList > :nth-child(1234)', (el) => el.className), 'note-card active');
    assert.equal(await page.$$eval('#notesList > .active', (els) => els.length), 1);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('redraws made while the rest is still coming leave exactly the new view', async () => {
    const ws = longWorkspace();
    ws.notes[TOTAL - 1].folder = 'Work';
    ws.notes[7].folder = 'Work';
    // The page's clock stands still, so the batches that start-up scheduled are still to come.
    const { context, page, errors } = await open(ws, { pausedClock: true });
    assert.ok((await cards(page)).length < TOTAL, 'the list is still filling');
    // Straight after start-up: sort by title, narrow to one folder, back to all.
    await page.evaluate(() => {
      document.getElementById('sortBtn').click();
      document.querySelector('#folderList > button:nth-child(2)').click();
    });
    await whole(page, 2);
    assert.deepEqual(await listTitles(page), [expected[7], expected[TOTAL - 1]]);
    await page.clock.runFor(60000); // a batch scheduled before the narrowing would land now
    assert.deepEqual(await listTitles(page), [expected[7], expected[TOTAL - 1]]);
    await page.clock.resume();

    await page.evaluate(() => {
      document.querySelector('[data-filter="all"]').click();
      document.getElementById('sortBtn').click();
    });
    await whole(page, TOTAL);
    assert.deepEqual(await listTitles(page), expected);
    // A search typed while the list fills keeps only the matches.
    await page.evaluate(() => {
      document.querySelector('#folderList > button:nth-child(2)').click();
      document.querySelector('[data-filter="all"]').click();
      const search = document.getElementById('searchInput');
      search.value = 'item 12';
      search.dispatchEvent(new Event('input'));
    });
    await whole(page, 100);
    assert.deepEqual(await listTitles(page), expected.filter((t) => t.startsWith('Item 12')));
    assert.deepEqual(errors, []);
    await context.close();
  });
});
