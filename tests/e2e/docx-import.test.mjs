// The DOCX reader in the real browser, loaded by the editor page from the real
// server: Word documents written by two other programs must yield the text
// those programs show for them, in order, with headings, lists, formatting,
// links and tables in Markdown; hostile XML must neither fetch nor expand.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { setup, openPage } from './harness.mjs';
import { referenceWords, markdownWords, expectedWords, REFERENCE_FIXES } from '../support/docx-text.mjs';

const require = createRequire(import.meta.url);
const { zip, docx, W_NS, R_NS } = require('../support/zip-writer.cjs');
const D = require('../../web/assets/docx-import.js');

const FIX = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../fixtures');
const fixture = (rel) => fs.readFileSync(path.join(FIX, rel));
const reference = (name) => fs.readFileSync(path.join(FIX, `docx/${name}.txt`), 'utf8');
const MALFORMED = 'The Word document contains malformed XML.';
const WARNING = 'Images, footnotes, complex page layout and embedded objects are not imported.';

let env;
let page;
let context;
before(async () => {
  env = await setup();
  ({ page, context } = await openPage(env, '/app/'));
  await page.waitForFunction(() => !!window.OrvaneDocxImport);
});
after(async () => {
  await context?.close();
  await env?.close();
});

// Runs OrvaneDocxImport.parse in the page on `bytes`; resolves to the result
// record or to { error } with the rejection's message.
async function parse(bytes, name, on = page) {
  return on.evaluate(async ([b64, fileName]) => {
    const bin = atob(b64);
    const data = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) data[i] = bin.charCodeAt(i);
    try {
      return await window.OrvaneDocxImport.parse(data.buffer, fileName ?? undefined);
    } catch (e) {
      return { error: e.message };
    }
  }, [Buffer.from(bytes).toString('base64'), name ?? null]);
}

async function body(bodyXml, options) {
  const r = await parse(docx(bodyXml, options), 'x.docx');
  assert.equal(r.error, undefined, r.error);
  return r.body;
}

describe('documents written by other programs', () => {
  for (const name of Object.keys(REFERENCE_FIXES)) {
    it(`${name}: every paragraph and table cell, in order`, async () => {
      const r = await parse(fixture(`docx/${name}.docx`), `${name}.docx`);
      assert.equal(r.error, undefined, r.error);
      assert.equal(r.title, name);
      assert.deepEqual(r.warnings, [WARNING]);
      assert.deepEqual(markdownWords(r.body), expectedWords(name));
    });
  }

  it('headings, lists, runs, escapes, links and tables come out as Markdown', async () => {
    const features = (await parse(fixture('docx/lo-features-a.docx'))).body;
    for (const block of [
      '# Field Trip Report: Lake Vänern',
      'Prepared for the **natural sciences** group. Status: *draft*, ~~cancelled~~ rescheduled, ~~***all three at once***~~, and monospace\\_code().',
      '## Participants\n\n- Zoë Åberg (lead)',
      '### Deepest heading level six',
      'Data portal: [example.org data portal](https://example.org/data?lake=vänern&year=2024); contact the field office; ' +
        'see also the results section and [a link with parentheses](http://example.com/path_with_parens).',
      'Special characters: \\* \\_ \\` \\[ \\] \\< \\> \\| \\\\ \\{ \\} # and 2\\*3=6 & more.',
      '| Station | Depth (m) | Notes |\n| --- | --- | --- |\n| S1 | 4.5 | First paragraph in cell. Second paragraph in cell. |\n' +
        '| S2 |   | Pipe \\\\| inside cell |\n| S3 – ÆØÅ | 12 | 日本語のテキスト |',
      'Second footnote here.\n\n\n\nThe paragraph above is empty.',
    ]) assert.ok(features.includes(block), block);

    const edge = (await parse(fixture('docx/js-edge-a.docx'))).body;
    for (const block of [
      '### Heading 5 via HeadingLevel.HEADING\\_5\n\n## Paragraph with style id heading2 (lower case)\n\n' +
        '1. ListNumber style without numbering properties\n\n1. ListNumber style, second item\n\n- ListBullet style without numbering properties\n\n' +
        '## Numbered paragraph whose style is Heading 2\n\n- Numbered body paragraph\n\n~~***text***~~',
      '2\\*3 = 6 and a\\_b and \\`tick\\` and \\[x\\](y) and \\<tag\\> and a\\|b and \\\\ backslash \\{curly\\}',
      '| only | header |   |\n| --- | --- | --- |\n| short row |   |   |\n|   | x y | third cell |',
      '[link with spaces and parens](https://example.org/abcd)\n\nftp link',
    ]) assert.ok(edge.includes(block), block);
    assert.ok(!edge.includes('inserted') && !edge.includes('deleted text'));

    const features2 = (await parse(fixture('docx/js-features-a.docx'))).body;
    for (const block of [
      'Plain, **bold**, *italic*, ~~struck~~, ~~***all three***~~, **not bold (w:b w:val=false)** and code\\_like().',
      'Links: [seed catalogue](https://example.org/seeds?x=1&y=2), mail us, [plain http](http://example.com/a_b), internal jump.',
      'Tab\tseparated and a line\nbreak',
      '| Kürbis |   | First paragraph. Second paragraph. |\n| 西瓜 | 3 | a \\\\| b |',
    ]) assert.ok(features2.includes(block), block);

    assert.ok((await parse(fixture('docx/lo-meeting-a.docx'))).body.includes('- Review the [roadmap](https://example.org/roadmap)'));
  });

  it('a long document is read whole and its Markdown cut at 1,048,576 characters', async () => {
    const r = await parse(fixture('docx/lo-long-a.docx'), 'lo-long-a.docx');
    assert.equal(r.body.length, 1048576);
    const got = markdownWords(r.body);
    const want = referenceWords(reference('lo-long-a'));
    const last = got.pop();
    assert.deepEqual(got, want.slice(0, got.length));
    assert.ok(want[got.length].startsWith(last), `${last} begins ${want[got.length]}`);
  });

  it('re-packed archives give the same note as the original', async () => {
    const original = await parse(fixture('docx/lo-meeting-a.docx'), 'm.docx');
    for (const name of ['stored-a', 'data-descriptor-a', 'zip-piped-data-descriptor-a', 'eocd-comment-65535-a']) {
      assert.deepEqual(await parse(fixture(`zip/${name}.docx`), 'm.docx'), original, name);
    }
  });
});

describe('Markdown rules', () => {
  const p = (text, { style, num, rPr = '' } = {}) => '<w:p>' +
    (style || num ? `<w:pPr>${style ? `<w:pStyle w:val="${style}"/>` : ''}${num ? '<w:numPr><w:ilvl w:val="0"/><w:numId w:val="1"/></w:numPr>' : ''}</w:pPr>` : '') +
    (text === null ? '' : `<w:r>${rPr ? `<w:rPr>${rPr}</w:rPr>` : ''}<w:t xml:space="preserve">${text}</w:t></w:r>`) + '</w:p>';
  const tbl = (rows) => '<w:tbl><w:tblPr/>' + rows.map((cells) => '<w:tr>' + cells.map((c) => `<w:tc><w:tcPr/>${c}</w:tc>`).join('') + '</w:tr>').join('') + '</w:tbl>';

  const cases = [
    ['heading levels, letter case ignored, at most three marks', p('a', { style: 'Heading1' }) + p('b', { style: 'heading2' }) + p('c', { style: 'HEADING6' }), '# a\n\n## b\n\n### c'],
    ['other styles give plain paragraphs', p('a', { style: 'Heading7' }) + p('b', { style: 'Heading' }) + p('c', { style: 'Title' }), 'a\n\nb\n\nc'],
    ['list numbering wins over list styles; a heading wins over numbering', p('a', { num: true }) + p('b', { style: 'ListNumber', num: true }) + p('c', { style: 'Heading3', num: true }), '- a\n\n- b\n\n### c'],
    ['list styles without numbering', p('a', { style: 'ListBullet' }) + p('b', { style: 'ListNumber' }) + p('c', { style: 'listnumber' }), '- a\n\n1. b\n\nc'],
    ['empty and blank paragraphs are empty blocks, without prefix', p('a') + p(null) + p('  \t', { style: 'Heading1' }) + p('b'), 'a\n\n\n\n\n\nb'],
    ['formatting by element presence, in the order bold, italic, strike',
      p('x', { rPr: '<w:strike/><w:i/><w:b w:val="false"/>' }) + p('y', { rPr: '<w:i w:val="0"/>' }) + p('z', { rPr: '<w:rStyle w:val="Strong"/><w:bCs/><w:dstrike/>' }),
      '~~***x***~~\n\n*y*\n\nz'],
    ['escapes', p('2*3 a_b `c` [d](e) &lt;f&gt; g|h \\ {i} # ~ !'), '2\\*3 a\\_b \\`c\\` \\[d\\](e) \\<f\\> g\\|h \\\\ \\{i\\} # ~ !'],
    ['tabs and breaks inside runs; other run children give nothing',
      '<w:p><w:r><w:t>a</w:t><w:tab/><w:t>b</w:t><w:br/><w:t>c</w:t><w:cr/><w:delText>gone</w:delText><w:sym w:char="F04A"/><w:instrText>PAGE</w:instrText><w:t>d</w:t></w:r></w:p>',
      'a\tb\nc\nd'],
    ['tracked changes, fields, smart tags and other namespaces are passed over',
      '<w:p><w:r><w:t>keep</w:t></w:r><w:ins><w:r><w:t>INS</w:t></w:r></w:ins><w:del><w:r><w:delText>DEL</w:delText></w:r></w:del>' +
        '<w:fldSimple w:instr="PAGE"><w:r><w:t>FLD</w:t></w:r></w:fldSimple><w:smartTag><w:r><w:t>TAG</w:t></w:r></w:smartTag>' +
        '<x:r xmlns:x="urn:other"><w:t>OTHER</w:t></x:r><w:r><w:t xmlns:w="urn:not-word">NOTW</w:t><w:t> too</w:t></w:r></w:p>',
      'keep too'],
    ['body children other than paragraphs and tables are passed over',
      '<w:bookmarkStart w:id="0" w:name="x"/><w:sdt><w:sdtContent>' + p('in control') + '</w:sdtContent></w:sdt>' + p('a') + '<w:sectPr/>', 'a'],
    ['cells: paragraphs joined by a space, empty ones dropped, bars escaped again, line breaks as spaces, padding to the widest row',
      tbl([[p('h1'), p('h2'), p('h3')], [p('a') + p(null) + p('b'), '<w:p><w:r><w:t>c|d</w:t><w:br/><w:t>e</w:t></w:r></w:p>'], [p('', {}), tbl([[p('nested')]]) + p('f', { style: 'Heading1' })]]),
      '| h1 | h2 | h3 |\n| --- | --- | --- |\n| a b | c\\\\|d e |   |\n|   | # f |   |'],
    ['a table without rows is an empty block; a row without cells is written as spaces',
      p('a') + '<w:tbl><w:tblPr/></w:tbl>' + tbl([[p('x'), p('y')], []]) + p('b'), 'a\n\n\n\n| x | y |\n| --- | --- |\n|   |   |\n\nb'],
  ];
  for (const [title, xml, expected] of cases) {
    it(title, async () => assert.equal(await body(xml), expected));
  }

  it('hyperlinks: only external http and https targets become links, stripped of brackets, backslashes and white space', async () => {
    const link = (id, text = 'text') => `<w:p><w:hyperlink r:id="${id}"><w:r><w:t>${text}</w:t></w:r></w:hyperlink></w:p>`;
    const relationships = [
      { id: 'a', target: 'https://example.org/x?y=1&amp;z=2' },
      { id: 'b', target: 'HTTP://Example.org/(a) b\\c\td' },
      { id: 'c', target: 'mailto:someone@example.org' },
      { id: 'd', target: 'javascript:alert(1)' },
      { id: 'e', target: 'https://example.org/internal', external: false },
      { id: 'f', target: 'ftp://example.org/f' },
      { id: 'g', target: ' https://example.org/space-first' },
    ];
    const xml = ['a', 'b', 'c', 'd', 'e', 'f', 'g', 'missing'].map((id) => link(id)).join('') +
      '<w:p><w:hyperlink w:anchor="results"><w:r><w:t>anchor</w:t></w:r></w:hyperlink></w:p>' +
      '<w:p><w:hyperlink r:id="a"><w:r><w:rPr><w:b/></w:rPr><w:t>bold</w:t></w:r><w:r><w:t> [x]</w:t></w:r></w:hyperlink></w:p>';
    assert.equal(await body(xml, { relationships }), [
      '[text](https://example.org/x?y=1&z=2)', '[text](HTTP://Example.org/abcd)', 'text', 'text', 'text', 'text', 'text', 'text', 'anchor',
      '[**bold** \\[x\\]](https://example.org/x?y=1&z=2)',
    ].join('\n\n'));
  });

  it('the Markdown is cut at 1,048,576 characters', async () => {
    const para = (n) => p('a'.repeat(n));
    // Two paragraphs joined by two line breaks: exactly the limit, then one more.
    assert.equal((await body(para(524286) + para(524288))).length, 1048576);
    const over = await body(para(524286) + para(524289) + para(10));
    assert.equal(over.length, 1048576);
    assert.ok(over.endsWith('a'));
  });

  it('titles come from the file name', async () => {
    const bytes = docx(p('x'));
    const cases = [['Report.DOCX', 'Report'], ['.docx', 'Imported Word document'], [null, 'Imported Word document'],
      ['a.docx.docx', 'a.docx'], ['notes.doc', 'notes.doc'], ['x'.repeat(305) + '.docx', 'x'.repeat(300)]];
    for (const [name, title] of cases) assert.equal((await parse(bytes, name)).title, title, String(name));
  });
});

describe('XML faults and hostile declarations', () => {
  const wrap = (inner) => `<?xml version="1.0"?><w:document xmlns:w="${W_NS}" xmlns:r="${R_NS}"><w:body>${inner}</w:body></w:document>`;
  const pkg = (documentXml, relsXml) => zip([
    { name: '[Content_Types].xml', data: '<Types/>' },
    { name: 'word/document.xml', data: documentXml, deflate: true },
    ...(relsXml === undefined ? [] : [{ name: 'word/_rels/document.xml.rels', data: relsXml }]),
  ]);

  it('malformed parts and a missing body have their messages', async () => {
    const cases = [
      [pkg(wrap('<w:p><w:r><w:t>a</w:r></w:p>')), MALFORMED],
      [pkg(wrap('<w:p>&bogus;</w:p>')), MALFORMED],
      [pkg(wrap('<w:p/>') + '<extra/>'), MALFORMED],
      [pkg(`<w:document xmlns:w="${W_NS}"><w:body><x:p/></w:body></w:document>`), MALFORMED],
      [pkg('plain text'), MALFORMED],
      [pkg(''), MALFORMED],
      [pkg(wrap('<w:p/>'), '<Relationships><Relationship Id="a"></Relationships>'), MALFORMED],
      [pkg(`<w:document xmlns:w="${W_NS}"><w:p/></w:document>`), 'Word document body is missing.'],
      [pkg('<document><body><p/></body></document>'), 'Word document body is missing.'],
    ];
    for (const [bytes, message] of cases) assert.deepEqual(await parse(bytes), { error: message });
    // Comments and processing instructions around the root are fine.
    const ok = await parse(pkg(`<!-- a --><?pi x?>${wrap('<w:p><w:r><w:t>ok</w:t></w:r></w:p>').replace('<?xml version="1.0"?>', '')}<!-- b -->\n`));
    assert.equal(ok.body, 'ok');
  });

  it('a document type declaration is refused without fetching or expanding anything', async () => {
    // A page without the editor's content security policy, so nothing but the reader stands in the way.
    const open = await openPage(env, '/app/', { context: { bypassCSP: true } });
    const hits = [];
    const server = http.createServer((req, res) => { hits.push(req.url); res.end('<!ENTITY leak "LEAKED">'); });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    const url = `http://127.0.0.1:${server.address().port}`;
    try {
      const laughs = '<!ENTITY a0 "ha">' + Array.from({ length: 30 }, (_, i) => `<!ENTITY a${i + 1} "&a${i};&a${i};">`).join('');
      const body = '<w:p><w:r><w:t>&x;</w:t></w:r></w:p>';
      const documents = [
        `<?xml version="1.0"?><!DOCTYPE w:document [${laughs}<!ENTITY x "&a30;">]>` + wrap(body).slice(21),
        `<?xml version="1.0"?><!DOCTYPE w:document [<!ENTITY x SYSTEM "${url}/entity">]>` + wrap(body).slice(21),
        `<?xml version="1.0"?><!DOCTYPE w:document [<!ENTITY % p SYSTEM "${url}/param"> %p;<!ENTITY x "&leak;">]>` + wrap(body).slice(21),
        `<!-- first --><!DOCTYPE w:document SYSTEM "${url}/dtd">` + wrap(body).slice(21),
        `<!doctype w:document [<!ENTITY x "y">]>` + wrap(body).slice(21),
        wrap('<w:p/>').replace('<w:body>', `<w:body><!DOCTYPE x [<!ENTITY x SYSTEM "${url}/inner">]>`),
        wrap('<w:p/>') + `<!DOCTYPE x [<!ENTITY x SYSTEM "${url}/after">]><x>&x;</x>`,
      ];
      for (const xml of documents) assert.deepEqual(await parse(pkg(xml), 'x.docx', open.page), { error: MALFORMED }, xml.slice(0, 80));
      const rels = `<!DOCTYPE Relationships [<!ENTITY t SYSTEM "${url}/rels">]><Relationships><Relationship Id="a" Target="&t;" TargetMode="External"/></Relationships>`;
      assert.deepEqual(await parse(pkg(wrap('<w:p/>'), rels), 'x.docx', open.page), { error: MALFORMED });
      // The server is reachable from that page, so a fetch would have shown up.
      await open.page.evaluate((u) => fetch(u + '/probe', { mode: 'no-cors' }), url);
      assert.deepEqual(hits, ['/probe']);
    } finally {
      server.close();
      await open.context.close();
    }
  });

  it('element nesting of 256 levels is read; 257 is refused', async () => {
    // The root and the body are two levels.
    const nest = (levels) => '<w:sdt>'.repeat(levels - 3) + '<w:sdt/>' + '</w:sdt>'.repeat(levels - 3);
    assert.deepEqual(await parse(pkg(wrap(nest(256) + '<w:p><w:r><w:t>after</w:t></w:r></w:p>'))), { title: 'Imported Word document', body: 'after', warnings: [WARNING] });
    assert.deepEqual(await parse(pkg(wrap(nest(257)))), { error: MALFORMED });
  });
});

describe('large parts are parsed in pieces', () => {
  // Comments longer than one piece of parser input, at body level, inside a
  // hyperlink and between two table cells, force the part to be split there.
  const padding = `<!--${'x'.repeat(140000)}-->`;

  it('the pieces put together read exactly like the whole', async () => {
    const bytes = fixture('docx/lo-features-a.docx');
    const parts = await D.readParts(bytes);
    let xml = parts.document;
    const cut = (after) => {
      const at = xml.indexOf(after);
      assert.ok(at > 0, after);
      xml = xml.slice(0, at + after.length) + padding + xml.slice(at + after.length);
    };
    cut('</w:p>');
    cut('<w:hyperlink r:id="rId2">');
    cut('</w:tc>');
    const padded = zip([
      { name: '[Content_Types].xml', data: '<Types/>' },
      { name: 'word/document.xml', data: xml, deflate: true },
      { name: 'word/_rels/document.xml.rels', data: parts.relationships, deflate: true },
    ]);
    const whole = await parse(bytes, 'f.docx');
    assert.ok(whole.body.includes('[example.org data portal]('));
    assert.deepEqual(await parse(padded, 'f.docx'), whole);

    // A fault in a late piece is still found.
    const broken = xml.replace('The paragraph above is empty.', 'The paragraph &bogus; is empty.');
    assert.notEqual(broken, xml);
    assert.deepEqual(await parse(zip([{ name: '[Content_Types].xml', data: '' }, { name: 'word/document.xml', data: broken }])), { error: MALFORMED });
    // End tags that do not match, at the end of an element filled in pieces:
    // a misnamed one, and a stray one that closes too early.
    const split = xml.indexOf('</w:hyperlink>', xml.indexOf('<w:hyperlink r:id="rId2">' + padding));
    const misnamed = xml.slice(0, split) + '</w:hyperlinx>' + xml.slice(split + '</w:hyperlink>'.length);
    const stray = xml.replace(padding + '<w:r>', padding + '</w:p><w:r>');
    for (const bad of [misnamed, stray]) {
      assert.notEqual(bad, xml);
      assert.deepEqual(await parse(zip([{ name: '[Content_Types].xml', data: '' }, { name: 'word/document.xml', data: bad }])), { error: MALFORMED });
    }
  });

  it('the result does not depend on the size of the pieces', async () => {
    // Every node in a piece of its own, a few nodes per piece, and whole
    // paragraphs per piece, against the reader's own sizing: the same note or
    // the same refusal each time.
    const lengths = [1, 5, 64, 2000];
    const parseIn = (bytes, pieceLength) => page.evaluate(async ([b64, length]) => {
      const bin = atob(b64);
      const data = new Uint8Array(bin.length);
      for (let i = 0; i < bin.length; i++) data[i] = bin.charCodeAt(i);
      try {
        return await window.OrvaneDocxImport.parse(data, 'x.docx', length ? { pieceLength: length } : undefined);
      } catch (e) {
        return { error: e.message };
      }
    }, [Buffer.from(bytes).toString('base64'), pieceLength]);
    // Namespaces declared below the root, comments, processing instructions,
    // character data, references, CR LF, astral characters, a ">" inside an
    // attribute value, nesting deeper than the wrappers of any small piece.
    const run = (t) => `<w:r><w:rPr><w:b/></w:rPr><w:t xml:space="preserve">${t}</w:t></w:r>`;
    const mixed = '<!-- before -->' + `<w:p xmlns:x="urn:x"><x:note a="1 > 0">${run('in x')}</x:note>${run('a &amp; b &#x1F600; c\r\nd')}</w:p>`
      + `<w:p><?pi data?>${run('<![CDATA[<cdata> & ]]>')}<w:hyperlink r:id="rId7">${run('link')}</w:hyperlink></w:p>`
      + `<w:p>${'<w:hyperlink>'.repeat(40)}${run('deep')}${'</w:hyperlink>'.repeat(40)}</w:p>`
      + `<w:tbl><w:tr><w:tc><w:p>${run('c1')}</w:p><w:p>${run('c2')}</w:p></w:tc><w:tc><w:p>${run('|')}</w:p></w:tc></w:tr></w:tbl>`;
    // Text inside an element of another namespace is not the document's.
    const mixedBody = String.raw`**a & b 😀 c` + '\n' + String.raw`d**` + '\n\n'
      + String.raw`**\<cdata\> & **[**link**](https://example.org/a?b=1&c=2)` + '\n\n**deep**\n\n'
      + String.raw`| **c1** **c2** | **\\|** |` + '\n| --- | --- |';
    const cases = [
      ...['lo-meeting-a', 'lo-features-a', 'js-edge-a', 'js-features-a'].map((name) => [name, fixture(`docx/${name}.docx`), null]),
      ['mixed nodes', docx(mixed, { relationships: [{ id: 'rId7', target: 'https://example.org/a?b=1&amp;c=2' }] }), { body: mixedBody }],
      ['late fault', docx(mixed + `<w:p>${run('a')}</w:p><w:p>${run('&bogus;')}</w:p>`), { error: MALFORMED }],
      ['end tag that does not match', docx(mixed.replace('</x:note>', '</x:nope>')), { error: MALFORMED }],
      ['deep end tag that does not match', docx(mixed.replace('</w:hyperlink></w:p>', '</w:hyperlinx></w:p>')), { error: MALFORMED }],
    ];
    for (const [name, bytes, expected] of cases) {
      const whole = await parseIn(bytes, 0);
      if (expected?.error) assert.deepEqual(whole, expected, name);
      else assert.equal(whole.error, undefined, `${name}: ${whole.error}`);
      if (expected?.body) assert.equal(whole.body, expected.body, name);
      for (const length of lengths) assert.deepEqual(await parseIn(bytes, length), whole, `${name}, pieces of ${length}`);
    }
  });

  it('a long text is cut only where references, surrogate pairs and CR LF stay whole', async () => {
    // Every few characters a reference, a line break written as CR LF, an
    // astral character and a bracket: a careless cut would break one of them.
    const unit = 'ab&amp;c&#x1F600;\r\n😀]';
    const raw = unit.repeat(20000);
    const expected = 'ab&c😀\n😀\\]'.repeat(20000);
    assert.equal(await body(`<w:p><w:r><w:t xml:space="preserve">${raw}</w:t></w:r></w:p>`), expected);
  });

  it('text beyond the body limit is dropped without turning a paragraph that has text into an empty one', async () => {
    const LIMIT = 1048576;
    const spaces = ' '.repeat(LIMIT + 10);
    const run = (t) => `<w:r><w:t xml:space="preserve">${t}</w:t></w:r>`;
    // In one run, and spread over two runs.
    for (const xml of [`<w:p>${run(spaces + 'x')}</w:p><w:p>${run('y')}</w:p>`, `<w:p>${run(spaces)}${run('x')}</w:p><w:p>${run('y')}</w:p>`]) {
      assert.equal(await body(xml), ' '.repeat(LIMIT));
    }
  });

  it('a long import gives way to other tasks while it runs, and parallel imports do not mix', async () => {
    const long = fixture('docx/lo-long-a.docx');
    const order = await page.evaluate(async (b64) => {
      const bin = atob(b64);
      const data = new Uint8Array(bin.length);
      for (let i = 0; i < bin.length; i++) data[i] = bin.charCodeAt(i);
      const seen = [];
      setTimeout(() => seen.push('other task'), 0);
      await window.OrvaneDocxImport.parse(data, 'long.docx');
      seen.push('import done');
      return seen;
    }, long.toString('base64'));
    assert.deepEqual(order, ['other task', 'import done']);

    const [a, b] = await Promise.all([parse(long, 'a.docx'), parse(fixture('docx/lo-meeting-a.docx'), 'b.docx')]);
    assert.equal(a.body.length, 1048576);
    assert.deepEqual(b, await parse(fixture('docx/lo-meeting-a.docx'), 'b.docx'));
  });
});
