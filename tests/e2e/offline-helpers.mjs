// Shared steps of the offline and update tests: open the editor through the
// loopback proxy until the worker controls it, and look into the caches.
import { booted } from './storage-faults.mjs';

// Opens `path` through `proxy` in a fresh context of `env` and waits until
// the worker has installed and controls the page. `inits` run before any
// page script, as [fn, arg] pairs; `boot: false` skips waiting for the editor.
export async function openInstalled(env, proxy, { inits = [], boot = true, path = '/app/', beforeGoto = null } = {}) {
  const context = await env.newContext({ serviceWorkers: 'allow' });
  for (const [fn, arg] of inits) await context.addInitScript(fn, arg);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  if (beforeGoto) await beforeGoto(page);
  await page.goto(proxy.origin + path);
  if (boot) await booted(page);
  await page.waitForFunction(() => navigator.serviceWorker.controller !== null);
  return { context, page, errors };
}

// The origin's caches and what each holds, as paths (with any query).
export function cacheContents(page) {
  return page.evaluate(async () => {
    const out = {};
    for (const name of await caches.keys()) {
      const cache = await caches.open(name);
      out[name] = (await cache.keys()).map((r) => { const u = new URL(r.url); return u.origin === location.origin ? u.pathname + u.search : u.href; });
    }
    return out;
  });
}

// A fetch from the page: its status and body, or the error's name.
export function tryFetch(page, url, init = {}) {
  return page.evaluate(async ([u, i]) => {
    try {
      const r = await fetch(u, i);
      return { status: r.status, body: r.type === 'opaque' ? null : await r.text() };
    } catch (e) {
      return { error: e.name };
    }
  }, [url, init]);
}

// The registration's workers, by the cache name each one's script carries.
export function workers(page) {
  return page.evaluate(async () => {
    const reg = await navigator.serviceWorker.getRegistration();
    const state = (w) => (w ? w.state : null);
    return { installing: state(reg.installing), waiting: state(reg.waiting), active: state(reg.active), controlled: navigator.serviceWorker.controller !== null };
  });
}

export const statusText = (page) => page.textContent('#updateStatus');

export async function waitForStatus(page, text) {
  await page.waitForFunction((t) => document.getElementById('updateStatus').textContent === t, text);
}

// The banner as the user sees it.
export function banner(page) {
  return page.evaluate(() => {
    const b = document.getElementById('updateBanner');
    const apply = document.getElementById('applyUpdateBtn');
    return {
      shown: !b.hidden,
      text: document.getElementById('updateText').textContent,
      button: apply.hidden ? null : apply.textContent,
      disabled: apply.disabled,
    };
  });
}
