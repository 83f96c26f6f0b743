/*
 * Orvane Notepad — update coordinator.
 *
 * Two jobs. It registers the offline worker and, when a new version of the
 * web application has installed and waits, offers "Save and update"; the new
 * version takes over only after the editor's hook has confirmed that every
 * pending change is stored. And it tells whether a newer release exists: the
 * local server's update check for desktop releases, the site's own feed
 * where that says nothing useful. It never replaces a desktop program; for a
 * desktop release it only points to the downloads page.
 *
 * Publishes nothing on the window. Under Node only the version comparison is
 * exported, for tests.
 */
(function () {
  'use strict';

  const CURRENT = '2.5.0';
  const CHECK_URL = '/api/update-check';
  const FEED_URL = '/updates/release.json';
  const WORKER_URL = '/service-worker.js';
  const LOCAL_HOSTS = ['localhost', '127.0.0.1'];
  const CHECK_INTERVAL = 60 * 60 * 1000;
  const RELOAD_FLAG = 'orvane-update-reload';
  // A request that never answers must not leave the check hanging: after this
  // long it counts as failed. The server's own manifest fetch is limited to 5 s.
  const REQUEST_LIMIT = 15000;

  const TEXT = {
    checking: 'Checking...',
    ready: 'A new version is ready. Save your notes and refresh to update.',
    readyStatus: 'An update is ready to install.',
    serverUnreachable: 'Update server cannot be reached. Try again later.',
    desktopRelease: (latest) => 'New desktop release ' + latest + ' available.',
    desktopDownload: (latest) => 'Version ' + latest + ' is available for download.',
    desktopCurrent: 'Desktop release check complete. Current version: ' + CURRENT + '.',
    notConfigured: 'Desktop update feed is not configured yet. See the release guide.',
    websiteRelease: (version) => 'New website version ' + version + ' available. Reopen the notepad to get it.',
    websitePublished: 'A new website version was published.',
    upToDate: 'Up to date (' + CURRENT + ').',
    cannotCheck: 'Cannot check updates while offline or until hosting is configured.',
    saveAndUpdate: 'Save and update',
    openDownloads: 'Open downloads',
    saving: 'Saving notes...',
    tryAgain: 'Try again',
    paused: 'Update paused. Your notes could not be confirmed saved; export a backup first.',
    native: 'Native apps update through official stores or new signed installers.',
  };

  // Lenient on purpose: "v2.6", "2.6" and "2.6.0-beta" all count as newer
  // than "2.5.0". A position one of the two lacks decides nothing.
  function versionParts(value) {
    let text = String(value);
    if (text.startsWith('v')) text = text.slice(1);
    return text.split('.').slice(0, 3).map((part) => {
      const digits = /^[+-]?\d+/.exec(part);
      return digits ? Number(digits[0]) : 0;
    });
  }

  function compare(a, b) {
    const x = versionParts(a);
    const y = versionParts(b);
    for (let i = 0; i < 3; i += 1) {
      if (i >= x.length || i >= y.length) continue;
      if (x[i] > y[i]) return 1;
      if (x[i] < y[i]) return -1;
    }
    return 0;
  }

  if (typeof module === 'object' && module && module.exports) {
    module.exports = { compare: compare, CURRENT: CURRENT };
    return;
  }

  const els = {
    status: document.getElementById('updateStatus'),
    check: document.getElementById('checkUpdatesBtn'),
    banner: document.getElementById('updateBanner'),
    text: document.getElementById('updateText'),
    apply: document.getElementById('applyUpdateBtn'),
    dismiss: document.getElementById('dismissUpdateBtn'),
  };

  let reg = null;
  let downloadUrl = null;
  let isApplying = false;

  function setStatus(text) {
    if (els.status) els.status.textContent = text;
  }

  function isLocalHost() {
    return LOCAL_HOSTS.includes(location.hostname);
  }

  function waitingWorker() {
    return reg ? reg.waiting : null;
  }

  // The download address arrives in a reply; only an https address is ever
  // followed, so a reply cannot send the page to a script or data address.
  function httpsAddress(value) {
    if (typeof value !== 'string') return null;
    try {
      return new URL(value).protocol === 'https:' ? value : null;
    } catch (err) {
      return null;
    }
  }

  function show(message, link) {
    downloadUrl = link || null;
    if (els.text) els.text.textContent = message;
    // While applying, the button keeps its "Saving notes..." state.
    if (els.apply && !isApplying) {
      const waiting = !!waitingWorker();
      els.apply.textContent = waiting ? TEXT.saveAndUpdate : TEXT.openDownloads;
      els.apply.hidden = !waiting && !downloadUrl;
    }
    if (els.banner) els.banner.hidden = false;
  }

  function waitingFound() {
    if (!waitingWorker()) return;
    show(TEXT.ready);
    setStatus(TEXT.readyStatus);
  }

  // Settles once a worker that the check found has left "installing", so the
  // caller can see whether it now waits. Never rejects.
  function settled(worker) {
    if (!worker || worker.state !== 'installing') return Promise.resolve();
    return new Promise((resolve) => {
      const onChange = () => {
        if (worker.state === 'installing') return;
        worker.removeEventListener('statechange', onChange);
        resolve();
      };
      worker.addEventListener('statechange', onChange);
    });
  }

  // Asks the browser to look for a newer worker script; failures (offline,
  // a script that cannot be fetched) are ignored.
  async function checkWorker() {
    if (!reg) return;
    try {
      await reg.update();
    } catch (err) {
      return;
    }
    await settled(reg.installing);
  }

  // The whole exchange, body included, within REQUEST_LIMIT.
  async function getText(url) {
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), REQUEST_LIMIT);
    try {
      const response = await fetch(url, { cache: 'no-store', signal: controller.signal });
      const text = await response.text();
      return { response: response, text: text };
    } finally {
      clearTimeout(timer);
    }
  }

  // The local server's answer about desktop releases. True when it decided
  // the status; false when the site's feed has to.
  async function desktopCheck() {
    let reply;
    try {
      const { response, text } = await getText(CHECK_URL);
      const type = response.headers.get('Content-Type') || '';
      if (!response.ok || !type.includes('application/json')) return false;
      reply = JSON.parse(text);
      if (reply === null || typeof reply !== 'object') return false;
    } catch (err) {
      return false;
    }
    if (reply.configured === true) {
      if (reply.error !== undefined) {
        setStatus(TEXT.serverUnreachable);
      } else if (reply.available === true) {
        const latest = String(reply.latest);
        show(TEXT.desktopRelease(latest), httpsAddress(reply.download_url));
        setStatus(TEXT.desktopDownload(latest));
      } else {
        setStatus(TEXT.desktopCurrent);
      }
      return true;
    }
    if (isLocalHost()) {
      setStatus(TEXT.notConfigured);
      return true;
    }
    return false;
  }

  async function websiteCheck() {
    try {
      const { response, text } = await getText(FEED_URL);
      if (!response.ok) throw new Error('Feed unavailable');
      const feed = JSON.parse(text);
      if (feed === null || typeof feed !== 'object' || typeof feed.version !== 'string') throw new Error('Invalid feed');
      if (compare(feed.version, CURRENT) !== 1) {
        setStatus(TEXT.upToDate);
        return;
      }
      await checkWorker();
      if (waitingWorker()) {
        waitingFound();
        return;
      }
      show(TEXT.websiteRelease(feed.version));
      if (els.apply && !isApplying) els.apply.hidden = true;
      setStatus(TEXT.websitePublished);
    } catch (err) {
      setStatus(TEXT.cannotCheck);
    }
  }

  // Never rejects: every way out ends in a status text.
  async function inspectRelease() {
    try {
      if (await desktopCheck()) return;
      await websiteCheck();
    } catch (err) {
      setStatus(TEXT.cannotCheck);
    }
  }

  function failApply() {
    isApplying = false;
    if (els.apply) {
      els.apply.disabled = false;
      els.apply.textContent = TEXT.tryAgain;
    }
    setStatus(TEXT.paused);
  }

  async function apply() {
    if (isApplying) return;
    const waiting = waitingWorker();
    if (!waiting) {
      if (downloadUrl) location.assign(downloadUrl);
      return;
    }
    isApplying = true;
    if (els.apply) {
      els.apply.disabled = true;
      els.apply.textContent = TEXT.saving;
    }
    try {
      const beforeUpdate = window.OrvaneNotepadBeforeUpdate;
      if (typeof beforeUpdate !== 'function') throw new Error('Editor is not ready');
      await beforeUpdate();
      sessionStorage.setItem(RELOAD_FLAG, '1');
      // A newer worker may have replaced the one offered while the save ran.
      (waitingWorker() || waiting).postMessage({ type: 'APPLY_UPDATE' });
    } catch (err) {
      failApply();
    }
  }

  function checkNow() {
    setStatus(TEXT.checking);
    (async () => {
      await checkWorker();
      if (waitingWorker()) waitingFound();
      else await inspectRelease();
    })();
  }

  function register() {
    navigator.serviceWorker.addEventListener('controllerchange', () => {
      let flagged = false;
      try {
        flagged = sessionStorage.getItem(RELOAD_FLAG) === '1';
        if (isApplying && flagged) sessionStorage.removeItem(RELOAD_FLAG);
      } catch (err) {
        flagged = false;
      }
      if (isApplying && flagged) location.reload();
    });

    navigator.serviceWorker.register(WORKER_URL).then((registration) => {
      reg = registration;
      if (registration.waiting) waitingFound();
      registration.addEventListener('updatefound', () => {
        const worker = registration.installing;
        if (!worker) return;
        worker.addEventListener('statechange', () => {
          if (worker.state === 'installed' && navigator.serviceWorker.controller) waitingFound();
        });
      });
      return registration.update();
    }).catch(() => {
      // No offline copy this time; the release check runs all the same.
    });

    setInterval(() => {
      if (document.visibilityState === 'visible') checkWorker();
    }, CHECK_INTERVAL);
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'visible') checkWorker();
    });
  }

  function start() {
    if (els.check) els.check.addEventListener('click', checkNow);
    if (els.apply) els.apply.addEventListener('click', apply);
    if (els.dismiss) els.dismiss.addEventListener('click', () => { if (els.banner) els.banner.hidden = true; });

    if (location.protocol === 'capacitor:' || location.protocol === 'file:') {
      setStatus(TEXT.native);
      if (els.check) els.check.disabled = true;
      return;
    }
    if ('serviceWorker' in navigator && (location.protocol === 'https:' || isLocalHost())) register();
    inspectRelease();
  }

  start();
})();
