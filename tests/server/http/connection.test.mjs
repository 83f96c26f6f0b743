// The connection layer over a real socket: persistence, limits, malformed input,
// deadlines, request bodies and the Date/Content-Length headers.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import { WINDOWS, startServer, rawExchange, parseResponse } from '../../support/server.mjs';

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
  // Waits for an answer or the close, however long a busy machine takes.
  const until = async (cond) => {
    while (!cond()) await new Promise((r) => waiters.push(r));
    return true;
  };
  return {
    sock,
    responses,
    get closed() { return closed; },
    ready: new Promise((r) => sock.on('connect', r)),
    send(text) { sock.write(text); },
    waitFor(n) { return until(() => responses.length >= n || closed).then(() => responses.length >= n); },
    waitClosed() { return until(() => closed); },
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
    c.sock.setNoDelay(true);
    const text = get('/api/status');
    // Each piece leaves before the next is written.
    for (let i = 0; i < text.length; i += 7) await new Promise((r) => c.sock.write(text.slice(i, i + 7), r));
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
      const { responses, closed } = await rawExchange(server.port, c.req + get('/api/status'), { count: 2 });
      assert.equal(responses[0].status, 200);
      assert.equal(responses[0].get('connection'), c.header);
      assert.equal(responses.length, c.closes ? 1 : 2);
      assert.equal(closed, c.closes);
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
      const { responses, closed } = await rawExchange(server.port, raw, { count: 2 });
      assert.equal(closed, true);
      assert.equal(responses.length, 1);
      assert.equal(responses[0].status, 404);
      assert.equal(responses[0].text, 'Endpoint not available\n');
      assert.equal(responses[0].get('connection'), 'close');
    });
  }

  test('Content-Length: 0 keeps the connection', async () => {
    const raw = 'POST /api/status HTTP/1.1\r\nHost: t\r\nContent-Length: 0\r\n\r\n' + get('/api/status');
    const { responses, closed } = await rawExchange(server.port, raw, { count: 2 });
    assert.deepEqual(responses.map((r) => r.status), [404, 200]);
    assert.equal(closed, false);
  });

  test('a large unread body does not destroy the answer', async () => {
    const body = 'x'.repeat(4 * 1024 * 1024);
    const raw = `PUT /api/x HTTP/1.1\r\nHost: t\r\nContent-Length: ${body.length}\r\n\r\n${body}`;
    const { responses, closed } = await rawExchange(server.port, raw, { count: 2 });
    assert.equal(responses.length, 1);
    assert.equal(responses[0]?.status, 404);
    assert.equal(closed, true);
  });
});

describe('header size limit', () => {
  test('a header of exactly the limit is accepted; one byte more is 431 and closed', async () => {
    const at = await rawExchange(server.port, headerOfSize(LIMIT) + get('/api/status'), { count: 2 });
    assert.deepEqual(at.responses.map((r) => r.status), [200, 200]);
    assert.equal(at.closed, false);

    const past = await rawExchange(server.port, headerOfSize(LIMIT + 1), { count: 2 });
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
    const { responses, closed } = await rawExchange(server.port, 'GET / HTTP/1.1\r\nX: ' + 'b'.repeat(2 * LIMIT), { count: 2 });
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
      const { responses, closed } = await rawExchange(server.port, raw + get('/api/status'), { count: 2 });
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
    const { responses, closed } = await rawExchange(server.port, 'GET / HTTP/2.0\r\nHost: t\r\n\r\n', { count: 2 });
    assert.equal(responses.length, 1);
    assert.equal(responses[0].status, 505);
    assert.equal(closed, true);
  });
});

describe('deadlines', () => {
  // The header limit against the idle limit on the real binary: a client that
  // trickles its head and one that idles after an answer start together. The
  // trickler is dropped once its 8 s are up, before its head could ever end,
  // and the idle one, whose limit is 60 s, is still served afterwards. The
  // exact limits are tested in-process on a clock moved by hand.
  test('a trickling head is dropped after 8 s while an idle connection lives on', async () => {
    const started = Date.now();
    const trickler = connection(server.port);
    const idle = connection(server.port);
    await Promise.all([trickler.ready, idle.ready]);
    idle.send(get('/api/status'));
    assert.ok(await idle.waitFor(1));
    // Ten times as long as the 8 s take to drip, so the head cannot end first.
    const text = 'GET /api/status HTTP/1.1\r\nHost: t\r\nX-Slow: ' + 'z'.repeat(800);
    let sent = 0;
    const drip = setInterval(() => { if (!trickler.closed && sent < text.length) trickler.send(text[sent++]); }, 100);
    try {
      await trickler.waitClosed();
      const elapsed = Date.now() - started;
      assert.ok(elapsed >= 8000, `dropped after ${elapsed} ms, before the 8 s were up`);
      assert.ok(sent < text.length, 'the whole head went out before the drop');
      assert.equal(trickler.responses.length, 0);
      assert.equal(idle.closed, false);
      idle.send(get('/api/status'));
      assert.ok(await idle.waitFor(2));
      assert.equal(idle.responses[1].status, 200);
    } finally {
      clearInterval(drip);
      trickler.destroy();
      idle.destroy();
    }
  });
});

describe('a client that leaves', () => {
  // WinHTTP aborts the exchange when its handle is closed; Wine's WinHTTP keeps
  // a pending receive (and its connection) until that receive times out.
  test('cancels the outgoing update check of its pending request', { skip: WINDOWS && 'Wine does not abort a pending WinHTTP receive on close' }, async () => {
    // A manifest server that accepts and then never answers (not even TLS).
    const upstream = [];
    const order = [];
    const hang = net.createServer((s) => {
      const index = upstream.length;
      upstream.push(s);
      s.on('close', () => order.push(`closed ${index}`));
      s.on('error', () => {});
      s.resume();  // consume the TLS hello so the peer's close is seen
    });
    await new Promise((r) => hang.listen(0, '127.0.0.1', r));
    const own = await startServer({ env: { ORVANE_RELEASE_MANIFEST_URL: `https://127.0.0.1:${hang.address().port}/release.json` } });
    try {
      // One check's client stays until the 5 s limit ends it; a later one's
      // client leaves. The later check's own limit would end it only after the
      // first one's, so its connection closing before the first is answered
      // can only come from its client leaving.
      const arrived = async (n) => { while (upstream.length < n) await sleep(10); };
      const staying = connection(own.port);
      await staying.ready;
      staying.send(get('/api/update-check'));
      await arrived(1);
      const leaving = connection(own.port);
      await leaving.ready;
      leaving.send(get('/api/update-check'));
      await arrived(2);
      leaving.destroy();
      assert.ok(await staying.waitFor(1), 'the staying check was closed unanswered');
      order.push('answered 0');
      assert.match(staying.responses[0].text, /"error":"Unable to reach update source"/);
      assert.ok(order.includes('closed 1'), `the abandoned check's connection is still open: ${order}`);
      assert.ok(order.indexOf('closed 1') < order.indexOf('answered 0'), `closed only after the time limit: ${order}`);
      staying.destroy();
    } finally {
      await own.stop();
      hang.close();
    }
  });
});

describe('hostile clients', () => {
  // Windows has no per-process limit of open descriptors that bounds sockets
  // (under Wine, the loader raises the Linux limit for its own reasons).
  const noDescriptorLimit = WINDOWS && 'sockets are not bounded by a descriptor limit on Windows';

  test('the soft limit of open descriptors is raised to the hard limit at start-up', { skip: noDescriptorLimit }, async () => {
    const own = await startServer({ openFiles: { soft: 256 } });
    try {
      const limits = fs.readFileSync(`/proc/${own.run.child.pid}/limits`, 'utf8');
      const [soft, hard] = /^Max open files\s+(\S+)\s+(\S+)/m.exec(limits).slice(1);
      assert.notEqual(soft, '256');
      assert.equal(soft, hard);
    } finally {
      await own.stop();
    }
  });

  test('at the descriptor limit the longest-idle connection makes room for a newcomer', { skip: noDescriptorLimit }, async () => {
    // About forty connections fit in 48 descriptors; twice as many arrive, one
    // after another, each answered and then left idle.
    const own = await startServer({ openFiles: { soft: 48, hard: 48 } });
    const conns = [];
    try {
      for (let i = 0; i < 80; i++) {
        const c = connection(own.port);
        conns.push(c);
        await c.ready;
        c.send(get('/api/status'));
        assert.ok(await c.waitFor(1), `connection ${i} was closed unanswered`);
        assert.equal(c.responses[0].status, 200);
      }
      // Each connection now either answers again or turns out closed.
      const settle = async (c) => {
        if (!c.closed) c.send(get('/api/status'));
        await c.waitFor(2);
        return c.responses.length === 2 ? 'open' : 'closed';
      };
      const states = [];
      for (const c of conns) states.push(await settle(c));
      // The first ones gave way, oldest first; the newer ones are still served.
      const firstOpen = states.indexOf('open');
      assert.ok(states[0] === 'closed', `the longest-idle connection was kept: ${states}`);
      assert.ok(firstOpen > 0 && states.slice(0, firstOpen).every((x) => x === 'closed'), `${states}`);
      assert.ok(states.slice(firstOpen).every((x) => x === 'open'), `closed out of order: ${states}`);
    } finally {
      for (const c of conns) c.destroy();
      await own.stop();
    }
  });
});
