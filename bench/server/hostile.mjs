// Hostile clients against the real binary: what a crowd of unfinished request
// heads costs in memory (resident size before, at the peak and after the
// crowd leaves), and what a well-behaved client sees meanwhile.
//
// Usage: node bench/server/hostile.mjs [connections, default 300] [head bytes, default 1 MiB + 4000]
//        ORVANE_BIN=path/to/orvane-notepad (default: the release build of bench/server/run.sh)
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const BIN = process.env.ORVANE_BIN || path.join(root, 'build/bench/server/orvane-notepad');
const CONNECTIONS = Number(process.argv[2] || 300);
const HEAD_BYTES = Number(process.argv[3] || 1048576 + 4000);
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

async function main() {
  if (!fs.existsSync(BIN)) throw new Error(`no binary at ${BIN}; run bench/server/run.sh once or set ORVANE_BIN`);
  const { port, child } = await start();
  try {
    await probe(port, 200);  // warm up
    const before = rssKiB(child.pid);
    const quiet = await probe(port, 2000);

    const attack = await crowd(port, CONNECTIONS, HEAD_BYTES);
    // The peak: sample while the server settles on what it keeps.
    let peak = rssKiB(child.pid);
    for (let i = 0; i < 20; i++) {
      await sleep(50);
      peak = Math.max(peak, rssKiB(child.pid));
    }
    const during = await probe(port, 2000);
    const kept = CONNECTIONS - attack.dropped();
    for (const s of attack.socks) s.destroy();
    await sleep(500);
    const after = rssKiB(child.pid);

    const attempted = (CONNECTIONS * HEAD_BYTES) / 1048576;
    console.log(`${CONNECTIONS} connections, each holding an unfinished head of ${HEAD_BYTES} bytes (${attempted.toFixed(0)} MiB in all; budget ${BUDGET_MIB} MiB)`);
    console.log(`resident memory: before ${mib(before)} MiB, peak ${mib(peak)} MiB, after ${mib(after)} MiB`);
    console.log(`connections the server kept: ${kept} of ${CONNECTIONS} (the rest were dropped as the largest heads past the budget)`);
    console.log(`a well-behaved client on one connection, 2000 requests: p50 ${quiet.p50.toFixed(3)} ms, p99 ${quiet.p99.toFixed(3)} ms before; ` +
      `p50 ${during.p50.toFixed(3)} ms, p99 ${during.p99.toFixed(3)} ms during`);
  } finally {
    child.kill('SIGKILL');
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
