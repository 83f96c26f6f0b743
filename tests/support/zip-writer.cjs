'use strict';
// Writes small ZIP archives for the DOCX reader's tests: stored or deflated
// entries, and every field a test may want to falsify (stated sizes, flags,
// method, local-header offset, entry count, comment).
const zlib = require('node:zlib');

const crc32 = typeof zlib.crc32 === 'function' ? (b) => zlib.crc32(b) >>> 0 : () => 0;

// entries: [{ name, data, deflate = false, method, flags = 0, compressedSize,
//   size, localOffset, localSignature }]; options: { comment, count,
//   dirOffset, dirSize }. Missing values are the true ones.
function zip(entries, options = {}) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const e of entries) {
    const name = Buffer.isBuffer(e.name) ? e.name : Buffer.from(e.name, 'utf8');
    const raw = Buffer.isBuffer(e.data) ? e.data : Buffer.from(e.data ?? '', 'utf8');
    const body = e.compressed ?? (e.deflate ? zlib.deflateRawSync(raw) : raw);
    const method = e.method ?? (e.deflate || e.compressed ? 8 : 0);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(e.localSignature ?? 0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt16LE(e.flags ?? 0, 6);
    local.writeUInt16LE(method, 8);
    local.writeUInt32LE(crc32(raw), 14);
    local.writeUInt32LE(body.length, 18);
    local.writeUInt32LE(raw.length, 22);
    local.writeUInt16LE(name.length, 26);
    local.writeUInt16LE(0, 28);
    locals.push(local, name, body);

    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt16LE(e.flags ?? 0, 8);
    central.writeUInt16LE(method, 10);
    central.writeUInt32LE(crc32(raw), 16);
    central.writeUInt32LE(e.compressedSize ?? body.length, 20);
    central.writeUInt32LE(e.size ?? raw.length, 24);
    central.writeUInt16LE(name.length, 28);
    central.writeUInt32LE(e.localOffset ?? offset, 42);
    centrals.push(central, name);
    offset += 30 + name.length + body.length;
  }
  const directory = Buffer.concat(centrals);
  const comment = Buffer.isBuffer(options.comment) ? options.comment : Buffer.from(options.comment ?? '', 'latin1');
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  const count = options.count ?? entries.length;
  end.writeUInt16LE(count, 8);
  end.writeUInt16LE(count, 10);
  end.writeUInt32LE(options.dirSize ?? directory.length, 12);
  end.writeUInt32LE(options.dirOffset ?? offset, 16);
  end.writeUInt16LE(options.commentLength ?? comment.length, 20);
  return Buffer.concat([...locals, directory, end, comment]);
}

const W_NS = 'http://schemas.openxmlformats.org/wordprocessingml/2006/main';
const R_NS = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships';

// A minimal Word package around the inner XML of w:body, with optional
// relationships: [{ id, target, external = true }].
function docx(bodyXml, { relationships = [], deflate = true, extra = [] } = {}) {
  const document = `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n` +
    `<w:document xmlns:w="${W_NS}" xmlns:r="${R_NS}"><w:body>${bodyXml}</w:body></w:document>`;
  const rels = `<?xml version="1.0" encoding="UTF-8"?>\n<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">` +
    relationships.map((r) => `<Relationship Id="${r.id}" Type="${R_NS}/hyperlink" Target="${r.target}"${r.external === false ? '' : ' TargetMode="External"'}/>`).join('') +
    '</Relationships>';
  return zip([
    { name: '[Content_Types].xml', data: '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>', deflate },
    { name: 'word/document.xml', data: document, deflate },
    { name: 'word/_rels/document.xml.rels', data: rels, deflate },
    ...extra,
  ]);
}

// Raw deflate data that inflates to `mebibytes` MiB of zeros while staying
// about a thousand times smaller: one sync-flushed block repeated, then a
// final empty block.
function zeroBomb(mebibytes) {
  const block = zlib.deflateRawSync(Buffer.alloc(1 << 20), { finishFlush: zlib.constants.Z_SYNC_FLUSH });
  return Buffer.concat([...Array(mebibytes).fill(block), Buffer.from([0x03, 0x00])]);
}

module.exports = { zip, docx, zeroBomb, W_NS, R_NS };
