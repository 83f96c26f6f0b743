// Backup digests and encrypted envelopes made without the browser modules:
// the digest's text written from its rules character by character and hashed
// by Node, and envelopes sealed and opened with Node's own PBKDF2 and AES-GCM.
import { createHash, createCipheriv, createDecipheriv, pbkdf2Sync, randomBytes } from 'node:crypto';

export const ITERATIONS = 310000;

function hex4(code) {
  return '\\u' + code.toString(16).padStart(4, '0');
}

const NAMED = { 0x22: '\\"', 0x5c: '\\\\', 0x08: '\\b', 0x09: '\\t', 0x0a: '\\n', 0x0c: '\\f', 0x0d: '\\r' };

function quote(text) {
  let out = '"';
  for (let i = 0; i < text.length; i += 1) {
    const c = text.charCodeAt(i);
    const next = text.charCodeAt(i + 1);
    if (NAMED[c]) out += NAMED[c];
    else if (c < 0x20) out += hex4(c);
    else if (c >= 0xd800 && c <= 0xdbff && next >= 0xdc00 && next <= 0xdfff) {
      out += text[i] + text[i + 1];
      i += 1;
    } else if (c >= 0xd800 && c <= 0xdfff) out += hex4(c);
    else out += text[i];
  }
  return out + '"';
}

// Compact JSON by the digest's rules: members in the order held, undefined
// and functions left out (null in lists), escapes as listed, numbers in the
// language's shortest round-trip form, non-finite numbers as null.
export function serialise(value) {
  if (value === null) return 'null';
  if (typeof value === 'boolean') return String(value);
  if (typeof value === 'number') return Number.isFinite(value) ? String(value) : 'null';
  if (typeof value === 'string') return quote(value);
  const skip = (v) => v === undefined || typeof v === 'function';
  if (Array.isArray(value)) return '[' + value.map((v) => (skip(v) ? 'null' : serialise(v))).join(',') + ']';
  return '{' + Object.keys(value).filter((k) => !skip(value[k])).map((k) => quote(k) + ':' + serialise(value[k])).join(',') + '}';
}

export function sha256(text) {
  return createHash('sha256').update(Buffer.from(text, 'utf8')).digest('hex');
}

export function outsideDigest(notes, folders) {
  return sha256(serialise({ notes, folders }));
}

// One key derivation serves every envelope sealed with the default passphrase and salt.
const DEFAULT_SALT = Buffer.from('000102030405060708090a0b0c0d0e0f', 'hex');
const keys = new Map();
function keyFor(passphrase, salt) {
  const id = `${Buffer.from(passphrase).toString('hex')}/${salt.toString('hex')}`;
  if (!keys.has(id)) keys.set(id, pbkdf2Sync(passphrase, salt, ITERATIONS, 32, 'sha256'));
  return keys.get(id);
}

export function outsideSeal(plain, passphrase, { salt = DEFAULT_SALT, iv = randomBytes(12) } = {}) {
  const cipher = createCipheriv('aes-256-gcm', keyFor(passphrase, salt), iv);
  const data = Buffer.concat([cipher.update(plain), cipher.final(), cipher.getAuthTag()]);
  return {
    format: 'orvane-notepad-encrypted-backup', version: 1, createdAt: new Date().toISOString(),
    encryption: { cipher: 'AES-256-GCM', kdf: 'PBKDF2', hash: 'SHA-256', iterations: ITERATIONS, salt: salt.toString('base64'), iv: iv.toString('base64') },
    ciphertext: data.toString('base64'),
  };
}

export function outsideOpen(envelope, passphrase) {
  const { salt, iv } = envelope.encryption;
  const data = Buffer.from(envelope.ciphertext, 'base64');
  const decipher = createDecipheriv('aes-256-gcm', keyFor(passphrase, Buffer.from(salt, 'base64')), Buffer.from(iv, 'base64'));
  decipher.setAuthTag(data.subarray(data.length - 16));
  return Buffer.concat([decipher.update(data.subarray(0, data.length - 16)), decipher.final()]).toString('utf8');
}
