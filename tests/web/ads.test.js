'use strict';
// The advertising gate's decision: every condition in its order, the id forms
// at their limits, and configurations that are broken in every way we could
// think of never admit an ad and never throw.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const ads = require('../../web/assets/ads.js');

const PUB = 'ca-pub-1234567890123456';
const on = { enabled: true, cmpReady: true, publisherId: PUB, slots: { home: '12345678' } };
const place = (over = {}) => ({
  pathname: '/', hostname: 'notes.example.org', protocol: 'https:', userAgent: 'Mozilla/5.0 Chrome/156', nativeApp: undefined, config: on, ...over,
});

describe('admit', () => {
  it('admits a public HTTPS page with a complete configuration', () => {
    assert.deepEqual(ads.admit(place()), { publisherId: PUB, slots: on.slots });
    assert.ok(ads.admit(place({ hostname: 'NOTES.Example.ORG', pathname: '/downloads.html' })));
    assert.ok(ads.admit(place({ pathname: '/application' })), 'only /app and below are the editor');
    assert.ok(ads.admit(place({ pathname: '/%E0%A4%A' })), 'a broken escape is no editor path');
  });

  const refused = [
    ['the editor folder', { pathname: '/app/' }],
    ['the editor without its slash', { pathname: '/app' }],
    ['a page below the editor', { pathname: '/app/index.html' }],
    ['the editor folder written with an escape', { pathname: '/%61pp/' }],
    ['plain HTTP', { protocol: 'http:' }],
    ['localhost', { hostname: 'localhost' }],
    ['LOCALHOST in capitals', { hostname: 'LOCALHOST' }],
    ['127.0.0.1', { hostname: '127.0.0.1' }],
    ['the IPv6 loopback', { hostname: '[::1]' }],
    ['an Electron wrapper', { userAgent: 'Mozilla/5.0 Electron/30' }],
    ['an OrvaneNative wrapper in any case', { userAgent: 'Mozilla/5.0 orvanenative/1' }],
    ['a Capacitor wrapper', { userAgent: 'Mozilla/5.0 CAPACITOR' }],
    ['the native flag', { nativeApp: true }],
    ['no configuration', { config: undefined }],
    ['a configuration that is text', { config: 'enabled' }],
    ['switched off', { config: { ...on, enabled: false } }],
    ['"true" as text is not true', { config: { ...on, enabled: 'true' } }],
    ['consent not confirmed', { config: { ...on, cmpReady: false } }],
    ['consent as 1', { config: { ...on, cmpReady: 1 } }],
    ['publisher id with 15 digits', { config: { ...on, publisherId: 'ca-pub-123456789012345' } }],
    ['publisher id with 17 digits', { config: { ...on, publisherId: 'ca-pub-12345678901234567' } }],
    ['publisher id with a line feed after it', { config: { ...on, publisherId: PUB + '\n' } }],
    ['publisher id without its prefix', { config: { ...on, publisherId: '1234567890123456' } }],
    ['publisher id as a number', { config: { ...on, publisherId: 1234567890123456 } }],
  ];
  for (const [name, over] of refused) {
    it(`refuses ${name}`, () => assert.equal(ads.admit(place(over)), null));
  }

  it('is not fooled by native-looking values that are not exactly true', () => {
    for (const nativeApp of [1, 'true', {}, false, null]) assert.ok(ads.admit(place({ nativeApp })), String(nativeApp));
  });
});

describe('slotId', () => {
  const slots = { home: '12345678', long: '1'.repeat(20), short: '1234567', over: '1'.repeat(21), num: 87654321, big: 1e21, arr: ['12345678'], obj: { toString() { throw new Error('boom'); } }, spaced: ' 12345678' };
  for (const [key, id] of [
    ['home', '12345678'], ['long', '1'.repeat(20)], ['num', '87654321'],
    ['short', null], ['over', null], ['big', null], ['arr', null], ['obj', null], ['spaced', null],
    ['missing', null], ['constructor', null], ['__proto__', null], ['toString', null],
  ]) {
    it(`${key} -> ${id}`, () => assert.equal(ads.slotId(slots, key), id));
  }
  it('has no slots to give without a slot table', () => {
    for (const table of [null, undefined]) assert.equal(ads.slotId(table, 'home'), null);
  });
});

describe('the loader address', () => {
  it('is the ad script origin of the server policy with the encoded publisher id', () => {
    assert.equal(ads.loaderUrl(PUB), 'https://pagead2.googlesyndication.com/pagead/js/adsbygoogle.js?client=ca-pub-1234567890123456');
    assert.equal(ads.loaderUrl('a&b=c'), 'https://pagead2.googlesyndication.com/pagead/js/adsbygoogle.js?client=a%26b%3Dc');
    // The server's general policy lists the ad script origin first; both must agree.
    const routes = fs.readFileSync(path.join(__dirname, '../../server/routes.hpp'), 'utf8');
    const origin = /kAdScriptOrigin = "([^"]+)"/.exec(routes);
    assert.ok(origin, 'the server names its ad script origin');
    assert.equal(ads.AD_SCRIPT_ORIGIN, origin[1]);
  });
});

describe('the shipped configuration', () => {
  it('is frozen, switched off and never admitted, even on a public HTTPS page', () => {
    const window = {};
    new Function('window', fs.readFileSync(path.join(__dirname, '../../web/assets/ad-config.js'), 'utf8'))(window);
    const config = window.ORVANE_ADS;
    assert.deepEqual({ ...config, slots: { ...config.slots } }, { enabled: false, cmpReady: false, publisherId: '', slots: { home: '' } });
    assert.ok(Object.isFrozen(config) && Object.isFrozen(config.slots));
    assert.equal(ads.admit(place({ config })), null);
    assert.equal(ads.admit(place({ config: { ...config, enabled: true, cmpReady: true, publisherId: PUB } })).slots, config.slots);
    assert.equal(ads.slotId(config.slots, 'home'), null, 'the shipped slot id is empty');
  });
});
