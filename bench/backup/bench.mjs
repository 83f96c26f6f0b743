// Backups in Chromium, each operation beside its floor measured in the same
// page and run: what the browser itself needs for the same bytes.
//
//   node bench/backup/bench.mjs        (ORVANE_BIN: server binary, ORVANE_CHROMIUM: browser, RUNS: 9)
//
// | Case                     | Subject                                  | Floor                                        | Goal   |
// | plain backup             | OrvaneBackup.create(notes, folders)      | JSON.stringify(document) + SHA-256 of it     | ≤ 1.5× |
// | verification             | JSON.parse(file) + OrvaneBackup.verify   | JSON.parse(file) + SHA-256 of its bytes      | ≤ 1.5× |
// | encrypted backup         | OrvaneBackupVault.encrypt(document)      | PBKDF2 (310,000) + AES-GCM of the payload    | ≤ 1.2× |
// | restore plan, 5k into 5k | OrvaneBackupMerge.plan                   | the same plan at 2.5k into 2.5k              | ≤ 2.2× |
// | restore plan, 20k → 20k  | the planner with its 10,000-note cap lifted | the same at 10k into 10k                  | ≤ 2.2× |
//
// The workload is 10,000 notes of about 1 KB. Subject and floor alternate
// within each run (the order flips every run), with a garbage collection
// before each timing; the figures are medians. Whole export paths of the
// editor (indented file text, download) join as further rows of CASES, with
// the same floors, once the editor runs them.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { startServer } from '../../tests/support/server.mjs';
import { markdownText } from '../editor/workload.mjs';

const RUNS = Number(process.env.RUNS || 9);
const NOTES = 10000;
const CHROMIUM = process.env.ORVANE_CHROMIUM || '/usr/bin/chromium';
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

const CASES = [
  { name: 'plain backup (create)', subject: 'create', floor: 'stringifyDigest', limit: 1.5 },
  { name: 'verification', subject: 'verify', floor: 'parseDigest', limit: 1.5 },
  { name: 'encrypted backup (encrypt)', subject: 'encrypt', floor: 'deriveSeal', limit: 1.2 },
  { name: 'restore plan 5k into 5k / 2.5k into 2.5k', subject: 'plan5k', floor: 'plan2k5', limit: 2.2 },
  { name: 'restore plan 20k into 20k / 10k into 10k', subject: 'plan20k', floor: 'plan10k', limit: 2.2 },
];

function makeNotes(count) {
  const bodies = Array.from({ length: 200 }, (_, i) => markdownText(1000, 11 + i));
  const base = Date.UTC(2025, 0, 1);
  return Array.from({ length: count }, (_, i) => ({
    id: `bench-${i}`, title: `Note ${i}`, body: bodies[i % bodies.length].slice(0, 990) + ` #${i}`,
    folder: ['Personal', 'Work', 'Ideas'][i % 3], tags: i % 4 ? [] : ['weekly'], pinned: i % 50 === 0, starred: i % 9 === 0,
    trashed: i % 31 === 0, history: [], createdAt: base + i * 60000, updatedAt: base + i * 90000,
  }));
}

// In the page: the inputs of every case, prepared outside the timings.
async function prepare({ notesText, folders, uncappedSource }) {
  const b = { folders, notes: JSON.parse(notesText), pass: 'bench passphrase 123' };
  b.doc = await window.OrvaneBackup.create(b.notes, b.folders);
  b.file = JSON.stringify(b.doc, null, 2);
  b.fileBytes = new TextEncoder().encode(b.file);
  b.payload = new TextEncoder().encode(JSON.stringify(b.doc));
  b.uncapped = (0, eval)(uncappedSource);

  // A restore workload: n notes in the workspace and n in the backup, of which
  // 4 in 10 are already there, 2 conflict, 3 are new and 1 has no id (half of
  // those already written). The backup is kept as text and parsed before each
  // timing, as a file would be.
  b.restore = {};
  for (const n of [2500, 5000, 10000, 20000]) {
    const current = [];
    const incoming = [];
    for (let i = 0; i < n; i += 1) {
      const source = b.notes[i % b.notes.length];
      const note = { ...source, id: `w${i}`, title: `${source.title} / ${i}`, body: `${source.body} / ${i}` };
      current.push(note);
      const kind = i % 10;
      if (kind < 4) incoming.push(note);
      else if (kind < 6) incoming.push({ ...note, body: `${note.body} (edited)` });
      else if (kind < 9) incoming.push({ ...note, id: `b${i}`, body: `${note.body} (new)` });
      else incoming.push({ ...note, id: undefined, body: i % 20 === 9 ? note.body : `${note.body} (loose)` });
    }
    b.restore[n] = { current, incomingText: JSON.stringify(incoming) };
  }
  window.__bench = b;
  return { bytes: new TextEncoder().encode(b.file).length };
}

// In the page: one timing of one named operation, in ms of the page's clock.
async function timeOne(name) {
  const b = window.__bench;
  const digest = (bytes) => crypto.subtle.digest('SHA-256', bytes);
  // The fastest UTF-8 conversion of a large text in Chromium, so a floor gets no head start from a slow one.
  const utf8 = (text) => {
    const buffer = new Uint8Array(text.length * 3);
    return buffer.subarray(0, new TextEncoder().encodeInto(text, buffer).written);
  };
  const plan = (api, n) => {
    const { current, incomingText } = b.restore[n];
    const incoming = JSON.parse(incomingText);
    const start = performance.now();
    const result = api.plan(current, incoming, b.folders, () => crypto.randomUUID());
    const ms = performance.now() - start;
    if (result.additions.length + result.skipped !== n) throw new Error('plan lost entries');
    return ms;
  };
  const run = {
    async create() {
      await window.OrvaneBackup.create(b.notes, b.folders);
    },
    async stringifyDigest() {
      await digest(utf8(JSON.stringify(b.doc)));
    },
    async verify() {
      const result = await window.OrvaneBackup.verify(JSON.parse(b.file));
      if (!result.verified) throw new Error('not verified');
    },
    async parseDigest() {
      JSON.parse(b.file);
      await digest(b.fileBytes);
    },
    async encrypt() {
      await window.OrvaneBackupVault.encrypt(b.doc, b.pass);
    },
    async deriveSeal() {
      const salt = crypto.getRandomValues(new Uint8Array(16));
      const iv = crypto.getRandomValues(new Uint8Array(12));
      const material = await crypto.subtle.importKey('raw', new TextEncoder().encode(b.pass), 'PBKDF2', false, ['deriveKey']);
      const key = await crypto.subtle.deriveKey({ name: 'PBKDF2', hash: 'SHA-256', salt, iterations: 310000 }, material,
        { name: 'AES-GCM', length: 256 }, false, ['encrypt']);
      await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, b.payload);
    },
  };
  const plans = {
    plan2k5: () => plan(window.OrvaneBackupMerge, 2500),
    plan5k: () => plan(window.OrvaneBackupMerge, 5000),
    plan10k: () => plan(b.uncapped, 10000),
    plan20k: () => plan(b.uncapped, 20000),
  };
  window.gc();
  if (plans[name]) return plans[name]();
  const start = performance.now();
  await run[name]();
  return performance.now() - start;
}

function median(values) {
  const s = [...values].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
}

// The planner as shipped except for its note cap, so that sizes above the cap can be timed.
function uncappedPlanner() {
  const source = readFileSync(path.join(root, 'web/assets/backup-merge.js'), 'utf8');
  const cap = 'var MAX_NOTES = 10000;';
  if (source.split(cap).length !== 2) throw new Error(`backup-merge.js no longer holds "${cap}" once; update the benchmark`);
  return `(function (window, module) {\n${source.replace(cap, 'var MAX_NOTES = Infinity;')}\nreturn window.OrvaneBackupMerge;\n})({}, undefined)`;
}

const server = await startServer();
const browser = await chromium.launch({
  executablePath: CHROMIUM, headless: true, args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--js-flags=--expose-gc'],
});
try {
  const context = await browser.newContext({ bypassCSP: true });
  const page = await context.newPage();
  await page.goto(`http://localhost:${server.port}/app/`);
  await page.waitForFunction(() => window.OrvaneBackup && window.OrvaneBackupVault && window.OrvaneBackupMerge);
  const notes = makeNotes(NOTES);
  const { bytes } = await page.evaluate(prepare, {
    notesText: JSON.stringify(notes), folders: ['Personal', 'Work', 'Ideas'], uncappedSource: uncappedPlanner(),
  });

  const times = CASES.map(() => ({ subject: [], floor: [] }));
  for (let r = 0; r < RUNS; r += 1) {
    for (const [i, c] of CASES.entries()) {
      const order = r % 2 ? ['floor', 'subject'] : ['subject', 'floor'];
      for (const side of order) times[i][side].push(await page.evaluate(timeOne, c[side]));
    }
  }

  console.log(`${RUNS} runs, headless Chromium, ${NOTES.toLocaleString('en-US')} notes of ~1 KB (backup file ${(bytes / 1048576).toFixed(1)} MiB), ms`);
  console.log('On a busy machine the fastest run of each side is the steadier comparison; the goal is judged on medians.');
  console.log(`${'case'.padEnd(42)} ${'subject'.padStart(9)} ${'floor'.padStart(9)} ${'ratio'.padStart(7)} ${'fastest'.padStart(8)}  goal`);
  let met = true;
  for (const [i, c] of CASES.entries()) {
    const s = median(times[i].subject);
    const f = median(times[i].floor);
    const ratio = s / f;
    const best = Math.min(...times[i].subject) / Math.min(...times[i].floor);
    met = met && ratio <= c.limit;
    console.log(`${c.name.padEnd(42)} ${s.toFixed(1).padStart(9)} ${f.toFixed(1).padStart(9)} ${ratio.toFixed(2).padStart(7)} ${best.toFixed(2).padStart(8)}  ≤ ${c.limit} ${ratio <= c.limit ? 'met' : 'NOT met'}`);
  }
  if (process.env.VERBOSE) console.log(JSON.stringify(times.map((t, i) => ({ case: CASES[i].name, ...t }))));
  process.exitCode = met ? 0 : 1;
  await context.close();
} finally {
  await browser.close();
  await server.stop();
}
