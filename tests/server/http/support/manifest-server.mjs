// A local HTTPS release-manifest server with one route per behaviour under test.
import http2 from 'node:http2';
import https from 'node:https';

export const routes = {
  '/release.json': json({ version: '2.6.0', notes: 'x' }),
  '/feed/release.json': json({ version: '2.6.0' }),
  '/for-head': json({ version: '2.6.0' }),
  '/same': json({ version: '2.5.0' }),
  '/older': json({ version: '2.4.9' }),
  '/zeros': json({ version: '02.5.1' }),
  '/huge': json({ version: '4294967296.0.0' }),
  '/capital': json({ Version: '2.6.0' }),
  '/v-prefix': json({ version: 'v2.6.0' }),
  '/two-parts': json({ version: '2.6' }),
  '/beta': json({ version: '2.6.0-beta' }),
  '/number': raw(200, '{"version":2.6}'),
  '/line-feed': json({ version: '2.6.0\n' }),
  '/not-json': raw(200, '<html>not json</html>'),
  '/array': raw(200, '[{"version":"2.6.0"}]'),
  '/null': raw(200, 'null'),
  '/over-limit': raw(200, padded(40000)),
  '/at-limit': raw(200, padded(32768)),
  '/one-past-limit': raw(200, padded(32769)),
  '/small-first': raw(200, Buffer.concat([Buffer.from('{"version":"2.6.0"}'), Buffer.alloc(40000 - 19, 0xff)])),
  '/not-found': raw(404, JSON.stringify({ version: '2.6.0' })),
  '/redirect': (req, res) => { res.writeHead(301, { location: '/redirected', 'content-length': '0' }); res.end(); },
  '/redirected': json({ version: '2.6.0' }),
  // No headers before the client gives up, so only the 5 s limit ends the
  // check (headers sent some seconds later would race that limit).
  '/slow': () => {},
  // Header, then a body that never finishes.
  '/stall': (req, res) => { res.writeHead(200, { 'content-type': 'application/json' }); res.write('{"version":'); },
  // A whole object, then the connection stays open and silent.
  '/object-then-stall': (req, res) => { res.writeHead(200, { 'content-type': 'application/json' }); res.write('{"version":"2.6.0"}   '); },
  // Never answers; the test watches the connection.
  '/hang': () => {},
};

export function padded(total) {
  const head = '{"version":"2.6.0","pad":"';
  return head + 'x'.repeat(total - head.length - 2) + '"}';
}

function json(value) { return raw(200, JSON.stringify(value), 'application/json'); }

function raw(status, body, type = 'application/json') {
  return (req, res) => { res.writeHead(status, { 'content-type': type, 'content-length': Buffer.byteLength(body) }); res.end(body); };
}

// Starts the server on a free loopback port. `hits` counts requests per path;
// `onEvent` listeners receive {type:'request'|'close', id, path, version, at}
// for every request: 'close' when its exchange ended (answered, or its stream
// or connection closed). With `http2` the server offers HTTP/2 through ALPN,
// as most CDNs do, and still speaks HTTP/1.1 to clients that ask for it.
export async function startManifestServer({ key, cert }, { http2: offerHttp2 = false } = {}) {
  const hits = new Map();
  const listeners = new Set();
  const sockets = new Set();
  let nextId = 0;
  const emit = (e) => { for (const l of listeners) l(e); };
  const handler = (req, res) => {
    const url = new URL(req.url, 'https://127.0.0.1');
    hits.set(url.pathname, (hits.get(url.pathname) || 0) + 1);
    const id = ++nextId;
    emit({ type: 'request', id, path: url.pathname, method: req.method, version: req.httpVersion, at: Date.now() });
    res.once('close', () => emit({ type: 'close', id, path: url.pathname, at: Date.now() }));
    (routes[url.pathname] || raw(404, 'no such route', 'text/plain'))(req, res);
  };
  const server = offerHttp2
    ? http2.createSecureServer({ key, cert, allowHTTP1: true }, handler)
    : https.createServer({ key, cert }, handler);
  if (!offerHttp2) server.keepAliveTimeout = 30000;
  server.on('secureConnection', (s) => { sockets.add(s); s.once('close', () => sockets.delete(s)); });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    port,
    url: (p) => `https://127.0.0.1:${port}${p}`,
    hits: (p) => hits.get(p) || 0,
    onEvent(fn) { listeners.add(fn); return () => listeners.delete(fn); },
    async close() {
      for (const s of sockets) s.destroy();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}
