/*
 * Orvane Notepad — backup document and its integrity digest.
 *
 * `create` builds a version-2 backup of notes and folders with a SHA-256
 * digest; `verify` checks any parsed JSON value against the backup rules and,
 * for version 2, recomputes the digest (from the file's own bytes when the
 * caller hands them over and they are laid out as written). The digest covers the compact JSON of
 * the record {notes, folders}: the engine's own JSON.stringify produces exactly
 * that text (members in the order held, well-formed escapes for lone
 * surrogates, shortest round-trip numbers), so writer and verifier share it.
 *
 * `verifiedBytes` verifies in the same way and also gives the document's
 * compact JSON as UTF-8, the payload of an encrypted backup; for a document of
 * the written shape that text is the digest's text with the other members
 * around it, so the notes are serialised once. `createFile` creates a
 * document together with the bytes of its saved file (indented JSON), made
 * from that same compact text rather than by serialising the notes again;
 * `createPayload` creates one together with its compact JSON, which an
 * encrypted backup seals without serialising or verifying it again.
 *
 * `create` never returns a document that `verify` would refuse: a body too
 * long for one note is written as consecutive parts, more folders than a
 * backup may list are cut to the first ones (a restore never reads that list),
 * and a workspace with more notes than a backup may hold is refused with a
 * message that says what to do.
 */
(function (root) {
  'use strict';

  var FORMAT = 'orvane-notepad';
  var VERSION = 2;
  var AUTHOR = 'Orvane Dovek';
  var ALGORITHM = 'SHA-256';
  var MAX_NOTES = 10000;
  var MAX_BODY = 1048576;
  var MAX_FOLDERS = 500;
  var MAX_TITLE = 300;
  var MAX_ID = 128;

  var MESSAGES = {
    insecure: 'Secure backup verification requires HTTPS or localhost.',
    notBackup: 'Not a Orvane Notepad backup.',
    tooManyNotes: 'Backup contains more than 10,000 notes.',
    invalidNote: 'Backup contains an invalid or oversized note.',
    invalidFolders: 'Backup folders are invalid.',
    noIntegrity: 'Backup is missing its SHA-256 integrity value.',
    changed: 'Backup verification failed: contents changed or file is corrupted.',
    unsupported: 'This backup version is not supported.',
  };

  var DIGEST_PATTERN = /^[0-9a-f]{64}$/;
  var TAIL_LENGTH = JSON.stringify({ integrity: { algorithm: ALGORITHM, digest: '0'.repeat(64) } }).length;
  var COMMA = 44;
  var HEX = [];
  for (var h = 0; h < 256; h += 1) HEX.push((h < 16 ? '0' : '') + h.toString(16));

  function fail(message) {
    return new Error(message);
  }

  // Looked up at the moment of use: an insecure page has no `crypto.subtle`.
  function digestApi() {
    var c = root.crypto;
    return c && c.subtle && typeof c.subtle.digest === 'function' ? c.subtle : null;
  }

  // The text the digest covers; `folders` drops out when undefined.
  function integrityText(notes, folders) {
    return JSON.stringify({ notes: notes, folders: folders });
  }

  // UTF-8 of a text. encodeInto a buffer sized for the common, mostly ASCII
  // case is several times faster in Chromium than encode() on texts of
  // megabytes; what does not fit continues into a buffer sized for the rest.
  function utf8(text) {
    var encoder = new TextEncoder();
    var first = new Uint8Array(text.length + 16);
    var done = encoder.encodeInto(text, first);
    if (done.read === text.length) return first.subarray(0, done.written);
    // encodeInto stops before a character that does not fit, never inside a surrogate pair.
    var rest = text.slice(done.read);
    var second = new Uint8Array(rest.length * 3);
    var more = encoder.encodeInto(rest, second);
    var bytes = new Uint8Array(done.written + more.written);
    bytes.set(first.subarray(0, done.written), 0);
    bytes.set(second.subarray(0, more.written), done.written);
    return bytes;
  }

  // The digest copies the bytes when called, so the caller may reuse them at once.
  async function sha256Hex(subtle, bytes) {
    var hash = new Uint8Array(await subtle.digest(ALGORITHM, bytes));
    var out = '';
    for (var i = 0; i < hash.length; i += 1) out += HEX[hash[i]];
    return out;
  }

  // The compact JSON of a document of the written shape is the digest's text
  // {notes, folders} with the other members set around it. The text is
  // encoded once, straight to its place in the document's buffer: the head
  // (format to author) before it, room for the integrity member behind it.
  // The digest reads the inner bytes before `frame` turns their braces into
  // the commas that join them to head and tail.
  function encodeAround(document, text, tailLength) {
    var head = new TextEncoder().encode(JSON.stringify({
      format: document.format, version: document.version, exportedAt: document.exportedAt, author: document.author,
    }));
    var start = head.length - 1;
    var buffer = new Uint8Array(start + text.length + 16 + tailLength);
    var done = new TextEncoder().encodeInto(text, buffer.subarray(start, start + text.length + 16));
    var end = start + done.written;
    if (done.read !== text.length) {
      // Text well beyond ASCII: encoded on its own and copied once.
      var bytes = utf8(text);
      buffer = new Uint8Array(start + bytes.length + tailLength);
      buffer.set(bytes, start);
      end = start + bytes.length;
    }
    return { buffer: buffer, head: head, start: start, end: end };
  }

  // head without its "}", a comma, inner without its braces, a comma, tail without its "{".
  function frame(layout, integrity) {
    var tail = new TextEncoder().encode(JSON.stringify({ integrity: integrity }));
    var buffer = layout.buffer;
    buffer.set(layout.head.subarray(0, layout.start), 0);
    buffer[layout.start] = COMMA;
    buffer[layout.end - 1] = COMMA;
    buffer.set(tail.subarray(1), layout.end);
    return buffer.subarray(0, layout.end + tail.length - 1);
  }

  // ---- writing ------------------------------------------------------------

  function isHighSurrogate(code) {
    return code >= 0xd800 && code <= 0xdbff;
  }

  function isLowSurrogate(code) {
    return code >= 0xdc00 && code <= 0xdfff;
  }

  // Cuts a body into pieces of at most MAX_BODY characters that join back to
  // it exactly: after a line break in the second half of a piece when there is
  // one, otherwise at the limit, never between the halves of a surrogate pair.
  function splitBody(body) {
    var pieces = [];
    var start = 0;
    while (body.length - start > MAX_BODY) {
      var end = start + MAX_BODY;
      var cut = -1;
      for (var i = end - 1; i >= start + MAX_BODY / 2; i -= 1) {
        if (body.charCodeAt(i) === 10) {
          cut = i + 1;
          break;
        }
      }
      if (cut < 0) cut = isHighSurrogate(body.charCodeAt(end - 1)) && isLowSurrogate(body.charCodeAt(end)) ? end - 1 : end;
      pieces.push(body.slice(start, cut));
      start = cut;
    }
    pieces.push(body.slice(start));
    return pieces;
  }

  // Consecutive notes standing for one note whose body is too long for a
  // backup entry. The first keeps the note's id and history; each part's title
  // says which part it is, and later parts get ids derived from the note's.
  function noteParts(note) {
    var bodies = splitBody(note.body);
    var id = typeof note.id === 'string' ? note.id : '';
    return bodies.map(function (body, index) {
      var part = Object.assign({}, note);
      var suffix = ' (part ' + (index + 1) + ' of ' + bodies.length + ')';
      part.title = note.title.slice(0, MAX_TITLE - suffix.length) + suffix;
      part.body = body;
      if (index > 0) {
        var tail = '-part-' + (index + 1);
        part.id = id.slice(0, MAX_ID - tail.length) + tail;
        part.history = [];
      }
      return part;
    });
  }

  // Notes as a backup can hold them; the caller's records are never changed.
  function writableNotes(notes) {
    var out = [];
    for (var i = 0; i < notes.length; i += 1) {
      var note = notes[i];
      if (!note || typeof note !== 'object' || typeof note.body !== 'string') {
        throw new TypeError('Backup notes must be note records with a text body.');
      }
      if (typeof note.title !== 'string') {
        // The application always writes text titles; anything else in stored data becomes its plain text.
        note = Object.assign({}, note, { title: typeof note.title === 'number' ? String(note.title) : '' });
      }
      if (note.body.length > MAX_BODY) out.push.apply(out, noteParts(note));
      else out.push(note);
    }
    if (out.length > MAX_NOTES) {
      throw fail('A backup can hold at most 10,000 notes; this one would hold ' + out.length.toLocaleString('en-US')
        + '. Delete notes you no longer need (notes in the trash count too), then back up again.');
    }
    return out;
  }

  function writableFolders(folders) {
    if (folders === undefined) return undefined;
    if (!Array.isArray(folders)) throw new TypeError('Backup folders must be a list.');
    return folders.length > MAX_FOLDERS ? folders.slice(0, MAX_FOLDERS) : folders;
  }

  // The document and its compact JSON as UTF-8 (`payload`), whose middle is
  // the digest's text.
  async function build(notes, folders) {
    var subtle = digestApi();
    if (!subtle) throw fail(MESSAGES.insecure);
    if (!Array.isArray(notes)) throw new TypeError('Backup notes must be a list.');
    var document = {
      format: FORMAT,
      version: VERSION,
      exportedAt: new Date().toISOString(),
      author: AUTHOR,
      notes: writableNotes(notes),
      folders: writableFolders(folders),
    };
    // The text is taken now, so changes made while the digest runs reach neither digest nor file.
    var layout = encodeAround(document, integrityText(document.notes, document.folders), TAIL_LENGTH);
    var digest = await sha256Hex(subtle, layout.buffer.subarray(layout.start, layout.end));
    document.integrity = { algorithm: ALGORITHM, digest: digest };
    return { document: document, payload: frame(layout, document.integrity) };
  }

  async function create(notes, folders) {
    return (await build(notes, folders)).document;
  }

  // A created document and its saved file: the bytes of
  // JSON.stringify(document, null, 2), written from the compact bytes that
  // the digest covered.
  async function createFile(notes, folders) {
    var made = await build(notes, folders);
    return { document: made.document, bytes: indentJson(made.payload) };
  }

  // A created document and its compact JSON as UTF-8 (the bytes of
  // JSON.stringify(document)), the payload of an encrypted backup. Both come
  // from one serialisation, so the bytes verify by construction.
  async function createPayload(notes, folders) {
    var made = await build(notes, folders);
    return { document: made.document, bytes: made.payload };
  }

  // ---- the saved file -------------------------------------------------------

  var QUOTE = 34;
  var BACKSLASH = 92;
  var COLON = 58;
  var OPEN_OBJECT = 123;
  var OPEN_LIST = 91;
  var CLOSE_OBJECT = 125;
  var CLOSE_LIST = 93;

  // The end of the string that starts at `start` (the index of its closing quote).
  function stringEnd(bytes, start) {
    var i = start + 1;
    for (;;) {
      var c = bytes[i];
      if (c === BACKSLASH) i += 2;
      else if (c === QUOTE) return i;
      else i += 1;
    }
  }

  // Compact JSON as UTF-8 (no white space outside strings, as JSON.stringify
  // writes it) to the text JSON.stringify writes with an indentation of two
  // spaces: a line break and the depth's indentation after every opening
  // bracket, comma and before every closing one, ": " between name and value,
  // empty records and lists kept as "{}" and "[]". Bytes inside strings are
  // copied as they are, so characters of any length pass unchanged. The first
  // pass measures the result and notes where each string ends, so the
  // second copies strings whole without reading them again.
  function indentJson(src) {
    var n = src.length;
    var size = 0;
    var depth = 0;
    var ends = [];
    var i;
    var c;
    for (i = 0; i < n; i += 1) {
      c = src[i];
      if (c === QUOTE) {
        var end = stringEnd(src, i);
        ends.push(end);
        size += end - i + 1;
        i = end;
      } else if (c === OPEN_OBJECT || c === OPEN_LIST) {
        if (src[i + 1] === c + 2) {
          size += 2;
          i += 1;
        } else {
          depth += 1;
          size += 2 + 2 * depth;
        }
      } else if (c === CLOSE_OBJECT || c === CLOSE_LIST) {
        depth -= 1;
        size += 2 + 2 * depth;
      } else if (c === COMMA) {
        size += 2 + 2 * depth;
      } else if (c === COLON) {
        size += 2;
      } else {
        size += 1;
      }
    }
    // Every byte not written below is a space of an indentation.
    var out = new Uint8Array(size).fill(32);
    var o = 0;
    var next = 0;
    depth = 0;
    for (i = 0; i < n; i += 1) {
      c = src[i];
      if (c === QUOTE) {
        var last = ends[next];
        next += 1;
        if (last - i < 32) {
          for (var k = i; k <= last; k += 1) out[o++] = src[k];
        } else {
          out.set(src.subarray(i, last + 1), o);
          o += last - i + 1;
        }
        i = last;
      } else if (c === OPEN_OBJECT || c === OPEN_LIST) {
        out[o++] = c;
        if (src[i + 1] === c + 2) {
          out[o++] = c + 2;
          i += 1;
        } else {
          depth += 1;
          out[o] = 10;
          o += 1 + 2 * depth;
        }
      } else if (c === CLOSE_OBJECT || c === CLOSE_LIST) {
        depth -= 1;
        out[o] = 10;
        o += 1 + 2 * depth;
        out[o++] = c;
      } else if (c === COMMA) {
        out[o] = COMMA;
        out[o + 1] = 10;
        o += 2 + 2 * depth;
      } else if (c === COLON) {
        out[o] = COLON;
        o += 2;
      } else {
        out[o++] = c;
      }
    }
    return out;
  }

  // ---- reading ------------------------------------------------------------

  var LEGACY = 'legacy';
  var DIGESTED = 'digested';

  // Every check but the digest's, in order; tells whether a digest is due.
  function inspect(document) {
    if (document === null || document === undefined || document.format !== FORMAT || !Array.isArray(document.notes)) {
      throw fail(MESSAGES.notBackup);
    }
    var notes = document.notes;
    if (notes.length > MAX_NOTES) throw fail(MESSAGES.tooManyNotes);
    for (var i = 0; i < notes.length; i += 1) {
      var note = notes[i];
      if (note === null || note === undefined || typeof note.body !== 'string' || note.body.length > MAX_BODY
        || typeof note.title !== 'string') {
        throw fail(MESSAGES.invalidNote);
      }
    }
    var folders = document.folders;
    if (folders !== undefined && (!Array.isArray(folders) || folders.length > MAX_FOLDERS)) throw fail(MESSAGES.invalidFolders);
    var version = document.version;
    if (version === VERSION) {
      var integrity = document.integrity;
      if (integrity === null || integrity === undefined || integrity.algorithm !== ALGORITHM
        || typeof integrity.digest !== 'string' || !DIGEST_PATTERN.test(integrity.digest)) {
        throw fail(MESSAGES.noIntegrity);
      }
      return DIGESTED;
    }
    if (version === 1 || version === undefined) return LEGACY;
    throw fail(MESSAGES.unsupported);
  }

  async function checkDigest(document, digest) {
    if (await digest !== document.integrity.digest) throw fail(MESSAGES.changed);
  }

  // ---- verifying from the file's own bytes ----------------------------------
  //
  // A saved file is the digest's text with white space between its tokens and
  // the other members around it. Taking that white space out of the bytes the
  // document was parsed from costs a fraction of serialising the notes again
  // and encoding the text, so `verify` tries it first when the caller has
  // those bytes. Only white space between tokens goes: a line break with the
  // indentation after it (a JSON string never holds a raw line break) and the
  // white space after a member name that starts a line.
  //
  // When the compacted file ends in the integrity member as written, and what
  // lies between its first `"notes":` and that member hashes to the stated
  // digest, that text is (SHA-256 resisting collisions) byte for byte what a
  // writer serialised, and the parsed document holds exactly its values:
  //  - the text is a whole serialisation, so it leaves the nesting depth as it
  //    found it, and the file having parsed, that `"notes":` names a member of
  //    the document itself; no later `notes` member can follow it;
  //  - nothing before it holds a backslash (no escaped member names) or the
  //    name "folders", so no other `notes` or `folders` value can count.
  // Serialising those values again gives the same text, so the answer is the
  // one the full check gives. Any other file (re-indented by hand, escapes
  // chosen differently, members moved, or changed) falls through to that
  // check, which decides.

  var LINE_FEED = 10;
  var CARRIAGE_RETURN = 13;
  var SPACE = 32;
  var TAB = 9;
  var NOTES_NAME = new TextEncoder().encode('"notes":');
  var FOLDERS_NAME = new TextEncoder().encode('"folders"');

  function isBlank(c) {
    return c === SPACE || c === TAB;
  }

  function matchesAt(bytes, at, pattern) {
    if (at + pattern.length > bytes.length) return false;
    for (var i = 0; i < pattern.length; i += 1) if (bytes[at + i] !== pattern[i]) return false;
    return true;
  }

  // Takes the white space described above out of the bytes, in place, and
  // returns their new length. Lines are found by the engine's own search and
  // moved whole; short ones byte by byte, which costs less than a call. In
  // place, because a fresh buffer the size of the file costs more to bring
  // into memory than all the rest of this work.
  function compactLines(src) {
    var n = src.length;
    var o = 0;
    var i = 0;
    for (;;) {
      var feed = src.indexOf(LINE_FEED, i);
      var end = feed < 0 ? n : feed;
      if (end > i && src[end - 1] === CARRIAGE_RETURN) end -= 1;
      if (src[i] === QUOTE) {
        var k = i + 1;
        while (k < end && src[k] !== QUOTE) k += src[k] === BACKSLASH ? 2 : 1;
        if (k + 1 < end && src[k + 1] === COLON) {
          for (var m = i; m <= k + 1; m += 1) src[o++] = src[m];
          i = k + 2;
          while (i < end && isBlank(src[i])) i += 1;
        }
      }
      if (end - i < 48) {
        for (var j = i; j < end; j += 1) src[o++] = src[j];
      } else {
        src.copyWithin(o, i, end);
        o += end - i;
      }
      if (feed < 0) return o;
      i = feed + 1;
      while (i < n && (isBlank(src[i]) || src[i] === CARRIAGE_RETURN)) i += 1;
    }
  }

  // The digest's text within the compacted file, or null where the file is
  // not laid out as written (see above).
  function writtenDigestText(source, integrity) {
    var text = source.subarray(0, compactLines(source));
    var tail = new TextEncoder().encode(JSON.stringify({ integrity: integrity }));
    tail[0] = COMMA;
    var tailStart = text.length - tail.length;
    if (tailStart < 0 || !matchesAt(text, tailStart, tail)) return null;
    for (var i = 0; i < tailStart; i += 1) {
      var c = text[i];
      if (c === BACKSLASH) return null;
      if (c !== QUOTE) continue;
      if (matchesAt(text, i, FOLDERS_NAME)) return null;
      if (!matchesAt(text, i, NOTES_NAME)) continue;
      var before = text[i - 1];
      if (before !== COMMA && before !== OPEN_OBJECT) return null;
      // The brackets of the record {notes, folders} in place of the commas around it.
      text[i - 1] = OPEN_OBJECT;
      text[tailStart] = CLOSE_OBJECT;
      return text.subarray(i - 1, tailStart + 1);
    }
    return null;
  }

  // `source`, when given, is the UTF-8 the document was parsed from, handed
  // over: its bytes are compacted in place and not kept.
  async function verify(document, source) {
    if (inspect(document) === DIGESTED) {
      var subtle = digestApi();
      if (!subtle) throw fail(MESSAGES.insecure);
      var written = source instanceof Uint8Array ? writtenDigestText(source, document.integrity) : null;
      if (!written || await sha256Hex(subtle, written) !== document.integrity.digest) {
        await checkDigest(document, sha256Hex(subtle, utf8(integrityText(document.notes, document.folders))));
      }
      return { verified: true, noteCount: document.notes.length };
    }
    return { verified: false, noteCount: document.notes.length };
  }

  var WRITTEN = ['format', 'version', 'exportedAt', 'author', 'notes', 'folders', 'integrity'];

  function hasWrittenShape(document) {
    var keys = Object.keys(document);
    if (typeof document.toJSON === 'function' || keys.length !== WRITTEN.length) return false;
    for (var i = 0; i < keys.length; i += 1) if (keys[i] !== WRITTEN[i]) return false;
    return true;
  }

  // Verifies like `verify` and also gives the document's compact JSON as
  // UTF-8 bytes, the payload of an encrypted backup. For a document of the
  // written shape the digest's text is encoded once, in its place.
  async function verifiedBytes(document) {
    var kind = inspect(document);
    var count = document.notes.length;
    if (kind === LEGACY) return { verified: false, noteCount: count, bytes: utf8(JSON.stringify(document)) };
    var subtle = digestApi();
    if (!subtle) throw fail(MESSAGES.insecure);
    var text = integrityText(document.notes, document.folders);
    var digest;
    var bytes;
    if (hasWrittenShape(document)) {
      var tailLength = new TextEncoder().encode(JSON.stringify({ integrity: document.integrity })).length;
      var layout = encodeAround(document, text, tailLength);
      digest = sha256Hex(subtle, layout.buffer.subarray(layout.start, layout.end));
      bytes = frame(layout, document.integrity);
    } else {
      digest = sha256Hex(subtle, utf8(text));
      digest.catch(function () {});
      bytes = utf8(JSON.stringify(document));
    }
    await checkDigest(document, digest);
    return { verified: true, noteCount: count, bytes: bytes };
  }

  var api = Object.freeze({
    create: create, createFile: createFile, createPayload: createPayload, verify: verify, verifiedBytes: verifiedBytes,
  });

  root.OrvaneBackup = api;
  if (typeof module === 'object' && module && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
