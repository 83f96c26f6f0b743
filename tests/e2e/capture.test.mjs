// Capture links on the editor page: a link whose fragment carries a captured
// text becomes a new note, once; broken and over-long links change nothing;
// nothing in a link ever becomes markup or script; and the widget's link
// arrives as the note it describes.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup } from './harness.mjs';
import { storageInit, workspace, note, booted } from './storage-faults.mjs';
import { stored } from './editing-helpers.mjs';

let env;
before(async () => { env = await setup(); });
after(async () => { await env?.close(); });

const ADDED = 'Captured note added to your workspace.';
const INVALID = 'Capture link was not valid.';
const TOO_LONG = 'Capture link is too long to keep as a note. Nothing was added.';
const MAX_NOTE = 1048576;

const link = (payload) => '/app/#capture=' + encodeURIComponent(typeof payload === 'string' ? payload : JSON.stringify(payload));
const existing = () => workspace([note('old', 'Existing', 'kept', { folder: 'Personal' })], { filter: 'folder:Personal' });

async function openLink(path, { seed = existing(), before: first = null } = {}) {
  const context = await env.newContext();
  await context.addInitScript(storageInit, { idb: seed });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  if (first) await page.goto(env.origin + first);
  await page.goto(env.origin + path);
  await booted(page);
  return { context, page, errors };
}

// The fragment goes once the captured note is stored.
const filed = (page) => page.waitForFunction(() => location.hash === '');

const view = (page) => page.evaluate(() => ({
  href: location.pathname + location.search + location.hash,
  toast: document.getElementById('toast').textContent,
  title: document.getElementById('noteTitle').value,
  body: document.getElementById('editor').value,
  historyLength: history.length,
}));

describe('a capture link files its text as a new note', () => {
  const cases = [
    ['the widget\'s empty note', { title: 'Quick note', body: '' }, 'Quick note', ''],
    ['a title of 400 characters keeps 300', { title: 't'.repeat(400), body: 'b' }, 't'.repeat(300), 'b'],
    ['an empty title', { title: '', body: 'text' }, 'Captured from browser', 'text'],
    ['falsy members', { title: 0, body: false, url: null }, 'Captured from browser', ''],
    ['a number title becomes text', { title: 42, body: 7 }, '42', '7'],
    ['a body of 25000 characters keeps 20000, then the whole source line', { body: 'x'.repeat(25000), url: 'https://example.org/' + 'p'.repeat(3000) },
      'Captured from browser', 'x'.repeat(20000) + '\n\nSource: https://example.org/' + 'p'.repeat(3000)],
    ['non-ASCII, quotes and line breaks arrive unchanged', { title: 'Grüße “quoted” \'it\'', body: 'line 1\nline "2"\r\n\ttab ✓ 😀 ∑' },
      'Grüße “quoted” \'it\'', 'line 1\nline "2"\r\n\ttab ✓ 😀 ∑'],
    ['a string instead of an object', '"just text"', 'Captured from browser', ''],
    ['an array instead of an object', '[{"title":"inside"}]', 'Captured from browser', ''],
    ['a number instead of an object', '12', 'Captured from browser', ''],
  ];
  for (const [name, payload, title, body] of cases) {
    test(name, async () => {
      const { page, context, errors } = await openLink(link(payload));
      await filed(page);
      const shown = await view(page);
      // The text area reads line ends as line feeds; the stored note keeps them as sent.
      assert.deepEqual([shown.href, shown.toast, shown.title, shown.body], ['/app/', ADDED, title, body.replace(/\r\n?/g, '\n')]);
      const ws = await stored(page);
      assert.equal(ws.notes.length, 2);
      assert.equal(ws.notes[0].id, 'old', 'appended after the existing note');
      const added = ws.notes[1];
      assert.deepEqual({ ...added, id: undefined, createdAt: undefined, updatedAt: undefined }, {
        id: undefined, title, body, folder: 'Ideas', tags: ['web-capture'], pinned: false, starred: false, trashed: false,
        history: [], createdAt: undefined, updatedAt: undefined,
      });
      assert.equal(added.createdAt, added.updatedAt);
      assert.equal(ws.selected, added.id);
      assert.equal(ws.filter, 'all');
      assert.deepEqual(errors, []);
      await context.close();
    });
  }

  test('the folder is Ideas even when the workspace has no such folder; the new note is selected in the view "all"', async () => {
    const { page, context } = await openLink(link({ title: 'T', body: 'B' }), { seed: workspace([note('old', 'Existing', 'kept')], { folders: ['Personal'] }) });
    const ws = await stored(page);
    assert.equal(ws.notes[1].folder, 'Ideas');
    assert.equal(await page.$eval('#notesList .active .note-card-title', (el) => el.textContent), 'T');
    assert.equal(await page.$eval('.filter.active', (el) => el.dataset.filter), 'all');
    await context.close();
  });

  test('the address loses the fragment without a history entry: Back and reload never file it twice', async () => {
    const { page, context } = await openLink(link({ title: 'Once', body: 'only once' }), { before: '/widget/' });
    await filed(page);
    assert.equal((await view(page)).href, '/app/');
    await page.reload();
    await booted(page);
    assert.equal((await stored(page)).notes.filter((n) => n.title === 'Once').length, 1);
    await page.goBack();
    assert.equal(new URL(page.url()).pathname, '/widget/', 'Back leads past the capture link');
    await context.close();
  });

  test('a reload before the note is stored keeps the link and files it on the next load, once', async () => {
    const context = await env.newContext();
    // The start-up read goes through; the write that stores the capture is held.
    await context.addInitScript(storageInit, { idb: existing(), faults: { openHolds: [false, true] }, firstLoadOnly: true });
    const page = await context.newPage();
    const path = link({ title: 'Held', body: 'not stored yet' });
    await page.goto(env.origin + path);
    await booted(page);
    await page.waitForFunction(() => window.__faults.held.length === 1);
    assert.equal((await view(page)).href, path, 'the fragment stays while the note is not stored');
    await page.reload();
    await booted(page);
    await filed(page);
    await page.reload();
    await booted(page);
    assert.deepEqual((await stored(page)).notes.map((n) => n.title), ['Existing', 'Held']);
    await context.close();
  });
});

describe('links that change nothing', () => {
  test('broken encoding, null or broken JSON: the invalid-link notice, no note, the fragment stays', async () => {
    for (const fragment of ['#capture=%E0%A4%A', '#capture=null', '#capture=%7B%22title%22', '#capture=']) {
      const { page, context, errors } = await openLink('/app/' + fragment);
      const shown = await view(page);
      assert.deepEqual([shown.href, shown.toast], ['/app/' + fragment, INVALID], fragment);
      assert.deepEqual((await stored(page)).notes.map((n) => n.id), ['old'], fragment);
      assert.deepEqual(errors, [], fragment);
      await context.close();
    }
  });

  test('another letter case or another fragment is no capture', async () => {
    for (const fragment of ['#Capture=' + encodeURIComponent('{"title":"x"}'), '#something']) {
      const { page, context } = await openLink('/app/' + fragment);
      const shown = await view(page);
      assert.deepEqual([shown.href, shown.toast], ['/app/' + fragment, ''], fragment);
      assert.equal((await stored(page)).notes.length, 1, fragment);
      await context.close();
    }
  });

  test('a note body at the per-note limit is filed; one character more is refused with its notice and changes nothing', async () => {
    const body = 'captured';
    const room = MAX_NOTE - body.length - '\n\nSource: '.length;
    for (const [url, accepted] of [['https://e.org/' + 'u'.repeat(room - 14), true], ['https://e.org/' + 'u'.repeat(room - 13), false]]) {
      const path = link({ body, url });
      const { page, context } = await openLink(path);
      const shown = await view(page);
      const ws = await stored(page);
      if (accepted) {
        assert.equal(shown.toast, ADDED);
        assert.equal(ws.notes[1].body.length, MAX_NOTE);
      } else {
        assert.equal(shown.toast, TOO_LONG);
        assert.equal(shown.href, path, 'the fragment stays');
        assert.deepEqual(ws.notes.map((n) => n.id), ['old']);
      }
      await context.close();
    }
  });

  test('a link opened into a page already running does nothing until the page loads again', async () => {
    const { page, context } = await openLink('/app/');
    await page.evaluate((hash) => { location.hash = hash; }, link({ title: 'Later' }).slice('/app/'.length));
    assert.equal((await stored(page)).notes.length, 1);
    await context.close();
  });
});

test('markup and script in a link stay text in the title, the list, the editor and the preview', async () => {
  const payload = {
    title: '<img src=x onerror="window.__pwned=1">',
    body: '<script>window.__pwned=2</script>\n\n[click](javascript:window.__pwned=3)\n\n<b onclick="window.__pwned=4">b</b>',
    url: 'javascript:window.__pwned=5',
  };
  const { page, context, errors } = await openLink(link(payload));
  await page.click('[data-mode="split"]');
  const seen = await page.evaluate(() => ({
    pwned: window.__pwned,
    title: document.getElementById('noteTitle').value,
    card: document.querySelector('#notesList .active .note-card-title').textContent,
    injected: document.querySelectorAll('#notesList img, #preview img, #preview script, [onclick], [onerror]').length,
    jsLinks: [...document.querySelectorAll('#preview a')].filter((a) => /^javascript:/i.test(a.getAttribute('href') || '')).length,
    documentTitle: document.title,
  }));
  assert.deepEqual(seen, {
    pwned: undefined, title: payload.title, card: payload.title, injected: 0, jsLinks: 0, documentTitle: 'Workspace | Orvane Notepad',
  });
  assert.deepEqual(errors, []);
  await context.close();
});

test('the widget\'s link, opened from the widget, becomes the note it carries', async () => {
  const context = await env.newContext();
  const widget = await context.newPage();
  await widget.goto(env.origin + '/widget/');
  await widget.fill('#text', 'From the widget\nwith "quotes" ✓');
  const [editor] = await Promise.all([context.waitForEvent('page'), widget.click('#send')]);
  await booted(editor);
  await filed(editor);
  const shown = await view(editor);
  assert.deepEqual([shown.href, shown.toast, shown.title, shown.body], ['/app/', ADDED, 'Quick note', 'From the widget\nwith "quotes" ✓']);
  await context.close();
});
