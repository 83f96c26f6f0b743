// Note exports and the print view in the real browser: downloads are checked
// through the browser's download event (file name, the media type of the
// downloaded Blob, the bytes saved), the print page in the window it opens,
// with pop-ups allowed and with the browser's own pop-up blocker refusing.
import { describe, it, before, after, mock } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { setup } from './harness.mjs';
import { note, workspace, openWorkspace, savedWorkspace } from './workspace-seed.mjs';
import { expectToast } from './editing-helpers.mjs';

const TIME_ZONE = 'Asia/Kathmandu'; // local time differs from UTC by 5:45
process.env.TZ = TIME_ZONE;
const require = createRequire(import.meta.url);
const OrvaneDocx = require('../../web/assets/docx-export.js');
const DOCX_MIME = 'application/vnd.openxmlformats-officedocument.wordprocessingml.document';

// Records the media type of every Blob handed to an object URL (keyed by the
// URL, so a download's type is looked up by its address whatever the page
// does inside), every revoked URL, and what each window.open returned.
function recordBlobs() {
  window.__blobs = {};
  window.__revoked = [];
  const create = URL.createObjectURL;
  URL.createObjectURL = function (blob) {
    const url = create.call(URL, blob);
    window.__blobs[url] = blob.type;
    return url;
  };
  const revoke = URL.revokeObjectURL;
  URL.revokeObjectURL = function (url) {
    window.__revoked.push(url);
    return revoke.call(URL, url);
  };
  window.__opened = [];
  const open = window.open;
  window.open = function (...args) {
    const win = open.apply(window, args);
    window.__opened.push(Boolean(win));
    return win;
  };
}

const HOSTILE = 'Hello <script>alert(1)</script> <img src=x onerror="alert(2)"> [x](javascript:alert(3))';

// Clicks an export button in the open dialog, as the user does.
async function download(page, button) {
  await page.evaluate(() => { if (!document.getElementById('importDialog').open) document.getElementById('importDialog').showModal(); });
  const [file] = await Promise.all([page.waitForEvent('download'), page.click('#' + button)]);
  const type = await page.evaluate((url) => window.__blobs[url], file.url());
  return { name: file.suggestedFilename(), type, url: file.url(), bytes: fs.readFileSync(await file.path()) };
}

describe('note export', () => {
  let env;
  before(async () => { env = await setup(); });
  after(async () => { await env?.close(); });

  it('each kind downloads under the note\'s stem with its media type and content, and the toast names the file', async () => {
    const body = '# Plan\r\n\r\n- **one**\r\n| a | b |\r\n|---|---|\r\n| 1 | 2 |\r\n' + HOSTILE;
    const subject = note({ title: 'Trip: Rome/Paris plan', body });
    const { page, context, errors } = await openWorkspace(env, workspace([subject]), { extraInit: recordBlobs, context: { timezoneId: TIME_ZONE } });
    const when = new Date(2024, 4, 1, 13, 45, 59);
    await page.clock.setFixedTime(when);
    const expected = {
      md: ['exportMdBtn', 'text/markdown;charset=utf-8', (b) => assert.equal(b.toString('utf8'), body)],
      txt: ['exportTxtBtn', 'text/plain;charset=utf-8', (b) => assert.equal(b.toString('utf8'), body)],
      html: ['exportHtmlBtn', 'text/html;charset=utf-8', (b) => assert.match(b.toString('utf8'), /^<!DOCTYPE html><html lang="en">.*<h1>Trip: Rome\/Paris plan<\/h1><h1>Plan<\/h1>/)],
      // The same bytes as the writer makes under Node for the same note,
      // author, clock and time zone.
      docx: ['exportDocxBtn', DOCX_MIME, (b) => {
        mock.timers.enable({ apis: ['Date'], now: when });
        try {
          assert.ok(b.equals(Buffer.from(OrvaneDocx.create({ title: subject.title, body, author: 'Orvane Dovek' }))));
        } finally {
          mock.timers.reset();
        }
      }],
    };
    for (const [kind, [button, type, check]] of Object.entries(expected)) {
      const got = await download(page, button);
      assert.equal(got.name, `Trip-RomeParis-plan.${kind}`);
      assert.equal(got.type, type, kind);
      check(got.bytes);
      await expectToast(page, `Download requested: Trip-RomeParis-plan.${kind}`);
    }
    const after = await savedWorkspace(page);
    assert.deepEqual([after.notes[0].body, after.notes[0].title, after.notes[0].updatedAt], [body, subject.title, subject.updatedAt],
      'exports change nothing');
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('the HTML page holds the renderer\'s markup and escaped text only: no script, no handler, no outside resource', async () => {
    const { page, context } = await openWorkspace(env, workspace([note({ title: '<b>T</b> & "q"', body: HOSTILE })]), { extraInit: recordBlobs });
    const { bytes } = await download(page, 'exportHtmlBtn');
    const html = bytes.toString('utf8');
    assert.ok(!/[\r\n]/.test(html), 'one line');
    const found = await page.evaluate((text) => {
      const doc = new DOMParser().parseFromString(text, 'text/html');
      const all = [...doc.querySelectorAll('*')];
      return {
        tags: [...new Set(all.map((el) => el.tagName.toLowerCase()))].sort(),
        handlers: all.flatMap((el) => [...el.attributes].map((a) => a.name)).filter((n) => n.startsWith('on')),
        sources: all.filter((el) => el.hasAttribute('src') || el.tagName === 'LINK').length,
        title: doc.title,
        h1: doc.querySelector('h1').textContent,
        styles: doc.querySelectorAll('style').length,
        charset: doc.querySelector('meta[charset]')?.getAttribute('charset'),
        body: doc.body.children[1].outerHTML,
        footer: doc.querySelector('footer').innerHTML,
      };
    }, html);
    assert.deepEqual(found, {
      tags: ['body', 'footer', 'h1', 'head', 'hr', 'html', 'meta', 'p', 'style', 'title'],
      handlers: [],
      sources: 0,
      title: '<b>T</b> & "q"',
      h1: '<b>T</b> & "q"',
      styles: 1,
      charset: 'utf-8',
      body: '<p>Hello &lt;script&gt;alert(1)&lt;/script&gt; &lt;img src=x onerror="alert(2)"&gt; x (javascript:alert(3))</p>',
      footer: '<hr>Written using Orvane Notepad, created by Orvane Dovek',
    });
    await context.close();
  });

  it('an untitled note downloads as "untitled" and the toast says so', async () => {
    const { page, context } = await openWorkspace(env, workspace([note({ title: '', body: '' })]), { extraInit: recordBlobs });
    const { name } = await download(page, 'exportMdBtn');
    assert.equal(name, 'untitled.md');
    await expectToast(page, 'Download requested: untitled.md');
    await context.close();
  });

  it('the download link leaves the page at once and its object URL is revoked 4 s after the click', async () => {
    // The editor's content security policy keeps fetch away from blob: URLs;
    // this test reads one to see it revoked.
    const { page, context } = await openWorkspace(env, workspace([note({ title: 'Plan', body: 'text' })]),
      { extraInit: recordBlobs, pausedClock: true, context: { bypassCSP: true } });
    const { url } = await download(page, 'exportTxtBtn');
    const read = () => page.evaluate((u) => fetch(u).then((r) => r.text(), () => null), url);
    assert.equal(await page.evaluate(() => document.querySelectorAll('a[download]').length), 0);
    await page.clock.runFor(3999);
    assert.deepEqual(await page.evaluate(() => window.__revoked), []);
    assert.equal(await read(), 'text');
    await page.clock.runFor(1);
    assert.deepEqual(await page.evaluate(() => window.__revoked), [url]);
    assert.equal(await read(), null, 'the URL no longer serves the file');
    await context.close();
  });

  it('without a selected note, without the Word module, or when the writer fails, nothing is downloaded and the toast says why', async () => {
    // Start-up selects the first note outside the trash; here there is none.
    const noSelection = await openWorkspace(env, workspace([note({ trashed: true })], { selected: null }), { extraInit: recordBlobs });
    for (const button of ['exportMdBtn', 'exportDocxBtn', 'printPdfBtn']) {
      await noSelection.page.evaluate(() => { document.getElementById('toast').textContent = ''; });
      await noSelection.page.evaluate((id) => document.getElementById(id).click(), button);
      await expectToast(noSelection.page, 'Select a note first.');
    }
    assert.deepEqual(await noSelection.page.evaluate(() => [Object.keys(window.__blobs).length, window.__opened.length]), [0, 0]);
    await noSelection.context.close();

    // The writer's script fails to load; the page goes on without it.
    const blocked = await openWorkspace(env, workspace([note({ title: 'Plan' })]), { extraInit: recordBlobs });
    await blocked.context.route('**/assets/docx-export.js', (route) => route.abort());
    await blocked.page.reload();
    await blocked.page.waitForFunction(() => typeof window.OrvaneNotepadNoteCount === 'function');
    assert.equal(await blocked.page.evaluate(() => typeof window.OrvaneDocx), 'undefined');
    await blocked.page.evaluate(() => document.getElementById('exportDocxBtn').click());
    await expectToast(blocked.page, 'Word export is unavailable. Please reload the app.');
    // The other kinds still work.
    assert.equal((await download(blocked.page, 'exportMdBtn')).name, 'Plan.md');
    assert.equal(await blocked.page.evaluate(() => Object.keys(window.__blobs).length), 1);

    // A writer that throws (as it does for a note too large for the browser)
    // has its sentence shown after the export's own prefix.
    await blocked.page.evaluate(() => {
      window.OrvaneDocx = { create() { throw new Error('The note is too large to export as a Word document.'); } };
      document.getElementById('exportDocxBtn').click();
    });
    await expectToast(blocked.page, 'Word export failed: The note is too large to export as a Word document.');
    assert.equal(await blocked.page.evaluate(() => Object.keys(window.__blobs).length), 1);
    await blocked.context.close();
  });
});

describe('print view', () => {
  let env;
  before(async () => { env = await setup({ popupBlocker: true }); });
  after(async () => { await env?.close(); });

  it('opens the print page with the renderer\'s markup, prints from its button and hides it on paper', async () => {
    const { page, context, errors } = await openWorkspace(env, workspace([note({ title: 'Plan <1>', body: '## Part\n' + HOSTILE + '\n```\ncode\n```' })]), { extraInit: recordBlobs });
    await page.evaluate(() => document.getElementById('importDialog').showModal());
    const [popup] = await Promise.all([page.waitForEvent('popup'), page.click('#printPdfBtn')]);
    await expectToast(page, 'Print view opened. Choose Save as PDF in the print dialog.');
    const view = await popup.evaluate(() => {
      const rules = [...document.styleSheets[0].cssRules];
      const pageRule = rules.find((r) => r instanceof CSSPageRule);
      return {
        title: document.title,
        h1: document.querySelector('h1').textContent,
        button: document.querySelector('button.print-btn').textContent,
        scripts: document.scripts.length,
        handlers: [...document.querySelectorAll('*')].flatMap((el) => [...el.attributes].map((a) => a.name)).filter((n) => n.startsWith('on')),
        h2: document.querySelector('h2').textContent,
        paragraph: document.querySelector('p').innerHTML,
        code: document.querySelector('pre code').textContent,
        footer: document.querySelector('footer').textContent,
        size: pageRule.style.getPropertyValue('size'),
        margin: pageRule.style.getPropertyValue('margin'),
        lang: document.documentElement.lang,
      };
    });
    assert.deepEqual(view, {
      title: 'Plan <1>', h1: 'Plan <1>', button: 'Print or save as PDF', scripts: 0, handlers: [], h2: 'Part',
      paragraph: 'Hello &lt;script&gt;alert(1)&lt;/script&gt; &lt;img src=x onerror="alert(2)"&gt; x (javascript:alert(3))',
      code: 'code', footer: 'Created with Orvane Notepad · Orvane Dovek', size: 'a4', margin: '20mm 19mm', lang: 'en',
    });
    await popup.evaluate(() => { window.__printed = 0; window.print = () => { window.__printed += 1; }; });
    await popup.click('button.print-btn');
    assert.equal(await popup.evaluate(() => window.__printed), 1);

    const look = () => popup.evaluate(() => ({
      button: getComputedStyle(document.querySelector('.print-btn')).display,
      margin: getComputedStyle(document.body).marginTop,
      maxWidth: getComputedStyle(document.body).maxWidth,
      pre: getComputedStyle(document.querySelector('pre')).breakInside,
      h2: getComputedStyle(document.querySelector('h2')).breakAfter,
    }));
    assert.deepEqual(await look(), { button: 'inline-block', margin: '32px', maxWidth: '760px', pre: 'auto', h2: 'avoid' });
    await popup.emulateMedia({ media: 'print' });
    assert.deepEqual(await look(), { button: 'none', margin: '0px', maxWidth: 'none', pre: 'avoid', h2: 'avoid' });
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('an empty note prints as "Untitled note" in a window titled "Untitled"', async () => {
    const { page, context } = await openWorkspace(env, workspace([note({ title: '', body: '' })]), { extraInit: recordBlobs });
    await page.evaluate(() => document.getElementById('importDialog').showModal());
    const [popup] = await Promise.all([page.waitForEvent('popup'), page.click('#printPdfBtn')]);
    assert.deepEqual(await popup.evaluate(() => [document.title, document.querySelector('h1').textContent, document.querySelector('h1').nextElementSibling.outerHTML]),
      ['Untitled', 'Untitled note', '<p class="small-muted">Nothing to preview yet.</p>']);
    await context.close();
  });

  it('when the browser refuses the pop-up, only the toast appears', async () => {
    const { page, context } = await openWorkspace(env, workspace([note({ title: 'Plan' })]), { extraInit: recordBlobs });
    // One pop-up per user activation: the first open takes it, so the
    // browser's own blocker refuses the print window that follows.
    await page.evaluate(() => {
      window.open('', '_blank');
      document.getElementById('printPdfBtn').click();
    });
    await expectToast(page, 'Allow pop-ups to open the print-friendly document.');
    assert.deepEqual(await page.evaluate(() => window.__opened), [true, false]);
    assert.equal(context.pages().length, 2, 'the editor and the one window the test opened');
    await context.close();
  });
});
