// The public pages as a visitor's browser gets them: heads and scripts, the
// landing page's sections, the download cards and their links, the legal
// pages, and the layout at phone and desktop widths.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup } from './harness.mjs';

let env;
before(async () => { env = await setup(); });
after(async () => { await env?.close(); });

const PAGES = {
  '/': { title: 'Orvane Notepad | Online writing, beautifully organized', scripts: ['/assets/ad-config.js', '/assets/ads.js', '/assets/pwa-cta.js'] },
  '/downloads.html': { title: 'Download Orvane Notepad | Free app for Windows, Ubuntu, Mac & more', scripts: ['/assets/pwa-cta.js'] },
  '/privacy.html': { title: 'Privacy information | Orvane Notepad', scripts: [] },
  '/terms.html': { title: 'Terms of use | Orvane Notepad', scripts: [] },
};

const DOWNLOADS = [
  ['Windows', 'Windows 64-bit (x64)', '/downloads/orvane-notepad-windows-amd64.exe'],
  ['Windows', 'Windows ARM64', '/downloads/orvane-notepad-windows-arm64.exe'],
  ['Ubuntu', 'Ubuntu x64 (.deb)', '/downloads/orvane-notepad_2.5.0_amd64.deb'],
  ['Ubuntu', 'Ubuntu ARM64 (.deb)', '/downloads/orvane-notepad_2.5.0_arm64.deb'],
  ['macOS', 'Apple Silicon (M-series)', '/downloads/orvane-notepad-macos-arm64'],
  ['macOS', 'Intel Mac', '/downloads/orvane-notepad-macos-intel'],
  ['Linux', 'Linux x64', '/downloads/orvane-notepad-linux-amd64'],
  ['Linux', 'Linux ARM64', '/downloads/orvane-notepad-linux-arm64'],
  ['Browser extensions', 'Chrome, Edge, Opera & Brave', '/downloads/Orvane_Notepad_Chromium_Extension_v2.5.zip'],
  ['Browser extensions', 'Firefox extension', '/downloads/Orvane_Notepad_Firefox_Extension_v2.5.zip'],
  ['iPhone, iPad & Android', 'Open mobile web app', '/app/'],
  ['iPhone, iPad & Android', 'iOS and Android build source (Xcode needed for iOS)', '/downloads/Orvane_Notepad_v2.5_Android_iOS_Build_Source.zip'],
  ['iPhone, iPad & Android', 'Open the no-login web app', '/app/'],
];

async function open(path, viewport = { width: 1280, height: 800 }) {
  const context = await env.newContext({ viewport });
  const page = await context.newPage();
  const errors = [];
  const failed = [];
  page.on('pageerror', (e) => errors.push(e));
  page.on('response', (r) => { if (r.status() >= 400 && !r.url().endsWith('/favicon.ico')) failed.push(`${r.status()} ${r.url()}`); });
  await page.goto(env.origin + path);
  return { context, page, errors, failed };
}

describe('heads and scripts', () => {
  for (const [path, expected] of Object.entries(PAGES)) {
    test(`${path}: title, shared style sheet and icon, no manifest, its scripts deferred in order, nothing missing`, async () => {
      const { page, context, errors, failed } = await open(path);
      const head = await page.evaluate(() => ({
        title: document.title,
        lang: document.documentElement.lang,
        sheets: [...document.querySelectorAll('link[rel="stylesheet"]')].map((l) => l.getAttribute('href')),
        icon: [...document.querySelectorAll('link[rel="icon"]')].map((l) => `${l.getAttribute('href')} ${l.type}`),
        manifest: document.querySelectorAll('link[rel="manifest"]').length,
        robots: document.querySelector('meta[name="robots"]')?.content ?? null,
        apple: document.querySelectorAll('meta[name^="apple-mobile-web-app"], link[rel="apple-touch-icon"]').length,
        scripts: [...document.scripts].map((s) => ({ src: s.getAttribute('src'), defer: s.defer })),
      }));
      assert.equal(head.title, expected.title);
      assert.equal(head.lang, 'en');
      assert.deepEqual(head.sheets, ['/assets/site.css']);
      assert.deepEqual(head.icon, ['/assets/brand.svg image/svg+xml']);
      assert.equal(head.manifest, 0, 'only the editor links the manifest');
      const legal = path === '/privacy.html' || path === '/terms.html';
      assert.equal(head.robots, legal ? 'noindex' : null);
      assert.equal(head.apple, path === '/' ? 4 : 0);
      assert.deepEqual(head.scripts, expected.scripts.map((src) => ({ src, defer: true })));
      assert.deepEqual(errors, []);
      assert.deepEqual(failed, []);
      await context.close();
    });
  }
});

describe('the landing page', () => {
  test('sections in order, the hidden home placement between hero and features, six features, four platforms, the footer links', async () => {
    const { page, context } = await open('/');
    const shape = await page.evaluate(() => ({
      sections: [...document.querySelectorAll('main > section')].map((s) => s.id || s.className),
      hero: document.querySelector('.hero h1').innerHTML,
      actions: [...document.querySelectorAll('.hero .actions > *')].map((a) => [a.textContent, a.getAttribute('href'), a.hasAttribute('data-pwa-install')]),
      hint: [document.getElementById('pwaInstallHint').getAttribute('aria-live'), document.getElementById('pwaInstallHint').className],
      ad: (() => {
        const p = document.querySelector('.ad-container [data-ovn-ad-slot]');
        return {
          container: document.querySelector('.ad-container').getAttribute('aria-label'),
          classes: p.className, key: p.dataset.ovnAdSlot, role: p.getAttribute('role'), label: p.getAttribute('aria-label'),
          inside: [...p.children].map((c) => `${c.tagName.toLowerCase()}.${c.className}:${c.textContent}`),
          display: getComputedStyle(p).display,
        };
      })(),
      features: [...document.querySelectorAll('#features .feature-card')].map((c) => `${c.querySelector('.glyph').textContent} ${c.querySelector('h3').textContent}`),
      platforms: [...document.querySelectorAll('#platforms li')].map((li) => `${li.querySelector('.num').textContent} ${li.querySelector('b').textContent}`),
      nav: [...document.querySelectorAll('header.nav a')].map((a) => [a.textContent.trim(), a.getAttribute('href'), a.target, a.rel]),
      footer: [...document.querySelectorAll('.footer-links a')].map((a) => [a.textContent, a.getAttribute('href')]),
      credit: document.querySelector('.footer .credit').textContent,
    }));
    assert.deepEqual(shape.sections, ['hero', 'ad-container', 'features', 'platforms', 'downloads']);
    assert.equal(shape.hero, 'Every thought deserves<br><em>a better place to live.</em>');
    assert.deepEqual(shape.actions, [
      ['Start writing for free ↗', '/app/', false], ['Install web app', null, true], ['Download for your device ↓', '#downloads', false]]);
    assert.deepEqual(shape.hint, ['polite', 'pwa-install-status']);
    assert.deepEqual(shape.ad, {
      container: 'Advertisement', classes: 'ad-placement ad-placement-home', key: 'home', role: 'complementary', label: 'Advertisement',
      inside: ['span.ad-label:Advertisement', 'div.ad-mount:'], display: 'none',
    });
    assert.deepEqual(shape.features, ['✎ Markdown writing', '◎ Organize effortlessly', '◷ Offline by default', '⇄ Private by design', '⇩ Own your content', '▣ Capture anywhere']);
    assert.deepEqual(shape.platforms, ['01 Online & PWA', '02 Desktop', '03 Mobile', '04 Browser extension']);
    assert.deepEqual(shape.nav, [
      ['Orvane Notepad', '/', '', ''], ['Features', '#features', '', ''], ['Platforms', '#platforms', '', ''], ['Downloads', '/downloads.html', '', ''],
      ['About author', 'https://www.orvanedovek.com/', '_blank', 'noopener noreferrer'], ['Open notepad ↗', '/app/', '', '']]);
    assert.deepEqual(shape.footer, [['Privacy', '/privacy.html'], ['Terms', '/terms.html'], ['Open app ↗', '/app/'], ['Downloads', '/downloads.html']]);
    assert.equal(shape.credit, 'Created by Orvane Dovek · 2026');
    await context.close();
  });
});

describe('downloads', () => {
  test('both pages carry the same section: six cards, every link with its target, download attribute and arrow', async () => {
    const sections = [];
    for (const path of ['/', '/downloads.html']) {
      const { page, context } = await open(path);
      const links = await page.$$eval('.download-grid .download-link', (as) => as.map((a) => ({
        card: a.closest('.download-card').querySelector('h3').textContent,
        text: a.firstChild.textContent.trim(),
        href: a.getAttribute('href'),
        download: a.hasAttribute('download'),
        arrow: a.lastElementChild.tagName === 'SPAN' ? a.lastElementChild.textContent : null,
      })));
      assert.deepEqual(links, DOWNLOADS.map(([card, text, href]) => ({
        card, text, href, download: href !== '/app/', arrow: href === '/app/' ? '↗' : '↓',
      })), path);
      const note = await page.$$eval('.download-note a', (as) => as.map((a) => [a.textContent, a.getAttribute('href'), a.hasAttribute('download')]));
      assert.deepEqual(note, [['Read download instructions', '/downloads.html', false], ['Verify SHA-256 checksums', '/downloads/SHA256SUMS.txt', false]], path);
      assert.equal(await page.$eval('.download-note b', (b) => b.textContent), 'Before installing:');
      sections.push(await page.$eval('#downloads', (s) => s.outerHTML));
      await context.close();
    }
    assert.equal(sections[0], sections[1], 'the section is identical on both pages');
  });

  test('the downloads page: current page marked, install button and status, help cards with their commands, no Downloads link in the footer', async () => {
    const { page, context } = await open('/downloads.html');
    const shape = await page.evaluate(() => ({
      current: [...document.querySelectorAll('[aria-current="page"]')].map((a) => a.textContent),
      nav: [...document.querySelectorAll('.nav-links a')].map((a) => a.getAttribute('href')),
      install: [...document.querySelectorAll('[data-pwa-install]')].map((b) => b.textContent),
      hint: document.getElementById('pwaInstallHint').textContent,
      headings: [...document.querySelectorAll('main h2')].map((h) => h.textContent),
      help: [...document.querySelectorAll('.help-card')].map((c) => [c.querySelector('h3').textContent, c.querySelector('code')?.textContent ?? null]),
      footer: [...document.querySelectorAll('.footer-links a')].map((a) => a.textContent),
    }));
    assert.deepEqual(shape.current, ['Downloads']);
    assert.deepEqual(shape.nav, ['/#features', '/#platforms', '/downloads.html']);
    assert.deepEqual(shape.install, ['Install the web app']);
    assert.equal(shape.hint, 'Install from a supported browser after the website is hosted over HTTPS.');
    assert.deepEqual(shape.headings, ['Take your notes anywhere.', 'How updates work', 'Installing and using your download', 'Important data safety']);
    assert.deepEqual(shape.help, [['Windows', null], ['Ubuntu', 'sudo apt install ./filename.deb'], ['Linux or macOS', 'chmod +x filename'],
      ['iPhone or iPad', null], ['Android', null], ['Extensions', null]]);
    assert.deepEqual(shape.footer, ['Privacy', 'Terms', 'Open app ↗']);
    await context.close();
  });
});

describe('the privacy and terms pages', () => {
  const SECTIONS = {
    '/privacy.html': ['Privacy information', ['No accounts or login', 'Where your notes are stored', 'Advertising and consent',
      'Technical requests and embedded widget', 'Retention, deletion and export', 'Contact']],
    '/terms.html': ['Terms of use', ['Free access', 'Your content and backups', 'Acceptable use', 'Availability and limitations', 'Advertising', 'Ownership and contact']],
  };
  for (const [path, [heading, sections]] of Object.entries(SECTIONS)) {
    test(`${path}: the review notice, its sections in order, the article style, the footer`, async () => {
      const { page, context } = await open(path);
      const shape = await page.evaluate(() => {
        const article = document.querySelector('article');
        const style = getComputedStyle(article);
        return {
          first: article.firstElementChild.textContent,
          h1: article.querySelector('h1').textContent,
          h1Font: getComputedStyle(article.querySelector('h1')).fontFamily.split(',')[0],
          h2: [...article.querySelectorAll('h2')].map((h) => h.textContent),
          box: [style.maxWidth, style.marginTop, style.marginBottom, style.color],
          author: [...article.querySelectorAll('a')].map((a) => [a.textContent, a.href]),
          nav: [...document.querySelectorAll('header.nav a')].map((a) => a.textContent.trim()),
          footer: [...document.querySelectorAll('.footer a')].map((a) => [a.textContent, a.getAttribute('href')]),
          footerText: document.querySelector('.footer').textContent.replace(/\s+/g, ' ').trim(),
        };
      });
      assert.equal(shape.first, 'REVIEW BEFORE PUBLIC LAUNCH');
      assert.equal(shape.h1, heading);
      assert.equal(shape.h1Font, 'Georgia');
      assert.deepEqual(shape.h2, sections);
      assert.deepEqual(shape.box, ['800px', '70px', '120px', 'rgb(83, 100, 121)']);
      assert.deepEqual(shape.author, [['Orvane Dovek', 'https://www.orvanedovek.com/']]);
      assert.deepEqual(shape.nav, ['Orvane Notepad', 'Open notepad ↗']);
      assert.deepEqual(shape.footer, [['Orvane Notepad', '/'], ['Privacy', '/privacy.html'], ['Terms', '/terms.html']]);
      assert.match(shape.footerText, /2026 Orvane Dovek/);
      await context.close();
    });
  }
});

describe('layout at phone and desktop widths', () => {
  const columns = (page, selector) => page.$eval(selector, (el) => getComputedStyle(el).gridTemplateColumns.split(' ').length);
  const shown = (page, selector) => page.$eval(selector, (el) => getComputedStyle(el).display !== 'none');

  test('each breakpoint switches at its width and not one pixel before', async () => {
    const cases = [
      // width, nav links, insight column, picture columns, feature columns, platform columns, download columns
      [751, true, true, 3, 3, 2, 2],
      [750, false, false, 2, 1, 1, 2],
      [941, true, true, 3, 3, 2, 3],
      [940, true, true, 3, 3, 2, 2],
      [651, false, false, 2, 1, 1, 2],
      [650, false, false, 2, 1, 1, 1],
    ];
    const { page, context } = await open('/');
    for (const [width, links, insight, picture, features, platforms, downloads] of cases) {
      await page.setViewportSize({ width, height: 800 });
      assert.deepEqual([
        await shown(page, '.nav-links'), await shown(page, '.nav .btn-small'), await shown(page, '.mock-insight'), await shown(page, '.mock-search'),
        await columns(page, '.mock'), await columns(page, '.feature-grid'), await columns(page, '.platform'), await columns(page, '.download-grid'),
      ], [links, true, insight, insight, picture, features, platforms, downloads], `${width} px`);
    }
    await page.goto(env.origin + '/downloads.html');
    for (const [width, count] of [[941, 3], [940, 2], [651, 2], [650, 1]]) {
      await page.setViewportSize({ width, height: 800 });
      assert.equal(await columns(page, '.help-grid'), count, `${width} px`);
    }
    await context.close();
  });

  test('no page is wider than a phone or a desktop screen', async () => {
    for (const width of [320, 390, 1280]) {
      for (const path of [...Object.keys(PAGES), '/widget/']) {
        const { page, context } = await open(path, { width, height: 800 });
        const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
        assert.ok(overflow <= 0, `${path} at ${width} px is ${overflow} px too wide`);
        await context.close();
      }
    }
  });
});
