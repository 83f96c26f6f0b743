// Routing, the header policy and the file servers, through the real binary.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { WINDOWS, startServer, request, rawExchange } from '../../support/server.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const WEB = path.join(ROOT, 'web');

const WIDGET_CSP = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; object-src 'none'; base-uri 'self'; frame-ancestors *";
const EDITOR_CSP = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'self'; frame-src 'none'; object-src 'none'; base-uri 'self'; form-action 'self'; frame-ancestors 'self'";
const GENERAL_CSP = "default-src 'self'; script-src 'self' https://pagead2.googlesyndication.com https://googleads.g.doubleclick.net https://www.googletagservices.com; style-src 'self' 'unsafe-inline'; img-src 'self' data: https:; connect-src 'self' https://pagead2.googlesyndication.com https://googleads.g.doubleclick.net; frame-src https://googleads.g.doubleclick.net https://tpc.googlesyndication.com; object-src 'none'; base-uri 'self'; form-action 'self'; frame-ancestors 'self'";

function assertFixed(res) {
  assert.equal(res.get('X-Content-Type-Options'), 'nosniff');
  assert.equal(res.get('Referrer-Policy'), 'strict-origin-when-cross-origin');
  assert.equal(res.get('Permissions-Policy'), 'camera=(), microphone=(), geolocation=()');
}
function assertGeneral(res) {
  assertFixed(res);
  assert.equal(res.get('X-Frame-Options'), 'SAMEORIGIN');
  assert.equal(res.get('Content-Security-Policy'), GENERAL_CSP);
}
function assertEditor(res) {
  assertFixed(res);
  assert.equal(res.get('X-Frame-Options'), 'SAMEORIGIN');
  assert.equal(res.get('Content-Security-Policy'), EDITOR_CSP);
}
function assertWidget(res) {
  assertFixed(res);
  assert.equal(res.get('X-Frame-Options'), undefined);
  assert.equal(res.get('Content-Security-Policy'), WIDGET_CSP);
}
function assertMoved(res, location) {
  assert.equal(res.status, 301);
  assert.equal(res.get('Location'), location);
}
function listedNames(html) {
  return [...html.matchAll(/<a href="[^"]*">([^<]*)<\/a>/g)].map((m) => m[1]);
}

// A name that needs escaping in a listing. Windows holds no "<", ">", '"',
// "?" or ":" in names, so the Windows build gets one made of what it allows.
const ODD = WINDOWS
  ? { file: "odd & #1%;'name'.txt", href: 'odd%20&amp;%20%231%25;&#39;name&#39;.txt', text: 'odd &amp; #1%;&#39;name&#39;.txt',
    target: "/downloads/odd%20&%20%231%25;'name'.txt" }
  : { file: 'odd <&> "name"?#.txt', href: 'odd%20%3C&amp;%3E%20%22name%22%3F%23.txt', text: 'odd &lt;&amp;&gt; &#34;name&#34;?#.txt',
    target: '/downloads/odd%20%3C&%3E%20%22name%22%3F%23.txt' };

// A downloads folder with an outside neighbour that links must not reach.
function makeDownloads() {
  const base = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-routing-'));
  const dl = path.join(base, 'downloads');
  fs.mkdirSync(path.join(dl, 'sub'), { recursive: true });
  fs.mkdirSync(path.join(dl, 'site'));
  fs.mkdirSync(path.join(base, 'outside'));
  fs.writeFileSync(path.join(base, 'outside', 'secret.txt'), 'secret\n');
  fs.writeFileSync(path.join(dl, 'notes.txt'), 'hello\n');
  fs.writeFileSync(path.join(dl, 'bundle.xyzzy'), Buffer.from('PK\x03\x04rest of archive', 'latin1'));
  fs.writeFileSync(path.join(dl, 'icon-noext'), Buffer.from([0, 0, 1, 0, 1, 0, 16, 16]));
  fs.writeFileSync(path.join(dl, 'plain-noext'), 'just words\n');
  fs.writeFileSync(path.join(dl, ODD.file), 'odd');
  if (!WINDOWS) fs.writeFileSync(path.join(dl, 'c:d.txt'), 'colon');
  fs.writeFileSync(path.join(dl, 'nul.txt'), 'device');
  fs.writeFileSync(path.join(dl, 'digits.dat'), '0123456789');
  fs.writeFileSync(path.join(dl, 'sub', 'inner.txt'), 'inner');
  fs.writeFileSync(path.join(dl, 'site', 'index.html'), '<p>site');
  fs.symlinkSync(path.join(base, 'outside', 'secret.txt'), path.join(dl, 'link-out'));
  fs.symlinkSync(path.join(base, 'outside'), path.join(dl, 'dir-out'));
  fs.symlinkSync('notes.txt', path.join(dl, 'link-in'));
  return { base, dl };
}

let server;
let fixture;
before(async () => {
  fixture = makeDownloads();
  server = await startServer({ env: { ORVANE_DOWNLOADS_DIR: fixture.dl } });
});
after(async () => {
  await server?.stop();
  if (fixture) fs.rmSync(fixture.base, { recursive: true, force: true });
});

const get = (target, opts) => request(server.port, 'GET', target, opts);

describe('header policy and redirects of the public pages', () => {
  test('GET / is the landing page under the general policy; /index.html moves to ./', async () => {
    const res = await get('/');
    assert.equal(res.status, 200);
    assertGeneral(res);
    assert.equal(res.get('Content-Type'), 'text/html; charset=utf-8');
    assert.equal(res.text, fs.readFileSync(path.join(WEB, 'index.html'), 'utf8'));
    const moved = await get('/index.html');
    assertMoved(moved, './');
    assertGeneral(moved);
    assert.equal(moved.text, '');
  });

  test('/app moves to app/ already under the editor policy; /app/ is the editor page; /app/index.html moves to ./', async () => {
    const moved = await get('/app');
    assertMoved(moved, 'app/');
    assertEditor(moved);
    const page = await get('/app/');
    assertEditor(page);
    assert.equal(page.status, 200);
    assert.equal(page.get('Content-Type'), 'text/html; charset=utf-8');
    assert.equal(page.text, fs.readFileSync(path.join(WEB, 'app/index.html'), 'utf8'));
    const index = await get('/app/index.html?x=1');
    assertMoved(index, './?x=1');
    assertEditor(index);
  });

  test('/widget/ carries the widget policy and no X-Frame-Options; /widget is general', async () => {
    const page = await get('/widget/');
    assertWidget(page);
    const bare = await get('/widget');
    assertGeneral(bare);
    assert.equal(page.status, 200);
    assert.equal(page.text, fs.readFileSync(path.join(WEB, 'widget/index.html'), 'utf8'));
    assertMoved(bare, 'widget/');
    for (const target of ['/app.css', '/application', '/widgets/']) assertGeneral(await get(target));
  });

  test('/assets/ and /updates/ are listings; a file with a slash moves to ../name', async () => {
    const assets = await get('/assets/');
    assert.equal(assets.status, 200);
    assert.equal(assets.get('Content-Type'), 'text/html; charset=utf-8');
    assertGeneral(assets);
    assert.ok(assets.text.startsWith('<!doctype html>\n<meta name="viewport" content="width=device-width">\n<pre>\n'));
    const files = fs.readdirSync(path.join(WEB, 'assets')).sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
    assert.deepEqual(listedNames(assets.text), files);

    const updates = await get('/updates/');
    assert.equal(updates.status, 200);
    assert.deepEqual(listedNames(updates.text), ['release.json']);

    const moved = await get('/assets/app.js/');
    assertMoved(moved, '../app.js');
    assert.equal(moved.text, '');
    assert.equal(moved.get('Content-Length'), '0');
  });

  test('the release feed, manifest and icons are served with their types', async () => {
    const feed = await get('/updates/release.json');
    assert.equal(feed.status, 200);
    assert.equal(feed.get('Content-Type'), 'application/json');
    assert.deepEqual(feed.body, fs.readFileSync(path.join(WEB, 'updates/release.json')));
    assert.equal(feed.get('Accept-Ranges'), 'bytes');
    assert.equal(feed.get('Last-Modified'), undefined);

    for (const [name, type] of [['icon.ico', 'image/x-icon'], ['icon.icns', 'application/octet-stream']]) {
      const res = await get(`/assets/${name}`);
      assert.equal(res.status, 200, name);
      assert.equal(res.get('Content-Type'), type);
      assert.deepEqual(res.body, fs.readFileSync(path.join(WEB, 'assets', name)));
    }
    const manifest = await get('/manifest.webmanifest');
    assert.equal(manifest.status, 200);
    assert.equal(manifest.get('Content-Type'), 'application/manifest+json');
  });

  test('every file the offline worker stores ahead is in the build, at most one move away', async () => {
    const precache = JSON.parse(fs.readFileSync(path.join(ROOT, 'tests/support/precache.json'), 'utf8'));
    for (const target of precache) {
      let res = await get(target);
      if (res.status === 301) res = await get(new URL(res.get('Location'), 'http://h' + target).pathname);
      assert.equal(res.status, 200, target);
      const file = target.endsWith('/') ? target + 'index.html' : target;
      assert.deepEqual(res.body, fs.readFileSync(path.join(WEB, file)), target);
    }
  });
});

describe('the API routes', () => {
  test('POST /api/status is the API 404, not 405; HEAD gets the status headers only', async () => {
    const post = await request(server.port, 'POST', '/api/status');
    assert.equal(post.status, 404);
    assert.equal(post.text, 'Endpoint not available\n');
    const head = await request(server.port, 'HEAD', '/api/status');
    assert.equal(head.status, 200);
    assert.equal(head.get('Content-Type'), 'application/json; charset=utf-8');
    assert.equal(head.get('Cache-Control'), 'no-store');
    assert.equal(head.body.length, 0);
    assertGeneral(head);
  });

  test('unknown API paths answer 404 "Endpoint not available" without caching', async () => {
    for (const target of ['/api/nothing', '/api/', '/api/status/']) {
      const res = await get(target);
      assert.equal(res.status, 404, target);
      assert.equal(res.get('Cache-Control'), 'no-store');
      assert.equal(res.get('Content-Type'), 'text/plain; charset=utf-8');
      assertGeneral(res);
      assert.equal(res.text, 'Endpoint not available\n');
    }
  });

  test('/api and /downloads gain their slash; the query is kept', async () => {
    const api = await get('/api');
    assertMoved(api, '/api/');
    assert.equal(api.get('Content-Type'), 'text/html; charset=utf-8');
    assert.equal(api.text, '<a href="/api/">Moved Permanently</a>.\n');
    assertMoved(await get('/downloads'), '/downloads/');
    const q = await get('/downloads?a=1&b');
    assertMoved(q, '/downloads/?a=1&b');
    assert.equal(q.text, '<a href="/downloads/?a=1&amp;b">Moved Permanently</a>.\n');
  });

  test('non-canonical paths move to the cleaned path before any file is touched', async () => {
    const res = await rawExchange(server.port, 'GET /downloads/../app/ HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n');
    assertMoved(res.responses[0], '/app/');
    assertMoved(await get('//assets//app.js?v=1'), '/assets/app.js?v=1');
    assertMoved(await get('/assets/./brand.svg'), '/assets/brand.svg');
  });
});

describe('the downloads folder', () => {
  test('GET /downloads/ lists the folder, escaping names and hiding links that leave it', async () => {
    const res = await get('/downloads/');
    assert.equal(res.status, 200);
    assertGeneral(res);
    assert.equal(res.text,
      '<!doctype html>\n<meta name="viewport" content="width=device-width">\n<pre>\n'
      + '<a href="bundle.xyzzy">bundle.xyzzy</a>\n'
      + (WINDOWS ? '' : '<a href="./c:d.txt">c:d.txt</a>\n')
      + '<a href="digits.dat">digits.dat</a>\n'
      + '<a href="icon-noext">icon-noext</a>\n'
      + '<a href="link-in">link-in</a>\n'
      + '<a href="notes.txt">notes.txt</a>\n'
      + '<a href="nul.txt">nul.txt</a>\n'
      + `<a href="${ODD.href}">${ODD.text}</a>\n`
      + '<a href="plain-noext">plain-noext</a>\n'
      + '<a href="site/">site/</a>\n'
      + '<a href="sub/">sub/</a>\n'
      + '</pre>\n');
  });

  test('files come with types from the table, the host and their content', async () => {
    const cases = [
      ['/downloads/notes.txt', 'text/plain; charset=utf-8', 'hello\n'],
      ['/downloads/bundle.xyzzy', 'application/zip', null],
      ['/downloads/icon-noext', 'image/x-icon', null],
      ['/downloads/plain-noext', 'text/plain; charset=utf-8', 'just words\n'],
      ['/downloads/link-in', 'text/plain; charset=utf-8', 'hello\n'],
      [ODD.target, 'text/plain; charset=utf-8', 'odd'],
      ['/downloads/site/', 'text/html; charset=utf-8', '<p>site'],
    ];
    for (const [target, type, text] of cases) {
      const res = await get(target);
      assert.equal(res.status, 200, target);
      assert.equal(res.get('Content-Type'), type, target);
      if (text !== null) assert.equal(res.text, text, target);
      assert.match(res.get('Last-Modified'), /^[A-Z][a-z]{2}, \d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d GMT$/);
      assert.equal(res.get('Accept-Ranges'), 'bytes');
    }
  });

  test('links out of the folder, unsafe names and foreign escapings are refused', async () => {
    const cases = [
      ['/downloads/link-out', 404, '404 page not found\n'],
      ['/downloads/dir-out/secret.txt', 404, '404 page not found\n'],
      ['/downloads/%2e%2e/outside/secret.txt', 404, '404 page not found\n'],
      ['/downloads/sub%2f..%2f..%2foutside%2fsecret.txt', 404, '404 page not found\n'],
      ['/download%73/notes.txt', 404, '404 page not found\n'],
      ['/downloads/nothing-here', 404, '404 page not found\n'],
      ['/downloads/nul.txt', 500, '500 Internal Server Error\n'],
      ['/downloads/c:d.txt', 500, '500 Internal Server Error\n'],
      ['/downloads/a%5cb', 500, '500 Internal Server Error\n'],
      ['/downloads/sub/CON', 500, '500 Internal Server Error\n'],
      // Windows would drop the trailing dot or blank and open notes.txt or sub.
      ['/downloads/notes.txt.', 500, '500 Internal Server Error\n'],
      ['/downloads/sub%20/inner.txt', 500, '500 Internal Server Error\n'],
      ['/downloads/notes.txt::$DATA', 500, '500 Internal Server Error\n'],
    ];
    for (const [target, status, body] of cases) {
      const res = await get(target);
      assert.equal(res.status, status, target);
      assert.equal(res.text, body, target);
      assert.equal(res.get('Content-Type'), 'text/plain; charset=utf-8');
      assert.ok(!res.text.includes('secret'));
    }
  });

  test('directory and index redirects inside the folder are relative', async () => {
    assertMoved(await get('/downloads/sub'), 'sub/');
    assertMoved(await get('/downloads/sub?x=1'), 'sub/?x=1');
    assertMoved(await get('/downloads/notes.txt/'), '../notes.txt');
    assertMoved(await get('/downloads/site/index.html'), './');
    const sub = await get('/downloads/sub/');
    assert.deepEqual(listedNames(sub.text), ['inner.txt']);
  });

  test('files added or removed while serving are seen at once', async () => {
    const file = path.join(fixture.dl, 'late.txt');
    assert.equal((await get('/downloads/late.txt')).status, 404);
    fs.writeFileSync(file, 'late');
    assert.equal((await get('/downloads/late.txt')).text, 'late');
    fs.rmSync(file);
    assert.equal((await get('/downloads/late.txt')).status, 404);
  });

  test('byte ranges and conditional requests', async () => {
    const target = '/downloads/digits.dat';
    const full = await get(target);
    const lastModified = full.get('Last-Modified');
    const one = await get(target, { headers: { Range: 'bytes=2-4' } });
    assert.equal(one.status, 206);
    assert.equal(one.text, '234');
    assert.equal(one.get('Content-Range'), 'bytes 2-4/10');
    assert.equal(one.get('Content-Length'), '3');

    const many = await get(target, { headers: { Range: 'bytes=0-0, -2' } });
    assert.equal(many.status, 206);
    const boundary = /^multipart\/byteranges; boundary=(.+)$/.exec(many.get('Content-Type'))[1];
    const ctype = full.get('Content-Type');
    assert.equal(many.text, `--${boundary}\r\nContent-Type: ${ctype}\r\nContent-Range: bytes 0-0/10\r\n\r\n0`
      + `\r\n--${boundary}\r\nContent-Type: ${ctype}\r\nContent-Range: bytes 8-9/10\r\n\r\n89\r\n--${boundary}--\r\n`);

    const past = await get(target, { headers: { Range: 'bytes=10-' } });
    assert.equal(past.status, 416);
    assert.equal(past.get('Content-Range'), 'bytes */10');
    assert.equal(past.text, 'invalid range: failed to overlap\n');
    const bad = await get(target, { headers: { Range: 'bytes=4-2' } });
    assert.equal(bad.status, 416);
    assert.equal(bad.text, 'invalid range\n');
    const tooMuch = await get(target, { headers: { Range: 'bytes=0-8,1-9' } });
    assert.equal(tooMuch.status, 200);
    assert.equal(tooMuch.text, '0123456789');

    const notModified = await get(target, { headers: { 'If-Modified-Since': lastModified } });
    assert.equal(notModified.status, 304);
    assert.equal(notModified.get('Content-Type'), undefined);
    assert.equal(notModified.get('Content-Length'), undefined);
    assertGeneral(notModified);
    const stale = await get(target, { headers: { 'If-Unmodified-Since': 'Sat, 01 Jan 2000 00:00:00 GMT' } });
    assert.equal(stale.status, 412);
    assert.equal(stale.text, '');
    assert.equal((await get(target, { headers: { 'If-None-Match': '*' } })).status, 304);
    assert.equal((await get(target, { headers: { 'If-Match': '"tag"' } })).status, 412);
    const ifRange = await get(target, { headers: { Range: 'bytes=0-0', 'If-Range': lastModified } });
    assert.equal(ifRange.status, 206);
    // HEAD ignores Range: the headers of the whole file.
    const headRange = await request(server.port, 'HEAD', target, { headers: { Range: 'bytes=0-3' } });
    assert.equal(headRange.status, 200);
    assert.equal(headRange.get('Content-Length'), '10');
    assert.equal(headRange.get('Content-Range'), undefined);
    assert.equal(headRange.body.length, 0);
  });

  test('any method receives the file; HEAD the headers with the full length', async () => {
    for (const method of ['POST', 'PUT', 'DELETE']) {
      const res = await request(server.port, method, '/downloads/notes.txt');
      assert.equal(res.status, 200, method);
      assert.equal(res.text, 'hello\n');
    }
    const head = await request(server.port, 'HEAD', '/downloads/notes.txt');
    assert.equal(head.status, 200);
    assert.equal(head.get('Content-Length'), '6');
    assert.equal(head.body.length, 0);
  });
});

describe('where the downloads folder is', () => {
  test('without the folder every path below /downloads/ is 404', async () => {
    const missing = path.join(fixture.base, 'no-such-folder');
    const s = await startServer({ env: { ORVANE_DOWNLOADS_DIR: missing } });
    try {
      for (const target of ['/downloads/', '/downloads/notes.txt', '/downloads/sub/']) {
        const res = await request(s.port, 'GET', target);
        assert.equal(res.status, 404, target);
        assert.equal(res.text, '404 page not found\n');
      }
      assertMoved(await request(s.port, 'GET', '/downloads/../app/'), '/app/');
    } finally {
      await s.stop();
    }
  });

  test('a folder and a file named beyond ASCII, through the environment and the URL', async () => {
    // Read as UTF-16 on Windows: the ANSI code page would mangle both names.
    const dir = path.join(fixture.base, 'téléchargements \u4e0b\u8f7d');
    fs.mkdirSync(dir);
    fs.writeFileSync(path.join(dir, 'résumé \u{1F4DD}.txt'), 'unicode');
    const s = await startServer({ env: { ORVANE_DOWNLOADS_DIR: dir } });
    try {
      const listing = await request(s.port, 'GET', '/downloads/');
      assert.deepEqual(listedNames(listing.text), ['résumé \u{1F4DD}.txt']);
      const res = await request(s.port, 'GET', `/downloads/${encodeURIComponent('résumé \u{1F4DD}.txt')}`);
      assert.equal(res.status, 200);
      assert.equal(res.text, 'unicode');
    } finally {
      await s.stop();
    }
  });

  test('an empty variable means web/downloads below the working directory', async () => {
    const cwd = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-cwd-'));
    fs.mkdirSync(path.join(cwd, 'web', 'downloads'), { recursive: true });
    fs.writeFileSync(path.join(cwd, 'web', 'downloads', 'setup.txt'), 'from cwd');
    const s = await startServer({ env: { ORVANE_DOWNLOADS_DIR: '' }, cwd });
    try {
      const res = await request(s.port, 'GET', '/downloads/setup.txt');
      assert.equal(res.status, 200);
      assert.equal(res.text, 'from cwd');
    } finally {
      await s.stop();
      fs.rmSync(cwd, { recursive: true, force: true });
    }
  });
});

test('an oversized request header is refused before routing', async () => {
  const big = 'x'.repeat(1048576 + 4096);
  const { responses, closed } = await rawExchange(server.port,
    `GET /downloads/notes.txt HTTP/1.1\r\nHost: x\r\nX-Big: ${big}\r\n\r\n`);
  if (responses.length) {
    assert.equal(responses[0].status, 431);
    assert.notEqual(responses[0].text, 'hello\n');
  } else {
    assert.ok(closed);
  }
});
