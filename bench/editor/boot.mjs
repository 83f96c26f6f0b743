// Start-up and save times of the editor with a large stored workspace, beside
// the same figures for a one-note workspace measured in the same run.
//
//   node bench/editor/boot.mjs            (ORVANE_BIN: server binary, ORVANE_CHROMIUM: browser)
//
// ORVANE_BIN_BEFORE names a second build (an earlier version of the editor):
// the large workspace is then measured with both, taking turns, so a change
// is seen beside its own before in the same run.
//
// "Drawn": from the start of navigation until start-up has drawn the stored
// workspace into the page (the moment its window hooks are published).
// "On screen": until the browser has rendered the frame after that drawing
// (style, layout and paint included), which is what the user waits for.
// "Save": one forced write of the whole workspace through the update hook.
// Beside them, the floors the browser sets on this machine: a bare IndexedDB
// get and put of the same record, outside the application.
import { chromium } from 'playwright-core';
import { startServer, BIN } from '../../tests/support/server.mjs';
import { seedWorkspace } from './workload.mjs';

const RUNS = Number(process.env.RUNS || 7);
const NOTES = Number(process.env.NOTES || 10000);
const CHROMIUM = process.env.ORVANE_CHROMIUM || '/usr/bin/chromium';
const BEFORE = process.env.ORVANE_BIN_BEFORE || null;

function median(values) {
  const s = [...values].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
}

function makeWorkspace(count) {
  const filler = 'Plain words of an ordinary note, written over several days and kept for later reading. ';
  const notes = [];
  for (let i = 0; i < count; i += 1) {
    const body = `# Note ${i}\n\n` + filler.repeat(11).slice(0, 1000 - 12);
    notes.push({
      id: `note-${i}`, title: `Note number ${i}`, body, folder: ['Personal', 'Work', 'Ideas'][i % 3], tags: i % 5 ? [] : ['bench'],
      pinned: i === 0, starred: false, trashed: false, history: [], createdAt: 1700000000000 + i, updatedAt: 1700000000000 + i,
    });
  }
  return { notes, folders: ['Personal', 'Work', 'Ideas'], selected: 'note-0', filter: 'all', sort: 'recent', theme: 'light' };
}

async function measure(browser, origin, data) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  // Seed the database from another page of the same origin, then open the editor.
  await seedWorkspace(page, origin, data);
  await context.addInitScript(() => {
    Object.defineProperty(window, 'OrvaneNotepadNoteCount', {
      configurable: true,
      set(value) {
        window.__drawnAt = performance.now();
        // The next frame's rendering runs after the rAF callbacks; a message
        // posted from there arrives once that frame is done.
        requestAnimationFrame(() => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => { window.__shownAt = performance.now(); };
          channel.port2.postMessage(0);
        });
        Object.defineProperty(window, 'OrvaneNotepadNoteCount', { value, writable: true, configurable: true });
      },
    });
  });
  const boots = [];
  const shows = [];
  const paints = [];
  for (let i = 0; i < RUNS; i += 1) {
    await page.goto(origin + '/app/');
    // Polled sparingly so the check itself takes little from the page it times.
    await page.waitForFunction(() => window.__shownAt !== undefined, null, { timeout: 60000, polling: 250 });
    const t = await page.evaluate(() => ({ drawn: window.__drawnAt, shown: window.__shownAt, paint: (performance.getEntriesByName('first-contentful-paint')[0] || {}).startTime }));
    boots.push(t.drawn);
    shows.push(t.shown);
    if (t.paint !== undefined) paints.push(t.paint);
  }
  const count = await page.evaluate(() => window.OrvaneNotepadNoteCount());
  const saves = [];
  for (let i = 0; i < RUNS; i += 1) {
    saves.push(await page.evaluate(async () => {
      const start = performance.now();
      await window.OrvaneNotepadBeforeUpdate();
      return performance.now() - start;
    }));
  }
  const floor = await page.evaluate(async (runs) => {
    const open = () => new Promise((resolve, reject) => {
      const request = indexedDB.open('orvane-notepad', 1);
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
    const finish = (tx) => new Promise((resolve, reject) => {
      tx.oncomplete = resolve;
      tx.onerror = () => reject(tx.error);
      tx.onabort = () => reject(tx.error);
    });
    const gets = [];
    const puts = [];
    for (let i = 0; i < runs; i += 1) {
      let start = performance.now();
      let db = await open();
      let tx = db.transaction('data', 'readonly');
      const request = tx.objectStore('data').get('orvane-notepad-workspace-v1');
      let value;
      request.onsuccess = () => { value = request.result; };
      await finish(tx);
      db.close();
      gets.push(performance.now() - start);
      start = performance.now();
      db = await open();
      tx = db.transaction('data', 'readwrite');
      tx.objectStore('data').put(value, 'orvane-notepad-workspace-v1');
      await finish(tx);
      db.close();
      puts.push(performance.now() - start);
    }
    return { gets, puts };
  }, RUNS);
  await context.close();
  return {
    count, boot: median(boots), shown: median(shows), paint: paints.length ? median(paints) : NaN, save: median(saves),
    get: median(floor.gets), put: median(floor.puts),
  };
}

const server = await startServer();
const earlier = BEFORE ? await startServer({ bin: BEFORE }) : null;
const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: ['--no-sandbox', '--disable-gpu', '--no-first-run'] });
try {
  const origin = `http://localhost:${server.port}`;
  let large;
  let before = null;
  if (earlier) {
    // Two turns each, alternating, so a drift in the machine's load falls on both.
    const turns = { before: [], after: [] };
    for (let turn = 0; turn < 2; turn += 1) {
      turns.before.push(await measure(browser, `http://localhost:${earlier.port}`, makeWorkspace(NOTES)));
      turns.after.push(await measure(browser, origin, makeWorkspace(NOTES)));
    }
    const mean = (rs) => Object.fromEntries(Object.keys(rs[0]).map((k) => [k, k === 'count' ? rs[0].count : (rs[0][k] + rs[1][k]) / 2]));
    before = mean(turns.before);
    large = mean(turns.after);
  } else {
    large = await measure(browser, origin, makeWorkspace(NOTES));
  }
  const small = await measure(browser, origin, makeWorkspace(1));
  const cell = (v, w) => v.toFixed(1).padStart(w);
  const row = (name, r) => `${name.padEnd(22)} ${String(r.count).padStart(6)} ${cell(r.paint, 12)} ${cell(r.boot, 9)} ${cell(r.shown, 10)} ${cell(r.save, 9)} ${cell(r.get, 9)} ${cell(r.put, 9)}`;
  console.log(`medians of ${RUNS} runs, headless Chromium, ms${before ? ' (before and this build: the mean of two alternating turns each)' : ''}`);
  console.log(`${'workspace'.padEnd(22)} ${'notes'.padStart(6)} ${'first paint'.padStart(12)} ${'drawn'.padStart(9)} ${'on screen'.padStart(10)} ${'one save'.padStart(9)} ${'bare get'.padStart(9)} ${'bare put'.padStart(9)}`);
  if (before) console.log(row(`${NOTES} notes, before`, before));
  console.log(row(`${NOTES} notes of ~1 KB`, large));
  console.log(row('one note (peer)', small));
  if (before) {
    console.log(`this build against before: on screen ${(large.shown - before.shown).toFixed(1)} ms, save ${(large.save - before.save).toFixed(1)} ms `
      + `(save beyond a bare put: before ${(before.save - before.put).toFixed(1)} ms, now ${(large.save - large.put).toFixed(1)} ms); `
      + `builds ${BEFORE} and ${BIN}`);
  }
  console.log(`large/peer: on screen ${(large.shown / small.shown).toFixed(1)}x, save ${(large.save / small.save).toFixed(1)}x`);
  console.log(`large, above the bare store: on screen ${(large.shown - large.get).toFixed(1)} ms after a bare get's time, save ${(large.save - large.put).toFixed(1)} ms beyond a bare put`);
  console.log(`limits: on screen <= 300 ms ${large.shown <= 300 ? 'met' : 'NOT met'}, save <= 100 ms ${large.save <= 100 ? 'met' : 'NOT met'}`);
} finally {
  await browser.close();
  await server.stop();
  await earlier?.stop();
}
