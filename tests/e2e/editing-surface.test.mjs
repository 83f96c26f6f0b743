// The editor surface in Chromium: toolbar formatting, timestamp, Tab, the bold
// and italic shortcuts, the mode switch and the title limit.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup } from './harness.mjs';
import {
  openApp, note, workspace, stored, storedNote, expectToast, select, editorState, setTitleText,
} from './editing-helpers.mjs';

let env;
before(async () => { env = await setup(); });
after(async () => { await env?.close(); });

const doc = (body, fields = {}) => workspace([note({ id: 'doc', title: 'Doc', body, ...fields })]);

test('toolbar commands edit the selection, switch to write mode and reach the note', async () => {
  const { page, context, errors } = await openApp(env, { stored: doc('abc\nline two') });
  const cases = [
    // [selection, command, expected text, expected selection]
    [[1, 1], 'bold', 'a**bold text**bc\nline two', [3, 12]],
    [[17, 17], 'heading', 'a**bold text**bc\n## line two', [20, 28]],
    [[0, 1], 'link', '[a](https://example.com)**bold text**bc\n## line two', [1, 2]],
  ];
  for (const [[from, to], kind, text, [s, e]] of cases) {
    await page.click('[data-mode="preview"]');
    await select(page, from, to);
    await page.click(`[data-format="${kind}"]`);
    const state = await editorState(page);
    assert.deepEqual([state.value, state.start, state.end, state.focused], [text, s, e, true], kind);
    assert.equal(await page.getAttribute('#writingContainer', 'class'), 'writing-container mode-write');
    assert.equal(await page.getAttribute('[data-mode="write"]', 'class'), 'selected');
  }
  assert.match(await page.innerHTML('#preview'), /<strong>bold text<\/strong>/);
  assert.equal((await storedNote(page, 'doc')).body, '[a](https://example.com)**bold text**bc\n## line two');
  assert.deepEqual(errors, []);
  await context.close();
});

test('mode buttons switch the display', async () => {
  const { page, context } = await openApp(env, { stored: doc('x') });
  for (const m of ['split', 'preview', 'write']) {
    await page.click(`[data-mode="${m}"]`);
    assert.equal(await page.getAttribute('#writingContainer', 'class'), `writing-container mode-${m}`);
    assert.deepEqual(await page.$$eval('[data-mode].selected', (els) => els.map((el) => el.dataset.mode)), [m]);
  }
  await context.close();
});

test('a missing formatting module disables only formatting', async () => {
  // The module cannot attach itself, as if its script had failed to load.
  const init = () => Object.defineProperty(window, 'OrvaneFormatting', { value: undefined, writable: false });
  const { page, context } = await openApp(env, { stored: doc('abc'), init });
  await select(page, 0, 3);
  await page.click('[data-format="bold"]');
  await expectToast(page, 'Editor formatting is unavailable. Reload the app.');
  await select(page, 0, 3);
  await page.keyboard.press('Control+b');
  assert.equal((await editorState(page)).value, 'abc');
  await page.keyboard.type('!');
  assert.equal((await storedNote(page, 'doc')).body, '!');
  await context.close();
});

test('an error from the module is shown and leaves the note unchanged', async () => {
  const init = () => Object.defineProperty(window, 'OrvaneFormatting', {
    get: () => ({ change() { throw new RangeError('Invalid text selection'); } }),
    set: () => {},
  });
  const { page, context } = await openApp(env, { stored: doc('abc'), init });
  await select(page, 1, 2);
  await page.click('[data-format="italic"]');
  await expectToast(page, 'Formatting failed: Invalid text selection');
  assert.equal((await editorState(page)).value, 'abc');
  const saved = await storedNote(page, 'doc');
  assert.equal(saved.body, 'abc');
  assert.deepEqual(saved.history, []);
  await context.close();
});

test('Tab and Shift+Tab put four spaces in place of the selection and keep the focus', async () => {
  const { page, context } = await openApp(env, { stored: doc('one\ntwo\nthree\nfour') });
  await select(page, 0, 13);
  await page.keyboard.press('Tab');
  let state = await editorState(page);
  assert.deepEqual([state.value, state.start, state.end, state.focused], ['    \nfour', 4, 4, true]);
  await page.keyboard.press('Shift+Tab');
  state = await editorState(page);
  assert.deepEqual([state.value, state.start, state.focused], ['        \nfour', 8, true]);
  assert.equal((await storedNote(page, 'doc')).body, '        \nfour');
  await context.close();
});

test('Ctrl+B and Ctrl+I format only while the text area has the focus', async () => {
  const { page, context } = await openApp(env, { stored: doc('word') });
  await select(page, 0, 4);
  await page.keyboard.press('Control+b');
  assert.deepEqual(await editorState(page), { value: '**word**', start: 2, end: 6, focused: true });
  await page.keyboard.press('Control+Shift+I');
  assert.equal((await editorState(page)).value, '***word***');
  await page.focus('#noteTitle');
  await page.keyboard.press('Control+b');
  await page.keyboard.press('Control+i');
  const saved = await storedNote(page, 'doc');
  assert.deepEqual([saved.title, saved.body], ['Doc', '***word***']);
  await context.close();
});

test('the timestamp goes in at the caret in the browser locale', async () => {
  const time = Date.UTC(2024, 2, 5, 14, 30, 15);
  const { page, context } = await openApp(env, { stored: doc('ab'), time });
  await page.click('[data-mode="split"]');
  await select(page, 1, 1);
  await page.click('#insertDateBtn');
  const stamp = await page.evaluate((t) => new Date(t).toLocaleString(), time);
  assert.equal(stamp, '3/5/2024, 2:30:15 PM');
  const state = await editorState(page);
  assert.deepEqual(state, { value: `a${stamp}b`, start: 1 + stamp.length, end: 1 + stamp.length, focused: true });
  assert.equal(await page.getAttribute('#writingContainer', 'class'), 'writing-container mode-write');
  const saved = await storedNote(page, 'doc');
  assert.equal(saved.body, `a${stamp}b`);
  assert.equal(saved.updatedAt, time);
  await context.close();
});

test('titles are kept to 300 characters and an empty one reads Untitled', async () => {
  const { page, context } = await openApp(env, { stored: doc('') });
  for (const [typed, kept] of [['t'.repeat(300), 300], ['u'.repeat(301), 300], ['v'.repeat(310), 300], ['', 0]]) {
    await setTitleText(page, typed);
    assert.equal((await storedNote(page, 'doc')).title, typed.slice(0, kept));
  }
  assert.equal(await page.textContent('#breadcrumbTitle'), 'Untitled');
  // The field itself refuses more when the user pastes.
  await page.focus('#noteTitle');
  await page.keyboard.insertText('w'.repeat(310));
  assert.equal((await page.inputValue('#noteTitle')).length, 300);
  await setTitleText(page, 'Plans');
  assert.equal(await page.textContent('#breadcrumbTitle'), 'Plans');
  assert.equal(await page.textContent('.note-card.active .note-card-title'), 'Plans');
  const ws = await stored(page);
  assert.equal(ws.notes[0].title, 'Plans');
  await context.close();
});
