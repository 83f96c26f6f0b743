// Init scripts for the editor's storage tests: seed the browser's storage
// before the page's own scripts run, and wrap IndexedDB and localStorage so
// a test can make them missing, failing, held back or full.

export const STORE = 'orvane-notepad-workspace-v1';
export const MODE_KEY = 'orvane-notepad-storage-mode';

// Runs in the page before any page script. `arg`:
//   idb, local, mode  seed values (local: a value stored as JSON, or raw text via localText),
//                     stored once per browser context, before its first page loads
//   faults            initial fault settings, live in window.__faults:
//     idbMissing      window.indexedDB reads as undefined
//     openFails       number of IndexedDB opens that fail (Infinity: all)
//     putFault        'abort' | 'throw' | null for every put
//     openHolds       list, one entry per open in order: true holds that open's
//                     success until the test calls window.__faults.release()
//     holdAll         while true, every open is held; releaseAll() lets them all go on
//     holdNext        number of the next opens to hold the same way (a test sets it live)
//     localFull       setItem of the editor's keys throws a quota error
//     modeKeyFull     only the storage-mode flag cannot be written
//     localBlocked    window.localStorage throws, as when the browser blocks site data
//     noChannel       the page has no BroadcastChannel
//   firstLoadOnly     faults apply to the first load of each tab only (reloads are healthy)
export function storageInit(arg) {
  if (location.pathname !== '/app/') return;
  const loadedKey = 'orvane-e2e-loaded';
  const firstLoad = !sessionStorage.getItem(loadedKey);
  sessionStorage.setItem(loadedKey, '1');
  const realLocal = window.localStorage;
  const seedKey = 'orvane-e2e-seeded';
  const seedNow = !realLocal.getItem(seedKey);
  realLocal.setItem(seedKey, '1');

  const F = Object.assign({ idbMissing: false, openFails: 0, putFault: null, openHolds: [], holdAll: false, holdNext: 0, localFull: false,
    modeKeyFull: false, localBlocked: false, noChannel: false },
  (arg.faults && (firstLoad || !arg.firstLoadOnly)) ? arg.faults : {});
  if (F.openFails === 'all') F.openFails = Infinity;
  F.opens = 0;
  F.puts = [];
  // 'put' and 'complete' of the database writes, in the order they happened.
  F.events = [];
  // Opens held back by openHolds, holdAll or holdNext, oldest first; release() lets the oldest go on.
  F.held = [];
  F.release = () => F.held.shift()();
  F.releaseAll = () => {
    F.holdAll = false;
    F.held.splice(0).forEach((go) => go());
  };
  F.toasts = [];
  document.addEventListener('DOMContentLoaded', () => {
    const el = document.getElementById('toast');
    new MutationObserver(() => { if (el.textContent) F.toasts.push(el.textContent); })
      .observe(el, { childList: true, characterData: true, subtree: true });
  });
  window.__faults = F;

  const realOpen = IDBFactory.prototype.open;
  const realPut = IDBObjectStore.prototype.put;
  const realSetItem = Storage.prototype.setItem;
  const factory = window.indexedDB;

  // Direct reads for the test itself, past every fault.
  window.__localStorage = realLocal;
  window.__readDatabase = () => new Promise((resolve, reject) => {
    const req = realOpen.call(factory, 'orvane-notepad', 1);
    req.onupgradeneeded = () => req.result.createObjectStore('data');
    req.onerror = () => reject(req.error);
    req.onsuccess = () => {
      const db = req.result;
      const tx = db.transaction('data', 'readonly');
      const get = tx.objectStore('data').get('orvane-notepad-workspace-v1');
      tx.oncomplete = () => { db.close(); resolve(get.result); };
      tx.onerror = () => { db.close(); reject(tx.error); };
    };
  });

  if (seedNow) {
    if (arg.localText !== undefined) realLocal.setItem('orvane-notepad-workspace-v1', arg.localText);
    if (arg.local !== undefined) realLocal.setItem('orvane-notepad-workspace-v1', JSON.stringify(arg.local));
    if (arg.mode !== undefined) realLocal.setItem('orvane-notepad-storage-mode', arg.mode);
    if (arg.idb !== undefined) {
      // Queued ahead of the editor's own open, so its first read sees this value.
      const req = realOpen.call(factory, 'orvane-notepad', 1);
      req.onupgradeneeded = () => req.result.createObjectStore('data');
      req.onsuccess = () => {
        const db = req.result;
        const tx = db.transaction('data', 'readwrite');
        realPut.call(tx.objectStore('data'), arg.idb, 'orvane-notepad-workspace-v1');
        tx.oncomplete = () => db.close();
      };
    }
  }

  Object.defineProperty(window, 'indexedDB', { configurable: true, get: () => (F.idbMissing ? undefined : factory) });

  IDBFactory.prototype.open = function (name, version) {
    F.opens += 1;
    if (F.openFails > 0) {
      F.openFails -= 1;
      const failed = { result: undefined, error: new DOMException('Simulated open failure', 'UnknownError'), onsuccess: null, onerror: null, onupgradeneeded: null };
      setTimeout(() => failed.onerror && failed.onerror(new Event('error')), 0);
      return failed;
    }
    const real = realOpen.call(this, name, version);
    const hold = F.openHolds.shift() || F.holdAll || (F.holdNext > 0 && F.holdNext-- > 0);
    if (!hold) return real;
    const held = {
      get result() { return real.result; },
      get error() { return real.error; },
      onsuccess: null, onerror: null, onupgradeneeded: null,
    };
    real.onupgradeneeded = (e) => held.onupgradeneeded && held.onupgradeneeded(e);
    real.onerror = (e) => held.onerror && held.onerror(e);
    real.onsuccess = (e) => F.held.push(() => held.onsuccess && held.onsuccess(e));
    return held;
  };

  // Only puts of the workspace itself are logged; the faults hit every put.
  IDBObjectStore.prototype.put = function (value, key) {
    if (key === 'orvane-notepad-workspace-v1') {
      F.puts.push(JSON.parse(JSON.stringify(value)));
      F.events.push('put');
      this.transaction.addEventListener('complete', () => F.events.push('complete'));
    }
    if (F.putFault === 'throw') throw new DOMException('Simulated quota', 'QuotaExceededError');
    const req = realPut.call(this, value, key);
    if (F.putFault === 'abort') this.transaction.abort();
    return req;
  };

  if (F.noChannel) delete window.BroadcastChannel;
  Object.defineProperty(window, 'localStorage', {
    configurable: true,
    get: () => {
      if (F.localBlocked) throw new DOMException('Simulated blocked storage', 'SecurityError');
      return realLocal;
    },
  });

  Storage.prototype.setItem = function (key, value) {
    if (this === realLocal) {
      if (F.localFull && String(key).startsWith('orvane-notepad-')) throw new DOMException('Simulated full storage', 'QuotaExceededError');
      if (F.modeKeyFull && key === 'orvane-notepad-storage-mode') throw new DOMException('Simulated full storage', 'QuotaExceededError');
    }
    return realSetItem.call(this, key, value);
  };
}

// A stored workspace with the given notes; members not named take the application's forms.
export function workspace(notes, extra = {}) {
  return { notes, folders: ['Personal', 'Work', 'Ideas'], selected: notes[0] ? notes[0].id : null, filter: 'all', sort: 'recent', theme: 'light', ...extra };
}

export function note(id, title, body, extra = {}) {
  return { id, title, body, folder: 'Personal', tags: [], pinned: false, starred: false, trashed: false, history: [], createdAt: 1700000000000, updatedAt: 1700000000000, ...extra };
}

// Waits until the editor has finished start-up (its hooks exist) or reported failure.
export async function booted(page) {
  await page.waitForFunction(() => typeof window.OrvaneNotepadNoteCount === 'function' || document.getElementById('toast').textContent !== '');
}

// What storage holds, read past every fault; a local item that is not JSON comes as its text.
export async function stored(page) {
  return page.evaluate(async () => {
    const text = window.__localStorage.getItem('orvane-notepad-workspace-v1');
    let local = text;
    try { local = JSON.parse(text); } catch { /* kept as text */ }
    return { idb: await window.__readDatabase(), local, mode: window.__localStorage.getItem('orvane-notepad-storage-mode') };
  });
}
