// Shared set-up for the browser suite: the real server binary and Debian's Chromium.
import { readdirSync, readFileSync } from 'node:fs';
import { chromium } from 'playwright-core';
import { startServer } from '../support/server.mjs';

export const CHROMIUM = process.env.ORVANE_CHROMIUM || '/usr/bin/chromium';

// Each context is a window of its own, and for every window headless Chromium
// builds the address bar's pop-up (a web page in a renderer of its own) and a
// spare renderer; the pop-up alone was about two fifths of the CPU that
// opening a page cost. Nothing here uses either.
const NOT_USED = ['WebUIOmniboxPopup', 'WebUIOmniboxAimPopup', 'WebUIOmniboxFullPopup', 'SpareRendererForSitePerProcess'];
// Chromium keeps only the last --disable-features it is given, and Playwright
// passes its own list first, so ours repeats that list (as of the locked
// version); `checkFeatures` fails the suite if Playwright's list ever grows.
const PLAYWRIGHT_DISABLED = ['AvoidUnnecessaryBeforeUnloadCheckSync', 'DestroyProfileOnBrowserClose', 'HttpsUpgrades',
  'HttpsFirstBalancedModeAutoEnable', 'LensOverlay', 'MediaRouter', 'PaintHolding', 'SuppressFullscreenFromUnfocusedView',
  'ThirdPartyStoragePartitioning', 'AvoidCorsURLLoaderRestartOnRedirect', 'TcpPortRandomizationWin', 'OptimizationHints',
  'NetworkTimeServiceQuerying', 'AimEnabled', 'PreconnectToSearch', 'msForceBrowserSignIn',
  'msEdgeUpdateLaunchServicesPreferredVersion'];
const DISABLED = [...PLAYWRIGHT_DISABLED, ...NOT_USED];

// Frames stay paced as for a screen: unpaced, every page drew many more
// frames while it loaded, and opening pages is most of what this suite does.
// Only steps under an open dialog were slower paced: the software compositor
// takes about 140 ms to redraw its blurred backdrop, and the page waits for it.
const ARGS = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  `--disable-features=${DISABLED.join(',')}`];

// Reads the command lines of the browsers this process started (Linux's /proc;
// Playwright does not report them without switching on automation mode).
function checkFeatures() {
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    let argv;
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      if (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) !== process.pid) continue;
      argv = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
    } catch {
      continue; // gone in the meantime
    }
    const lists = argv.filter((a) => a.startsWith('--disable-features=')).map((a) => a.slice('--disable-features='.length).split(','));
    if (!lists.length) continue;
    const last = new Set(lists.at(-1));
    const dropped = lists.flat().filter((f) => !last.has(f));
    if (dropped.length) throw new Error(`Playwright disables features that the harness's list would switch back on: ${dropped.join(', ')}`);
  }
}

// One server and one browser per test file; each test gets a fresh context
// (its own storage), so tests never see each other's workspaces.
// ORVANE_E2E_ORIGIN points the suite at a server that is already running.
// `browserArgs` adds Chromium switches (host mapping, trusted test keys).
// `popupBlocker`: Playwright starts Chromium with its pop-up blocker switched
// off (--disable-popup-blocking), so every window.open succeeds; true keeps
// the browser's own blocker, which refuses a window not opened from a user
// activation, as a user's browser does. Off unless a test file asks for it.
export async function setup({ serverArgs = [], env = {}, browserArgs = [], popupBlocker = false } = {}) {
  const external = process.env.ORVANE_E2E_ORIGIN;
  const server = external
    ? { port: Number(new URL(external).port), stop: async () => {} }
    : await startServer({ args: serverArgs, env });
  const browser = await chromium.launch({
    executablePath: CHROMIUM, headless: true, args: [...ARGS, ...browserArgs],
    ...(popupBlocker ? { ignoreDefaultArgs: ['--disable-popup-blocking'] } : {}),
  });
  try {
    checkFeatures();
  } catch (e) {
    await browser.close();
    await server.stop();
    throw e;
  }
  return {
    server,
    browser,
    origin: external || `http://localhost:${server.port}`,
    // The offline worker stays out of tests that are not about it, so their
    // pages talk to the server directly; worker tests pass serviceWorkers: 'allow'.
    async newContext(options = {}) {
      return browser.newContext({ acceptDownloads: true, viewport: { width: 1280, height: 800 }, serviceWorkers: 'block', ...options });
    },
    async close() {
      await browser.close().catch(() => {});
      await server.stop();
    },
  };
}

// Stops the clock of a page or a context at the present moment; from then on
// it moves only as the test moves it. It is installed a minute back, so the
// pause is still ahead of it however long the step to pausing takes.
export async function pauseClock(clock) {
  const now = Date.now();
  await clock.install({ time: now - 60000 });
  await clock.pauseAt(now);
}

// A browser of its own whose profile lives in `dir`, so that a test can end
// the whole browser (no page hears anything) and start it again on the same
// storage. Closing the returned context ends that browser.
export async function launchProfile(dir, options = {}) {
  return chromium.launchPersistentContext(dir, {
    executablePath: CHROMIUM, headless: true, args: ARGS, acceptDownloads: true,
    viewport: { width: 1280, height: 800 }, serviceWorkers: 'block', ...options,
  });
}

// Opens `path` in a fresh context. `init` runs before any page script (seed
// storage, wrap browser objects); `errors` collects uncaught page errors.
// `pausedClock`: the page's clock stands still from before its first script,
// across reloads, and timers fire only as the test moves it
// (page.clock.runFor), so a test says exactly how much time passes on the page.
export async function openPage(env, path, { init = null, initArg = undefined, extraInit = null, context: ctxOptions = {}, pausedClock = false } = {}) {
  const context = await env.newContext(ctxOptions);
  if (init) await context.addInitScript(init, initArg);
  if (extraInit) await context.addInitScript(extraInit);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  if (pausedClock) await pauseClock(page.clock);
  await page.goto(env.origin + path);
  return { context, page, errors };
}
