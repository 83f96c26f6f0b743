// A loopback HTTP proxy in front of the real server, for the offline and
// update tests. It passes every request through unchanged unless told
// otherwise, and can:
//   - serve the worker script under another release's cache name, which makes
//     the browser install it as a new version without a second build;
//   - answer chosen paths itself (a feed, a broken reply, a request that
//     never answers);
//   - count the requests per path.
// When the server behind it is gone, each request's connection is dropped,
// which the browser sees as a network failure, as with the server stopped.
import fs from 'node:fs';
import http from 'node:http';

export const RELEASE = '2.5.0';
export const CACHE = `orvane-notepad-v${RELEASE}`;

// The offline worker's pre-cache list, in order.
export const PRECACHE = JSON.parse(fs.readFileSync(new URL('../support/precache.json', import.meta.url), 'utf8'));

// Route handlers for `proxy.routes`.
export function reply(status, body, type = 'application/json') {
  return (req, res) => {
    res.writeHead(status, { 'content-type': type, 'content-length': Buffer.byteLength(body), 'cache-control': 'no-store' });
    res.end(req.method === 'HEAD' ? undefined : body);
  };
}

// Takes the request and never answers; the connection stays open until the
// browser gives up on it or the proxy closes.
export function hang() {
  return () => {};
}

function readAll(stream) {
  return new Promise((resolve, reject) => {
    const parts = [];
    stream.on('data', (d) => parts.push(d));
    stream.on('end', () => resolve(Buffer.concat(parts)));
    stream.on('error', reject);
  });
}

export async function startProxy({ upstreamPort, host = '127.0.0.1' }) {
  const hits = new Map();
  const sockets = new Set();
  const proxy = {
    upstreamPort,
    // Release whose cache name the worker script is served with; null: as built.
    workerRelease: null,
    // path -> handler(req, res), answered here instead of by the server.
    routes: new Map(),
    hits: (p) => hits.get(p) || 0,
  };

  async function forward(req, res, url) {
    const body = await readAll(req);
    const upstream = await new Promise((resolve, reject) => {
      const out = http.request({ host: '127.0.0.1', port: proxy.upstreamPort, method: req.method, path: req.url, headers: req.headers, agent: false }, resolve);
      out.on('error', reject);
      out.end(body);
    });
    const data = await readAll(upstream);
    const headers = { ...upstream.headers };
    let payload = data;
    if (url.pathname === '/service-worker.js' && proxy.workerRelease && upstream.statusCode === 200) {
      const text = data.toString('utf8');
      if (!text.includes(`'${CACHE}'`)) throw new Error(`the worker script no longer names '${CACHE}'`);
      payload = Buffer.from(text.replaceAll(`'${CACHE}'`, `'orvane-notepad-v${proxy.workerRelease}'`));
    }
    if (req.method !== 'HEAD' && headers['content-length'] !== undefined) headers['content-length'] = String(payload.length);
    res.writeHead(upstream.statusCode, headers);
    res.end(req.method === 'HEAD' ? undefined : payload);
  }

  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://proxy.invalid');
    hits.set(url.pathname, (hits.get(url.pathname) || 0) + 1);
    const route = proxy.routes.get(url.pathname);
    if (route) return route(req, res);
    forward(req, res, url).catch(() => req.socket.destroy());
  });
  server.on('connection', (s) => { sockets.add(s); s.on('close', () => sockets.delete(s)); });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, host, resolve);
  });
  proxy.port = server.address().port;
  // Service workers need a secure context: localhost is one.
  proxy.origin = host === '127.0.0.1' ? `http://localhost:${proxy.port}` : `http://${host}:${proxy.port}`;
  proxy.close = async () => {
    for (const s of sockets) s.destroy();
    await new Promise((resolve) => server.close(resolve));
  };
  return proxy;
}
