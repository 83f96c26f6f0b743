// The connection layer over a real socket: persistence, limits, malformed input,
// deadlines, request bodies and the Date/Content-Length headers.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { startServer, rawExchange, parseResponse } from '../../support/server.mjs';

const LIMIT = 1048576 + 4096;
const IMF_FIXDATE = /^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d{2} (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d{2}:\d{2}:\d{2} GMT$/;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let server;
before(async () => { server = await startServer(); });
after(async () => { await server?.stop(); });

const get = (target, extra = '') => `GET ${target} HTTP/1.1\r\nHost: t\r\n${extra}\r\n`;

// A request whose header block (request line to the empty line) is exactly `size` bytes.
function headerOfSize(size) {
  const start = 'GET /api/status HTTP/1.1\r\nHost: t\r\nX-Pad: ';
  const end = '\r\n\r\n';
  return start + 'a'.repeat(size - start.length - end.length) + end;
}

// An open connection that collects responses as they arrive.
function connection(port) {
  const sock = net.connect(port, '127.0.0.1');
  let buf = Buffer.alloc(0);
  const responses = [];
  let closed = false;
  let waiters = [];
  const wake = () => { for (const w of waiters) w(); waiters = []; };
  sock.on('data', (d) => {
    buf = Buffer.concat([buf, d]);
    for (let r; (r = parseResponse(buf)); ) { responses.push(r.response); buf = buf.subarray(r.used); }
    wake();
  });
  sock.on('close', () => { closed = true; wake(); });
  sock.on('error', () => {});
  const until = async (cond, ms = 5000) => {
    const end = Date.now() + ms;
    while (!cond() && Date.now() < end) await new Promise((r) => { waiters.push(r); setTimeout(r, 50); });
    return cond();
  };
  return {
    sock,
    responses,
    get closed() { return closed; },
    ready: new Promise((r) => sock.on('connect', r)),
    send(text) { sock.write(text); },
    waitFor(n, ms) { return until(() => responses.length >= n, ms); },
    waitClosed(ms) { return until(() => closed, ms); },
    destroy() { sock.destroy(); },
  };
}

describe('persistent connections', () => {
  test('pipelined requests are answered in order on one connection, which stays open', async () => {
    const c = connection(server.port);
    await c.ready;
    c.send(get('/api/status') + get('/api/nothing') + get('/api/update-check') + get('/api/status'));
    assert.ok(await c.waitFor(4));
    assert.deepEqual(c.responses.map((r) => r.status), [200, 404, 200, 200]);
    assert.match(c.responses[2].text, /"installed":"2\.5\.0"/);
    for (const r of c.responses) {
      assert.match(r.get('date'), IMF_FIXDATE);
      assert.equal(Number(r.get('content-length')), r.body.length);
      assert.equal(r.get('connection'), undefined);
    }
    // Later requests on the same connection, one at a time.
    c.send(get('/api/status'));
    assert.ok(await c.waitFor(5));
    assert.equal(c.responses[4].status, 200);
    assert.equal(c.closed, false);
    c.destroy();
  });

  test('a request split into small pieces is reassembled', async () => {
    const c = connection(server.port);
    await c.ready;
    const text = get('/api/status');
    for (let i = 0; i < text.length; i += 7) {
      c.send(text.slice(i, i + 7));
      await sleep(5);
    }
    assert.ok(await c.waitFor(1));
    assert.equal(c.responses[0].status, 200);
    c.destroy();
  });

  test('HEAD sends the GET headers and no body, so the next answer parses', async () => {
    const c = connection(server.port);
    await c.ready;
    c.send(get('/api/status'));
    assert.ok(await c.waitFor(1));
    c.send(`HEAD /api/status HTTP/1.1\r\nHost: t\r\n\r\n` + get('/api/nothing'));
    // parseResponse would take the 404's bytes as the HEAD body if any were sent; read raw instead.
    const raw = await new Promise((resolve) => {
      let b = Buffer.alloc(0);
      c.sock.removeAllListeners('data');
      c.sock.on('data', (d) => {
        b = Buffer.concat([b, d]);
        if (b.toString('latin1').includes('Endpoint not available\n')) resolve(b.toString('latin1'));
      });
    });
    const [headPart, rest] = [raw.slice(0, raw.indexOf('\r\n\r\n') + 4), raw.slice(raw.indexOf('\r\n\r\n') + 4)];
    assert.match(headPart, /^HTTP\/1\.1 200 OK\r\n/);
    assert.match(headPart, new RegExp(`\r\nContent-Length: ${c.responses[0].body.length}\r\n`));
    assert.match(rest, /^HTTP\/1\.1 404 Not Found\r\n/);
    c.destroy();
  });

  const closing = [
    { name: 'HTTP/1.1 with "Connection: close"', req: 'GET /api/status HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n', header: 'close', closes: true },
    { name: 'HTTP/1.0', req: 'GET /api/status HTTP/1.0\r\n\r\n', header: 'close', closes: true },
    { name: 'HTTP/1.0 with keep-alive', req: 'GET /api/status HTTP/1.0\r\nConnection: keep-alive\r\n\r\n', header: 'keep-alive', closes: false },
  ];
  for (const c of closing) {
    test(`${c.name}: ${c.closes ? 'closed' : 'kept open'} after the answer`, async () => {
      const { responses, closed, timedOut } = await rawExchange(server.port, c.req + get('/api/status'), { count: 2, timeoutMs: 1500 });
      assert.equal(responses[0].status, 200);
      assert.equal(responses[0].get('connection'), c.header);
      assert.equal(responses.length, c.closes ? 1 : 2);
      assert.equal(closed, c.closes);
      assert.equal(timedOut, false);
    });
  }
});

describe('requests with a body', () => {
  const cases = [
    { name: 'Content-Length', head: 'Content-Length: 5\r\n', body: 'hello' },
    { name: 'chunked', head: 'Transfer-Encoding: chunked\r\n', body: '5\r\nhello\r\n0\r\n\r\n' },
  ];
  for (const c of cases) {
    test(`${c.name}: answered, then the connection is closed`, async () => {
      const raw = `POST /api/status HTTP/1.1\r\nHost: t\r\n${c.head}\r\n${c.body}` + get('/api/status');
      const { responses, closed, timedOut } = await rawExchange(server.port, raw, { count: 2, timeoutMs: 3000 });
      assert.equal(timedOut, false);
      assert.equal(closed, true);
      assert.equal(responses.length, 1);
      assert.equal(responses[0].status, 404);
      assert.equal(responses[0].text, 'Endpoint not available\n');
      assert.equal(responses[0].get('connection'), 'close');
    });
  }

  test('Content-Length: 0 keeps the connection', async () => {
    const raw = 'POST /api/status HTTP/1.1\r\nHost: t\r\nContent-Length: 0\r\n\r\n' + get('/api/status');
    const { responses, closed } = await rawExchange(server.port, raw, { count: 2, timeoutMs: 1500 });
    assert.deepEqual(responses.map((r) => r.status), [404, 200]);
    assert.equal(closed, false);
  });

  test('a large unread body does not destroy the answer', async () => {
    const body = 'x'.repeat(4 * 1024 * 1024);
    const raw = `PUT /api/x HTTP/1.1\r\nHost: t\r\nContent-Length: ${body.length}\r\n\r\n${body}`;
    const { responses, closed } = await rawExchange(server.port, raw, { count: 2, timeoutMs: 5000 });
    assert.equal(responses.length, 1);
    assert.equal(responses[0]?.status, 404);
    assert.equal(closed, true);
  });
});

describe('header size limit', () => {
  test('a header of exactly the limit is accepted; one byte more is 431 and closed', async () => {
    const at = await rawExchange(server.port, headerOfSize(LIMIT) + get('/api/status'), { count: 2, timeoutMs: 8000 });
    assert.deepEqual(at.responses.map((r) => r.status), [200, 200]);
    assert.equal(at.closed, false);

    const past = await rawExchange(server.port, headerOfSize(LIMIT + 1), { count: 2, timeoutMs: 8000 });
    assert.equal(past.timedOut, false);
    assert.equal(past.closed, true);
    assert.equal(past.responses.length, 1);
    const r = past.responses[0];
    assert.equal(r.status, 431);
    assert.equal(r.reason, 'Request Header Fields Too Large');
    assert.equal(r.get('content-type'), 'text/plain; charset=utf-8');
    assert.equal(r.get('connection'), 'close');
    assert.equal(r.text, '431 Request Header Fields Too Large\n');
    assert.match(r.get('date'), IMF_FIXDATE);
  });

  test('a header that never ends is cut off at the limit', async () => {
    // No empty line at all: the server must not keep buffering.
    const { responses, closed } = await rawExchange(server.port, 'GET / HTTP/1.1\r\nX: ' + 'b'.repeat(2 * LIMIT), { count: 2, timeoutMs: 8000 });
    assert.equal(responses.length, 1);
    assert.equal(responses[0]?.status, 431);
    assert.equal(closed, true);
  });
});

describe('malformed requests', () => {
  const cases = [
    ['no version', 'GET /\r\n\r\n'],
    ['garbage line', 'HELLO\r\n\r\n'],
    ['bad version', 'GET / HTTP/x.1\r\nHost: t\r\n\r\n'],
    ['header without colon', 'GET / HTTP/1.1\r\nHost t\r\n\r\n'],
    ['space in header name', 'GET / HTTP/1.1\r\nHost: t\r\nBad Name: x\r\n\r\n'],
    ['control byte in value', 'GET / HTTP/1.1\r\nHost: t\r\nX: a\x01b\r\n\r\n'],
    ['bad Content-Length', 'GET / HTTP/1.1\r\nHost: t\r\nContent-Length: abc\r\n\r\n'],
    ['conflicting Content-Length', 'GET / HTTP/1.1\r\nHost: t\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n'],
    ['space in target', 'GET /a b HTTP/1.1\r\nHost: t\r\n\r\n'],
    ['HTTP/1.1 without Host', 'GET /api/status HTTP/1.1\r\nAccept: */*\r\n\r\n'],
    ['two Host fields', 'GET /api/status HTTP/1.1\r\nHost: t\r\nhost: u\r\n\r\n'],
    ['HTTP/1.0 with two Host fields', 'GET /api/status HTTP/1.0\r\nHost: t\r\nHost: t\r\n\r\n'],
  ];
  for (const [name, raw] of cases) {
    test(`${name} -> 400 and closed`, async () => {
      const { responses, closed, timedOut } = await rawExchange(server.port, raw + get('/api/status'), { count: 2, timeoutMs: 3000 });
      assert.equal(timedOut, false);
      assert.equal(closed, true);
      assert.equal(responses.length, 1);
      const r = responses[0];
      assert.equal(r.status, 400);
      assert.equal(r.get('content-type'), 'text/plain; charset=utf-8');
      assert.equal(r.get('connection'), 'close');
      assert.equal(r.text, '400 Bad Request\n');
      assert.match(r.get('date'), IMF_FIXDATE);
    });
  }

  test('an HTTP version other than 1.x is refused and closed', async () => {
    const { responses, closed } = await rawExchange(server.port, 'GET / HTTP/2.0\r\nHost: t\r\n\r\n', { count: 2, timeoutMs: 3000 });
    assert.equal(responses.length, 1);
    assert.equal(responses[0].status, 505);
    assert.equal(closed, true);
  });
});

describe('deadlines', { concurrency: true }, () => {
  test('a client that trickles its header is dropped 8 s after it started', async () => {
    const c = connection(server.port);
    await c.ready;
    const started = Date.now();
    const text = 'GET /api/status HTTP/1.1\r\nHost: t\r\nX-Slow: ' + 'z'.repeat(100);
    let i = 0;
    const drip = setInterval(() => { if (!c.closed && i < text.length) c.send(text[i++]); }, 250);
    try {
      assert.ok(await c.waitClosed(12000), 'connection closed');
      const elapsed = Date.now() - started;
      assert.ok(elapsed >= 7500 && elapsed <= 10000, `dropped after ${elapsed} ms`);
      assert.equal(c.responses.length, 0);
    } finally {
      clearInterval(drip);
      c.destroy();
    }
  });

  test('an idle kept-alive connection outlives the header time', async () => {
    const c = connection(server.port);
    await c.ready;
    c.send(get('/api/status'));
    assert.ok(await c.waitFor(1));
    await sleep(9000);
    assert.equal(c.closed, false);
    c.send(get('/api/status'));
    assert.ok(await c.waitFor(2));
    assert.equal(c.responses[1].status, 200);
    c.destroy();
  });
});

describe('a client that leaves', () => {
  test('cancels the outgoing update check of its pending request', async () => {
    // A manifest server that accepts and then never answers.
    const upstream = [];
    const hang = net.createServer((s) => {
      const entry = { closedAt: null };
      upstream.push(entry);
      s.on('close', () => { entry.closedAt = Date.now(); });
      s.on('error', () => {});
      s.resume();  // consume the TLS hello so the peer's close is seen
    });
    await new Promise((r) => hang.listen(0, '127.0.0.1', r));
    const own = await startServer({ env: { ORVANE_RELEASE_MANIFEST_URL: `https://127.0.0.1:${hang.address().port}/release.json` } });
    try {
      const c = connection(own.port);
      await c.ready;
      c.send(get('/api/update-check'));
      const end = Date.now() + 3000;
      while (!upstream.length && Date.now() < end) await sleep(10);
      assert.equal(upstream.length, 1, 'the check reached the manifest server');
      const leftAt = Date.now();
      c.destroy();
      while (upstream[0].closedAt === null && Date.now() < leftAt + 4500) await sleep(10);
      assert.notEqual(upstream[0].closedAt, null, 'outgoing connection closed');
      assert.ok(upstream[0].closedAt - leftAt < 2000, `closed ${upstream[0].closedAt - leftAt} ms after the client left`);
    } finally {
      await own.stop();
      hang.close();
    }
  });
});
