'use strict';
// File names and the two pages of the note export, from the main script's
// Node export: escaped texts around the renderer's markup, nothing else.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { fileName, standaloneHtml, printPage, markdown } = require('../../web/assets/app.js');

describe('fileName', () => {
  const cases = [
    ['Trip: Rome/Paris plan', 'Trip-RomeParis-plan'],
    ['???', 'untitled'],
    ['', 'untitled'],
    [null, 'untitled'],
    ['a<b>c:d"e/f\\g|h?i*j', 'abcdefghij'],
    // control characters go before white space is joined
    ['tab\there\nand line', 'tabhereand-line'],
    ['\u0000\u001f', 'untitled'],
    ['  two   gaps\u00a0here ', '-two-gaps-here-'],
    ['end ', 'end-'],
    ['x'.repeat(100), 'x'.repeat(65)],
    ['x'.repeat(64) + ' y', 'x'.repeat(64) + '-'],
    // the cut comes after removal and joining
    ['?'.repeat(10) + 'x'.repeat(70), 'x'.repeat(65)],
    ['Ünïcödé 😀', 'Ünïcödé-😀'],
    // a pair that fits stays whole; one the cut would split is left out
    ['x'.repeat(63) + '😀z', 'x'.repeat(63) + '😀'],
    ['x'.repeat(64) + '😀z', 'x'.repeat(64)],
  ];
  for (const [title, stem] of cases) {
    it(JSON.stringify(title), () => assert.equal(fileName({ title }), stem));
  }
});

describe('export pages', () => {
  const hostile = { title: '<img src=x onerror=alert(1)> & "T"', body: '<script>alert(2)</script>\n[x](javascript:alert(3))' };
  const title = '&lt;img src=x onerror=alert(1)&gt; &amp; &quot;T&quot;';

  it('the standalone page: one line, escaped title twice, the renderer\'s body, the footer, one style and nothing else', () => {
    assert.equal(standaloneHtml(hostile),
      '<!DOCTYPE html><html lang="en"><head><meta charset="utf-8"><title>' + title + '</title><style>'
      + 'body{font:16px/1.8 system-ui,sans-serif;max-width:760px;margin:60px auto;padding:0 20px;color:#213547}'
      + 'pre{background:#eee;padding:14px}blockquote{border-left:3px solid #5c9;padding-left:14px}'
      + 'table,td,th{border:1px solid #ddd;border-collapse:collapse;padding:8px}</style></head><body><h1>' + title + '</h1>'
      + markdown(hostile.body) + '<footer><hr>Written using Orvane Notepad, created by Orvane Dovek</footer></body></html>');
    assert.ok(!/[\r\n]/.test(standaloneHtml(hostile)));
  });

  it('an empty note: empty title and heading around the placeholder paragraph', () => {
    const page = standaloneHtml({ title: '', body: '' });
    assert.ok(page.includes('<title></title><style>'));
    assert.ok(page.includes('<h1></h1><p class="small-muted">Nothing to preview yet.</p><footer>'));
  });

  it('the print page names an untitled note and carries the button but no script', () => {
    const page = printPage({ title: '', body: '' });
    assert.match(page, /<title>Untitled<\/title>/);
    assert.match(page, /<button class="print-btn" type="button">Print or save as PDF<\/button><h1>Untitled note<\/h1><p class="small-muted">Nothing to preview yet\.<\/p><footer><hr>Created with Orvane Notepad · Orvane Dovek<\/footer><\/body><\/html>$/);
    assert.ok(!/<script/i.test(printPage(hostile)));
    assert.ok(printPage(hostile).includes('<title>' + title + '</title>'));
    assert.ok(printPage(hostile).includes('<h1>' + title + '</h1>' + markdown(hostile.body)));
  });
});
