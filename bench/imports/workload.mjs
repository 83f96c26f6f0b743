// Deterministic import inputs for the benchmarks: a Word document at the file
// size limit, a CSV and an RTF text near their 1 MiB limits, and hostile Word
// documents shaped to make a parser or inflater work as hard as the limits allow.
import zlib from 'node:zlib';
import { createRequire } from 'node:module';
import { prng } from '../../tests/support/prng.mjs';

const require = createRequire(import.meta.url);
const { zip, zeroBomb, W_NS, R_NS } = require('../../tests/support/zip-writer.cjs');

export const DOCX_LIMIT = 10485760;
export const PART_LIMIT = 8388608;

const WORDS = ('lake shore sample depth station report survey field water sediment net boat morning evening '
  + 'north south east west algae reed bird fish clay sand stone wind weather data logbook team Vänern café').split(' ');

function words(rnd, n) {
  return Array.from({ length: n }, () => WORDS[Math.floor(rnd() * WORDS.length)]).join(' ');
}

const run = (text, props = '') => `<w:r>${props ? `<w:rPr>${props}</w:rPr>` : '<w:rPr></w:rPr>'}<w:t xml:space="preserve">${text}</w:t></w:r>`;
const para = (inner, style, numbered) => `<w:p><w:pPr>${style ? `<w:pStyle w:val="${style}"/>` : ''}`
  + `${numbered ? '<w:numPr><w:ilvl w:val="0"/><w:numId w:val="1"/></w:numPr>' : ''}<w:spacing w:before="0" w:after="120"/><w:jc w:val="left"/></w:pPr>${inner}</w:p>`;

// WordprocessingML body content of about `bytes` bytes, in the shape word
// processors write: headings, paragraphs of formatted runs with links, list
// items and small tables.
function bodyXml(bytes, rnd) {
  const out = [];
  let size = 0;
  let n = 0;
  while (size < bytes) {
    const r = rnd();
    let block;
    if (r < 0.08) {
      block = para(run(words(rnd, 4)), `Heading${1 + Math.floor(rnd() * 3)}`);
    } else if (r < 0.2) {
      block = para(run(words(rnd, 12)), '', true);
    } else if (r < 0.24) {
      const cell = () => `<w:tc><w:tcPr><w:tcW w:w="3000" w:type="dxa"/></w:tcPr>${para(run(words(rnd, 3)))}</w:tc>`;
      const row = () => `<w:tr><w:trPr></w:trPr>${cell()}${cell()}${cell()}</w:tr>`;
      block = `<w:tbl><w:tblPr><w:tblW w:w="5000" w:type="pct"/></w:tblPr><w:tblGrid><w:gridCol w:w="3000"/><w:gridCol w:w="3000"/><w:gridCol w:w="3000"/></w:tblGrid>${row()}${row()}${row()}</w:tbl>`;
    } else {
      const runs = [];
      const count = 3 + Math.floor(rnd() * 8);
      for (let i = 0; i < count; i++) {
        const f = rnd();
        if (f < 0.1) runs.push(run(words(rnd, 3), '<w:b/>'));
        else if (f < 0.18) runs.push(run(words(rnd, 2), '<w:i/>'));
        else if (f < 0.2) runs.push(`<w:hyperlink r:id="rId${2 + (n % 20)}">${run(words(rnd, 2), '<w:rStyle w:val="InternetLink"/>')}</w:hyperlink>`);
        else runs.push(run(words(rnd, 6 + Math.floor(rnd() * 10)) + ' '));
      }
      block = para(runs.join(''));
    }
    out.push(block);
    size += Buffer.byteLength(block);
    n++;
  }
  return out.join('');
}

export function documentXml(body) {
  return `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<w:document xmlns:w="${W_NS}" xmlns:r="${R_NS}" `
    + 'xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" '
    + `xmlns:w14="http://schemas.microsoft.com/office/word/2010/wordml" mc:Ignorable="w14"><w:body>${body}<w:sectPr><w:pgSz w:w="11906" w:h="16838"/></w:sectPr></w:body></w:document>`;
}

export function relationshipsXml() {
  const rels = Array.from({ length: 20 }, (_, i) => `<Relationship Id="rId${i + 2}" Type="${R_NS}/hyperlink" Target="https://example.org/page/${i}?a=1&amp;b=2" TargetMode="External"/>`);
  return `<?xml version="1.0" encoding="UTF-8"?>\n<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">${rels.join('')}</Relationships>`;
}

const CONTENT_TYPES = '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
  + '<Default Extension="xml" ContentType="application/xml"/></Types>';

// A package of exactly `size` bytes: the given document and relationships
// parts deflated, the rest an incompressible picture that the reader passes over.
// Returns the file and the compressed parts as they stand in it.
export function wordPackage(document, relationships, size = DOCX_LIMIT, seed = 7) {
  const parts = [
    { name: '[Content_Types].xml', data: CONTENT_TYPES, deflate: true },
    { name: 'word/document.xml', compressed: zlib.deflateRawSync(Buffer.from(document)), data: document },
    { name: 'word/_rels/document.xml.rels', compressed: zlib.deflateRawSync(Buffer.from(relationships)), data: relationships },
  ];
  const base = zip([...parts, { name: 'word/media/image1.png', data: Buffer.alloc(0) }]).length;
  if (base > size) throw new Error(`package of ${base} bytes does not fit in ${size}`);
  const rnd = prng(seed);
  const picture = Buffer.alloc(size - base);
  for (let i = 0; i < picture.length; i++) picture[i] = Math.floor(rnd() * 256);
  const file = zip([...parts, { name: 'word/media/image1.png', data: picture }]);
  return { file, document: parts[1].compressed, relationships: parts[2].compressed, documentBytes: Buffer.byteLength(document) };
}

// The Word document at the size limit, its main part just below the 8 MiB part limit.
export function largeWordDocument(seed = 3) {
  const rnd = prng(seed);
  const document = documentXml(bodyXml(PART_LIMIT - 4096, rnd));
  if (Buffer.byteLength(document) > PART_LIMIT) throw new Error('document part above the limit');
  return wordPackage(document, relationshipsXml());
}

// Hostile documents: each part as large as the limits allow, shaped against
// one stage of the reader.
export function hostileWordDocuments() {
  const fill = (unit, room = PART_LIMIT - 1024) => unit.repeat(Math.floor(room / Buffer.byteLength(unit)));
  const small = (xml) => zip([{ name: '[Content_Types].xml', data: CONTENT_TYPES }, { name: 'word/document.xml', data: xml, deflate: true }]);
  const shell = (body) => documentXml(body);
  return [
    ['one paragraph of 8 MiB of runs', small(shell(`<w:p>${fill('<w:r><w:t>x</w:t></w:r>', PART_LIMIT - 2048)}</w:p>`))],
    ['8 MiB of empty runs', small(shell(`<w:p>${fill('<w:r/>', PART_LIMIT - 2048)}</w:p>`))],
    ['one text of 8 MiB', small(shell(`<w:p><w:r><w:t>${fill('abcdefg ', PART_LIMIT - 2048)}</w:t></w:r></w:p>`))],
    ['8 MiB of character references', small(shell(`<w:p><w:r><w:t>${fill('&#233;&amp;', PART_LIMIT - 2048)}</w:t></w:r></w:p>`))],
    ['table of 8 MiB, one cell per row', small(shell(`<w:tbl>${fill('<w:tr><w:tc><w:p><w:r><w:t>c</w:t></w:r></w:p></w:tc></w:tr>', PART_LIMIT - 2048)}</w:tbl>`))],
    ['256 levels deep, then 8 MiB of runs', small(shell(`${'<w:sdt>'.repeat(253)}${fill('<w:r/>', PART_LIMIT - 20000)}${'</w:sdt>'.repeat(253)}`))],
    ['bomb: 1 GiB of zeros behind a stated 4 KiB', zip([{ name: '[Content_Types].xml', data: '' }, { name: 'word/document.xml', compressed: zeroBomb(1024), size: 4096 }])],
  ];
}

// A CSV of at most 1 MiB within the row and column limits: a header and 500
// rows of 30 cells, some quoted with commas, doubled quotes, line breaks and bars.
export function csvText(size = 1048576, seed = 5) {
  const rnd = prng(seed);
  const rows = 501;
  const cols = 30;
  const perCell = Math.floor(size / (rows * cols));
  const cell = () => {
    const r = rnd();
    const text = words(rnd, 20).slice(0, perCell - 3 - Math.floor(rnd() * 3)).trim();
    if (r < 0.1) return `"${text.replace(' ', ', ')}"`;
    if (r < 0.15) return `"say ""${text.slice(0, 10)}"" ${text.slice(10)}"`;
    if (r < 0.18) return `"${text.slice(0, 20)}\r\n${text.slice(20)}"`;
    if (r < 0.2) return `${text.slice(0, 15)}|${text.slice(15)}`;
    return text;
  };
  const lines = [];
  for (let r = 0; r < rows; r++) lines.push(Array.from({ length: cols }, (_, c) => (r === 0 ? `column ${c + 1}` : cell())).join(','));
  const text = lines.join('\r\n') + '\r\n';
  if (text.length > size) throw new Error(`CSV of ${text.length} characters is above ${size}`);
  return text;
}
