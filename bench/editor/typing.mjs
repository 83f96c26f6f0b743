// Typing cost in the editor: the whole work of one input event in the body
// (the handler's redraw of preview, statistics, outline and note list, and
// the style and layout it leaves to the browser), measured in headless
// Chromium against the real server with a large stored workspace.
//
//   node bench/editor/typing.mjs [--notes 2000,10000] [--body 100000] [--events 60]
//
// The server binary is taken from ORVANE_BIN (default build/test/...);
// ORVANE_BENCH_ORIGIN or ORVANE_E2E_ORIGIN points at a server already running.
// Exit status 1 when a median is over its budget.
import { chromium } from 'playwright-core';
import { startServer } from '../../tests/support/server.mjs';
import { workspace, seedWorkspace } from './workload.mjs';

const BUDGET_MS = { 2000: 16, 10000: 50 };
const CHROMIUM = process.env.ORVANE_CHROMIUM || '/usr/bin/chromium';

function option(name, fallback) {
  const at = process.argv.indexOf('--' + name);
  return at === -1 ? fallback : process.argv[at + 1];
}

const noteCounts = option('notes', '2000,10000').split(',').map(Number);
const bodySize = Number(option('body', 100000));
const events = Number(option('events', 60));
const modes = option('modes', 'write,split').split(',');

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const quantile = (xs, q) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(q * xs.length))];

// Runs in the page: types one character at a time at the end of the body.
// The text area's own relayout after the character goes in is the browser's
// typing cost whatever the application does, so it is settled first and
// reported apart. A sample is then the input event's whole work: the
// handler plus the style and layout that its changes force, after which the
// page gets a frame to paint before the next character.
async function typeInPage({ count, mode }) {
  const editor = document.getElementById('editor');
  document.querySelector(`[data-mode="${mode}"]`).click();
  editor.focus();
  const handler = [];
  const whole = [];
  const textarea = [];
  for (let i = 0; i < count; i++) {
    const at = editor.value.length;
    editor.setSelectionRange(at, at);
    const typed = i % 12 === 11 ? '\n' : 'x';
    const start = performance.now();
    editor.setRangeText(typed, at, at, 'end');
    void document.body.offsetHeight;
    const t0 = performance.now();
    editor.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText', data: typed }));
    const t1 = performance.now();
    void document.body.offsetHeight;
    const t2 = performance.now();
    textarea.push(t0 - start);
    handler.push(t1 - t0);
    whole.push(t2 - t0);
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  }
  return { handler, whole, textarea, cards: document.querySelectorAll('#notesList .note-card').length, length: editor.value.length };
}

async function main() {
  const external = process.env.ORVANE_BENCH_ORIGIN || process.env.ORVANE_E2E_ORIGIN;
  const server = external ? null : await startServer();
  const origin = external || server.origin.replace('127.0.0.1', 'localhost');
  const browser = await chromium.launch({
    executablePath: CHROMIUM, headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  });
  let over = false;
  try {
    console.log(`origin ${origin}; selected body ${bodySize} characters; ${events} input events per run`);
    for (const notes of noteCounts) {
      const data = workspace(notes, bodySize);
      for (const mode of modes) {
        const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
        const page = await context.newPage();
        await seedWorkspace(page, origin, data);
        await page.goto(origin + '/app/');
        await page.waitForFunction(() => typeof window.OrvaneNotepadNoteCount === 'function', null, { timeout: 60000 });
        // A few events first so that one-time work (caches, compilation) is not counted.
        await page.evaluate(typeInPage, { count: 5, mode });
        const r = await page.evaluate(typeInPage, { count: events, mode });
        const budget = BUDGET_MS[notes];
        const m = median(r.whole);
        const verdict = budget === undefined ? '' : m <= budget ? ` (budget ${budget} ms: ok)` : ` (budget ${budget} ms: OVER)`;
        if (budget !== undefined && m > budget) over = true;
        console.log(`${String(notes).padStart(6)} notes, ${mode.padEnd(5)} mode, ${r.cards} cards: median ${m.toFixed(2)} ms`
          + ` (handler ${median(r.handler).toFixed(2)} ms, p90 ${quantile(r.whole, 0.9).toFixed(2)} ms)${verdict};`
          + ` text area's own relayout per character ${median(r.textarea).toFixed(2)} ms`);
        await context.close();
      }
    }
  } finally {
    await browser.close();
    if (server) await server.stop();
  }
  process.exitCode = over ? 1 : 0;
}

await main();
