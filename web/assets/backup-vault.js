/*
 * Orvane Notepad — passphrase-protected backups.
 *
 * A version-2 backup document, serialised as compact JSON, is sealed with
 * AES-256-GCM under a key derived from the passphrase with PBKDF2-SHA-256, and
 * wrapped in a small JSON envelope. Opening an envelope checks every member
 * before any key is derived, and accepts only a payload whose digest verifies.
 * The passphrase lives in local variables for one call; its encoded bytes are
 * overwritten as soon as the key material has been imported.
 */
(function (root) {
  'use strict';

  var FORMAT = 'orvane-notepad-encrypted-backup';
  var VERSION = 1;
  var BACKUP_FORMAT = 'orvane-notepad';
  var CIPHER = 'AES-256-GCM';
  var KDF = 'PBKDF2';
  var HASH = 'SHA-256';
  var ITERATIONS = 310000;
  var MAX_BYTES = 33554432;
  var MAX_PAYLOAD = MAX_BYTES - 100;
  var MAX_BASE64 = 50331648;
  var MIN_PASSPHRASE = 10;
  var MAX_PASSPHRASE = 1024;
  var SALT_BYTES = 16;
  var IV_BYTES = 12;
  var TAG_BYTES = 16;
  var CHUNK = 8192;

  var MESSAGES = {
    shortPassphrase: 'Use a passphrase of at least 10 characters.',
    longPassphrase: 'Passphrase exceeds the supported limit.',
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
    wrongPassphrase: 'Incorrect passphrase or damaged encrypted file.',
    notJson: 'Encrypted backup does not contain valid JSON.',
    legacyPayload: 'Encrypted backup payload is not integrity verified.',
  };

  var BASE64_PATTERN = /^[A-Za-z0-9+/]*={0,2}$/;

  function fail(message) {
    return new Error(message);
  }

  function checkPassphrase(passphrase) {
    if (typeof passphrase !== 'string' || passphrase.length < MIN_PASSPHRASE) throw fail(MESSAGES.shortPassphrase);
    if (passphrase.length > MAX_PASSPHRASE) throw fail(MESSAGES.longPassphrase);
  }

  function passphraseAccepted(passphrase) {
    try {
      checkPassphrase(passphrase);
      return true;
    } catch (e) {
      return false;
    }
  }

  function subtleApi() {
    var c = root.crypto;
    return c && c.subtle && typeof c.subtle.importKey === 'function' ? c.subtle : null;
  }

  function integrityModule() {
    var backup = root.OrvaneBackup;
    return backup && typeof backup.verify === 'function' ? backup : null;
  }

  // ---- Base64 ------------------------------------------------------------

  // The whole byte string as one standard Base64 text with padding. Engines
  // with the built-in conversion use it; the others build a binary string
  // 8,192 bytes at a time and encode it at once.
  function toBase64(bytes) {
    if (typeof bytes.toBase64 === 'function') return bytes.toBase64();
    var parts = [];
    for (var i = 0; i < bytes.length; i += CHUNK) {
      parts.push(String.fromCharCode.apply(null, bytes.subarray(i, i + CHUNK)));
    }
    return root.btoa(parts.join(''));
  }

  var ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
  var pairs = null; // the two characters of each 12-bit value, the first in the low byte

  function base64Size(byteCount) {
    return Math.ceil(byteCount / 3) * 4;
  }

  // Writes the Base64 of `bytes` with padding into `out` from `at`, as the
  // ASCII bytes of its characters. Where a file is wanted, this skips the
  // text and its encoding: on a large ciphertext the built-in conversion to
  // text and the encoding of that text into the file took about 2.5 times as
  // long as this, the file's buffer counted on both sides.
  function writeBase64(bytes, out, at) {
    if (!pairs) {
      pairs = new Uint16Array(4096);
      for (var p = 0; p < 4096; p += 1) pairs[p] = ALPHABET.charCodeAt(p >> 6) | (ALPHABET.charCodeAt(p & 63) << 8);
    }
    var whole = bytes.length - (bytes.length % 3);
    var o = at;
    for (var i = 0; i < whole; i += 3) {
      var v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
      var high = pairs[v >>> 12];
      var low = pairs[v & 4095];
      out[o] = high & 255;
      out[o + 1] = high >>> 8;
      out[o + 2] = low & 255;
      out[o + 3] = low >>> 8;
      o += 4;
    }
    var rest = bytes.length - whole;
    if (rest) {
      var last = (bytes[whole] << 16) | (rest === 2 ? bytes[whole + 1] << 8 : 0);
      out[o] = ALPHABET.charCodeAt(last >>> 18);
      out[o + 1] = ALPHABET.charCodeAt((last >>> 12) & 63);
      out[o + 2] = rest === 2 ? ALPHABET.charCodeAt((last >>> 6) & 63) : 61;
      out[o + 3] = 61;
    }
  }

  // Number of bytes a Base64 text decodes to, or -1 when it is not one: only
  // the standard alphabet with at most two "=" at the end, decodable under
  // the forgiving rules (padding only on a length divisible by four; a
  // remainder of one is never valid). Measured before decoding, so an
  // oversized value is refused without being decoded.
  function base64Length(text) {
    var length = paddedLength(text);
    return length < 0 || !BASE64_PATTERN.test(text) ? -1 : length;
  }

  // base64Length without the check of the alphabet: what the text decodes to
  // if every character is one of it.
  function paddedLength(text) {
    if (typeof text !== 'string' || text.length > MAX_BASE64) return -1;
    var length = text.length;
    if (length % 4 === 0) {
      if (text.charCodeAt(length - 1) === 61) length -= 1;
      if (text.charCodeAt(length - 1) === 61) length -= 1;
    }
    if (length % 4 === 1 || (text.indexOf('=') !== -1 && text.indexOf('=') < length)) return -1;
    return Math.floor(length * 3 / 4);
  }

  // A Base64 text's byte count as base64Length gives it, with its bytes when
  // that count is at most `limit` (null otherwise). With the built-in
  // decoder, one pass checks and decodes: it refuses every character outside
  // the alphabet except ASCII white space, which it skips; every other
  // character of a text whose length passed paddedLength carries bits, so
  // white space shows as fewer bytes than the length promises. The pattern
  // alone, which takes longer than decoding, checks a text too long to decode.
  function decodeBase64(text, limit) {
    var length = paddedLength(text);
    if (length < 0) return { length: -1, bytes: null };
    if (length > limit) return { length: BASE64_PATTERN.test(text) ? length : -1, bytes: null };
    if (typeof Uint8Array.fromBase64 !== 'function') {
      return BASE64_PATTERN.test(text) ? { length: length, bytes: fromBase64(text) } : { length: -1, bytes: null };
    }
    var bytes;
    try {
      bytes = Uint8Array.fromBase64(text);
    } catch (e) {
      return { length: -1, bytes: null };
    }
    return bytes.length === length ? { length: length, bytes: bytes } : { length: -1, bytes: null };
  }

  // Decodes a text that base64Length accepted (so either decoder accepts it too).
  function fromBase64(text) {
    if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(text);
    var binary = root.atob(text);
    var bytes = new Uint8Array(binary.length);
    for (var i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  // ---- keys --------------------------------------------------------------

  // A key for AES-GCM only, not extractable. Any failure here means the
  // platform cannot do the derivation. `handedOver`, when given, is called
  // once the derivation itself has been asked for (or could not be).
  async function deriveKey(subtle, passphrase, salt, iterations, handedOver) {
    var secret = new TextEncoder().encode(passphrase);
    try {
      var material;
      try {
        material = await subtle.importKey('raw', secret, KDF, false, ['deriveKey']);
      } finally {
        secret.fill(0);
      }
      var derived = subtle.deriveKey(
        { name: KDF, hash: HASH, salt: salt, iterations: iterations },
        material,
        { name: 'AES-GCM', length: 256 },
        false,
        ['encrypt', 'decrypt'],
      );
      if (handedOver) handedOver();
      return await derived;
    } catch (e) {
      if (handedOver) handedOver();
      throw fail(MESSAGES.noCrypto);
    }
  }

  // ---- operations --------------------------------------------------------

  // The verified document's compact JSON as UTF-8; serialised once when the
  // integrity module can hand over the bytes it digests.
  async function compactPayload(backup, document) {
    if (typeof backup.verifiedBytes === 'function') return (await backup.verifiedBytes(document)).bytes;
    var verification = backup.verify(document);
    var payload;
    try {
      payload = new TextEncoder().encode(JSON.stringify(document));
    } finally {
      await verification;
    }
    return payload;
  }

  // Salt, IV and the key derivation, started at once. The derivation runs off
  // the page's thread, but it can only be asked for once the passphrase's
  // import has answered, which takes a turn of the page's event loop: a
  // caller that goes straight on to serialise the document holds that turn
  // back, and the derivation then starts after the serialisation instead of
  // beside it. `handedOver` settles (never rejects) once the derivation has
  // been asked for; callers wait for it before their long work. The key's
  // outcome is read only after the document has passed its checks, so their
  // failures keep their place in the order. Null where Web Crypto or its
  // random source is missing.
  function startKey(passphrase) {
    var subtle = subtleApi();
    var random = root.crypto && typeof root.crypto.getRandomValues === 'function' ? root.crypto : null;
    if (!subtle || !random) return null;
    var salt = random.getRandomValues(new Uint8Array(SALT_BYTES));
    var iv = random.getRandomValues(new Uint8Array(IV_BYTES));
    var settle;
    var handedOver = new Promise(function (resolve) { settle = resolve; });
    var key = deriveKey(subtle, passphrase, salt, ITERATIONS, settle);
    key.catch(function () {});
    return { subtle: subtle, salt: salt, iv: iv, key: key, handedOver: handedOver };
  }

  // AES-GCM of a verified payload: the encrypted bytes followed by the tag.
  async function seal(payload, pending) {
    if (payload.length > MAX_PAYLOAD) throw fail(MESSAGES.tooLarge);
    if (!pending) throw fail(MESSAGES.noCrypto);
    var key = await pending.key;
    try {
      var algorithm = { name: 'AES-GCM', iv: pending.iv, tagLength: TAG_BYTES * 8 };
      return new Uint8Array(await pending.subtle.encrypt(algorithm, key, payload));
    } catch (e) {
      throw fail(MESSAGES.noCrypto);
    }
  }

  // The envelope of a sealed payload, its ciphertext given as Base64 text.
  function envelopeOf(pending, ciphertext) {
    return {
      format: FORMAT,
      version: VERSION,
      createdAt: new Date().toISOString(),
      encryption: {
        cipher: CIPHER,
        kdf: KDF,
        hash: HASH,
        iterations: ITERATIONS,
        salt: toBase64(pending.salt),
        iv: toBase64(pending.iv),
      },
      ciphertext: ciphertext,
    };
  }

  // The saved file of the envelope of a sealed payload: its JSON with
  // two-space indentation, as UTF-8. The ciphertext is the last member, and
  // JSON writes Base64 as it is, so its bytes go straight between the quotes
  // that the rest of the envelope's text ends with.
  function envelopeFile(pending, sealed) {
    var shell = JSON.stringify(envelopeOf(pending, ''), null, 2);
    var encoder = new TextEncoder();
    var head = encoder.encode(shell.slice(0, -3)); // up to and with the opening quote
    var tail = encoder.encode(shell.slice(-3)); // the closing quote, a line break, "}"
    var size = base64Size(sealed.length);
    var file = new Uint8Array(head.length + size + tail.length);
    file.set(head, 0);
    writeBase64(sealed, file, head.length);
    file.set(tail, head.length + size);
    return file;
  }

  async function encrypt(document, passphrase) {
    checkPassphrase(passphrase);
    if (!document || document.format !== BACKUP_FORMAT || document.version !== 2) throw fail(MESSAGES.notVerified);
    var backup = integrityModule();
    if (!backup) throw fail(MESSAGES.noIntegrity);
    var pending = startKey(passphrase);
    if (pending) await pending.handedOver;
    var payload = await compactPayload(backup, document);
    return envelopeOf(pending, toBase64(await seal(payload, pending)));
  }

  // Encrypts a backup that OrvaneBackup.createPayload makes, given as its
  // result, a promise of it, or a function that returns either: the document
  // with the bytes of its compact JSON, from one serialisation, so they
  // verify by construction. Resolves to the saved file of its envelope (see
  // envelopeFile). The key derivation starts first; a function is called
  // once the derivation has been asked for, so the document is made while
  // the key is derived. Failures come in the order of making the document
  // and then encrypting it.
  async function encryptCreatedFile(created, passphrase) {
    var pending = passphraseAccepted(passphrase) ? startKey(passphrase) : null;
    if (typeof created === 'function') {
      if (pending) await pending.handedOver;
      created = created();
    }
    var made = await created;
    checkPassphrase(passphrase);
    var document = made && made.document;
    if (!document || document.format !== BACKUP_FORMAT || document.version !== 2
      || Object.prototype.toString.call(made.bytes) !== '[object Uint8Array]') {
      throw fail(MESSAGES.notVerified);
    }
    return envelopeFile(pending, await seal(made.bytes, pending));
  }

  function isEncrypted(value) {
    return value !== null && typeof value === 'object' && value.format === FORMAT;
  }

  async function decrypt(envelope, passphrase) {
    checkPassphrase(passphrase);
    if (!isEncrypted(envelope) || envelope.version !== VERSION || !envelope.encryption
      || typeof envelope.ciphertext !== 'string') {
      throw fail(MESSAGES.notEnvelope);
    }
    var settings = envelope.encryption;
    if (settings.cipher !== CIPHER || settings.kdf !== KDF || settings.hash !== HASH || settings.iterations !== ITERATIONS) {
      throw fail(MESSAGES.unsupported);
    }
    var saltLength = base64Length(settings.salt);
    var ivLength = base64Length(settings.iv);
    // The key is derived off the page's thread while the ciphertext is
    // checked and decoded here; its outcome is read only once every check
    // before the derivation has passed, so their failures keep their place.
    var subtle = subtleApi();
    var key = null;
    if (subtle && saltLength === SALT_BYTES && ivLength === IV_BYTES) {
      var settle;
      var handedOver = new Promise(function (resolve) { settle = resolve; });
      key = deriveKey(subtle, passphrase, fromBase64(settings.salt), settings.iterations, settle);
      key.catch(function () {});
      await handedOver;
    }
    var data = decodeBase64(envelope.ciphertext, MAX_BYTES);
    if (saltLength < 0 || ivLength < 0 || data.length < 0) throw fail(MESSAGES.encoding);
    if (saltLength !== SALT_BYTES || ivLength !== IV_BYTES) throw fail(MESSAGES.metadata);
    if (data.length > MAX_BYTES) throw fail(MESSAGES.exceeds);
    if (data.length < TAG_BYTES + 1) throw fail(MESSAGES.incomplete);
    if (!key) throw fail(MESSAGES.noCrypto);

    var plain;
    var aesKey = await key;
    try {
      plain = await subtle.decrypt(
        { name: 'AES-GCM', iv: fromBase64(settings.iv), tagLength: TAG_BYTES * 8 },
        aesKey,
        data.bytes,
      );
    } catch (e) {
      throw fail(MESSAGES.wrongPassphrase);
    }

    var bytes = new Uint8Array(plain);
    var document;
    try {
      document = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(bytes));
    } catch (e) {
      throw fail(MESSAGES.notJson);
    }
    var backup = integrityModule();
    if (!backup) throw fail(MESSAGES.noIntegrity);
    // The payload's own bytes let verification read the digest's text from them.
    var result = await backup.verify(document, bytes);
    if (!result.verified) throw fail(MESSAGES.legacyPayload);
    return document;
  }

  var api = Object.freeze({
    encrypt: encrypt, encryptCreatedFile: encryptCreatedFile, decrypt: decrypt, isEncrypted: isEncrypted,
  });

  root.OrvaneBackupVault = api;
  if (typeof module === 'object' && module && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
