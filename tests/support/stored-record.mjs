// In-page functions for `page.evaluate` that reach the editor's database the
// way the editor does: one connection per transaction, closed afterwards.
// They run inside the page, so each is self-contained.

export const DATABASE = { name: 'orvane-notepad', version: 1, store: 'data', key: 'orvane-notepad-workspace-v1' };

// Puts a record under `key`; `text`, when given, is the record as JSON text,
// which crosses into the page faster than a large object does.
export function putRecord({ db: d, key, value, text }) {
  return new Promise((resolve, reject) => {
    const open = indexedDB.open(d.name, d.version);
    open.onupgradeneeded = () => open.result.createObjectStore(d.store);
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const db = open.result;
      const tx = db.transaction(d.store, 'readwrite');
      tx.objectStore(d.store).put(text === undefined ? value : JSON.parse(text), key);
      tx.oncomplete = () => { db.close(); resolve(); };
      tx.onerror = () => { db.close(); reject(tx.error); };
    };
  });
}

// The record under `key`, or undefined.
export function getRecord({ db: d, key }) {
  return new Promise((resolve, reject) => {
    const open = indexedDB.open(d.name, d.version);
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const db = open.result;
      const get = db.transaction(d.store, 'readonly').objectStore(d.store).get(key);
      get.onsuccess = () => { db.close(); resolve(get.result); };
      get.onerror = () => { db.close(); reject(get.error); };
    };
  });
}
