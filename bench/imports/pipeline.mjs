// Imports through the editor itself: files dropped on the page until the
// pipeline's closing toast, the note filed, selected and drawn. The Word
// document at the size limit is set beside the same floor as docx.mjs (the
// browser inflating the same parts and parsing their XML in one call), and
// for every import the longest main-thread task is read by the browser's
// long-task observer.
//
//   node bench/imports/pipeline.mjs [--runs 5]   (ORVANE_BIN: server binary, ORVANE_CHROMIUM: browser)
import os from 'node:os';
import { openEditor, median, option } from './page.mjs';
import { largeWordDocument, csvText } from './workload.mjs';

const runs = option('runs', 5);
const word = largeWordDocument();
const editor = await openEditor();
await editor.send('word', word.file);
await editor.send('document', word.document);
await editor.send('relationships', word.relationships);
await editor.send('csv', Buffer.from(csvText(), 'utf8'));
await editor.send('html', Buffer.from('<h1>Report</h1>' + '<p>A paragraph of an exported page, with <b>bold</b> words.</p>'.repeat(16000), 'utf8'));

// One import of `name` as a dropped file, or the floor's work on the Word document.
const once = (kind) => editor.page.evaluate(async (k) => {
  const settle = () => new Promise((resolve) => setTimeout(resolve, 100));
  await settle();
  const toast = document.getElementById('toast');
  const t0 = performance.now();
  if (k === 'floor') {
    for (const name of ['document', 'relationships']) {
      const stream = new Blob([window.__bytes[name]]).stream().pipeThrough(new DecompressionStream('deflate-raw'));
      const text = new TextDecoder().decode(await new Response(stream).arrayBuffer());
      new DOMParser().parseFromString(text, 'application/xml');
    }
  } else {
    const names = { word: 'large.docx', csv: 'table.csv', html: 'page.html' };
    const done = new Promise((resolve) => {
      const observer = new MutationObserver(() => {
        if (!toast.textContent.startsWith('Imported ') && !toast.textContent.startsWith('Cannot import ')) return;
        observer.disconnect();
        resolve(toast.textContent);
      });
      observer.observe(toast, { childList: true });
    });
    const dt = new DataTransfer();
    dt.items.add(new File([window.__bytes[k]], names[k]));
    document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
    const shown = await done;
    if (shown !== 'Imported 1 note.') throw new Error(shown);
  }
  const t1 = performance.now();
  await settle(); // long-task entries arrive after their task
  const longest = Math.max(0, ...window.__longTasks.filter((t) => t.start + t.duration > t0 && t.start < t1).map((t) => t.duration));
  return { ms: t1 - t0, longest };
}, kind);

const kinds = ['word', 'floor', 'csv', 'html'];
const results = Object.fromEntries(kinds.map((k) => [k, []]));
for (const k of kinds) await once(k); // warm-up
for (let i = 0; i < runs; i++) for (const k of kinds) results[k].push(await once(k));
await editor.close();

console.log(`machine load average: ${os.loadavg().map((l) => l.toFixed(1)).join(' ')} (${os.cpus().length} cores); ${runs} runs each`);
const labels = {
  word: `Word document, ${word.file.length} bytes, dropped`,
  floor: 'floor: inflate + XML parse of its parts',
  csv: `CSV of ${csvText().length} characters, dropped`,
  html: 'HTML page of about 1 MiB, dropped',
};
for (const k of kinds) {
  const r = results[k];
  console.log(`${labels[k].padEnd(48)} median ${median(r.map((x) => x.ms)).toFixed(0).padStart(6)} ms   longest task worst ${Math.max(...r.map((x) => x.longest)).toFixed(0).padStart(5)} ms`);
}
console.log(`ratio Word import through the editor / floor: ${(median(results.word.map((x) => x.ms)) / median(results.floor.map((x) => x.ms))).toFixed(2)}  (goal at most 2.00)`);
console.log('longest task: 0 means none over 50 ms; goal at most 200 ms for every import');
