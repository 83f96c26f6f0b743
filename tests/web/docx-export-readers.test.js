'use strict';
// Word documents from the writer, read by programs nobody here wrote: Info-ZIP's
// unzip and zipinfo check the archive, LibreOffice opens the document and
// writes its text out. tools/deps.sh test installs both.

process.env.TZ = 'America/St_Johns'; // local time differs from UTC by a non-whole hour

const { describe, it, before, after, mock } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { pathToFileURL } = require('node:url');

const OrvaneDocx = require(path.join(__dirname, '../../web/assets/docx-export.js'));

const PART_NAMES = [
  '[Content_Types].xml', '_rels/.rels', 'word/document.xml', 'word/_rels/document.xml.rels',
  'word/styles.xml', 'docProps/core.xml', 'docProps/app.xml',
];
const BQ = '`';
const FENCE = BQ.repeat(3);

function need(program) {
  const found = spawnSync('sh', ['-c', `command -v ${program}`]).status === 0;
  assert.ok(found, `${program} is not installed; run tools/deps.sh test`);
}

// A note with every construct the writer handles, and the text LibreOffice
// shows for it: one line per paragraph, one per table cell.
const EVERYTHING = {
  title: 'Trip: *Rome* & <Paris> "2024"',
  body: [
    '# Plan', '## Days', '### Day one', '#### Not a heading',
    'Walk **far**, eat *well*, skip ~~queues~~, pack `socks` and read [the guide](https://example.org/rome?a=1&b=2).',
    'Write to [us](mailto:trip@example.org) later.',
    '', '  Two leading spaces and a\ttab.',
    '- bread', '* cheese', '+ olives', '- [ ] book hotel', '- [x] buy tickets',
    '1. Colosseum', '2. Forum',
    '> Roma non fu fatta in un giorno.',
    '---',
    '| City | Nights |', '|:--|--:|', '| Rome \\| Lazio | 3 |', '| Paris |',
    'After the table.',
    FENCE + 'js', 'const a = 1 < 2;', '', '# not a heading in code', FENCE,
    'Bell\u0007 and escape\u001B removed; 😀 Ünïcödé kept.',
    FENCE, 'never closed',
  ].join('\n'),
  text: [
    'Trip: Rome & <Paris> "2024"',
    'Plan', 'Days', 'Day one', '#### Not a heading',
    'Walk far, eat well, skip queues, pack socks and read the guide (https://example.org/rome?a=1&b=2).',
    'Write to [us](mailto:trip@example.org) later.',
    '', '  Two leading spaces and a\ttab.',
    '• bread', '• cheese', '• olives', '☐ book hotel', '☑ buy tickets',
    '1. Colosseum', '2. Forum',
    'Roma non fu fatta in un giorno.',
    '─'.repeat(24),
    'City', 'Nights', 'Rome | Lazio', '3', 'Paris',
    'After the table.',
    'const a = 1 < 2;', '', '# not a heading in code',
    'Bell and escape removed; 😀 Ünïcödé kept.',
    'never closed',
  ],
};
const EMPTY = { title: '', body: '', text: ['', ''] };

let dir;
before(() => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-docx-'));
});
after(() => {
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

function write(name, note) {
  const file = path.join(dir, name);
  fs.writeFileSync(file, OrvaneDocx.create(note));
  return file;
}

describe('Info-ZIP reads the archives', () => {
  const notes = [
    ['everything', EVERYTHING],
    ['empty', EMPTY],
    ['large', { title: 'Large', body: ('| a | b |\n|-|-|\n| ä | 😀 |\n- **item** ' + 'x'.repeat(200) + '\n').repeat(2500) }],
    ['defaults', undefined],
  ];

  it('unzip -t finds every entry intact, in order', () => {
    need('unzip');
    for (const [name, note] of notes) {
      const file = write(`${name}.docx`, note);
      const out = execFileSync('unzip', ['-t', file], { encoding: 'utf8' });
      assert.match(out, /No errors detected in compressed data/, name);
      const tested = [...out.matchAll(/^\s+testing: (.+?)\s+OK$/gm)].map((m) => m[1]);
      assert.deepEqual(tested, PART_NAMES, name);
    }
  });

  it('zipinfo reads stored entries stamped with the local time of the export', () => {
    need('zipinfo');
    mock.timers.enable({ apis: ['Date'], now: new Date(2024, 4, 1, 13, 45, 59) });
    let file;
    try {
      file = write('stamped.docx', EVERYTHING);
    } finally {
      mock.timers.reset();
    }
    const out = execFileSync('zipinfo', ['-v', file], { encoding: 'utf8' });
    const entries = out.split(/^Central directory entry #\d+:$/m).slice(1);
    assert.equal(entries.length, 7);
    entries.forEach((entry, i) => {
      const field = (label) => new RegExp(`^\\s+${label}:\\s+(.+)$`, 'm').exec(entry)?.[1];
      assert.equal(entry.trim().split('\n')[2].trim(), PART_NAMES[i]);
      assert.equal(field('compression method'), 'none (stored)');
      assert.equal(field('file last modified on \\(DOS date/time\\)'), '2024 May 1 13:45:58');
      assert.equal(field('minimum software version required to extract'), '2.0');
      assert.equal(field('file system or operating system of origin'), 'MS-DOS, OS/2 or NT FAT');
      assert.equal(field('extended local header'), 'no');
      assert.equal(field('length of extra field'), '0 bytes');
    });
    assert.match(out, /central directory contains 7 entries/);
    assert.match(out, /There is no zipfile comment/);
  });
});

describe('LibreOffice opens the documents', () => {
  it('shows the title and the body paragraph by paragraph', () => {
    need('soffice');
    const notes = { everything: EVERYTHING, empty: EMPTY };
    const files = Object.keys(notes).map((name) => write(`${name}.docx`, notes[name]));
    const outDir = path.join(dir, 'text');
    // A profile of its own, so that no other LibreOffice on the machine takes the job.
    const profile = pathToFileURL(path.join(dir, 'profile')).href;
    const run = spawnSync('soffice', [
      `-env:UserInstallation=${profile}`, '--headless', '--norestore',
      '--convert-to', 'txt:Text (encoded):UTF8', '--outdir', outDir, ...files,
    ], { encoding: 'utf8' });
    assert.equal(run.status, 0, run.stderr);
    for (const [name, note] of Object.entries(notes)) {
      const target = path.join(outDir, `${name}.txt`);
      assert.ok(fs.existsSync(target), `LibreOffice converted ${name}.docx: ${run.stdout}${run.stderr}`);
      const text = fs.readFileSync(target, 'utf8').replace(/^\uFEFF/, '');
      assert.deepEqual(text.replace(/\n$/, '').split('\n'), note.text, name);
    }
  });
});
