// Hostile clients against the real binary, each beside a well-behaved client
// whose latency is measured meanwhile:
//   heads [n] [bytes]  n connections each holding an unfinished head (default
//                      300 of 1 MiB + 4000 bytes): resident memory before, at
//                      the peak and after they leave
//   slowloris [n]      n connections trickling a head one byte a second
//                      (default 1000): when they are dropped
//   idle [n]           n kept-alive connections left idle (default 2000):
//                      when they are closed (takes a minute)
//   pipeline [n]       n requests in one write (default 100): all answered, in order
//
// Usage: node bench/server/hostile.mjs [scenario] [arguments]   (default: heads)
//        ORVANE_BIN=path/to/orvane-notepad (default: the release build of bench/server/run.sh)
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const BIN = process.env.ORVANE_BIN || path.join(root, 'build/bench/server/orvane-notepad');
const SCENARIO = process.argv[2] || 'heads';
const ARGS = process.argv.slice(3).map(Number);
const BUDGET_MIB = 256;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const rssKiB = (pid) => Number(/^VmRSS:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
const mib = (kib) => (kib / 1024).toFixed(1);

async function freePort() {
  const s = net.createServer();
  await new Promise((r) => s.listen(0, '127.0.0.1', r));
  const { port } = s.address();
  await new Promise((r) => s.close(r));
  return port;
}

async function start() {
  const port = await freePort();
  const child = spawn(BIN, ['-open=false', '-port', String(port)], { stdio: ['ignore', 'ignore', 'pipe'] });
  await new Promise((resolve, reject) => {
    let log = '';
    child.stderr.on('data', (d) => { log += d; if (log.includes('anonymous offline-first editor')) resolve(); });
    child.on('exit', (code) => reject(new Error(`server exited (${code}): ${log}`)));
  });
  return { port, child };
}

// Latency of requests on one kept-alive connection, each after the last answer.
async function probe(port, count) {
  const sock = net.connect(port, '127.0.0.1');
  await new Promise((r) => sock.once('connect', r));
  const times = [];
  let buf = '';
  let waiting = null;
  sock.on('data', (d) => {
    buf += d;
    const end = buf.indexOf('}\n');
    if (end >= 0 && waiting) {
      buf = buf.slice(end + 2);
      const w = waiting;
      waiting = null;
      w();
    }
  });
  for (let i = 0; i < count; i++) {
    const t0 = process.hrtime.bigint();
    await new Promise((resolve) => {
      waiting = resolve;
      sock.write('GET /api/status HTTP/1.1\r\nHost: bench\r\n\r\n');
    });
    times.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  sock.destroy();
  times.sort((a, b) => a - b);
  return { p50: times[Math.floor(times.length * 0.5)], p99: times[Math.floor(times.length * 0.99)] };
}

// Opens `n` connections that each send `bytes` of a head that never ends.
async function crowd(port, n, bytes) {
  const socks = [];
  let dropped = 0;
  const head = 'GET / HTTP/1.1\r\nHost: bench\r\nX-Pad: ';
  const piece = Buffer.from(head + 'a'.repeat(Math.max(0, bytes - head.length)));
  await Promise.all(Array.from({ length: n }, () => new Promise((resolve) => {
    const s = net.connect(port, '127.0.0.1');
    socks.push(s);
    s.on('error', () => {});
    s.on('close', () => { dropped += 1; });
    s.on('connect', () => s.write(piece, resolve));
    s.on('close', resolve);
  })));
  return { socks, dropped: () => dropped };
}

async function heads(port, child, connections = 300, headBytes = 1048576 + 4000) {
  await probe(port, 200);  // warm up
  const before = rssKiB(child.pid);
  const quiet = await probe(port, 2000);

  const attack = await crowd(port, connections, headBytes);
  // The peak: sample while the server settles on what it keeps.
  let peak = rssKiB(child.pid);
  for (let i = 0; i < 20; i++) {
    await sleep(50);
    peak = Math.max(peak, rssKiB(child.pid));
  }
  const during = await probe(port, 2000);
  const kept = connections - attack.dropped();
  for (const s of attack.socks) s.destroy();
  await sleep(500);
  const after = rssKiB(child.pid);

  const attempted = (connections * headBytes) / 1048576;
  console.log(`${connections} connections, each holding an unfinished head of ${headBytes} bytes (${attempted.toFixed(0)} MiB in all; budget ${BUDGET_MIB} MiB)`);
  console.log(`resident memory: before ${mib(before)} MiB, peak ${mib(peak)} MiB, after ${mib(after)} MiB`);
  console.log(`connections the server kept: ${kept} of ${connections} (the rest were dropped as the largest heads past the budget)`);
  report(quiet, during);
}

function report(quiet, during) {
  console.log(`a well-behaved client on one connection, 2000 requests: p50 ${quiet.p50.toFixed(3)} ms, p99 ${quiet.p99.toFixed(3)} ms before; ` +
    `p50 ${during.p50.toFixed(3)} ms, p99 ${during.p99.toFixed(3)} ms during`);
}

// Connections that open together and wait; returns when each was closed, in
// milliseconds after it was asked to open (the server counts from a moment no
// earlier than that).
async function closings(port, n, onOpen) {
  const opened = [];
  const closed = [];
  await Promise.all(Array.from({ length: n }, (_, i) => new Promise((resolve) => {
    opened[i] = Date.now();
    const s = net.connect(port, '127.0.0.1');
    s.on('error', () => {});
    s.resume();  // answers are read and dropped, so the close is seen
    s.on('connect', () => { onOpen(s); resolve(); });
    s.on('close', () => { closed[i] = Date.now() - opened[i]; });
  })));
  return closed;
}

const spread = (ms) => {
  const v = ms.filter((x) => x !== undefined).sort((a, b) => a - b);
  return v.length ? `min ${(v[0] / 1000).toFixed(2)} s, median ${(v[v.length >> 1] / 1000).toFixed(2)} s, max ${(v[v.length - 1] / 1000).toFixed(2)} s (${v.length} closed)` : 'none closed';
};

async function slowloris(port, _child, n = 1000) {
  const quiet = await probe(port, 2000);
  const timers = [];
  const closed = closings(port, n, (s) => {
    const text = 'GET / HTTP/1.1\r\nHost: bench\r\nX-Slow: ' + 'z'.repeat(100);
    let i = 0;
    timers.push(setInterval(() => { if (i < text.length && !s.destroyed) s.write(text[i++]); }, 1000));
  });
  await sleep(2000);
  const during = await probe(port, 2000);
  await sleep(9000);
  timers.forEach(clearInterval);
  console.log(`${n} connections trickling a head one byte a second, dropped after: ${spread(await closed)}`);
  report(quiet, during);
}

async function idle(port, _child, n = 2000) {
  const quiet = await probe(port, 2000);
  const closed = closings(port, n, (s) => s.write('GET /api/status HTTP/1.1\r\nHost: bench\r\n\r\n'));
  await sleep(2000);
  const during = await probe(port, 2000);
  await sleep(61000);
  console.log(`${n} kept-alive connections left idle after one answer, closed after: ${spread(await closed)}`);
  report(quiet, during);
}

async function pipeline(port, _child, n = 100) {
  const sock = net.connect(port, '127.0.0.1');
  await new Promise((r) => sock.once('connect', r));
  let text = '';
  sock.on('data', (d) => { text += d; });
  const paths = Array.from({ length: n }, (_, i) => (i % 2 ? '/api/status' : `/api/nothing-${i}`));
  sock.write(paths.map((p) => `GET ${p} HTTP/1.1\r\nHost: bench\r\n\r\n`).join(''));
  const end = Date.now() + 30000;
  while ((text.match(/HTTP\/1\.1 /g) || []).length < n && Date.now() < end) await sleep(10);
  sock.destroy();
  const statuses = [...text.matchAll(/HTTP\/1\.1 (\d{3})/g)].map((m) => Number(m[1]));
  const inOrder = statuses.length === n && statuses.every((st, i) => st === (i % 2 ? 200 : 404));
  console.log(`${n} pipelined requests in one write: ${statuses.length} answers, ${inOrder ? 'in order' : 'OUT OF ORDER'}`);
}

async function main() {
  if (!fs.existsSync(BIN)) throw new Error(`no binary at ${BIN}; run bench/server/run.sh once or set ORVANE_BIN`);
  const scenarios = { heads, slowloris, idle, pipeline };
  if (!scenarios[SCENARIO]) throw new Error(`no scenario ${SCENARIO}; choose one of ${Object.keys(scenarios).join(', ')}`);
  const { port, child } = await start();
  try {
    console.log(`load average: ${fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);
    await scenarios[SCENARIO](port, child, ...ARGS);
  } finally {
    child.kill('SIGKILL');
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
