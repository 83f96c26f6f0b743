// Install prompts: the editor's install row and the public pages' install
// buttons, against a browser that sends the install event, one that never
// does, an Apple handheld and a page already running as an installed app.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup } from './harness.mjs';

let env;
before(async () => { env = await setup(); });
after(async () => { await env?.close(); });

const IPHONE = 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Mobile/15E148 Safari/604.1';

// Where each page keeps its buttons and its status text, and what it says.
const PAGES = {
  editor: {
    path: '/app/', buttons: '#installPwaBtn', status: '#installHint',
    initial: 'On supported browsers, open Settings and select Install app.',
    appleInitial: 'iPhone/iPad: use Safari Share → Add to Home Screen.',
    standalone: 'Already running as an installed application.',
    ready: 'Install this free app for quick access and offline use.',
    installed: 'Orvane Notepad is installed on this device.',
    steps: 'Open the browser’s menu and choose Install app or Add to Home Screen. Requires HTTPS hosting.',
    appleSteps: 'On iPhone or iPad: open in Safari, tap Share, then Add to Home Screen.',
    failed: null,
  },
  landing: {
    path: '/', buttons: '[data-pwa-install]', status: '#pwaInstallHint',
    initial: 'Always free. No sign-up or login • Offline-first • Your words stay yours',
    ready: 'Install Orvane Notepad for quicker access to your private notes.',
    installed: 'Orvane Notepad is installed.',
    steps: 'Open this website in a supported browser, then use the browser menu to choose Install app or Add to Home Screen.',
    appleSteps: 'On iPhone or iPad, open the app in Safari, tap Share, then Add to Home Screen.',
    failed: 'Use your browser menu to install the notepad.',
  },
  downloads: {
    path: '/downloads.html', buttons: '[data-pwa-install]', status: '#pwaInstallHint',
    initial: 'Install from a supported browser after the website is hosted over HTTPS.',
    ready: 'Install Orvane Notepad for quicker access to your private notes.',
    installed: 'Orvane Notepad is installed.',
    steps: 'Open this website in a supported browser, then use the browser menu to choose Install app or Add to Home Screen.',
    appleSteps: 'On iPhone or iPad, open the app in Safari, tap Share, then Add to Home Screen.',
    failed: 'Use your browser menu to install the notepad.',
  },
};

// Runs before the page: pretends the page runs as an installed app, the one
// way or the other, and counts install prompts shown.
function installInit({ standalone }) {
  window.__prompts = 0;
  if (standalone === 'display-mode') {
    const real = window.matchMedia.bind(window);
    window.matchMedia = (query) => (query === '(display-mode: standalone)' ? { matches: true, media: query } : real(query));
  }
  if (standalone === 'apple-flag') Object.defineProperty(Navigator.prototype, 'standalone', { configurable: true, get: () => true });
}

// What the browser sends when it could install the page; `fails` makes the prompt or the choice reject.
function sendInstallEvent(page, fails = null) {
  return page.evaluate((how) => {
    const event = new Event('beforeinstallprompt', { cancelable: true });
    event.prompt = () => {
      window.__prompts += 1;
      return how === 'prompt' ? Promise.reject(new Error('not allowed')) : Promise.resolve();
    };
    // Made when read, so an unread failure is no unhandled rejection of the test's own.
    Object.defineProperty(event, 'userChoice', {
      get: () => (how === 'choice' ? Promise.reject(new Error('gone')) : Promise.resolve({ outcome: 'dismissed' })),
    });
    window.dispatchEvent(event);
    return event.defaultPrevented;
  }, fails);
}

async function open(name, { standalone = null, userAgent } = {}) {
  const context = await env.newContext(userAgent ? { userAgent } : {});
  await context.addInitScript(installInit, { standalone });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.goto(env.origin + PAGES[name].path);
  await page.waitForLoadState('load');
  return { context, page, errors };
}

const state = (page, p) => page.evaluate(({ buttons, status }) => ({
  buttons: [...document.querySelectorAll(buttons)].map((b) => ({ label: b.textContent, disabled: b.disabled })),
  status: document.querySelector(status).textContent,
  prompts: window.__prompts,
}), p);

// Clicks the page's first install button (the editor's sits in the closed
// settings dialog) and returns once the click's promise work has run: the
// next task starts only after every pending microtask.
async function press(page, p) {
  await page.$eval(p.buttons, (button) => button.click());
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
}

for (const name of Object.keys(PAGES)) {
  const p = PAGES[name];
  describe(`install prompts on the ${name} page`, () => {
    test('without an install event the button explains, on Apple handhelds in Apple words', async () => {
      for (const [userAgent, initial, steps] of [[undefined, p.initial, p.steps], [IPHONE, p.appleInitial || p.initial, p.appleSteps]]) {
        const { page, context, errors } = await open(name, { userAgent });
        const before = await state(page, p);
        assert.equal(before.status, initial, userAgent);
        assert.ok(before.buttons.length >= 1 && before.buttons.every((b) => !b.disabled), userAgent);
        await press(page, p);
        assert.equal((await state(page, p)).status, steps, userAgent);
        assert.deepEqual(errors, []);
        await context.close();
      }
    });

    test('an install event is held and serves one prompt; a dismissed prompt offers none until the next event', async () => {
      const { page, context } = await open(name);
      assert.equal(await sendInstallEvent(page), true, 'the browser\'s own prompt is suppressed');
      assert.equal((await state(page, p)).status, p.ready);
      await press(page, p);
      assert.equal((await state(page, p)).prompts, 1);
      await press(page, p);
      const after = await state(page, p);
      assert.equal(after.prompts, 1, 'the held event served once');
      assert.equal(after.status, p.steps);
      await sendInstallEvent(page);
      await press(page, p);
      assert.equal((await state(page, p)).prompts, 2);
      await context.close();
    });

    test('once installed, every button is disabled and says so', async () => {
      for (const standalone of ['display-mode', 'apple-flag']) {
        const { page, context } = await open(name, { standalone });
        const s = await state(page, p);
        assert.ok(s.buttons.every((b) => b.disabled && b.label === 'Installed'), standalone);
        if (p.standalone) assert.equal(s.status, p.standalone, standalone);
        await context.close();
      }
      const { page, context } = await open(name);
      await sendInstallEvent(page);
      await page.evaluate(() => window.dispatchEvent(new Event('appinstalled')));
      const s = await state(page, p);
      assert.ok(s.buttons.every((b) => b.disabled && b.label === 'Installed'));
      assert.equal(s.status, p.installed);
      await context.close();
    });

    if (p.failed) {
      test('a prompt or a choice that fails points to the browser menu', async () => {
        for (const fails of ['prompt', 'choice']) {
          const { page, context, errors } = await open(name);
          await sendInstallEvent(page, fails);
          await press(page, p);
          await page.waitForFunction((sel) => document.querySelector(sel).textContent.startsWith('Use your'), p.status);
          assert.equal((await state(page, p)).status, p.failed, fails);
          assert.deepEqual(errors, [], fails);
          await context.close();
        }
      });
    }
  });
}

test('the install event enables the editor\'s install button', async () => {
  const { page, context } = await open('editor');
  await page.evaluate(() => { document.getElementById('installPwaBtn').disabled = true; });
  await sendInstallEvent(page);
  assert.equal(await page.evaluate(() => document.getElementById('installPwaBtn').disabled), false);
  await context.close();
});
