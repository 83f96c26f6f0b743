// The two JSON endpoints over HTTP, with the update check against a local
// HTTPS manifest server whose test CA sits in the system store meanwhile.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import http2 from 'node:http2';
import net from 'node:net';

import { WINDOWS, rawExchange, request, startServer } from '../../support/server.mjs';
import { startConnectProxy } from './support/connect-proxy.mjs';
import { startManifestServer } from './support/manifest-server.mjs';
import { canInstallCa, makeSelfSigned, makeTestPki, trustCa } from './support/test-ca.mjs';

const JSON_TYPE = 'application/json; charset=utf-8';

const LIMIT_MS = 5000;

// Starts the product with `manifestUrl` in its environment (undefined: unset),
// sends one request and stops it again. A check that found the host
// unreachable only once its 5 s were up may have been starved of CPU on a
// busy machine rather than told anything by the host, so unless `atLimit`
// says that is the expected outcome, it is asked again; an unreachable reply
// that comes sooner is kept and judged. A fault that always runs into the
// limit still fails, at the third try.
const TRIES = 3;
async function checkWith(manifestUrl, { method = 'GET', extraEnv = {}, atLimit = false } = {}) {
  for (let attempt = 1; ; attempt += 1) {
    const result = await checkOnce(manifestUrl, method, extraEnv);
    const starved = result.ms >= LIMIT_MS && method === 'GET' && result.body.error === 'Unable to reach update source';
    if (atLimit || !starved || attempt === TRIES) return result;
  }
}

async function checkOnce(manifestUrl, method, extraEnv) {
  const env = { ...(manifestUrl === undefined ? {} : { ORVANE_RELEASE_MANIFEST_URL: manifestUrl }), ...extraEnv };
  const server = await startServer({ env });
  try {
    const started = Date.now();
    const raw = `${method} /api/update-check HTTP/1.1\r\nHost: 127.0.0.1:${server.port}\r\nConnection: close\r\n\r\n`;
    const { responses } = await rawExchange(server.port, raw, { head: method === 'HEAD' });
    if (!responses.length) throw new Error(`no reply for ${manifestUrl}`);
    const res = responses[0];
    return { res, ms: Date.now() - started, body: method === 'HEAD' ? null : JSON.parse(res.text) };
  } finally {
    await server.stop();
  }
}

// "Unset" must mean unset for the servers started here, and no proxy of the
// machine's own may stand between them and the local manifest server.
for (const name of ['ORVANE_RELEASE_MANIFEST_URL', 'HTTPS_PROXY', 'https_proxy', 'ALL_PROXY', 'all_proxy', 'NO_PROXY', 'no_proxy']) {
  delete process.env[name];
}

// Runs async jobs with at most `limit` at a time (the product runs under the sanitizers).
async function pool(items, limit, fn) {
  const results = new Array(items.length);
  let next = 0;
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, async () => {
    while (next < items.length) {
      const i = next++;
      results[i] = await fn(items[i], i);
    }
  }));
  return results;
}

function assertJsonReply(res) {
  assert.equal(res.status, 200);
  assert.equal(res.get('content-type'), JSON_TYPE);
  assert.equal(res.get('cache-control'), 'no-store');
}

describe('GET /api/status', () => {
  test('is the fixed status reply, also for HEAD', async () => {
    const server = await startServer();
    try {
      const res = await request(server.port, 'GET', '/api/status');
      assertJsonReply(res);
      assert.equal(res.text, '{"accounts":false,"advertising":"web-only-when-configured","app":"Orvane Notepad","notes":"browser-local-only","ok":true,"version":"2.5.0"}\n');
      const head = await request(server.port, 'HEAD', '/api/status');
      assertJsonReply(head);
      assert.equal(head.body.length, 0);
    } finally {
      await server.stop();
    }
  });
});

describe('GET /api/update-check without an acceptable address', () => {
  test('answers not configured and contacts nobody', async () => {
    // A listener that would notice any connection attempt.
    let connections = 0;
    const probe = net.createServer((s) => { connections += 1; s.destroy(); });
    await new Promise((r) => probe.listen(0, '127.0.0.1', r));
    const p = probe.address().port;
    const addresses = [undefined, '', `http://127.0.0.1:${p}/release.json`, `https://user@127.0.0.1:${p}/release.json`,
      `https://user:pw@127.0.0.1:${p}/release.json`, `https://127.0.0.1:${p}/release.json#top`, 'https:///release.json'];
    try {
      const results = await pool(addresses, 4, (u) => checkWith(u));
      results.forEach(({ res }, i) => {
        assertJsonReply(res);
        assert.equal(res.text, '{"available":false,"configured":false,"installed":"2.5.0"}\n', String(addresses[i]));
      });
      assert.equal(connections, 0);
    } finally {
      probe.close();
    }
  });
});

const caSkip = canInstallCa();

describe('GET /api/update-check against a manifest server', { skip: caSkip ? `skipped: ${caSkip}` : false }, () => {
  let manifest;
  let pki;
  let untrust = () => {};

  before(async () => {
    pki = makeTestPki();
    untrust = trustCa(pki.ca);
    manifest = await startManifestServer(pki);
  });

  after(async () => {
    try {
      if (manifest) await manifest.close();
    } finally {
      untrust();
    }
  });

  const ok = (latest, available, port) => ({ available, configured: true, download_url: `https://127.0.0.1:${port}/downloads.html`, installed: '2.5.0', latest });
  const failed = (error) => ({ available: false, configured: true, error, installed: '2.5.0' });

  test('decides every case from the manifest, slow ones included', async () => {
    const p = manifest.port;
    const cases = [
      // The two 5 s cases first so they overlap with the rest.
      ['/slow', failed('Unable to reach update source')],
      ['/stall', failed('Invalid update metadata')],
      ['/release.json', ok('2.6.0', true, p)],
      ['/same', ok('2.5.0', false, p)],
      ['/older', ok('2.4.9', false, p)],
      ['/zeros', ok('02.5.1', true, p)],
      ['/huge', ok('4294967296.0.0', false, p)],
      ['/capital', ok('2.6.0', true, p)],
      ['/object-then-stall', ok('2.6.0', true, p)],
      ['/small-first', ok('2.6.0', true, p)],
      ['/at-limit', ok('2.6.0', true, p)],
      ['/one-past-limit', failed('Invalid update metadata')],
      ['/over-limit', failed('Invalid update metadata')],
      ['/v-prefix', failed('Invalid update metadata')],
      ['/two-parts', failed('Invalid update metadata')],
      ['/beta', failed('Invalid update metadata')],
      ['/number', failed('Invalid update metadata')],
      ['/line-feed', failed('Invalid update metadata')],
      ['/not-json', failed('Invalid update metadata')],
      ['/array', failed('Invalid update metadata')],
      ['/null', failed('Invalid update metadata')],
      ['/redirect', failed('Update source did not respond successfully')],
      ['/not-found', failed('Update source did not respond successfully')],
    ];
    const results = await pool(cases, 6, ([path, want]) => checkWith(manifest.url(path), { atLimit: want.error === 'Unable to reach update source' }));
    results.forEach(({ res, body, ms }, i) => {
      const [path, want] = cases[i];
      assertJsonReply(res);
      assert.deepEqual(body, want, path);
      // These two end at the 5 s limit (the replies above show they did not wait for the server).
      if (path === '/slow' || path === '/stall') assert.ok(ms >= 4800, `${path} answered after ${ms} ms`);
    });
    assert.ok(manifest.hits('/redirect') >= 1);
    // The redirect was not followed.
    assert.equal(manifest.hits('/redirected'), 0);
  });

  test('keeps the port and drops path and query in download_url; scheme case does not matter', async () => {
    const p = manifest.port;
    const [withQuery, upper] = await Promise.all([
      checkWith(`https://127.0.0.1:${p}/feed/release.json?x=1`),
      checkWith(`HTTPS://127.0.0.1:${p}/feed/release.json`),
    ]);
    assert.deepEqual(withQuery.body, ok('2.6.0', true, p));
    assert.deepEqual(upper.body, ok('2.6.0', true, p));
  });

  test('an address the client cannot use, a closed port and an untrusted certificate', async () => {
    const closed = net.createServer();
    await new Promise((r) => closed.listen(0, '127.0.0.1', r));
    const closedPort = closed.address().port;
    await new Promise((r) => closed.close(r));
    // Same routes, but a certificate that no trusted authority signed.
    const stranger = await startManifestServer(makeSelfSigned());
    try {
      const [badPort, refused, untrusted] = await Promise.all([
        checkWith('https://127.0.0.1:99999/release.json'),
        checkWith(`https://127.0.0.1:${closedPort}/release.json`, { atLimit: true }),
        checkWith(stranger.url('/release.json'), { atLimit: true }),
      ]);
      assert.deepEqual(badPort.body, failed('Invalid update source'));
      assert.deepEqual(refused.body, failed('Unable to reach update source'));
      assert.deepEqual(untrusted.body, failed('Unable to reach update source'));
      assert.equal(stranger.hits('/release.json'), 0);
    } finally {
      await stranger.close();
    }
  });

  test('goes through the HTTPS_PROXY tunnel unless NO_PROXY names the host; a proxy that fails is never bypassed', async () => {
    const proxy = await startConnectProxy();
    const url = `https://localhost:${manifest.port}/release.json`;
    const ok = { available: true, configured: true, download_url: `https://localhost:${manifest.port}/downloads.html`, installed: '2.5.0', latest: '2.6.0' };
    try {
      const through = await checkWith(url, { extraEnv: { HTTPS_PROXY: proxy.url } });
      assert.deepEqual(through.body, ok);
      assert.deepEqual([...new Set(proxy.targets)], [`localhost:${manifest.port}`]);
      const tunnelled = proxy.targets.length;
      const direct = await checkWith(url, { extraEnv: { HTTPS_PROXY: proxy.url, NO_PROXY: 'example.org,localhost' } });
      assert.deepEqual(direct.body, ok);
      for (const broken of ['http://127.0.0.1:1', 'socks5://127.0.0.1:1']) {
        const res = await checkWith(url, { extraEnv: { HTTPS_PROXY: broken }, atLimit: true });
        assert.deepEqual(res.body, failed('Unable to reach update source'), broken);
      }
      assert.equal(manifest.hits('/release.json') >= 2, true);
      assert.equal(proxy.targets.length, tunnelled, 'NO_PROXY sent the second check direct');
    } finally {
      await proxy.close();
    }
  });

  test('HEAD performs the check and returns only headers', async () => {
    const { res } = await checkWith(manifest.url('/for-head'), { method: 'HEAD' });
    assertJsonReply(res);
    assert.equal(res.body.length, 0);
    assert.ok(manifest.hits('/for-head') >= 1, 'the host was not asked');
  });

  // Two checks wait on a manifest host that never answers: the first one runs
  // into the 5 s limit, the second one's browser leaves. The second one's own
  // limit would come after the first one's, so the host seeing the second
  // exchange end before the first is answered shows the leaving ended it; the
  // first must end at the host as well, whether the host offers HTTP/2 or
  // only HTTP/1.1.
  async function abandonedChecks(offerHttp2) {
    const host = await startManifestServer(pki, { http2: offerHttp2 });
    const label = offerHttp2 ? 'HTTP/2 offered' : 'HTTP/1.1 only';
    let server;
    let off = () => {};
    try {
      if (offerHttp2) {
        // The host really negotiates HTTP/2 with a client that asks for it.
        const session = http2.connect(host.url('/'), { ca: pki.ca });
        try {
          const stream = session.request({ ':path': '/release.json' });
          const status = await new Promise((resolve, reject) => { stream.on('response', (h) => resolve(h[':status'])); stream.on('error', reject); });
          assert.equal(status, 200);
          assert.equal(session.alpnProtocol, 'h2');
        } finally {
          session.close();
        }
      }
      server = await startServer({ env: { ORVANE_RELEASE_MANIFEST_URL: host.url('/hang') } });
      const order = [];
      const requests = [];
      off = host.onEvent((e) => {
        if (e.path !== '/hang') return;
        if (e.type === 'request') requests.push(e.id);
        else order.push(`closed ${requests.indexOf(e.id)}`);
      });
      const ask = () => {
        const sock = net.connect(server.port, '127.0.0.1');
        sock.on('error', () => {});
        let text = '';
        sock.on('data', (d) => { text += d; if (text.includes('}\n')) order.push('replied 0'); });
        sock.write(`GET /api/update-check HTTP/1.1\r\nHost: 127.0.0.1:${server.port}\r\n\r\n`);
        return { sock, get text() { return text; } };
      };
      const staying = ask();
      await waitFor(() => requests.length === 1);
      const leaving = ask();
      await waitFor(() => requests.length === 2);
      leaving.sock.destroy();
      await waitFor(() => order.includes('replied 0'));
      // A regression here shows as a test that never ends.
      await waitFor(() => order.includes('closed 0'));
      staying.sock.destroy();
      assert.match(staying.text, /"error":"Unable to reach update source"/, label);
      assert.ok(order.includes('closed 1'), `${label}: the abandoned exchange stayed open at the host: ${order}`);
      assert.ok(order.indexOf('closed 1') < order.indexOf('replied 0'), `${label}: the abandoned exchange ended only after the time limit: ${order}`);
    } finally {
      off();
      await server?.stop();
      await host.close();
    }
  }

  // WinHTTP aborts the exchange when its handle is closed; Wine's WinHTTP keeps
  // a pending receive (and its connection) until that receive times out.
  test('an abandoned check ends at the host, whether the browser left or the time limit ended it', { skip: WINDOWS && 'Wine does not abort a pending WinHTTP receive on close' }, async () => {
    await Promise.all([abandonedChecks(false), abandonedChecks(true)]);
  });
});

// Polls `cond` with no deadline: a busy machine only makes the wait longer.
async function waitFor(cond) {
  while (!cond()) await new Promise((r) => setTimeout(r, 10));
}
