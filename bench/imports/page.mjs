// The editor page in Debian's Chromium, served by the real server binary, with
// the import modules loaded as the page loads them and papaparse beside them.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { startServer } from '../../tests/support/server.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const CHROMIUM = process.env.ORVANE_CHROMIUM || '/usr/bin/chromium';
const ARGS = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

export async function openEditor({ papaparse = false } = {}) {
  const server = await startServer();
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: ARGS });
  // The peer library is added as an inline script, which the editor's policy forbids.
  const context = await browser.newContext({ bypassCSP: papaparse });
  const page = await context.newPage();
  await page.goto(`http://localhost:${server.port}/app/`);
  await page.waitForFunction(() => window.OrvaneDocxImport && window.OrvaneTextFormats);
  if (papaparse) await page.addScriptTag({ content: fs.readFileSync(path.join(root, 'node_modules/papaparse/papaparse.min.js'), 'utf8') });
  // Long tasks of the page, kept for the whole run.
  await page.evaluate(() => {
    window.__longTasks = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__longTasks.push({ start: e.startTime, duration: e.duration });
    }).observe({ type: 'longtask' });
  });
  return {
    page,
    // Puts bytes into the page under window.__bytes[name] as a Uint8Array.
    async send(name, bytes) {
      const b64 = Buffer.from(bytes).toString('base64');
      const step = 4 * 1024 * 1024;
      await page.evaluate((n) => { window.__b64 = window.__b64 || {}; window.__b64[n] = []; }, name);
      for (let at = 0; at < b64.length; at += step) {
        await page.evaluate(([n, part]) => { window.__b64[n].push(part); }, [name, b64.slice(at, at + step)]);
      }
      await page.evaluate((n) => {
        const bin = atob(window.__b64[n].join(''));
        delete window.__b64[n];
        const data = new Uint8Array(bin.length);
        for (let i = 0; i < bin.length; i++) data[i] = bin.charCodeAt(i);
        window.__bytes = window.__bytes || {};
        window.__bytes[n] = data;
      }, name);
    },
    async close() {
      await browser.close().catch(() => {});
      await server.stop();
    },
  };
}

export function median(values) {
  const s = [...values].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
}

export function option(name, fallback) {
  const at = process.argv.indexOf('--' + name);
  return at === -1 ? fallback : Number(process.argv[at + 1]);
}
