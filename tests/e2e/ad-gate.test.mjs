// The advertising gate in Chromium, on a made-up public host name served over
// a local TLS proxy in front of the real server. Every request to the ad
// network's origins is answered by a local stub and every other request that
// would leave the machine is refused and recorded, so none ever does.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import http from 'node:http';
import https from 'node:https';
import { setup } from './harness.mjs';
import { makeSelfSigned } from '../server/http/support/test-ca.mjs';

const HOST = 'notes.orvane-hosting.test';
const LOCAL = new Set([HOST, 'localhost', '127.0.0.1', '[::1]']);
const AD_ORIGINS = ['https://pagead2.googlesyndication.com', 'https://googleads.g.doubleclick.net',
  'https://www.googletagservices.com', 'https://tpc.googlesyndication.com'];
const PUB = 'ca-pub-1234567890123456';
const LOADER = `https://pagead2.googlesyndication.com/pagead/js/adsbygoogle.js?client=${PUB}`;
const ENABLED = { enabled: true, cmpReady: true, publisherId: PUB, slots: { home: '1234567890' } };

const pki = makeSelfSigned([`DNS:${HOST}`, 'DNS:localhost', 'IP:127.0.0.1', 'IP:::1']);
const spki = crypto.createHash('sha256')
  .update(new crypto.X509Certificate(pki.cert).publicKey.export({ type: 'spki', format: 'der' })).digest('base64');

let env;
let proxies = [];
let port;
before(async () => {
  env = await setup({
    browserArgs: [
      // The made-up name and the loopback names reach the proxy; any other name fails to resolve.
      `--host-resolver-rules=MAP ${HOST} 127.0.0.1, MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1, EXCLUDE ::1`,
      `--ignore-certificate-errors-spki-list=${spki}`,
    ],
  });
  // One TLS proxy on both loopback addresses, forwarding to the server.
  const forward = (req, res) => {
    const up = http.request({ host: '127.0.0.1', port: env.server.port, method: req.method, path: req.url, headers: req.headers }, (answer) => {
      res.writeHead(answer.statusCode, answer.headers);
      answer.pipe(res);
    });
    up.on('error', () => res.destroy());
    req.pipe(up);
  };
  for (const address of ['127.0.0.1', '::1']) {
    const proxy = https.createServer({ key: pki.key, cert: pki.cert }, forward);
    await new Promise((resolve, reject) => proxy.once('error', reject).listen(port || 0, address, resolve));
    port = proxy.address().port;
    proxies.push(proxy);
  }
});
after(async () => {
  await env?.close();
  for (const proxy of proxies) {
    proxy.closeAllConnections();
    await new Promise((resolve) => proxy.close(resolve));
  }
});

const site = (path = '/') => `https://${HOST}:${port}${path}`;

function fetchDirect(path) {
  return new Promise((resolve, reject) => {
    http.get({ host: '127.0.0.1', port: env.server.port, path }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { text += d; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, text }));
    }).on('error', reject);
  });
}

// Ad loader stubs: a script that marks its run, one whose queue throws for the
// first unit, or a refused fetch (blocked or offline).
const STUBS = {
  ok: 'window.__loaderRuns = (window.__loaderRuns || 0) + 1;',
  throwsOnce: `window.__loaderRuns = 1;
    window.adsbygoogle = { calls: 0, push() { this.calls += 1; if (this.calls === 1) throw new Error('first unit refused'); } };`,
};

// Opens `url` in a fresh context. `config` replaces ad-config.js with a script
// (text) or a value; `loader` picks the stub; `html` rewrites the page.
async function open(url, { config, loader = 'ok', userAgent, native = false, html } = {}) {
  const context = await env.newContext(userAgent ? { userAgent } : {});
  const seen = { adRequests: [], strays: [] };
  await context.route('**/*', (route) => {
    const target = new URL(route.request().url());
    if (LOCAL.has(target.hostname)) return route.fallback();
    seen.strays.push(target.href);
    return route.abort('blockedbyclient');
  });
  for (const origin of AD_ORIGINS) {
    await context.route(`${origin}/**`, (route) => {
      const request = route.request().url();
      seen.adRequests.push(request);
      if (loader === 'fails' || !request.startsWith(AD_ORIGINS[0] + '/pagead/js/adsbygoogle.js')) return route.abort('connectionrefused');
      return route.fulfill({
        status: 200,
        headers: { 'Content-Type': 'text/javascript', 'Access-Control-Allow-Origin': '*' },
        body: STUBS[loader],
      });
    });
  }
  if (config !== undefined) {
    const body = typeof config === 'string' ? config : `window.ORVANE_ADS = Object.freeze(${JSON.stringify(config)});`;
    await context.route('**/assets/ad-config.js', (route) => route.fulfill({ status: 200, contentType: 'text/javascript', body }));
  }
  if (html) {
    // Read from the server itself: a fetch by the test runner would not know the made-up name.
    await context.route((u) => u.pathname === '/' && u.hostname === HOST, async (route) => {
      const { status, headers, text } = await fetchDirect('/');
      return route.fulfill({ status, headers, body: html(text) });
    });
  }
  if (native) await context.addInitScript(() => { window.ORVANE_NATIVE_APP = true; });
  const page = await context.newPage();
  const errors = [];
  const consoleErrors = [];
  page.on('pageerror', (e) => errors.push(e));
  page.on('console', (m) => { if (m.type() === 'error') consoleErrors.push(m.text()); });
  await page.goto(url);
  return { context, page, errors, consoleErrors, seen };
}

// What the gate did to the page.
const gate = (page) => page.evaluate(() => ({
  placements: [...document.querySelectorAll('[data-ovn-ad-slot]')].map((p) => ({
    key: p.getAttribute('data-ovn-ad-slot'),
    enabled: p.classList.contains('ads-enabled'),
    display: getComputedStyle(p).display,
    units: [...p.querySelectorAll('.ad-mount > ins')].map((ins) => ({
      className: ins.className,
      style: ins.getAttribute('style'),
      client: ins.getAttribute('data-ad-client'),
      slot: ins.getAttribute('data-ad-slot'),
      format: ins.getAttribute('data-ad-format'),
      responsive: ins.getAttribute('data-full-width-responsive'),
    })),
  })),
  loaders: [...document.querySelectorAll('script')].filter((s) => !s.src.startsWith(location.origin))
    .map((s) => ({ src: s.src, async: s.async, crossOrigin: s.crossOrigin, inHead: s.parentNode === document.head })),
  queue: Array.isArray(window.adsbygoogle) ? JSON.stringify(window.adsbygoogle) : null,
}));

function assertNothing(state, seen, label) {
  assert.ok(state.placements.length > 0, label);
  for (const p of state.placements) {
    assert.deepEqual([p.enabled, p.display, p.units], [false, 'none', []], `${label}: ${p.key}`);
  }
  assert.deepEqual(state.loaders, [], label);
  assert.equal(state.queue, null, label);
  assert.deepEqual(seen.adRequests, [], label);
}

describe('a public HTTPS host with a complete configuration', () => {
  test('the home placement gets its unit and shows; one loader is added to the head; the queue gets one entry', async () => {
    const { page, context, errors, consoleErrors, seen } = await open(site('/'), { config: ENABLED });
    await page.waitForFunction(() => window.__loaderRuns === 1 && Array.isArray(window.adsbygoogle) && window.adsbygoogle.length === 1);
    const state = await gate(page);
    assert.deepEqual(state.placements, [{
      key: 'home', enabled: true, display: 'block',
      units: [{ className: 'adsbygoogle', style: 'display: block;', client: PUB, slot: '1234567890', format: 'auto', responsive: 'true' }],
    }]);
    assert.deepEqual(state.loaders, [{ src: LOADER, async: true, crossOrigin: 'anonymous', inHead: true }]);
    assert.equal(state.queue, '[{}]');
    assert.deepEqual(seen.adRequests, [LOADER]);
    assert.deepEqual(seen.strays, []);
    assert.deepEqual(errors, []);
    assert.deepEqual(consoleErrors.filter((t) => /Content Security Policy/i.test(t)), [], 'the page policy admits the loader');
    await context.close();
  });

  test('a loader that cannot be fetched hides the placement again', async () => {
    const { page, context, errors, seen } = await open(site('/'), { config: ENABLED, loader: 'fails' });
    await page.waitForFunction(() => !document.querySelector('.ad-placement-home').classList.contains('ads-enabled'));
    const [home] = (await gate(page)).placements;
    assert.equal(home.display, 'none');
    assert.deepEqual(seen.adRequests, [LOADER]);
    assert.equal(await page.evaluate(() => window.adsbygoogle), undefined, 'nothing was queued');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a unit the network refuses is logged and the next placement is still queued', async () => {
    const second = '<div class="ad-placement" data-ovn-ad-slot="second" role="complementary" aria-label="Advertisement"><span class="ad-label">Advertisement</span><div class="ad-mount"></div></div>';
    const { page, context, errors, consoleErrors } = await open(site('/'), {
      config: { ...ENABLED, slots: { home: '12345678', second: 87654321 } },
      loader: 'throwsOnce',
      html: (text) => text.replace('<section id="features"', `${second}\n<section id="features"`),
    });
    await page.waitForFunction(() => window.adsbygoogle && window.adsbygoogle.calls === 2);
    const state = await gate(page);
    assert.deepEqual(state.placements.map((p) => [p.key, p.enabled, p.units.map((u) => u.slot)]),
      [['home', true, ['12345678']], ['second', true, ['87654321']]]);
    assert.equal(consoleErrors.filter((t) => t.startsWith('Ad unit could not load')).length, 1);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('where the gate stays shut', () => {
  test('the shipped configuration on the public host: no unit, no loader, nothing hidden shown', async () => {
    for (const path of ['/', '/downloads.html']) {
      const { page, context, errors, seen } = await open(site(path));
      const state = await gate(page);
      if (path === '/') assertNothing(state, seen, path);
      else assert.deepEqual([state.placements, state.loaders, seen.adRequests], [[], [], []], path);
      assert.deepEqual(seen.strays, [], path);
      assert.deepEqual(errors, [], path);
      await context.close();
    }
  });

  test('plain HTTP, the loopback names over HTTPS, native wrappers and the editor: nothing happens', async () => {
    const cases = [
      ['plain HTTP on the public host', `http://${HOST}:${env.server.port}/`, {}],
      ['plain HTTP on localhost', `${env.origin}/`, {}],
      ['HTTPS on localhost', `https://localhost:${port}/`, {}],
      ['HTTPS on 127.0.0.1', `https://127.0.0.1:${port}/`, {}],
      ['HTTPS on the IPv6 loopback', `https://[::1]:${port}/`, {}],
      ['a wrapper whose user agent says orvanenative', site('/'), { userAgent: 'Mozilla/5.0 (X11; Linux x86_64) orvanenative/2.5 Chrome/156' }],
      ['a wrapper that sets the native flag', site('/'), { native: true }],
      ['the editor page', site('/app/'), {}],
    ];
    for (const [name, url, options] of cases) {
      const { page, context, errors, seen } = await open(url, { config: ENABLED, ...options });
      assertNothing(await gate(page), seen, name);
      assert.deepEqual(seen.strays, [], name);
      assert.deepEqual(errors, [], name);
      await context.close();
    }
  });

  test('a broken configuration never shows an ad and never throws', async () => {
    const cases = [
      ['a global that throws when read', "Object.defineProperty(window, 'ORVANE_ADS', { get() { throw new Error('broken'); } });"],
      ['a switch that throws when read', "window.ORVANE_ADS = { cmpReady: true, publisherId: 'ca-pub-1234567890123456', slots: { home: '12345678' }, get enabled() { throw new Error('broken'); } };"],
      ['slots that throw when read', "window.ORVANE_ADS = { enabled: true, cmpReady: true, publisherId: 'ca-pub-1234567890123456', get slots() { throw new Error('broken'); } };"],
      ['a slot id whose text conversion throws', "window.ORVANE_ADS = { enabled: true, cmpReady: true, publisherId: 'ca-pub-1234567890123456', slots: { home: { toString() { throw new Error('broken'); } } } };"],
      ['a slot table that is a proxy refusing everything', "window.ORVANE_ADS = { enabled: true, cmpReady: true, publisherId: 'ca-pub-1234567890123456', slots: new Proxy({}, { get() { throw new Error('broken'); }, getOwnPropertyDescriptor() { throw new Error('broken'); }, has() { throw new Error('broken'); } }) };"],
      ['a script that fails half way', "window.ORVANE_ADS = undefined; throw new Error('config failed');"],
      ['a number', 'window.ORVANE_ADS = 42;'],
      ['no slots', { ...ENABLED, slots: null }],
      ['a slot id of 7 digits', { ...ENABLED, slots: { home: '1234567' } }],
      ['a slot id of 21 digits', { ...ENABLED, slots: { home: '123456789012345678901' } }],
      ['a publisher id of 15 digits', { ...ENABLED, publisherId: 'ca-pub-123456789012345' }],
      ['a publisher id of 17 digits', { ...ENABLED, publisherId: 'ca-pub-12345678901234567' }],
      ['consent management not confirmed', { ...ENABLED, cmpReady: false }],
      ['switched off', { ...ENABLED, enabled: false }],
    ];
    for (const [name, config] of cases) {
      const { page, context, errors, seen } = await open(site('/'), { config });
      assertNothing(await gate(page), seen, name);
      // Only the configuration script itself may fail; the gate never does.
      assert.ok(errors.every((e) => /config failed/.test(e.message)), `${name}: ${errors.map((e) => e.message)}`);
      await context.close();
    }
  });
});

test('the editor page\'s policy as the browser receives it would refuse the loader even if a gate ran there', async () => {
  const context = await env.newContext();
  const page = await context.newPage();
  const response = await page.goto(site('/app/'));
  const policy = response.headers()['content-security-policy'];
  assert.match(policy, /script-src 'self';/);
  assert.ok(!AD_ORIGINS.some((origin) => policy.includes(origin)));
  await context.close();
});
