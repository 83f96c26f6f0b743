// Editor preferences, go to line, find / replace and focus mode in Chromium.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup } from './harness.mjs';
import {
  openApp, note, workspace, stored, storedNote, expectToast, select, editorState, setBodyText, PREFS_KEY,
} from './editing-helpers.mjs';

let env;
before(async () => { env = await setup(); });
after(async () => { await env?.close(); });

const doc = (body, fields = {}) => workspace([note({ id: 'doc', title: 'Doc', body, ...fields })]);

// What the page shows of the preferences.
async function shownPrefs(page) {
  return page.evaluate(() => {
    const editor = document.getElementById('editor');
    const gutter = document.getElementById('editorLineNumbers');
    return {
      editorSize: editor.style.fontSize,
      gutterSize: gutter.style.fontSize,
      wrap: editor.wrap,
      gutter: !gutter.hidden,
      layout: editor.parentElement.classList.contains('with-line-numbers'),
      select: document.getElementById('fontSizeSelect').value,
      wrapBox: document.getElementById('wrapLinesToggle').checked,
      numbersBox: document.getElementById('lineNumbersToggle').checked,
    };
  });
}

const storedPrefs = (page) => page.evaluate((key) => JSON.parse(localStorage.getItem(key)), PREFS_KEY);

test('stored preferences are brought into range when applied', async () => {
  const cases = [
    // stored text, size shown, wrap, gutter
    [undefined, '14px', 'soft', false],
    ['{"fontSize":15}', '14px', 'soft', false],
    ['{"fontSize":"18"}', '18px', 'soft', false],
    ['{"fontSize":22,"wrap":"no"}', '22px', 'soft', false],
    ['{"fontSize":23,"wrap":false}', '14px', 'off', false],
    ['{"lineNumbers":true,"wrap":true}', '14px', 'off', true],
    ['{"lineNumbers":1}', '14px', 'off', true],
    ['not json', '14px', 'soft', false],
    ['[16]', '14px', 'soft', false],
  ];
  for (const [prefs, size, wrap, gutter] of cases) {
    const { page, context } = await openApp(env, { stored: doc('a\nb\nc'), prefs });
    const shown = await shownPrefs(page);
    assert.deepEqual(
      [shown.editorSize, shown.gutterSize, shown.wrap, shown.gutter, shown.layout, shown.select, shown.wrapBox, shown.numbersBox],
      [size, size, wrap, gutter, gutter, size.replace('px', ''), wrap === 'soft', gutter], String(prefs));
    if (gutter) assert.equal(await page.textContent('#editorLineNumbers'), '1\n2\n3');
    await context.close();
  }
});

test('the controls store a normalised record and keep wrapping and numbers apart', async () => {
  const { page, context } = await openApp(env, { stored: doc('a\nb\nc\n'), prefs: '{"lineNumbers":true,"wrap":true,"extra":"kept"}' });
  await page.click('#settingsBtn');
  await page.selectOption('#fontSizeSelect', '20');
  assert.deepEqual(await storedPrefs(page), { fontSize: 20, wrap: false, lineNumbers: true, extra: 'kept' });
  assert.equal(await page.textContent('#editorLineNumbers'), '1\n2\n3\n4', 'a final line feed starts one more line');

  await page.uncheck('#lineNumbersToggle');
  let shown = await shownPrefs(page);
  assert.deepEqual([shown.gutter, shown.wrapBox, shown.wrap], [false, false, 'off'], 'wrapping stays off');
  assert.deepEqual(await storedPrefs(page), { fontSize: 20, wrap: false, lineNumbers: false, extra: 'kept' });

  await page.check('#lineNumbersToggle');
  await page.check('#wrapLinesToggle');
  shown = await shownPrefs(page);
  assert.deepEqual([shown.gutter, shown.numbersBox, shown.wrap, shown.editorSize], [false, false, 'soft', '20px']);
  assert.deepEqual(await storedPrefs(page), { fontSize: 20, wrap: true, lineNumbers: false, extra: 'kept' });
  // The preferences are not part of the workspace.
  assert.equal('fontSize' in (await stored(page)), false);
  await context.close();
});

test('a preference write that fails is reported and still applies to the page', async () => {
  const { page, context } = await openApp(env, { stored: doc('x'), failPrefsWrite: true });
  await page.click('#settingsBtn');
  await page.selectOption('#fontSizeSelect', '18');
  await expectToast(page, 'Editor settings could not be saved in this browser.');
  assert.equal((await shownPrefs(page)).editorSize, '18px');
  assert.equal(await storedPrefs(page), null);
  await context.close();
});

test('the gutter follows the text area while scrolling', async () => {
  const body = Array.from({ length: 200 }, (_, i) => 'line ' + (i + 1)).join('\n');
  const { page, context } = await openApp(env, { stored: doc(body), prefs: '{"lineNumbers":true}' });
  await page.evaluate(() => {
    const editor = document.getElementById('editor');
    editor.scrollTop = 500;
    editor.dispatchEvent(new Event('scroll'));
  });
  const tops = await page.evaluate(() => [document.getElementById('editor').scrollTop, document.getElementById('editorLineNumbers').scrollTop]);
  assert.ok(tops[0] > 0);
  assert.equal(tops[1], tops[0]);
  await context.close();
});

test('go to line accepts only an existing line number', async () => {
  const body = ['one', 'two', 'three', 'four', 'five', 'six', 'seven'].join('\n');
  const { page, context, dialogs } = await openApp(env, { stored: doc(body) });
  await select(page, 2, 2);
  await page.click('[data-mode="preview"]');
  for (const answer of ['7.0', '+7', '0', '8', '', 'seven', '-1']) {
    await page.evaluate(() => { document.getElementById('toast').textContent = ''; });
    dialogs.answer({ accept: true, text: answer });
    await page.click('#gotoLineBtn');
    await expectToast(page, 'Choose an existing line number.');
    assert.equal((await editorState(page)).start, 2, `answer ${JSON.stringify(answer)} moves nothing`);
  }
  assert.equal(dialogs.seen[0].message, 'Go to which line? (1 to 7)');
  assert.equal(dialogs.seen[0].type, 'prompt');

  // Cancelling says nothing and moves nothing.
  await page.evaluate(() => { document.getElementById('toast').textContent = ''; });
  dialogs.answer({ accept: false });
  await page.click('#gotoLineBtn');
  assert.equal(await page.textContent('#toast'), '');
  assert.equal((await editorState(page)).start, 2);

  for (const [answer, offset] of [[' 7 ', 28], ['1', 0], ['03', 8]]) {
    dialogs.answer({ accept: true, text: answer });
    await page.click('#gotoLineBtn');
    const state = await editorState(page);
    assert.deepEqual([state.start, state.end, state.focused], [offset, offset, true], `line ${answer}`);
    assert.equal(await page.getAttribute('#writingContainer', 'class'), 'writing-container mode-write');
  }
  // Ctrl+G from anywhere asks too.
  await page.focus('#searchInput');
  dialogs.answer({ accept: true, text: '2' });
  await page.keyboard.press('Control+g');
  assert.equal((await editorState(page)).start, 4);
  assert.equal(dialogs.seen.length, 12);
  await context.close();
});

test('go to line scrolls the target to the third row and offers one line in an empty note', async () => {
  const body = Array.from({ length: 100 }, (_, i) => 'row ' + (i + 1)).join('\n');
  const { page, context, dialogs } = await openApp(env, { stored: workspace([note({ id: 'a', body }), note({ id: 'b', body: '' })]) });
  dialogs.answer({ accept: true, text: '40' });
  await page.click('#gotoLineBtn');
  const [top, lineHeight] = await page.evaluate(() => {
    const editor = document.getElementById('editor');
    const height = parseFloat(getComputedStyle(editor).lineHeight);
    return [editor.scrollTop, Number.isNaN(height) ? 24 : height];
  });
  assert.ok(Math.abs(top - 37 * lineHeight) <= 1, `scrollTop ${top} for line height ${lineHeight}`);

  await page.click('.note-card:nth-child(2)');
  dialogs.answer({ accept: false });
  await page.click('#gotoLineBtn');
  assert.equal(dialogs.seen.at(-1).message, 'Go to which line? (1 to 1)');
  await context.close();
});

test('find next walks through matches without regard to case and wraps round', async () => {
  const cases = [
    ['ab Ab aB', 'AB', [0, 3, 6, 0]],
    ['aaaa', 'aa', [0, 2, 0]],
  ];
  for (const [body, wanted, starts] of cases) {
    const { page, context } = await openApp(env, { stored: doc(body) });
    await page.click('#findBtn');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'findText');
    await page.fill('#findText', wanted);
    for (const start of starts) {
      await page.click('#findNextBtn');
      const state = await editorState(page);
      assert.deepEqual([state.start, state.end], [start, start + wanted.length], `${wanted} in ${body}`);
      assert.equal(await page.textContent('#findCount'), 'Found match at character ' + (start + 1));
    }
    // Reopening the dialog starts again from the top.
    await page.keyboard.press('Escape');
    await page.click('#findBtn');
    await page.click('#findNextBtn');
    assert.equal((await editorState(page)).start, 0);
    await context.close();
  }
});

test('find next reports a missing text and an empty find text does nothing', async () => {
  const { page, context } = await openApp(env, { stored: doc('hello there') });
  await page.click('#findBtn');
  await page.click('#findNextBtn');
  assert.equal(await page.textContent('#findCount'), 'Search your current note.');
  await page.fill('#findText', 'there');
  await page.click('#findNextBtn');
  await page.fill('#findText', 'zzz');
  await page.click('#findNextBtn');
  assert.equal(await page.textContent('#findCount'), 'No matches found');
  // The position was kept: searching "e" continues after "there" and wraps to the first "e".
  await page.fill('#findText', 'e');
  await page.click('#findNextBtn');
  assert.equal((await editorState(page)).start, 1);
  await context.close();
});

test('replace all is literal, case-blind, checkpoints first and stamps the note', async () => {
  const T0 = Date.UTC(2024, 4, 1, 12, 0, 0);
  const history = [{ at: T0 - 1000, title: 'Doc', body: 'older' }];
  const { page, context } = await openApp(env, { stored: doc('abc a.c A.C', { history, updatedAt: T0 - 9000 }), time: T0 });
  await page.click('#findBtn');
  await page.fill('#findText', 'a.c');
  await page.fill('#replaceText', '$&');
  await page.click('#replaceAllBtn');
  assert.equal(await page.textContent('#findCount'), 'Replaced 2 matches.');
  await expectToast(page, '2 replacements made.');
  assert.equal(await page.inputValue('#editor'), 'abc $& $&');
  let saved = await storedNote(page, 'doc');
  assert.equal(saved.body, 'abc $& $&');
  assert.deepEqual(saved.history.map((h) => h.body), ['older', 'abc a.c A.C'], 'forced checkpoint though the last is recent');

  await page.clock.setFixedTime(T0 + 5000);
  await page.fill('#findText', 'zzz');
  await page.click('#replaceAllBtn');
  assert.equal(await page.textContent('#findCount'), 'Replaced 0 matches.');
  await expectToast(page, '0 replacements made.');
  saved = await storedNote(page, 'doc');
  assert.deepEqual([saved.body, saved.updatedAt, saved.history.length], ['abc $& $&', T0 + 5000, 3]);

  // Overlapping matches are replaced left to right without overlap.
  await setBodyText(page, 'aaaaa');
  await page.fill('#findText', 'AA');
  await page.fill('#replaceText', 'b');
  await page.click('#replaceAllBtn');
  assert.equal(await page.inputValue('#editor'), 'bba');
  await context.close();
});

test('focus mode toggles with its button only', async () => {
  const { page, context } = await openApp(env, { stored: doc('x') });
  await page.click('#focusBtn');
  assert.equal(await page.evaluate(() => document.getElementById('shell').classList.contains('focus-mode')), true);
  await expectToast(page, 'Focus mode enabled');
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.getElementById('shell').classList.contains('focus-mode')), true);
  await page.click('#focusBtn');
  assert.equal(await page.evaluate(() => document.getElementById('shell').classList.contains('focus-mode')), false);
  await expectToast(page, 'Focus mode closed');
  await context.close();
});
