// The quick-note widget in Chromium: embedded by a page of another origin
// (allowed, while the editor is refused there), its draft, and the capture
// link it opens, with the text's encoding and length limit.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { setup } from './harness.mjs';

let env;
let embedder;
before(async () => {
  env = await setup();
  // Another loopback origin that frames the widget and the editor.
  embedder = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(`<!doctype html><title>Embedder</title>
      <iframe id="widget" src="${env.origin}/widget/" width="360" height="420"></iframe>
      <iframe id="editor" src="${env.origin}/app/" width="360" height="420"></iframe>
      <script>
        window.loaded = [];
        for (const f of document.querySelectorAll('iframe')) f.addEventListener('load', () => window.loaded.push(f.id));
      </script>`);
  });
  await new Promise((resolve) => embedder.listen(0, '127.0.0.1', resolve));
});
after(async () => {
  await env?.close();
  await new Promise((resolve) => embedder ? embedder.close(resolve) : resolve());
});

const DRAFT_KEY = 'ovn-widget-draft';

// Every page of the context notes how it was opened, before its own scripts
// can change the address.
function openedInit() {
  window.__opened = { href: location.href, opener: window.opener !== null, referrer: document.referrer };
}

function blockedStorageInit() {
  Storage.prototype.setItem = function () { throw new DOMException('blocked', 'SecurityError'); };
  Storage.prototype.getItem = function () { throw new DOMException('blocked', 'SecurityError'); };
}

async function openWidget({ blocked = false } = {}) {
  const context = await env.newContext();
  await context.addInitScript(openedInit);
  if (blocked) await context.addInitScript(blockedStorageInit);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.goto(env.origin + '/widget/');
  return { context, page, errors };
}

// Presses send in `frame` and returns how the opened page was reached.
async function send(context, frame) {
  const [opened] = await Promise.all([context.waitForEvent('page'), frame.click('#send')]);
  await opened.waitForLoadState('domcontentloaded');
  const how = await opened.evaluate(() => window.__opened);
  await opened.close();
  return how;
}

function payloadOf(href) {
  const at = href.indexOf('#capture=');
  assert.ok(at > 0, href);
  return { base: href.slice(0, at), encoded: href.slice(at + 9), payload: JSON.parse(decodeURIComponent(href.slice(at + 9))) };
}

describe('embedding', () => {
  test('a page of another origin shows the widget in a frame, but not the editor', async () => {
    const context = await env.newContext();
    await context.addInitScript(openedInit);
    const page = await context.newPage();
    const policies = {};
    page.on('response', (r) => { policies[new URL(r.url()).pathname] = r.headers()['content-security-policy']; });
    await page.goto(`http://127.0.0.1:${embedder.address().port}/`);
    await page.waitForFunction(() => window.loaded.length === 2);

    assert.match(policies['/widget/'], /frame-ancestors \*$/);
    assert.match(policies['/app/'], /frame-ancestors 'self'$/);
    const widget = page.frames().find((f) => f.url() === `${env.origin}/widget/`);
    assert.ok(widget, 'the widget frame kept its address');
    assert.equal(await widget.textContent('#state'), 'Private quick note');
    const editor = await page.$('#editor').then((el) => el.contentFrame());
    assert.notEqual(editor.url(), `${env.origin}/app/`, 'the editor frame was replaced by an error page');
    assert.equal(await editor.$('#noteTitle'), null);

    // The framed widget works: where the browser gives frames of other sites
    // storage, the draft is kept, else the user is told to copy it; either
    // way send opens the editor of the widget's own origin.
    const storage = await widget.evaluate(() => {
      try {
        localStorage.setItem('probe', '1');
        localStorage.removeItem('probe');
        return true;
      } catch {
        return false;
      }
    });
    await widget.fill('#text', 'From a framed widget');
    assert.equal(await widget.textContent('#state'), storage ? 'Draft saved' : 'Copy your draft before leaving');
    const how = await send(context, widget);
    assert.equal(payloadOf(how.href).base, `${env.origin}/app/`);
    assert.deepEqual(payloadOf(how.href).payload, { title: 'Quick note', body: 'From a framed widget' });
    assert.equal(await widget.textContent('#state'), 'Sent to workspace');
    await context.close();
  });
});

describe('draft', () => {
  test('the page as built: head, the parts in order, the link to the editor', async () => {
    const { page, context, errors } = await openWidget();
    assert.equal(await page.title(), 'Quick Notes | Orvane Notepad Widget');
    const head = await page.evaluate(() => ({
      viewport: document.querySelector('meta[name="viewport"]').content,
      theme: document.querySelector('meta[name="theme-color"]').content,
      styles: document.querySelectorAll('head style').length,
    }));
    assert.deepEqual(head, { viewport: 'width=device-width,initial-scale=1', theme: '#19283c', styles: 1 });
    const parts = await page.$$eval('section.widget > *', (els) => els.map((el) => el.className || el.id));
    assert.deepEqual(parts, ['head', 'text', 'actions']);
    const link = await page.$eval('.head a', (a) => ({ href: a.getAttribute('href'), target: a.target, rel: a.rel, text: a.textContent }));
    assert.deepEqual(link, { href: '../app/', target: '_blank', rel: 'noopener noreferrer', text: 'Open app ↗' });
    assert.equal(await page.getAttribute('#text', 'placeholder'), 'Capture your thought...');
    assert.equal(await page.textContent('#send'), 'Save to workspace ↗');
    const script = await page.$eval('body > script:last-child', (s) => ({ src: s.getAttribute('src'), defer: s.defer, async: s.async }));
    assert.deepEqual(script, { src: '../assets/widget.js', defer: false, async: false });
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('every input is stored whole and comes back on the next load; sending keeps it', async () => {
    const { page, context } = await openWidget();
    assert.equal(await page.inputValue('#text'), '');
    await page.fill('#text', 'first line\nsecond');
    assert.equal(await page.textContent('#state'), 'Draft saved');
    assert.equal(await page.evaluate((k) => localStorage.getItem(k), DRAFT_KEY), 'first line\nsecond');
    await send(context, page.mainFrame());
    await page.reload();
    assert.equal(await page.inputValue('#text'), 'first line\nsecond');
    assert.equal(await page.textContent('#state'), 'Private quick note');
    await context.close();
  });

  test('blocked storage: the draft starts empty, every input asks to copy it, and sending still works', async () => {
    const { page, context, errors } = await openWidget({ blocked: true });
    assert.equal(await page.inputValue('#text'), '');
    await page.fill('#text', 'unsaved');
    assert.equal(await page.textContent('#state'), 'Copy your draft before leaving');
    const how = await send(context, page.mainFrame());
    assert.equal(payloadOf(how.href).payload.body, 'unsaved');
    assert.equal(await page.textContent('#state'), 'Sent to workspace');
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('the capture link', () => {
  test('opens the editor in a new context without opener or referrer, the text encoded as by the component encoder', async () => {
    const { page, context } = await openWidget();
    const text = 'Grüße "quoted" it\'s <b>bold</b>\nline two\n\t#hash %25 & ? + ✓ 😀';
    await page.fill('#text', text);
    const how = await send(context, page.mainFrame());
    const { base, encoded, payload } = payloadOf(how.href);
    assert.equal(base, `${env.origin}/app/`);
    assert.equal(encoded, encodeURIComponent(JSON.stringify({ title: 'Quick note', body: text })));
    assert.deepEqual(payload, { title: 'Quick note', body: text });
    assert.equal(how.opener, false);
    assert.equal(how.referrer, '');
    await context.close();
  });

  test('an empty widget sends an empty body', async () => {
    const { page, context } = await openWidget();
    const how = await send(context, page.mainFrame());
    assert.deepEqual(payloadOf(how.href).payload, { title: 'Quick note', body: '' });
    await context.close();
  });

  test('the text is cut to 15000 characters in the link, never in the draft', async () => {
    const { page, context } = await openWidget();
    for (const [length, sent] of [[15000, 15000], [15001, 15000], [20000, 15000]]) {
      const text = '0123456789'.repeat(2000).slice(0, length - 1) + 'Z';
      await page.fill('#text', text);
      const how = await send(context, page.mainFrame());
      assert.equal(payloadOf(how.href).payload.body, text.slice(0, sent), `${length} characters`);
      assert.equal(await page.inputValue('#text'), text);
      assert.equal((await page.evaluate((k) => localStorage.getItem(k), DRAFT_KEY)).length, length);
    }
    await context.close();
  });
});
