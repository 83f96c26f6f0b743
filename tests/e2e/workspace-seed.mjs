// Seeds a stored workspace before the editor page loads and opens the page.
import { openPage } from './harness.mjs';

export const DAY = 86400000;

let serial = 0;
// One time for every note unless a test sets its own, so that the recent
// order falls back to the stored order.
const BASE = Date.now() - 60000;

// A stored note with every member; `fields` override.
export function note(fields = {}) {
  serial += 1;
  const t = BASE;
  return {
    id: `n${serial}`, title: `Note ${serial}`, body: '', folder: 'Personal', tags: [],
    pinned: false, starred: false, trashed: false, history: [], createdAt: t, updatedAt: t,
    ...fields,
  };
}

export function workspace(notes, fields = {}) {
  return {
    notes, folders: ['Personal', 'Work', 'Ideas'], selected: notes[0] ? notes[0].id : null,
    filter: 'all', sort: 'recent', theme: 'light', ...fields,
  };
}

// The workspace goes to localStorage with the flag that makes start-up read it
// first; editor preferences, when given, under their own key. Only the first
// load of the context is seeded, so a reload shows what the page saved.
function seed({ data, prefs }) {
  if (sessionStorage.getItem('orvane-test-seeded')) return;
  sessionStorage.setItem('orvane-test-seeded', '1');
  localStorage.setItem('orvane-notepad-workspace-v1', data);
  localStorage.setItem('orvane-notepad-storage-mode', 'local');
  if (prefs) localStorage.setItem('orvane-notepad-editor-prefs-v1', prefs);
}

export async function openWorkspace(env, ws, { prefs = null, context = {}, extraInit = null, pausedClock = false } = {}) {
  const opened = await openPage(env, '/app/', {
    init: seed,
    initArg: { data: JSON.stringify(ws), prefs: prefs ? JSON.stringify(prefs) : null },
    extraInit,
    context,
    pausedClock,
  });
  await opened.page.waitForFunction(() => typeof window.OrvaneNotepadNoteCount === 'function');
  return opened;
}

// The workspace as the editor stored it: in localStorage while its flag
// reads "local", else in its database. Runs in the page.
function readStored() {
  if (localStorage.getItem('orvane-notepad-storage-mode') === 'local') {
    return Promise.resolve(JSON.parse(localStorage.getItem('orvane-notepad-workspace-v1')));
  }
  return new Promise((resolve, reject) => {
    const open = indexedDB.open('orvane-notepad', 1);
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const get = open.result.transaction('data').objectStore('data').get('orvane-notepad-workspace-v1');
      get.onsuccess = () => { open.result.close(); resolve(get.result); };
    };
  });
}

// Waits until the stored workspace passes `check(stored, arg)`, which runs in the page.
export async function untilStored(page, check, arg) {
  await page.waitForFunction(`(${readStored})().then((stored) => (${check})(stored, ${JSON.stringify(arg)}))`);
}

// The stored workspace once the page's pending save has completed, read where
// the editor keeps it and sent as JSON text, parsed here, so lone surrogates
// cross unchanged.
export async function savedWorkspace(page) {
  return JSON.parse(await page.evaluate(`window.OrvaneNotepadBeforeUpdate().then(${readStored}).then((stored) => JSON.stringify(stored))`));
}

// What the note list shows, card by card.
export async function cards(page) {
  return page.$$eval('#notesList > *', (els) => els.map((el) => ({
    className: el.className,
    tag: el.tagName.toLowerCase(),
    place: el.querySelector('.note-card-top span:first-child')?.textContent,
    date: el.querySelector('.note-card-top .date')?.textContent,
    title: el.querySelector('.note-card-title')?.textContent,
    desc: el.querySelector('.note-card-desc')?.textContent,
    tags: Array.from(el.querySelectorAll('.note-card-tags span'), (s) => s.textContent),
  })));
}

export async function texts(page, ids) {
  return page.evaluate((list) => Object.fromEntries(list.map((id) => [id, document.getElementById(id).textContent])), ids);
}
