// The offline worker in Chromium against the real server: installation, the
// editor reloaded with the server stopped, pages never fetched before, and
// the paths that are never cached.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setup } from './harness.mjs';
import { startServer } from '../support/server.mjs';
import { startProxy, reply, PRECACHE, CACHE } from './loopback-proxy.mjs';
import { storageInit, workspace, note, booted } from './storage-faults.mjs';
import { openInstalled, cacheContents, tryFetch, waitForStatus } from './offline-helpers.mjs';

const downloads = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-downloads-'));
fs.writeFileSync(path.join(downloads, 'orvane-notepad-2.5.zip'), 'PK\u0003\u0004 not really an archive');

let env;
before(async () => { env = await setup({ env: { ORVANE_DOWNLOADS_DIR: downloads } }); });
after(async () => {
  await env?.close();
  fs.rmSync(downloads, { recursive: true, force: true });
});

const seed = { idb: workspace([note('n1', 'Written before going offline', 'Kept on this device')]) };

const open = (t, proxy) => openInstalled(env, proxy, { inits: [[storageInit, seed]] });

describe('installation', () => {
  test('the first visit installs the worker, which claims the page and stores the pre-cache list', async (t) => {
    const proxy = await startProxy({ upstreamPort: env.server.port });
    try {
      const { page, context, errors } = await open(t, proxy);
      const contents = await cacheContents(page);
      assert.deepEqual(Object.keys(contents), [CACHE]);
      assert.deepEqual([...contents[CACHE]].sort(), [...PRECACHE].sort());

      // "/index.html" is kept as the page its redirect leads to, not as a redirect.
      const [landing, root] = await page.evaluate(async () => {
        const cache = await caches.open('orvane-notepad-v2.5.0');
        const a = await cache.match('/index.html');
        const b = await cache.match('/');
        return [{ status: a.status, redirected: a.redirected, body: await a.text() }, await b.text()];
      });
      assert.deepEqual(landing, { status: 200, redirected: false, body: root });

      // The worker only ever registers at the root, so it controls every page of the site.
      const scope = await page.evaluate(async () => (await navigator.serviceWorker.getRegistration()).scope);
      assert.equal(scope, proxy.origin + '/');
      assert.deepEqual(errors, []);
      await context.close();
    } finally {
      await proxy.close();
    }
  });
});

describe('with the server stopped', () => {
  test('the editor reloads from the stored copies; unvisited pages show the editor; other unstored files and the API fail', async (t) => {
    const server = await startServer({ env: { ORVANE_DOWNLOADS_DIR: downloads } });
    const proxy = await startProxy({ upstreamPort: server.port });
    try {
      const { page, context, errors } = await open(t, proxy);
      // Fetched once while online: stored on the way through although not pre-cached.
      assert.equal((await tryFetch(page, '/assets/icon-48.png')).status, 200);
      const iconOnline = await page.evaluate(async () => (await (await fetch('/assets/icon-48.png')).arrayBuffer()).byteLength);
      await page.waitForFunction(async () => !!(await caches.match('/assets/icon-48.png')));

      await server.stop();
      assert.equal((await fetch(`${proxy.origin}/app/`).catch((e) => e)) instanceof Error, true, 'the server is really gone');

      await page.reload();
      await booted(page);
      assert.equal(await page.title(), 'Workspace | Orvane Notepad');
      assert.match(await page.textContent('#notesList'), /Written before going offline/);
      assert.equal(await page.inputValue('#editor'), 'Kept on this device');
      // The release check tells why it could not look.
      await waitForStatus(page, 'Cannot check updates while offline or until hosting is configured.');

      const iconOffline = await page.evaluate(async () => (await (await fetch('/assets/icon-48.png')).arrayBuffer()).byteLength);
      assert.equal(iconOffline, iconOnline);
      for (const url of ['/assets/widget.js', '/api/update-check', '/api/status', '/updates/release.json', '/downloads/orvane-notepad-2.5.zip']) {
        assert.deepEqual(await tryFetch(page, url), { error: 'TypeError' }, url);
      }

      // A page never fetched before opens the stored editor.
      await page.goto(proxy.origin + '/terms.html');
      await booted(page);
      assert.equal(new URL(page.url()).pathname, '/terms.html');
      assert.equal(await page.title(), 'Workspace | Orvane Notepad');
      assert.equal(await page.inputValue('#editor'), 'Kept on this device');
      assert.deepEqual(errors, []);
      await context.close();
    } finally {
      await proxy.close();
      await server.stop();
    }
  });
});

describe('while online', () => {
  test('every file comes from the network first and refreshes its stored copy; error answers reach the page unstored', async (t) => {
    const proxy = await startProxy({ upstreamPort: env.server.port });
    try {
      const { page, context } = await open(t, proxy);
      const stored = (url) => page.evaluate(async (u) => { const r = await caches.match(u); return r ? r.text() : null; }, url);
      const before = await stored('/assets/brand.svg');
      assert.match(before, /<svg/);

      proxy.routes.set('/assets/brand.svg', reply(200, '<svg id="changed"/>', 'image/svg+xml'));
      assert.deepEqual(await tryFetch(page, '/assets/brand.svg'), { status: 200, body: '<svg id="changed"/>' });
      await page.waitForFunction(async () => (await (await caches.match('/assets/brand.svg')).text()) === '<svg id="changed"/>');

      proxy.routes.set('/assets/brand.svg', reply(500, 'broken', 'text/plain'));
      assert.deepEqual(await tryFetch(page, '/assets/brand.svg'), { status: 500, body: 'broken' });
      const missing = await tryFetch(page, '/assets/nothing-here.js');
      assert.equal(missing.status, 404);
      // Stored on the way through after the error answers, so a wrong store would show now.
      assert.equal((await tryFetch(page, '/assets/icon-48.png')).status, 200);
      await page.waitForFunction(async () => !!(await caches.match('/assets/icon-48.png')));
      assert.equal(await stored('/assets/brand.svg'), '<svg id="changed"/>');
      assert.equal(await stored('/assets/nothing-here.js'), null);
      await context.close();
    } finally {
      await proxy.close();
    }
  });

  test('the API, the release feed, downloads and other methods pass by the cache', async (t) => {
    const proxy = await startProxy({ upstreamPort: env.server.port });
    try {
      const { page, context } = await open(t, proxy);
      const requests = [
        ['/api/update-check', {}, 200],
        ['/api/status', {}, 200],
        ['/updates/release.json', {}, 200],
        ['/downloads/orvane-notepad-2.5.zip', {}, 200],
        ['/api/status', { method: 'POST', body: 'x' }, 404],
      ];
      for (const [url, init, status] of requests) {
        assert.equal((await tryFetch(page, url, init)).status, status, url);
      }
      // A plain file fetched last: once it is stored, every earlier store would have landed too.
      assert.equal((await tryFetch(page, '/assets/icon-48.png')).status, 200);
      await page.waitForFunction(async () => !!(await caches.match('/assets/icon-48.png')));
      const contents = await cacheContents(page);
      assert.deepEqual(Object.keys(contents), [CACHE]);
      assert.deepEqual(contents[CACHE].filter((p) => !PRECACHE.includes(p)), ['/assets/icon-48.png']);
      await context.close();
    } finally {
      await proxy.close();
    }
  });
});
