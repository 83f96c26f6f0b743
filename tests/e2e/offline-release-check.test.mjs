// The release check in Chromium against the real server: the status line for
// every branch (desktop release through the server's update check against a
// local HTTPS manifest, the site's own feed on other host names and static
// hosts), what the banner offers, and requests that never answer.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { setup } from './harness.mjs';
import { startServer } from '../support/server.mjs';
import { startProxy, reply, hang } from './loopback-proxy.mjs';
import { storageInit, workspace, note, booted, stored } from './storage-faults.mjs';
import { banner, statusText, waitForStatus } from './offline-helpers.mjs';
import { startManifestServer } from '../server/http/support/manifest-server.mjs';
import { canInstallCa, makeTestPki, trustCa } from '../server/http/support/test-ca.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const FEED = '/updates/release.json';
const CHECK = '/api/update-check';
const INITIAL = 'Checking for available website updates...';
const CANNOT = 'Cannot check updates while offline or until hosting is configured.';
const UP_TO_DATE = 'Up to date (2.5.0).';
const REQUEST_LIMIT = 15000;

let env;
before(async () => { env = await setup(); });
after(async () => { await env?.close(); });

const seed = { idb: workspace([note('n1', 'Draft', 'First line')]) };

// Records every fetch the page starts, synchronously, before it goes anywhere.
function fetchLog() {
  window.__fetches = [];
  const real = window.fetch;
  window.fetch = function (input, init) {
    window.__fetches.push(String(input instanceof Request ? input.url : input));
    return real.call(this, input, init);
  };
}
const fetched = (page) => page.evaluate(() => window.__fetches.map((u) => new URL(u, location.href).pathname));

// Opens the editor at `proxy` in a fresh context; `beforeGoto` may set up a clock.
async function openAt(proxy, { beforeGoto = null, waitBoot = true } = {}) {
  const context = await env.newContext({ serviceWorkers: 'allow' });
  await context.addInitScript(storageInit, seed);
  await context.addInitScript(fetchLog);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  if (beforeGoto) await beforeGoto(page);
  await page.goto(proxy.origin + '/app/');
  if (waitBoot) await booted(page);
  return { context, page, errors };
}

async function withProxy({ upstreamPort = env.server.port, host, routes = {} } = {}, fn) {
  const proxy = await startProxy({ upstreamPort, host });
  for (const [p, handler] of Object.entries(routes)) proxy.routes.set(p, handler);
  try {
    await fn(proxy);
  } finally {
    await proxy.close();
  }
}

const json = (value) => reply(200, JSON.stringify(value));
const HIDDEN_BANNER = { shown: false, text: 'A new version is available.', button: 'Save and update', disabled: false };

describe('the site\'s own feed', () => {
  // [case, page host, routes answered by the proxy, status, banner, feed read?]
  const WEBSITE = { shown: true, text: 'New website version 2.6.0 available. Reopen the notepad to get it.', button: null, disabled: false };
  const cases = [
    ['local server without a manifest: says so and leaves the feed alone', '127.0.0.1', {},
      'Desktop update feed is not configured yet. See the release guide.', HIDDEN_BANNER, false],
    ['the same server under another host name: the shipped feed names this version', '127.0.0.2', {}, UP_TO_DATE, HIDDEN_BANNER, true],
    ['feed with a newer version', '127.0.0.2', { [FEED]: json({ version: '2.6.0' }) },
      'A new website version was published.', WEBSITE, true],
    ['feed with a loose newer version', '127.0.0.2', { [FEED]: json({ version: 'v2.6' }) },
      'A new website version was published.', { ...WEBSITE, text: 'New website version v2.6 available. Reopen the notepad to get it.' }, true],
    ['feed with a version whose text holds markup', '127.0.0.2', { [FEED]: json({ version: '2.6.0<img src=x>' }) },
      'A new website version was published.', { ...WEBSITE, text: 'New website version 2.6.0<img src=x> available. Reopen the notepad to get it.' }, true],
    ['feed with an older version', '127.0.0.2', { [FEED]: json({ version: '2.4.9' }) }, UP_TO_DATE, HIDDEN_BANNER, true],
    ['feed that is not JSON', '127.0.0.2', { [FEED]: reply(200, '<html>maintenance</html>', 'text/html') }, CANNOT, HIDDEN_BANNER, true],
    ['feed without a version', '127.0.0.2', { [FEED]: json({ name: 'Orvane Notepad' }) }, CANNOT, HIDDEN_BANNER, true],
    ['feed whose version is a number', '127.0.0.2', { [FEED]: reply(200, '{"version":2.6}') }, CANNOT, HIDDEN_BANNER, true],
    ['feed that is null', '127.0.0.2', { [FEED]: reply(200, 'null') }, CANNOT, HIDDEN_BANNER, true],
    ['feed missing', '127.0.0.2', { [FEED]: reply(404, '404 page not found\n', 'text/plain; charset=utf-8') }, CANNOT, HIDDEN_BANNER, true],
    // Static hosting: no update-check endpoint, so the feed decides even on a local host name.
    ['static host whose API answers 404 with a page', '127.0.0.1',
      { [CHECK]: reply(404, '<!DOCTYPE html><title>Not found</title>', 'text/html'), [FEED]: json({ version: '2.6.0' }) },
      'A new website version was published.', WEBSITE, true],
    ['static host whose API answers 200 with a page', '127.0.0.1', { [CHECK]: reply(200, '<!DOCTYPE html><p>app</p>', 'text/html') }, UP_TO_DATE, HIDDEN_BANNER, true],
    ['API that claims JSON but sends none', '127.0.0.1', { [CHECK]: reply(200, 'not json') }, UP_TO_DATE, HIDDEN_BANNER, true],
    ['API that answers JSON null', '127.0.0.1', { [CHECK]: reply(200, 'null') }, UP_TO_DATE, HIDDEN_BANNER, true],
  ];
  for (const [name, host, routes, status, expectedBanner, feedRead] of cases) {
    test(name, async () => {
      await withProxy({ host, routes }, async (proxy) => {
        const { page, context, errors } = await openAt(proxy);
        await waitForStatus(page, status);
        assert.deepEqual(await banner(page), expectedBanner);
        assert.equal((await fetched(page)).filter((p) => p === FEED).length, feedRead ? 1 : 0);
        assert.deepEqual(errors, []);
        await context.close();
      });
    });
  }

  test('a newer website version published together with a new worker ends in the worker\'s "Save and update"', async () => {
    await withProxy({ routes: { [CHECK]: reply(404, 'not here', 'text/plain') } }, async (proxy) => {
      const { page, context } = await openAt(proxy);
      await page.waitForFunction(() => navigator.serviceWorker.controller !== null);
      await waitForStatus(page, UP_TO_DATE);
      proxy.routes.set(FEED, json({ version: '2.6.0' }));
      proxy.workerRelease = '2.6.0';
      await page.reload();
      await booted(page);
      await waitForStatus(page, 'An update is ready to install.');
      assert.deepEqual(await banner(page), { shown: true, text: 'A new version is ready. Save your notes and refresh to update.', button: 'Save and update', disabled: false });
      await context.close();
    });
  });
});

describe('requests that never answer', () => {
  // Time stands still unless the test moves it.
  const frozen = async (page) => { await page.clock.install(); await page.clock.pauseAt(Date.now() + 1000); };

  test('a stalled update check blocks nothing: the editor opens and saves, and at the time limit the feed decides', async () => {
    await withProxy({ routes: { [CHECK]: hang() } }, async (proxy) => {
      const { page, context } = await openAt(proxy, { beforeGoto: frozen });
      await page.click('#editor');
      await page.keyboard.press('Control+End');
      await page.keyboard.type(' typed while the check hangs');
      await page.clock.runFor(1000);
      await page.waitForFunction(() => window.__faults.events.includes('complete'));
      assert.equal((await stored(page)).idb.notes[0].body, 'First line typed while the check hangs');
      assert.equal(await statusText(page), INITIAL);

      await page.clock.runFor(REQUEST_LIMIT - 1000 - 1);
      assert.deepEqual((await fetched(page)).filter((p) => p === CHECK || p === FEED), [CHECK], 'still waiting one tick before the limit');
      await page.clock.runFor(1);
      await waitForStatus(page, UP_TO_DATE);
      assert.deepEqual((await fetched(page)).filter((p) => p === CHECK || p === FEED), [CHECK, FEED]);
      await context.close();
    });
  });

  test('a feed that sends its header and then stalls ends, at the time limit, in the offline text', async () => {
    const stall = (req, res) => { res.writeHead(200, { 'content-type': 'application/json' }); res.write('{"version":'); };
    await withProxy({ host: '127.0.0.2', routes: { [FEED]: stall } }, async (proxy) => {
      const { page, context } = await openAt(proxy, { beforeGoto: frozen });
      await page.waitForFunction(() => window.__fetches.some((u) => u.endsWith('/updates/release.json')));
      assert.equal(await statusText(page), INITIAL);
      await page.clock.runFor(REQUEST_LIMIT - 1);
      assert.equal(await statusText(page), INITIAL);
      await page.clock.runFor(1);
      await waitForStatus(page, CANNOT);
      await context.close();
    });
  });
});

describe('inside a native bundle', () => {
  test('a page opened from a file says where updates come from and checks nothing', async () => {
    const context = await env.newContext({ serviceWorkers: 'allow' });
    await context.addInitScript(fetchLog);
    const page = await context.newPage();
    await page.goto(pathToFileURL(path.join(ROOT, 'web/app/index.html')).href);
    await waitForStatus(page, 'Native apps update through official stores or new signed installers.');
    assert.equal(await page.evaluate(() => document.getElementById('checkUpdatesBtn').disabled), true);
    assert.deepEqual(await page.evaluate(() => window.__fetches), []);
    assert.equal(await page.evaluate(() => navigator.serviceWorker === undefined || navigator.serviceWorker.controller === null), true);
    await context.close();
  });
});

const caSkip = canInstallCa();
describe('desktop releases through the server\'s update check', { skip: caSkip ? `skipped: ${caSkip}` : false }, () => {
  let manifest;
  let untrust = () => {};
  before(async () => {
    const pki = makeTestPki();
    untrust = trustCa(pki.ca);
    manifest = await startManifestServer(pki);
  });
  after(async () => {
    await manifest?.close();
    untrust();
  });

  // Starts the product with the manifest address, and a proxy in front to watch the feed.
  async function withManifest(route, fn) {
    const server = await startServer({ env: { ORVANE_RELEASE_MANIFEST_URL: manifest.url(route) } });
    try {
      await withProxy({ upstreamPort: server.port }, fn);
    } finally {
      await server.stop();
    }
  }

  test('a newer release: the banner offers the downloads page, and the button goes there', async () => {
    await withManifest('/release.json', async (proxy) => {
      const { page, context, errors } = await openAt(proxy);
      await waitForStatus(page, 'Version 2.6.0 is available for download.');
      assert.deepEqual(await banner(page), { shown: true, text: 'New desktop release 2.6.0 available.', button: 'Open downloads', disabled: false });
      assert.deepEqual((await fetched(page)).filter((p) => p === FEED), []);

      const downloads = `https://127.0.0.1:${manifest.port}/downloads.html`;
      await page.route(downloads, (route) => route.fulfill({ status: 200, contentType: 'text/html', body: '<title>Downloads</title>' }));
      await page.click('#applyUpdateBtn');
      await page.waitForURL(downloads);
      assert.equal(await page.title(), 'Downloads');
      assert.deepEqual(errors, []);
      await context.close();
    });
  });

  for (const [route, status] of [
    ['/same', 'Desktop release check complete. Current version: 2.5.0.'],
    ['/older', 'Desktop release check complete. Current version: 2.5.0.'],
    ['/not-found', 'Update server cannot be reached. Try again later.'],
    ['/not-json', 'Update server cannot be reached. Try again later.'],
  ]) {
    test(`manifest ${route}: "${status}", no banner, the feed is not read`, async () => {
      await withManifest(route, async (proxy) => {
        const { page, context } = await openAt(proxy);
        await waitForStatus(page, status);
        assert.deepEqual(await banner(page), HIDDEN_BANNER);
        assert.deepEqual((await fetched(page)).filter((p) => p === FEED), []);
        await context.close();
      });
    });
  }
});

describe('replies that are not what the server sends', () => {
  const newer = (fields) => reply(200, JSON.stringify({ available: true, configured: true, installed: '2.5.0', latest: '2.6.0', ...fields }), 'application/json; charset=utf-8');
  for (const [name, fields, expected] of [
    ['a download address that is not https is never followed', { download_url: 'javascript:alert(1)' }, { button: null }],
    ['a plain-http download address is never followed', { download_url: 'http://127.0.0.1/downloads.html' }, { button: null }],
    ['a version with markup is shown as text', { latest: '<b>2.6.0</b>', download_url: 'https://127.0.0.1/downloads.html' },
      { button: 'Open downloads', text: 'New desktop release <b>2.6.0</b> available.' }],
  ]) {
    test(name, async () => {
      await withProxy({ routes: { [CHECK]: newer(fields) } }, async (proxy) => {
        const { page, context } = await openAt(proxy);
        await page.waitForFunction(() => !document.getElementById('updateBanner').hidden);
        const shown = await banner(page);
        assert.deepEqual({ button: shown.button, ...(expected.text ? { text: shown.text } : {}) }, expected);
        assert.equal(await page.evaluate(() => document.querySelectorAll('#updateText *').length), 0);
        await context.close();
      });
    });
  }
});
