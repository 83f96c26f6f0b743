// The icon files are what they claim: well-formed 8-bit RGBA PNGs of the listed
// sizes, a Windows icon with seven of them and a macOS icon family with eight,
// and every image shows the brand mark (transparent corners, the mark's colours).
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');

const ASSETS = path.join(__dirname, '../../web/assets');
const read = (name) => fs.readFileSync(path.join(ASSETS, name));
const SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

// Parses and fully decodes a PNG; checks its structure on the way.
function decodePng(buf, label) {
  assert.ok(buf.subarray(0, 8).equals(SIGNATURE), `${label}: PNG signature`);
  let pos = 8;
  const chunks = [];
  while (pos < buf.length) {
    const len = buf.readUInt32BE(pos);
    const type = buf.toString('latin1', pos + 4, pos + 8);
    const data = buf.subarray(pos + 8, pos + 8 + len);
    assert.equal(buf.readUInt32BE(pos + 8 + len), zlib.crc32(buf.subarray(pos + 4, pos + 8 + len)), `${label}: CRC of ${type}`);
    chunks.push({ type, data });
    pos += 12 + len;
  }
  assert.equal(pos, buf.length, `${label}: chunks fill the file exactly`);
  assert.equal(chunks[0].type, 'IHDR', `${label}: IHDR first`);
  assert.equal(chunks[chunks.length - 1].type, 'IEND', `${label}: IEND last`);
  const ihdr = chunks[0].data;
  const width = ihdr.readUInt32BE(0);
  const height = ihdr.readUInt32BE(4);
  assert.deepEqual([...ihdr.subarray(8, 13)], [8, 6, 0, 0, 0], `${label}: 8-bit RGBA, not interlaced`);

  const raw = zlib.inflateSync(Buffer.concat(chunks.filter((c) => c.type === 'IDAT').map((c) => c.data)));
  const stride = width * 4;
  assert.equal(raw.length, height * (stride + 1), `${label}: image data size`);
  const pixels = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let i = 0; i < stride; i++) {
      const a = i >= 4 ? pixels[y * stride + i - 4] : 0;
      const b = y > 0 ? pixels[(y - 1) * stride + i] : 0;
      const c = i >= 4 && y > 0 ? pixels[(y - 1) * stride + i - 4] : 0;
      let p;
      switch (filter) {
        case 0: p = 0; break;
        case 1: p = a; break;
        case 2: p = b; break;
        case 3: p = (a + b) >> 1; break;
        case 4: {
          const e = a + b - c, pa = Math.abs(e - a), pb = Math.abs(e - b), pc = Math.abs(e - c);
          p = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default: assert.fail(`${label}: filter type ${filter}`);
      }
      pixels[y * stride + i] = (line[i] + p) & 0xff;
    }
  }
  return { width, height, pixels };
}

const DARK = [0x17, 0x24, 0x3b, 255];
const PAGE = [0xf4, 0xf8, 0xfd, 255];
const BINDING = [0x8b, 0x9c, 0xb7, 255];
const TEXT = [0x4a, 0x9d, 0x89, 255];
const CLEAR = [0, 0, 0, 0];

// Points of the 128-unit mark and what covers a whole pixel there. The binding
// and text strokes are only a few units wide, so they are checked from 64 pixels up.
const PROBES = [
  { at: [0, 0], colour: CLEAR, from: 16 },      // outside the rounded corner
  { at: [127, 127], colour: CLEAR, from: 16 },
  { at: [12, 64], colour: DARK, from: 16 },
  { at: [44, 100], colour: PAGE, from: 16 },
  { at: [64, 31], colour: BINDING, from: 64 },
  { at: [64, 59], colour: TEXT, from: 64 },
  { at: [76, 87], colour: PAGE, from: 64 },     // right of the short third line
];

function checkMark(buf, size, label) {
  const img = decodePng(buf, label);
  assert.deepEqual([img.width, img.height], [size, size], `${label}: dimensions`);
  for (const { at, colour, from } of PROBES) {
    if (size < from) continue;
    const x = Math.floor((at[0] * size) / 128), y = Math.floor((at[1] * size) / 128);
    const px = [...img.pixels.subarray((y * size + x) * 4, (y * size + x) * 4 + 4)];
    for (let i = 0; i < 4; i++) {
      assert.ok(Math.abs(px[i] - colour[i]) <= 2, `${label}: pixel at mark (${at}) is ${px}, expected ${colour}`);
    }
  }
  // Anti-aliased: the rounded edge has partly covered pixels.
  const alphas = new Set();
  for (let i = 3; i < img.pixels.length; i += 4) alphas.add(img.pixels[i]);
  assert.ok([...alphas].some((a) => a > 0 && a < 255), `${label}: edge pixels are partly transparent`);
}

test('the PNG icons are 8-bit RGBA images of the mark at their sizes', () => {
  const sizes = { 'apple-touch-icon.png': 180, 'icon-48.png': 48, 'icon-128.png': 128, 'icon-192.png': 192, 'icon-512.png': 512 };
  for (const [name, size] of Object.entries(sizes)) checkMark(read(name), size, name);
});

test('icon.ico holds seven PNG images from 16 to 256 pixels', () => {
  const ico = read('icon.ico');
  assert.deepEqual([ico.readUInt16LE(0), ico.readUInt16LE(2), ico.readUInt16LE(4)], [0, 1, 7], 'ICONDIR');
  const sizes = [16, 24, 32, 48, 64, 128, 256];
  let expectedOffset = 6 + 16 * 7;
  sizes.forEach((size, i) => {
    const e = 6 + 16 * i;
    const label = `icon.ico image ${i}`;
    const dim = size === 256 ? 0 : size;
    assert.deepEqual([ico[e], ico[e + 1], ico[e + 2], ico[e + 3]], [dim, dim, 0, 0], `${label}: width, height, palette, reserved`);
    assert.deepEqual([ico.readUInt16LE(e + 4), ico.readUInt16LE(e + 6)], [1, 32], `${label}: planes, bits per pixel`);
    const bytes = ico.readUInt32LE(e + 8), offset = ico.readUInt32LE(e + 12);
    assert.equal(offset, expectedOffset, `${label}: images follow each other without gaps`);
    checkMark(ico.subarray(offset, offset + bytes), size, label);
    expectedOffset = offset + bytes;
  });
  assert.equal(expectedOffset, ico.length, 'icon.ico: nothing after the last image');
});

test('icon.icns holds ic07 to ic14 with their pixel sizes', () => {
  const icns = read('icon.icns');
  assert.equal(icns.toString('latin1', 0, 4), 'icns');
  assert.equal(icns.readUInt32BE(4), icns.length, 'family length');
  const expected = [['ic07', 128], ['ic08', 256], ['ic09', 512], ['ic10', 1024],
    ['ic11', 32], ['ic12', 64], ['ic13', 256], ['ic14', 512]];
  const found = [];
  let pos = 8;
  while (pos < icns.length) {
    const type = icns.toString('latin1', pos, pos + 4);
    const len = icns.readUInt32BE(pos + 4);
    assert.ok(len > 8 && pos + len <= icns.length, `${type}: element length`);
    const data = icns.subarray(pos + 8, pos + len);
    found.push([type, data.readUInt32BE(16)]);
    checkMark(data, data.readUInt32BE(16), `icon.icns ${type}`);
    pos += len;
  }
  assert.deepEqual(found, expected);
});
