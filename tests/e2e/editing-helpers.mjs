// Helpers shared by the editing suites: a seeded editor page, the stored
// workspace as the page wrote it, browser dialogs and toasts.
import assert from 'node:assert/strict';
import { DATABASE, putRecord, getRecord } from '../support/stored-record.mjs';

export const STORE = 'orvane-notepad-workspace-v1';
export const PREFS_KEY = 'orvane-notepad-editor-prefs-v1';

// A stored note with every member the application writes.
export function note(fields = {}) {
  return {
    id: fields.id || 'n' + Math.random().toString(36).slice(2, 10),
    title: 'Note', body: '', folder: 'Personal', tags: [], pinned: false, starred: false, trashed: false,
    history: [], createdAt: 1700000000000, updatedAt: 1700000000000,
    ...fields,
  };
}

export function workspace(notes, fields = {}) {
  return {
    notes, folders: ['Personal', 'Work', 'Ideas'], selected: notes.length ? notes[0].id : null,
    filter: 'all', sort: 'recent', theme: 'light', ...fields,
  };
}

// Runs before the page's scripts: seeds the stored preference text once per
// context and, when asked, makes the preference write fail.
function seed({ prefsKey, prefs, failPrefsWrite }) {
  if (prefs !== undefined && !sessionStorage.getItem('test-prefs-seeded')) {
    sessionStorage.setItem('test-prefs-seeded', '1');
    localStorage.setItem(prefsKey, prefs);
  }
  if (failPrefsWrite) {
    const setItem = Storage.prototype.setItem;
    Storage.prototype.setItem = function (key, value) {
      if (key === prefsKey) throw new DOMException('Quota exceeded', 'QuotaExceededError');
      return setItem.call(this, key, value);
    };
  }
}

const ready = (page) => page.waitForFunction(() => typeof window.OrvaneNotepadNoteCount === 'function');

// Puts `value` into the page's database as the stored workspace, once the page's own pending save is done.
async function putWorkspace(page, value) {
  await page.evaluate(() => window.OrvaneNotepadBeforeUpdate());
  await page.evaluate(putRecord, { db: DATABASE, key: STORE, value });
}

// Opens the editor page in a fresh context. `stored`: a workspace record the
// page starts from (written to its database, then the page is reloaded);
// `prefs`: the stored preference text; `time`: a fixed clock (Date.now and
// new Date) that the test moves with page.clock.setFixedTime.
export async function openApp(env, { stored = null, prefs = undefined, time = null, failPrefsWrite = false, init = null } = {}) {
  const context = await env.newContext();
  await context.addInitScript(seed, { prefsKey: PREFS_KEY, prefs, failPrefsWrite });
  if (init) await context.addInitScript(init);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  const dialogs = watchDialogs(page);
  if (time !== null) await page.clock.setFixedTime(time);
  await page.goto(env.origin + '/app/');
  await ready(page);
  if (stored) {
    await putWorkspace(page, stored);
    await page.reload();
    await ready(page);
  }
  return { context, page, errors, dialogs };
}

// Answers browser dialogs in order: { accept: true, text } or { accept: false }.
// With nothing queued a dialog is dismissed, so a test notices an unexpected one in `seen`.
function watchDialogs(page) {
  const seen = [];
  const queue = [];
  page.on('dialog', async (dialog) => {
    seen.push({ type: dialog.type(), message: dialog.message(), defaultValue: dialog.defaultValue() });
    const next = queue.shift();
    if (next && next.accept) await dialog.accept(next.text);
    else await dialog.dismiss();
  });
  return {
    seen,
    answer(...items) { queue.push(...items); },
  };
}

// Completes any pending save through the page's own hook and returns what storage holds.
export async function stored(page) {
  await page.evaluate(() => window.OrvaneNotepadBeforeUpdate());
  return page.evaluate(getRecord, { db: DATABASE, key: STORE });
}

export async function storedNote(page, id) {
  const ws = await stored(page);
  return ws.notes.find((n) => n.id === id);
}

export async function expectToast(page, text) {
  await page.waitForFunction((t) => document.getElementById('toast').textContent === t, text).catch(async () => {
    const now = await page.evaluate(() => document.getElementById('toast').textContent);
    assert.fail(`expected toast ${JSON.stringify(text)}, saw ${JSON.stringify(now)}`);
  });
}

export async function toastText(page) {
  return page.evaluate(() => document.getElementById('toast').textContent);
}

export async function select(page, from, to = from) {
  await page.evaluate(([a, b]) => {
    const editor = document.getElementById('editor');
    editor.focus();
    editor.setSelectionRange(a, b);
  }, [from, to]);
}

export async function editorState(page) {
  return page.evaluate(() => {
    const e = document.getElementById('editor');
    return { value: e.value, start: e.selectionStart, end: e.selectionEnd, focused: document.activeElement === e };
  });
}

// Types into the body as the input event would deliver it, without sending key by key.
export async function setBodyText(page, text) {
  await page.evaluate((t) => {
    const editor = document.getElementById('editor');
    editor.value = t;
    editor.dispatchEvent(new Event('input', { bubbles: true }));
  }, text);
}

export async function setTitleText(page, text) {
  await page.evaluate((t) => {
    const field = document.getElementById('noteTitle');
    field.value = t;
    field.dispatchEvent(new Event('input', { bubbles: true }));
  }, text);
}
