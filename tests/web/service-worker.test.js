'use strict';
// The offline worker's decisions, run in a bare context with a recorded
// network and an in-memory cache store: which requests it answers, what it
// stores, what answers when the network fails, which messages it obeys and
// what installing and taking over leave behind. The browser suite runs the
// same script for real; this covers the cases a browser cannot stage.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const WEB = path.join(__dirname, '../../web');
const SOURCE = fs.readFileSync(path.join(WEB, 'service-worker.js'), 'utf8');
const ORIGIN = 'http://localhost:8787';
const CACHE = 'orvane-notepad-v2.5.0';

// What the pre-cache must hold, in order: the editor, its modules, the public pages and icons.
const PRECACHE = require('../support/precache.json');

function key(request) {
  return new URL(typeof request === 'string' ? request : request.url, ORIGIN).href;
}

// Cache Storage keyed by absolute URL; `failPut` makes every store fail.
function cacheStore() {
  const caches = new Map();
  const store = {
    failPut: false,
    caches,
    async keys() { return [...caches.keys()]; },
    async delete(name) { return caches.delete(name); },
    async open(name) {
      if (!caches.has(name)) caches.set(name, new Map());
      const entries = caches.get(name);
      return {
        async put(request, response) {
          if (store.failPut) throw new Error('quota');
          entries.set(key(request), response);
        },
      };
    },
    async match(request) {
      for (const entries of caches.values()) {
        if (entries.has(key(request))) return entries.get(key(request));
      }
      return undefined;
    },
  };
  return store;
}

function answer(body, { status = 200, type = 'basic', redirected = false } = {}) {
  const response = new Response(status === 204 ? null : body, { status });
  // Response objects made here read as 'default' and never redirected.
  Object.defineProperty(response, 'type', { value: type });
  Object.defineProperty(response, 'redirected', { value: redirected });
  return response;
}

// Loads the worker with `network(url, request)` standing in for fetch.
function loadWorker(network = async () => answer('ok')) {
  const listeners = {};
  const calls = { skipWaiting: 0, claim: 0, fetched: [] };
  const caches = cacheStore();
  const self = {
    location: new URL('/service-worker.js', ORIGIN),
    addEventListener(type, fn) { listeners[type] = fn; },
    skipWaiting: async () => { calls.skipWaiting += 1; },
    clients: { claim: async () => { calls.claim += 1; calls.claimSaw = [...caches.caches.keys()]; } },
  };
  // A worker resolves relative addresses against its own location.
  class WorkerRequest extends Request {
    constructor(input, init) { super(new URL(input, self.location), init); }
  }
  const context = vm.createContext({
    self, caches, URL, Request: WorkerRequest, Response, Promise, Error,
    fetch: async (request) => {
      const url = key(request);
      calls.fetched.push({ url, cache: typeof request === 'string' ? undefined : request.cache });
      return network(url, request);
    },
  });
  vm.runInContext(SOURCE, context, { filename: 'service-worker.js' });

  // Dispatches one event; resolves with what the worker did with it.
  async function dispatch(type, fields) {
    const waits = [];
    let responded = null;
    const event = {
      ...fields,
      waitUntil(p) { waits.push(p); },
      respondWith(p) { responded = p; },
    };
    listeners[type](event);
    let response;
    let error;
    if (responded) {
      try { response = await responded; } catch (e) { error = e; }
    }
    const settled = await Promise.allSettled(waits);
    return { responded: !!responded, response, error, waits: settled };
  }

  function request(pathOrUrl, { method = 'GET', mode = 'cors' } = {}) {
    const url = new URL(pathOrUrl, ORIGIN).href;
    return { url, method, mode };
  }

  return { listeners, calls, caches, dispatch, request };
}

describe('which requests the worker answers', () => {
  const cases = [
    ['/assets/app.js', {}, true],
    ['/app/', { mode: 'navigate' }, true],
    ['/terms.html', { mode: 'navigate' }, true],
    // Prefixes end with a slash: neighbours of the bypassed folders are ordinary files.
    ['/api', {}, true],
    ['/updates.html', {}, true],
    ['/downloadsx/a', {}, true],
    ['/api/update-check', {}, false],
    ['/api/status', {}, false],
    ['/updates/release.json', {}, false],
    ['/downloads/orvane-notepad-2.5.zip', {}, false],
    ['/assets/app.js', { method: 'POST' }, false],
    ['/assets/app.js', { method: 'HEAD' }, false],
    ['http://127.0.0.1:8787/assets/app.js', {}, false],
    ['https://ads.example/loader.js', {}, false],
  ];
  for (const [url, options, handled] of cases) {
    it(`${options.method || 'GET'} ${url}: ${handled ? 'answered' : 'left to the browser'}`, async () => {
      const w = loadWorker();
      const r = await w.dispatch('fetch', { request: w.request(url, options) });
      assert.equal(r.responded, handled);
      assert.equal(w.calls.fetched.length, handled ? 1 : 0);
    });
  }
});

describe('answering from the network first', () => {
  const cases = [
    // [what the network gives, stored?]
    ['200 same-origin', () => answer('fresh'), true],
    ['204 same-origin', () => answer(null, { status: 204 }), true],
    ['404', () => answer('missing', { status: 404 }), false],
    ['500', () => answer('broken', { status: 500 }), false],
    ['opaque', () => answer('', { status: 200, type: 'opaque' }), false],
    ['cors', () => answer('x', { status: 200, type: 'cors' }), false],
    ['redirect seen by a page load', () => answer('', { status: 200, type: 'opaqueredirect' }), false],
  ];
  for (const [name, make, stored] of cases) {
    it(`${name}: passed to the page, ${stored ? 'stored' : 'not stored'}`, async () => {
      const sent = make();
      const w = loadWorker(async () => sent);
      await w.caches.open(CACHE).then((c) => c.put('/assets/x.js', answer('old')));
      const r = await w.dispatch('fetch', { request: w.request('/assets/x.js') });
      assert.equal(r.response, sent);
      const kept = await w.caches.match('/assets/x.js');
      if (stored) {
        assert.notEqual(kept, sent, 'a copy is stored, not the answer the page reads');
        assert.equal(await kept.text(), await sent.text());
      } else {
        assert.equal(await kept.text(), 'old', 'the earlier copy stays');
      }
    });
  }

  it('a copy that cannot be stored still reaches the page', async () => {
    const w = loadWorker(async () => answer('fresh'));
    w.caches.failPut = true;
    const r = await w.dispatch('fetch', { request: w.request('/assets/x.js') });
    assert.equal(await r.response.text(), 'fresh');
    assert.deepEqual(r.waits.map((s) => s.status), ['fulfilled']);
  });
});

describe('when the network fails', () => {
  const offline = async () => { throw new TypeError('Failed to fetch'); };
  const cases = [
    // [request, stored entries, expected body or null for a network error]
    ['/assets/app.js', {}, { '/assets/app.js': 'script' }, 'script'],
    ['/app/', { mode: 'navigate' }, { '/app/': 'editor' }, 'editor'],
    ['/terms.html', { mode: 'navigate' }, { '/app/': 'editor' }, 'editor'],
    ['/privacy.html', { mode: 'navigate' }, { '/privacy.html': 'privacy', '/app/': 'editor' }, 'privacy'],
    ['/terms.html', { mode: 'navigate' }, {}, null],
    ['/assets/widget.js', {}, { '/app/': 'editor' }, null],
  ];
  for (const [url, options, entries, expected] of cases) {
    it(`${options.mode || 'fetch'} ${url} with ${Object.keys(entries).join(', ') || 'nothing'} stored: ${expected === null ? 'network error' : expected}`, async () => {
      const w = loadWorker(offline);
      // An older release's cache still answers until it is cleaned up.
      const cache = await w.caches.open('orvane-notepad-v2.4.0');
      for (const [u, body] of Object.entries(entries)) await cache.put(u, answer(body));
      const r = await w.dispatch('fetch', { request: w.request(url, options) });
      if (expected === null) {
        assert.ok(r.error instanceof TypeError, 'fails as the network failed');
      } else {
        assert.equal(await r.response.text(), expected);
      }
    });
  }
});

describe('installing', () => {
  it('stores the pre-cache list fresh from the server, a followed redirect as a plain answer', async () => {
    const w = loadWorker(async (url) => (url === `${ORIGIN}/index.html`
      ? answer('landing', { redirected: true })
      : answer(`body of ${url}`)));
    const r = await w.dispatch('install', {});
    assert.deepEqual(r.waits.map((s) => s.status), ['fulfilled']);
    assert.deepEqual(w.calls.fetched.map((f) => f.url), PRECACHE.map((p) => ORIGIN + p));
    assert.ok(w.calls.fetched.every((f) => f.cache === 'reload'));
    const entries = w.caches.caches.get(CACHE);
    assert.deepEqual([...entries.keys()], PRECACHE.map((p) => ORIGIN + p));
    const landing = entries.get(`${ORIGIN}/index.html`);
    assert.equal(landing.redirected, false);
    assert.equal(await landing.text(), 'landing');
    assert.equal(w.calls.skipWaiting, 0, 'a new version waits to be told');
  });

  for (const [name, network] of [
    ['one file answers 404', async (url) => answer('x', { status: url.endsWith('/assets/ads.js') ? 404 : 200 })],
    ['one file cannot be fetched', async (url) => { if (url.endsWith('/manifest.webmanifest')) throw new TypeError('Failed to fetch'); return answer('x'); }],
  ]) {
    it(`fails and stores nothing when ${name}`, async () => {
      const w = loadWorker(network);
      const r = await w.dispatch('install', {});
      assert.deepEqual(r.waits.map((s) => s.status), ['rejected']);
      assert.equal(w.caches.caches.has(CACHE), false);
    });
  }
});

describe('taking over', () => {
  it('deletes earlier releases of its own caches only, then claims the pages', async () => {
    const w = loadWorker();
    for (const name of ['orvane-notepad-v2.4.0', 'orvane-notepad-v2.5.0', 'orvane-notepad-old', 'other-app-v1', 'orvane-notepadx']) {
      await w.caches.open(name);
    }
    const r = await w.dispatch('activate', {});
    assert.deepEqual(r.waits.map((s) => s.status), ['fulfilled']);
    const left = ['orvane-notepad-v2.5.0', 'other-app-v1', 'orvane-notepadx'];
    assert.deepEqual(await w.caches.keys(), left);
    assert.equal(w.calls.claim, 1);
    assert.deepEqual(w.calls.claimSaw, left, 'claims only after the clean-up');
  });
});

describe('messages', () => {
  const cases = [
    [{ type: 'APPLY_UPDATE' }, 1],
    [{ type: 'APPLY_UPDATE', extra: true }, 1],
    ['APPLY_UPDATE', 0],
    [{ type: 'apply_update' }, 0],
    [{ type: 'OTHER' }, 0],
    [{}, 0],
    [null, 0],
    [undefined, 0],
    [['APPLY_UPDATE'], 0],
  ];
  for (const [data, skips] of cases) {
    it(`${JSON.stringify(data)} ${skips ? 'makes the waiting worker take over' : 'changes nothing'}`, async () => {
      const w = loadWorker();
      const r = await w.dispatch('message', { data });
      assert.equal(w.calls.skipWaiting, skips);
      assert.equal(r.waits.length, skips, 'the event lasts until skipping has completed');
    });
  }
});

describe('one release version everywhere', () => {
  it('the worker cache, the update coordinator and the shipped feed name the same version', () => {
    const { CURRENT } = require('../../web/assets/update-client.js');
    const feed = JSON.parse(fs.readFileSync(path.join(WEB, 'updates/release.json'), 'utf8'));
    const names = SOURCE.match(/'orvane-notepad-v[^']*'/g);
    assert.deepEqual(names, [`'orvane-notepad-v${feed.version}'`]);
    assert.equal(CURRENT, feed.version);
  });
});
