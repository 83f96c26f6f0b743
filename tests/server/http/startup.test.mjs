// Start-up of the real binary: flags, listener errors, banner, warning and the browser launch.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { PROGRAM_NAME, WINDOWS, freePort, rawExchange, runBinary, request } from '../../support/server.mjs';

const STAMP = String.raw`\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} `;
const bannerRe = (port) =>
  new RegExp(`^${STAMP}Orvane Notepad 2\\.5\\.0 \\| http://localhost:${port}/app/ \\| anonymous offline-first editor$`);
const WARNING_RE = new RegExp(`^${STAMP}Public hosting: use HTTPS via a reverse proxy$`);
const BANNER_ANY = /Orvane Notepad .* \| anonymous offline-first editor/;

const USAGE = (prog) =>
  `Usage of ${prog}:\n` +
  '  -host string\n' +
  '    \tListen host (0.0.0.0 only behind an HTTPS proxy) (default "127.0.0.1")\n' +
  '  -open\n' +
  '    \tOpen your browser on startup (default true)\n' +
  '  -port int\n' +
  '    \tHTTP port (default 8787)\n';

const lines = (text) => text.split('\n').filter((l) => l !== '');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A directory with a stand-in launcher that records its arguments and when it ran.
function fakeLauncher() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-launch-'));
  const record = path.join(dir, 'calls');
  fs.writeFileSync(path.join(dir, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$#" "$@" >> '${record}'\n`, { mode: 0o755 });
  return {
    env: { PATH: `${dir}:${process.env.PATH}` },
    calls() {
      if (!fs.existsSync(record)) return [];
      const out = [];
      const l = fs.readFileSync(record, 'utf8').split('\n');
      for (let i = 0; i < l.length && l[i] !== ''; ) {
        const n = Number(l[i]);
        out.push(l.slice(i + 1, i + 1 + n));
        i += 1 + n;
      }
      return out;
    },
    // Polls with no deadline: a busy machine only makes the wait longer.
    async waitForCall() {
      while (!this.calls().length) await sleep(10);
      return true;
    },
    cleanup() { fs.rmSync(dir, { recursive: true, force: true }); },
  };
}

async function serving(args, env = {}) {
  const run = await runBinary(args, { env, untilLine: BANNER_ANY });
  return {
    run,
    async stop() {
      if (run.code === null && !run.signal) {
        run.child.kill('SIGKILL');
        await run.exited;
      }
    },
  };
}

// Waits until `n` log lines are there (lines arrive in separate writes).
async function logLines(run, n) {
  while (lines(run.stderr).length < n && run.code === null && !run.signal) await sleep(10);
  return lines(run.stderr);
}

function connects(port, host) {
  return new Promise((resolve) => {
    const s = net.connect(port, host);
    s.on('connect', () => { s.destroy(); resolve(true); });
    s.on('error', () => resolve(false));
  });
}

async function ipv6Loopback() {
  const s = net.createServer();
  return new Promise((resolve) => {
    s.on('error', () => resolve(false));
    s.listen(0, '::1', () => s.close(() => resolve(true)));
  });
}

describe('command line errors', { concurrency: true }, () => {
  const cases = [
    { args: ['-x'], code: 2, message: 'flag provided but not defined: -x' },
    { args: ['-port', 'abc'], code: 2, message: 'invalid value "abc" for flag -port: parse error' },
    { args: ['-port', '99999999999999999999'], code: 2, message: 'invalid value "99999999999999999999" for flag -port: value out of range' },
    { args: ['-open=maybe'], code: 2, message: 'invalid boolean value "maybe" for -open: parse error' },
    // Arguments beyond ASCII arrive whole, whatever the system's code page.
    { args: ['-port', 'é\u200b\u{1F600}'], code: 2, message: 'invalid value "é\\u200b\u{1F600}" for flag -port: parse error' },
    { args: ['-é'], code: 2, message: 'flag provided but not defined: -é' },
    // Blanks, quotes and backslashes survive the Windows command line's quoting.
    { args: ['-port', 'a "b"\\ c\\'], code: 2, message: 'invalid value "a \\"b\\"\\\\ c\\\\" for flag -port: parse error' },
    { args: ['-port'], code: 2, message: 'flag needs an argument: -port' },
    { args: ['---port=1'], code: 2, message: 'bad flag syntax: ---port=1' },
    { args: ['-h'], code: 0, message: null },
    { args: ['--help'], code: 0, message: null },
    { args: ['-help=1', '-x'], code: 0, message: null },
  ];
  for (const c of cases) {
    test(`${c.args.join(' ')} -> exit ${c.code}`, async () => {
      const run = await runBinary(c.args);
      assert.equal(run.code, c.code);
      assert.equal(run.stdout, '');
      assert.equal(run.stderr, (c.message === null ? '' : `${c.message}\n`) + USAGE(PROGRAM_NAME));
    });
  }
});

describe('listener errors end the program before the banner', { concurrency: true }, () => {
  const cases = [
    { name: '-port 70000', args: ['-port', '70000'] },
    { name: '-port=-1', args: ['-port=-1'] },
    { name: '-host ::1 (too many colons)', args: ['-host', '::1', '-port', '8787'] },
    { name: 'an unresolvable host', args: ['-host', 'no-such-host.invalid', '-port', '8787'] },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const launcher = fakeLauncher();
      try {
        const run = await runBinary(c.args, { env: launcher.env });
        assert.equal(run.code, 1);
        assert.equal(run.stdout, '');
        const l = lines(run.stderr);
        assert.equal(l.length, 1, run.stderr);
        assert.match(l[0], new RegExp(`^${STAMP}\\S`));
        assert.doesNotMatch(run.stderr, BANNER_ANY);
        // The launch is started only after the banner, and the process has ended.
        assert.deepEqual(launcher.calls(), [], 'no browser after a listen failure');
      } finally {
        launcher.cleanup();
      }
    });
  }

  test('the port is already taken', async () => {
    const blocker = net.createServer();
    await new Promise((r) => blocker.listen(0, '127.0.0.1', r));
    const { port } = blocker.address();
    const launcher = fakeLauncher();
    try {
      const run = await runBinary(['-port', String(port)], { env: launcher.env });
      assert.equal(run.code, 1);
      const l = lines(run.stderr);
      assert.equal(l.length, 1, run.stderr);
      // Windows words it "Only one usage of each socket address..."; Wine has no
      // text for it and shows the Winsock code, 10048 (WSAEADDRINUSE).
      assert.match(l[0], new RegExp(`^${STAMP}.*127\\.0\\.0\\.1:${port}.*(in use|only one usage of each socket address|\\(10048\\))`, 'i'));
      assert.deepEqual(launcher.calls(), []);
    } finally {
      launcher.cleanup();
      blocker.close();
    }
  });
});

describe('banner, warning and listen address', { concurrency: true }, () => {
  test('default host: the banner alone, with the local date and time', async () => {
    const port = await freePort();
    // Five hours east of UTC, so the stamp shows it is local time.
    const before = Date.now();
    const s = await serving(['-open=false', '-port', String(port)], { TZ: 'ORV-5' });
    const after = Date.now();
    try {
      const l = lines(s.run.stderr);
      assert.equal(l.length, 1, s.run.stderr);
      assert.match(l[0], bannerRe(port));
      // Written between the start and the moment it was read, in whole seconds.
      const shown = Date.UTC(...l[0].slice(0, 19).split(/[/ :]/).map(Number).map((v, i) => (i === 1 ? v - 1 : v)));
      const shift = 5 * 3600 * 1000;
      assert.ok(shown >= Math.floor((before + shift) / 1000) * 1000 && shown <= after + shift,
        `stamp ${l[0].slice(0, 19)} is not the local time of the start`);
      assert.equal(s.run.stdout, '');
      assert.equal((await request(port, 'GET', '/api/status')).status, 200);
    } finally {
      await s.stop();
    }
  });

  const warned = [
    { name: 'an empty host listens on every interface', host: '', reach: ['127.0.0.1'] },
    { name: 'localhost listens on the loopback', host: 'localhost', reach: ['127.0.0.1'] },
    { name: '0.0.0.0 still sends the browser to localhost', host: '0.0.0.0', reach: ['127.0.0.1'] },
  ];
  for (const c of warned) {
    test(`${c.name} and warns`, async () => {
      const port = await freePort();
      const s = await serving(['-open=false', `-host=${c.host}`, '-port', String(port)]);
      try {
        const l = await logLines(s.run, 2);
        assert.equal(l.length, 2, s.run.stderr);
        assert.match(l[0], bannerRe(port));
        assert.match(l[1], WARNING_RE);
        for (const h of c.reach) assert.ok(await connects(port, h), `reachable on ${h}`);
        if (c.host === '' && (await ipv6Loopback())) assert.ok(await connects(port, '::1'), 'reachable on ::1');
      } finally {
        await s.stop();
      }
    });
  }

  test('-host [::1] listens on the IPv6 loopback only', async (t) => {
    if (!(await ipv6Loopback())) return t.skip('no IPv6 loopback here');
    const port = await freePort();
    const s = await serving(['-open=false', '-host', '[::1]', '-port', String(port)]);
    try {
      assert.match((await logLines(s.run, 2))[1], WARNING_RE);
      const { responses } = await rawExchange(port, 'GET /api/status HTTP/1.1\r\nHost: [::1]\r\n\r\n', { host: '::1' });
      assert.equal(responses[0].status, 200);
      assert.equal(await connects(port, '127.0.0.1'), false);
    } finally {
      await s.stop();
    }
  });

  test('-port in hexadecimal names the same port', async () => {
    const port = await freePort();
    const s = await serving(['-open=false', '-port', `0x${port.toString(16)}`]);
    try {
      assert.match(lines(s.run.stderr)[0], bannerRe(port));
      assert.equal((await request(port, 'GET', '/api/status')).status, 200);
    } finally {
      await s.stop();
    }
  });
});

describe('browser launch', () => {
  test('no arguments: port 8787, the banner only, the browser opened after 300 ms', async (t) => {
    if (!(await freePort8787())) return t.skip('port 8787 is in use on this machine');
    const launcher = fakeLauncher();
    // Taken before the start, so the 300 ms can only look longer, never shorter.
    const started = Date.now();
    const s = await serving([], launcher.env);
    try {
      assert.match(lines(s.run.stderr)[0], bannerRe(8787));
      assert.ok(await launcher.waitForCall(), 'launcher was called');
      const elapsed = Date.now() - started;
      assert.ok(elapsed >= 300, `launched ${elapsed} ms after the start`);
      assert.deepEqual(launcher.calls(), [['http://localhost:8787/app/']]);
      assert.equal(lines(s.run.stderr).length, 1, s.run.stderr);
    } finally {
      await s.stop();
      launcher.cleanup();
    }
  });

  test('"-open false" sets the flag to true and stops parsing at "false"', async () => {
    const launcher = fakeLauncher();
    const port = await freePort();
    // "-port" after the non-flag is ignored, so the default port would be used:
    // give the port first and check the rest is ignored through the host.
    const s = await serving(['-port', String(port), '-open', 'false', '-host', '0.0.0.0'], launcher.env);
    try {
      assert.ok(await launcher.waitForCall());
      assert.deepEqual(launcher.calls(), [[`http://localhost:${port}/app/`]]);
      assert.equal(lines(s.run.stderr).length, 1, 'no warning: -host after "false" was ignored');
    } finally {
      await s.stop();
      launcher.cleanup();
    }
  });

  test('-open=false launches nothing', async () => {
    // Beside a server that does open the browser, started after it: by the
    // time that one's launch has come, this one's would have come first.
    const launcher = fakeLauncher();
    const [quiet, control] = [await freePort(), await freePort()];
    const s = await serving(['-open=false', '-port', String(quiet)], launcher.env);
    const c = await serving(['-port', String(control)], launcher.env);
    try {
      assert.ok(await launcher.waitForCall(), 'the control server opened no browser');
      assert.deepEqual(launcher.calls(), [[`http://localhost:${control}/app/`]]);
    } finally {
      await s.stop();
      await c.stop();
      launcher.cleanup();
    }
  });

  // Windows starts rundll32 from the system folder, which is always there.
  test('a launcher that cannot be started is logged and serving goes on', { skip: WINDOWS && 'the launcher is a system program on Windows' }, async () => {
    const empty = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-nolaunch-'));
    const port = await freePort();
    const s = await serving(['-port', String(port)], { PATH: empty });
    try {
      const manual = new RegExp(`^${STAMP}Open http://localhost:${port}/app/ manually: \\S.*$`);
      while (!lines(s.run.stderr).some((l) => manual.test(l)) && s.run.code === null) await sleep(20);
      const l = lines(s.run.stderr);
      assert.equal(l.length, 2, s.run.stderr);
      assert.match(l[1], manual);
      assert.equal((await request(port, 'GET', '/api/status')).status, 200);
    } finally {
      await s.stop();
      fs.rmSync(empty, { recursive: true, force: true });
    }
  });
});

async function freePort8787() {
  const s = net.createServer();
  return new Promise((resolve) => {
    s.on('error', () => resolve(false));
    s.listen(8787, '127.0.0.1', () => s.close(() => resolve(true)));
  });
}
