// Start-up and save times of the editor with a large stored workspace, beside
// the same figures for a one-note workspace measured in the same run.
//
//   node bench/editor/boot.mjs            (ORVANE_BIN: server binary, ORVANE_CHROMIUM: browser)
//
// "First drawing": from the start of navigation until start-up has drawn the
// stored workspace (the moment its window hooks are published). "Save": one
// forced write of the whole workspace through the update hook.
import { chromium } from 'playwright-core';
import { startServer } from '../../tests/support/server.mjs';
import { seedWorkspace } from './workload.mjs';

const RUNS = Number(process.env.RUNS || 7);
const NOTES = Number(process.env.NOTES || 10000);
const CHROMIUM = process.env.ORVANE_CHROMIUM || '/usr/bin/chromium';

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
        Object.defineProperty(window, 'OrvaneNotepadNoteCount', { value, writable: true, configurable: true });
      },
    });
  });
  const boots = [];
  const paints = [];
  for (let i = 0; i < RUNS; i += 1) {
    await page.goto(origin + '/app/');
    await page.waitForFunction(() => window.__drawnAt !== undefined, null, { timeout: 60000 });
    const t = await page.evaluate(() => ({ drawn: window.__drawnAt, paint: (performance.getEntriesByName('first-contentful-paint')[0] || {}).startTime }));
    boots.push(t.drawn);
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
  await context.close();
  return { count, boot: median(boots), paint: paints.length ? median(paints) : NaN, save: median(saves) };
}

const server = await startServer();
const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: ['--no-sandbox', '--disable-gpu', '--no-first-run'] });
try {
  const origin = `http://localhost:${server.port}`;
  const large = await measure(browser, origin, makeWorkspace(NOTES));
  const small = await measure(browser, origin, makeWorkspace(1));
  const row = (name, r) => `${name.padEnd(22)} ${String(r.count).padStart(6)} ${r.paint.toFixed(1).padStart(14)} ${r.boot.toFixed(1).padStart(15)} ${r.save.toFixed(1).padStart(11)}`;
  console.log(`medians of ${RUNS} runs, headless Chromium, ms`);
  console.log(`${'workspace'.padEnd(22)} ${'notes'.padStart(6)} ${'first paint'.padStart(14)} ${'first drawing'.padStart(15)} ${'one save'.padStart(11)}`);
  console.log(row(`${NOTES} notes of ~1 KB`, large));
  console.log(row('one note (peer)', small));
  console.log(`large/peer: first drawing ${(large.boot / small.boot).toFixed(1)}x, save ${(large.save / small.save).toFixed(1)}x`);
  console.log(`limits: first drawing <= 300 ms ${large.boot <= 300 ? 'met' : 'NOT met'}, save <= 100 ms ${large.save <= 100 ? 'met' : 'NOT met'}`);
} finally {
  await browser.close();
  await server.stop();
}
