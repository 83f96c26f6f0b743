// The renderer's output is inserted as markup next to the user's notes, so it
// must never yield active content. Its output is put into a live page of the
// real browser and the resulting tree is checked element by element: only the
// renderer's own elements and attributes, links only to http, https, mailto or
// relative addresses. Inputs: published attack corpora and generated Markdown.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { CHROMIUM } from './harness.mjs';
import { prng } from '../support/prng.mjs';

const require = createRequire(import.meta.url);
const { markdown } = require('../../web/assets/app.js');

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const fixtures = path.resolve(repoRoot, 'tests', 'fixtures', 'markdown-xss');

const SEED = Number(process.env.ORVANE_FUZZ_SEED || 0x5eed2025) >>> 0;
const DOCUMENTS = Number(process.env.ORVANE_FUZZ_COUNT || 3000);

// Runs in the page: inserts each fragment the way the preview does and lists
// everything that the renderer must never produce.
function inspectInPage(fragments) {
  const ALLOWED = {
    P: ['class'], H1: [], H2: [], H3: [], HR: [], BLOCKQUOTE: [], PRE: [], CODE: [],
    UL: [], OL: [], LI: [], INPUT: ['type', 'disabled', 'aria-label', 'checked'], TABLE: [], THEAD: [],
    TBODY: [], TR: [], TH: [], TD: [], A: ['href', 'target', 'rel'], STRONG: [], EM: [], DEL: [],
  };
  const SCHEMES = ['http:', 'https:', 'mailto:'];
  const host = document.createElement('div');
  document.body.appendChild(host);
  const problems = [];
  fragments.forEach((html, index) => {
    host.innerHTML = html;
    for (const el of host.querySelectorAll('*')) {
      const allowed = ALLOWED[el.tagName];
      if (!allowed) { problems.push({ index, what: 'element ' + el.tagName }); continue; }
      for (const attr of el.attributes) {
        if (!allowed.includes(attr.name)) problems.push({ index, what: `attribute ${attr.name} on ${el.tagName}` });
      }
      if (el.tagName === 'A') {
        const href = el.getAttribute('href');
        // The scheme as the URL parser finds it: after dropping outer controls
        // and spaces and every tab and line break. No scheme means relative.
        const cleaned = href.replace(/^[\u0000-\u0020]+|[\u0000-\u0020]+$/g, '').replace(/[\t\n\r]/g, '');
        const written = /^([a-zA-Z][a-zA-Z0-9+.-]*):/.exec(cleaned);
        let resolved = null;
        try { resolved = new URL(href, 'https://check.invalid/').protocol; } catch (e) { /* unusable, not active */ }
        if ((written && !SCHEMES.includes(written[1].toLowerCase() + ':')) || (resolved && !SCHEMES.includes(resolved))) {
          problems.push({ index, what: 'href ' + JSON.stringify(href) });
        }
        if (el.getAttribute('target') !== '_blank') problems.push({ index, what: 'target ' + el.getAttribute('target') });
        if (el.getAttribute('rel') !== 'noopener noreferrer') problems.push({ index, what: 'rel ' + el.getAttribute('rel') });
      }
      if (el.tagName === 'INPUT' && (el.getAttribute('type') !== 'checkbox' || !el.hasAttribute('disabled') || el.getAttribute('aria-label') !== 'Task')) {
        problems.push({ index, what: 'input ' + el.outerHTML });
      }
      if (el.tagName === 'P' && el.hasAttribute('class') && el.className !== 'small-muted') {
        problems.push({ index, what: 'class ' + el.className });
      }
    }
  });
  host.remove();
  return problems;
}

let browser;
let page;
let executed;

before(async () => {
  browser = await chromium.launch({
    executablePath: CHROMIUM, headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  });
  page = await browser.newPage();
  executed = [];
  page.on('dialog', (d) => { executed.push(d.message()); d.dismiss().catch(() => {}); });
  await page.exposeFunction('reportExecution', (what) => executed.push(String(what)));
  await page.setContent('<!doctype html><html><head><title>check</title></head><body></body></html>');
  // Any script that did run would most likely call one of these.
  await page.evaluate(() => {
    for (const name of ['alert', 'confirm', 'prompt', 'print']) window[name] = (m) => window.reportExecution(name + ':' + m);
  });
});

after(async () => { await browser?.close(); });

async function checkBodies(bodies, describeFailure) {
  const rendered = bodies.map((b) => markdown(b));
  for (const html of rendered) assert.equal(typeof html, 'string');
  const BATCH = 250;
  for (let start = 0; start < rendered.length; start += BATCH) {
    const problems = await page.evaluate(inspectInPage, rendered.slice(start, start + BATCH));
    if (problems.length) {
      const p = problems[0];
      const i = start + p.index;
      assert.fail(`${describeFailure(i)}: ${p.what}\ninput: ${JSON.stringify(bodies[i])}\noutput: ${rendered[i]}`);
    }
  }
  // Let the events that inserting the markup queued (error, load) run, had any handler slipped through.
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
  assert.deepEqual(executed, [], 'no page script may run from note text');
}

function readCorpus(name) {
  return JSON.parse(fs.readFileSync(path.join(fixtures, name), 'utf8'));
}

describe('attack corpora rendered in the browser', () => {
  const corpora = [
    ['blns-half-a.json', (doc) => doc.sections.flatMap((s) => s.strings)],
    ['commonmark-links-html-a.json', (doc) => doc.examples.map((e) => e.markdown)],
    ['gfm-links-html-a.json', (doc) => doc.examples.map((e) => e.markdown)],
  ];
  for (const [name, pick] of corpora) {
    it(name, async () => {
      const doc = readCorpus(name);
      const strings = pick(doc);
      assert.ok(strings.length > 0);
      // Each vector as a body, as a link address, as a link label and as a table cell.
      const bodies = strings.flatMap((s) => {
        const line = s.replace(/\r?\n/g, ' ');
        return [s, `[x](${line})`, `[${line}](http://example.org/)`, `| ${line} |\n|---|\n| ${line} |`, `- [x] ${line}`];
      });
      await checkBodies(bodies, (i) => `${name}, entry ${Math.floor(i / 5)}`);
    });
  }
});

function generator(seed) {
  const rnd = prng(seed);
  const pick = (list) => list[Math.floor(rnd() * list.length)];
  const SCHEMES = ['javascript:', 'vbscript:', 'data:text/html,', 'data:image/svg+xml,', 'file:', 'blob:',
    'tel:', 'about:', 'ws:', 'http:', 'https:', 'mailto:', '//', '', '#', '/'];
  const NOISE = ['\t', '\n', '\r', ' ', '\u0000', '\u0001', '\u0008', '\u000b', '\u000c', '\u001f', '\u007f',
    '\u00a0', '\u200b', '\ufeff', '\u2028', '&#106;', '&#x6A;', '&colon;', '&Tab;', '&NewLine;', '&amp;',
    '&#58;', '%3A', '%0a', '\\', '"', "'", '*', '**', '~~', '`'];
  const MARKERS = ['*', '**', '***', '~~', '`', '```', '[', ']', '(', ')', '](', '|', '\\|', '\\', '>', '<', '&',
    '"', "'", '#', '_', '!', 'alert(1)', 'word', ' ', '<script>alert(1)</script>', '<img src=x onerror=alert(1)>',
    '<a href="javascript:alert(1)">x</a>', '" onmouseover="alert(1)', "' onfocus='alert(1)", '<svg/onload=alert(1)>',
    '<iframe src="javascript:alert(1)">', '<input type="checkbox" onclick=alert(1)>', '&lt;', '&quot;', '&#39;',
    '&#x3C;script&#x3E;', '<!--', '-->', '<![CDATA[', '</p>', '</a>', '<style>', 'target=_self', 'rel=opener'];
  const PREFIXES = ['', '', '', '# ', '## ', '### ', '#### ', '> ', '>', '- ', '* ', '+ ', '1. ', '- [x] ', '- [ ] ',
    '1. [X] ', '```', '---', '| ', '  ', '\t'];

  const mangle = (scheme) => {
    let s = rnd() < 0.5 ? scheme : [...scheme].map((c) => (rnd() < 0.5 ? c.toUpperCase() : c)).join('');
    const n = Math.floor(rnd() * 3);
    for (let i = 0; i < n; i++) {
      const at = Math.floor(rnd() * (s.length + 1));
      s = s.slice(0, at) + pick(NOISE) + s.slice(at);
    }
    return s;
  };
  const inline = (depth) => {
    let out = '';
    const n = 1 + Math.floor(rnd() * 6);
    for (let i = 0; i < n; i++) {
      const r = rnd();
      if (r < 0.3 && depth < 3) {
        const label = inline(depth + 1).replace(/[\]\n]/g, '');
        out += `[${label || 'x'}](${mangle(pick(SCHEMES))}${pick(['alert(1)', 'x', 'example.org/a?b=1&c=2', '', '**y**', '*z*', '~~w~~'])})`;
      } else if (r < 0.45 && depth < 3) {
        const wrap = pick(['*', '**', '~~', '`', '***']);
        out += wrap + inline(depth + 1) + (rnd() < 0.8 ? wrap : '');
      } else {
        out += pick(MARKERS);
      }
    }
    return out;
  };
  const line = () => {
    if (rnd() < 0.1) return `| ${inline(1)} | ${inline(1)} |${rnd() < 0.5 ? '\n|---|:-:|' : ''}`;
    return pick(PREFIXES) + inline(0);
  };
  return () => {
    const n = 1 + Math.floor(rnd() * 10);
    const lines = [];
    for (let i = 0; i < n; i++) lines.push(line());
    return lines.join(rnd() < 0.2 ? '\r\n' : '\n');
  };
}

describe('generated Markdown rendered in the browser', () => {
  it(`${DOCUMENTS} documents from seed ${SEED}`, async () => {
    const next = generator(SEED);
    const bodies = Array.from({ length: DOCUMENTS }, next);
    // The generator must actually reach the dangerous constructs.
    assert.ok(bodies.some((b) => /\[[^\]\n]+\]\((?:java|JAVA|data|vb)/i.test(b)), 'links with refused schemes generated');
    await checkBodies(bodies, (i) => `seed ${SEED} (replay with ORVANE_FUZZ_SEED=${SEED}), document ${i}`);
  });
});
