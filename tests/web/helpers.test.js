'use strict';
// The small helpers every part of the editor shares: escaping, counting,
// previews, truncation, date labels, ids and the welcome workspace.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const h = require('../../web/assets/app.js');

const DAY = 86400000;

function table(cases, fn) {
  for (const [input, expected] of cases) {
    it(JSON.stringify(input), () => assert.deepEqual(fn(...input), expected));
  }
}

describe('esc turns the five markup characters into entities and nothing else', () => {
  table([
    [[null], ''],
    [[undefined], ''],
    [[42], '42'],
    [[0], '0'],
    [[`<a href="x" title='y'>&amp;</a>`], '&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;amp;&lt;/a&gt;'],
    [['é ✓ \u2028 plain'], 'é ✓ \u2028 plain'],
  ], h.esc);
});

describe('count counts runs of non-white-space', () => {
  table([
    [[undefined], 0],
    [[''], 0],
    [[' \n\t  '], 0],
    [['one'], 1],
    [['  two\twords\n'], 2],
    [['a-b c.d **e**'], 3],
  ], h.count);
});

describe('plain makes preview text from Markdown punctuation', () => {
  table([
    [[undefined], ''],
    [['# Title\n\n**bold** _it_ `code` ~~s~~ > q [l](u) |t|'], 'Title bold it code s q l u t'],
    [['  spaced\n\n\tout  '], 'spaced out'],
    [['a-b+c=d'], 'a-b+c=d'],
  ], h.plain);
});

describe('clamp cuts at the UTF-16 length and treats false values as empty', () => {
  table([
    [[0, 10], ''],
    [[null, 10], ''],
    [['', 3], ''],
    [['abc', 3], 'abc'],
    [['abcd', 3], 'abc'],
    [[12345, 2], '12'],
    [['😀x', 1], '\ud83d'],
  ], h.clamp);
});

describe('shortDate counts whole 24-hour periods', () => {
  const today = h.rawDate(Date.now());
  it('23 hours ago is Today, whatever the calendar day', () => assert.equal(h.shortDate(Date.now() - 23 * 3600000), 'Today'));
  it('exactly one day ago is Yesterday, just under two days too', () => {
    assert.equal(h.shortDate(Date.now() - DAY - 1000), 'Yesterday');
    assert.equal(h.shortDate(Date.now() - 2 * DAY + 60000), 'Yesterday');
  });
  it('two days ago is the full date label', () => {
    const t = Date.now() - 2 * DAY - 1000;
    assert.equal(h.shortDate(t), h.rawDate(t));
    assert.notEqual(h.shortDate(t), today);
  });
  it('a time in the future is the full date label', () => {
    const t = Date.now() + 5 * DAY;
    assert.equal(h.shortDate(t), h.rawDate(t));
  });
  it('a missing time is today\'s full date label', () => {
    assert.equal(h.shortDate(undefined), today);
    assert.equal(h.shortDate(0), today);
  });
  it('rawDate names the month, the day and the full year', () => {
    assert.match(h.rawDate(Date.UTC(2024, 2, 9, 12)), /^Mar 9, 2024$/);
  });
});

describe('genId and starterNote', () => {
  it('ids are UUIDs made of letters, digits and hyphens, all different', () => {
    const ids = new Set(Array.from({ length: 200 }, h.genId));
    assert.equal(ids.size, 200);
    for (const id of ids) assert.match(id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });
  it('a new note has every member, fresh times and an empty history', () => {
    const before = Date.now();
    const note = h.starterNote('T', 'B', 'Work', ['x']);
    assert.deepEqual(Object.keys(note), ['id', 'title', 'body', 'folder', 'tags', 'pinned', 'starred', 'trashed', 'history', 'createdAt', 'updatedAt']);
    assert.deepEqual([note.title, note.body, note.folder, note.tags, note.pinned, note.starred, note.trashed, note.history],
      ['T', 'B', 'Work', ['x'], false, false, false, []]);
    assert.ok(note.createdAt >= before && note.createdAt === note.updatedAt);
  });
});

describe('defaultApp is the welcome workspace', () => {
  const fresh = h.defaultApp();
  const welcome = fresh.notes[0];
  it('holds the pinned welcome note alone, selected, in the default folders and view', () => {
    assert.equal(fresh.notes.length, 1);
    assert.deepEqual({ ...fresh, notes: undefined }, {
      notes: undefined, folders: ['Personal', 'Work', 'Ideas'], selected: welcome.id, filter: 'all', sort: 'recent', theme: 'light',
    });
    assert.deepEqual([welcome.title, welcome.folder, welcome.tags, welcome.pinned, welcome.starred, welcome.trashed, welcome.history],
      ['A better place for your ideas', 'Personal', ['welcome', 'guide'], true, false, false, []]);
  });
  it('has the welcome text block by block, a line break before the link and no final line feed', () => {
    const blocks = welcome.body.split('\n\n');
    assert.deepEqual(blocks.slice(0, 8), [
      '# Welcome to Orvane Notepad',
      'Your creative space begins here. Every note saves automatically to this device.',
      '## Make your writing your own',
      '- Write in **Markdown** with live preview.\n- Create folders, add labels and pin important notes.\n- Search your entire workspace in an instant.\n- Export your work whenever you like.',
      '## A thought for today',
      '> The smallest idea can become something remarkable when you give it room to grow.',
      'Try the **Split** button above to see your text and its preview together.',
      '---',
    ]);
    assert.match(blocks[8], /^Created by \*\*Orvane Dovek\*\* {2}\n\[Author website\]\(https:\/\/[^)\s]+\)$/);
    assert.equal(blocks.length, 9);
  });
  it('gives every call its own records', () => {
    const other = h.defaultApp();
    assert.notEqual(other.notes[0].id, welcome.id);
    assert.notEqual(other.folders, fresh.folders);
  });
});

describe('rawDate of a stored time that is no date', () => {
  it('reads as the browser writes an invalid date instead of throwing', () => {
    assert.equal(h.rawDate('not a time'), 'Invalid Date');
    assert.equal(h.shortDate('not a time'), 'Invalid Date');
  });
});

describe('previewOf is the plain text cut to 100 characters, however little of the body it reads', () => {
  const expected = (body) => {
    const text = h.plain(body);
    if (!text) return 'Your next thought begins here.';
    return text.length > 100 ? text.slice(0, 100) + '…' : text;
  };
  const words = (n) => Array.from({ length: n }, (_, i) => `w${i}`).join(' ');
  for (const body of [
    '', '   \n\t', '# Title', '**only** _marks_', ' lead and trail ',
    'x'.repeat(100), 'x'.repeat(101), 'x'.repeat(99) + ' y', 'x'.repeat(100) + ' ', 'x'.repeat(100) + ' y',
    words(40), '#'.repeat(5000) + words(60), '# H\n\n' + 'Plain words kept. '.repeat(80),
    'a\u00a0b\u2007c\u3000d\ufeffe\u2028f\u180eg\u200bh', '😀 '.repeat(60), '\ud83d' + 'y'.repeat(120),
  ]) {
    it(JSON.stringify(body.length > 60 ? body.slice(0, 60) + '…' : body), () => assert.equal(h.previewOf(body), expected(body)));
  }
  it('treats every UTF-16 code unit as plain() does', () => {
    for (let code = 0; code < 0x10000; code += 1) {
      const body = 'a' + String.fromCharCode(code) + 'b';
      if (h.previewOf(body) !== expected(body)) assert.fail(`code unit ${code.toString(16)}`);
    }
  });
});

describe('rawDate gives the formatter\'s label of each time\'s own day', () => {
  const format = new Intl.DateTimeFormat(undefined, { month: 'short', day: 'numeric', year: 'numeric' });
  it('for times an hour apart across two years, asked in and out of order', () => {
    const start = Date.UTC(2023, 0, 1);
    const times = Array.from({ length: 2 * 366 * 24 }, (_, i) => start + i * 3600000);
    for (const t of [...times, ...times.reverse()]) {
      if (h.rawDate(t) !== format.format(t)) assert.fail(new Date(t).toISOString());
    }
  });
});
