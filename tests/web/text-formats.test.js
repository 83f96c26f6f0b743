'use strict';
// The CSV and RTF import adapters: tables and text from real files written by
// other programs, every limit at its edge, and every refusal with its message.
const { describe, it, before } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const T = require('../../web/assets/text-formats.js');

const FIX = path.join(__dirname, '../fixtures');
const read = (rel) => fs.readFileSync(path.join(FIX, rel), 'utf8');
const LIMIT = 1048576;

function table(cases, fn) {
  for (const [input, expected] of cases) {
    it(JSON.stringify(input).slice(0, 100), () => assert.deepEqual(fn(input), expected));
  }
}

function refuses(cases, fn) {
  for (const [input, message] of cases) {
    const label = typeof input === 'string' ? JSON.stringify(input).slice(0, 80) : String(input);
    it(`${label} -> ${message}`, () => assert.throws(() => fn(input), (e) => e instanceof Error && e.message === message));
  }
}

// Splits a Markdown table into its rows of cell texts (cells keep their escapes).
function cellsOf(markdown) {
  return markdown.split('\n').map((line) => {
    assert.match(line, /^\| .* \|$/, line);
    return line.slice(2, -2).split(/(?<!\\) \| /);
  });
}

describe('csvRows reads the RFC 4180 cases of two CSV corpora', () => {
  // Each csv-spectrum case comes with its expected records keyed by the header row.
  const dir = path.join(FIX, 'csv/csv-spectrum');
  for (const name of fs.readdirSync(dir).filter((f) => f.endsWith('.csv'))) {
    it(name, () => {
      const rows = T.csvRows(fs.readFileSync(path.join(dir, name), 'utf8'));
      const expected = JSON.parse(fs.readFileSync(path.join(dir, name.replace(/\.csv$/, '.json')), 'utf8'));
      const [header, ...data] = rows;
      assert.deepEqual(data.map((r) => Object.fromEntries(header.map((h, i) => [h, r[i]]))), expected);
    });
  }

  table([
    [read('csv/papaparse/sample.csv'), [['A', 'B', 'C'], ['X', 'Y', 'Z']]],
    [read('csv/papaparse/utf-8-bom-sample.csv'), [['A', 'B', 'C'], ['X', 'Y', 'Z']]],
    [read('csv/papaparse/sample-header.csv'), [['title', 'name'], ['test title 01', 'test name 01'], ['', 'test name 02']]],
  ], T.csvRows);

  it('papaparse long-sample: every record has its seven fields', () => {
    const rows = T.csvRows(read('csv/papaparse/long-sample.csv'));
    assert.equal(rows.length, 8);
    for (const r of rows) assert.equal(r.length, 7, r.join('|'));
    assert.deepEqual(rows[7].slice(0, 2), ['Talon', 'Salinas']);
  });
});

describe('csvRows follows the quoting and line rules', () => {
  table([
    ['a,b\n1\n', [['a', 'b'], ['1']]],
    ['a,b\r\n1,2', [['a', 'b'], ['1', '2']]],
    ['a\rb\r\nc\n\rd', [['a'], ['b'], ['c'], [''], ['d']]],
    ['\n', [['']]],
    ['x\n\ny\n', [['x'], [''], ['y']]],
    [',', [['', '']]],
    ['"ab"c,d', [['abc', 'd']]],
    ['a"b,"c""d"', [['a"b', 'c"d']]],
    ['"a,\r\nb"', [['a,\r\nb']]],
    ['"",""""', [['', '"']]],
    ['"ab" "c"', [['ab "c"']]],
    ['\ufeffid,v\n', [['id', 'v']]],
    ['\ufeff\ufeffx', [['\ufeffx']]],
    // records with quotes and plain lines in any order
    ['"x"\ny\n"z",w\r\nv', [['x'], ['y'], ['z', 'w'], ['v']]],
    // an empty quoted cell alone at the very end is no row
    ['a\n""', [['a']]],
    ['a\n"",', [['a'], ['', '']]],
  ], T.csvRows);
});

describe('csvToMarkdown writes one padded table', () => {
  table([
    ['a,b\n1\n', '| a | b |\n| --- | --- |\n| 1 |  |'],
    ['\n', '|  |\n| --- |'],
    ['h\n"one\r\ntwo\nthree"', '| h |\n| --- |\n| one two three |'],
    ['h\n a |b ', '| h |\n| --- |\n| a \\|b |'],
    ['h\n"  x \t\u00a0 y  "', '| h |\n| --- |\n| x y |'],
    ['only', '| only |\n| --- |'],
    ['a\nb,c,d', '| a |  |  |\n| --- | --- | --- |\n| b | c | d |'],
  ], T.csvToMarkdown);

  it('real files: header, escaped bars, quotes, joined line breaks, empty lines and cells', () => {
    const md = (name) => cellsOf(T.csvToMarkdown(read(`csv/${name}`)));
    const bom = md('bom-crlf-a.csv');
    assert.deepEqual(bom[0], ['id', 'name', 'city', 'note']);
    assert.deepEqual(bom[1], ['---', '---', '---', '---']);
    assert.deepEqual(bom[2], ['1', 'Ana', '東京', 'say "hi"']);
    assert.deepEqual(bom[3], ['2', 'Björn', 'Zürich', 'x\\|y']);

    const nl = md('quoted-newlines-a.csv');
    assert.deepEqual(nl[3], ['2', 'Ines', 'Zürich', 'line one line two', '491']);
    assert.deepEqual(nl[5], ['4', '李', 'Århus', 'crlf one crlf two', '719']);
    assert.deepEqual(nl[6], ['5', '', 'Zürich', 'say "hi"', '223']);

    const blank = md('empty-lines-a.csv');
    assert.deepEqual(blank.slice(3, 6), [['', '', '', ''], ['', '', '', ''], ['2', 'Zoë', 'Århus', 'a, b']]);

    assert.deepEqual(md('quote-all-a.csv')[2], ['1', 'Hiro', 'Kraków', '']);
    const noFinal = md('lf-no-final-newline-a.csv');
    assert.deepEqual(noFinal[noFinal.length - 1], ['5', 'Björn', 'Köln', 'ok']);
  });
});

describe('CSV limits', () => {
  it('a header and 500 data rows are read; one more row is refused', () => {
    const lines = T.csvToMarkdown(read('csv/rows500-a.csv')).split('\n');
    assert.equal(lines.length, 502);
    assert.match(lines[501], /^\| 500 \| /);
    assert.throws(() => T.csvRows(read('csv/rows501-a.csv')), { message: 'CSV exceeds 500 data rows' });
  });

  it('30 columns are read; 31 are refused', () => {
    const rows = cellsOf(T.csvToMarkdown(read('csv/cols30-a.csv')));
    assert.equal(rows[0].length, 30);
    assert.equal(rows[0][29], 'c30');
    assert.throws(() => T.csvRows(read('csv/cols31-a.csv')), { message: 'CSV exceeds 30 columns' });
  });

  it('the row and column limits hold for a last row without a line break too', () => {
    const rows501 = Array.from({ length: 501 }, (_, i) => String(i)).join('\n');
    assert.equal(T.csvRows(rows501).length, 501);
    assert.throws(() => T.csvRows(rows501 + '\nlast'), { message: 'CSV exceeds 500 data rows' });
    const cells = (n) => Array.from({ length: n }, (_, i) => 'c' + i).join(',');
    assert.equal(T.csvRows('h\n' + cells(30)).at(-1).length, 30);
    assert.throws(() => T.csvRows('h\n' + cells(31)), { message: 'CSV exceeds 30 columns' });
    // the same with quoted cells, ended by a line break or not
    assert.equal(T.csvRows('h\n"q",' + cells(29) + '\n').at(-1).length, 30);
    assert.throws(() => T.csvRows('h\n"q",' + cells(30) + '\n'), { message: 'CSV exceeds 30 columns' });
    assert.throws(() => T.csvRows('h\n"q",' + cells(30)), { message: 'CSV exceeds 30 columns' });
    // Rows are counted as they end, so a long file fails at row 502 before a later wide row is seen.
    assert.throws(() => T.csvRows(rows501 + '\nx\n' + cells(31) + '\n'), { message: 'CSV exceeds 500 data rows' });
  });

  it(`input of ${LIMIT} characters is read; one more is refused, a byte-order mark included`, () => {
    const atLimit = 'h\n' + 'x'.repeat(LIMIT - 2);
    assert.equal(T.csvRows(atLimit)[1][0].length, LIMIT - 2);
    assert.throws(() => T.csvRows(atLimit + 'x'), { message: 'CSV exceeds the 1 MiB import limit' });
    assert.throws(() => T.csvRows('\ufeff' + atLimit), { message: 'CSV exceeds the 1 MiB import limit' });
  });

  it('a cleaned cell keeps its first 10,000 characters', () => {
    const cell = (md) => cellsOf(md)[2][0];
    assert.equal(cell(T.csvToMarkdown('h\n' + 'a'.repeat(10000))), 'a'.repeat(10000));
    assert.equal(cell(T.csvToMarkdown('h\n' + 'a'.repeat(10000) + 'b')), 'a'.repeat(10000));
    // The cut comes after the clean-up: spaces collapse first, escapes count.
    assert.equal(cell(T.csvToMarkdown('h\n"' + '  a'.repeat(5000) + '"')), ('a ' + 'a '.repeat(4998) + 'a').slice(0, 10000));
    assert.equal(cell(T.csvToMarkdown('h\n' + '|'.repeat(6000))), '\\|'.repeat(5000));
  });

  refuses([
    ['', 'CSV is empty'],
    ['\ufeff', 'CSV is empty'],
    [null, 'CSV exceeds the 1 MiB import limit'],
    [42, 'CSV exceeds the 1 MiB import limit'],
    ['a,"b\n', 'CSV has an unclosed quoted field'],
    ['"', 'CSV has an unclosed quoted field'],
    ['"a""', 'CSV has an unclosed quoted field'],
    // At the end the open quote is reported before the width of the last row.
    [Array(40).fill('x').join(',') + ',"open', 'CSV has an unclosed quoted field'],
  ], T.csvToMarkdown);
});

// csvToMarkdown answers from a quick reader that writes runs of clean cells
// whole and leaves anything unusual to the cell-by-cell reader. Generated
// texts hold the two to the same table, or to the same refusal.
describe('the quick CSV reader agrees with the cell-by-cell reader', () => {
  let prng;
  before(async () => {
    ({ prng } = await import('../support/prng.mjs'));
  });

  const outcome = (fn, text) => {
    try {
      return fn(text);
    } catch (e) {
      return `refused: ${e.message}`;
    }
  };

  // Cell text rich in what the clean-up changes: runs and kinds of white
  // space, bars, spaces at either end, line breaks (only inside quotes),
  // commas, quotes, text beyond Latin-1.
  const PIECES = ['a', 'word', 'é', '東京', ' ', ' ', '  ', '|', '\t', '\u00a0', '\u2003', '\u3000', '\ufeff', ',', '"', '\r\n', '\n', '\r'];
  function cellText(rnd, quoted) {
    if (rnd() < 0.02) return 'x'.repeat(9990 + Math.floor(rnd() * 20)) + (rnd() < 0.5 ? ' y' : '');
    let text = '';
    const n = Math.floor(rnd() * 7);
    for (let i = 0; i < n; i++) {
      const piece = PIECES[Math.floor(rnd() * PIECES.length)];
      if (quoted || !/[,"\r\n]/.test(piece)) text += piece;
    }
    return text;
  }

  // A CSV as a writer of the format produces it: quotes only around whole
  // cells, doubled inside. Sometimes at or just past the row and column limits.
  function wellFormed(rnd) {
    const rows = rnd() < 0.1 ? 500 + Math.floor(rnd() * 3) : 1 + Math.floor(rnd() * 6);
    const width = rnd() < 0.1 ? 29 + Math.floor(rnd() * 3) : 1 + Math.floor(rnd() * 5);
    const lines = [];
    for (let r = 0; r < rows; r++) {
      const count = rnd() < 0.8 ? width : 1 + Math.floor(rnd() * width);
      const cells = [];
      for (let c = 0; c < count; c++) {
        const quoted = rnd() < 0.4;
        const text = cellText(rnd, quoted);
        cells.push(quoted ? `"${text.replaceAll('"', '""')}"` : text);
      }
      lines.push(cells.join(','));
    }
    // One kind of line break, or (in one text of five) any kind on each line.
    const EOLS = ['\n', '\r\n', '\r'];
    const mixed = rnd() < 0.2;
    const first = EOLS[Math.floor(rnd() * 3)];
    const eol = () => (mixed ? EOLS[Math.floor(rnd() * 3)] : first);
    let text = rnd() < 0.1 ? '\ufeff' : '';
    for (let r = 0; r < lines.length; r++) text += (r ? eol() : '') + lines[r];
    return text + (rnd() < 0.5 ? eol() : '');
  }

  // Anything at all from the same pieces, quotes in any place included.
  function soup(rnd) {
    let text = '';
    const n = Math.floor(rnd() * 40);
    for (let i = 0; i < n; i++) text += PIECES[Math.floor(rnd() * PIECES.length)];
    return text;
  }

  it('well-formed texts: the quick reader answers, with the same table or declining exactly where the other refuses', () => {
    let answered = 0;
    for (let seed = 1; seed <= 400; seed++) {
      const text = wellFormed(prng(seed));
      const quick = T.csvTableQuick(text);
      const byCell = outcome(T.csvTableByCell, text);
      if (byCell.startsWith('refused: ')) {
        assert.equal(quick, null, `seed ${seed}`);
      } else {
        assert.equal(quick, byCell, `seed ${seed}: ${JSON.stringify(text.slice(0, 200))}`);
        answered++;
      }
      assert.equal(outcome(T.csvToMarkdown, text), byCell, `seed ${seed}`);
    }
    // Most generated texts are within the limits.
    assert.ok(answered > 300, `${answered} answered`);
  });

  // Two spaces in a row are searched for by an expression that steps over
  // words and single spaces; the longest such run is a text at the size limit
  // made of one-letter words.
  it('texts near the size limit of one-letter words: the quick reader answers like the other', () => {
    const words = (n) => 'a '.repeat(n) + 'b';
    for (const text of [
      Array.from({ length: 501 }, () => words(1040)).join('\n'),
      Array.from({ length: 501 }, () => `${words(500)},"${words(539)}"`).join('\r\n'),
      'h\n' + words(524000),
      'h\n' + words(524000).replace(/ b$/, '  b'),
    ]) {
      assert.ok(text.length <= LIMIT, `${text.length} characters`);
      const quick = T.csvTableQuick(text);
      assert.notEqual(quick, null);
      assert.equal(quick, T.csvTableByCell(text));
    }
  });

  it('any text: csvToMarkdown gives what the cell-by-cell reader gives', () => {
    for (let seed = 1; seed <= 3000; seed++) {
      const text = soup(prng(seed));
      const byCell = outcome(T.csvTableByCell, text);
      assert.equal(outcome(T.csvToMarkdown, text), byCell, `seed ${seed}: ${JSON.stringify(text)}`);
      const quick = T.csvTableQuick(text);
      if (quick !== null) assert.equal(quick, byCell, `seed ${seed}: ${JSON.stringify(text)}`);
    }
  });
});

// LibreOffice's own text of a file, normalised to the pieces the adapter must
// carry: no byte-order mark, no list labels or indentation, one piece per
// paragraph or table cell, empty ones dropped.
function pieces(text) {
  return text.replace(/^\ufeff/, '').split('\n')
    .flatMap((line) => line.trim().replace(/^(?:[•◦▪]|\d+\.|[a-z]\))\s+/, '').split('\t'))
    .map((s) => s.trim())
    .filter(Boolean);
}

describe('rtfToText carries the text LibreOffice shows for its own RTF files', () => {
  // LibreOffice's text shows footnote numbers; the adapter leaves footnotes out.
  const footnoteMarks = (s) => s.replace('logbook1.', 'logbook.').replace('here2.', 'here.');
  for (const [name, fixReference] of [['lo-features-a', footnoteMarks], ['lo-meeting-a', (s) => s], ['lo-medium-a', (s) => s]]) {
    it(`${name}: every paragraph and table cell, in order`, () => {
      const text = T.rtfToText(read(`rtf/${name}.rtf`));
      assert.deepEqual(pieces(text), pieces(fixReference(read(`rtf/${name}.txt`))));
    });
  }

  it('hidden destinations, fields and pictures leave nothing behind; cells and rows keep apart', () => {
    const text = T.rtfToText(read('rtf/lo-features-a.rtf'));
    for (const hidden of ['Liberation', 'Heading 1', 'HYPERLINK', 'https://', 'First footnote', 'ffd8', '89504e47', 'LibreOffice']) {
      assert.ok(!text.includes(hidden), hidden);
    }
    assert.ok(text.includes('Station\tDepth (m)\tNotes\nS1\t4.5\tFirst paragraph in cell.\nSecond paragraph in cell.\nS2\t\tPipe | inside cell\n'));
    assert.ok(text.includes('Quotes “double” and ‘single’, an en dash – and an em dash —'));
    assert.ok(!/\n{3}/.test(text) && text === text.trim());
  });

  it('60 nested groups are read; 61 are refused', () => {
    assert.ok(T.rtfToText(read('rtf/nest60-meeting-a.rtf')).includes('Sixty levels deep.'));
    assert.throws(() => T.rtfToText(read('rtf/nest61-meeting-a.rtf')), { message: 'RTF nesting is too deep' });
  });
});

describe('rtfToText rules', () => {
  const doc = (body) => '{\\rtf1\\ansi ' + body + '}';
  table([
    [doc('{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red0;}Hello\\par World'), 'Hello\nWorld'],
    [doc('\\pard Hello\\line there\\tab tabbed'), 'Hello\nthere\ttabbed'],
    [doc('\\\'93hi\\\'94 \\\'80 \\\'41\\\'e9\\\'81\\\'9D'), '“hi” € Aé\u0081\u009d'],
    [doc('a\\u8212?b'), 'a—b'],
    [doc('\\uc0 a\\u8212?b'), 'a—?b'],
    [doc('\\uc2 a\\u8212 xyb'), 'a—b'],
    [doc('\\uc25 \\u8212 ' + 'x'.repeat(21)), '—x'],
    [doc('\\uc-3 \\u8212 x'), '—x'],
    // negative parameters count back from 65,536; two halves form one character
    [doc('\\u-10179?\\u-8704?!'), '😀!'],
    [doc('\\u65601?'), 'A'],
    [doc('\\u99999999999999999999999999?'), String.fromCharCode(Number(99999999999999999999999999n % 65536n))],
    // the fallback count is per group; the pending counter is not reset at a group end
    [doc('{\\uc2 \\u8212}xyz'), '—z'],
    [doc('{\\uc0 }\\u8212?'), '—'],
    [doc('\\u8212\\{x'), '—x'],
    [doc('\\u8212\\\'41x'), '—x'],
    [doc('\\u8212\\par x'), '—'],
    [doc('\\u8212\r\n?x'), '—x'],
    [doc('a\\~b\\-c\\_d\\{\\}\\\\'), 'a\u00a0b\u00adc\u2011d{}\\'],
    [doc('a\\1b\\;c\\\nd'), 'abcd'],
    [doc('{\\*\\custom hidden {\\b deeper}}shown'), 'shown'],
    [doc('{\\*\\bkmkstart x}{\\header top}{\\footerr bottom}{\\info{\\title T}}body'), 'body'],
    [doc('{\\b bold {\\i both} bold} plain'), 'bold both bold plain'],
    [doc('\\fs24-5 x\\foo- y\\b0  z'), '-5 xy z'],
    [doc('a\\par\\par\\par\\par\\par b\\par\\par c\\par\\par '), 'a\n\nb\n\nc'],
    [doc('A\\cell B\\cell\\row C\\cell\\cell D\\cell\\row'), 'A\tB\nC\t\tD'],
    ['  \r\n{\\rtf1 x}', 'x'],
  ], T.rtfToText);

  it('text after the outer group is still read; a backslash at the very end stops reading', () => {
    assert.equal(T.rtfToText('{\\rtf1 a}b'), 'ab');
    assert.equal(T.rtfToText('{\\rtf1 a}\\'), 'a');
    assert.throws(() => T.rtfToText('{\\rtf1 a\\'), { message: 'Unclosed RTF group' });
  });

  it(`input of ${LIMIT} characters is read; one more is refused`, () => {
    const atLimit = doc('x'.repeat(LIMIT - doc('').length));
    assert.equal(atLimit.length, LIMIT);
    assert.equal(T.rtfToText(atLimit).length, LIMIT - doc('').length);
    assert.throws(() => T.rtfToText(atLimit + ' '), { message: 'RTF exceeds the 1 MiB import limit' });
  });

  it('groups nest 60 deep counting the outer one; 61 are refused', () => {
    const nested = (n) => '{\\rtf1 ' + '{'.repeat(n - 1) + 'deep' + '}'.repeat(n);
    assert.equal(T.rtfToText(nested(60)), 'deep');
    assert.throws(() => T.rtfToText(nested(61)), { message: 'RTF nesting is too deep' });
    // Depth is the current nesting, not the number of groups seen.
    assert.equal(T.rtfToText('{\\rtf1 ' + '{a}'.repeat(100) + '}'), 'a'.repeat(100));
  });

  refuses([
    [undefined, 'RTF exceeds the 1 MiB import limit'],
    [{}, 'RTF exceeds the 1 MiB import limit'],
    ['plain text that ends in .rtf', 'Not a valid RTF document'],
    ['{\\rtf0 x}', 'Not a valid RTF document'],
    ['{\\rtfx}', 'Not a valid RTF document'],
    ['x{\\rtf1 y}', 'Not a valid RTF document'],
    ['', 'Not a valid RTF document'],
    ['{\\rtf1 a}}', 'Invalid RTF nesting'],
    ['{\\rtf1 \\\'zz}', 'Invalid RTF escape'],
    ['{\\rtf1 {\\fonttbl \\\'4', 'Invalid RTF escape'],
    ['{\\rtf1 {\\b x}', 'Unclosed RTF group'],
  ], T.rtfToText);
});
