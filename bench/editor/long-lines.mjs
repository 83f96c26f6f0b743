// The Markdown renderer on single long lines that once cost the square of
// their length (many "[", many "[a](", a run of bars under a table row),
// beside a line of plain letters of the same length rendered in the same run:
// the floor any renderer pays to escape and wrap the text. A linear renderer
// keeps the ratio about the same at every length; a quadratic one multiplies
// it by the factor the length grew by. The pattern the link search replaced
// is timed alone, once, at each length up to 40,000 for reference.
//
//   node bench/editor/long-lines.mjs [--lengths 10000,40000,160000] [--runs 9]
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { markdown } = require('../../web/assets/app.js');

function option(name, fallback) {
  const at = process.argv.indexOf('--' + name);
  return at === -1 ? fallback : process.argv[at + 1];
}
const lengths = String(option('lengths', '10000,40000,160000')).split(',').map(Number);
const runs = Number(option('runs', 9));

const KINDS = {
  'many "["': (n) => '['.repeat(n),
  'many "[a]("': (n) => '[a]('.repeat(Math.ceil(n / 4)),
  'bars under a row': (n) => '| a |\n' + '|'.repeat(n) + 'x',
};

// Median of `runs` timings, alternating the subject and the floor so both
// see the same load on the machine.
function pair(subject, floor) {
  const a = [];
  const b = [];
  markdown(subject);
  markdown(floor);
  for (let i = 0; i < runs; i++) {
    let t = process.hrtime.bigint();
    markdown(subject);
    a.push(Number(process.hrtime.bigint() - t) / 1e6);
    t = process.hrtime.bigint();
    markdown(floor);
    b.push(Number(process.hrtime.bigint() - t) / 1e6);
  }
  const median = (list) => list.sort((x, y) => x - y)[Math.floor(list.length / 2)];
  return [median(a), median(b)];
}

console.log(`median of ${runs} runs each; floor: a line of "a" of the same length`);
for (const [name, make] of Object.entries(KINDS)) {
  for (const n of lengths) {
    const subject = make(n);
    const [ours, floor] = pair(subject, 'a'.repeat(subject.length));
    console.log(`${name.padEnd(18)} ${String(subject.length).padStart(7)} characters  `
      + `${ours.toFixed(2).padStart(8)} ms  floor ${floor.toFixed(2).padStart(7)} ms  ratio ${(ours / floor).toFixed(1)}`);
  }
}

for (const n of lengths.filter((length) => length <= 40000)) {
  const line = '['.repeat(n);
  const t = process.hrtime.bigint();
  line.replace(/\[([^\]\n]+)\]\(([^\s)]+)\)/g, '');
  console.log(`former link pattern alone on ${n} "[": ${(Number(process.hrtime.bigint() - t) / 1e6).toFixed(1)} ms`);
}
