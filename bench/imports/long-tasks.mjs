// The longest stretch for which each import holds the page's main thread,
// read by the browser's long-task observer (it reports tasks over 50 ms):
// the Word document at the size limit, hostile Word documents as large as
// the limits allow, a decompression bomb, and CSV and RTF texts near 1 MiB.
//
//   node bench/imports/long-tasks.mjs [--runs 3]   (ORVANE_BIN: server binary, ORVANE_CHROMIUM: browser)
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { openEditor, option } from './page.mjs';
import { largeWordDocument, hostileWordDocuments, csvText } from './workload.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const runs = option('runs', 3);
const editor = await openEditor();

// An RTF text just below 1 MiB: the body of a LibreOffice document repeated.
const medium = fs.readFileSync(path.join(root, 'tests/fixtures/rtf/lo-medium-a.rtf'), 'utf8');
const inner = medium.slice(medium.indexOf('{') + 1, medium.lastIndexOf('}'));
const rtf = '{' + inner.repeat(Math.floor((1048576 - 2) / inner.length)) + '}';
await editor.page.evaluate(([c, r]) => { window.__csv = c; window.__rtf = r; }, [csvText(), rtf]);

const words = [['Word document at the size limit', largeWordDocument().file], ...hostileWordDocuments(),
  ['bomb from the fixtures (9 MiB, stated 4 KiB)', fs.readFileSync(path.join(root, 'tests/fixtures/zip/bomb-lying-size-a.docx'))]];
for (const [name, bytes] of words) await editor.send(name, bytes);

const measure = (kind, name) => editor.page.evaluate(async ([k, n]) => {
  await new Promise((resolve) => setTimeout(resolve, 50));
  const t0 = performance.now();
  let outcome;
  try {
    if (k === 'docx') outcome = `${(await window.OrvaneDocxImport.parse(window.__bytes[n], 'x.docx')).body.length} characters`;
    else if (k === 'csv') outcome = `${window.OrvaneTextFormats.csvToMarkdown(window.__csv).length} characters`;
    else outcome = `${window.OrvaneTextFormats.rtfToText(window.__rtf).length} characters`;
  } catch (e) {
    outcome = e.message;
  }
  const t1 = performance.now();
  await new Promise((resolve) => setTimeout(resolve, 100)); // entries arrive after their task
  const longest = Math.max(0, ...window.__longTasks.filter((t) => t.start + t.duration > t0 && t.start < t1).map((t) => t.duration));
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
  return { ms: t1 - t0, longest, outcome, oneCall };
}, [kind, name]);

const rows = [];
for (const [name] of words) rows.push(['docx', name]);
rows.push(['csv', `CSV of ${csvText().length} characters`], ['rtf', `RTF of ${rtf.length} characters`]);
console.log(`${runs} runs each; "longest" is the longest main-thread task during the import (0: none over 50 ms); goal at most 200 ms`);
console.log(`machine load average at the start: ${os.loadavg().map((l) => l.toFixed(1)).join(' ')} (${os.cpus().length} cores)`);
let worst = 0;
for (const [kind, name] of rows) {
  const results = [];
  for (let i = 0; i < runs; i++) results.push(await measure(kind, name));
  const longest = Math.max(...results.map((r) => r.longest));
  worst = Math.max(worst, longest);
  const total = Math.min(...results.map((r) => r.ms));
  const scale = results[0].oneCall === null ? '' : `   one-call parse ${Math.min(...results.map((r) => r.oneCall)).toFixed(0).padStart(5)} ms`;
  console.log(`${name.padEnd(48)} total ${total.toFixed(0).padStart(6)} ms   longest ${longest.toFixed(0).padStart(5)} ms${scale}   ${results[0].outcome}`);
}
console.log(`worst longest task: ${worst.toFixed(0)} ms`);
await editor.close();
