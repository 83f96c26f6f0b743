'use strict';
// The Word writer: the archive is taken apart here byte by byte and its XML
// read by a small parser of this file, so nothing of the module's own code
// judges its output.

// Local time must differ from UTC, so that a mix-up of the two shows.
process.env.TZ = 'Asia/Kathmandu';

const { describe, it, mock } = require('node:test');
const assert = require('node:assert/strict');
const zlib = require('node:zlib');
const vm = require('node:vm');
const fs = require('node:fs');
const path = require('node:path');

const MODULE = path.join(__dirname, '../../web/assets/docx-export.js');
const OrvaneDocx = require(MODULE);

const PART_NAMES = [
  '[Content_Types].xml',
  '_rels/.rels',
  'word/document.xml',
  'word/_rels/document.xml.rels',
  'word/styles.xml',
  'docProps/core.xml',
  'docProps/app.xml',
];
const NS_W = 'http://schemas.openxmlformats.org/wordprocessingml/2006/main';
const NS_REL = 'http://schemas.openxmlformats.org/package/2006/relationships';
const REL_OFFICE = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships/';
const DECL = '<?xml version="1.0" encoding="UTF-8"?>';
const DECL_STANDALONE = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>';

// ---- CRC-32: the platform's own where Node has it, else a bitwise one -------

function bitwiseCrc32(bytes) {
  let crc = 0xffffffff;
  for (const b of bytes) {
    crc ^= b;
    for (let k = 0; k < 8; k++) crc = crc & 1 ? (crc >>> 1) ^ 0xedb88320 : crc >>> 1;
  }
  return (crc ^ 0xffffffff) >>> 0;
}
const crc32 = typeof zlib.crc32 === 'function' ? (bytes) => zlib.crc32(bytes) : bitwiseCrc32;

// ---- ZIP reader ----------------------------------------------------------

const decoder = new TextDecoder('utf-8', { fatal: true });

// Reads the archive front to back (local headers), then through the end
// record and the central directory, and checks that both views agree.
function readZip(archive) {
  const buf = Buffer.from(archive.buffer, archive.byteOffset, archive.byteLength);
  const locals = [];
  let at = 0;
  while (buf.readUInt32LE(at) === 0x04034b50) {
    const nameLength = buf.readUInt16LE(at + 26);
    const size = buf.readUInt32LE(at + 18);
    const nameStart = at + 30;
    const dataStart = nameStart + nameLength + buf.readUInt16LE(at + 28);
    locals.push({
      offset: at,
      dataOffset: dataStart,
      versionNeeded: buf.readUInt16LE(at + 4),
      flags: buf.readUInt16LE(at + 6),
      method: buf.readUInt16LE(at + 8),
      time: buf.readUInt16LE(at + 10),
      date: buf.readUInt16LE(at + 12),
      crc: buf.readUInt32LE(at + 14),
      compressedSize: size,
      size: buf.readUInt32LE(at + 22),
      extraLength: buf.readUInt16LE(at + 28),
      name: decoder.decode(buf.subarray(nameStart, nameStart + nameLength)),
      data: buf.subarray(dataStart, dataStart + size),
    });
    at = dataStart + size;
  }
  const localEnd = at;

  const endAt = buf.length - 22;
  assert.equal(buf.readUInt32LE(endAt), 0x06054b50, 'end record at the very end (no comment)');
  const end = {
    disk: buf.readUInt16LE(endAt + 4),
    directoryDisk: buf.readUInt16LE(endAt + 6),
    entriesHere: buf.readUInt16LE(endAt + 8),
    entries: buf.readUInt16LE(endAt + 10),
    directorySize: buf.readUInt32LE(endAt + 12),
    directoryOffset: buf.readUInt32LE(endAt + 16),
    commentLength: buf.readUInt16LE(endAt + 20),
  };

  const central = [];
  at = end.directoryOffset;
  for (let i = 0; i < end.entries; i++) {
    assert.equal(buf.readUInt32LE(at), 0x02014b50, `central header ${i} signature`);
    const nameLength = buf.readUInt16LE(at + 28);
    central.push({
      headerOffset: at,
      versionMadeBy: buf.readUInt16LE(at + 4),
      versionNeeded: buf.readUInt16LE(at + 6),
      flags: buf.readUInt16LE(at + 8),
      method: buf.readUInt16LE(at + 10),
      time: buf.readUInt16LE(at + 12),
      date: buf.readUInt16LE(at + 14),
      crc: buf.readUInt32LE(at + 16),
      compressedSize: buf.readUInt32LE(at + 20),
      size: buf.readUInt32LE(at + 24),
      extraLength: buf.readUInt16LE(at + 30),
      commentLength: buf.readUInt16LE(at + 32),
      diskStart: buf.readUInt16LE(at + 34),
      internalAttributes: buf.readUInt16LE(at + 36),
      externalAttributes: buf.readUInt32LE(at + 38),
      localOffset: buf.readUInt32LE(at + 42),
      name: decoder.decode(buf.subarray(at + 46, at + 46 + nameLength)),
    });
    at += 46 + nameLength;
  }
  return { buf, locals, localEnd, central, centralEnd: at, end, endAt };
}

function parts(archive) {
  const out = {};
  for (const entry of readZip(archive).locals) out[entry.name] = decoder.decode(entry.data);
  return out;
}

// ---- XML reader ------------------------------------------------------------

const ENTITY = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'" };
function unescapeXml(text) {
  return text.replace(/&([a-z]+);/g, (whole, name) => {
    assert.ok(name in ENTITY, `unknown entity ${whole}`);
    return ENTITY[name];
  });
}

// Elements as { name, attrs, children }, text as strings. Throws on a tag that
// closes the wrong element, on a bare "<" or "&" and on text outside the root.
function parseXml(xml) {
  const declaration = /^<\?xml [^?]*\?>/.exec(xml);
  assert.ok(declaration, 'XML declaration first');
  const root = { name: '#document', attrs: {}, children: [] };
  const stack = [root];
  const token = /<(\/?)([A-Za-z_][\w:.-]*)((?:\s+[\w:.-]+="[^"<]*")*)\s*(\/?)>|([^<]+)/y;
  token.lastIndex = declaration[0].length;
  while (token.lastIndex < xml.length) {
    const start = token.lastIndex;
    const m = token.exec(xml);
    assert.ok(m, `well-formed markup at ${start}: ${JSON.stringify(xml.slice(start, start + 40))}`);
    const top = stack[stack.length - 1];
    if (m[5] !== undefined) {
      assert.ok(!/&(?![a-z]+;)/.test(m[5]), 'no bare ampersand');
      assert.ok(stack.length > 1, 'no text outside the root element');
      top.children.push(unescapeXml(m[5]));
    } else if (m[1]) {
      assert.equal(m[2], top.name, 'end tag closes the open element');
      stack.pop();
    } else {
      const attrs = {};
      for (const a of m[3].matchAll(/([\w:.-]+)="([^"]*)"/g)) {
        assert.ok(!(a[1] in attrs), `attribute ${a[1]} once`);
        attrs[a[1]] = unescapeXml(a[2]);
      }
      const el = { name: m[2], attrs, attrOrder: Object.keys(attrs), children: [] };
      top.children.push(el);
      if (!m[4]) stack.push(el);
    }
  }
  assert.equal(stack.length, 1, 'every element closed');
  assert.equal(root.children.length, 1, 'one root element');
  return { declaration: declaration[0], root: root.children[0] };
}

const elements = (el) => el.children.filter((c) => typeof c !== 'string');
function only(el, name) {
  const kids = elements(el);
  assert.equal(kids.length, 1, `${el.name} has one child`);
  assert.equal(kids[0].name, name);
  return kids[0];
}

// ---- Document summary --------------------------------------------------------
//
// A paragraph becomes "Style:" followed by its runs, each in «»: «text» for a
// plain run, «b:text», «i:text», «strike:text», «code:text» for formatted ones.
// A table becomes { table: [[cell, ...], ...] }, a cell summarised like a
// paragraph ("TableHeader:«a»" in the header row, ":«1»" in the others).

function runSummary(r) {
  assert.equal(r.name, 'w:r');
  const kids = elements(r);
  const t = kids.pop();
  assert.equal(t.name, 'w:t');
  assert.deepEqual(t.attrs, { 'xml:space': 'preserve' });
  const text = t.children.join('');
  assert.notEqual(text, '', 'no run without text');
  if (!kids.length) return `«${text}»`;
  assert.equal(kids.length, 1);
  assert.equal(kids[0].name, 'w:rPr');
  const props = elements(kids[0]);
  assert.equal(props.length, 1, 'one run property');
  const prop = props[0];
  let kind = prop.name.slice(2);
  if (kind === 'rFonts') {
    assert.deepEqual(prop.attrs, { 'w:ascii': 'Consolas', 'w:hAnsi': 'Consolas' });
    kind = 'code';
  } else {
    assert.deepEqual(prop.attrs, {});
    assert.ok(['b', 'i', 'strike'].includes(kind), kind);
  }
  return `«${kind}:${text}»`;
}

function paragraphSummary(p, styled = true) {
  assert.equal(p.name, 'w:p');
  assert.ok(p.children.every((c) => typeof c !== 'string'), 'no loose text in a paragraph');
  const kids = elements(p);
  let style = '';
  if (kids.length && kids[0].name === 'w:pPr') {
    const pStyle = only(kids.shift(), 'w:pStyle');
    assert.deepEqual(pStyle.attrOrder, ['w:val']);
    style = pStyle.attrs['w:val'];
    assert.notEqual(style, '');
  }
  assert.equal(style !== '', styled, styled ? 'paragraph names a style' : 'cell paragraph without properties');
  return style + ':' + kids.map(runSummary).join('');
}

function tableSummary(tbl) {
  const [props, ...rows] = elements(tbl);
  assert.equal(props.name, 'w:tblPr');
  const borders = only(props, 'w:tblBorders');
  assert.deepEqual(elements(borders).map((b) => [b.name, b.attrs]),
    ['w:top', 'w:left', 'w:bottom', 'w:right', 'w:insideH', 'w:insideV'].map((n) => [n, { 'w:val': 'single', 'w:sz': '4' }]));
  return {
    table: rows.map((tr, r) => {
      assert.equal(tr.name, 'w:tr');
      return elements(tr).map((tc) => {
        assert.equal(tc.name, 'w:tc');
        const [tcPr, p, ...rest] = elements(tc);
        assert.equal(tcPr.name, 'w:tcPr');
        assert.equal(tcPr.children.length, 0, 'empty cell properties');
        assert.equal(rest.length, 0, 'one paragraph per cell');
        if (r === 0) return paragraphSummary(p);
        return paragraphSummary(p, false);
      });
    }),
  };
}

// The title paragraph and the body blocks; the section properties are checked apart.
function documentSummary(xml) {
  const doc = parseXml(xml);
  assert.equal(doc.declaration, DECL_STANDALONE);
  assert.equal(doc.root.name, 'w:document');
  assert.deepEqual(doc.root.attrs, { 'xmlns:w': NS_W });
  const body = only(doc.root, 'w:body');
  const blocks = elements(body);
  const section = blocks.pop();
  assert.equal(section.name, 'w:sectPr');
  return blocks.map((b) => (b.name === 'w:tbl' ? tableSummary(b) : paragraphSummary(b)));
}

const docOf = (options) => parts(OrvaneDocx.create(options))['word/document.xml'];
const blocksOf = (body) => documentSummary(docOf({ title: 'T', body })).slice(1);

// ---- Tests -----------------------------------------------------------------------

const EVERYTHING = [
  '# Heading one', '## Heading two', '### Heading three', '#### not a heading',
  'Plain **bold** then *italic* then ~~gone~~ then `code()` and [site](https://example.org/a?b=1&c=2).',
  '- bullet', '* [ ] open task', '+ [x] done task', '12. twelfth', '> quoted', '---',
  '| Name | Pipe |', '|:--|--:|', '| a \\| b | 2 |', '| single |',
  '```js', 'const a = 1 < 2;', '', '```', 'Ünïcödé ✓ 😀 — "quotes" & \'apostrophes\'',
].join('\n');

describe('archive layout', () => {
  const notes = [
    ['empty note', { title: '', body: '' }],
    ['every construct', { title: 'Everything', body: EVERYTHING }],
    ['non-ASCII and large', { title: 'Ünïcödé 😀', body: 'ä€😀\n'.repeat(20000) }],
  ];
  for (const [label, note] of notes) {
    it(`${label}: seven stored entries in order, both directories agree, CRCs match the bytes`, () => {
      const archive = OrvaneDocx.create(note);
      assert.ok(archive instanceof Uint8Array);
      const z = readZip(archive);
      assert.deepEqual(z.locals.map((e) => e.name), PART_NAMES);
      assert.deepEqual(z.central.map((e) => e.name), PART_NAMES);
      assert.equal(z.localEnd, z.end.directoryOffset, 'directory follows the last entry\'s data');
      assert.equal(z.centralEnd, z.endAt, 'end record follows the directory');
      assert.deepEqual(z.end, {
        disk: 0, directoryDisk: 0, entriesHere: 7, entries: 7,
        directorySize: z.centralEnd - z.localEnd, directoryOffset: z.localEnd, commentLength: 0,
      });
      const { time, date } = z.locals[0];
      z.locals.forEach((local, i) => {
        const c = z.central[i];
        assert.deepEqual(
          [local.versionNeeded, local.flags, local.method, local.extraLength, local.time, local.date],
          [20, 0x0800, 0, 0, time, date], local.name);
        assert.equal(local.compressedSize, local.data.length);
        assert.equal(local.size, local.data.length);
        assert.equal(local.crc, crc32(local.data), `CRC of ${local.name}`);
        assert.deepEqual(c, {
          headerOffset: c.headerOffset, versionMadeBy: 20, versionNeeded: 20, flags: 0x0800, method: 0, time, date,
          crc: local.crc, compressedSize: local.size, size: local.size, extraLength: 0, commentLength: 0,
          diskStart: 0, internalAttributes: 0, externalAttributes: 0, localOffset: local.offset, name: local.name,
        });
      });
    });
  }

  it('the CRC reference agrees with known check values', () => {
    // The standard check value of CRC-32 and the empty input.
    assert.equal(crc32(Buffer.from('123456789')), 0xcbf43926);
    assert.equal(bitwiseCrc32(Buffer.from('123456789')), 0xcbf43926);
    assert.equal(bitwiseCrc32(Buffer.alloc(0)), 0);
  });

  it('two exports of one note differ only in the time stamps and what follows from them', () => {
    const note = { title: 'Same', body: EVERYTHING };
    let a;
    let b;
    try {
      mock.timers.enable({ apis: ['Date'], now: new Date(2024, 0, 2, 3, 4, 6, 7) });
      a = readZip(OrvaneDocx.create(note));
      mock.timers.setTime(new Date(2025, 10, 20, 21, 22, 23, 24).getTime());
      b = readZip(OrvaneDocx.create(note));
    } finally {
      mock.timers.reset();
    }
    assert.equal(a.buf.length, b.buf.length);
    assert.deepEqual(a.locals.map((e) => e.offset), b.locals.map((e) => e.offset));

    // The bytes that may differ: time and date in every header, the CRC of the
    // core properties in both of its headers, and the creation time's text.
    const allowed = new Set();
    const span = (from, n) => { for (let k = 0; k < n; k++) allowed.add(from + k); };
    const CORE = PART_NAMES.indexOf('docProps/core.xml');
    a.locals.forEach((local, i) => {
      span(local.offset + 10, 4);
      span(a.central[i].headerOffset + 12, 4);
    });
    span(a.locals[CORE].offset + 14, 4);
    span(a.central[CORE].headerOffset + 16, 4);
    const stamp = decoder.decode(a.locals[CORE].data).indexOf('2024-01-01T21:19:06.007Z');
    assert.ok(stamp > 0, 'creation time in UTC');
    span(a.locals[CORE].dataOffset + stamp, 24);

    const differing = [];
    for (let k = 0; k < a.buf.length; k++) if (a.buf[k] !== b.buf[k]) differing.push(k);
    assert.ok(differing.length > 0);
    assert.deepEqual(differing.filter((k) => !allowed.has(k)), []);
    assert.match(decoder.decode(b.locals[CORE].data), /2025-11-20T15:37:23\.024Z/);
  });
});

describe('DOS time and date from the local clock', () => {
  // [local time, DOS time, DOS date]
  const cases = [
    [[2024, 4, 1, 13, 45, 59], 28093, 22689], // 0x6DBD, 0x58A1
    [[1980, 0, 1, 0, 0, 0], 0, 33],
    [[2024, 1, 29, 23, 59, 58], 23 * 2048 + 59 * 32 + 29, 44 * 512 + 2 * 32 + 29],
    [[1975, 6, 14, 10, 30, 1], 10 * 2048 + 30 * 32 + 0, 7 * 32 + 14], // before 1980: the year counts as 1980
    [[2107, 11, 31, 12, 0, 0], 12 * 2048, 127 * 512 + 12 * 32 + 31],
    [[2108, 2, 3, 1, 2, 3], 1 * 2048 + 2 * 32 + 1, (128 * 512 + 3 * 32 + 3) & 0xffff], // low 16 bits
  ];
  for (const [fields, time, date] of cases) {
    it(`${fields.join('-')} gives time ${time} and date ${date}`, () => {
      const now = new Date(...fields);
      assert.notEqual(now.getUTCHours(), now.getHours(), 'local time differs from UTC here');
      mock.timers.enable({ apis: ['Date'], now });
      let z;
      try {
        z = readZip(OrvaneDocx.create({ title: 'x' }));
      } finally {
        mock.timers.reset();
      }
      for (const entry of [...z.locals, ...z.central]) assert.deepEqual([entry.time, entry.date], [time, date], entry.name);
      const core = decoder.decode(z.locals[5].data);
      assert.match(core, new RegExp(`<dcterms:created xsi:type="dcterms:W3CDTF">${now.toISOString().replace(/[.+]/g, '\\$&')}</dcterms:created>`));
    });
  }
});

describe('package parts', () => {
  const all = parts(OrvaneDocx.create({ title: 'Quarterly <plan> & "notes"', body: 'x', author: 'A & B' }));

  it('content types name every part with its type', () => {
    const doc = parseXml(all['[Content_Types].xml']);
    assert.equal(doc.declaration, DECL);
    assert.equal(doc.root.name, 'Types');
    assert.deepEqual(doc.root.attrs, { xmlns: 'http://schemas.openxmlformats.org/package/2006/content-types' });
    assert.deepEqual(elements(doc.root).map((e) => [e.name, e.attrOrder, ...Object.values(e.attrs)]), [
      ['Default', ['Extension', 'ContentType'], 'rels', 'application/vnd.openxmlformats-package.relationships+xml'],
      ['Default', ['Extension', 'ContentType'], 'xml', 'application/xml'],
      ['Override', ['PartName', 'ContentType'], '/word/document.xml', 'application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml'],
      ['Override', ['PartName', 'ContentType'], '/word/styles.xml', 'application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml'],
      ['Override', ['PartName', 'ContentType'], '/docProps/core.xml', 'application/vnd.openxmlformats-package.core-properties+xml'],
      ['Override', ['PartName', 'ContentType'], '/docProps/app.xml', 'application/vnd.openxmlformats-officedocument.extended-properties+xml'],
    ]);
  });

  it('relationships lead from the package and from the document to existing parts', () => {
    const rels = (name) => {
      const doc = parseXml(all[name]);
      assert.equal(doc.declaration, DECL);
      assert.equal(doc.root.name, 'Relationships');
      assert.deepEqual(doc.root.attrs, { xmlns: NS_REL });
      return elements(doc.root).map((e) => {
        assert.deepEqual(e.attrOrder, ['Id', 'Type', 'Target']);
        return Object.values(e.attrs);
      });
    };
    assert.deepEqual(rels('_rels/.rels'), [
      ['rId1', REL_OFFICE + 'officeDocument', 'word/document.xml'],
      ['rId2', 'http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties', 'docProps/core.xml'],
      ['rId3', REL_OFFICE + 'extended-properties', 'docProps/app.xml'],
    ]);
    assert.deepEqual(rels('word/_rels/document.xml.rels'), [['rId1', REL_OFFICE + 'styles', 'styles.xml']]);
    for (const target of ['word/document.xml', 'docProps/core.xml', 'docProps/app.xml', 'word/styles.xml']) assert.ok(target in all);
  });

  it('core properties carry the escaped title and author and the creation time', () => {
    const doc = parseXml(all['docProps/core.xml']);
    assert.equal(doc.declaration, DECL);
    assert.equal(doc.root.name, 'cp:coreProperties');
    assert.deepEqual(doc.root.attrOrder, ['xmlns:cp', 'xmlns:dc', 'xmlns:dcterms', 'xmlns:xsi']);
    assert.deepEqual(Object.values(doc.root.attrs), [
      'http://schemas.openxmlformats.org/package/2006/metadata/core-properties',
      'http://purl.org/dc/elements/1.1/', 'http://purl.org/dc/terms/', 'http://www.w3.org/2001/XMLSchema-instance',
    ]);
    const [title, creator, created] = elements(doc.root);
    assert.deepEqual([title.name, title.children], ['dc:title', ['Quarterly <plan> & "notes"']]);
    assert.deepEqual([creator.name, creator.children], ['dc:creator', ['A & B']]);
    assert.equal(created.name, 'dcterms:created');
    assert.deepEqual(created.attrs, { 'xsi:type': 'dcterms:W3CDTF' });
    assert.match(created.children[0], /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    assert.ok(all['docProps/core.xml'].includes('<dc:title>Quarterly &lt;plan&gt; &amp; &quot;notes&quot;</dc:title>'));
  });

  it('application properties name the program', () => {
    const doc = parseXml(all['docProps/app.xml']);
    assert.equal(doc.declaration, DECL);
    assert.deepEqual([doc.root.name, doc.root.attrs], ['Properties', { xmlns: 'http://schemas.openxmlformats.org/officeDocument/2006/extended-properties' }]);
    assert.deepEqual(only(doc.root, 'Application').children, ['Orvane Notepad']);
  });

  it('the document ends with a US Letter section', () => {
    const body = only(parseXml(all['word/document.xml']).root, 'w:body');
    const section = elements(body).pop();
    assert.deepEqual(elements(section).map((e) => [e.name, e.attrOrder.map((k) => `${k}=${e.attrs[k]}`).join(' ')]), [
      ['w:pgSz', 'w:w=12240 w:h=15840'],
      ['w:pgMar', 'w:top=1100 w:right=1120 w:bottom=1100 w:left=1120 w:header=708 w:footer=708 w:gutter=0'],
    ]);
  });

  it('styles: eight paragraph styles with their names, bases and properties', () => {
    const doc = parseXml(all['word/styles.xml']);
    assert.equal(doc.declaration, DECL_STANDALONE);
    assert.deepEqual([doc.root.name, doc.root.attrs], ['w:styles', { 'xmlns:w': NS_W }]);
    const describe = (el) => el.name.slice(2) + Object.entries(el.attrs).map(([k, v]) => ` ${k.slice(2)}=${v}`).join('')
      + (elements(el).length ? '(' + elements(el).map(describe).join(' ') + ')' : '');
    const styles = elements(doc.root).map((s) => {
      assert.equal(s.attrs['w:type'], 'paragraph');
      return describe(s).replace(/^style type=paragraph /, '');
    });
    const heading = (n, sz) => `styleId=Heading${n}(name val=heading ${n} basedOn val=Normal pPr(keepNext) rPr(b sz val=${sz} color val=176E60))`;
    assert.deepEqual(styles, [
      'default=1 styleId=Normal(name val=Normal rPr(rFonts ascii=Aptos hAnsi=Aptos sz val=22) pPr(spacing after=130 line=310 lineRule=auto))',
      'styleId=Title(name val=Title basedOn val=Normal rPr(b sz val=40 color val=173B45))',
      heading(1, 33), heading(2, 28), heading(3, 23),
      'styleId=Code(name val=Code basedOn val=Normal rPr(rFonts ascii=Consolas hAnsi=Consolas sz val=18))',
      'styleId=Quote(name val=Quote basedOn val=Normal rPr(i color val=526778))',
      'styleId=TableHeader(name val=TableHeader basedOn val=Normal rPr(b))',
    ]);
  });

  it('every part is one line of XML', () => {
    for (const name of PART_NAMES) assert.ok(!/[\r\n]/.test(all[name]), name);
  });
});

describe('options', () => {
  const meta = (options) => {
    const all = parts(OrvaneDocx.create(options));
    const core = elements(parseXml(all['docProps/core.xml']).root);
    return [documentSummary(all['word/document.xml']), core[0].children.join(''), core[1].children.join('')];
  };
  const cases = [
    ['no record at all', undefined, [['Title:«Untitled note»', 'Normal:'], 'Untitled note', 'Orvane Dovek']],
    ['an empty record', {}, [['Title:«Untitled note»', 'Normal:'], 'Untitled note', 'Orvane Dovek']],
    ['an empty title stays empty', { title: '', body: '' }, [['Title:', 'Normal:'], '', 'Orvane Dovek']],
    ['null members count as empty', { title: null, body: null, author: null }, [['Title:', 'Normal:'], '', '']],
    ['given members', { title: 'Plan', body: 'x', author: 'Me' }, [['Title:«Plan»', 'Normal:«x»'], 'Plan', 'Me']],
    ['the title gets the inline rules', { title: 'A **big** plan' }, [['Title:«A »«b:big»« plan»', 'Normal:'], 'A **big** plan', 'Orvane Dovek']],
  ];
  for (const [label, options, expected] of cases) {
    it(label, () => assert.deepEqual(meta(options), expected));
  }

  it('publishes one frozen object with create on the window and as the CommonJS export', () => {
    assert.ok(Object.isFrozen(OrvaneDocx));
    assert.deepEqual(Object.keys(OrvaneDocx), ['create']);
    const window = {};
    vm.runInNewContext(fs.readFileSync(MODULE, 'utf8'), { window, TextEncoder });
    assert.ok(Object.isFrozen(window.OrvaneDocx));
    assert.deepEqual(Object.keys(window.OrvaneDocx), ['create']);
    assert.equal(readZip(window.OrvaneDocx.create({ title: 'w' })).locals.length, 7);
  });
});

describe('body blocks', () => {
  const BT = '```';
  const RULE = 'Normal:«' + '\u2500'.repeat(24) + '»';
  const cases = [
    // plain lines and empty lines
    ['', ['Normal:']],
    ['a\n\nb', ['Normal:«a»', 'Normal:', 'Normal:«b»']],
    ['  indented', ['Normal:«  indented»']],
    ['a\r\nb\rc\n', ['Normal:«a»', 'Normal:«b»', 'Normal:«c»', 'Normal:']],
    // headings
    ['# One', ['Heading1:«One»']],
    ['## Two', ['Heading2:«Two»']],
    ['###\tThree', ['Heading3:«Three»']],
    ['#### Four', ['Normal:«#### Four»']],
    ['# ', ['Normal:«# »']],
    ['#NoSpace', ['Normal:«#NoSpace»']],
    [' # indented', ['Normal:« # indented»']],
    ['# **bold** head', ['Heading1:«b:bold»« head»']],
    // fences
    [`${BT}js\nlet a = 1;\n\n  x\n${BT}\nafter`, ['Code:«let a = 1;»', 'Code:', 'Code:«  x»', 'Normal:«after»']],
    [`${BT}\n# not a heading\n- not a bullet\n${BT} trailing`, ['Code:«# not a heading»', 'Code:«- not a bullet»']],
    [`before\n  ${BT}\nnever closed\n\n| a |\n|---|`, ['Normal:«before»', 'Code:«never closed»', 'Code:', 'Code:«| a |»', 'Code:«|---|»']],
    [BT, []],
    // tasks, bullets, numbers
    ['- [ ] open', ['Normal:«\u2610 open»']],
    ['* [x] done', ['Normal:«\u2611 done»']],
    ['  + [X]   shouted', ['Normal:«\u2611 shouted»']],
    ['- [x]', ['Normal:«\u2611 »']],
    ['- item', ['Normal:«\u2022 item»']],
    ['    * deep', ['Normal:«\u2022 deep»']],
    ['+ **b**', ['Normal:«\u2022 »«b:b»']],
    ['- ', ['Normal:«- »']],
    ['-item', ['Normal:«-item»']],
    ['1. first', ['Normal:«1. first»']],
    [' 007.  seventh', ['Normal:«007. seventh»']],
    ['2024. A year', ['Normal:«2024. A year»']],
    ['1.x', ['Normal:«1.x»']],
    // quotations
    ['> quoted', ['Quote:«quoted»']],
    ['>  two spaces', ['Quote:« two spaces»']],
    ['>', ['Quote:']],
    ['>> nested', ['Quote:«> nested»']],
    [' > not a quote', ['Normal:« > not a quote»']],
    // rules
    ['---', [RULE]],
    ['  ------  ', [RULE]],
    ['--', ['Normal:«--»']],
    ['- - -', ['Normal:«\u2022 - -»']],
    ['***', ['Normal:«***»']],
    // order of the rules
    ['# - [x] heading first', ['Heading1:«- [x] heading first»']],
    ['- 1. bullet before number', ['Normal:«\u2022 1. bullet before number»']],
  ];
  for (const [body, expected] of cases) {
    it(JSON.stringify(body), () => assert.deepEqual(blocksOf(body), expected));
  }

  it('an empty title and an empty body give a run-less title and one empty paragraph', () => {
    assert.deepEqual(documentSummary(docOf({ title: '', body: '' })), ['Title:', 'Normal:']);
  });
});

describe('tables', () => {
  const cases = [
    ['header, separator and rows; the separator never becomes a row',
      '| Name | Qty |\n|:---|---:|\n| Tea | 2 |\n| Cake | 10 |\nafter',
      [{ table: [['TableHeader:«Name»', 'TableHeader:«Qty»'], [':«Tea»', ':«2»'], [':«Cake»', ':«10»']] }, 'Normal:«after»']],
    ['an escaped pipe stays inside its cell',
      '| a \\| b | c |\n| - | - |\n|x\\|y|z|',
      [{ table: [['TableHeader:«a | b»', 'TableHeader:«c»'], [':«x|y»', ':«z»']] }]],
    ['rows keep their own number of cells; empty cells have no run',
      '| a | b |\n| --- | --- |\n| 1 | 2 | 3 |\n| only |\n|  |  |',
      [{ table: [['TableHeader:«a»', 'TableHeader:«b»'], [':«1»', ':«2»', ':«3»'], [':«only»'], [':', ':']] }]],
    ['a separator without bars and a header alone',
      '  | h |  \n---\n',
      [{ table: [['TableHeader:«h»']] }, 'Normal:']],
    ['inline rules in cells', '| **b** | [l](https://x.org) |\n|-|-|',
      [{ table: [['TableHeader:«b:b»', 'TableHeader:«l (https://x.org)»']] }]],
    ['a row line without a separator is a paragraph', '| a | b |\nnot a separator',
      ['Normal:«| a | b |»', 'Normal:«not a separator»']],
    ['a table on the last line has no separator', '| a |', ['Normal:«| a |»']],
    ['one bar is no row', '|\n|-|', ['Normal:«|»', 'Normal:«|-|»']],
    ['a blank line ends the table', '| a |\n|-|\n\n| b |',
      [{ table: [['TableHeader:«a»']] }, 'Normal:', 'Normal:«| b |»']],
    // A pattern with overlapping quantifiers took time in a power of the
    // line's length here and never finished.
    ['a long line of spaces that ends in a letter is no separator', '| a |\n' + ' '.repeat(40000) + 'x',
      ['Normal:«| a |»', 'Normal:«' + ' '.repeat(40000) + 'x»']],
    ['a long separator line', '| a |\n|' + ' -'.repeat(20000) + ' |\n| b |',
      [{ table: [['TableHeader:«a»'], [':«b»']] }]],
  ];
  for (const [label, body, expected] of cases) {
    it(label, () => assert.deepEqual(blocksOf(body), expected));
  }

  it('writes no grid or width elements', () => {
    const xml = docOf({ body: '| a |\n|-|\n| b |' });
    assert.ok(!/tblGrid|gridCol|tcW|tblW/.test(xml));
  });
});

describe('inline runs', () => {
  const BQ = '`';
  const cases = [
    ['plain words', ['«plain words»']],
    ['a **b** *i* ~~s~~ ' + BQ + 'c' + BQ + ' z', ['«a »', '«b:b»', '« »', '«i:i»', '« »', '«strike:s»', '« »', '«code:c»', '« z»']],
    // the bold form may not contain "*", so the italic form takes over one position later
    ['**bold with *italic* inside**', ['«*»', '«i:bold with »', '«italic»', '«i: inside»', '«*»']],
    ['***x***', ['«*»', '«b:x»', '«*»']],
    ['**a** **b**', ['«b:a»', '« »', '«b:b»']],
    ['*a*b*', ['«i:a»', '«b*»']],
    ['2 * 3 = 6', ['«2 * 3 = 6»']],
    ['~~a~b~~', ['«~~a~b~~»']],
    [BQ + '**not bold**' + BQ, ['«code:**not bold**»']],
    ['**' + BQ + 'code' + BQ + '**', ['«b:' + BQ + 'code' + BQ + '»']],
    ['[site](https://example.org/a?x=1&y=2) end', ['«site (https://example.org/a?x=1&y=2)»', '« end»']],
    ['[old](http://example.org)', ['«old (http://example.org)»']],
    ['[mail](mailto:a@b.c)', ['«[mail](mailto:a@b.c)»']],
    ['[rel](notes.md) [HTTP](HTTPS://X.ORG)', ['«[rel](notes.md) [HTTP](HTTPS://X.ORG)»']],
    // the leftmost match wins, and the link starts first
    ['[*label*](https://x.org)', ['«*label* (https://x.org)»']],
    ['[a b](https://x.org/a b)', ['«[a b](https://x.org/a b)»']],
    ['snake_case and _under_ and ![img](https://x.org/i.png)', ['«snake_case and _under_ and !»', '«img (https://x.org/i.png)»']],
    ['****', ['«****»']],
  ];
  for (const [text, expected] of cases) {
    it(JSON.stringify(text), () => assert.deepEqual(blocksOf(text), ['Normal:' + expected.join('')]));
  }
});

describe('inline runs against the rules written as one regular expression', () => {
  // The rules as the plainest code can state them: one global pattern whose
  // alternatives are tried in order at each position.
  const RULES = /\*\*([^*\r\n]+)\*\*|\*([^*\r\n]+)\*|~~([^~\r\n]+)~~|`([^`\r\n]+)`|\[([^\]\r\n]+)\]\((https?:\/\/[^)\s]+)\)/g;
  function expected(text) {
    let out = '';
    let last = 0;
    const push = (kind, t) => { if (t) out += kind ? `«${kind}:${t}»` : `«${t}»`; };
    for (const m of text.matchAll(RULES)) {
      push('', text.slice(last, m.index));
      if (m[1] !== undefined) push('b', m[1]);
      else if (m[2] !== undefined) push('i', m[2]);
      else if (m[3] !== undefined) push('strike', m[3]);
      else if (m[4] !== undefined) push('code', m[4]);
      else push('', `${m[5]} (${m[6]})`);
      last = m.index + m[0].length;
    }
    push('', text.slice(last));
    return out;
  }

  // Text built from pieces of links and spans, whole or broken, so that
  // near-misses (an address that meets white space, a label that closes
  // after a line break, "[" inside a label) come up often.
  function generator(rnd) {
    const pick = (list) => list[Math.floor(rnd() * list.length)];
    const maybe = (part, other = '') => (rnd() < 0.2 ? other : part);
    const word = () => pick(['a', 'bc', '', ' ', 'x y', '[', ']', '*i*', '`c`', '~~s~~', 'ä', '😀', '&', '<', '"', '_']);
    const address = () => pick(['x', 'a.b/c?d=1&e=2', '', 'x y', 'x\u00A0y', 'x\u3000', 'x\ty', '(x', 'x*y*z', 'x]y', 'x[y']);
    const scheme = () => pick(['https://', 'http://', 'https://', 'http://', 'ftp://', 'https:/', 'HTTP://', 'httpx://', '']);
    const pieces = [
      () => maybe('[') + word() + maybe(']') + maybe('](', pick(['] (', '(', ']'])) + scheme() + address() + maybe(')'),
      () => '[' + word() + maybe(']'),
      () => pick(['*', '**', '~~', '`']) + word() + pick(['*', '**', '~~', '`', '']),
      () => pick(['*', '**', '~', '~~', '`', '[', ']', '](', '(', ')', ' ', '\t', '\u00A0', 'a', 'http', '://']),
      word,
    ];
    return (breaks) => {
      let text = '';
      for (let n = Math.floor(rnd() * 10); n > 0; n--) {
        if (breaks && rnd() < 0.1) text += pick(['\n', '\r', '\r\n']);
        text += pick(pieces)();
      }
      return text;
    };
  }

  it('title and body lines give the same runs as the plain rules', async () => {
    const { prng } = await import('../support/prng.mjs');
    const text = generator(prng(0xd0c5));
    for (let i = 0; i < 4000; i++) {
      const title = text(true); // only a title keeps its line breaks; no match may cross one
      const line = 'x' + text(false); // "x" keeps the line a plain paragraph
      const [titleParagraph, bodyParagraph] = documentSummary(docOf({ title, body: line }));
      assert.equal(titleParagraph, 'Title:' + expected(title), JSON.stringify(title));
      assert.equal(bodyParagraph, 'Normal:' + expected(line), JSON.stringify(line));
    }
  });
});

describe('escaping', () => {
  it('XML-special characters are escaped in the title paragraph, the runs and the core properties', () => {
    const title = 'Fish & <Chips> "now" \'n\' then';
    const all = parts(OrvaneDocx.create({ title, body: 'a < b && c > "d" \'e\'', author: '<me>' }));
    const doc = all['word/document.xml'];
    assert.ok(doc.includes('<w:t xml:space="preserve">Fish &amp; &lt;Chips&gt; &quot;now&quot; &apos;n&apos; then</w:t>'));
    assert.ok(doc.includes('<w:t xml:space="preserve">a &lt; b &amp;&amp; c &gt; &quot;d&quot; &apos;e&apos;</w:t>'));
    assert.ok(all['docProps/core.xml'].includes('<dc:title>Fish &amp; &lt;Chips&gt; &quot;now&quot; &apos;n&apos; then</dc:title>'));
    assert.ok(all['docProps/core.xml'].includes('<dc:creator>&lt;me&gt;</dc:creator>'));
    assert.deepEqual(documentSummary(doc), [`Title:«${title}»`, 'Normal:«a < b && c > "d" \'e\'»']);
  });

  it('control characters are removed, tab and line breaks kept; nothing else is touched', () => {
    const controls = Array.from({ length: 32 }, (_, c) => String.fromCharCode(c)).join('');
    const body = `a${controls}b\u007F\u0085\u00A0\u2028\uFFFD😀\uFFFE\uFFFFz`;
    const xml = docOf({ title: `T\u0007\u001B\tx`, body });
    // Line feed and carriage return split the body into three lines.
    assert.deepEqual(documentSummary(xml), [
      'Title:«T\tx»', 'Normal:«a\t»', 'Normal:', 'Normal:«b\u007F\u0085\u00A0\u2028\uFFFD😀z»',
    ]);
    const core = parts(OrvaneDocx.create({ title: 'x\u0000y\u000Bz\r\n' }))['docProps/core.xml'];
    assert.ok(core.includes('<dc:title>xyz\r\n</dc:title>'));
  });

  it('a lone surrogate is written as the replacement character, not as broken UTF-8', () => {
    const data = readZip(OrvaneDocx.create({ body: 'a\uD800b' })).locals[2].data;
    assert.ok(decoder.decode(data).includes('a\uFFFDb'));
  });
});

describe('size', () => {
  it('a note beyond what the engine can hold gets a sentence for the user, not an engine error', () => {
    // Stands in for a body whose XML outgrows the longest string or the
    // largest buffer the engine allows (really reaching that takes gigabytes).
    const source = 'class TextEncoder { encode() { throw new RangeError("Array buffer allocation failed"); } }\n'
      + fs.readFileSync(MODULE, 'utf8');
    const window = {};
    vm.runInNewContext(source, { window });
    assert.throws(() => window.OrvaneDocx.create({ body: 'x' }), { message: 'The note is too large to export as a Word document.' });
  });
});
