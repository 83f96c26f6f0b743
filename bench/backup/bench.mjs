// Backups in Chromium, each operation beside its floor measured in the same
// page and run: what the browser itself needs for the same bytes.
//
//   node bench/backup/bench.mjs        (ORVANE_BIN: server binary, ORVANE_CHROMIUM: browser, RUNS: 9, ONLY: part of a case's name)
//
// | Case                     | Subject                                  | Floor                                        | Goal   |
// | plain backup             | OrvaneBackup.create(notes, folders)      | JSON.stringify(document) + SHA-256 of it     | ≤ 1.5× |
// | verification             | JSON.parse(file) + OrvaneBackup.verify(document, file) | JSON.parse(file) + SHA-256 of the file       | ≤ 1.5× |
// | encrypted backup         | OrvaneBackupVault.encrypt(document)      | PBKDF2 (310,000) + AES-GCM of the payload    | ≤ 1.2× |
// | restore plan, 5k into 5k | OrvaneBackupMerge.plan                   | the same plan at 2.5k into 2.5k              | ≤ 2.2× |
// | restore plan, 20k → 20k  | the planner with its 10,000-note cap lifted | the same at 10k into 10k                  | ≤ 2.2× |
// | plain export, editor     | the export hook: backup() from the editor's own workspace to the download | as plain backup | ≤ 1.5× |
// | verification, editor     | a file chosen in "Verify .json" to the toast | reading the file + JSON.parse + SHA-256 | ≤ 1.5× |
// | encrypted export, editor | the passphrase dialog's submission to the backup announcement | as encrypted backup | ≤ 1.2× |
//
// The workload is 10,000 notes of about 1 KB, which are also the editor
// page's own workspace; the file starts as its bytes on both sides of the
// verification. Subject and floor alternate within each run (the order flips
// every run), with a garbage collection before each timing; the figures are
// medians, on the page's clock and in the renderer's CPU time.
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { startServer } from '../../tests/support/server.mjs';
import { markdownText, seedWorkspace } from '../editor/workload.mjs';

const RUNS = Number(process.env.RUNS || 9);
const NOTES = 10000;
const CHROMIUM = process.env.ORVANE_CHROMIUM || '/usr/bin/chromium';
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

const ALL_CASES = [
  { name: 'plain backup (create)', subject: 'create', floor: 'stringifyDigest', limit: 1.5 },
  { name: 'verification', subject: 'verify', floor: 'parseDigest', limit: 1.5 },
  { name: 'encrypted backup (encrypt)', subject: 'encrypt', floor: 'deriveSeal', limit: 1.2 },
  { name: 'restore plan 5k into 5k / 2.5k into 2.5k', subject: 'plan5k', floor: 'plan2k5', limit: 2.2 },
  { name: 'restore plan 20k into 20k / 10k into 10k', subject: 'plan20k', floor: 'plan10k', limit: 2.2 },
  { name: 'plain export, editor (backup())', subject: 'exportBackup', floor: 'stringifyDigest', limit: 1.5 },
  { name: 'verification, editor (Verify .json)', subject: 'verifyChosen', floor: 'readParseDigest', limit: 1.5 },
  { name: 'encrypted export, editor (dialog to file)', subject: 'exportEncrypted', floor: 'deriveSeal', limit: 1.2 },
];

// ONLY=text keeps the cases whose name contains it.
const CASES = ALL_CASES.filter((c) => !process.env.ONLY || c.name.includes(process.env.ONLY));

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
  b.chosen = new File([b.fileBytes], 'orvane-notepad-backup.json', { type: 'application/json' });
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

// In the page, before a timing: the bytes that verification may compact in place.
function handOver(name) {
  if (name === 'verify') window.__bench.handed = window.__bench.fileBytes.slice();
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
    // Both sides start from the file's bytes, as a chosen file does. The
    // editor hands verification those bytes, which it compacts in place, so
    // it gets a copy of its own (`handOver`, outside the timing).
    async verify() {
      const result = await window.OrvaneBackup.verify(JSON.parse(new TextDecoder().decode(b.handed)), b.handed);
      if (!result.verified) throw new Error('not verified');
    },
    async parseDigest() {
      JSON.parse(new TextDecoder().decode(b.fileBytes));
      await digest(b.fileBytes);
    },
    async encrypt() {
      await window.OrvaneBackupVault.encrypt(b.doc, b.pass);
    },
    async readParseDigest() {
      JSON.parse(await b.chosen.text());
      await digest(new Uint8Array(await b.chosen.arrayBuffer()));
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
  if (plans[name]) return plans[name]();
  // The editor's own paths, each timed to the moment it announces its end.
  const announced = () => new Promise((resolve) => window.addEventListener('orvane-backup-requested', (e) => resolve(e.timeStamp), { once: true }));
  const toastSet = () => new Promise((resolve) => {
    const observer = new MutationObserver(() => {
      observer.disconnect();
      resolve(performance.now());
    });
    observer.observe(document.getElementById('toast'), { childList: true });
  });
  const editor = {
    async exportBackup() {
      const end = announced();
      const start = performance.now();
      await window.OrvaneNotepadExportBackup();
      return (await end) - start;
    },
    async verifyChosen() {
      const input = document.getElementById('verifyBackupFile');
      const list = new DataTransfer();
      list.items.add(b.chosen);
      input.files = list.files;
      const end = toastSet();
      const start = performance.now();
      input.dispatchEvent(new Event('change'));
      const ms = (await end) - start;
      const shown = document.getElementById('toast').textContent;
      if (!shown.startsWith('Backup integrity verified: 10000 notes')) throw new Error(shown);
      return ms;
    },
    async exportEncrypted() {
      document.getElementById('encryptedBackupBtn').click();
      document.getElementById('vaultPassphrase').value = b.pass;
      document.getElementById('vaultConfirm').value = b.pass;
      const end = announced();
      const start = performance.now();
      document.getElementById('vaultForm').dispatchEvent(new Event('submit', { cancelable: true }));
      return (await end) - start;
    },
  };
  if (editor[name]) return editor[name]();
  const start = performance.now();
  await run[name]();
  return performance.now() - start;
}

// CPU time of the renderer processes of the browser whose profile is `profile`:
// every thread (the page's, the crypto and garbage-collection workers), in ns.
// Unlike the page's clock it hardly grows while the process waits for a core.
function procText(file) {
  try {
    return readFileSync(file, 'utf8');
  } catch (e) {
    return '';
  }
}
function findRenderers(profile) {
  const procs = readdirSync('/proc').filter((d) => /^\d+$/.test(d)).map((pid) => ({
    pid, cmd: procText(`/proc/${pid}/cmdline`), ppid: (/PPid:\s+(\d+)/.exec(procText(`/proc/${pid}/status`)) || [])[1],
  }));
  const parent = new Map(procs.map((p) => [p.pid, p.ppid]));
  const browserPid = (procs.find((p) => p.cmd.includes(profile) && !p.cmd.includes('--type=')) || {}).pid;
  const descends = (pid) => {
    for (let up = parent.get(pid), hops = 0; up && hops < 5; up = parent.get(up), hops += 1) if (up === browserPid) return true;
    return false;
  };
  return procs.filter((p) => p.cmd.includes('--type=renderer') && descends(p.pid)).map((p) => p.pid);
}
function cpuNs(pids) {
  let total = 0;
  for (const pid of pids) {
    for (const tid of readdirSync(`/proc/${pid}/task`, { throwIfNoEntry: false }) || []) {
      total += Number(procText(`/proc/${pid}/task/${tid}/schedstat`).split(' ')[0]) || 0;
    }
  }
  return total;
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
const profile = mkdtempSync(path.join(tmpdir(), 'orvane-backup-bench-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: CHROMIUM, headless: true, bypassCSP: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--js-flags=--expose-gc'],
});
try {
  const page = context.pages()[0] || await context.newPage();
  const notes = makeNotes(NOTES);
  const origin = `http://localhost:${server.port}`;
  await seedWorkspace(page, origin, { notes, folders: ['Personal', 'Work', 'Ideas'], selected: notes[1].id, filter: 'all', sort: 'recent', theme: 'light' });
  await page.goto(`${origin}/app/`);
  await page.waitForFunction(() => window.OrvaneNotepadNoteCount && window.OrvaneNotepadNoteCount() > 9000);
  await page.waitForFunction(() => window.OrvaneBackup && window.OrvaneBackupVault && window.OrvaneBackupMerge);
  const { bytes } = await page.evaluate(prepare, {
    notesText: JSON.stringify(notes), folders: ['Personal', 'Work', 'Ideas'], uncappedSource: uncappedPlanner(),
  });
  const renderers = findRenderers(profile);

  const times = CASES.map(() => ({ subject: [], floor: [], subjectCpu: [], floorCpu: [] }));
  for (let r = 0; r < RUNS; r += 1) {
    for (const [i, c] of CASES.entries()) {
      const order = r % 2 ? ['floor', 'subject'] : ['subject', 'floor'];
      for (const side of order) {
        await page.evaluate(handOver, c[side]);
        await page.evaluate(() => window.gc());
        const before = cpuNs(renderers);
        times[i][side].push(await page.evaluate(timeOne, c[side]));
        times[i][side + 'Cpu'].push((cpuNs(renderers) - before) / 1e6);
      }
    }
  }

  console.log(`${RUNS} runs, headless Chromium, ${NOTES.toLocaleString('en-US')} notes of ~1 KB (backup file ${(bytes / 1048576).toFixed(1)} MiB)`);
  console.log('wall: medians on the page\'s clock, which decide the goals; cpu: medians of the renderer\'s CPU time');
  console.log('(all its threads), the steadier comparison on a busy machine, though it cannot show work that overlaps.');
  const cell = (v, w) => v.toFixed(1).padStart(w);
  console.log(`${'case'.padEnd(42)} ${'wall ms'.padStart(8)} ${'floor'.padStart(8)} ${'ratio'.padStart(6)}  ${'cpu ms'.padStart(8)} ${'floor'.padStart(8)} ${'ratio'.padStart(6)}  goal`);
  let met = true;
  for (const [i, c] of CASES.entries()) {
    const t = times[i];
    const ratio = median(t.subject) / median(t.floor);
    const cpuRatio = median(t.subjectCpu) / median(t.floorCpu);
    met = met && ratio <= c.limit;
    console.log(`${c.name.padEnd(42)} ${cell(median(t.subject), 8)} ${cell(median(t.floor), 8)} ${ratio.toFixed(2).padStart(6)}  `
      + `${cell(median(t.subjectCpu), 8)} ${cell(median(t.floorCpu), 8)} ${cpuRatio.toFixed(2).padStart(6)}  ≤ ${c.limit} ${ratio <= c.limit ? 'met' : 'NOT met'}`);
  }
  if (!renderers.length) console.log('(no renderer process found: the CPU columns are empty)');
  if (process.env.VERBOSE) console.log(JSON.stringify(times.map((t, i) => ({ case: CASES[i].name, ...t }))));
  process.exitCode = met ? 0 : 1;
} finally {
  await context.close();
  await server.stop();
  rmSync(profile, { recursive: true, force: true });
}
