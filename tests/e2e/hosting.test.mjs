// Public hosting with the shipped nginx sites: a throwaway certificate for a
// made-up host name that Chromium maps to loopback, and the headers the
// browser sees through nginx compared with the server's own policy, for the
// reverse proxy in front of the server and for the web/ tree served as files.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { setup } from './harness.mjs';
import { freePort, request } from '../support/server.mjs';
import { makeSelfSigned } from '../server/http/support/test-ca.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const DEPLOY = path.join(ROOT, 'deploy/nginx');
const HOST = 'notes.orvane-deploy.test';
const POLICY = ['x-content-type-options', 'referrer-policy', 'permissions-policy', 'x-frame-options', 'content-security-policy'];

const pki = makeSelfSigned([`DNS:${HOST}`]);
const spki = crypto.createHash('sha256')
  .update(new crypto.X509Certificate(pki.cert).publicKey.export({ type: 'spki', format: 'der' })).digest('base64');

// Turns a shipped site into one for this machine: loopback ports, the
// throwaway certificate, this checkout's server or web/ tree. Every swap must
// find its text, so a changed site file cannot slip past unchanged.
function localise(text, swaps) {
  for (const [pattern, replacement] of swaps) {
    assert.match(text, pattern, `the site holds ${pattern}`);
    text = text.replace(pattern, replacement);
  }
  return text;
}

// Starts nginx on a site file from deploy/; resolves once it accepts connections.
async function startNginx(siteFile, swapsFor) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-nginx-'));
  const ports = { https: await freePort(), http: await freePort() };
  fs.writeFileSync(path.join(dir, 'cert.pem'), pki.cert);
  fs.writeFileSync(path.join(dir, 'key.pem'), pki.key);
  fs.cpSync(path.join(DEPLOY, 'snippets'), path.join(dir, 'snippets'), { recursive: true });
  const site = localise(fs.readFileSync(path.join(DEPLOY, siteFile), 'utf8'), [
    [/\n\s*listen \[::\]:443 ssl http2;/g, ''],
    [/\n\s*listen \[::\]:80;/g, ''],
    [/listen 443 ssl http2;/g, `listen 127.0.0.1:${ports.https} ssl http2;`],
    [/listen 80;/g, `listen 127.0.0.1:${ports.http};`],
    [/ssl_certificate\s+\S+;/, `ssl_certificate ${path.join(dir, 'cert.pem')};`],
    [/ssl_certificate_key\s+\S+;/, `ssl_certificate_key ${path.join(dir, 'key.pem')};`],
    [/notes\.example\.com/g, HOST],
    ...swapsFor,
  ]);
  fs.writeFileSync(path.join(dir, 'site.conf'), site);
  const temp = ['body', 'proxy', 'fastcgi', 'uwsgi', 'scgi'].map((t) => `${t === 'body' ? 'client_body' : t}_temp_path ${path.join(dir, t)};`).join('\n  ');
  fs.writeFileSync(path.join(dir, 'nginx.conf'), `${process.getuid?.() === 0 ? 'user root root;\n' : ''}daemon off;
worker_processes 1;
pid ${path.join(dir, 'nginx.pid')};
error_log ${path.join(dir, 'error.log')} warn;
events { worker_connections 64; }
http {
  access_log off;
  ${temp}
  include ${path.join(dir, 'site.conf')};
}
`);
  const args = ['-p', dir, '-c', path.join(dir, 'nginx.conf'), '-e', path.join(dir, 'error.log')];
  execFileSync('nginx', [...args, '-t', '-q'], { stdio: ['ignore', 'ignore', 'pipe'] });
  const child = spawn('nginx', args, { stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  let up = false;
  child.on('exit', () => { up = false; });
  // Ready once the port answers; a generous deadline only for a broken start.
  const deadline = Date.now() + 20000;
  while (!up) {
    if (child.exitCode !== null) throw new Error(`nginx exited: ${stderr}${fs.readFileSync(path.join(dir, 'error.log'), 'utf8')}`);
    if (Date.now() > deadline) throw new Error('nginx did not start listening');
    up = await new Promise((resolve) => {
      const s = net.connect(ports.https, '127.0.0.1', () => { s.destroy(); resolve(true); });
      s.on('error', () => resolve(false));
    });
    if (!up) await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return {
    ports,
    async stop() {
      if (child.exitCode === null) child.kill('SIGQUIT');
      await exited;
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

let env;
before(async () => {
  env = await setup({
    browserArgs: [
      `--host-resolver-rules=MAP ${HOST} 127.0.0.1, MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1`,
      `--ignore-certificate-errors-spki-list=${spki}`,
    ],
  });
});
after(async () => { await env?.close(); });

// The headers Chromium received for `url`; for a redirect, those of the redirect itself.
async function seen(page, url) {
  const response = await page.goto(url);
  const first = response.request().redirectedFrom();
  const answer = first ? await first.response() : response;
  return { status: answer.status(), headers: await answer.allHeaders(), body: first ? '' : await response.text() };
}

async function direct(target) {
  const res = await request(env.server.port, 'GET', target);
  return { status: res.status, headers: Object.fromEntries(res.headers.map(([k, v]) => [k.toLowerCase(), v])), body: res.text };
}

const policyOf = (headers) => Object.fromEntries(POLICY.map((name) => [name, headers[name]]));

const VARIANTS = {
  'the reverse proxy': {
    file: 'orvane-notepad-proxy.conf',
    swaps: () => [[/server 127\.0\.0\.1:8787;/, `server 127.0.0.1:${env.server.port};`]],
    sameBody: true,
  },
  'the static files': {
    file: 'orvane-notepad-static.conf',
    swaps: () => [[/root \/var\/www\/orvane-notepad;/, `root ${path.join(ROOT, 'web')};`]],
    sameBody: false,
  },
};

for (const [name, variant] of Object.entries(VARIANTS)) {
  describe(`public hosting through ${name}`, () => {
    let nginx;
    before(async () => { nginx = await startNginx(variant.file, variant.swaps()); });
    after(async () => { await nginx?.stop(); });

    test('the browser sees the server\'s own header policy for the editor, the widget and general pages, plus HSTS', async () => {
      const context = await env.newContext();
      // Routing turns off the HTTP cache, so every answer comes from nginx itself.
      await context.route('**/*', (route) => route.continue());
      const page = await context.newPage();
      const cases = ['/app/', '/', '/downloads.html', '/widget/', '/assets/site.css', '/app', '/widget', '/no-such-page'];
      for (const target of cases) {
        const through = await seen(page, `https://${HOST}:${nginx.ports.https}${target}`);
        const own = await direct(target);
        assert.equal(through.status, own.status, target);
        assert.deepEqual(policyOf(through.headers), policyOf(own.headers), target);
        assert.equal(through.headers['strict-transport-security'], 'max-age=31536000', target);
        if (own.status === 200) assert.equal(through.headers['content-type'], own.headers['content-type'], target);
        if (own.status === 301) {
          const where = (location) => new URL(location, `https://x${target}`).pathname;
          assert.equal(where(through.headers.location), where(own.headers.location), target);
        }
        if (variant.sameBody && own.status === 200) assert.equal(through.body, own.body, target);
      }
      await context.close();
    });

    test('plain HTTP moves to HTTPS on the same name', async () => {
      const res = await request(nginx.ports.http, 'GET', '/app/?x=1', { host: HOST });
      assert.equal(res.status, 301);
      assert.equal(res.get('Location'), `https://${HOST}/app/?x=1`);
    });

    test('the update check gets either the server\'s reply or no JSON, and the site\'s feed is there to fall back on', async () => {
      const context = await env.newContext();
      const page = await context.newPage();
      await page.goto(`https://${HOST}:${nginx.ports.https}/app/`);
      const replies = await page.evaluate(async () => {
        const check = await fetch('/api/update-check', { cache: 'no-store' });
        const feed = await fetch('/updates/release.json', { cache: 'no-store' });
        return { check: [check.status, check.headers.get('content-type'), await check.text()], feed: [feed.status, feed.headers.get('content-type'), await feed.json()] };
      });
      if (variant.sameBody) {
        assert.equal(replies.check[0], 200);
        assert.equal(replies.check[1], 'application/json; charset=utf-8');
      } else {
        assert.deepEqual(replies.check, [404, 'text/plain; charset=utf-8', 'Endpoint not available\n']);
      }
      assert.equal(replies.feed[0], 200);
      assert.equal(replies.feed[1], 'application/json');
      assert.equal(replies.feed[2].version, '2.5.0');
      await context.close();
    });
  });
}
