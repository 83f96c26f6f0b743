// Init scripts for the editor's storage tests: seed the browser's storage
// before the page's own scripts run, and wrap IndexedDB and localStorage so
// a test can make them missing, failing, held back or full.

export const STORE = 'orvane-notepad-workspace-v1';
export const MODE_KEY = 'orvane-notepad-storage-mode';

// Runs in the page before any page script. `arg`:
//   idb, local, mode  seed values (local: a value stored as JSON, or raw text via localText),
//                     stored once per browser context, before its first page loads
//   big               { count, size }: that many notes of that many characters join the idb seed
//   faults            initial fault settings, live in window.__faults:
//     idbMissing      window.indexedDB reads as undefined
//     openFails       number of IndexedDB opens that fail (Infinity: all)
//     putFault        for puts of the workspace and of the editor's other records:
//                     'abort' (the transaction aborts), 'throw' (put throws a quota error),
//                     'fail' (the request fails later, as a write refused by the database does), or null
//     putFaultCount   how many workspace puts the fault hits before it clears (default: all)
//     openHolds       list, one entry per open in order: true holds that open's
//                     success until the test calls window.__faults.release()
//     holdAll         while true, every open is held; releaseAll() lets them all go on
//     holdNext        number of the next opens to hold the same way (a test sets it live)
//     localFull       setItem of the editor's keys throws a quota error
//     modeKeyFull     only the storage-mode flag cannot be written
//     localBlocked    window.localStorage throws, as when the browser blocks site data
//     noChannel       the page has no BroadcastChannel
//     noPagehide      the editor never hears pagehide, as a page the system ends while hidden
//   firstLoadOnly     faults apply to the first load of each tab only (reloads are healthy)
// A test sets the faults of the tab's next load with nextLoadFaults(page, faults).
export function storageInit(arg) {
  if (location.pathname !== '/app/') return;
  const loadedKey = 'orvane-e2e-loaded';
  const firstLoad = !sessionStorage.getItem(loadedKey);
  sessionStorage.setItem(loadedKey, '1');
  const realLocal = window.localStorage;
  const seedKey = 'orvane-e2e-seeded';
  const seedNow = !realLocal.getItem(seedKey);
  realLocal.setItem(seedKey, '1');

  const next = sessionStorage.getItem('orvane-e2e-faults');
  sessionStorage.removeItem('orvane-e2e-faults');
  const F = Object.assign({ idbMissing: false, openFails: 0, putFault: null, putFaultCount: Infinity, openHolds: [], holdAll: false,
    holdNext: 0, localFull: false, modeKeyFull: false, localBlocked: false, noChannel: false, noPagehide: false },
  next !== null ? JSON.parse(next) : (arg.faults && (firstLoad || !arg.firstLoadOnly)) ? arg.faults : {});
  if (F.openFails === 'all') F.openFails = Infinity;
  if (F.putFaultCount === null) F.putFaultCount = Infinity;
  F.opens = 0;
  F.puts = [];
  // 'put' and 'complete' of the database writes, in the order they happened.
  F.events = [];
  // Pending records the database has taken (the editor's stand-in when localStorage refuses them).
  F.pendingStored = 0;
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
    // Start-up may have shown one already: its storage read can finish before this event.
    if (el.textContent) F.toasts.push(el.textContent);
    new MutationObserver(() => { if (el.textContent) F.toasts.push(el.textContent); })
      .observe(el, { childList: true, characterData: true, subtree: true });
  });
  window.__faults = F;

  const realOpen = IDBFactory.prototype.open;
  const realPut = IDBObjectStore.prototype.put;
  const realAdd = IDBObjectStore.prototype.add;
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

  // Every record of the editor's database, past every fault: [[key, value], ...].
  window.__databaseEntries = () => new Promise((resolve, reject) => {
    const req = realOpen.call(factory, 'orvane-notepad', 1);
    req.onupgradeneeded = () => req.result.createObjectStore('data');
    req.onerror = () => reject(req.error);
    req.onsuccess = () => {
      const db = req.result;
      const store = db.transaction('data', 'readonly').objectStore('data');
      const keys = store.getAllKeys();
      const values = store.getAll();
      values.onsuccess = () => { db.close(); resolve(keys.result.map((key, i) => [key, values.result[i]])); };
      values.onerror = () => { db.close(); reject(values.error); };
    };
  });

  if (seedNow) {
    // `big`: notes of `size` characters added to the seeded database workspace, made here rather than sent.
    if (arg.big && arg.idb) {
      for (let i = 0; i < arg.big.count; i += 1) {
        arg.idb.notes.push({ id: 'big' + i, title: 'Long note ' + i, body: String(i).padEnd(arg.big.size, ' lorem'), folder: 'Personal',
          tags: [], pinned: false, starred: false, trashed: false, history: [], createdAt: 1700000000000, updatedAt: 1700000000000 });
      }
    }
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
      // Later, as a real open fails, but on no timer: a page clock standing still must not hold it.
      Promise.resolve().then(() => failed.onerror && failed.onerror(new Event('error')));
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

  // Only puts of the workspace itself are logged; the faults hit every put
  // until putFaultCount workspace puts have met them.
  IDBObjectStore.prototype.put = function (value, key) {
    const workspacePut = key === 'orvane-notepad-workspace-v1';
    if (workspacePut) {
      F.puts.push(JSON.parse(JSON.stringify(value)));
      F.events.push('put');
      this.transaction.addEventListener('complete', () => F.events.push('complete'));
    }
    if (typeof key === 'string' && key.startsWith('orvane-notepad-pending-')) {
      this.transaction.addEventListener('complete', () => { F.pendingStored += 1; });
    }
    const fault = F.putFaultCount > 0 ? F.putFault : null;
    if (fault && workspacePut) F.putFaultCount -= 1;
    if (fault === 'throw') throw new DOMException('Simulated quota', 'QuotaExceededError');
    // A new record under a key that exists is refused by the database itself.
    if (fault === 'fail') return realAdd.call(this, value, key);
    const req = realPut.call(this, value, key);
    if (fault === 'abort') this.transaction.abort();
    return req;
  };

  if (F.noChannel) delete window.BroadcastChannel;
  window.addEventListener('pagehide', (event) => { if (F.noPagehide) event.stopImmediatePropagation(); }, true);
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

// The faults of the tab's next load (a reload, or the next page opened in it).
export async function nextLoadFaults(page, faults) {
  await page.evaluate((f) => sessionStorage.setItem('orvane-e2e-faults', JSON.stringify(f)), faults);
}

// Until the browser has let go of every editor page but `open` (each page
// holds a lock while it lives; the next page takes a closed page's unsaved
// edits in only once that lock is gone). `page`: any page of the site.
export async function editorPagesOpen(page, open) {
  await page.waitForFunction(async (count) => (await navigator.locks.query()).held
    .filter((lock) => lock.name.startsWith('orvane-notepad-page-')).length === count, open);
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
