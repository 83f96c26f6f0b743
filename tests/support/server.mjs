// Starts the real server binary for a test and talks raw HTTP to it.
import { spawn } from 'node:child_process';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const BIN = process.env.ORVANE_BIN || path.join(root, 'build/test/server/orvane-notepad');
// A Windows build (ORVANE_BIN ending in ".exe") runs under Wine: ORVANE_WINE
// names the loader (Debian's wine64 by default) and WINEPREFIX the prefix.
const isWindowsBuild = (bin) => bin.toLowerCase().endsWith('.exe');
export const WINDOWS = isWindowsBuild(BIN);
const WINE = process.env.ORVANE_WINE || '/usr/lib/wine/wine64';
// Argument zero as the program sees it: Wine shows the file through drive Z:.
export const PROGRAM_NAME = WINDOWS ? `Z:${BIN.replaceAll('/', '\\')}` : BIN;

export async function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.unref();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// Runs the binary with `args`; resolves once it exits or `untilLine` matches a log line.
// `openFiles` ({ soft, hard }, either optional) starts it with those limits of
// open descriptors. There is no deadline: a busy machine (or Wine) only makes
// the wait longer, and a binary that hangs is left to the test runner.
export function runBinary(args, { env = {}, untilLine = null, cwd = root, openFiles = null, bin = BIN } = {}) {
  let [command, argv] = isWindowsBuild(bin) ? [WINE, [bin, ...args]] : [bin, args];
  if (openFiles) {
    // The shell sets the limits and then becomes the program (same process).
    const limits = [openFiles.soft && `ulimit -Sn ${openFiles.soft}`, openFiles.hard && `ulimit -Hn ${openFiles.hard}`].filter(Boolean);
    argv = ['-c', `${limits.join(' && ')} && exec "$0" "$@"`, command, ...argv];
    command = '/bin/sh';
  }
  const child = spawn(command, argv, {
    cwd,
    env: { ...process.env, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const run = { child, stdout: '', stderr: '', code: null, exited: null };
  child.stdout.on('data', (d) => { run.stdout += d; });
  // 'exit' can come before the last output has been read: the run counts as
  // over when both pipes have ended too ('close'). A process left behind that
  // still holds the pipes (Wine's helpers) must not keep the run open forever,
  // so after 'exit' the pipes get a grace period.
  run.exited = new Promise((resolve) => {
    let graceTimer = null;
    const done = () => { clearTimeout(graceTimer); resolve(run); };
    child.on('exit', (code, signal) => {
      run.code = code;
      run.signal = signal;
      graceTimer = setTimeout(() => { child.stdout.destroy(); child.stderr.destroy(); done(); }, 5000);
    });
    child.on('close', done);
  });
  if (!untilLine) {
    child.stderr.on('data', (d) => { run.stderr += d; });
    return run.exited;
  }
  return new Promise((resolve, reject) => {
    const check = () => {
      if (run.stderr.split('\n').some((l) => untilLine.test(l))) resolve(run);
    };
    child.stderr.on('data', (d) => { run.stderr += d; check(); });
    run.exited.then(() => { check(); reject(new Error(`binary exited (${run.code}) before the expected line; stderr: ${run.stderr}`)); });
  });
}

// Starts a serving instance on a free loopback port (browser launch off unless
// asked); `bin`: another build of the server, for benchmarks that compare two.
export async function startServer({ args = [], env = {}, cwd = root, openFiles = null, bin = BIN } = {}) {
  const port = await freePort();
  const run = await runBinary(['-open=false', '-port', String(port), ...args], { env, cwd, openFiles, bin, untilLine: /Orvane Notepad .* \| anonymous offline-first editor/ });
  return {
    port,
    origin: `http://127.0.0.1:${port}`,
    run,
    get stderr() { return run.stderr; },
    async stop() {
      if (run.code === null && !run.signal) {
        run.child.kill('SIGTERM');
        await run.exited;
      }
    },
  };
}

// Sends `raw` bytes and parses every response that comes back until the peer
// closes or `count` responses have arrived. `head` marks responses without a body.
// Whether the peer kept the connection shows in how many answers came before it
// closed, so no wait is cut short by a clock.
export function rawExchange(port, raw, { count = 1, head = false, host = '127.0.0.1' } = {}) {
  return new Promise((resolve, reject) => {
    const sock = net.connect(port, host);
    let buf = Buffer.alloc(0);
    const responses = [];
    let closed = false;
    const finish = () => { sock.destroy(); resolve({ responses, closed, rest: buf }); };
    sock.on('error', (e) => { if (e.code === 'ECONNRESET') { closed = true; finish(); } else reject(e); });
    sock.on('data', (d) => {
      buf = Buffer.concat([buf, d]);
      for (;;) {
        const r = parseResponse(buf, head);
        if (!r) break;
        responses.push(r.response);
        buf = buf.subarray(r.used);
        if (responses.length >= count) return finish();
      }
    });
    sock.on('end', () => {
      closed = true;
      // A response without Content-Length ends with the connection.
      if (buf.length) {
        const r = parseResponse(buf, head, true);
        if (r) { responses.push(r.response); buf = buf.subarray(r.used); }
      }
      finish();
    });
    sock.write(raw);
  });
}

export function parseResponse(buf, head = false, atEof = false) {
  const end = buf.indexOf('\r\n\r\n');
  if (end < 0) return null;
  const lines = buf.subarray(0, end).toString('latin1').split('\r\n');
  const m = /^HTTP\/1\.1 (\d{3}) ?(.*)$/.exec(lines[0]);
  if (!m) throw new Error(`bad status line: ${JSON.stringify(lines[0])}`);
  const headers = lines.slice(1).map((l) => {
    const i = l.indexOf(':');
    return [l.slice(0, i), l.slice(i + 1).trim()];
  });
  const status = Number(m[1]);
  const get = (name) => {
    const h = headers.find(([k]) => k.toLowerCase() === name.toLowerCase());
    return h ? h[1] : undefined;
  };
  let used = end + 4;
  let body = Buffer.alloc(0);
  const noBody = head || status === 304 || status === 204 || (status >= 100 && status < 200);
  if (!noBody) {
    const cl = get('content-length');
    if (cl !== undefined) {
      const n = Number(cl);
      if (buf.length < used + n) return null;
      body = buf.subarray(used, used + n);
      used += n;
    } else if (atEof) {
      body = buf.subarray(used);
      used = buf.length;
    } else {
      return null;
    }
  }
  return { used, response: { status, reason: m[2], headers, get, body, text: body.toString('utf8') } };
}

// One request on a fresh connection.
export async function request(port, method, target, { headers = {}, host = '127.0.0.1' } = {}) {
  const lines = [`${method} ${target} HTTP/1.1`, `Host: ${host}:${port}`, 'Connection: close'];
  for (const [k, v] of Object.entries(headers)) lines.push(`${k}: ${v}`);
  const { responses } = await rawExchange(port, lines.join('\r\n') + '\r\n\r\n', { head: method === 'HEAD' });
  if (!responses.length) throw new Error(`no response to ${method} ${target}`);
  return responses[0];
}
