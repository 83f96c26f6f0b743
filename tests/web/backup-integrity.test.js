'use strict';
// The backup document: its digest against an independent serialiser and hash,
// every refusal of `verify` at its boundary, and the guarantee that `create`
// only writes documents that `verify` accepts.
const { describe, it, before } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');

const B = require(path.join(__dirname, '../../web/assets/backup-integrity.js'));

let richWorkspace;
let sizedNotes;
let loadIsolated;
let serialise;
let sha256;
let outsideDigest;
let prng;
before(async () => {
  ({ prng } = await import('../support/prng.mjs'));
  ({ richWorkspace, sizedNotes, loadIsolated } = await import('../support/backup-workspace.mjs'));
  ({ serialise, sha256, outsideDigest } = await import('../support/backup-outside.mjs'));
});

const M = {
  insecure: 'Secure backup verification requires HTTPS or localhost.',
  notBackup: 'Not a Orvane Notepad backup.',
  tooMany: 'Backup contains more than 10,000 notes.',
  invalidNote: 'Backup contains an invalid or oversized note.',
  folders: 'Backup folders are invalid.',
  noIntegrity: 'Backup is missing its SHA-256 integrity value.',
  changed: 'Backup verification failed: contents changed or file is corrupted.',
  unsupported: 'This backup version is not supported.',
};
const MAX_BODY = 1048576;

function fileText(document) {
  return JSON.stringify(document, null, 2);
}

function utf8(text) {
  return new TextEncoder().encode(text);
}

async function refusal(promise) {
  try {
    await promise;
  } catch (e) {
    return e.message;
  }
  return 'accepted';
}

// A version-2 document with a correct digest over whatever notes and folders it holds.
function signed(notes, folders, extra = {}) {
  const doc = { format: 'orvane-notepad', version: 2, exportedAt: '2024-05-01T00:00:00.000Z', author: 'x', notes, ...extra };
  if (folders !== undefined) doc.folders = folders;
  doc.integrity = { algorithm: 'SHA-256', digest: outsideDigest(notes, folders) };
  return doc;
}

describe('create', () => {
  it('writes the members in order and a digest that an outside serialiser and hash reproduce', async () => {
    const { notes, folders } = richWorkspace();
    const before = JSON.stringify(notes);
    const doc = await B.create(notes, folders);
    assert.deepEqual(Object.keys(doc), ['format', 'version', 'exportedAt', 'author', 'notes', 'folders', 'integrity']);
    assert.equal(doc.format, 'orvane-notepad');
    assert.equal(doc.version, 2);
    assert.equal(doc.author, 'Orvane Dovek');
    assert.match(doc.exportedAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    assert.deepEqual(Object.keys(doc.integrity), ['algorithm', 'digest']);
    assert.equal(doc.integrity.algorithm, 'SHA-256');
    assert.equal(doc.integrity.digest, outsideDigest(notes, folders));
    assert.equal(JSON.stringify(notes), before, 'the notes given are not changed');
    // The saved file keeps every member order, so the digest of what is read back matches too.
    const read = JSON.parse(fileText(doc));
    assert.equal(outsideDigest(read.notes, read.folders), doc.integrity.digest);
    assert.deepEqual(await B.verify(read), { verified: true, noteCount: notes.length });
  });

  it('digests the compact text byte for byte: member order as held, escapes, number forms', async () => {
    const notes = [{
      b: 1, 2: 'two', 1: 'one', a: [undefined, () => 0, NaN, -Infinity, -0, 0.5, 12, 1e21, 1e-7, 5e-324, 123456789012345680000],
      s: '\ud800|\udfff|\ud83d\ude00|\u0000\u001f\u007f|\b\t\n\f\r|"\\/|é|\u2028\u2029',
      skipped: undefined, fn() {}, t: true, n: null, title: 'T', body: 'B',
    }];
    const expected = '{"notes":[{"1":"one","2":"two","b":1,"a":[null,null,null,null,0,0.5,12,1e+21,1e-7,5e-324,123456789012345680000],'
      + '"s":"\\ud800|\\udfff|\ud83d\ude00|\\u0000\\u001f\u007f|\\b\\t\\n\\f\\r|\\"\\\\/|é|\u2028\u2029","t":true,"n":null,"title":"T","body":"B"}]}';
    assert.equal(serialise({ notes, folders: undefined }), expected, 'the outside serialiser follows the rules');
    const doc = await B.create(notes);
    assert.equal(doc.integrity.digest, sha256(expected));
    assert.equal('folders' in JSON.parse(fileText(doc)), false, 'no folders member when none were given');
  });

  it('writes an empty workspace as a valid backup of no notes', async () => {
    const doc = await B.create([], []);
    assert.deepEqual(doc.notes, []);
    assert.deepEqual(await B.verify(JSON.parse(fileText(doc))), { verified: true, noteCount: 0 });
  });

  it('writes a body above the note limit as consecutive parts that join back to it', async () => {
    const high = '\ud83d';
    const low = '\ude00';
    const cases = [
      ['one line over the limit', 'a'.repeat(MAX_BODY + 1)],
      ['lines, cut after a line break', ('line of text ' + 'x'.repeat(50) + '\n').repeat(40000)],
      ['a surrogate pair across the limit', 'b'.repeat(MAX_BODY - 1) + high + low + 'c'.repeat(10)],
      ['three parts', 'é'.repeat(MAX_BODY * 2 + 5)],
    ];
    for (const [name, body] of cases) {
      const note = { id: 'long', title: 'T'.repeat(300), body, folder: 'Work', tags: ['big'], pinned: true, history: [{ at: 1, title: 'T', body: 'old' }] };
      const doc = await B.create([{ id: 'short', title: 'S', body: 'small' }, note], ['Work']);
      const parts = doc.notes.slice(1);
      assert.ok(parts.length >= 2, name);
      assert.equal(parts.map((p) => p.body).join(''), body, name);
      parts.forEach((p, i) => {
        assert.ok(p.body.length <= MAX_BODY, name);
        assert.ok(!/[\ud800-\udbff]$/.test(p.body) || i === parts.length - 1, `${name}: no pair is cut`);
        const suffix = ` (part ${i + 1} of ${parts.length})`;
        assert.equal(p.title, 'T'.repeat(300 - suffix.length) + suffix, name);
        assert.equal(p.id, i === 0 ? 'long' : `long-part-${i + 1}`, name);
        assert.deepEqual(p.history, i === 0 ? note.history : [], name);
        assert.deepEqual([p.folder, p.tags, p.pinned], ['Work', ['big'], true], name);
      });
      if (name.startsWith('lines')) assert.ok(parts.slice(0, -1).every((p) => p.body.endsWith('\n')), name);
      assert.equal(note.body, body, 'the note given keeps its body');
      assert.deepEqual(await B.verify(JSON.parse(fileText(doc))), { verified: true, noteCount: doc.notes.length }, name);
    }
  });

  it('keeps a body of exactly the limit whole, and derives part ids within 128 characters', async () => {
    const exact = { id: 'exact', title: 'E', body: 'x'.repeat(MAX_BODY) };
    const longId = { id: 'i'.repeat(128), title: 'L', body: 'y'.repeat(MAX_BODY + 1) };
    const doc = await B.create([exact, longId]);
    assert.equal(doc.notes[0], exact);
    assert.deepEqual(doc.notes.slice(1).map((p) => p.id), ['i'.repeat(128), 'i'.repeat(121) + '-part-2']);
  });

  it('holds 10,000 notes and refuses up front, with what to do, when a workspace would need more', async () => {
    const notes = sizedNotes(10000, 5);
    const doc = await B.create(notes, []);
    assert.equal((await B.verify(JSON.parse(fileText(doc)))).noteCount, 10000);
    const message = 'A backup can hold at most 10,000 notes; this one would hold 10,001. '
      + 'Delete notes you no longer need (notes in the trash count too), then back up again.';
    assert.equal(await refusal(B.create(sizedNotes(10001, 5), [])), message);
    // A split note counts with every part.
    const split = sizedNotes(9999, 5).concat({ id: 'big', title: 'Big', body: 'z'.repeat(MAX_BODY + 1) });
    assert.equal(await refusal(B.create(split, [])), message);
  });

  it('lists at most the first 500 folders, and writes a title that is not text as text', async () => {
    const folders = Array.from({ length: 501 }, (_, i) => `F${i}`);
    const notes = [{ id: 'a', title: 42, body: 'x' }, { id: 'b', body: 'y' }, { id: 'c', title: null, body: 'z' }];
    const doc = await B.create(notes, folders);
    assert.deepEqual(doc.folders, folders.slice(0, 500));
    assert.deepEqual(doc.notes.map((n) => n.title), ['42', '', '']);
    assert.deepEqual(Object.keys(doc.notes[1]), ['id', 'body', 'title']);
    assert.equal(notes[0].title, 42, 'the notes given are not changed');
    assert.equal((await B.verify(JSON.parse(fileText(doc)))).verified, true);
    assert.equal((await B.create([], folders.slice(0, 500))).folders.length, 500);
  });

  it('refuses without the page’s digest function', async () => {
    const scope = loadIsolated('backup-integrity.js');
    assert.equal(await refusal(scope.OrvaneBackup.create([], [])), M.insecure);
    assert.equal(await refusal(scope.OrvaneBackup.createFile([], [])), M.insecure);
    assert.equal(await refusal(scope.OrvaneBackup.createPayload([], [])), M.insecure);
  });

  it('createFile and createPayload give the document and exactly the bytes of its indented and compact JSON', async () => {
    const { notes, folders } = richWorkspace();
    const odd = {
      id: 'odd', title: 'key "quoted" \\ {[,:]}', body: '{"not": [json]} , : \\" \n',
      empty: {}, none: [], nested: { a: [[], {}, [1, [2, { b: [] }]]], 'k:,{': 'v' }, numbers: [-0, 0.5, 1e21, 1e-7, -12],
      flags: [true, false, null], skipped: undefined, '': 'empty key',
    };
    const cases = [
      ['every kind of note', notes, folders],
      ['records and lists nested, empty, and with brackets inside strings', [odd], ['a,b', '[c]', '{d}']],
      ['no folders', notes, undefined],
      ['no notes', [], []],
      ['a note in parts', [{ id: 'long', title: 'L', body: '日本語\n'.repeat(300000) }], ['Personal']],
    ];
    for (const [name, given, givenFolders] of cases) {
      const { document, bytes } = await B.createFile(given, givenFolders);
      assert.ok(bytes instanceof Uint8Array, name);
      assert.deepEqual(Buffer.from(bytes), Buffer.from(fileText(document), 'utf8'), name);
      assert.equal(document.integrity.digest, outsideDigest(document.notes, document.folders), name);
      assert.deepEqual(await B.verify(JSON.parse(Buffer.from(bytes).toString('utf8'))), { verified: true, noteCount: document.notes.length }, name);
      const made = await B.createPayload(given, givenFolders);
      assert.deepEqual(Buffer.from(made.bytes), Buffer.from(JSON.stringify(made.document), 'utf8'), name);
      assert.equal(made.document.integrity.digest, outsideDigest(made.document.notes, made.document.folders), name);
    }
  });
});

describe('verify', () => {
  it('refuses each kind of bad document with its message, checks in order', async () => {
    const good = { id: 'n', title: 'T', body: 'B' };
    const cases = [
      // not a backup
      [null, M.notBackup],
      [undefined, M.notBackup],
      ['orvane-notepad', M.notBackup],
      [42, M.notBackup],
      [[], M.notBackup],
      [{ format: 'orvane-notepad-encrypted-backup', notes: [] }, M.notBackup],
      [{ format: 'Orvane-Notepad', notes: [] }, M.notBackup],
      [{ format: 'orvane-notepad' }, M.notBackup],
      [{ format: 'orvane-notepad', notes: {} }, M.notBackup],
      [{ format: 'orvane-notepad', notes: 'x', version: 9 }, M.notBackup],
      // notes that are not notes
      [{ format: 'orvane-notepad', notes: [good, null] }, M.invalidNote],
      [{ format: 'orvane-notepad', notes: [7] }, M.invalidNote],
      [{ format: 'orvane-notepad', notes: [{ body: 'B' }] }, M.invalidNote],
      [{ format: 'orvane-notepad', notes: [{ title: 5, body: 'B' }] }, M.invalidNote],
      [{ format: 'orvane-notepad', notes: [{ title: 'T' }] }, M.invalidNote],
      [{ format: 'orvane-notepad', notes: [{ title: 'T', body: ['B'] }] }, M.invalidNote],
      [{ format: 'orvane-notepad', notes: [{ title: 'T', body: 'B' }], folders: [], version: 3 }, M.unsupported],
      // folders
      [{ format: 'orvane-notepad', notes: [good], folders: null }, M.folders],
      [{ format: 'orvane-notepad', notes: [good], folders: 'Work' }, M.folders],
      [{ format: 'orvane-notepad', notes: [good], folders: { length: 1 } }, M.folders],
      [{ format: 'orvane-notepad', notes: [null], folders: null }, M.invalidNote],
      // the integrity record of version 2
      [{ format: 'orvane-notepad', version: 2, notes: [] }, M.noIntegrity],
      [{ format: 'orvane-notepad', version: 2, notes: [], integrity: null }, M.noIntegrity],
      [{ ...signed([]), integrity: { algorithm: 'sha-256', digest: signed([]).integrity.digest } }, M.noIntegrity],
      [{ ...signed([]), integrity: { algorithm: 'SHA-256', digest: signed([]).integrity.digest.toUpperCase() } }, M.noIntegrity],
      [{ ...signed([]), integrity: { algorithm: 'SHA-256', digest: signed([]).integrity.digest.slice(1) } }, M.noIntegrity],
      [{ ...signed([]), integrity: { algorithm: 'SHA-256', digest: signed([]).integrity.digest + '0' } }, M.noIntegrity],
      [{ ...signed([]), integrity: { algorithm: 'SHA-256', digest: 'g'.repeat(64) } }, M.noIntegrity],
      [{ ...signed([]), integrity: { algorithm: 'SHA-256', digest: signed([]).integrity.digest + '\n' } }, M.noIntegrity],
      [{ ...signed([]), integrity: 'SHA-256' }, M.noIntegrity],
      [{ ...signed([good]), integrity: { algorithm: 'SHA-256', digest: '0'.repeat(64) } }, M.changed],
      // versions
      [{ ...signed([good]), version: '2' }, M.unsupported],
      [{ ...signed([good]), version: null }, M.unsupported],
      [{ ...signed([good]), version: 2.5 }, M.unsupported],
      [{ format: 'orvane-notepad', notes: [null], version: '2' }, M.invalidNote],
    ];
    for (const [document, message] of cases) {
      assert.equal(await refusal(B.verify(document)), message, JSON.stringify(document));
      assert.equal(await refusal(B.verifiedBytes(document)), message, JSON.stringify(document));
    }
  });

  it('verifiedBytes gives the compact JSON of every accepted document as UTF-8', async () => {
    const { notes, folders } = richWorkspace();
    const doc = await B.create(notes, folders);
    const { integrity, ...rest } = doc;
    const cases = [
      ['as created', doc, true],
      ['as read from its file', JSON.parse(fileText(doc)), true],
      ['without folders', await B.create(notes), true],
      ['folders member undefined', { ...rest, folders: undefined, integrity: signed(notes).integrity }, true],
      ['exportedAt and author undefined', { ...rest, exportedAt: undefined, author: () => 'x', integrity }, true],
      ['members in another order', { integrity, ...rest }, true],
      ['an extra member', { ...doc, comment: 'kept' }, true],
      ['an older backup', { format: 'orvane-notepad', version: 1, notes }, false],
      ['text of three- and four-byte characters', await B.create([{ title: '日本', body: '😀日本é'.repeat(5000) + '\ud800' }]), true],
    ];
    for (const [name, document, verified] of cases) {
      const result = await B.verifiedBytes(document);
      assert.deepEqual([result.verified, result.noteCount], [verified, document.notes.length], name);
      assert.deepEqual(Buffer.from(result.bytes), Buffer.from(JSON.stringify(document), 'utf8'), name);
    }
  });

  it('accepts an older backup without computing a digest, whatever integrity it carries', async () => {
    const notes = [{ id: 'a', title: 'T', body: 'B' }, { title: '', body: '' }];
    const cases = [
      { format: 'orvane-notepad', version: 1, notes },
      { format: 'orvane-notepad', notes, folders: ['Work'] },
      { format: 'orvane-notepad', version: 1, notes, integrity: { algorithm: 'MD5', digest: 'nope' } },
    ];
    for (const document of cases) {
      assert.deepEqual(await B.verify(document), { verified: false, noteCount: 2 });
      assert.equal((await B.verifiedBytes(document)).verified, false);
    }
    // No digest function is needed for these.
    const scope = loadIsolated('backup-integrity.js');
    assert.deepEqual({ ...await scope.OrvaneBackup.verify(cases[0]) }, { verified: false, noteCount: 2 });
    assert.equal(await refusal(scope.OrvaneBackup.verify(signed([]))), M.insecure);
    assert.equal(await refusal(scope.OrvaneBackup.verifiedBytes(signed([]))), M.insecure);
  });

  it('holds its limits exactly: 10,000 notes, 1,048,576 characters, 500 folders', async () => {
    const notes = sizedNotes(10000, 3);
    assert.deepEqual(await B.verify(signed(notes, [])), { verified: true, noteCount: 10000 });
    assert.equal(await refusal(B.verify(signed(notes.concat({ title: '', body: '' }), []))), M.tooMany);
    assert.equal(await refusal(B.verify({ format: 'orvane-notepad', version: 1, notes: notes.concat(null) })), M.tooMany);

    const body = 'é'.repeat(MAX_BODY);
    assert.equal((await B.verify(signed([{ title: '', body }]))).verified, true);
    assert.equal(await refusal(B.verify(signed([{ title: '', body: body + 'x' }]))), M.invalidNote);
    assert.equal(await refusal(B.verify({ format: 'orvane-notepad', notes: [{ title: '', body: body + 'x' }] })), M.invalidNote);

    const folders = Array.from({ length: 500 }, (_, i) => ({ any: i }));
    assert.equal((await B.verify(signed([], folders))).verified, true);
    assert.equal(await refusal(B.verify(signed([], folders.concat('one more')))), M.folders);
  });

  it('ignores layout, escapes, exportedAt and author, but not order or content inside notes and folders', async () => {
    const { notes, folders } = richWorkspace();
    const doc = await B.create(notes, folders);
    const same = [
      JSON.stringify(doc),
      fileText(doc).replace(/\n +/g, '\n\t'),
      fileText(doc).replace(/é/g, '\\u00e9').replace(/\//g, '\\/'),
      fileText({ ...doc, exportedAt: '1999-01-01T00:00:00.000Z', author: 'Someone else' }),
    ];
    for (const text of same) {
      assert.equal((await B.verify(JSON.parse(text))).verified, true, text.slice(0, 80));
      assert.equal((await B.verify(JSON.parse(text), utf8(text))).verified, true, text.slice(0, 80));
    }

    const swapped = JSON.parse(fileText(doc));
    const first = swapped.notes[1];
    swapped.notes[1] = { title: first.title, id: first.id, ...first };
    assert.equal(await refusal(B.verify(swapped)), M.changed);
    assert.equal(await refusal(B.verify(swapped, utf8(fileText(swapped)))), M.changed);
    const withoutFolders = JSON.parse(fileText(doc));
    delete withoutFolders.folders;
    assert.equal(await refusal(B.verify(withoutFolders)), M.changed);
    // A document without folders verifies when its digest covers the notes alone.
    assert.equal((await B.verify(signed(notes))).verified, true);
  });

  it('never reports a verified backup after one character of the file changed outside exportedAt and author', async () => {
    const { notes, folders } = richWorkspace();
    const small = notes.map((n) => ({ ...n, history: n.history.slice(0, 2) }));
    const text = fileText(await B.create(small, folders));
    // The members outside the digest: their names may change (the member is
    // then unknown), and so may their values.
    const names = [];
    const values = [];
    for (const member of ['exportedAt', 'author']) {
      const m = new RegExp(`"${member}": "([^"]*)"`).exec(text);
      names.push([m.index + 1, m.index + 1 + member.length]);
      values.push([m.index + member.length + 5, m.index + m[0].length - 1]);
    }
    const within = (spans, i) => spans.some(([from, to]) => i >= from && i < to);
    for (let i = 0; i < text.length; i += 1) {
      if (within(names, i)) continue;
      const c = text[i];
      const other = /\d/.test(c) ? String((Number(c) + 1) % 10) : c === 'a' ? 'b' : 'a';
      const changed = text.slice(0, i) + other + text.slice(i + 1);
      // Verified from the parsed document alone and from the file's bytes too.
      for (const source of [undefined, utf8(changed)]) {
        let result;
        try {
          result = await B.verify(JSON.parse(changed), source);
        } catch (e) {
          result = { verified: false };
        }
        if (within(values, i)) assert.equal(result.verified, true, `position ${i} is not covered`);
        else assert.notEqual(result.verified, true, `changing position ${i} (${JSON.stringify(c)}) went unnoticed`);
      }
    }
  });

  it('never changes the document it checks', async () => {
    const { notes, folders } = richWorkspace();
    const doc = JSON.parse(fileText(await B.create(notes, folders)));
    const freeze = (v) => {
      if (v && typeof v === 'object') {
        Object.values(v).forEach(freeze);
        Object.freeze(v);
      }
      return v;
    };
    const copy = JSON.stringify(doc);
    assert.equal((await B.verify(freeze(doc))).verified, true);
    assert.equal(JSON.stringify(doc), copy);
  });
});

describe('verify, given the bytes the document was parsed from', () => {
  // A note that fails the test if anything serialises it: the digest's text
  // must then have come from the bytes.
  function unserialisable(doc) {
    Object.defineProperty(doc.notes[0], 'toJSON', { value() { throw new Error('the notes were serialised again'); } });
    return doc;
  }

  it('reads the digest’s text from a file laid out as written, in any line ending and indentation', async () => {
    const { notes, folders } = richWorkspace();
    const doc = await B.create(notes, folders);
    const layouts = {
      'as written': fileText(doc),
      compact: JSON.stringify(doc),
      'CR LF line endings': fileText(doc).replace(/\n/g, '\r\n'),
      'tab indentation': fileText(doc).replace(/\n( +)/g, (m, spaces) => '\n' + '\t'.repeat(spaces.length / 2)),
      'four-space indentation': JSON.stringify(doc, null, 4),
      'a line feed at the end': fileText(doc) + '\n',
      'a byte order mark': '\ufeff' + fileText(doc),
    };
    for (const [name, text] of Object.entries(layouts)) {
      const bytes = utf8(text);
      const result = await B.verify(unserialisable(JSON.parse(new TextDecoder().decode(bytes))), bytes);
      assert.deepEqual(result, { verified: true, noteCount: notes.length }, name);
    }
    const noFolders = await B.create(notes);
    const text = fileText(noFolders);
    assert.equal((await B.verify(unserialisable(JSON.parse(text)), utf8(text))).verified, true, 'without folders');
  });

  it('is not fooled by an honest text placed where the document does not take its values from', async () => {
    const { notes, folders } = richWorkspace();
    const withFolders = await B.create(notes, folders);
    const noFolders = await B.create(notes);
    const honest = JSON.stringify({ notes, folders }).slice(1, -1);
    const head = '{"format":"orvane-notepad","version":2,"exportedAt":"2024-05-01T00:00:00.000Z","author":"x",';
    const tail = (doc) => JSON.stringify({ integrity: doc.integrity }).slice(1);
    const crafted = {
      // Folders the honest text never had, before its notes, plainly or with an escaped name.
      'folders before the notes': fileText(noFolders).replace('"notes": [', '"folders": ["Secret"],\n  "notes": ['),
      'folders with an escaped name': fileText(noFolders).replace('"notes": [', '"f\\u006flders": ["Secret"],\n  "notes": ['),
      // The honest text inside another member, other notes in the document.
      'inside another member': head + '"x":{' + honest + '},"notes":[],"folders":[],' + tail(withFolders),
      // The honest text followed by a second notes member, which the parser keeps.
      'a second notes member after it': head + honest + ',"notes":[],' + tail(withFolders),
      'escaped names after it': head + honest + ',"n\\u006ftes":[],' + tail(withFolders),
      // Integrity first, and a second notes member where it would stand, padded to its length.
      'a second notes member in its place': (() => {
        const second = ',"notes":[],"p":"';
        const padding = 'p'.repeat(tail(withFolders).length + 1 - second.length - 2);
        return head + tail(withFolders).slice(0, -1) + ',' + honest + second + padding + '"}';
      })(),
    };
    for (const [name, text] of Object.entries(crafted)) {
      const doc = JSON.parse(text);
      assert.notDeepEqual(JSON.stringify({ notes: doc.notes, folders: doc.folders }), '{' + honest + '}', name);
      assert.equal(await refusal(B.verify(doc, utf8(text))), M.changed, name);
    }
  });

  it('answers as the full check does for random layouts and edits of a file (seeded)', async () => {
    const { notes, folders } = richWorkspace();
    const small = notes.map((n) => ({ ...n, history: n.history.slice(0, 1) }));
    // Colons, commas and brackets inside strings with nothing after them:
    // a blank added there is content, not layout.
    small.push({ ...small[0], id: 'colons-9', title: 'At 10:30', body: 'key:value,[1,2],{"k":"v"}' });
    const doc = await B.create(small, folders);
    const rnd = prng(2612);
    const pick = (list) => list[Math.floor(rnd() * list.length)];
    const at = (text) => Math.floor(rnd() * (text.length + 1));
    // A random place after one of the characters that white space follows in
    // a layout; when `tight`, one not followed by white space already, which
    // in an indented file is mostly inside a string, where a blank is content.
    const after = (text, tight) => {
      const places = [];
      for (let i = 0; i < text.length; i += 1) {
        if (':,[{'.includes(text[i]) && !(tight && ' \t\r\n'.includes(text[i + 1]))) places.push(i + 1);
      }
      return pick(places);
    };
    const insert = (text, i, what) => text.slice(0, i) + what + text.slice(i);
    const blanks = [' ', '\t', '\n', '\r\n', '\n    ', ' \n\t'];
    const edits = [
      (text) => insert(text, at(text), pick(blanks)),
      (text) => insert(text, after(text, false), pick(blanks)),
      (text) => insert(text, after(text, true), pick([' ', '\t'])),
      (text) => {
        const i = after(text, false);
        return ' \t'.includes(text[i]) ? text.slice(0, i) + text.slice(i + 1) : text;
      },
      (text) => {
        const i = at(text);
        return text.slice(0, i) + pick(['a', '"', '\\', ',', ':', ' ', '{', '}', '1']) + text.slice(i + 1);
      },
      (text) => {
        const i = at(text);
        return text.slice(0, i) + text.slice(i + 1);
      },
    ];
    const outcome = async (promise) => {
      try {
        return await promise;
      } catch (e) {
        return e.message;
      }
    };
    let parsed = 0;
    for (let round = 0; round < 300; round += 1) {
      let text = JSON.stringify(doc, null, pick([0, 1, 2, 4, '\t']));
      for (let n = 1 + Math.floor(rnd() * 3); n > 0; n -= 1) text = pick(edits)(text);
      if (rnd() < 0.2) text = '\ufeff' + text;
      const bytes = utf8(text);
      let value;
      try {
        value = JSON.parse(new TextDecoder().decode(bytes));
      } catch (e) {
        continue;
      }
      parsed += 1;
      // The full check first: verification never changes the document, only the bytes.
      const full = await outcome(B.verify(value));
      assert.deepEqual(await outcome(B.verify(value, bytes)), full, `round ${round}: ${JSON.stringify(text.slice(0, 120))}`);
    }
    // Enough of the edited files still parse for the comparison to mean something.
    assert.ok(parsed > 100, `only ${parsed} edited files parsed`);
  });
});
