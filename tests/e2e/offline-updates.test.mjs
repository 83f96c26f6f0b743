// A new version of the web application in Chromium against the real server:
// it installs beside the running one and waits; "Save and update" lets it
// take over only after the editor's save succeeded; a failing or unfinished
// save keeps it waiting; the hourly and on-visibility checks find it.
// The second version is the same worker script served by the test proxy
// under another release's cache name.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup } from './harness.mjs';
import { startProxy, reply, CACHE } from './loopback-proxy.mjs';
import { storageInit, workspace, note, booted, stored } from './storage-faults.mjs';
import { openInstalled, cacheContents, workers, banner, waitForStatus } from './offline-helpers.mjs';

let env;
before(async () => { env = await setup(); });
after(async () => { await env?.close(); });

const NEXT = '2.6.0';
const NEXT_CACHE = `orvane-notepad-v${NEXT}`;
const READY = 'A new version is ready. Save your notes and refresh to update.';
const PAUSED = 'Update paused. Your notes could not be confirmed saved; export a backup first.';
const seed = (extra = {}) => ({ idb: workspace([note('n1', 'Draft', 'First line')]), ...extra });

async function withProxy(fn) {
  const proxy = await startProxy({ upstreamPort: env.server.port });
  try {
    await fn(proxy);
  } finally {
    await proxy.close();
  }
}

// Publishes the next release at the proxy and presses "Check updates" as a
// user would; resolves once the new version waits and the banner offers it.
async function offerNext(page, proxy) {
  proxy.workerRelease = NEXT;
  await page.click('#settingsBtn');
  await page.click('#checkUpdatesBtn');
  await waitForStatus(page, 'An update is ready to install.');
  await page.keyboard.press('Escape');
  assert.deepEqual(await banner(page), { shown: true, text: READY, button: 'Save and update', disabled: false });
}

async function typeInEditor(page, text) {
  await page.click('#editor');
  await page.keyboard.press('Control+End');
  await page.keyboard.type(text);
}

describe('a new version', () => {
  test('installs beside the running one and waits through reloads; "Later" hides the offer, "Check updates" brings it back', async (t) => {
    await withProxy(async (proxy) => {
      const { page, context, errors } = await openInstalled(env, proxy, { inits: [[storageInit, seed()]] });
      await offerNext(page, proxy);
      assert.deepEqual(await workers(page), { installing: null, waiting: 'installed', active: 'activated', controlled: true });
      // Both releases' caches exist; the running one keeps its own.
      assert.deepEqual(Object.keys(await cacheContents(page)).sort(), [CACHE, NEXT_CACHE]);

      await page.click('#dismissUpdateBtn');
      assert.equal((await banner(page)).shown, false);
      await page.evaluate(() => {
        const el = document.getElementById('updateStatus');
        window.__statuses = [];
        new MutationObserver(() => window.__statuses.push(el.textContent)).observe(el, { childList: true, characterData: true, subtree: true });
      });
      await page.click('#settingsBtn');
      await page.click('#checkUpdatesBtn');
      await waitForStatus(page, 'An update is ready to install.');
      assert.deepEqual(await page.evaluate(() => window.__statuses), ['Checking...', 'An update is ready to install.']);
      await page.keyboard.press('Escape');
      assert.equal((await banner(page)).shown, true);

      // A reload is no reason to take over: start-up finds it waiting and offers it again.
      await page.reload();
      await booted(page);
      await page.waitForFunction(() => !document.getElementById('updateBanner').hidden);
      assert.deepEqual(await banner(page), { shown: true, text: READY, button: 'Save and update', disabled: false });
      assert.equal((await workers(page)).waiting, 'installed');
      assert.deepEqual(Object.keys(await cacheContents(page)).sort(), [CACHE, NEXT_CACHE]);
      assert.deepEqual(errors, []);
      await context.close();
    });
  });

  test('whose pre-cache cannot be completed is discarded, and the running version stays in control', async (t) => {
    await withProxy(async (proxy) => {
      const { page, context } = await openInstalled(env, proxy, { inits: [[storageInit, seed()]] });
      proxy.workerRelease = NEXT;
      proxy.routes.set('/assets/app.css', reply(404, '404 page not found\n', 'text/plain; charset=utf-8'));
      const outcome = await page.evaluate(async () => {
        const reg = await navigator.serviceWorker.getRegistration();
        await reg.update();
        const w = reg.installing;
        if (!w) return 'nothing installing';
        while (w.state !== 'redundant' && w.state !== 'installed') await new Promise((r) => w.addEventListener('statechange', r, { once: true }));
        return w.state;
      });
      assert.equal(outcome, 'redundant');
      assert.deepEqual(await workers(page), { installing: null, waiting: null, active: 'activated', controlled: true });
      assert.deepEqual(Object.keys(await cacheContents(page)), [CACHE]);
      assert.equal((await banner(page)).shown, false);
      await context.close();
    });
  });
});

describe('"Save and update"', () => {
  test('takes over only once the save has finished; the page reloads under the new version with everything typed', async (t) => {
    await withProxy(async (proxy) => {
      const { page, context, errors } = await openInstalled(env, proxy, { inits: [[storageInit, seed()]] });
      const other = await context.newPage();
      await other.goto(proxy.origin + '/app/');
      await booted(other);
      await page.evaluate(async () => { await caches.open('someone-else'); });
      await offerNext(page, proxy);

      // Hold every database open from here, so the save cannot finish until released.
      await page.evaluate(() => { window.__faults.holdAll = true; });
      await typeInEditor(page, ' and a second typed just before updating');
      await page.click('#applyUpdateBtn');
      await page.waitForFunction(() => window.__faults.held.length > 0);
      assert.deepEqual(await banner(page), { shown: true, text: READY, button: 'Saving notes...', disabled: true });
      assert.equal(await page.evaluate(() => sessionStorage.getItem('orvane-update-reload')), null);
      assert.equal((await workers(page)).waiting, 'installed');
      // A second press while saving changes nothing.
      await page.click('#applyUpdateBtn', { force: true });
      assert.equal(await page.evaluate(() => window.__faults.held.length), 1);

      await other.evaluate(() => {
        window.__stayed = true;
        navigator.serviceWorker.addEventListener('controllerchange', () => { window.__controllerChanged = true; });
      });
      const reloaded = page.waitForEvent('load');
      await page.evaluate(() => window.__faults.releaseAll());
      await reloaded;
      await booted(page);

      assert.equal(await page.inputValue('#editor'), 'First line and a second typed just before updating');
      assert.equal((await stored(page)).idb.notes[0].body, 'First line and a second typed just before updating');
      assert.equal(await page.evaluate(() => sessionStorage.getItem('orvane-update-reload')), null);
      await page.waitForFunction(() => navigator.serviceWorker.controller !== null);
      assert.deepEqual(await workers(page), { installing: null, waiting: null, active: 'activated', controlled: true });
      // Only this release's cache is left of the notepad's, other caches untouched.
      assert.deepEqual(Object.keys(await cacheContents(page)).sort(), [NEXT_CACHE, 'someone-else']);
      assert.equal((await banner(page)).shown, false);

      // The other open page sees the new controller but does not reload.
      await other.waitForFunction(() => window.__controllerChanged === true);
      assert.equal(await other.evaluate(() => window.__stayed), true);
      assert.deepEqual(errors, []);
      await context.close();
    });
  });

  test('a failing save shows its message, keeps the new version waiting and reloads nothing; "Try again" applies it once saving works', async (t) => {
    await withProxy(async (proxy) => {
      const faults = { putFault: 'throw', localFull: true };
      const { page, context } = await openInstalled(env, proxy, { inits: [[storageInit, seed({ faults, firstLoadOnly: true })]] });
      await offerNext(page, proxy);
      await typeInEditor(page, ' typed while storage is full');
      await page.evaluate(() => { window.__stayed = true; });
      await page.click('#applyUpdateBtn');
      await waitForStatus(page, PAUSED);
      assert.deepEqual(await banner(page), { shown: true, text: READY, button: 'Try again', disabled: false });
      assert.equal(await page.textContent('#toast'), 'Could not save. Export a backup immediately.');
      assert.equal(await page.textContent('#saveBadge'), '⚠ Save failed');
      assert.equal(await page.evaluate(() => sessionStorage.getItem('orvane-update-reload')), null);
      assert.equal(await page.evaluate(() => window.__stayed), true);
      assert.equal((await workers(page)).waiting, 'installed');
      assert.deepEqual(Object.keys(await cacheContents(page)).sort(), [CACHE, NEXT_CACHE]);

      // Storage recovers; the same button now saves and applies.
      await page.evaluate(() => { window.__faults.putFault = null; window.__faults.localFull = false; });
      const reloaded = page.waitForEvent('load');
      await page.click('#applyUpdateBtn');
      await reloaded;
      await booted(page);
      assert.equal(await page.inputValue('#editor'), 'First line typed while storage is full');
      assert.equal((await stored(page)).idb.notes[0].body, 'First line typed while storage is full');
      await page.waitForFunction(() => navigator.serviceWorker.controller !== null);
      assert.deepEqual(Object.keys(await cacheContents(page)), [NEXT_CACHE]);
      await context.close();
    });
  });

  test('before the editor has opened the workspace there is nothing to confirm, so the update is not applied', async (t) => {
    await withProxy(async (proxy) => {
      // The first read of the workspace never finishes until released.
      const { page, context } = await openInstalled(env, proxy, { inits: [[storageInit, seed({ faults: { holdAll: true }, firstLoadOnly: true })]], boot: false });
      assert.equal(await page.evaluate(() => typeof window.OrvaneNotepadBeforeUpdate), 'undefined');
      proxy.workerRelease = NEXT;
      await page.evaluate(() => document.getElementById('checkUpdatesBtn').click());
      await waitForStatus(page, 'An update is ready to install.');
      await page.click('#applyUpdateBtn');
      await waitForStatus(page, PAUSED);
      assert.equal((await banner(page)).button, 'Try again');
      assert.equal((await workers(page)).waiting, 'installed');

      await page.evaluate(() => window.__faults.releaseAll());
      await booted(page);
      const reloaded = page.waitForEvent('load');
      await page.click('#applyUpdateBtn');
      await reloaded;
      await booted(page);
      await page.waitForFunction(() => navigator.serviceWorker.controller !== null);
      assert.deepEqual(Object.keys(await cacheContents(page)), [NEXT_CACHE]);
      await context.close();
    });
  });
});

describe('background checks', () => {
  // Counts the page's requests to look for a new worker script, and lets the
  // test decide whether the page is visible.
  function probe() {
    window.__updateChecks = 0;
    window.__hidden = false;
    const update = ServiceWorkerRegistration.prototype.update;
    ServiceWorkerRegistration.prototype.update = function (...args) {
      window.__updateChecks += 1;
      return update.apply(this, args);
    };
    Object.defineProperty(Document.prototype, 'visibilityState', { configurable: true, get: () => (window.__hidden ? 'hidden' : 'visible') });
  }

  test('every hour while visible and whenever the page becomes visible, the browser looks for a new worker script', async (t) => {
    const HOUR = 60 * 60 * 1000;
    await withProxy(async (proxy) => {
      const { page, context } = await openInstalled(env, proxy, {
        inits: [[storageInit, seed()], [probe, undefined]],
        // Time stands still unless the test moves it, so the hour is counted exactly from start-up.
        beforeGoto: async (p) => { await p.clock.install(); await p.clock.pauseAt(Date.now() + 1000); },
      });
      const checks = () => page.evaluate(() => window.__updateChecks);
      const atStart = await checks();
      assert.equal(atStart, 1, 'start-up looks once');
      proxy.workerRelease = NEXT;

      await page.evaluate(() => { window.__hidden = true; });
      await page.clock.runFor(HOUR);
      assert.equal(await checks(), atStart, 'a hidden page does not look');
      await page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
      assert.equal(await checks(), atStart, 'nor does becoming hidden');

      await page.evaluate(() => { window.__hidden = false; });
      await page.clock.runFor(HOUR - 1);
      assert.equal(await checks(), atStart, 'not before the hour is full');
      await page.clock.runFor(1);
      assert.equal(await checks(), atStart + 1);
      await page.waitForFunction(() => !document.getElementById('updateBanner').hidden);
      assert.deepEqual(await banner(page), { shown: true, text: READY, button: 'Save and update', disabled: false });

      await page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
      assert.equal(await checks(), atStart + 2, 'becoming visible looks at once');
      await context.close();
    });
  });
});
