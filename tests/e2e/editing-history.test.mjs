// Version history in Chromium with a fixed clock: when checkpoints are taken,
// their bounds, the dialog and restoring. The rules themselves, and the
// cleaning of stored histories, are tested without a page in tests/web.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup } from './harness.mjs';
import {
  openApp, note, workspace, stored, storedNote, expectToast, setBodyText, toastText,
} from './editing-helpers.mjs';

let env;
before(async () => { env = await setup(); });
after(async () => { await env?.close(); });

const T0 = Date.UTC(2024, 0, 10, 9, 0, 0);
const MIN3 = 180000;
const TOO_LARGE = 'This version matches your latest checkpoint, or is too large.';
const RESTORE_QUESTION = 'Restore this earlier version? Your current note will be saved as another checkpoint first.';

const entry = (at, title, body) => ({ at, title, body });

async function rows(page) {
  return page.$$eval('#historyList .history-item', (items) => items.map((item) => ({
    title: item.querySelector('strong').textContent,
    details: item.querySelector('small').textContent,
    button: item.querySelector('button').textContent,
  })));
}

async function saveVersion(page) {
  await page.click('#saveCheckpointBtn');
  return toastText(page);
}

test('checkpoints come at the first change and then at most once per three minutes', async () => {
  const { page, context, errors } = await openApp(env, { time: T0 });
  await page.click('#newNote');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'noteTitle');
  // The first keystroke records the blank note as it was made.
  await page.keyboard.type('P');
  let saved = (await stored(page)).notes.at(-1);
  assert.deepEqual(saved.history, [entry(T0, 'Untitled note', '')]);

  await page.click('#editor');
  const typeAt = async (offset, ch) => {
    await page.clock.setFixedTime(T0 + offset);
    await page.keyboard.type(ch);
  };
  await typeAt(1000, 'a');
  await typeAt(MIN3 - 1, 'b');
  saved = (await stored(page)).notes.at(-1);
  assert.equal(saved.history.length, 1, 'one millisecond short of three minutes takes none');
  await typeAt(MIN3, 'c');
  // Then ten minutes of steady typing, a key every 30 seconds.
  for (let t = MIN3 + 30000; t <= MIN3 + 600000; t += 30000) await typeAt(t, 'x');
  saved = (await stored(page)).notes.at(-1);
  assert.deepEqual(saved.history.map((h) => h.at - T0), [0, MIN3, 2 * MIN3, 3 * MIN3, 4 * MIN3]);
  // Each holds the note as it was before the keystroke that took it.
  assert.deepEqual(saved.history.slice(0, 3).map((h) => [h.title, h.body]),
    [['Untitled note', ''], ['P', 'ab'], ['P', 'abc' + 'x'.repeat(5)]]);

  await page.click('#historyBtn');
  const shown = await rows(page);
  assert.equal(shown.length, 5);
  assert.deepEqual(shown.map((r) => r.title), ['P', 'P', 'P', 'P', 'Untitled note']);
  assert.ok(shown.every((r) => r.button === 'Restore'));
  assert.deepEqual(errors, []);
  await context.close();
});

test('saving a version by hand: refused when unchanged, accepted after any change', async () => {
  const n = note({ id: 'h', title: 'T', body: 'one', updatedAt: T0 - 5000, history: [entry(T0 - 1000, 'T', 'zero')] });
  const { page, context } = await openApp(env, { stored: workspace([n]), time: T0 });
  await page.click('#historyBtn');
  assert.equal(await saveVersion(page), 'Local version saved.');
  let saved = await storedNote(page, 'h');
  assert.deepEqual(saved.history.at(-1), entry(T0, 'T', 'one'));
  assert.equal(saved.updatedAt, T0 - 5000, 'a manual checkpoint does not stamp the note');
  assert.equal((await rows(page)).length, 2);

  await page.evaluate(() => { document.getElementById('toast').textContent = ''; });
  assert.equal(await saveVersion(page), TOO_LARGE);
  assert.equal((await storedNote(page, 'h')).history.length, 2);

  await page.keyboard.press('Escape');
  await page.clock.setFixedTime(T0 + 1000);
  await setBodyText(page, 'one!');
  await page.click('#historyBtn');
  assert.equal(await saveVersion(page), 'Local version saved.');
  saved = await storedNote(page, 'h');
  assert.deepEqual(saved.history.map((h) => h.body), ['zero', 'one', 'one!']);
  assert.equal((await rows(page)).length, 3);
  await context.close();
});

test('an empty history says so, and a one-word entry reads "1 words"', async () => {
  const a = note({ id: 'a', title: '', body: 'x', history: [] });
  const b = note({ id: 'b', title: '', body: 'y', history: [entry(T0 - 60000, '', 'word')] });
  const { page, context } = await openApp(env, { stored: workspace([a, b]), time: T0 });
  await page.click('#historyBtn');
  assert.equal(await page.textContent('#historyList'),
    'No earlier versions yet. A checkpoint is created before editing, or you can save one manually.');
  assert.equal(await page.getAttribute('#historyList p', 'class'), 'small-muted');
  await page.keyboard.press('Escape');
  await page.click('.note-card:nth-child(2)');
  await page.click('#historyBtn');
  const stamp = await page.evaluate((t) => new Date(t).toLocaleString(), T0 - 60000);
  assert.deepEqual(await rows(page), [{ title: 'Untitled note', details: `${stamp} · 1 words`, button: 'Restore' }]);
  await context.close();
});

test('a history keeps at most 15 checkpoints', async () => {
  // 14 old checkpoints, the newest a second old, so typing takes none on its own.
  const history = Array.from({ length: 14 }, (_, i) => entry(T0 - 100000 + i, 'T', 'v' + i));
  history[13].at = T0 - 1000;
  const n = note({ id: 'h', title: 'T', body: 'now', history });
  const { page, context } = await openApp(env, { stored: workspace([n]), time: T0 });
  await page.click('#historyBtn');
  await saveVersion(page);
  let saved = await storedNote(page, 'h');
  assert.equal(saved.history.length, 15);
  assert.equal(saved.history[0].body, 'v0', 'the 15th keeps the oldest');
  await page.keyboard.press('Escape');
  await setBodyText(page, 'later');
  await page.click('#historyBtn');
  await saveVersion(page);
  saved = await storedNote(page, 'h');
  assert.equal(saved.history.length, 15);
  assert.deepEqual([saved.history[0].body, saved.history[14].body], ['v1', 'later'], 'the 16th removes the oldest');
  assert.equal((await rows(page)).length, 15);
  await context.close();
});

test('checkpoint bodies: 500,000 characters each and 2,500,000 in all', async () => {
  const big = (ch, n = 500000) => ch.repeat(n);
  const history = ['a', 'b', 'c', 'd'].map((ch, i) => entry(T0 - 4000 + i, 'T', big(ch)));
  const n = note({ id: 'h', title: 'T', body: big('e'), history });
  const { page, context } = await openApp(env, { stored: workspace([n]), time: T0 });
  await page.click('#historyBtn');
  assert.equal(await saveVersion(page), 'Local version saved.');
  let saved = await storedNote(page, 'h');
  assert.deepEqual(saved.history.map((h) => [h.body[0], h.body.length]),
    [['a', 500000], ['b', 500000], ['c', 500000], ['d', 500000], ['e', 500000]], 'exactly 2,500,000 stays');
  await page.keyboard.press('Escape');

  await setBodyText(page, big('f'));
  await page.click('#historyBtn');
  assert.equal(await saveVersion(page), 'Local version saved.');
  saved = await storedNote(page, 'h');
  assert.deepEqual(saved.history.map((h) => h.body[0]), ['b', 'c', 'd', 'e', 'f'], 'one more pushes out the oldest');
  await page.keyboard.press('Escape');

  await setBodyText(page, big('g', 500001));
  await page.click('#historyBtn');
  assert.equal(await saveVersion(page), TOO_LARGE);
  saved = await storedNote(page, 'h');
  assert.equal(saved.history.length, 5);
  assert.equal(saved.body.length, 500001, 'the large body itself is kept in the note');
  // Automatic capture passes over it silently too.
  await page.keyboard.press('Escape');
  await page.clock.setFixedTime(T0 + 10 * MIN3);
  await setBodyText(page, big('g', 500001) + '!');
  assert.deepEqual((await storedNote(page, 'h')).history.map((h) => h.body[0]), ['b', 'c', 'd', 'e', 'f']);
  await context.close();
});

test('restoring a version: declined changes nothing, accepted keeps the current version first', async () => {
  const history = [entry(T0 - 3000, 'First', 'one'), entry(T0 - 2000, 'Second', 'two two')];
  const n = note({ id: 'h', title: 'Now', body: 'current', updatedAt: T0 - 9000, history });
  const { page, context, dialogs } = await openApp(env, { stored: workspace([n]), time: T0 });
  await page.click('#historyBtn');
  assert.deepEqual((await rows(page)).map((r) => r.title), ['Second', 'First']);
  const before = await storedNote(page, 'h');

  dialogs.answer({ accept: false });
  await page.click('#historyList .history-item:nth-child(2) button');
  assert.equal(dialogs.seen.at(-1).message, RESTORE_QUESTION);
  assert.deepEqual(await storedNote(page, 'h'), before);
  assert.equal(await page.inputValue('#editor'), 'current');

  dialogs.answer({ accept: true });
  await page.click('#historyList .history-item:nth-child(2) button');
  await expectToast(page, 'Earlier version restored.');
  const saved = await storedNote(page, 'h');
  assert.deepEqual([saved.title, saved.body, saved.updatedAt], ['First', 'one', T0]);
  assert.deepEqual(saved.history, [...history, entry(T0, 'Now', 'current')]);
  assert.equal(await page.inputValue('#editor'), 'one');
  assert.equal(await page.inputValue('#noteTitle'), 'First');
  assert.ok(await page.evaluate(() => document.getElementById('historyDialog').open), 'the dialog stays open');
  assert.deepEqual((await rows(page)).map((r) => r.title), ['Now', 'Second', 'First']);
  await context.close();
});

test('restoring while the note equals its newest checkpoint adds none but still stamps the note', async () => {
  const history = [entry(T0 - 3000, 'Old', 'old text'), entry(T0 - 2000, 'Now', 'current')];
  const n = note({ id: 'h', title: 'Now', body: 'current', updatedAt: T0 - 9000, history });
  const { page, context, dialogs } = await openApp(env, { stored: workspace([n]), time: T0 });
  await page.click('#historyBtn');
  dialogs.answer({ accept: true });
  await page.click('#historyList .history-item:nth-child(2) button');
  await expectToast(page, 'Earlier version restored.');
  const saved = await storedNote(page, 'h');
  assert.deepEqual([saved.title, saved.body, saved.updatedAt], ['Old', 'old text', T0]);
  assert.deepEqual(saved.history, history);
  await context.close();
});

test('restoring the oldest of 15 pushes it out of the list yet still restores it', async () => {
  const history = Array.from({ length: 15 }, (_, i) => entry(T0 - 100000 + i, 'V' + i, 'body ' + i));
  const n = note({ id: 'h', title: 'Current', body: 'current', history });
  const { page, context, dialogs } = await openApp(env, { stored: workspace([n]), time: T0 });
  await page.click('#historyBtn');
  dialogs.answer({ accept: true });
  await page.click('#historyList .history-item:nth-child(15) button');
  await expectToast(page, 'Earlier version restored.');
  const saved = await storedNote(page, 'h');
  assert.deepEqual([saved.title, saved.body], ['V0', 'body 0']);
  assert.equal(saved.history.length, 15);
  assert.deepEqual([saved.history[0].title, saved.history[14].title], ['V1', 'Current']);
  const shown = (await rows(page)).map((r) => r.title);
  assert.equal(shown.length, 15);
  assert.ok(!shown.includes('V0'));
  await context.close();
});

test('a current body too large to keep is never replaced by a restore', async () => {
  const history = [entry(T0 - 2000, 'Old', 'old text')];
  for (const [length, allowed] of [[500000, true], [500001, false]]) {
    const n = note({ id: 'h', title: 'Big', body: 'z'.repeat(length), history });
    const { page, context, dialogs } = await openApp(env, { stored: workspace([n]), time: T0 });
    await page.click('#historyBtn');
    dialogs.answer({ accept: true });
    await page.click('#historyList .history-item button');
    await expectToast(page, allowed ? 'Earlier version restored.'
      : 'This note is too large to keep as a checkpoint. Export or copy it first, shorten it, then restore.');
    const saved = await storedNote(page, 'h');
    if (allowed) {
      assert.equal(saved.body, 'old text');
      assert.equal(saved.history.at(-1).body.length, 500000, 'the current body became a checkpoint first');
    } else {
      assert.equal(dialogs.seen.length, 0, 'no confirmation is offered');
      assert.deepEqual([saved.title, saved.body.length, saved.history], ['Big', 500001, history]);
      assert.equal((await page.inputValue('#editor')).length, 500001);
    }
    await context.close();
  }
});
