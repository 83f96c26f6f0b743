// A CSV near 1 MiB (a header and 500 rows of 30 cells, some quoted with
// commas, doubled quotes, line breaks and bars): csvToMarkdown (reading,
// cleaning every cell and writing the table, read through once so that it is
// a flat text) beside papaparse only reading the
// same text into rows, in the same page: once told the delimiter (its fastest
// way) and once with its defaults (it guesses the delimiter first).
//
//   node bench/imports/csv.mjs [--runs 15]      (ORVANE_BIN: server binary, ORVANE_CHROMIUM: browser)
import os from 'node:os';
import { openEditor, median, option } from './page.mjs';
import { csvText } from './workload.mjs';

const runs = option('runs', 15);
const text = csvText();
const editor = await openEditor({ papaparse: true });
await editor.page.evaluate((t) => { window.__csv = t; }, text);

const once = (kind) => editor.page.evaluate((k) => {
  const t0 = performance.now();
  let size;
  if (k === 'ours') {
    // Read through once, as the floor's text is: a table the engine holds as
    // pieces is copied flat here, and that copy is part of making it.
    const table = window.OrvaneTextFormats.csvToMarkdown(window.__csv);
    size = table.indexOf('\u0000') === -1 ? table.length : 0;
  }
  else if (k === 'rows') size = window.OrvaneTextFormats.csvRows(window.__csv).length;
  else if (k === 'peer') size = window.Papa.parse(window.__csv, { delimiter: ',' }).data.length;
  else if (k === 'floor') {
    const written = window.__csv.replaceAll(',', ' | ');
    size = written.indexOf('\u0000') === -1 ? written.length : 0; // the search makes it flat
    // Runs of words and single spaces stepped over by one expression: in this
    // text faster than searching for two spaces, which stops at every space.
    const words = /[^ ]*(?: [^ ]+)*/y;
    for (let at = 0; at < window.__csv.length; at = words.lastIndex + 1) {
      words.lastIndex = at;
      words.test(window.__csv);
      size++;
    }
  }
  else size = window.Papa.parse(window.__csv).data.length;
  return { ms: performance.now() - t0, size };
}, kind);

const ours = [];
const rows = [];
const peer = [];
const peerDefault = [];
const floor = [];
for (let i = 0; i < 3; i++) { await once('ours'); await once('rows'); await once('peer'); await once('default'); await once('floor'); }
for (let i = 0; i < runs; i++) {
  ours.push(await once('ours'));
  rows.push(await once('rows'));
  peer.push(await once('peer'));
  peerDefault.push(await once('default'));
  floor.push(await once('floor'));
}
await editor.close();
console.log(`machine load average: ${os.loadavg().map((l) => l.toFixed(1)).join(' ')} (${os.cpus().length} cores)`);

const line = (name, list, what) => `${name.padEnd(17)} median ${median(list.map((r) => r.ms)).toFixed(1).padStart(7)} ms  best ${Math.min(...list.map((r) => r.ms)).toFixed(1).padStart(7)} ms  (${list[0].size} ${what})`;
console.log(`CSV text ${text.length} characters; ${runs} runs each, alternating`);
console.log(line('csvToMarkdown', ours, 'characters of Markdown'));
console.log(line('csvRows', rows, 'rows'));
console.log(line('papaparse (",")', peer, 'rows'));
console.log(line('papaparse', peerDefault, 'rows'));
console.log(line('floor', floor, 'characters written, plus double spaces'));
const ms = (list) => median(list.map((r) => r.ms));
const ratio = (a, b) => (ms(a) / ms(b)).toFixed(2);
console.log(`ratio papaparse time / csvToMarkdown time: ${ratio(peer, ours)} told the delimiter, ${ratio(peerDefault, ours)} with defaults  (goal at least 1.00)`);
console.log(`ratio papaparse time / csvRows time (reading alone): ${ratio(peer, rows)}`);
console.log(`ratio papaparse time / floor time: ${ratio(peer, floor)}  (below 1.00: the floor alone already takes longer than papaparse)`);
console.log(`ratio csvToMarkdown time / floor time: ${ratio(ours, floor)}`);
