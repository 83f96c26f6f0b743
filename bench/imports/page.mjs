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
    browser,
    // Runs `work` (an async function) while the browser traces its tasks;
    // resolves to its result and the page's main-thread tasks that ran between
    // the marks "import-start" and "import-end" that `work` sets in the page.
    async traced(work) {
      await browser.startTracing(page, { categories: ['toplevel', 'blink.user_timing'] });
      let result;
      let trace;
      try {
        result = await work();
      } finally {
        trace = JSON.parse((await browser.stopTracing()).toString());
      }
      return { result, tasks: mainThreadTasks(trace, 'import-start', 'import-end') };
    },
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

// The tasks of the renderer's main thread that overlap the interval between
// two user-timing marks: each with its wall time (`ms`) and the CPU time the
// thread spent in it (`cpu`), both in milliseconds. On a busy machine a task's
// wall time includes every moment the thread waited for a core; its CPU time
// is what the page's own work cost.
export function mainThreadTasks(trace, startMark, endMark) {
  const events = trace.traceEvents || trace;
  const mains = new Set(events.filter((e) => e.ph === 'M' && e.name === 'thread_name' && e.args.name === 'CrRendererMain')
    .map((e) => `${e.pid}:${e.tid}`));
  const mark = (name) => events.find((e) => e.name === name && mains.has(`${e.pid}:${e.tid}`));
  const start = mark(startMark);
  const end = mark(endMark);
  if (!start || !end) throw new Error(`marks ${startMark} and ${endMark} not found in the trace`);
  const thread = `${start.pid}:${start.tid}`;
  return events
    .filter((e) => e.ph === 'X' && e.name === 'ThreadControllerImpl::RunTask' && `${e.pid}:${e.tid}` === thread
      && e.ts < end.ts && e.ts + e.dur > start.ts)
    .map((e) => ({ ms: e.dur / 1000, cpu: (e.tdur ?? e.dur) / 1000 }));
}

export function median(values) {
  const s = [...values].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
}

export function option(name, fallback) {
  const at = process.argv.indexOf('--' + name);
  return at === -1 ? fallback : Number(process.argv[at + 1]);
}
