// Word export of a 100,000-character note with tables and lists, beside the
// floor: encoding the same seven XML texts with TextEncoder and running a
// CRC-32 over the bytes, which any writer of this archive must do. Both are
// measured in the same run, alternating, so both see the same machine load.
//
// The goal is judged in Chromium, where the writer runs for users. Node runs
// the same engine and is shown beside it; its TextEncoder is several times
// faster on one long string than the browser's, so there the floor is mostly
// the CRC and the ratio comes out higher.
//
//   node bench/editor/docx-export.mjs [--size 100000] [--rounds 40] [--batch 10] [--only node|chromium]
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { markdownText } from './workload.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const MODULE = fs.readFileSync(path.join(here, '../../web/assets/docx-export.js'), 'utf8');
const CHROMIUM = process.env.ORVANE_CHROMIUM || '/usr/bin/chromium';

function option(name, fallback) {
  const at = process.argv.indexOf('--' + name);
  return at === -1 ? fallback : process.argv[at + 1];
}
const size = Number(option('size', 100000));
const rounds = Number(option('rounds', 40));
const batch = Number(option('batch', 10));
const only = option('only', '');

// Runs where the module is loaded (Node or the page): `OrvaneDocx` is given.
// Each round times a batch of exports and a batch of floor passes, so both
// see the same load on the machine; the figures are the medians per call.
function measure(OrvaneDocx, body, rounds, batch) {
  const note = { title: 'Quarterly plan', body, author: 'Orvane Dovek' };
  const archive = OrvaneDocx.create(note);

  // The part texts, taken back out of the archive (stored entries).
  const view = new DataView(archive.buffer, archive.byteOffset, archive.byteLength);
  const decoder = new TextDecoder();
  const texts = [];
  for (let at = 0; view.getUint32(at, true) === 0x04034b50;) {
    const nameLength = view.getUint16(at + 26, true);
    const dataLength = view.getUint32(at + 18, true);
    const start = at + 30 + nameLength;
    texts.push(decoder.decode(archive.subarray(at + 30, start)), decoder.decode(archive.subarray(start, start + dataLength)));
    at = start + dataLength;
  }

  // The archive format's CRC, byte at a time over a 256-entry table.
  const table = new Int32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c;
  }
  const crc32 = (bytes) => {
    let crc = -1;
    for (let i = 0; i < bytes.length; i++) crc = table[(crc ^ bytes[i]) & 0xff] ^ (crc >>> 8);
    return (crc ^ -1) >>> 0;
  };
  const encoder = new TextEncoder();
  let sink = 0;
  const floor = () => {
    for (const text of texts) sink ^= crc32(encoder.encode(text));
  };
  const ours = () => {
    sink ^= OrvaneDocx.create(note).length;
  };

  const time = (fn) => {
    const t0 = performance.now();
    for (let i = 0; i < batch; i++) fn();
    return (performance.now() - t0) / batch;
  };
  for (let i = 0; i < 5; i++) { time(ours); time(floor); } // warm-up
  const a = [];
  const b = [];
  for (let r = 0; r < rounds; r++) {
    a.push(time(ours));
    b.push(time(floor));
  }
  const median = (xs) => xs.slice().sort((x, y) => x - y)[xs.length >> 1];
  return { ours: median(a), floor: median(b), bytes: archive.length, sink };
}

function report(where, r, goal) {
  console.log(`${where.padEnd(12)} export ${r.ours.toFixed(3).padStart(7)} ms   TextEncoder + CRC-32 ${r.floor.toFixed(3).padStart(7)} ms   `
    + `ratio ${(r.ours / r.floor).toFixed(2)}${goal ? ' (goal <= 1.50)' : ''}`);
}

const body = markdownText(size, 11);
const lines = body.split('\n');
console.log(`note: ${body.length} characters, ${lines.length} lines, ${lines.filter((l) => l.startsWith('|')).length} table lines, `
  + `${lines.filter((l) => /^\s*([-*+]|\d+\.)\s/.test(l)).length} list lines; ${rounds} rounds of ${batch} calls each`);

if (only !== 'chromium') {
  const { createRequire } = await import('node:module');
  const OrvaneDocx = createRequire(import.meta.url)('../../web/assets/docx-export.js');
  const r = measure(OrvaneDocx, body, rounds, batch);
  console.log(`archive: ${r.bytes} bytes`);
  report(`node ${process.versions.node.split('.')[0]}`, r, false);
  if (typeof zlib.crc32 === 'function') {
    // For reference: the platform's native CRC, which a browser does not offer.
    const archive = OrvaneDocx.create({ title: 'Quarterly plan', body });
    const t0 = performance.now();
    for (let i = 0; i < rounds * batch; i++) zlib.crc32(archive);
    console.log(`             (native zlib.crc32 over the archive: ${((performance.now() - t0) / (rounds * batch)).toFixed(3)} ms per call)`);
  }
}

if (only !== 'node') {
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: ['--no-sandbox', '--disable-gpu'] });
  try {
    const page = await browser.newPage();
    await page.setContent('<!doctype html><title>bench</title>');
    await page.addScriptTag({ content: MODULE });
    const r = await page.evaluate(
      ([source, text, n, k]) => (0, eval)(`(${source})`)(window.OrvaneDocx, text, n, k),
      [measure.toString(), body, rounds, batch],
    );
    report(`chromium ${browser.version().split('.')[0]}`, r, true);
  } finally {
    await browser.close();
  }
}
