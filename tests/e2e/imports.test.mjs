// The import pipeline in Chromium: files chosen in the import dialog or
// dropped anywhere on the page become notes one after another, each failing
// on its own with its message; HTML becomes Markdown without anything in it
// running, loading or surviving as markup.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { setup } from './harness.mjs';
import { openApp, note, workspace, stored } from './editing-helpers.mjs';
import { watchPage, toasts, clearToasts, waitToast } from './backup-helpers.mjs';
import { markdownWords, expectedWords, REFERENCE_FIXES } from '../support/docx-text.mjs';

const FIX = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../fixtures');
const fixture = (rel) => fs.readFileSync(path.join(FIX, rel));
const T0 = Date.UTC(2025, 0, 6, 9, 0, 0);
const LIMIT = 1048576;

let env;
before(async () => { env = await setup(); });
after(async () => { await env?.close(); });

// The editor on a fixed clock, recording every toast from its first script on.
async function open(options = {}) {
  const opened = await openApp(env, { init: watchPage, time: T0, ...options });
  await clearToasts(opened.page);
  return opened;
}

const file = (name, content) => ({ name, buffer: Buffer.isBuffer(content) ? content : Buffer.from(content, 'utf8') });

// Drops files on the element matched by `selector` as a user's drag would;
// tells whether the page took the drag and the drop.
async function drop(page, files, selector = '#notesList') {
  return page.evaluate(([list, sel]) => {
    const dt = new DataTransfer();
    for (const f of list) dt.items.add(new File([Uint8Array.from(atob(f.b64), (c) => c.charCodeAt(0))], f.name));
    const target = document.querySelector(sel);
    const over = new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true });
    target.dispatchEvent(over);
    const dropped = new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true });
    target.dispatchEvent(dropped);
    return { overAccepted: over.defaultPrevented, dropPrevented: dropped.defaultPrevented };
  }, [files.map((f) => ({ name: f.name, b64: f.buffer.toString('base64') })), selector]);
}

async function choose(page, files) {
  await page.click('#importBtn');
  await page.setInputFiles('#importFile', files.map((f) => ({ name: f.name, mimeType: 'application/octet-stream', buffer: f.buffer })));
}

// A batch's end: its closing toast, or its last failure when nothing was imported.
const endOfBatch = waitToast;

describe('the pipeline', () => {
  test('a dropped batch: notes in order in "Personal", the last selected, a failure toast replaced by the closing one', async () => {
    const existing = note({ id: 'old', folder: 'Work', title: 'keep me' });
    const { page, context } = await open({ stored: workspace([existing], { filter: 'folder:Work' }) });
    await page.fill('#searchInput', 'keep me');
    const result = await drop(page, [file('Notes.MD', '# Notes\r\nline two'), file('data.CSV', 'a,b\n1\n'), file('image.png', 'PNG')]);
    assert.deepEqual(result, { overAccepted: true, dropPrevented: true });
    await endOfBatch(page, 'Imported 2 notes.');
    assert.deepEqual(await toasts(page), ['Cannot import image.png: Choose a Word, HTML, text, Markdown, or backup file.', 'Imported 2 notes.']);
    assert.equal(await page.textContent('#toast'), 'Imported 2 notes.');
    const ws = await stored(page);
    assert.deepEqual(ws.notes[0], existing);
    const [, notes, data] = ws.notes;
    assert.deepEqual(ws.notes.slice(1).map((n) => [n.title, n.body, n.folder, n.tags, n.pinned, n.starred, n.trashed, n.history, n.createdAt, n.updatedAt]), [
      ['Notes', '# Notes\r\nline two', 'Personal', [], false, false, false, [], T0, T0],
      ['data', '| a | b |\n| --- | --- |\n| 1 |  |', 'Personal', ['imported-csv'], false, false, false, [], T0, T0],
    ]);
    assert.notEqual(notes.id, data.id);
    assert.deepEqual([ws.selected, ws.filter], [data.id, 'all']);
    assert.equal(await page.inputValue('#searchInput'), 'keep me');
    assert.equal(await page.evaluate(() => document.getElementById('shell').classList.contains('show-editor')), true);
    await context.close();
  });

  test('the import dialog: several files, the input cleared and the dialog closed, the same file chosen again', async () => {
    const { page, context } = await open({ stored: workspace([]) });
    await choose(page, [file('minutes.htm', fixture('html/lo-meeting-a.html')), file('plain.txt', 'just text')]);
    await endOfBatch(page, 'Imported 2 notes.');
    assert.deepEqual(await page.evaluate(() => [document.getElementById('importFile').value, document.getElementById('importDialog').open]), ['', false]);
    let ws = await stored(page);
    assert.deepEqual(ws.notes.map((n) => [n.title, n.tags]), [['minutes', ['imported-html']], ['plain', []]]);
    assert.ok(ws.notes[0].body.startsWith('# Weekly meeting minutes\n\n'), ws.notes[0].body.slice(0, 60));

    await choose(page, [file('plain.txt', 'just text')]);
    await endOfBatch(page, 'Imported 1 note.');
    ws = await stored(page);
    assert.deepEqual(ws.notes.map((n) => n.title), ['minutes', 'plain', 'plain']);
    assert.equal(ws.selected, ws.notes[2].id);
    await context.close();
  });

  test('each failure has its message and leaves the workspace as it was; the other files still import', async () => {
    const { page, context } = await open({ stored: workspace([]) });
    await drop(page, [
      file('one.txt', 'first'),
      file('plain.rtf', 'not rtf at all'),
      file('bomb.docx', fixture('zip/bomb-lying-size-a.docx')),
      file('encrypted.docx', fixture('zip/encrypted-a.docx')),
      file('nested.rtf', fixture('rtf/nest61-meeting-a.rtf')),
      file('wide.csv', fixture('csv/cols31-a.csv')),
      file('long.csv', fixture('csv/rows501-a.csv')),
      file('backup.json', '{"format":"orvane-notepad"}'),
      file('two.markdown', 'second'),
    ]);
    await endOfBatch(page, 'Imported 2 notes.');
    assert.deepEqual(await toasts(page), [
      'Cannot import plain.rtf: Not a valid RTF document',
      'Cannot import bomb.docx: DOCX content expands beyond the safe import limit.',
      'Cannot import encrypted.docx: Encrypted DOCX documents are not supported.',
      'Cannot import nested.rtf: RTF nesting is too deep',
      'Cannot import wide.csv: CSV exceeds 30 columns',
      'Cannot import long.csv: CSV exceeds 500 data rows',
      'Cannot import backup.json: Not a Orvane Notepad backup.',
      'Imported 2 notes.',
    ]);
    assert.deepEqual((await stored(page)).notes.map((n) => [n.title, n.body]), [['one', 'first'], ['two', 'second']]);
    await context.close();
  });

  test('a batch that imports nothing saves nothing and ends with its last failure', async () => {
    const { page, context } = await open({ stored: workspace([note({ id: 'a' })]) });
    const before = await stored(page);
    await page.evaluate(() => {
      window.__puts = 0;
      const put = IDBObjectStore.prototype.put;
      IDBObjectStore.prototype.put = function (...args) {
        window.__puts += 1;
        return put.apply(this, args);
      };
    });
    await drop(page, [file('x.doc', 'old word'), file('y.csv', '')]);
    await endOfBatch(page, 'Cannot import y.csv: CSV is empty');
    assert.deepEqual(await toasts(page), ['Cannot import x.doc: Choose a Word, HTML, text, Markdown, or backup file.', 'Cannot import y.csv: CSV is empty']);
    assert.equal(await page.evaluate(() => window.__puts), 0);
    assert.deepEqual(await stored(page), before);
    await context.close();
  });

  test('titles: only the matched ending is removed, letter case ignored, cut to 300 characters', async () => {
    const { page, context } = await open({ stored: workspace([]) });
    const long = 'n'.repeat(310);
    await drop(page, [file('report.final.md', 'a'), file('x.json.txt', 'b'), file('.md', 'c'), file(`${long}.HTM`, '<p>d</p>'), file('Page.Html', '<p>e</p>')]);
    await endOfBatch(page, 'Imported 5 notes.');
    assert.deepEqual((await stored(page)).notes.map((n) => [n.title, n.body]), [
      ['report.final', 'a'], ['x.json', 'b'], ['', 'c'], ['n'.repeat(300), 'd'], ['Page', 'e']]);
    await context.close();
  });

  test('limits: 48 MiB per file before reading, 1,048,576 characters per note, each at the limit and one past it', async () => {
    const { page, context } = await open({ stored: workspace([]) });
    // A CSV of 501 rows and 30 columns of plain cells, sized so that the
    // Markdown table is exactly `size` characters long: cells of 66 or 67
    // characters, the last one taking up what is left (within the 10,000
    // characters of a cell).
    const csvFor = (size) => {
      const rows = Array.from({ length: 501 }, () => Array(30).fill('y'.repeat(66)));
      const markdownLength = () => rows.map((cells) => 4 + cells.join(' | ').length).reduce((a, b) => a + b, 0) + (4 + Array(30).fill('---').join(' | ').length) + 501;
      rows[500][29] = '';
      for (let i = 0; size - markdownLength() > 5000; i += 1) rows[Math.floor(i / 30)][i % 30] += 'y';
      rows[500][29] = 'z'.repeat(size - markdownLength());
      assert.ok(rows[500][29].length > 0 && rows[500][29].length <= 10000);
      assert.equal(markdownLength(), size);
      const text = rows.map((cells) => cells.join(',')).join('\n');
      assert.ok(text.length <= LIMIT, 'the CSV itself is within its own limit');
      return text;
    };
    const csvExact = csvFor(LIMIT);
    const csvOver = csvFor(LIMIT + 1);
    const results = await page.evaluate(async ({ limit, csvExact, csvOver }) => {
      const files = [
        new File(['x'.repeat(limit)], 'exact.txt'),
        new File(['x'.repeat(limit + 1)], 'over.txt'),
        new File(['<p>' + 'x'.repeat(limit - 7) + '</p>'], 'exact.html'),
        new File(['<p>' + 'x'.repeat(limit - 6) + '</p>'], 'over-input.html'),
        // Escapes make the Markdown longer than the text: the Markdown is what counts.
        new File(['<p>' + '*'.repeat(limit / 2 - 1) + 'ab</p>'], 'escaped-exact.html'),
        new File(['<p>' + '*'.repeat(limit / 2 - 1) + 'abc</p>'], 'escaped-over.html'),
        new File([csvExact], 'table-exact.csv'),
        new File([csvOver], 'table-over.csv'),
        new File([new Uint8Array(50331648)], 'exactly-48.txt'),
        new File([new Uint8Array(50331649)], 'too-big.docx'),
      ];
      const dt = new DataTransfer();
      for (const f of files) dt.items.add(f);
      document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
      return files.length;
    }, { limit: LIMIT, csvExact, csvOver });
    assert.equal(results, 10);
    await endOfBatch(page, 'Imported 4 notes.');
    assert.deepEqual(await toasts(page), [
      'Cannot import over.txt: Text content exceeds the 1 MB per-note limit.',
      'Cannot import over-input.html: Text content exceeds the 1 MB per-note limit.',
      'Cannot import escaped-over.html: Text content exceeds the 1 MB per-note limit.',
      'Cannot import table-over.csv: Imported document is too large.',
      // Read, so not refused by its size: its text is what is too long.
      'Cannot import exactly-48.txt: Text content exceeds the 1 MB per-note limit.',
      'too-big.docx exceeds 48 MiB.',
      'Imported 4 notes.',
    ]);
    const ws = await stored(page);
    assert.deepEqual(ws.notes.map((n) => [n.title, n.body.length]), [['exact', LIMIT], ['exact', LIMIT - 7], ['escaped-exact', LIMIT], ['table-exact', LIMIT]]);
    await context.close();
  });

  test('a module that did not load disables only its own kind of file', async () => {
    const block = () => {
      for (const name of ['OrvaneTextFormats', 'OrvaneDocxImport']) Object.defineProperty(window, name, { get() { return undefined; }, set() {} });
    };
    const { page, context } = await open({ stored: workspace([]) });
    await context.addInitScript(block);
    await page.reload();
    await page.waitForFunction(() => typeof window.OrvaneNotepadNoteCount === 'function');
    await clearToasts(page);
    await drop(page, [file('a.csv', 'a'), file('b.rtf', '{\\rtf1 b}'), file('c.docx', fixture('docx/lo-meeting-a.docx')), file('d.txt', 'd')]);
    await endOfBatch(page, 'Imported 1 note.');
    assert.deepEqual(await toasts(page), [
      'Cannot import a.csv: The text import module did not load.',
      'Cannot import b.rtf: The text import module did not load.',
      'Cannot import c.docx: The Word import module did not load.',
      'Imported 1 note.',
    ]);
    await context.close();
  });

  test('two batches dropped one after the other both import; each ends on the last note of the workspace', async () => {
    const { page, context } = await open({ stored: workspace([]) });
    await drop(page, [file('long.docx', fixture('docx/lo-long-a.docx')), file('after-long.txt', '1')]);
    await drop(page, [file('second.txt', '2')]);
    await page.waitForFunction(() => window.__toasts.filter((t) => t.startsWith('Imported')).length === 2, null, { timeout: 180000 });
    const ws = await stored(page);
    assert.deepEqual(ws.notes.map((n) => n.title).sort(), ['after-long', 'long', 'second']);
    assert.equal(ws.selected, ws.notes.at(-1).id);
    await context.close();
  });
});

describe('Word documents', () => {
  test('documents written by other programs import with the text those programs show, in order, and their link targets', async () => {
    const { page, context } = await open({ stored: workspace([]) });
    const names = Object.keys(REFERENCE_FIXES);
    await choose(page, [...names, 'lo-long-a'].map((name) => file(`${name}.docx`, fixture(`docx/${name}.docx`))));
    await endOfBatch(page, 'Imported 5 notes.');
    const notes = (await stored(page)).notes;
    assert.deepEqual(notes.map((n) => [n.title, n.folder, n.tags]), [...names, 'lo-long-a'].map((name) => [name, 'Personal', ['imported-word']]));
    names.forEach((name, i) => assert.deepEqual(markdownWords(notes[i].body), expectedWords(name), name));

    const links = {
      'lo-features-a': ['https://example.org/data?lake=vänern&year=2024', 'http://example.com/path_with_parens'],
      'lo-meeting-a': ['https://example.org/roadmap'],
      'js-features-a': ['https://example.org/seeds?x=1&y=2', 'http://example.com/a_b'],
      'js-edge-a': ['https://example.org/abcd'],
    };
    names.forEach((name, i) => {
      const targets = Array.from(notes[i].body.matchAll(/(?<!\\)\]\(([^)\s]+)\)/g), (m) => m[1]);
      assert.deepEqual(targets, links[name], name);
    });

    // A document longer than a note keeps its first 1,048,576 characters, in order.
    const long = notes[4].body;
    assert.equal(long.length, LIMIT);
    const got = markdownWords(long);
    const want = expectedWords('lo-long-a');
    const last = got.pop();
    assert.deepEqual(got, want.slice(0, got.length));
    assert.ok(want[got.length].startsWith(last));
    await context.close();
  });

  test('a note exported as a Word document imports back to the same text', async () => {
    const { page, context } = await open({ stored: workspace([]) });
    const body = [
      '# Trip plan', '', 'Intro with **bold**, *italic*, ~~struck~~ and `code`.', '', '## Packing', '', '- tent', '- stove', '',
      '1. first', '2. second', '', '> quoted words', '', '| A | B |', '| --- | --- |', '| 1 | two, three |', '', 'Ünïcödé 😀 עברית', '', 'end',
    ].join('\n');
    await page.evaluate(({ body }) => {
      const dt = new DataTransfer();
      dt.items.add(new File([window.OrvaneDocx.create({ title: 'Round trip', body })], 'Round trip.docx'));
      document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
    }, { body });
    await endOfBatch(page, 'Imported 1 note.');
    const [imported] = (await stored(page)).notes;
    assert.equal(imported.title, 'Round trip');
    // The document begins with the note's title; empty paragraphs stand for the blank lines.
    assert.deepEqual(imported.body.split(/\n{2,}/), [
      'Round trip', '# Trip plan', 'Intro with **bold**, *italic*, ~~struck~~ and code.', '## Packing', '• tent', '• stove',
      '1. first', '2. second', 'quoted words', '| A | B |\n| --- | --- |\n| 1 | two, three |', 'Ünïcödé 😀 עברית', 'end',
    ]);
    await context.close();
  });
});

describe('drops', () => {
  test('only drags that carry files are taken; a file dropped on the editor imports instead of being inserted', async () => {
    const { page, context } = await open({ stored: workspace([note({ id: 'a', body: 'body' })]) });
    const textDrag = await page.evaluate(() => {
      const dt = new DataTransfer();
      dt.setData('text/plain', 'dragged words');
      const over = new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true });
      document.body.dispatchEvent(over);
      const dropped = new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true });
      document.body.dispatchEvent(dropped);
      return [over.defaultPrevented, dropped.defaultPrevented];
    });
    assert.deepEqual(textDrag, [false, false]);
    const result = await drop(page, [file('dropped.txt', 'from a file')], '#editor');
    assert.deepEqual(result, { overAccepted: true, dropPrevented: true });
    await endOfBatch(page, 'Imported 1 note.');
    const ws = await stored(page);
    assert.deepEqual(ws.notes.map((n) => [n.title, n.body]), [['Note', 'body'], ['dropped', 'from a file']]);
    await context.close();
  });
});

describe('HTML to Markdown', () => {
  async function importHtml(page, name, html) {
    await clearToasts(page);
    await drop(page, [file(name, html)]);
    await page.waitForFunction(() => window.__toasts.length > 0);
    assert.deepEqual(await toasts(page), ['Imported 1 note.']);
    return (await stored(page)).notes.at(-1).body;
  }

  test('hostile HTML: nothing runs or loads; no script, style, frame, template or handler text survives', async () => {
    const { page, context } = await open({ stored: workspace([]) });
    const requests = [];
    page.on('request', (r) => requests.push(r.url()));
    const body = await importHtml(page, 'hostile.html', fixture('html/lo-meeting-a-hostile.html'));
    assert.ok(!body.includes('MUST NOT APPEAR'), body);
    for (const bad of ['javascript:', 'alert', 'onerror', 'onclick', '__inline', 'SCRIPT RAN', 'srcdoc', '<script', 'color: red']) assert.ok(!body.includes(bad), bad);
    assert.ok(body.includes('Paragraph with an inline javascript link and an inline script.'));
    // Text loose in a div is not taken; a paragraph inside it is.
    assert.ok(body.includes('and a paragraph inside it'));
    assert.ok(!body.includes('Loose text directly'));
    assert.deepEqual(await page.evaluate(() => [document.title, window.__fixtureScriptRan, window.__svgRan, window.__tplRan, window.__onerrorRan, window.__inline]),
      ['Workspace | Orvane Notepad', undefined, undefined, undefined, undefined, undefined]);
    // The update check may ask the local server at any time; nothing else may be fetched.
    assert.deepEqual(requests.filter((u) => !new URL(u).pathname.startsWith('/api/')), []);
    await context.close();
  });

  test('headings, paragraphs, quotations, code, list items and tables', async () => {
    const { page, context } = await open({ stored: workspace([]) });
    const md = await importHtml(page, 'm.html', fixture('html/lo-meeting-a.html'));
    for (const block of ['# Weekly meeting minutes', '## Attendees', '- Ana Núñez', '### Level five', '### Level six',
      '> Keep it simple — “less is more”.', '```\n  indented   code *stays*\nsecond line\n```']) {
      assert.ok(md.includes(block), block);
    }
    // A cell's own line breaks would split its row; they become spaces.
    assert.match(md, /\| Owner \| Task \| Due \|\n\| --- \| --- \| --- \|\n\| Ana \| Draft the release notes\. Check translations\. \| Fri \|/);

    const cases = [
      ['<h4>Four</h4><h1>A *b* [c]</h1><p> x_y </p>', '### Four\n\n# A \\*b\\* \\[c\\]\n\nx\\_y'],
      ['<p>a\\b `c` {d} &lt;e&gt; f|g</p>', 'a\\\\b \\`c\\` \\{d\\} \\<e\\> f\\|g'],
      ['just loose <b>text</b> here', 'just loose text here'],
      // Removed with all they contain, wherever they stand.
      ['<p>a<style>p{}</style>b<script>x()</script>c<noscript>n</noscript><iframe>f</iframe><template>t</template><svg><text>s</text></svg>d</p>', 'abcd'],
      ['<div>loose<span>inline</span></div>', 'looseinline'],
      ['<ol><li>one<ul><li>inner</li></ul></li><li>two</li></ol>', '- oneinner\n\n- two'],
      ['<blockquote><p>q1</p><p>q2</p></blockquote>', '> q1q2'],
      ['<table><tr><th>h|1</th><th>h2</th></tr><tr><td>a\n  b</td></tr><tr><td><table><tr><td>n</td></tr></table></td></tr></table>',
        '| h\\|1 | h2 |\n| --- | --- |\n| a b |\n| n | n |\n| n |'],
      ['<table></table><p>after</p>', 'after'],
      ['<pre>  <b>*</b>\n\tx</pre>', '```\n  *\n\tx\n```'],
      ['<p><a href="javascript:alert(1)" onclick="x()">link</a> <img src="x" onerror="y()"></p>', 'link'],
    ];
    for (const [html, expected] of cases) assert.equal(await importHtml(page, 'c.html', html), expected, html);
    await context.close();
  });

  test('tables keep their first 500 rows and 20 cells a row; pre blocks their first 500,000 characters', async () => {
    const { page, context } = await open({ stored: workspace([]) });
    const row = (n, cells) => '<tr>' + Array.from({ length: cells }, (_, i) => `<td>${n}.${i}</td>`).join('') + '</tr>';
    const line = (n, cells) => '| ' + Array.from({ length: cells }, (_, i) => `${n}.${i}`).join(' | ') + ' |';
    for (const [rows, cells] of [[500, 20], [501, 21]]) {
      const table = '<table>' + Array.from({ length: rows }, (_, r) => row(r, cells)).join('') + '</table>';
      const lines = (await importHtml(page, 't.html', table)).split('\n');
      assert.equal(lines.length, 501, `${rows} rows`);
      assert.deepEqual([lines[0], lines.at(-1)], [line(0, 20), line(499, 20)]);
    }
    for (const extra of ['', 'b']) {
      const pre = await importHtml(page, 'p.html', '<pre>' + 'a'.repeat(500000) + extra + '</pre>');
      assert.equal(pre, '```\n' + 'a'.repeat(500000) + '\n```');
    }
    await context.close();
  });
});
