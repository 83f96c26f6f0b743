// The editor panel: which note shows, its buttons and labels, the preview,
// statistics, outline, display modes and the line-number gutter.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { setup } from './harness.mjs';
import { DAY, note, workspace, openWorkspace, texts } from './workspace-seed.mjs';

const require = createRequire(import.meta.url);
const { markdown } = require('../../web/assets/app.js');

let env;
before(async () => { env = await setup(); });
after(async () => { await env?.close(); });

const hidden = (page, id) => page.$eval('#' + id, (el) => el.hidden);

describe('editor panel', () => {
  it('a trashed note selected outside the trash view opens with restore and permanent delete', async () => {
    const now = Date.now();
    const trashed = note({ title: 'Gone', body: 'text', trashed: true, folder: 'Work', pinned: true, updatedAt: now - DAY - 5000 });
    const { context, page } = await openWorkspace(env, workspace([note(), trashed], { selected: trashed.id }));
    assert.equal(await hidden(page, 'editorContent'), false);
    assert.equal(await hidden(page, 'emptyEditor'), true);
    assert.deepEqual(await texts(page, ['trashBtn', 'pinNote', 'starNote', 'breadcrumbFolder', 'docLabel', 'breadcrumbTitle', 'dateLabel']), {
      trashBtn: '↶ Restore note', pinNote: '♧', starNote: '☆', breadcrumbFolder: 'Work', docLabel: 'WORK',
      breadcrumbTitle: 'Gone', dateLabel: 'YESTERDAY',
    });
    assert.equal(await hidden(page, 'deleteForeverBtn'), false);
    assert.deepEqual(await page.$eval('#pinNote', (el) => el.className), 'icon-btn pressed');
    await context.close();
  });

  it('the trash view with a note that is not trashed shows the empty editor and leaves the rest', async () => {
    const kept = note({ title: 'Kept', body: '# Kept' });
    const { context, page } = await openWorkspace(env, workspace([kept, note({ trashed: true })], { filter: 'trash', selected: kept.id }));
    assert.equal(await hidden(page, 'editorContent'), true);
    assert.equal(await hidden(page, 'emptyEditor'), false);
    // Nothing of the note was drawn: the page's own texts remain.
    assert.deepEqual(await texts(page, ['outline', 'wordCountTop', 'docLabel']),
      { outline: 'Your headings will appear here.', wordCountTop: '0 words', docLabel: 'PERSONAL NOTEBOOK' });
    await context.close();
  });

  it('shows an ordinary note with its fields, labels and buttons', async () => {
    const n = note({ title: 'Plan', body: 'Body text', folder: '', starred: true, createdAt: 0, updatedAt: Date.now() - 3 * DAY });
    const { context, page } = await openWorkspace(env, workspace([n]));
    assert.equal(await page.$eval('#noteTitle', (el) => el.value), 'Plan');
    assert.equal(await page.$eval('#editor', (el) => el.value), 'Body text');
    const full = await page.evaluate((t) => new Date(t).toLocaleDateString(undefined, { month: 'short', day: 'numeric', year: 'numeric' }), n.updatedAt);
    assert.deepEqual(await texts(page, ['breadcrumbFolder', 'docLabel', 'starNote', 'trashBtn', 'createdInfo', 'updatedInfo', 'folderInfo', 'dateLabel', 'saveBadge']), {
      breadcrumbFolder: 'My notes', docLabel: 'MY NOTES', starNote: '★', trashBtn: '♲ Move to trash',
      createdInfo: full, updatedInfo: full, folderInfo: 'My notes', dateLabel: full.toUpperCase(), saveBadge: '✓ Saved on this device',
    });
    assert.equal(await page.$eval('#starNote', (el) => el.classList.contains('pressed')), true);
    assert.equal(await page.$eval('#pinNote', (el) => el.classList.contains('pressed')), false);
    assert.equal(await hidden(page, 'deleteForeverBtn'), true);
    await context.close();
  });

  it('a redraw keeps the caret and selection of untouched fields', async () => {
    const { context, page } = await openWorkspace(env, workspace([note({ title: 'Title here', body: 'some body text' })]));
    await page.focus('#editor');
    await page.$eval('#editor', (el) => el.setSelectionRange(5, 9));
    await page.click('#pinNote');
    assert.equal(await page.$eval('#pinNote', (el) => el.classList.contains('pressed')), true);
    assert.deepEqual(await page.$eval('#editor', (el) => [el.selectionStart, el.selectionEnd]), [5, 9]);
    await context.close();
  });

  it('the preview holds the renderer output and only that as markup', async () => {
    const body = '# T\n\n<img src=x onerror=alert(1)> **b**\n- [x] d\n| a |\n|---|\n[l](javascript:alert(1)) [ok](https://example.org)';
    const { context, page, errors } = await openWorkspace(env, workspace([note({ title: '<b>t</b>', body })]));
    // Compared as the browser serialises the same markup.
    const expected = await page.evaluate((html) => { const d = document.createElement('div'); d.innerHTML = html; return d.innerHTML; }, markdown(body));
    assert.equal(await page.$eval('#preview', (el) => el.innerHTML), expected);
    assert.equal(await page.$$eval('#preview img', (els) => els.length), 0);
    assert.equal(await page.textContent('#breadcrumbTitle'), '<b>t</b>');
    await page.fill('#editor', '');
    assert.equal(await page.$eval('#preview', (el) => el.innerHTML), '<p class="small-muted">Nothing to preview yet.</p>');
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('preview while typing', () => {
  // The preview replaces only the elements of changed passages; after any
  // series of edits it must equal the whole body rendered and inserted anew.
  it('equals the full rendering after each of a series of random edits', async () => {
    const seed = 20250917;
    let s = seed;
    const rnd = () => ((s = (Math.imul(s, 1103515245) + 12345) >>> 0) / 4294967296);
    const pieces = ['\n', '\n\n', '```', '```\n', '| a | b |\n|---|---|\n| 1 | 2 |', '- item', '1. one', '> q', '# H', '**', '*', '~~',
      '`', '[l](http://x)', 'word ', '  ', '- [x] t', '---', '\r\n', '|', 'text **bold** more'];
    const base = Array.from({ length: 40 }, (_, i) => (i % 7 === 0 ? '```\ncode\n```' : `para ${i} **b** *e*\n- a\n- b`)).join('\n\n');
    const edits = Array.from({ length: 150 }, () => ({
      at: rnd(), cut: rnd() < 0.3 ? Math.floor(rnd() * 30) : 0, text: rnd() < 0.8 ? pieces[Math.floor(rnd() * pieces.length)] : '',
    }));
    const { context, page } = await openWorkspace(env, workspace([note({ body: base })]));
    await page.click('[data-mode="split"]');
    const states = await page.evaluate((list) => {
      const editor = document.getElementById('editor');
      return list.map(({ at, cut, text }) => {
        const start = Math.floor(at * editor.value.length);
        editor.setRangeText(text, start, Math.min(editor.value.length, start + cut), 'end');
        editor.dispatchEvent(new InputEvent('input', { bubbles: true }));
        return { value: editor.value, html: document.getElementById('preview').innerHTML, words: document.getElementById('wordCountTop').textContent };
      });
    }, edits);
    const expected = await page.evaluate((list) => list.map((html) => {
      const d = document.createElement('div');
      d.innerHTML = html;
      return d.innerHTML;
    }), states.map((st) => markdown(st.value)));
    states.forEach((st, i) => {
      assert.equal(st.html, expected[i], `seed ${seed}, edit ${i}: ${JSON.stringify(st.value.slice(0, 200))}`);
      assert.equal(st.words, `${(st.value.match(/\S+/g) || []).length} words`, `seed ${seed}, edit ${i}`);
    });
    await context.close();
  });
});

describe('statistics', () => {
  const words = (n) => Array.from({ length: n }, (_, i) => `w${i}`).join(' ');
  const cases = [
    ['', { wordCountTop: '0 words', footerWords: '0 words', readingTime: '1 min read', footerChars: '0 characters', footerLines: '0 lines', insightWords: '0' }, '0%'],
    ['one', { wordCountTop: '1 words', readingTime: '1 min read', footerChars: '3 characters', footerLines: '1 lines', insightWords: '1' }, '0.2%'],
    ['a\nb\n', { wordCountTop: '2 words', footerChars: '4 characters', footerLines: '3 lines' }, '0.4%'],
    ['  \n\t ', { wordCountTop: '0 words', footerLines: '2 lines', readingTime: '1 min read' }, '0%'],
    [words(220), { readingTime: '1 min read' }, '44%'],
    [words(221), { readingTime: '2 min read', insightWords: '221' }, '44.2%'],
    [words(500), { wordCountTop: '500 words' }, '100%'],
    [words(1000), { insightWords: '1,000', readingTime: '5 min read' }, '100%'],
  ];

  it('counts words, characters, lines and reading time as the body changes', async () => {
    const { context, page } = await openWorkspace(env, workspace([note({ body: 'start' })]));
    for (const [body, expected, meter] of cases) {
      await page.fill('#editor', body);
      const shown = await texts(page, Object.keys(expected));
      assert.deepEqual(shown, expected, JSON.stringify(body.slice(0, 20)));
      assert.equal(await page.$eval('#meterFill', (el) => el.style.width), meter, JSON.stringify(body.slice(0, 20)));
    }
    await context.close();
  });
});

describe('outline', () => {
  const outline = (page) => page.$$eval('#outline > *', (els) => els.map((el) => [el.tagName, el.className, el.textContent]));
  const cases = [
    ['#\nHello', []],
    ['#### Deep\n #Not\n#Nor', []],
    ['### **Key** _idea_', [['BUTTON', 'outline-item level-3', 'Key idea']]],
    ['# One\n## `Two`\ntext\n```\n# In code\n```', [['BUTTON', 'outline-item level-1', 'One'], ['BUTTON', 'outline-item level-2', 'Two'], ['BUTTON', 'outline-item level-1', 'In code']]],
    ['## ' + 'x'.repeat(60), [['BUTTON', 'outline-item level-2', 'x'.repeat(50)]]],
    ['# <b>tag</b>', [['BUTTON', 'outline-item level-1', '<b>tag</b>']]],
    [Array.from({ length: 25 }, (_, i) => `## H${i + 1}`).join('\n'), Array.from({ length: 20 }, (_, i) => ['BUTTON', 'outline-item level-2', `H${i + 1}`])],
  ];

  it('lists up to twenty heading lines with their level and a cleaned label', async () => {
    const { context, page } = await openWorkspace(env, workspace([note({ body: '# Start' })]));
    for (const [body, expected] of cases) {
      await page.fill('#editor', body);
      if (expected.length) assert.deepEqual(await outline(page), expected, JSON.stringify(body.slice(0, 30)));
      else assert.equal(await page.$eval('#outline', (el) => el.innerHTML), 'Headings appear as you write.', body);
    }
    await context.close();
  });

  it('a click switches to writing and selects the first occurrence of the heading line', async () => {
    const body = 'intro\n## Same\ntext\n## Same\n### Other';
    const { context, page } = await openWorkspace(env, workspace([note({ body })]));
    await page.click('[data-mode="preview"]');
    await page.click('#outline > :nth-child(2)');
    assert.equal(await page.$eval('#writingContainer', (el) => el.className), 'writing-container mode-write');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'editor');
    assert.deepEqual(await page.$eval('#editor', (el) => [el.selectionStart, el.selectionEnd]), [6, 13]);
    await page.click('#outline > :nth-child(3)');
    assert.deepEqual(await page.$eval('#editor', (el) => [el.selectionStart, el.selectionEnd]), [27, 36]);
    await context.close();
  });
});

describe('display modes', () => {
  it('each mode button sets the container class and the highlighted button', async () => {
    const { context, page } = await openWorkspace(env, workspace([note({ body: '**x**' })]));
    const state = () => page.evaluate(() => ({
      container: document.getElementById('writingContainer').className,
      selected: Array.from(document.querySelectorAll('[data-mode]'), (b) => b.classList.contains('selected')),
      editorShown: document.getElementById('editor').offsetParent !== null,
      previewShown: document.getElementById('preview').offsetParent !== null,
    }));
    assert.deepEqual(await state(), { container: 'writing-container mode-write', selected: [true, false, false], editorShown: true, previewShown: false });
    await page.click('[data-mode="split"]');
    assert.deepEqual(await state(), { container: 'writing-container mode-split', selected: [false, true, false], editorShown: true, previewShown: true });
    await page.click('[data-mode="preview"]');
    assert.deepEqual(await state(), { container: 'writing-container mode-preview', selected: [false, false, true], editorShown: false, previewShown: true });
    await page.setViewportSize({ width: 640, height: 800 });
    await page.evaluate(() => document.getElementById('shell').classList.add('show-editor'));
    await page.click('[data-mode="split"]');
    assert.deepEqual(await state(), { container: 'writing-container mode-split', selected: [false, true, false], editorShown: false, previewShown: true },
      'narrow split shows the preview alone');
    await context.close();
  });
});

describe('line-number gutter', () => {
  const gutter = (page) => page.$eval('#editorLineNumbers', (el) => el.textContent);

  it('numbers every line while line numbers are on and follows the editor scroll', async () => {
    const body = Array.from({ length: 80 }, (_, i) => `line ${i + 1}`).join('\n');
    const { context, page } = await openWorkspace(env, workspace([note({ body })]), { prefs: { lineNumbers: true, wrap: false } });
    assert.equal(await gutter(page), Array.from({ length: 80 }, (_, i) => i + 1).join('\n'));
    await page.fill('#editor', 'a\n\nb');
    assert.equal(await gutter(page), '1\n2\n3');
    await page.fill('#editor', body);
    await page.$eval('#editor', (el) => { el.scrollTop = 300; el.dispatchEvent(new Event('scroll')); });
    await page.fill('#editor', body + '\nmore');
    assert.equal((await gutter(page)).split('\n').length, 81);
    const [editorTop, gutterTop] = await page.evaluate(() => [document.getElementById('editor').scrollTop, document.getElementById('editorLineNumbers').scrollTop]);
    assert.ok(editorTop > 0);
    assert.equal(gutterTop, editorTop);
    await context.close();
  });

  it('stops at line 100000', async () => {
    const body = 'x\n'.repeat(100005);
    const { context, page } = await openWorkspace(env, workspace([note({ body })]), { prefs: { lineNumbers: true, wrap: false } });
    const text = await gutter(page);
    assert.ok(text.endsWith('\n99999\n100000'));
    assert.equal(text.split('\n').length, 100000);
    await context.close();
  });

  it('is left alone while line numbers are off', async () => {
    const { context, page } = await openWorkspace(env, workspace([note({ body: 'a\nb' })]));
    await page.fill('#editor', 'a\nb\nc');
    assert.equal(await gutter(page), '');
    await context.close();
  });
});
