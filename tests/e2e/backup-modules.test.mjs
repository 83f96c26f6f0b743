// The backup, vault and restore modules in Chromium, as the editor page loads
// them: the browser's own JSON, UTF-8, Base64 and Web Crypto against the
// outside implementations in Node, both ways. Texts cross into and out of the
// page as JSON, so lone surrogates survive the crossing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, openPage } from './harness.mjs';
import { richWorkspace } from '../support/backup-workspace.mjs';
import { outsideDigest, outsideOpen, outsideSeal } from '../support/backup-outside.mjs';

const PASS = 'a long passphrase typed twice';

let env;
let page;
let context;
before(async () => {
  env = await setup();
  ({ page, context } = await openPage(env, '/app/'));
  await page.waitForFunction(() => window.OrvaneBackup && window.OrvaneBackupVault && window.OrvaneBackupMerge);
});
after(async () => {
  await context?.close();
  await env?.close();
});

test('a backup and an envelope made in Chromium verify and open outside it', async () => {
  const workspace = richWorkspace();
  const out = await page.evaluate(async ({ text, pass }) => {
    const { notes, folders } = JSON.parse(text);
    const doc = await window.OrvaneBackup.create(notes, folders);
    const envelope = await window.OrvaneBackupVault.encrypt(doc, pass);
    return { file: JSON.stringify(doc, null, 2), envelope: JSON.stringify(envelope, null, 2) };
  }, { text: JSON.stringify(workspace), pass: PASS });

  const doc = JSON.parse(out.file);
  assert.deepEqual(doc.notes, workspace.notes);
  assert.equal(doc.integrity.digest, outsideDigest(doc.notes, doc.folders));
  const envelope = JSON.parse(out.envelope);
  assert.match(envelope.encryption.salt, /^[A-Za-z0-9+/]{22}==$/);
  assert.equal(outsideOpen(envelope, PASS), JSON.stringify(doc));
});

test('a backup and an envelope made outside Chromium verify and open in it', async () => {
  const { notes, folders } = richWorkspace();
  const doc = {
    format: 'orvane-notepad', version: 2, exportedAt: '2024-05-01T10:00:00.000Z', author: 'elsewhere', notes, folders,
    integrity: { algorithm: 'SHA-256', digest: outsideDigest(notes, folders) },
  };
  const sealed = outsideSeal(JSON.stringify(doc), PASS);
  const unpadded = { ...sealed, encryption: { ...sealed.encryption, salt: sealed.encryption.salt.replace(/=+$/, '') } };
  const out = await page.evaluate(async ({ file, envelopes, pass }) => {
    const checked = await window.OrvaneBackup.verify(JSON.parse(file));
    const opened = [];
    for (const text of envelopes) opened.push(JSON.stringify(await window.OrvaneBackupVault.decrypt(JSON.parse(text), pass)));
    let wrong = '';
    try {
      await window.OrvaneBackupVault.decrypt(JSON.parse(envelopes[0]), pass + '!');
    } catch (e) {
      wrong = e.message;
    }
    return { checked, opened, wrong };
  }, { file: JSON.stringify(doc, null, 2), envelopes: [JSON.stringify(sealed), JSON.stringify(unpadded)], pass: PASS });

  assert.deepEqual(out.checked, { verified: true, noteCount: notes.length });
  for (const text of out.opened) assert.equal(text, JSON.stringify(doc));
  assert.equal(out.wrong, 'Incorrect passphrase or damaged encrypted file.');
});

test('a restore plan in Chromium brings every note back equal and adds nothing the second time', async () => {
  const workspace = richWorkspace();
  const out = await page.evaluate(async (text) => {
    const { notes, folders } = JSON.parse(text);
    const doc = JSON.parse(JSON.stringify(await window.OrvaneBackup.create(notes, folders), null, 2));
    let n = 0;
    const genId = () => `restored-${(n += 1)}`;
    const first = window.OrvaneBackupMerge.plan([], doc.notes, [], genId);
    const again = window.OrvaneBackupMerge.plan(first.additions, doc.notes, first.newFolders, genId);
    return JSON.stringify({ additions: first.additions, again: [again.additions.length, again.skipped] });
  }, JSON.stringify(workspace));
  const { additions, again } = JSON.parse(out);
  assert.equal(additions.length, workspace.notes.length);
  additions.forEach((note, i) => assert.deepEqual(note, workspace.notes[i], workspace.notes[i].id));
  assert.deepEqual(again, [0, workspace.notes.length]);
});

// Chromium decodes with its built-in Base64 decoder, which skips white space;
// the vault must still refuse every character outside the alphabet.
test('in Chromium a ciphertext with white space or a foreign character is refused, and one too long is measured, not decoded', async () => {
  const { notes, folders } = richWorkspace();
  const out = await page.evaluate(async ({ text, pass }) => {
    const { notes: n, folders: f } = JSON.parse(text);
    const envelope = await window.OrvaneBackupVault.encrypt(await window.OrvaneBackup.create(n, f), pass);
    const c = envelope.ciphertext;
    const bare = c.replace(/=+$/, '');
    const mid = (s, piece) => s.slice(0, 40) + piece + s.slice(40);
    const at = (s, i, ch) => s.slice(0, i) + ch + s.slice(i + 1);
    const cases = {
      // Four white-space characters keep the length's remainder, so only the decoded size can tell.
      'four spaces': mid(bare, '    '),
      'four tabs': mid(bare, '\t\t\t\t'),
      'four line feeds': mid(bare, '\n\n\n\n'),
      'four form feeds': mid(bare, '\f\f\f\f'),
      'four carriage returns': mid(bare, '\r\r\r\r'),
      'mixed white space in the text as written': mid(c, ' \t\r\n'),
      'white space at the end': bare + '    ',
      'white space at the start': '    ' + bare,
      'URL-safe minus': at(c, 7, '-'),
      'URL-safe underscore': at(c, 7, '_'),
      'a letter beyond ASCII': at(c, 7, '\u00e9'),
      'a NUL': at(c, 7, '\u0000'),
      'padding inside': at(c, 8, '='),
      'too long and one foreign character': 'A'.repeat(50331647) + '-',
      'too long, only the alphabet': 'A'.repeat(50331648),
    };
    const answers = {};
    for (const [name, ciphertext] of Object.entries(cases)) {
      try {
        await window.OrvaneBackupVault.decrypt({ ...envelope, ciphertext }, pass);
        answers[name] = 'opened';
      } catch (e) {
        answers[name] = e.message;
      }
    }
    const opened = await window.OrvaneBackupVault.decrypt({ ...envelope, ciphertext: bare }, pass);
    return { answers, unpadded: opened.notes.length };
  }, { text: JSON.stringify({ notes, folders }), pass: PASS });

  const encoding = 'Invalid encrypted file encoding.';
  const expected = {};
  for (const name of Object.keys(out.answers)) expected[name] = encoding;
  expected['too long, only the alphabet'] = 'Encrypted backup exceeds the 32 MiB limit.';
  assert.deepEqual(out.answers, expected);
  // The same ciphertext without its padding opens.
  assert.equal(out.unpadded, notes.length);
});
