'use strict';
// The web-app manifest: one line of JSON with its members in order, and icons
// that exist in the tree at the sizes it claims.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const WEB = path.join(__dirname, '../../web');

test('the manifest is one line with every member in order, and its icons are square PNGs of the listed sizes', () => {
  const text = fs.readFileSync(path.join(WEB, 'manifest.webmanifest'), 'utf8');
  assert.equal(text.trimEnd().split('\n').length, 1, 'one line');
  const manifest = JSON.parse(text);
  assert.deepEqual(Object.entries(manifest).slice(0, -1), [
    ['name', 'Orvane Notepad | Advanced Notes'],
    ['short_name', 'Orvane Notes'],
    ['description', 'An advanced offline-first notepad created by Orvane Dovek.'],
    ['id', '/app/'],
    ['start_url', '/app/'],
    ['scope', '/'],
    ['display', 'standalone'],
    ['background_color', '#ffffff'],
    ['theme_color', '#19283c'],
    ['lang', 'en'],
  ]);
  assert.equal(Object.keys(manifest).pop(), 'icons');
  assert.deepEqual(manifest.icons, [
    { src: '/assets/icon-192.png', sizes: '192x192', type: 'image/png', purpose: 'any maskable' },
    { src: '/assets/icon-512.png', sizes: '512x512', type: 'image/png', purpose: 'any maskable' },
  ]);
  for (const icon of manifest.icons) {
    const png = fs.readFileSync(path.join(WEB, icon.src));
    assert.equal(png.toString('latin1', 12, 16), 'IHDR', icon.src);
    assert.equal(`${png.readUInt32BE(16)}x${png.readUInt32BE(20)}`, icon.sizes, icon.src);
  }
});
