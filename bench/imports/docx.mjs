// A Word document at the 10 MiB file size limit (main part just below 8 MiB):
// the reader's whole import beside the browser's own floor for the same work,
// measured in the same page: the same two parts inflated by the browser's
// decompression stream and their XML parsed by its XML parser in one call.
//
//   node bench/imports/docx.mjs [--runs 7]      (ORVANE_BIN: server binary, ORVANE_CHROMIUM: browser)
import os from 'node:os';
import { openEditor, median, option } from './page.mjs';
import { largeWordDocument } from './workload.mjs';

const runs = option('runs', 7);
const { file, document, relationships, documentBytes } = largeWordDocument();
const editor = await openEditor();
await editor.send('file', file);
await editor.send('document', document);
await editor.send('relationships', relationships);

// One measurement of each, alternating, so both see the same machine.
const once = (which) => editor.page.evaluate(async (kind) => {
  const longest = (from, to) => Math.max(0, ...window.__longTasks.filter((t) => t.start >= from && t.start < to).map((t) => t.duration));
  const settle = () => new Promise((resolve) => setTimeout(resolve, 50));
  await settle();
  const t0 = performance.now();
  let size;
  if (kind === 'reader') {
    size = (await window.OrvaneDocxImport.parse(window.__bytes.file, 'large.docx')).body.length;
  } else {
    size = 0;
    for (const name of ['document', 'relationships']) {
      const stream = new Blob([window.__bytes[name]]).stream().pipeThrough(new DecompressionStream('deflate-raw'));
      const text = new TextDecoder().decode(await new Response(stream).arrayBuffer());
      const doc = new DOMParser().parseFromString(text, 'application/xml');
      size += doc.getElementsByTagName('*').length;
    }
  }
  const t1 = performance.now();
  await settle(); // long-task entries arrive after their task
  return { ms: t1 - t0, longest: longest(t0, t1), size };
}, which);

const reader = [];
const floor = [];
await once('reader');
await once('floor');
for (let i = 0; i < runs; i++) {
  reader.push(await once('reader'));
  floor.push(await once('floor'));
}
await editor.close();
console.log(`machine load average: ${os.loadavg().map((l) => l.toFixed(1)).join(' ')} (${os.cpus().length} cores)`);

const line = (name, list) => `${name.padEnd(8)} median ${median(list.map((r) => r.ms)).toFixed(0).padStart(6)} ms   `
  + `longest task median ${median(list.map((r) => r.longest)).toFixed(0).padStart(5)} ms, worst ${Math.max(...list.map((r) => r.longest)).toFixed(0).padStart(5)} ms`;
console.log(`file ${file.length} bytes; word/document.xml ${documentBytes} bytes (${document.length} deflated); ${runs} runs each`);
console.log(line('reader', reader) + `   (Markdown ${reader[0].size} characters)`);
console.log(line('floor', floor) + `   (${floor[0].size} elements)`);
console.log(`ratio reader / floor: ${(median(reader.map((r) => r.ms)) / median(floor.map((r) => r.ms))).toFixed(2)}  (goal at most 2.00)`);
console.log('longest task: 0 means none over 50 ms (the browser reports only longer ones); goal at most 200 ms for the reader');
