/*
 * Orvane Notepad — offline service worker.
 *
 * Network first for every same-origin GET, with a copy of each successful
 * answer kept in this release's cache; the copies answer only when the
 * network (or the local server) cannot be reached. Notes never pass through
 * here: they live in the browser's own storage. The API, the release feed
 * and the downloads are never answered from or stored in the cache, so update
 * information is always current and installers never fill it.
 *
 * A new release changes CACHE_NAME, and so the bytes of this script, which is
 * what makes the browser install it beside the running worker. It then waits
 * until the page, after saving, posts {type: "APPLY_UPDATE"}.
 */
(function () {
  'use strict';

  const CACHE_PREFIX = 'orvane-notepad-';
  const CACHE_NAME = 'orvane-notepad-v2.5.0';
  // Answers navigations that are neither reachable nor stored.
  const EDITOR_PAGE = '/app/';
  const PRECACHE = [
    '/',
    '/index.html',
    '/app/',
    '/downloads.html',
    '/assets/app.css',
    '/assets/app.js',
    '/assets/text-formats.js',
    '/assets/formatting.js',
    '/assets/docx-export.js',
    '/assets/docx-import.js',
    '/assets/backup-integrity.js',
    '/assets/backup-vault.js',
    '/assets/backup-merge.js',
    '/assets/update-client.js',
    '/assets/storage-guide.js',
    '/assets/pwa-cta.js',
    '/assets/ad-config.js',
    '/assets/ads.js',
    '/assets/site.css',
    '/assets/brand.svg',
    '/assets/apple-touch-icon.png',
    '/assets/icon-192.png',
    '/assets/icon-512.png',
    '/manifest.webmanifest',
  ];
  const BYPASSED_PATHS = ['/downloads/', '/updates/', '/api/'];

  // A followed redirect ("/index.html" leads to "/") is stored as a plain
  // answer: the browser refuses a redirected response for a page load.
  async function plainCopy(response) {
    if (!response.redirected) return response;
    const body = await response.blob();
    return new Response(body, { status: response.status, statusText: response.statusText, headers: response.headers });
  }

  // Everything is fetched before anything is stored, so one missing file
  // fails the installation with no half-filled cache. "reload" skips the HTTP
  // cache: a new release must store what the server holds now.
  async function precache() {
    const answers = await Promise.all(PRECACHE.map(async (url) => {
      const response = await fetch(new Request(url, { cache: 'reload' }));
      if (!response.ok) throw new Error(`Could not store ${url} for offline use (status ${response.status}).`);
      return [url, await plainCopy(response)];
    }));
    const cache = await caches.open(CACHE_NAME);
    await Promise.all(answers.map(([url, response]) => cache.put(url, response)));
  }

  async function takeOver() {
    const names = await caches.keys();
    await Promise.all(names
      .filter((name) => name.startsWith(CACHE_PREFIX) && name !== CACHE_NAME)
      .map((name) => caches.delete(name)));
    await self.clients.claim();
  }

  function handled(request) {
    if (request.method !== 'GET') return false;
    const url = new URL(request.url);
    if (url.origin !== self.location.origin) return false;
    return !BYPASSED_PATHS.some((prefix) => url.pathname.startsWith(prefix));
  }

  async function fromStore(request, networkError) {
    const stored = await caches.match(request);
    if (stored) return stored;
    if (request.mode === 'navigate') {
      const editor = await caches.match(EDITOR_PAGE);
      if (editor) return editor;
    }
    throw networkError;
  }

  async function answer(event) {
    const request = event.request;
    let response;
    try {
      response = await fetch(request);
    } catch (err) {
      return fromStore(request, err);
    }
    // Only plain same-origin successes: never opaque or cross-origin bodies,
    // never error pages that would later stand in for the real file.
    if (response.ok && response.type === 'basic') {
      const copy = response.clone();
      event.waitUntil(caches.open(CACHE_NAME)
        .then((cache) => cache.put(request, copy))
        .catch(() => {}));
    }
    return response;
  }

  self.addEventListener('install', (event) => {
    event.waitUntil(precache());
  });

  self.addEventListener('activate', (event) => {
    event.waitUntil(takeOver());
  });

  self.addEventListener('message', (event) => {
    const data = event.data;
    if (data !== null && typeof data === 'object' && data.type === 'APPLY_UPDATE') {
      event.waitUntil(self.skipWaiting());
    }
  });

  self.addEventListener('fetch', (event) => {
    if (!handled(event.request)) return;
    event.respondWith(answer(event));
  });
})();
