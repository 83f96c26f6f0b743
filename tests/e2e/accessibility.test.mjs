// Accessibility of the editor, the widget and the public pages: axe-core in
// Chromium with the default palette and with prefers-contrast: more, the
// keyboard alone at desktop and phone widths, dialogs and where the focus goes,
// and forced colours.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { setup, openPage } from './harness.mjs';
import { note, workspace, openWorkspace } from './workspace-seed.mjs';
import { fileOf, submitPassphrase } from './backup-helpers.mjs';
import { outsideSeal } from '../support/backup-outside.mjs';

const require = createRequire(import.meta.url);
// Evaluated in the page rather than added as a script element: the editor's
// content security policy admits no inline script, and that stays enforced.
const AXE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

let env;
before(async () => { env = await setup(); });
after(async () => { await env?.close(); });

const BODY = [
  '# Trip plan', '', 'Some **bold**, *italic*, ~~struck~~ and `code`, and a [link](https://example.com/).', '',
  '> A quoted thought.', '', '- [ ] pack bags', '- [x] book the train', '', '1. first', '2. second', '',
  '| Day | Place |', '| --- | --- |', '| 1 | Lyon |', '', '```', 'let x = 1;', '```', '', '## Second', '', 'text', '', '---', '', '### Third',
].join('\n');

// Every kind of thing the views draw: labels, a pinned and starred note with
// earlier versions, another folder, Markdown of every kind.
function richWorkspace() {
  const now = Date.now();
  const trip = note({
    title: 'Trip plan', body: BODY, tags: ['travel', 'summer'], pinned: true, starred: true,
    history: [{ at: now - 600000, title: 'Trip', body: 'old text' }, { at: now - 1200000, title: 'Tri', body: 'older' }],
  });
  return workspace([trip, note({ title: 'Work ideas', body: 'For the **team**', folder: 'Work', tags: ['work'] })]);
}

// ---- axe-core

async function axeViolations(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(AXE);
  return page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    return result.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => `${n.target.join(' ')}: ${n.failureSummary}`) }));
  });
}

// The page answers the media query, its colours have finished changing, and it
// has drawn a frame since, before axe looks. With reduced motion every change
// of colour is a transition of a hundredth of a millisecond, which starts at
// the frame after the change; an inherited colour starts its own transition
// only once its parent's has ended. So two frames can still show the old
// colours: the page is polled, frame by frame, until no transition is left
// (asking for the animations brings style up to date, so the next link of
// such a chain is already there to be seen).
async function emulateContrast(page, contrast) {
  await page.emulateMedia({ contrast });
  await page.waitForFunction((more) => matchMedia('(prefers-contrast: more)').matches === more, contrast === 'more');
  await page.waitForFunction(() => !document.getAnimations().some((a) => a instanceof CSSTransition), null, { polling: 'raf' });
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
}

// With the default palette its colour-contrast findings may remain and nothing
// else; with prefers-contrast: more no finding at all, critical, serious or other.
async function checkPalettes(page, where) {
  await emulateContrast(page, 'no-preference');
  const plain = await axeViolations(page);
  assert.deepEqual(plain.filter((v) => v.id !== 'color-contrast'), [], `${where}, default palette`);
  await emulateContrast(page, 'more');
  assert.deepEqual(await axeViolations(page), [], `${where}, more contrast`);
  await emulateContrast(page, 'no-preference');
}

// Through the theme control itself, as a user changes it.
const setTheme = (page, theme) => page.evaluate((value) => {
  const select = document.getElementById('themeSelect');
  select.value = value;
  select.dispatchEvent(new Event('change'));
}, theme);

// [the controls clicked in turn to open it, the dialog]
const DIALOGS = [
  [['settingsBtn'], 'settingsDialog'], [['editMeta'], 'metaDialog'], [['findBtn'], 'findDialog'], [['importBtn'], 'importDialog'],
  [['templatesBtn'], 'templateDialog'], [['historyBtn'], 'historyDialog'], [['settingsBtn', 'encryptedBackupBtn'], 'vaultDialog'],
];

async function openDialog(page, openers, id) {
  for (const opener of openers) await page.click('#' + opener);
  await page.waitForFunction((d) => document.getElementById(d).open, id);
}

// The last opened first, as Escape would.
const closeDialogs = (page) => page.evaluate(() => [...document.querySelectorAll('dialog[open]')].reverse().forEach((d) => d.close()));

describe('axe-core', () => {
  test('editor at 1400 px: writing and preview, every dialog open, light and dark', async () => {
    const { page, context } = await openWorkspace(env, richWorkspace(), { context: { viewport: { width: 1400, height: 900 } } });
    for (const theme of ['light', 'dark']) {
      await setTheme(page, theme);
      await page.click('[data-mode="write"]');
      await checkPalettes(page, `${theme}, writing`);
      await page.click('[data-mode="preview"]');
      await page.waitForSelector('#preview table');
      await checkPalettes(page, `${theme}, preview`);
      for (const [openers, id] of DIALOGS) {
        await openDialog(page, openers, id);
        await checkPalettes(page, `${theme}, ${id}`);
        await closeDialogs(page);
      }
      // The passphrase dialog with its refusal showing.
      await openDialog(page, ['settingsBtn', 'encryptedBackupBtn'], 'vaultDialog');
      await submitPassphrase(page, 'a passphrase', 'another one');
      assert.equal(await page.textContent('#vaultError'), 'The passphrases do not match.');
      await checkPalettes(page, `${theme}, vaultDialog refusing`);
      await closeDialogs(page);
    }
    await context.close();
  });

  test('editor at 390 px: the list, the drawer and a note, light and dark', async () => {
    const { page, context } = await openWorkspace(env, richWorkspace(), { context: { viewport: { width: 390, height: 844 }, reducedMotion: 'reduce' } });
    for (const theme of ['light', 'dark']) {
      await setTheme(page, theme);
      await checkPalettes(page, `${theme}, list`);
      await page.click('#openSidebar');
      await checkPalettes(page, `${theme}, drawer`);
      await page.click('#closeSidebar');
      await page.click('.note-card.active');
      await checkPalettes(page, `${theme}, note`);
      await page.click('[data-mode="preview"]');
      await checkPalettes(page, `${theme}, note preview`);
      await page.click('[data-mode="write"]');
      await page.click('#backToList');
    }
    await context.close();
  });

  test('widget and public pages at 1400 and 390 px', async () => {
    for (const path of ['/widget/', '/', '/downloads.html', '/privacy.html', '/terms.html']) {
      const { page, context } = await openPage(env, path, { context: { viewport: { width: 1400, height: 900 } } });
      await checkPalettes(page, `${path} at 1400 px`);
      await page.setViewportSize({ width: 390, height: 844 });
      await checkPalettes(page, `${path} at 390 px`);
      await context.close();
    }
  });
});

// ---- Keyboard

// Describes the focused element; `ring`: the focus ring's style and its
// contrast with what it is drawn on (the element's surroundings, or the
// element itself for a ring drawn inside).
// `settle`: first bring running transitions to their end, so a ring is read
// as it ends (in the same round trip, which a walk of hundreds of stops feels;
// waiting for them instead cost a few frames at every stop).
const focused = (page, settle = false) => page.evaluate((settle) => {
  if (settle) {
    for (const a of document.getAnimations()) if (a instanceof CSSTransition) a.finish();
  }
  const el = document.activeElement;
  if (!el || el === document.body) return null;
  const rgba = (c) => { const v = c.match(/[\d.]+/g).map(Number); return v.length === 3 ? [...v, 1] : v; };
  const luminance = ([r, g, b]) => [r, g, b].map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; })
    .reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0);
  const style = getComputedStyle(el);
  const layers = [];
  for (let n = parseFloat(style.outlineOffset) < 0 ? el : el.parentElement; n; n = n.parentElement) {
    const bg = rgba(getComputedStyle(n).backgroundColor);
    if (bg[3] > 0) layers.unshift(bg);
    if (bg[3] >= 1) break;
  }
  const under = layers.reduce((acc, [r, g, b, a]) => [r * a + acc[0] * (1 - a), g * a + acc[1] * (1 - a), b * a + acc[2] * (1 - a)], [255, 255, 255]);
  const [hi, lo] = [luminance(rgba(style.outlineColor)), luminance(under)].sort((x, y) => y - x);
  const r = el.getBoundingClientRect();
  return {
    key: el.id || (el.dataset.format ? 'format:' + el.dataset.format : el.dataset.mode ? 'mode:' + el.dataset.mode : el.className || el.tagName.toLowerCase()),
    inSidebar: !!el.closest('#sidebar'),
    inDialog: el.closest('dialog')?.id || null,
    shown: r.width > 1 && r.height > 1 && r.bottom > 0 && r.right > 0 && r.top < innerHeight && r.left < innerWidth,
    ring: { style: style.outlineStyle, width: parseFloat(style.outlineWidth), contrast: (hi + 0.05) / (lo + 0.05) },
  };
}, settle);

async function tab(page, keys = 'Tab') {
  await page.keyboard.press(keys);
  return focused(page, true);
}

// Presses Tab until `stop` says so (or focus leaves the page), returning every stop.
async function walk(page, stop, limit = 120) {
  const stops = [];
  for (let i = 0; i < limit; i++) {
    const at = await tab(page);
    if (!at) break;
    stops.push(at);
    if (stop(at)) return stops;
  }
  return stops;
}

const keys = (stops) => stops.map((s) => s.key);

function assertInOrder(stops, expected) {
  const at = expected.map((k) => keys(stops).findIndex((key) => key === k || key.startsWith(k)));
  assert.ok(at.every((i) => i >= 0), `reached ${expected.filter((_, i) => at[i] < 0)}; stops: ${keys(stops)}`);
  assert.deepEqual([...at].sort((x, y) => x - y), at, `in the order ${expected}; stops: ${keys(stops)}`);
}

describe('keyboard', () => {
  // [theme, contrast preference, least ring contrast]: the default ring keeps its colour.
  const palettes = [['light', 'no-preference', 0], ['light', 'more', 3], ['dark', 'more', 3]];
  for (const [theme, contrast, least] of palettes) {
    test(`desktop, ${theme}, contrast ${contrast}: from a fresh load Tab reaches every part with a visible ring; Escape, then Tab leaves the editor`, async () => {
      const { page, context } = await openPage(env, '/app/', { context: { contrast, reducedMotion: 'reduce' } });
      await page.waitForFunction(() => typeof window.OrvaneNotepadNoteCount === 'function');
      if (theme === 'dark') await setTheme(page, 'dark');
      const toEditor = await walk(page, (at) => at.key === 'editor');
      assertInOrder(toEditor, ['skip-to-editor', 'newNote', 'searchTrigger', 'settingsBtn', 'searchInput', 'note-card',
        'noteTitle', 'format:bold', 'format:table', 'mode:preview', 'editor']);

      const before = await page.inputValue('#editor');
      await page.keyboard.press('Tab');
      const indented = await page.inputValue('#editor');
      assert.equal(indented.length, before.length + 4, 'Tab alone indents');
      assert.equal((await focused(page)).key, 'editor');
      await page.keyboard.press('Escape');
      const after = await walk(page, (at) => at.key === 'skip-to-editor');
      assert.equal(await page.inputValue('#editor'), indented, 'Escape, then Tab moves on without typing');
      assertInOrder(after, ['findBtn', 'historyBtn', 'downloadBtn', 'trashBtn']);

      for (const at of [...toEditor, ...after]) {
        assert.ok(at.shown, `${at.key} is on screen while focused`);
        assert.ok(at.ring.style !== 'none' && at.ring.width >= 2, `${at.key} shows a focus ring`);
        assert.ok(at.ring.contrast >= least, `${at.key}: ring contrast ${at.ring.contrast.toFixed(2)}`);
      }
      await context.close();
    });
  }

  test('the title and the editor ring when the keyboard brings the focus, not after a click; a stale Escape does not let Tab out', async () => {
    const { page, context } = await openPage(env, '/app/');
    await page.waitForFunction(() => typeof window.OrvaneNotepadNoteCount === 'function');
    const ring = (id) => page.$eval('#' + id, (el) => document.activeElement === el && getComputedStyle(el).outlineStyle);
    for (const id of ['noteTitle', 'editor']) {
      await page.click('#' + id);
      assert.equal(await ring(id), 'none', `${id} after a click`);
    }
    await page.click('#editMeta');
    await page.keyboard.press('Escape');
    await walk(page, (at) => at.key === 'editor');
    assert.equal(await ring('editor'), 'solid');
    await page.click('#noteTitle');
    assert.equal(await ring('noteTitle'), 'none', 'a click puts the default look back');
    // An Escape from before the focus left the text area does not let a later Tab out.
    await page.click('#editor');
    await page.keyboard.press('Escape');
    await page.click('#noteTitle');
    await page.click('#editor');
    const before = await page.inputValue('#editor');
    await page.keyboard.press('Tab');
    assert.equal((await focused(page)).key, 'editor');
    assert.equal((await page.inputValue('#editor')).length, before.length + 4);
    await context.close();
  });

  test('phone: a closed drawer stays out of the tab order, opens with the focus inside and gives it back; a chosen note takes the focus to its pane', async () => {
    const { page, context } = await openPage(env, '/app/', { context: { viewport: { width: 390, height: 844 }, reducedMotion: 'reduce' } });
    await page.waitForFunction(() => typeof window.OrvaneNotepadNoteCount === 'function');
    const list = await walk(page, (at) => at.key.startsWith('note-card'));
    assert.deepEqual(keys(list), ['skip-to-editor', 'openSidebar', 'sortBtn', 'searchInput', 'note-card active']);
    assert.ok(list.every((at) => at.shown));

    await page.focus('#openSidebar');
    await page.keyboard.press('Enter');
    assert.equal((await focused(page)).key, 'closeSidebar');
    const drawer = await walk(page, (at) => !at.inSidebar);
    assertInOrder(drawer, ['newNote', 'searchTrigger', 'templatesBtn', 'importBtn', 'settingsBtn']);
    assert.ok(drawer.slice(0, -1).every((at) => at.inSidebar && at.shown));
    await page.focus('#settingsBtn');
    await page.keyboard.press('Escape');
    assert.equal(await page.$eval('#sidebar', (el) => el.classList.contains('open')), false);
    assert.equal((await focused(page)).key, 'openSidebar');

    await page.focus('.note-card.active');
    await page.keyboard.press('Enter');
    assert.equal((await focused(page)).key, 'backToList');
    const note = await walk(page, (at) => at.key === 'editor');
    assertInOrder(note, ['pinNote', 'noteTitle', 'format:bold', 'mode:write', 'editor']);
    assert.ok(note.every((at) => at.shown));
    await page.focus('#backToList');
    await page.keyboard.press('Enter');
    assert.equal((await focused(page)).key, 'note-card active');
    await context.close();
  });
});

describe('dialogs', () => {
  const openIds = (page) => page.evaluate(() => [...document.querySelectorAll('dialog[open]')].map((d) => d.id));

  // Every element that held the focus until Escape: inside the dialog, or
  // nowhere in the page (the browser's own controls after the last one); each
  // stop inside shows a ring of at least `least` contrast.
  async function roundTrip(page, opener, id, least = 0) {
    await page.focus('#' + opener);
    await page.keyboard.press('Enter');
    await page.waitForFunction((d) => document.getElementById(d).open, id);
    const visited = [await focused(page)];
    // Backwards past its start, then forwards once round and past its end.
    const stops = await page.$eval('#' + id, (d) => d.querySelectorAll('button, input, select, textarea, a[href]').length);
    for (let i = 0; i < 3; i++) visited.push(await tab(page, 'Shift+Tab'));
    for (let i = 0; i < stops + 3; i++) visited.push(await tab(page));
    const outside = visited.filter((at) => at && at.inDialog !== id && at.key !== id);
    assert.deepEqual(outside, [], `${id} keeps the focus inside`);
    assert.equal(visited[0]?.inDialog, id, `${id} takes the focus in`);
    for (const at of visited.filter((v) => v && v.key !== id)) {
      assert.ok(at.ring.style !== 'none' && at.ring.width >= 2, `${id}: ${at.key} shows a focus ring`);
      assert.ok(at.ring.contrast >= least, `${id}: ${at.key} ring contrast ${at.ring.contrast.toFixed(2)}`);
    }
    await page.focus(`#${id} .modal-head .icon-btn`);
    await page.keyboard.press('Escape');
    assert.equal(await page.$eval('#' + id, (d) => d.open), false);
    assert.equal((await focused(page))?.key, opener, `${id} gives the focus back to ${opener}`);
  }

  test('each dialog takes the focus in, keeps it with a ring on every stop, and gives it back to its opener on Escape', async () => {
    // Higher contrast, where every ring must reach 3:1 against what it is drawn on.
    const { page, context } = await openWorkspace(env, richWorkspace(), { context: { reducedMotion: 'reduce', contrast: 'more' } });
    for (const [opener, id] of [['settingsBtn', 'settingsDialog'], ['accountBtn', 'settingsDialog'], ['importBtn', 'importDialog'],
      ['downloadBtn', 'importDialog'], ['templatesBtn', 'templateDialog'], ['findBtn', 'findDialog'], ['historyBtn', 'historyDialog'],
      ['editMeta', 'metaDialog']]) {
      await roundTrip(page, opener, id, 3);
    }
    // The passphrase dialog over the settings: Escape closes one at a time.
    await page.focus('#settingsBtn');
    await page.keyboard.press('Enter');
    await roundTrip(page, 'encryptedBackupBtn', 'vaultDialog', 3);
    assert.deepEqual(await openIds(page), ['settingsDialog']);
    await page.keyboard.press('Escape');
    assert.equal((await focused(page)).key, 'settingsBtn');
    await context.close();
  });

  test('passphrase dialog by keyboard: the focus starts in the first field, a refusal takes it to the field to mend, Cancel and Continue give it back', async () => {
    const { page, context } = await openWorkspace(env, richWorkspace(), { context: { reducedMotion: 'reduce' } });
    const field = () => page.evaluate(() => ({
      focus: document.activeElement.id,
      invalid: ['vaultPassphrase', 'vaultConfirm'].filter((id) => document.getElementById(id).getAttribute('aria-invalid') === 'true'),
      error: document.getElementById('vaultError').textContent,
    }));
    await page.focus('#settingsBtn');
    await page.keyboard.press('Enter');

    await page.focus('#encryptedBackupBtn');
    await page.keyboard.press('Enter');
    assert.deepEqual(await field(), { focus: 'vaultPassphrase', invalid: [], error: '' });
    await page.keyboard.type('a long passphrase');
    await page.keyboard.press('Tab');
    await page.keyboard.type('a long passphrasf');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    assert.equal((await focused(page)).key, 'vaultContinue');
    await page.keyboard.press('Enter');
    assert.deepEqual(await field(), { focus: 'vaultConfirm', invalid: ['vaultConfirm'], error: 'The passphrases do not match.' });
    // The refusal is what a screen reader reads with the field, and announced as it shows.
    assert.deepEqual(await page.$eval('#vaultConfirm', (el) => [el.getAttribute('aria-describedby'), document.getElementById('vaultError').getAttribute('role')]),
      ['vaultError', 'alert']);
    // Too short, sent from Continue past the browser's own length check.
    await page.fill('#vaultPassphrase', 'short');
    await page.focus('#vaultContinue');
    await page.evaluate(() => document.getElementById('vaultForm').dispatchEvent(new Event('submit', { cancelable: true })));
    assert.deepEqual(await field(), { focus: 'vaultPassphrase', invalid: ['vaultPassphrase'], error: 'Use at least 10 characters.' });
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    assert.equal((await focused(page)).key, 'vaultCancel');
    await page.keyboard.press('Enter');
    assert.deepEqual(await openIds(page), ['settingsDialog']);
    assert.equal((await focused(page)).key, 'encryptedBackupBtn', 'Cancel gives the focus back');

    // Opened again, it starts clean; an accepted passphrase closes it and the focus is back.
    await page.keyboard.press('Enter');
    assert.deepEqual(await field(), { focus: 'vaultPassphrase', invalid: [], error: '' });
    // Cancelled and opened again before the browser reports the first close:
    // that late report does not close the new request.
    await page.evaluate(() => new Promise((resolve) => {
      document.getElementById('vaultDialog').addEventListener('close', resolve, { once: true });
      document.getElementById('vaultCancel').click();
      document.getElementById('encryptedBackupBtn').click();
    }));
    assert.deepEqual(await openIds(page), ['settingsDialog', 'vaultDialog']);
    assert.deepEqual(await field(), { focus: 'vaultPassphrase', invalid: [], error: '' });
    await page.keyboard.type('a long passphrase');
    await page.keyboard.press('Tab');
    await page.keyboard.type('a long passphrase');
    // Accepted: the dialog closes at once (the file follows once it is encrypted).
    await page.keyboard.press('Enter');
    assert.deepEqual(await openIds(page), ['settingsDialog']);
    assert.deepEqual(await page.$$eval('#vaultPassphrase, #vaultConfirm', (els) => els.map((el) => el.value)), ['', '']);
    assert.equal((await focused(page)).key, 'encryptedBackupBtn', 'Continue gives the focus back');
    await context.close();
  });

  test('a locked file asks for its passphrase with the focus inside, and Escape gives the focus back to the control that chose the file', async () => {
    const { page, context } = await openWorkspace(env, richWorkspace(), { context: { reducedMotion: 'reduce' } });
    const locked = fileOf('locked.json', JSON.stringify(outsideSeal('{}', 'a long passphrase')));
    // [dialog holding the control, the control, the file input it chooses with]
    for (const [dialog, opener, input] of [['settingsDialog', 'verifyBackupBtn', 'verifyBackupFile'], ['importDialog', 'importFile', 'importFile']]) {
      const holder = dialog === 'settingsDialog' ? 'settingsBtn' : 'importBtn';
      await page.focus('#' + holder);
      await page.keyboard.press('Enter');
      await page.focus('#' + opener);
      await page.setInputFiles('#' + input, locked);
      await page.waitForFunction(() => document.getElementById('vaultDialog').open);
      assert.equal(await page.textContent('#vaultTitle'), 'Unlock encrypted backup');
      assert.equal((await focused(page)).key, 'vaultPassphrase', `${opener}: the focus is in the passphrase field`);
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => !document.getElementById('vaultDialog').open);
      // An import closes its dialog before it asks, so the focus goes back to what opened that.
      const back = dialog === 'importDialog' ? holder : opener;
      assert.equal((await focused(page)).key, back, `${opener}: the focus is back on ${back}`);
      await closeDialogs(page);
    }
    await context.close();
  });

  test('phone: Escape closes a dialog opened from the drawer and leaves the drawer open, the next Escape closes the drawer', async () => {
    const { page, context } = await openWorkspace(env, richWorkspace(), { context: { viewport: { width: 390, height: 844 }, reducedMotion: 'reduce' } });
    await page.focus('#openSidebar');
    await page.keyboard.press('Enter');
    for (const [opener, id] of [['settingsBtn', 'settingsDialog'], ['importBtn', 'importDialog'], ['templatesBtn', 'templateDialog']]) {
      await roundTrip(page, opener, id);
      assert.equal(await page.$eval('#sidebar', (el) => el.classList.contains('open')), true, `${id}: the drawer stays`);
    }
    await page.keyboard.press('Escape');
    assert.equal(await page.$eval('#sidebar', (el) => el.classList.contains('open')), false);
    assert.equal((await focused(page)).key, 'openSidebar');
    await context.close();
  });
});

// ---- Names, states and forced colours

describe('what colour alone showed', () => {
  test('glyph-only buttons carry a name in words; the current view and note, pressed toggles and the chosen mode are exposed', async () => {
    const { page, context } = await openWorkspace(env, richWorkspace());
    // A button under a hidden element is out of the accessibility tree until shown,
    // and one whose text comes with its notice (the storage notice) is named then.
    const unnamed = await page.$$eval('button', (buttons) => buttons
      .filter((b) => !b.closest('[hidden]'))
      .filter((b) => !/[a-z]{2}/i.test(b.textContent) && !/[a-z]{2}/i.test(b.getAttribute('aria-label') || ''))
      .map((b) => b.outerHTML));
    assert.deepEqual(unnamed, []);
    const states = () => page.evaluate(() => ({
      current: [...document.querySelectorAll('[aria-current="true"]')].map((el) => el.dataset.filter || el.className),
      pressed: [...document.querySelectorAll('[aria-pressed="true"]')].map((el) => el.id || el.dataset.mode),
    }));
    assert.deepEqual(await states(), { current: ['all', 'note-card active'], pressed: ['pinNote', 'starNote', 'write'] });
    await page.click('#starNote');
    await page.click('[data-mode="split"]');
    await page.click('#focusBtn');
    await page.click('#focusBtn');
    await page.click('[data-filter="pinned"]');
    assert.deepEqual(await states(), { current: ['pinned', 'note-card active'], pressed: ['pinNote', 'split'] });
    await page.click('#folderList button:nth-child(2)');
    assert.deepEqual((await states()).current, ['filter active', 'note-card active']);
    await context.close();
  });

  test('forced colours: every control keeps a visible edge and the current choices take the system highlight', async () => {
    const edges = (page) => page.evaluate(() => {
      const controls = [...document.querySelectorAll('button, select, textarea, input:not([type="checkbox"]):not([type="file"]), a.btn, a.btn-small')]
        .filter((el) => { const r = el.getBoundingClientRect(); return r.width > 1 && r.height > 1 && !el.closest('dialog:not([open])') && getComputedStyle(el).visibility === 'visible'; });
      // The colour the element stands on: its nearest ancestor with a background.
      const surroundings = (el) => {
        for (let n = el.parentElement; n; n = n.parentElement) {
          const bg = getComputedStyle(n).backgroundColor;
          if (bg !== 'rgba(0, 0, 0, 0)') return bg;
        }
        return 'rgb(255, 255, 255)';
      };
      return controls.filter((el) => {
        // A search field inside a bordered box takes the box's edge.
        const box = el.closest('.search-box') || el;
        const s = getComputedStyle(box);
        const edge = s.borderTopStyle !== 'none' && parseFloat(s.borderTopWidth) >= 1 && s.borderTopColor !== 'rgba(0, 0, 0, 0)';
        return !(edge && s.borderTopColor !== surroundings(box));
      }).map((el) => el.id || el.className || el.outerHTML.slice(0, 60));
    });
    const { page, context } = await openWorkspace(env, richWorkspace(), { context: { forcedColors: 'active' } });
    assert.deepEqual(await edges(page), [], 'editor');
    const look = (selector) => page.$eval(selector, (el) => { const s = getComputedStyle(el); return [s.backgroundColor, s.borderTopColor].join(); });
    for (const [chosen, other] of [['.filter.active', '.filter:not(.active)'], ['.note-card.active', '.note-card:not(.active)'],
      ['[data-mode].selected', '[data-mode]:not(.selected)'], ['#pinNote', '#focusBtn']]) {
      assert.notEqual(await look(chosen), await look(other), chosen);
    }
    await page.click('#settingsBtn');
    assert.deepEqual(await edges(page), [], 'settings dialog');
    await context.close();
    for (const path of ['/widget/', '/', '/downloads.html']) {
      const opened = await openPage(env, path, { context: { forcedColors: 'active' } });
      assert.deepEqual(await edges(opened.page), [], path);
      await opened.context.close();
    }
  });
});
