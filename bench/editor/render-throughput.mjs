// Throughput of the note renderer on a mixed 1 MB Markdown document, beside a
// general-purpose Markdown library rendering the same text in the same run.
//
//   node bench/editor/render-throughput.mjs [--size 1000000] [--runs 15]
import { createRequire } from 'node:module';
import { markdownText } from './workload.mjs';

const require = createRequire(import.meta.url);
const { markdown } = require('../../web/assets/app.js');
const MarkdownIt = require('markdown-it');

function option(name, fallback) {
  const at = process.argv.indexOf('--' + name);
  return at === -1 ? fallback : Number(process.argv[at + 1]);
}

const size = option('size', 1000000);
const runs = option('runs', 15);
const text = markdownText(size, 3);
// The peer with its safe defaults: no raw HTML, and links checked.
const peer = new MarkdownIt();

function measure(render) {
  for (let i = 0; i < 3; i++) render(text); // warm-up
  const times = [];
  let out = '';
  for (let i = 0; i < runs; i++) {
    const t0 = process.hrtime.bigint();
    out = render(text);
    times.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  times.sort((a, b) => a - b);
  return { median: times[Math.floor(times.length / 2)], best: times[0], bytes: out.length };
}

const mb = Buffer.byteLength(text) / 1e6;
const ours = measure(markdown);
const theirs = measure((t) => peer.render(t));
const line = (name, r) => `${name.padEnd(14)} median ${r.median.toFixed(1).padStart(7)} ms  best ${r.best.toFixed(1).padStart(7)} ms  `
  + `${(mb / (r.median / 1000)).toFixed(1).padStart(6)} MB/s  output ${r.bytes} characters`;
console.log(`document: ${text.length} characters (${mb.toFixed(2)} MB), ${text.split('\n').length} lines; ${runs} runs each`);
console.log(line('notepad', ours));
console.log(line('markdown-it', theirs));
console.log(`ratio (markdown-it time / notepad time): ${(theirs.median / ours.median).toFixed(2)}`);
