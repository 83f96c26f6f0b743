'use strict';
// Passphrase-protected backups: envelopes checked against an independent
// implementation (Node's own PBKDF2 and AES-GCM) in both directions, and every
// refusal at its boundary.
const { describe, it, before } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');

const B = require(path.join(__dirname, '../../web/assets/backup-integrity.js'));
const V = require(path.join(__dirname, '../../web/assets/backup-vault.js'));

let richWorkspace;
let loadIsolated;
let seal;
let outsideOpen;
before(async () => {
  ({ richWorkspace, loadIsolated } = await import('../support/backup-workspace.mjs'));
  const outside = await import('../support/backup-outside.mjs');
  seal = (plain) => outside.outsideSeal(plain, PASS);
  outsideOpen = outside.outsideOpen;
});

const M = {
  short: 'Use a passphrase of at least 10 characters.',
  long: 'Passphrase exceeds the supported limit.',
  notVerified: 'Create a verified backup before encryption.',
  noIntegrity: 'Backup verification module is unavailable.',
  tooLarge: 'Backup exceeds the 32 MiB encryption limit.',
  noCrypto: 'Encryption requires HTTPS, localhost or a supported native app.',
  notEnvelope: 'Not a supported encrypted Orvane Notepad backup.',
  unsupported: 'Unsupported encryption settings.',
  encoding: 'Invalid encrypted file encoding.',
  metadata: 'Invalid encryption metadata.',
  exceeds: 'Encrypted backup exceeds the 32 MiB limit.',
  incomplete: 'Encrypted backup is incomplete.',
  wrong: 'Incorrect passphrase or damaged encrypted file.',
  notJson: 'Encrypted backup does not contain valid JSON.',
  legacy: 'Encrypted backup payload is not integrity verified.',
  changed: 'Backup verification failed: contents changed or file is corrupted.',
  notBackup: 'Not a Orvane Notepad backup.',
};
const PASS = 'correct horse battery staple';
const MAX_BYTES = 33554432;
const MAX_PAYLOAD = MAX_BYTES - 100;

async function refusal(promise) {
  try {
    await promise;
  } catch (e) {
    return e.message;
  }
  return 'accepted';
}

let rich;
let sealed;
async function richBackup() {
  if (!rich) {
    const { notes, folders } = richWorkspace();
    rich = await B.create(notes, folders);
    sealed = await V.encrypt(rich, PASS);
  }
  return { doc: rich, envelope: sealed };
}
const copy = (value) => JSON.parse(JSON.stringify(value));

describe('encrypt and decrypt', () => {
  it('seals a backup that decrypts to the same document, in an envelope of the documented shape', async () => {
    const { doc, envelope } = await richBackup();
    assert.deepEqual(Object.keys(envelope), ['format', 'version', 'createdAt', 'encryption', 'ciphertext']);
    assert.deepEqual(Object.keys(envelope.encryption), ['cipher', 'kdf', 'hash', 'iterations', 'salt', 'iv']);
    assert.equal(envelope.format, 'orvane-notepad-encrypted-backup');
    assert.equal(envelope.version, 1);
    assert.match(envelope.createdAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    assert.deepEqual(
      [envelope.encryption.cipher, envelope.encryption.kdf, envelope.encryption.hash, envelope.encryption.iterations],
      ['AES-256-GCM', 'PBKDF2', 'SHA-256', 310000],
    );
    assert.match(envelope.encryption.salt, /^[A-Za-z0-9+/]{22}==$/);
    assert.match(envelope.encryption.iv, /^[A-Za-z0-9+/]{16}$/);
    assert.equal(Buffer.from(envelope.ciphertext, 'base64').length, Buffer.byteLength(JSON.stringify(doc)) + 16);
    assert.equal(JSON.stringify(envelope).includes(PASS), false);

    const opened = await V.decrypt(JSON.parse(JSON.stringify(envelope, null, 2)), PASS);
    assert.deepEqual(opened, doc);
    assert.equal(JSON.stringify(opened), JSON.stringify(doc), 'member order survives');
  });

  it('draws a new salt and IV for every export', async () => {
    const { doc, envelope } = await richBackup();
    const again = await V.encrypt(doc, PASS);
    assert.notEqual(again.encryption.salt, envelope.encryption.salt);
    assert.notEqual(again.encryption.iv, envelope.encryption.iv);
    assert.notEqual(again.ciphertext, envelope.ciphertext);
    assert.deepEqual(await V.decrypt(again, PASS), doc);
  });

  it('makes envelopes that Node’s PBKDF2 and AES-GCM open, and opens envelopes that they seal', async () => {
    const { doc, envelope } = await richBackup();
    assert.equal(outsideOpen(envelope, PASS), JSON.stringify(doc));

    const outside = seal(JSON.stringify(doc));
    assert.deepEqual(await V.decrypt(outside, PASS), doc);
    // A salt written without its padding is still accepted.
    const unpadded = { ...outside, encryption: { ...outside.encryption, salt: outside.encryption.salt.replace(/=+$/, '') } };
    assert.equal(unpadded.encryption.salt.length, 22);
    assert.deepEqual(await V.decrypt(unpadded, PASS), doc);
  });

  it('takes the passphrase exactly as typed: no trimming, no Unicode normalisation', async () => {
    const { doc } = await richBackup();
    const composed = 'Passphrasé été\u00e9'.normalize('NFC');
    const envelope = await V.encrypt(doc, composed);
    assert.equal(outsideOpen(envelope, Buffer.from(composed, 'utf8')), JSON.stringify(doc));
    assert.equal(await refusal(V.decrypt(envelope, composed.normalize('NFD'))), M.wrong);
    assert.equal(await refusal(V.decrypt(envelope, composed + ' ')), M.wrong);
    assert.deepEqual(await V.decrypt(envelope, composed), doc);
  });

  it('checks the passphrase length first, at 10 and 1,024 characters', async () => {
    const { doc, envelope } = await richBackup();
    for (const [passphrase, message] of [[undefined, M.short], [1234567890, M.short], ['123456789', M.short], ['x'.repeat(1025), M.long]]) {
      assert.equal(await refusal(V.encrypt(doc, passphrase)), message, String(passphrase).slice(0, 12));
      assert.equal(await refusal(V.decrypt(null, passphrase)), message, String(passphrase).slice(0, 12));
    }
    for (const passphrase of ['1234567890', 'y'.repeat(1024)]) {
      const made = await V.encrypt(doc, passphrase);
      assert.equal(outsideOpen(made, passphrase), JSON.stringify(doc));
      assert.equal(await refusal(V.decrypt(envelope, passphrase)), M.wrong);
    }
  });

  it('overwrites the encoded passphrase once the key material is imported', async () => {
    const { doc } = await richBackup();
    const seen = [];
    const subtle = globalThis.crypto.subtle;
    const spy = {
      getRandomValues: (a) => globalThis.crypto.getRandomValues(a),
      subtle: {
        digest: (...a) => subtle.digest(...a),
        importKey: (format, data, ...rest) => {
          seen.push(data);
          return subtle.importKey(format, data, ...rest);
        },
        deriveKey: (...a) => subtle.deriveKey(...a),
        encrypt: (...a) => subtle.encrypt(...a),
        decrypt: (...a) => subtle.decrypt(...a),
      },
    };
    const scope = loadIsolated('backup-integrity.js', { crypto: spy });
    const vault = loadIsolated('backup-vault.js', { crypto: spy, OrvaneBackup: scope.OrvaneBackup }).OrvaneBackupVault;
    const envelope = await vault.encrypt(doc, PASS);
    await vault.decrypt(envelope, PASS);
    assert.equal(seen.length, 2);
    for (const bytes of seen) {
      assert.equal(bytes.length, Buffer.byteLength(PASS));
      assert.ok(bytes.every((b) => b === 0), 'no copy of the passphrase is left behind');
    }
  });
});

describe('encrypt refuses', () => {
  it('anything but a version-2 backup that verifies', async () => {
    const { doc } = await richBackup();
    const cases = [
      [null, M.notVerified],
      ['orvane-notepad', M.notVerified],
      [{ ...doc, format: 'orvane-notepad-encrypted-backup' }, M.notVerified],
      [{ ...doc, version: 1 }, M.notVerified],
      [{ ...doc, version: '2' }, M.notVerified],
      [{ ...doc, exportedAt: 'changed', notes: doc.notes.slice(1) }, M.changed],
      [{ ...doc, integrity: { algorithm: 'SHA-256', digest: 'A'.repeat(64) } }, 'Backup is missing its SHA-256 integrity value.'],
    ];
    for (const [document, message] of cases) assert.equal(await refusal(V.encrypt(document, PASS)), message);
  });

  it('a compact payload above 33,554,332 bytes, counted in UTF-8 bytes', async () => {
    // Bodies of at most 1,048,576 characters; the last one tops the payload up to the exact size.
    async function sized(bytes, lastChar) {
      const notes = Array.from({ length: 33 }, (_, i) => ({ id: `n${i}`, title: '', body: 'a'.repeat(1016000) }));
      const probe = await B.create(notes, []);
      const missing = bytes - Buffer.byteLength(JSON.stringify(probe));
      notes[32].body = 'a'.repeat(1016000 + missing - Buffer.byteLength(lastChar)) + lastChar;
      const doc = await B.create(notes, []);
      assert.equal(Buffer.byteLength(JSON.stringify(doc)), bytes);
      return doc;
    }
    const atLimit = await sized(MAX_PAYLOAD, 'a');
    const envelope = await V.encrypt(atLimit, PASS);
    assert.equal(Buffer.from(envelope.ciphertext, 'base64').length, MAX_PAYLOAD + 16);
    // One byte more, made by a two-byte letter, while the character count stays the same.
    assert.equal(await refusal(V.encrypt(await sized(MAX_PAYLOAD + 1, 'é'), PASS)), M.tooLarge);
  });

  it('works with an integrity module that offers only verify', async () => {
    const { doc } = await richBackup();
    const vault = loadIsolated('backup-vault.js', { crypto: globalThis.crypto, OrvaneBackup: { verify: B.verify } }).OrvaneBackupVault;
    const envelope = await vault.encrypt(doc, PASS);
    assert.equal(outsideOpen(envelope, PASS), JSON.stringify(doc));
    assert.equal(await refusal(vault.encrypt({ ...doc, notes: [] }, PASS)), M.changed);
  });

  it('without the integrity module, without Web Crypto, or without its random source', async () => {
    const { doc } = await richBackup();
    const alone = loadIsolated('backup-vault.js', { crypto: globalThis.crypto }).OrvaneBackupVault;
    assert.equal(await refusal(alone.encrypt(doc, PASS)), M.noIntegrity);

    // The integrity check needs the digest, so a page without Web Crypto stops there.
    const plainPage = loadIsolated('backup-integrity.js').OrvaneBackup;
    const bare = loadIsolated('backup-vault.js', { OrvaneBackup: plainPage }).OrvaneBackupVault;
    assert.equal(await refusal(bare.encrypt(doc, PASS)), 'Secure backup verification requires HTTPS or localhost.');

    const digestOnly = { subtle: globalThis.crypto.subtle };
    const noRandom = loadIsolated('backup-vault.js', { crypto: digestOnly, OrvaneBackup: B }).OrvaneBackupVault;
    assert.equal(await refusal(noRandom.encrypt(doc, PASS)), M.noCrypto);
  });
});

describe('encryptCreatedFile', () => {
  const fileText = (file) => new TextDecoder('utf-8', { fatal: true }).decode(file);

  it('writes the envelope of a document made for it as its indented JSON, which decrypts to that document', async () => {
    const { notes, folders } = richWorkspace();
    // Three payload sizes, one for each remainder of the Base64's last group.
    for (const pad of ['', 'x', 'xy']) {
      const made = await B.createPayload([...notes, { id: 'pad', title: 'pad', body: pad }], folders);
      for (const given of [made, Promise.resolve(made)]) {
        const file = await V.encryptCreatedFile(given, PASS);
        assert.equal(Object.prototype.toString.call(file), '[object Uint8Array]');
        const envelope = JSON.parse(fileText(file));
        assert.equal(fileText(file), JSON.stringify(envelope, null, 2), `pad ${pad.length}`);
        assert.deepEqual(Object.keys(envelope), ['format', 'version', 'createdAt', 'encryption', 'ciphertext']);
        assert.equal(outsideOpen(envelope, PASS), JSON.stringify(made.document));
        assert.deepEqual(await V.decrypt(envelope, PASS), made.document);
      }
    }
  });

  it('fails as making the document failed, then as encryption fails, in that order', async () => {
    const made = await B.createPayload([{ id: 'a', title: 'T', body: 'B' }], []);
    const cases = [
      [Promise.reject(new Error('made badly')), PASS, 'made badly'],
      [Promise.reject(new Error('made badly')), 'short', 'made badly'],
      [made, 'short', M.short],
      [made, 'x'.repeat(1025), M.long],
      [made, 'x'.repeat(1024), null],
      [{ document: made.document, bytes: JSON.stringify(made.document) }, PASS, M.notVerified],
      [{ document: { ...made.document, version: 1 }, bytes: made.bytes }, PASS, M.notVerified],
      [null, PASS, M.notVerified],
    ];
    for (const [created, passphrase, message] of cases) {
      const outcome = await refusal(V.encryptCreatedFile(created, passphrase));
      if (message === null) assert.equal(outcome, 'accepted');
      else assert.equal(outcome, message);
    }
    const digestOnly = { subtle: globalThis.crypto.subtle };
    const noRandom = loadIsolated('backup-vault.js', { crypto: digestOnly, OrvaneBackup: B }).OrvaneBackupVault;
    assert.equal(await refusal(noRandom.encryptCreatedFile(made, PASS)), M.noCrypto);
  });
});

describe('the key derivation beside the serialisation', () => {
  // The page's thread serialises the document while the platform derives the
  // key; that only overlaps if the derivation was asked for first.
  function recorded(log) {
    const real = globalThis.crypto.subtle;
    const subtle = {
      importKey: (...a) => { log.push('importKey'); return real.importKey(...a); },
      deriveKey: (...a) => { log.push('deriveKey'); return real.deriveKey(...a); },
      encrypt: (...a) => { log.push('encrypt'); return real.encrypt(...a); },
      digest: (...a) => real.digest(...a),
    };
    const crypto = { subtle, getRandomValues: (a) => globalThis.crypto.getRandomValues(a) };
    const backup = { ...B, verifiedBytes: (d) => { log.push('serialise'); return B.verifiedBytes(d); } };
    return loadIsolated('backup-vault.js', { crypto, OrvaneBackup: backup }).OrvaneBackupVault;
  }

  it('asks for the derivation before the document is serialised or made', async () => {
    const { notes, folders } = richWorkspace();
    const doc = await B.create(notes, folders);
    const log = [];
    const envelope = await recorded(log).encrypt(doc, PASS);
    assert.deepEqual(log, ['importKey', 'deriveKey', 'serialise', 'encrypt']);
    assert.equal(outsideOpen(envelope, PASS), JSON.stringify(doc));

    log.length = 0;
    const file = await recorded(log).encryptCreatedFile(() => {
      log.push('make');
      return B.createPayload(notes, folders);
    }, PASS);
    assert.deepEqual(log, ['importKey', 'deriveKey', 'make', 'encrypt']);
    const made = JSON.parse(new TextDecoder().decode(file));
    assert.deepEqual(await V.decrypt(made, PASS), JSON.parse(outsideOpen(made, PASS)));
  });

  it('still makes the document, and fails as it did, where no derivation can start', async () => {
    const log = [];
    const digestOnly = { subtle: globalThis.crypto.subtle };
    const noRandom = loadIsolated('backup-vault.js', { crypto: digestOnly, OrvaneBackup: B }).OrvaneBackupVault;
    const cases = [
      [V, 'short', M.short],
      [noRandom, PASS, M.noCrypto],
    ];
    for (const [vault, passphrase, message] of cases) {
      log.length = 0;
      const outcome = await refusal(vault.encryptCreatedFile(() => {
        log.push('make');
        return B.createPayload([{ id: 'a', title: 'T', body: 'B' }], []);
      }, passphrase));
      assert.equal(outcome, message);
      assert.deepEqual(log, ['make']);
    }
    assert.equal(await refusal(V.encryptCreatedFile(() => Promise.reject(new Error('made badly')), PASS)), 'made badly');
  });
});

describe('decrypt refuses', () => {
  const b64 = (n, fill = 1) => Buffer.alloc(n, fill).toString('base64');
  const edit = (envelope, change) => {
    const e = copy(envelope);
    change(e);
    return e;
  };

  it('each malformed envelope with its message, before any key is derived', async () => {
    const { envelope } = await richBackup();
    const { doc } = await richBackup();
    const cases = [
      [null, M.notEnvelope],
      [[], M.notEnvelope],
      [doc, M.notEnvelope],
      [edit(envelope, (e) => { e.format = 'orvane-notepad'; }), M.notEnvelope],
      [edit(envelope, (e) => { e.version = 2; }), M.notEnvelope],
      [edit(envelope, (e) => { e.version = '1'; }), M.notEnvelope],
      [edit(envelope, (e) => { delete e.encryption; }), M.notEnvelope],
      [edit(envelope, (e) => { e.encryption = null; }), M.notEnvelope],
      [edit(envelope, (e) => { e.ciphertext = 5; }), M.notEnvelope],
      [edit(envelope, (e) => { e.ciphertext = ['AAAA']; }), M.notEnvelope],
      [edit(envelope, (e) => { e.encryption.cipher = 'AES-128-GCM'; }), M.unsupported],
      [edit(envelope, (e) => { e.encryption.kdf = 'scrypt'; }), M.unsupported],
      [edit(envelope, (e) => { e.encryption.hash = 'SHA-512'; }), M.unsupported],
      [edit(envelope, (e) => { e.encryption.iterations = 100000; }), M.unsupported],
      [edit(envelope, (e) => { e.encryption.iterations = '310000'; }), M.unsupported],
      [edit(envelope, (e) => { e.encryption = 'AES'; }), M.unsupported],
      [edit(envelope, (e) => { e.encryption.salt = 16; }), M.encoding],
      [edit(envelope, (e) => { e.encryption.salt = e.encryption.salt.replace(/^./, '-'); }), M.encoding],
      [edit(envelope, (e) => { e.encryption.salt = e.encryption.salt.replace('==', '='); }), M.encoding],
      [edit(envelope, (e) => { e.encryption.salt = e.encryption.salt + '='; }), M.encoding],
      [edit(envelope, (e) => { e.encryption.iv = e.encryption.iv + 'A'; }), M.encoding],
      [edit(envelope, (e) => { e.encryption.iv = ' ' + e.encryption.iv; }), M.encoding],
      [edit(envelope, (e) => { e.ciphertext = e.ciphertext.slice(0, 40) + '\n' + e.ciphertext.slice(40); }), M.encoding],
      [edit(envelope, (e) => { e.ciphertext = e.ciphertext.replace(/=*$/, '==='); }), M.encoding],
      [edit(envelope, (e) => { e.ciphertext = 'A'.repeat(50331649); }), M.encoding],
      [edit(envelope, (e) => { e.encryption.salt = b64(15); }), M.metadata],
      [edit(envelope, (e) => { e.encryption.salt = b64(17); }), M.metadata],
      [edit(envelope, (e) => { e.encryption.iv = b64(11); }), M.metadata],
      [edit(envelope, (e) => { e.encryption.iv = b64(13); }), M.metadata],
      [edit(envelope, (e) => { e.encryption.iv = ''; }), M.metadata],
      [edit(envelope, (e) => { e.ciphertext = 'A'.repeat(50331648); }), M.exceeds],
      [edit(envelope, (e) => { e.ciphertext = b64(MAX_BYTES + 1); }), M.exceeds],
      [edit(envelope, (e) => { e.ciphertext = b64(16); }), M.incomplete],
      [edit(envelope, (e) => { e.ciphertext = ''; }), M.incomplete],
    ];
    // A page without Web Crypto gets the same answers: none of these reaches the key derivation.
    const bare = loadIsolated('backup-vault.js', { OrvaneBackup: B }).OrvaneBackupVault;
    for (const [value, message] of cases) {
      const label = JSON.stringify(value).slice(0, 120);
      assert.equal(await refusal(V.decrypt(value, PASS)), message, label);
      assert.equal(await refusal(bare.decrypt(value, PASS)), message, label);
    }
    assert.equal(await refusal(bare.decrypt(envelope, PASS)), M.noCrypto);
  });

  it('a ciphertext of 17 bytes and one of exactly 33,554,432 bytes reach authentication', async () => {
    const { envelope } = await richBackup();
    for (const n of [17, MAX_BYTES]) {
      assert.equal(await refusal(V.decrypt(edit(envelope, (e) => { e.ciphertext = b64(n); }), PASS)), M.wrong, String(n));
    }
  });

  it('a wrong passphrase, or one changed character in the salt, the IV or the ciphertext', async () => {
    const { envelope } = await richBackup();
    assert.equal(await refusal(V.decrypt(envelope, PASS.slice(0, -1) + 'E')), M.wrong);
    const ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
    // Moving a character by half the alphabet flips its highest bit, which is always a data bit.
    const flip = (text, i) => text.slice(0, i) + ALPHABET[(ALPHABET.indexOf(text[i]) + 32) % 64] + text.slice(i + 1);
    const last = envelope.ciphertext.replace(/=+$/, '').length - 1;
    const changes = [
      ['salt', 0], ['salt', 21], ['iv', 0], ['iv', 15],
      ['ciphertext', 0], ['ciphertext', Math.floor(last / 2)], ['ciphertext', last - 22], ['ciphertext', last],
    ];
    for (const [member, i] of changes) {
      const damaged = edit(envelope, (e) => {
        if (member === 'ciphertext') e.ciphertext = flip(e.ciphertext, i);
        else e.encryption[member] = flip(e.encryption[member], i);
      });
      assert.equal(await refusal(V.decrypt(damaged, PASS)), M.wrong, `${member} ${i}`);
    }
    // createdAt is outside the protected payload.
    assert.equal((await V.decrypt(edit(envelope, (e) => { e.createdAt = 'yesterday'; }), PASS)).format, 'orvane-notepad');
  });

  it('a payload that is not UTF-8 JSON, not a backup, not verified, or not version 2', async () => {
    const { doc } = await richBackup();
    const tampered = { ...doc, notes: doc.notes.slice(1) };
    const cases = [
      [Buffer.from([0x7b, 0x22, 0xff, 0x22, 0x7d]), M.notJson],
      [Buffer.from('{"format": "orvane-notepad", "notes": [', 'utf8'), M.notJson],
      [Buffer.from('\ud800', 'latin1'), M.notJson],
      [Buffer.from('{}', 'utf8'), M.notBackup],
      [Buffer.from(JSON.stringify(tampered), 'utf8'), M.changed],
      [Buffer.from(JSON.stringify({ format: 'orvane-notepad', version: 1, notes: doc.notes }), 'utf8'), M.legacy],
      [Buffer.from(JSON.stringify({ format: 'orvane-notepad', notes: [] }), 'utf8'), M.legacy],
    ];
    for (const [plain, message] of cases) {
      assert.equal(await refusal(V.decrypt(seal(plain), PASS)), message, plain.toString('utf8').slice(0, 60));
    }
    const alone = loadIsolated('backup-vault.js', { crypto: globalThis.crypto }).OrvaneBackupVault;
    assert.equal(await refusal(alone.decrypt(seal(JSON.stringify(doc)), PASS)), M.noIntegrity);
  });
});

describe('isEncrypted', () => {
  it('recognises an envelope by its format alone', () => {
    const cases = [
      [{ format: 'orvane-notepad-encrypted-backup' }, true],
      [{ format: 'orvane-notepad-encrypted-backup', version: 99 }, true],
      [{ format: 'orvane-notepad' }, false],
      [{ format: 'ORVANE-NOTEPAD-ENCRYPTED-BACKUP' }, false],
      [null, false],
      [undefined, false],
      ['orvane-notepad-encrypted-backup', false],
      [[], false],
    ];
    for (const [value, expected] of cases) assert.equal(V.isEncrypted(value), expected, JSON.stringify(value));
  });
});
