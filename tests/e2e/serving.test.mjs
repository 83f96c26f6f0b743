// The served tree reaches a real browser with its security policy intact.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, openPage } from './harness.mjs';

let env;
before(async () => { env = await setup(); });
after(async () => { await env?.close(); });

test('the release feed and the brand mark load in Chromium from the embedded tree', async () => {
  const { page, context } = await openPage(env, '/updates/release.json');
  const feed = JSON.parse(await page.evaluate(() => document.body.innerText));
  assert.equal(feed.version, '2.5.0');
  const res = await page.goto(env.origin + '/assets/brand.svg');
  assert.equal(res.status(), 200);
  assert.equal(res.headers()['content-type'], 'image/svg+xml');
  assert.match(await res.text(), /#17243b/);
  await context.close();
});
