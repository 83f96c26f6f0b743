// Drives the update-check benchmark: a silent manifest server, the product,
// 100 update checks in flight, wrk on a static file, and RSS samples.
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import { promisify } from 'node:util';

import { startServer } from '../../tests/support/server.mjs';

const run = promisify(execFile);
const CHECKS = Number(process.env.CHECKS || 100);
const STATIC_PATH = process.env.STATIC_PATH || '/app/';
const ROUNDS = Number(process.env.ROUNDS || 3);

function rssKiB(pid) {
  const m = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  return m ? Number(m[1]) : NaN;
}

function openFds(pid) {
  return fs.readdirSync(`/proc/${pid}/fd`).length;
}

function threads(pid) {
  const m = /Threads:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  return m ? Number(m[1]) : NaN;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function toMs(text) {
  const m = /^([\d.]+)(us|ms|s)$/.exec(text.trim());
  if (!m) return NaN;
  return Number(m[1]) * { us: 0.001, ms: 1, s: 1000 }[m[2]];
}

// wrk over keep-alive connections; returns the latency percentiles in ms.
async function wrk(port, seconds) {
  const { stdout } = await run('wrk', ['-t2', '-c8', `-d${seconds}s`, '--latency', `http://127.0.0.1:${port}${STATIC_PATH}`]);
  const pct = {};
  for (const m of stdout.matchAll(/^\s+(50|75|90|99)%\s+(\S+)/gm)) pct[`p${m[1]}`] = toMs(m[2]);
  const rps = /Requests\/sec:\s+([\d.]+)/.exec(stdout);
  const non2xx = /Non-2xx or 3xx responses: (\d+)/.exec(stdout);
  return { ...pct, rps: rps ? Number(rps[1]) : NaN, non2xx: non2xx ? Number(non2xx[1]) : 0 };
}

// One update check on its own connection; resolves with the reply and its duration.
function updateCheck(port) {
  return new Promise((resolve, reject) => {
    const started = Date.now();
    const sock = net.connect(port, '127.0.0.1');
    let buf = '';
    sock.setEncoding('utf8');
    sock.on('data', (d) => { buf += d; });
    sock.on('error', reject);
    sock.on('close', () => {
      const body = buf.slice(buf.indexOf('\r\n\r\n') + 4);
      resolve({ ms: Date.now() - started, status: Number(buf.slice(9, 12)), body });
    });
    sock.write(`GET /api/update-check HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nConnection: close\r\n\r\n`);
  });
}

async function main() {
  // Accepts every connection and never says a word: the TLS handshake never completes.
  const held = new Set();
  const hole = net.createServer((s) => {
    held.add(s);
    s.on('close', () => held.delete(s));
    s.on('error', () => {});
    s.resume();  // read and drop the ClientHello, so a close by the product is seen
  });
  await new Promise((r) => hole.listen(0, '127.0.0.1', 1024, r));
  const manifestUrl = `https://127.0.0.1:${hole.address().port}/release.json`;

  const server = await startServer({ env: { ORVANE_RELEASE_MANIFEST_URL: manifestUrl } });
  const pid = server.run.child.pid;
  const report = [];
  const line = (s) => { report.push(s); console.log(s); };
  try {
    line(`binary: ${process.env.ORVANE_BIN || '(default)'}; static path ${STATIC_PATH}; ${CHECKS} checks per round`);
    await wrk(server.port, 2);  // warm up
    await sleep(500);
    const cold = rssKiB(pid);
    // One check first: the TLS library and the parsed CA store are set up once per process.
    await updateCheck(server.port);
    await sleep(500);
    const idle = rssKiB(pid);
    const idleFds = openFds(pid);
    const base = await wrk(server.port, 4);
    line(`idle: RSS ${cold} KiB before any check, ${idle} KiB after one check; ${idleFds} open descriptors, threads ${threads(pid)}`);
    line(`idle: static latency p50 ${base.p50} ms, p99 ${base.p99} ms, ${base.rps} req/s`);

    for (let round = 1; round <= ROUNDS; round += 1) {
      const started = Date.now();
      const checks = Promise.all(Array.from({ length: CHECKS }, () => updateCheck(server.port)));
      await sleep(300);
      let peak = rssKiB(pid);
      let peakThreads = threads(pid);
      const sampler = setInterval(() => { peak = Math.max(peak, rssKiB(pid)); peakThreads = Math.max(peakThreads, threads(pid)); }, 100);
      const heldNow = held.size;
      const fdsDuring = openFds(pid);
      const during = await wrk(server.port, 3);
      const replies = await checks;
      clearInterval(sampler);
      const unreachable = replies.filter((r) => r.status === 200 && JSON.parse(r.body).error === 'Unable to reach update source').length;
      const durations = replies.map((r) => r.ms).sort((a, b) => a - b);
      await sleep(1500);
      const afterRss = rssKiB(pid);
      line(`round ${round}: ${heldNow} manifest connections held open, ${fdsDuring} descriptors in the product; static latency during the checks p50 ${during.p50} ms, p99 ${during.p99} ms, ${during.rps} req/s, non-2xx ${during.non2xx}`);
      line(`round ${round}: ${unreachable}/${CHECKS} replies "Unable to reach update source" after ${durations[0]}-${durations[durations.length - 1]} ms; ` +
        `RSS peak ${peak} KiB (+${peak - idle}), threads peak ${peakThreads}; 1.5 s after the last reply ${afterRss} KiB (+${afterRss - idle}), ${openFds(pid)} descriptors, ${held.size} manifest connections left; round took ${Date.now() - started} ms`);
    }
    const goal = report.filter((l) => /during the checks/.test(l)).map((l) => Number(/p99 ([\d.]+) ms/.exec(l)[1]));
    line(`goal p99 < 10 ms during the checks: ${goal.every((p) => p < 10) ? 'met' : 'NOT met'} (${goal.join(', ')} ms)`);
  } finally {
    await server.stop();
    for (const s of held) s.destroy();
    hole.close();
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
