// The longest stretch for which each import holds the page's main thread: the
// Word document at the size limit, hostile Word documents as large as the
// limits allow, a decompression bomb, and CSV and RTF texts near 1 MiB.
//
// Two readings of every task: its wall time, as the browser's long-task
// observer reports it (tasks over 50 ms) and as the browser's trace records
// it, and the CPU time the main thread spent in it, from the same trace. On a
// busy machine the wall time of any task includes the moments its thread
// waited for a core; the CPU time is what the import's own work held the
// thread for. A probe of fixed work, run in the same page, shows how much the
// machine stretches a task of known size during the same run.
//
//   node bench/imports/long-tasks.mjs [--runs 3] [--only text]   (ORVANE_BIN: server binary, ORVANE_CHROMIUM: browser)
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { openEditor, option } from './page.mjs';
import { largeWordDocument, hostileWordDocuments, csvText } from './workload.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const runs = option('runs', 3);
const onlyAt = process.argv.indexOf('--only');
const only = onlyAt === -1 ? '' : process.argv[onlyAt + 1];
const editor = await openEditor();

// An RTF text just below 1 MiB: the body of a LibreOffice document repeated.
const medium = fs.readFileSync(path.join(root, 'tests/fixtures/rtf/lo-medium-a.rtf'), 'utf8');
const inner = medium.slice(medium.indexOf('{') + 1, medium.lastIndexOf('}'));
const rtf = '{' + inner.repeat(Math.floor((1048576 - 2) / inner.length)) + '}';
await editor.page.evaluate(([c, r]) => { window.__csv = c; window.__rtf = r; }, [csvText(), rtf]);

const words = [['Word document at the size limit', largeWordDocument().file], ...hostileWordDocuments(),
  ['bomb from the fixtures (9 MiB, stated 4 KiB)', fs.readFileSync(path.join(root, 'tests/fixtures/zip/bomb-lying-size-a.docx'))]]
  .filter(([name]) => name.includes(only));
for (const [name, bytes] of words) await editor.send(name, bytes);

// Work of a fixed size for the probe: about 10 ms of arithmetic on an idle
// core of the development machine, the same every time.
const PROBE_STEPS = 1.2e6;

const measure = (kind, name) => editor.traced(() => editor.page.evaluate(async ([k, n, steps]) => {
  await new Promise((resolve) => setTimeout(resolve, 50));
  performance.mark('import-start');
  const t0 = performance.now();
  let outcome;
  try {
    if (k === 'docx') outcome = `${(await window.OrvaneDocxImport.parse(window.__bytes[n], 'x.docx')).body.length} characters`;
    else if (k === 'csv') outcome = `${window.OrvaneTextFormats.csvToMarkdown(window.__csv).length} characters`;
    else if (k === 'rtf') outcome = `${window.OrvaneTextFormats.rtfToText(window.__rtf).length} characters`;
    else {
      // The probe: 20 tasks of the same fixed work, one after another.
      let x = 0;
      for (let t = 0; t < 20; t++) {
        for (let i = 0; i < steps; i++) x = (x * 31 + i) | 0;
        await new Promise((resolve) => setTimeout(resolve, 0));
      }
      outcome = `20 tasks of fixed work (${x & 1})`;
    }
  } catch (e) {
    outcome = e.message;
  }
  const t1 = performance.now();
  performance.mark('import-end');
  await new Promise((resolve) => setTimeout(resolve, 100)); // entries arrive after their task
  const observed = Math.max(0, ...window.__longTasks.filter((t) => t.start + t.duration > t0 && t.start < t1).map((t) => t.duration));
  // For scale: the browser's XML parser reading the same main part in one call,
  // as long as the page would stand still without the reader's pieces.
  let oneCall = null;
  if (k === 'docx') {
    try {
      const parts = await window.OrvaneDocxImport.readParts(window.__bytes[n]);
      const s = performance.now();
      new DOMParser().parseFromString(parts.document, 'application/xml');
      oneCall = performance.now() - s;
    } catch (e) {
      oneCall = null;
    }
  }
  return { ms: t1 - t0, observed, outcome, oneCall };
}, [kind, name, PROBE_STEPS]));

// The probe always runs; the imports are those whose name holds --only.
const rows = [['probe', 'probe: fixed work in 20 tasks'], ...[...words.map(([name]) => ['docx', name]),
  ['csv', `CSV of ${csvText().length} characters`], ['rtf', `RTF of ${rtf.length} characters`]]
  .filter(([, name]) => name.includes(only))];
console.log(`${runs} runs each; goal: no task over 200 ms. Per import, the worst over the runs of:`);
console.log('  observed: longest task reported by the long-task observer (0: none over 50 ms)');
console.log('  wall, cpu: the traced task with the longest wall time, and the one with the most CPU time');
console.log(`machine load average at the start: ${os.loadavg().map((l) => l.toFixed(1)).join(' ')} (${os.cpus().length} cores)`);
let worstObserved = 0;
let worstCpu = 0;
for (const [kind, name] of rows) {
  const results = [];
  for (let i = 0; i < runs; i++) results.push(await measure(kind, name));
  const worst = (f) => Math.max(...results.map(f));
  const observed = worst((r) => r.result.observed);
  const wall = worst((r) => Math.max(0, ...r.tasks.map((t) => t.ms)));
  const cpu = worst((r) => Math.max(0, ...r.tasks.map((t) => t.cpu)));
  const busy = Math.min(...results.map((r) => r.tasks.reduce((sum, t) => sum + t.cpu, 0)));
  if (kind !== 'probe') {
    worstObserved = Math.max(worstObserved, observed);
    worstCpu = Math.max(worstCpu, cpu);
  }
  const total = Math.min(...results.map((r) => r.result.ms));
  const scale = results[0].result.oneCall === null ? '' : `   one-call parse ${Math.min(...results.map((r) => r.result.oneCall)).toFixed(0)} ms`;
  console.log(`${name.padEnd(46)} total ${total.toFixed(0).padStart(6)} ms (cpu ${busy.toFixed(0).padStart(5)})   observed ${observed.toFixed(0).padStart(5)}   wall ${wall.toFixed(0).padStart(5)}   cpu ${cpu.toFixed(1).padStart(6)}${scale}   ${results[0].result.outcome}`);
}
console.log(`machine load average at the end: ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}`);
console.log(`worst over the imports: observed ${worstObserved.toFixed(0)} ms, cpu ${worstCpu.toFixed(1)} ms`);
await editor.close();
