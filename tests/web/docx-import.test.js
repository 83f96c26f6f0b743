'use strict';
// The DOCX reader's container and inflation layer in Node: real archives from
// other ZIP writers, every bound at its edge, and every refusal with its
// message. Node has no XML parser, so a container that reads cleanly ends at
// the XML step ("This platform does not support XML parsing."); the Markdown
// is checked in Chromium (tests/e2e/docx-import.test.mjs).
const { describe, it, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');

const D = require('../../web/assets/docx-import.js');
const { zip, docx, zeroBomb } = require('../support/zip-writer.cjs');

const FIX = path.join(__dirname, '../fixtures');
const fixture = (rel) => fs.readFileSync(path.join(FIX, rel));
const MiB = 1 << 20;
const NO_XML = 'This platform does not support XML parsing.';

async function rejects(promise, message) {
  await assert.rejects(promise, (e) => {
    assert.equal(e.message, message);
    return true;
  });
}

const DOCUMENT = 'word/document.xml';
const TYPES = '[Content_Types].xml';
const RELS = 'word/_rels/document.xml.rels';
const types = (extra = {}) => ({ name: TYPES, data: '<Types/>', ...extra });
const doc = (data, extra = {}) => ({ name: DOCUMENT, data, ...extra });

describe('archives written by other programs', () => {
  const expected = [
    ['bomb-honest-a.docx', 'DOCX content exceeds safe limits.'],
    ['bomb-lying-size-a.docx', 'DOCX content expands beyond the safe import limit.'],
    ['bzip2-method-a.docx', 'Unsupported Word file compression method.'],
    ['encrypted-a.docx', 'Encrypted DOCX documents are not supported.'],
    ['no-content-types-a.docx', 'Not a standard DOCX document.'],
    ['no-document-xml-a.docx', 'This file is missing required Word content.'],
    ['not-a-zip-a.docx', 'DOCX ZIP directory is missing.'],
    ['size-mismatch-a.docx', 'DOCX contents are incomplete or exceed safe limits.'],
    ['tiny-21-bytes-a.docx', 'Not a valid Word document.'],
    ['truncated-eocd-a.docx', 'DOCX ZIP directory is missing.'],
    ['truncated-half-a.docx', 'DOCX ZIP directory is missing.'],
    ['zip64-eocd-markers-a.docx', 'Unsupported or oversized DOCX archive.'],
    ['zip64-forced-a.docx', 'Unsupported or oversized DOCX archive.'],
  ];
  for (const [name, message] of expected) {
    it(`${name}: ${message}`, async () => {
      await rejects(D.parse(fixture(`zip/${name}`), name), message);
      await rejects(D.readParts(fixture(`zip/${name}`)), message);
    });
  }

  // Re-packed copies of one document: each must yield exactly its parts.
  const reference = fs.readFileSync(path.join(FIX, 'docx/lo-meeting-a.docx'));
  for (const name of ['stored-a.docx', 'data-descriptor-a.docx', 'zip-piped-data-descriptor-a.docx', 'eocd-comment-65535-a.docx']) {
    it(`${name} reads the same parts as the original`, async () => {
      const want = await D.readParts(reference);
      const got = await D.readParts(fixture(`zip/${name}`));
      assert.ok(want.document.includes('Weekly meeting minutes'));
      assert.equal(got.document, want.document);
      assert.equal(got.relationships, want.relationships);
      await rejects(D.parse(fixture(`zip/${name}`), name), NO_XML);
    });
  }

  it('documents from two Word writers inflate to their XML, the long one too', async () => {
    for (const name of ['lo-features-a', 'lo-meeting-a', 'lo-long-a', 'js-features-a', 'js-edge-a']) {
      const parts = await D.readParts(fixture(`docx/${name}.docx`));
      assert.match(parts.document, /^<\?xml[^>]*\?>\s*<w:document /, name);
      assert.match(parts.relationships, /<Relationships /, name);
    }
    const long = await D.readParts(fixture('docx/lo-long-a.docx'));
    assert.equal(Buffer.byteLength(long.document), 2744822);
  });

  it('bytes may come as an ArrayBuffer, a typed view at an offset or a plain array', async () => {
    const bytes = docx('<w:p/>');
    const padded = new Uint8Array(bytes.length + 10);
    padded.set(bytes, 7);
    const inputs = [bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length), padded.subarray(7, 7 + bytes.length),
      new DataView(padded.buffer, 7, bytes.length), Array.from(bytes)];
    for (const input of inputs) assert.match((await D.readParts(input)).document, /<w:body><w:p\/><\/w:body>/);
    await rejects(D.parse('not bytes'), 'Not a valid Word document.');
  });
});

describe('container bounds', () => {
  // An archive padded with a stored entry (or its comment) to exactly `size` bytes.
  function archiveOf(size) {
    const base = zip([types(), doc('<x/>'), { name: 'pad', data: '' }]);
    return zip([types(), doc('<x/>'), { name: 'pad', data: Buffer.alloc(size - base.length) }]);
  }

  it('a file of exactly 10,485,760 bytes is read; one byte more is refused before anything else', async () => {
    const at = archiveOf(10485760);
    assert.equal(at.length, 10485760);
    assert.equal((await D.readParts(at)).document, '<x/>');
    const over = zip([types(), doc('<x/>'), { name: 'pad', data: Buffer.alloc(10485760 - zip([types(), doc('<x/>'), { name: 'pad', data: '' }]).length) }], { comment: 'x' });
    assert.equal(over.length, 10485761);
    await rejects(D.readParts(over), 'DOCX exceeds the 10 MB import limit.');
    await rejects(D.parse(Buffer.alloc(10485761)), 'DOCX exceeds the 10 MB import limit.');
  });

  it('22 bytes (an empty archive) are read as an archive; 21 are not a document', async () => {
    const empty = zip([]);
    assert.equal(empty.length, 22);
    await rejects(D.parse(empty), 'Not a standard DOCX document.');
    await rejects(D.parse(empty.subarray(0, 21)), 'Not a valid Word document.');
  });

  it('the end record is found up to 65,557 bytes before the end, and only there', async () => {
    const files = [types(), doc('<x/>')];
    const farthest = zip(files, { comment: Buffer.alloc(65535, 0x41) });
    assert.equal((await D.readParts(farthest)).document, '<x/>');
    // The same record one byte farther away (its comment length no longer matches the bytes after it).
    await rejects(D.readParts(Buffer.concat([farthest, Buffer.from('!')])), 'DOCX ZIP directory is missing.');
    // A record whose comment would run past the end is not the end record; the search goes on backwards.
    const real = zip(files, { comment: Buffer.alloc(30) });
    const fake = Buffer.from(real);
    fake.writeUInt32LE(0x06054b50, real.length - 22);
    fake.writeUInt16LE(500, real.length - 2);
    assert.equal((await D.readParts(fake)).document, '<x/>');
  });

  it('2,000 entries are read; 2,001 and the ZIP64 markers are refused', async () => {
    const many = (n) => [types(), doc('<x/>'), ...Array.from({ length: n - 2 }, (_, i) => ({ name: `p/${i}`, data: '' }))];
    assert.equal((await D.readParts(zip(many(2000)))).document, '<x/>');
    await rejects(D.readParts(zip(many(2001))), 'Unsupported or oversized DOCX archive.');
    await rejects(D.readParts(zip([types(), doc('<x/>')], { count: 0xffff })), 'Unsupported or oversized DOCX archive.');
    await rejects(D.readParts(zip([types(), doc('<x/>')], { dirOffset: 0xffffffff })), 'Unsupported or oversized DOCX archive.');
  });

  it('a directory may end right at the end record but not overlap it', async () => {
    const ok = zip([types(), doc('<x/>')]);
    assert.equal((await D.readParts(ok)).document, '<x/>');
    const dirSize = ok.readUInt32LE(ok.length - 22 + 12);
    await rejects(D.readParts(zip([types(), doc('<x/>')], { dirSize: dirSize + 1 })), 'Unsupported or oversized DOCX archive.');
  });

  it('directory, entry and local-header faults each have their message', async () => {
    const cases = [
      // more entries claimed than written: the next header is the end record
      [zip([types(), doc('<x/>')], { count: 3 }), 'Invalid DOCX ZIP directory.'],
      // the directory starts inside a file's data
      [zip([types(), doc('<x/>')], { dirOffset: 4, dirSize: 0 }), 'Invalid DOCX ZIP directory.'],
      [zip([types(), doc('<x/>', { localOffset: 0xfff0 })]), 'Corrupted DOCX entry header.'],
      [zip([types(), doc('<x/>', { localSignature: 0x08074b50 })]), 'Corrupted DOCX entry header.'],
      [zip([types(), doc('<x/>', { compressedSize: 5000, size: 4 })]), 'Corrupted DOCX compressed content.'],
      [zip([types({ flags: 1 }), doc('<x/>')]), 'Encrypted DOCX documents are not supported.'],
      [zip([types(), doc('<x/>', { method: 14 })]), 'Unsupported Word file compression method.'],
      [zip([types(), doc('<x/>', { size: 5 })]), 'DOCX contents are incomplete or exceed safe limits.'],
      [zip([types(), doc('<x/>'), { name: RELS, data: '<r/>', size: 3 }]), 'DOCX contents are incomplete or exceed safe limits.'],
    ];
    for (const [bytes, message] of cases) await rejects(D.readParts(bytes), message);

    // A central signature with fewer than 46 bytes after it (the end record follows at once).
    const plain = zip([types(), doc('<x/>')]);
    const at = plain.length - 22;
    const short = Buffer.concat([plain.subarray(0, at), Buffer.from([0x50, 0x4b, 0x01, 0x02]), plain.subarray(at)]);
    short.writeUInt16LE(1, at + 4 + 10);
    short.writeUInt32LE(4, at + 4 + 12);
    short.writeUInt32LE(at, at + 4 + 16);
    await rejects(D.readParts(short), 'Invalid DOCX ZIP directory.');

    // A central header whose name runs past the end of the file.
    const cut = zip([types(), doc('<x/>')]);
    const last = cut.readUInt32LE(cut.length - 22 + 16) + cut.readUInt32LE(cut.length - 22 + 12) - 46 - DOCUMENT.length;
    cut.writeUInt16LE(0xffff, last + 28);
    await rejects(D.readParts(cut), 'Corrupted DOCX ZIP entry.');
  });

  it('entries the reader does not use are passed over unchecked; a later copy of a part wins', async () => {
    const bytes = zip([
      types(),
      { name: 'word/media/secret.bin', data: 'x', flags: 1, method: 99, localOffset: 0xffffff, size: 0xfffffff },
      doc('<old/>'),
      doc('<new/>', { deflate: true }),
      // a name with a byte that is not UTF-8 is not the document part
      { name: Buffer.concat([Buffer.from('word/document.xm'), Buffer.from([0xff])]), data: 'junk' },
    ]);
    assert.equal((await D.readParts(bytes)).document, '<new/>');
    assert.equal((await D.readParts(bytes)).relationships, null);
  });

  it('the text is decoded as UTF-8 without its byte-order mark, bad sequences as U+FFFD', async () => {
    const data = Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from('<a>é'), Buffer.from([0xc3]), Buffer.from('</a>')]);
    assert.equal((await D.readParts(zip([types(), doc(data, { deflate: true })]))).document, '<a>é\ufffd</a>');
  });

  it('characters split between the pieces the text is decoded in come out whole', async () => {
    // Stored: a two-byte character across the first MiB; deflated: three-byte
    // characters over many output chunks.
    const stored = 'a'.repeat(MiB - 1) + 'é' + 'b';
    const deflated = '€'.repeat(400000);
    assert.equal((await D.readParts(zip([types(), doc(stored)]))).document, stored);
    assert.equal((await D.readParts(zip([types(), doc(deflated, { deflate: true })]))).document, deflated);
  });
});

describe('part sizes and streamed inflation', () => {
  const RealStream = globalThis.DecompressionStream;
  afterEach(() => { globalThis.DecompressionStream = RealStream; });

  it('stated sizes of exactly 8 MiB are read; one byte more is refused unread', async () => {
    const data = Buffer.alloc(8 * MiB, 0x20);
    for (const deflate of [false, true]) {
      const parts = await D.readParts(zip([types(), doc(data, { deflate })]));
      assert.equal(parts.document.length, 8 * MiB);
    }
    const over = Buffer.alloc(8 * MiB + 1, 0x20);
    await rejects(D.readParts(zip([types(), doc(over, { deflate: true })])), 'DOCX content exceeds safe limits.');
    await rejects(D.readParts(zip([types(), doc(over)])), 'DOCX content exceeds safe limits.');
    // the relationships part and the content-types entry are bound alike
    await rejects(D.readParts(zip([types({ size: 8 * MiB + 1 }), doc('<x/>')])), 'DOCX content exceeds safe limits.');
  });

  it('output of exactly 8 MiB under a lying stated size is measured, one byte more is stopped', async () => {
    const exact = zlib.deflateRawSync(Buffer.alloc(8 * MiB, 0x20));
    await rejects(D.readParts(zip([types(), doc('', { compressed: exact, size: 4096 })])), 'DOCX contents are incomplete or exceed safe limits.');
    const over = zlib.deflateRawSync(Buffer.alloc(8 * MiB + 1, 0x20));
    await rejects(D.readParts(zip([types(), doc('', { compressed: over, size: 4096 })])), 'DOCX content expands beyond the safe import limit.');
  });

  it('a bomb is stopped while it streams: most of its input is never inflated', async () => {
    // About 1 MB of input that would inflate to 1 GiB.
    const bomb = zeroBomb(1024);
    let fed = 0;
    // The reader pipes its input into whatever the platform's stream class
    // gives; this one counts the compressed bytes handed to the real one.
    globalThis.DecompressionStream = class {
      constructor(format) {
        const real = new RealStream(format);
        const writer = real.writable.getWriter();
        this.readable = real.readable;
        this.writable = new WritableStream({
          write(chunk) { fed += chunk.byteLength; return writer.write(chunk); },
          close() { return writer.close(); },
          abort(reason) { return writer.abort(reason); },
        });
      }
    };
    await rejects(D.readParts(zip([types(), doc('', { compressed: bomb, size: 4096 })])), 'DOCX content expands beyond the safe import limit.');
    assert.ok(fed > bomb.length / 1024 * 8, `fed ${fed}: enough for 8 MiB of output`);
    assert.ok(fed < bomb.length / 8, `only ${fed} of ${bomb.length} compressed bytes were fed`);
  });

  it('without a decompression stream, or without its raw-deflate format, deflated parts fail with their own message', async () => {
    const deflated = zip([types(), doc('<x/>', { deflate: true })]);
    const stored = zip([types(), doc('<x/>')]);
    globalThis.DecompressionStream = undefined;
    await rejects(D.readParts(deflated), 'This browser cannot decompress DOCX files. Use a recent Chrome, Edge, Firefox or Safari version.');
    assert.equal((await D.readParts(stored)).document, '<x/>', 'stored parts need no stream');
    globalThis.DecompressionStream = class { constructor(format) { if (format === 'deflate-raw') throw new TypeError('Unsupported format'); } };
    await rejects(D.readParts(deflated), 'This browser does not support DOCX decompression. Try an up-to-date browser.');
  });

  it('corrupt deflate data fails with the platform\'s own error, not a result', async () => {
    const good = zlib.deflateRawSync(Buffer.from('<x>hello</x>'));
    for (const bad of [Buffer.from([0xff, 0xff, 0xff, 0xff]), good.subarray(0, good.length - 3)]) {
      await assert.rejects(D.readParts(zip([types(), doc('', { compressed: bad, size: 12 })])), (e) => e instanceof Error && e.message.length > 0);
    }
  });

});
