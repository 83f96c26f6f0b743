/*
 * Orvane Notepad — Word document (DOCX) reader.
 *
 * Reads the ZIP container through its central directory, inflates the two
 * parts it needs with the browser's own decompression stream, parses their XML
 * with the browser's XML parser and turns paragraphs, runs, hyperlinks and
 * tables into Markdown. Everything a file claims is checked against a bound
 * before it is trusted: sizes, offsets, entry counts, and the inflated length,
 * which is counted while it streams so a small entry that would expand without
 * end is stopped at the limit instead of being inflated whole.
 */
(function (root) {
  'use strict';

  var MAX_FILE = 10485760; // 10 MiB
  var MIN_FILE = 22; // one end-of-central-directory record
  var EOCD_SIZE = 22;
  var EOCD_WINDOW = 65557; // the record plus the largest comment
  var MAX_ENTRIES = 2000;
  var MAX_PART = 8388608; // 8 MiB, stated and inflated
  var MAX_BODY = 1048576; // characters
  var MAX_TITLE = 300;
  var DEFAULT_NAME = 'Imported Word document.docx';
  var DEFAULT_TITLE = 'Imported Word document';
  var WARNING = 'Images, footnotes, complex page layout and embedded objects are not imported.';

  // Deflate can expand about 1,032 times, so an input slice of 8 KiB yields at
  // most about 8 MiB before the count is checked again.
  var INFLATE_SLICE = 8192;
  // The page stays responsive: work gives way to other tasks this often.
  var SLICE_MS = 12;

  var SIG_EOCD = 0x06054b50;
  var SIG_CENTRAL = 0x02014b50;
  var SIG_LOCAL = 0x04034b50;

  var W = 'http://schemas.openxmlformats.org/wordprocessingml/2006/main';
  var R = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships';

  var PART_DOCUMENT = 'word/document.xml';
  var PART_RELS = 'word/_rels/document.xml.rels';
  var PART_TYPES = '[Content_Types].xml';

  var MSG = {
    tooLarge: 'DOCX exceeds the 10 MB import limit.',
    notWord: 'Not a valid Word document.',
    noDirectory: 'DOCX ZIP directory is missing.',
    unsupported: 'Unsupported or oversized DOCX archive.',
    badDirectory: 'Invalid DOCX ZIP directory.',
    badEntry: 'Corrupted DOCX ZIP entry.',
    encrypted: 'Encrypted DOCX documents are not supported.',
    partTooLarge: 'DOCX content exceeds safe limits.',
    badLocal: 'Corrupted DOCX entry header.',
    badData: 'Corrupted DOCX compressed content.',
    notStandard: 'Not a standard DOCX document.',
    noDocument: 'This file is missing required Word content.',
    noStream: 'This browser cannot decompress DOCX files. Use a recent Chrome, Edge, Firefox or Safari version.',
    noDeflateRaw: 'This browser does not support DOCX decompression. Try an up-to-date browser.',
    expands: 'DOCX content expands beyond the safe import limit.',
    method: 'Unsupported Word file compression method.',
    incomplete: 'DOCX contents are incomplete or exceed safe limits.',
    noXml: 'This platform does not support XML parsing.',
    malformed: 'The Word document contains malformed XML.',
    noBody: 'Word document body is missing.',
  };

  function fail(message) {
    throw new Error(message);
  }

  function noop() {}

  // ---- pacing -------------------------------------------------------------

  var clock = root.performance && typeof root.performance.now === 'function'
    ? function () { return root.performance.now(); }
    : function () { return Date.now(); };

  // One task boundary, queued behind the page's other tasks (timers, events)
  // so they all get their turn; a message channel is not throttled like
  // nested timers are.
  function nextTask() {
    if (typeof root.MessageChannel === 'function' && typeof root.document === 'object') {
      return new Promise(function (resolve) {
        var channel = new root.MessageChannel();
        channel.port1.onmessage = function () {
          channel.port1.close();
          resolve();
        };
        channel.port2.postMessage(null);
      });
    }
    return new Promise(function (resolve) { setTimeout(resolve, 0); });
  }

  // Gives way to the page once the current stretch of work has run SLICE_MS.
  function makePacer() {
    var since = clock();
    return function pace() {
      if (clock() - since < SLICE_MS) return null;
      return nextTask().then(function () { since = clock(); });
    };
  }

  // ---- container ----------------------------------------------------------

  function toBytes(bytes) {
    if (bytes instanceof Uint8Array) return bytes;
    if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes);
    if (ArrayBuffer.isView(bytes)) return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    if (Array.isArray(bytes)) {
      if (bytes.length > MAX_FILE) fail(MSG.tooLarge);
      return Uint8Array.from(bytes);
    }
    fail(MSG.notWord);
  }

  var nameDecoder = null;

  // The three parts the reader uses, each {method, compressedSize, size, data}
  // as the central directory states them, or null when absent.
  function readContainer(b) {
    var n = b.length;
    if (n > MAX_FILE) fail(MSG.tooLarge);
    if (n < MIN_FILE) fail(MSG.notWord);
    var view = new DataView(b.buffer, b.byteOffset, b.byteLength);
    var u16 = function (at) { return view.getUint16(at, true); };
    var u32 = function (at) { return view.getUint32(at, true); };

    var eocd = -1;
    var lowest = Math.max(0, n - EOCD_WINDOW);
    for (var p = n - EOCD_SIZE; p >= lowest; p--) {
      if (b[p] === 0x50 && b[p + 1] === 0x4b && u32(p) === SIG_EOCD && p + EOCD_SIZE + u16(p + 20) <= n) {
        eocd = p;
        break;
      }
    }
    if (eocd < 0) fail(MSG.noDirectory);

    var count = u16(eocd + 10);
    var dirSize = u32(eocd + 12);
    var dirOffset = u32(eocd + 16);
    if (count > MAX_ENTRIES || dirOffset === 0xffffffff || dirOffset + dirSize > eocd) fail(MSG.unsupported);

    if (!nameDecoder) nameDecoder = new TextDecoder('utf-8');
    var parts = { document: null, relationships: null, contentTypes: null };
    var pos = dirOffset;
    for (var k = 0; k < count; k++) {
      if (n - pos < 46 || u32(pos) !== SIG_CENTRAL) fail(MSG.badDirectory);
      var nameLength = u16(pos + 28);
      var next = pos + 46 + nameLength + u16(pos + 30) + u16(pos + 32);
      if (next > n) fail(MSG.badEntry);
      var name = nameDecoder.decode(b.subarray(pos + 46, pos + 46 + nameLength));
      var key = name === PART_DOCUMENT ? 'document'
        : name === PART_RELS ? 'relationships'
          : name === PART_TYPES ? 'contentTypes' : null;
      if (key) {
        if (u16(pos + 8) & 1) fail(MSG.encrypted);
        var compressedSize = u32(pos + 20);
        var size = u32(pos + 24);
        if (compressedSize > MAX_PART || size > MAX_PART) fail(MSG.partTooLarge);
        var local = u32(pos + 42);
        if (n - local < 30 || u32(local) !== SIG_LOCAL) fail(MSG.badLocal);
        var start = local + 30 + u16(local + 26) + u16(local + 28);
        if (start + compressedSize > n) fail(MSG.badData);
        // A copy, so a caller reusing its buffer cannot change what is inflated.
        parts[key] = { method: u16(pos + 10), compressedSize: compressedSize, size: size, data: b.slice(start, start + compressedSize) };
      }
      pos = next;
    }
    return parts;
  }

  // ---- inflating ----------------------------------------------------------

  // Bytes decoded at a time, between two chances for the page to take a turn.
  var DECODE_SLICE = 1048576;

  // The text of a part: inflated when deflated, decoded as UTF-8 as it
  // arrives (a byte-order mark dropped, bad sequences as U+FFFD), and checked
  // against the size the directory states.
  async function partText(part, pace) {
    // One decoder per part: it keeps state between the pieces it is given.
    var decoder = new TextDecoder('utf-8');
    var pieces = [];
    var total;
    if (part.method === 0) {
      total = part.data.length;
      if (total !== part.size) fail(MSG.incomplete);
      for (var at = 0; at < total; at += DECODE_SLICE) {
        pieces.push(decoder.decode(part.data.subarray(at, Math.min(at + DECODE_SLICE, total)), { stream: true }));
        var wait = pace();
        if (wait) await wait;
      }
    } else if (part.method === 8) {
      total = await inflateRaw(part.data, pace, function (chunk) {
        pieces.push(decoder.decode(chunk, { stream: true }));
      });
    } else {
      fail(MSG.method);
    }
    if (total !== part.size || total > MAX_PART) fail(MSG.incomplete);
    pieces.push(decoder.decode());
    return pieces.join('');
  }

  // Streams `data` through a raw-deflate decompressor in slices, handing each
  // piece of output to `take` and counting it as it arrives; stops as soon as
  // the count passes the part limit. Resolves to the number of bytes inflated.
  async function inflateRaw(data, pace, take) {
    var Stream = root.DecompressionStream;
    if (typeof Stream !== 'function') fail(MSG.noStream);
    var decompressor;
    try {
      decompressor = new Stream('deflate-raw');
    } catch (e) {
      fail(MSG.noDeflateRaw);
    }
    var offset = 0;
    // Pulled only when the decompressor wants more input, so no more than one
    // slice is ever inflated ahead of the count below.
    var source = new ReadableStream({
      pull: function (controller) {
        if (offset >= data.length) {
          controller.close();
          return;
        }
        var end = Math.min(offset + INFLATE_SLICE, data.length);
        controller.enqueue(data.subarray(offset, end));
        offset = end;
      },
    }, { highWaterMark: 0 });
    var reader = source.pipeThrough(decompressor).getReader();
    var total = 0;
    try {
      for (;;) {
        var step = await reader.read();
        if (step.done) break;
        total += step.value.byteLength;
        if (total > MAX_PART) {
          await reader.cancel().catch(noop);
          fail(MSG.expands);
        }
        take(step.value);
        var wait = pace();
        if (wait) await wait;
      }
    } finally {
      reader.releaseLock();
    }
    return total;
  }

  // ---- XML ----------------------------------------------------------------

  // The parser cannot be interrupted, so a large part is read in pieces of
  // whole nodes and put together, giving way to the page between pieces.
  // Pieces are sized by what they cost rather than by their length: the parser
  // makes a node for every tag, while text it only copies, so a piece is
  // measured in units of one tag or TEXT_PER_UNIT characters, and every call
  // is timed on the page's clock so that the next piece takes about PIECE_MS,
  // whatever the part holds and however busy the machine is.
  var PIECE_MS = 3;
  var TEXT_PER_UNIT = 128;
  var FIRST_PIECE = 256; // units
  var MIN_PIECE = 16;
  var MAX_PIECE = 8192;
  var CHAIN_SHARE = 4;
  // Element nesting accepted in a part (the common bound of XML parsers);
  // far beyond what word processors write.
  var MAX_XML_DEPTH = 256;

  var NAMESPACE_DECLARATION = /\sxmlns(?::[^\s=/>]+)?\s*=\s*(?:"[^"]*"|'[^']*')/g;

  function isNameEnd(c) {
    return c === 32 || c === 9 || c === 10 || c === 13 || c === 47 || c === 62;
  }

  // Parses `text` with the platform's XML parser into one document. The text
  // is cut only between nodes: a piece is a run of whole sibling nodes, parsed
  // inside copies of its ancestors' start tags (their namespace declarations
  // only) and moved into the element it belongs to. An element too large for
  // one piece is first made empty from its own start tag and filled piece by
  // piece. Every node passes through the parser in one of the pieces, and
  // every end tag is matched here, so a fault anywhere is reported as for a
  // parse of the whole. `pieceLength`, when given, fixes every piece at that
  // many characters instead (for tests: the result must not depend on it).
  async function parseXml(text, pace, pieceLength) {
    var Parser = root.DOMParser;
    if (typeof Parser !== 'function') fail(MSG.noXml);
    var parser = new Parser();
    var check = function (xml) {
      var parsed = parser.parseFromString(xml, 'application/xml');
      if (!parsed || !parsed.documentElement || parsed.getElementsByTagName('parsererror').length) fail(MSG.malformed);
      return parsed;
    };

    // A piece's size in units: tags count `tagUnit`, characters one in
    // `textPerUnit`. A fixed piece length counts characters alone.
    var fixed = pieceLength > 0;
    var tagUnit = fixed ? 0 : 1;
    var textPerUnit = fixed ? 1 : TEXT_PER_UNIT;
    var budget = fixed ? pieceLength : FIRST_PIECE; // units of the next piece
    var lastPerUnit = Infinity; // time per unit of the last piece

    var n = text.length;
    // The open elements, outermost first: qualified name, start tag bounds, the
    // tags read up to the end of the start tag, and for those already built
    // (index <= base) their node, wrapper tag and the units of the wrappers.
    var names = [];
    var tagStarts = [];
    var tagEnds = [];
    var tagsAfter = [];
    var nodes = [];
    var wraps = [];
    var chainLength = [];
    var chainUnits = [];
    var top = -1;
    var base = -1; // the innermost built element; pieces fill it
    var pieceStart = 0;
    var tags = 0; // tags read so far
    var pieceTags = 0; // tags read before pieceStart
    var doc = null;
    var rootEnd = -1;

    // Units of the text from pieceStart to `at`, all tags read so far in it.
    function units(at) {
      return tagUnit * (tags - pieceTags) + (at - pieceStart) / textPerUnit;
    }

    // The chain of wrappers is repeated in every piece: a piece is never
    // smaller than CHAIN_SHARE times the chain, so that the repetition adds
    // at most a fraction of that to the work.
    function floor() {
      return Math.max(MIN_PIECE, CHAIN_SHARE * chainUnits[base]);
    }

    function build(level, tagText) {
      wraps[level] = '<' + names[level] + (tagText.match(NAMESPACE_DECLARATION) || []).join('') + '>';
      chainLength[level] = (level ? chainLength[level - 1] : 0) + wraps[level].length;
      chainUnits[level] = tagUnit * 2 * (level + 1) + chainLength[level] / textPerUnit;
    }

    // Parses `xml` (of `pieceUnits` units) inside the wrappers of `level` and
    // moves its nodes into that element; then sizes the next piece by the time
    // this one took.
    function fill(level, xml, pieceUnits) {
      var started = clock();
      var close = '';
      for (var k = level; k >= 0; k--) close += '</' + names[k] + '>';
      var inner = check(wraps.slice(0, level + 1).join('') + xml + close).documentElement;
      for (var d = 0; d < level; d++) inner = inner.firstChild;
      // Moved as one fragment, so the element takes one insertion rather than
      // one per node.
      var range = inner.ownerDocument.createRange();
      range.selectNodeContents(inner);
      nodes[level].appendChild(range.extractContents());
      if (fixed) return;
      // Time per unit, the wrappers included; the next piece may at most
      // double. The lower of the last two readings counts, so that one piece
      // during which the page lost its core for a while does not shrink the
      // next ones; a stretch that is really slower shows in both.
      var measured = (clock() - started) / (pieceUnits + chainUnits[level]);
      var perUnit = lastPerUnit < measured ? lastPerUnit : measured;
      lastPerUnit = measured;
      var next = perUnit > 0 ? PIECE_MS / perUnit - chainUnits[level] : Infinity;
      budget = Math.min(next, 2 * budget, MAX_PIECE);
      budget = Math.max(budget, floor());
    }

    // Fills the element being filled with the text read since pieceStart, up to `at`.
    function fillTo(at) {
      fill(base, text.slice(pieceStart, at), units(at));
      pieceStart = at;
      pieceTags = tags;
    }

    // Builds the outermost open element that is not built yet: the siblings
    // before it, and it itself still empty.
    function descend() {
      var child = base + 1;
      fill(base, text.slice(pieceStart, tagEnds[child]) + '</' + names[child] + '>',
        tagUnit * (tagsAfter[child] - pieceTags + 1) + (tagEnds[child] - pieceStart) / textPerUnit);
      nodes[child] = nodes[base].lastChild;
      build(child, text.slice(tagStarts[child], tagEnds[child]));
      base = child;
      pieceStart = tagEnds[child];
      pieceTags = tagsAfter[child];
      if (!fixed) budget = Math.max(budget, floor());
    }

    // Where a long text may be cut near `at`: not inside a character or entity
    // reference, not between the halves of a surrogate pair or of CR LF, not
    // after "]" (which could hide a "]]>"). Returns `to` when there is no such place.
    function textCut(from, at, to) {
      var amp = text.lastIndexOf('&', at - 1);
      if (amp >= from) {
        var semi = text.indexOf(';', amp);
        if (semi < 0 || semi >= at) at = amp;
      }
      while (at > from) {
        var c = text.charCodeAt(at - 1);
        if (c !== 13 && c !== 93 && (c < 0xd800 || c > 0xdbff)) break;
        at--;
      }
      return at > from ? at : to;
    }

    function tagEnd(from) {
      for (var j = from; j < n; j++) {
        var c = text.charCodeAt(j);
        if (c === 62) return j;
        if (c === 34 || c === 39) {
          j = text.indexOf(c === 34 ? '"' : "'", j + 1);
          if (j < 0) break;
        } else if (c === 60) {
          break;
        }
      }
      return fail(MSG.malformed);
    }

    var pos = 0;
    while (pos < n) {
      var lt = text.indexOf('<', pos);
      if (lt < 0) break;
      while (top > base && units(lt) >= budget) {
        descend();
        var waitDown = pace();
        if (waitDown) await waitDown;
      }
      // A text too long for one piece, in the element being filled.
      if (top === base && top >= 0 && units(lt) >= budget) {
        if (pos > pieceStart) fillTo(pos);
        while ((lt - pieceStart) / textPerUnit >= budget) {
          fillTo(textCut(pieceStart, pieceStart + Math.ceil(budget * textPerUnit), lt));
          var waitText = pace();
          if (waitText) await waitText;
        }
      }
      var c1 = text.charCodeAt(lt + 1);
      var end;
      if (c1 === 33) { // <!
        // Package parts never declare a document type; one could declare
        // entities for the parser to expand or fetch, so it is refused.
        if (text.startsWith('<!--', lt)) end = text.indexOf('-->', lt + 4) + 3;
        else if (top >= 0 && text.startsWith('<![CDATA[', lt)) end = text.indexOf(']]>', lt + 9) + 3;
        else end = fail(MSG.malformed);
        if (end < 3) fail(MSG.malformed);
        tags++;
      } else if (c1 === 63) { // <?
        end = text.indexOf('?>', lt + 2) + 2;
        if (end < 2) fail(MSG.malformed);
        tags++;
      } else if (c1 === 47) { // </
        end = text.indexOf('>', lt);
        if (end < 0 || top < 0 || text.slice(lt + 2, end).replace(/[ \t\r\n]+$/, '') !== names[top]) fail(MSG.malformed);
        end++;
        if (top === base) {
          if (lt > pieceStart) fillTo(lt);
          base--;
          pieceStart = end;
          pieceTags = tags + 1;
        }
        tags++;
        top--;
        if (top < 0) {
          rootEnd = end;
          break;
        }
      } else {
        var nameEnd = lt + 1;
        while (nameEnd < n && !isNameEnd(text.charCodeAt(nameEnd))) nameEnd++;
        if (nameEnd === lt + 1) fail(MSG.malformed);
        end = tagEnd(nameEnd) + 1;
        var empty = text.charCodeAt(end - 2) === 47;
        var name = text.slice(lt + 1, nameEnd);
        tags++;
        if (top < 0) {
          // The root: parsed with everything before it, then filled.
          doc = check(text.slice(0, end) + (empty ? '' : '</' + name + '>'));
          if (empty) {
            rootEnd = end;
            break;
          }
          top = base = 0;
          names[0] = name;
          tagStarts[0] = lt;
          tagEnds[0] = end;
          tagsAfter[0] = tags;
          nodes[0] = doc.documentElement;
          build(0, text.slice(lt, end));
          pieceStart = end;
          pieceTags = tags;
          if (!fixed) budget = Math.max(budget, floor());
        } else if (top + 1 >= MAX_XML_DEPTH) {
          fail(MSG.malformed);
        } else if (!empty) {
          top++;
          names[top] = name;
          tagStarts[top] = lt;
          tagEnds[top] = end;
          tagsAfter[top] = tags;
        }
      }
      pos = end;
      if (top === base && top >= 0 && units(pos) >= budget) fillTo(pos);
      if ((tags & 1023) === 0 || pos === pieceStart) {
        var wait = pace();
        if (wait) await wait;
      }
    }
    if (!doc || rootEnd < 0) fail(MSG.malformed);
    // Only comments, processing instructions and white space may follow the
    // root; a declaration there is refused before the parser sees it.
    var rest = text.slice(rootEnd);
    if (/<!(?!--)/.test(rest)) fail(MSG.malformed);
    if (/\S/.test(rest)) check('<r/>' + rest);
    return doc;
  }

  // ---- Markdown -----------------------------------------------------------

  var SPECIAL = /[\\`*_{}[\]<>|]/g;
  var LINK_STRIP = /[()\\\s]/g;
  var WEB = /^https?:\/\//i;
  var HEADING = /^heading([1-6])$/i;

  function isW(node, name) {
    return node.localName === name && node.namespaceURI === W;
  }

  function childW(parent, name) {
    for (var c = parent.firstElementChild; c; c = c.nextElementSibling) if (isW(c, name)) return c;
    return null;
  }

  // A text of which only the first MAX_BODY characters can reach the result,
  // cut there. It keeps one further character when the first ones are all
  // white space and a later one is not, so a paragraph that has text stays
  // one that has text.
  function capText(text) {
    if (text.length <= MAX_BODY) return text;
    var head = text.slice(0, MAX_BODY);
    if (/\S/.test(head)) return head;
    var later = /\S/.exec(text);
    return later ? head + later[0] : head;
  }

  function runText(run) {
    var text = '';
    for (var c = run.firstElementChild; c; c = c.nextElementSibling) {
      if (c.namespaceURI !== W) continue;
      var name = c.localName;
      if (name === 't') text += c.textContent;
      else if (name === 'tab') text += '\t';
      else if (name === 'br' || name === 'cr') text += '\n';
    }
    if (!text) return '';
    text = capText(text).replace(SPECIAL, '\\$&');
    var props = childW(run, 'rPr');
    if (props) {
      if (childW(props, 'b')) text = '**' + text + '**';
      if (childW(props, 'i')) text = '*' + text + '*';
      if (childW(props, 'strike')) text = '~~' + text + '~~';
    }
    return text;
  }

  // Elements visited between two chances for the page to take a turn.
  var STEP = 256;

  // The Markdown of a document body. The readers are generators so that one
  // very large paragraph or table can be interrupted: each yields every STEP
  // elements, and the caller lets the page run when its time slice is used up.
  function bodyReader(links) {
    var steps = 0;

    function* inline(parent) {
      var text = '';
      var hasText = false;
      for (var c = parent.firstElementChild; c; c = c.nextElementSibling) {
        if (++steps >= STEP) {
          steps = 0;
          yield;
        }
        if (c.namespaceURI !== W) continue;
        var part = '';
        if (c.localName === 'r') {
          part = runText(c);
        } else if (c.localName === 'hyperlink') {
          part = yield* inline(c);
          var id = c.getAttributeNS(R, 'id');
          var target = id && Object.prototype.hasOwnProperty.call(links, id) ? links[id] : '';
          if (WEB.test(target)) part = '[' + part + '](' + target.replace(LINK_STRIP, '') + ')';
        }
        if (!part) continue;
        text += part;
        if (!hasText) hasText = /\S/.test(part);
        // Whatever follows would be cut off.
        if (hasText && text.length > MAX_BODY) break;
      }
      return capText(text);
    }

    function* paragraph(p) {
      var text = yield* inline(p);
      if (!/\S/.test(text)) return '';
      var props = childW(p, 'pPr');
      var styleElement = props && childW(props, 'pStyle');
      var style = styleElement ? styleElement.getAttributeNS(W, 'val') || '' : '';
      var heading = HEADING.exec(style);
      var prefix = '';
      if (heading) prefix = '#'.repeat(Math.min(Number(heading[1]), 3)) + ' ';
      else if (props && childW(props, 'numPr')) prefix = '- ';
      else if (style === 'ListBullet') prefix = '- ';
      else if (style === 'ListNumber') prefix = '1. ';
      return prefix + text;
    }

    function* table(tbl) {
      var rows = [];
      var width = 0;
      for (var tr = tbl.firstElementChild; tr; tr = tr.nextElementSibling) {
        if (!isW(tr, 'tr')) continue;
        var cells = [];
        for (var tc = tr.firstElementChild; tc; tc = tc.nextElementSibling) {
          if (!isW(tc, 'tc')) continue;
          var texts = [];
          for (var p = tc.firstElementChild; p; p = p.nextElementSibling) {
            if (++steps >= STEP) {
              steps = 0;
              yield;
            }
            if (!isW(p, 'p')) continue;
            var block = yield* paragraph(p);
            if (block) texts.push(block);
          }
          cells.push(texts.join(' ').replace(/\|/g, '\\|').replace(/\n/g, ' '));
        }
        if (cells.length > width) width = cells.length;
        rows.push(cells);
      }
      if (!rows.length) return '';
      var line = function (list) {
        var padded = [];
        for (var i = 0; i < width; i++) padded.push(list[i] ? list[i] : ' ');
        return '| ' + padded.join(' | ') + ' |';
      };
      var separator = [];
      for (var k = 0; k < width; k++) separator.push('---');
      var lines = [line(rows[0]), '| ' + separator.join(' | ') + ' |'];
      for (var r = 1; r < rows.length; r++) {
        if (++steps >= STEP) {
          steps = 0;
          yield;
        }
        lines.push(line(rows[r]));
      }
      return lines.join('\n');
    }

    return function* body(element) {
      var blocks = [];
      var length = 0;
      for (var c = element.firstElementChild; c; c = c.nextElementSibling) {
        if (++steps >= STEP) {
          steps = 0;
          yield;
        }
        if (c.namespaceURI !== W) continue;
        var block;
        if (c.localName === 'p') block = yield* paragraph(c);
        else if (c.localName === 'tbl') block = yield* table(c);
        else continue;
        blocks.push(block);
        // Whatever follows would be cut off.
        length += block.length + 2;
        if (length > MAX_BODY + 2) break;
      }
      var markdown = blocks.join('\n\n');
      return markdown.length > MAX_BODY ? markdown.slice(0, MAX_BODY) : markdown;
    };
  }

  // Runs a reader to its end, letting the page take a turn whenever the
  // current time slice is used up.
  async function run(reader, pace) {
    for (;;) {
      var step = reader.next();
      if (step.done) return step.value;
      var wait = pace();
      if (wait) await wait;
    }
  }

  // Visits the elements of a document in document order, the root first,
  // until `visit` returns true; resolves to that element or null. A generator
  // for run(): it gives way every STEP elements, so a huge part is not walked
  // in one stretch.
  function* findElement(doc, visit) {
    var walker = doc.createTreeWalker(doc.documentElement, 1); // elements only
    var steps = 0;
    for (var node = doc.documentElement; node; node = walker.nextNode()) {
      if (visit(node)) return node;
      if (++steps >= STEP) {
        steps = 0;
        yield;
      }
    }
    return null;
  }

  function* relationshipTargets(doc) {
    var links = Object.create(null);
    yield* findElement(doc, function (rel) {
      if (rel.localName !== 'Relationship') return false;
      var target = rel.getAttribute('Target') || '';
      if (rel.getAttribute('TargetMode') === 'External' && WEB.test(target)) links[rel.getAttribute('Id')] = target;
      return false;
    });
    return links;
  }

  function titleOf(fileName) {
    var title = String(fileName).replace(/\.docx$/i, '');
    if (title.length > MAX_TITLE) title = title.slice(0, MAX_TITLE);
    return title || DEFAULT_TITLE;
  }

  // ---- entry points -------------------------------------------------------

  // `options.pieceLength`, for tests, fixes the length of the pieces in which
  // the XML is parsed; the result never depends on it.
  async function parse(bytes, fileName, options) {
    var name = fileName === undefined || fileName === null ? DEFAULT_NAME : fileName;
    var pieceLength = options ? options.pieceLength : undefined;
    var parts = readContainer(toBytes(bytes));
    if (!parts.contentTypes) fail(MSG.notStandard);
    if (!parts.document) fail(MSG.noDocument);
    var pace = makePacer();
    var doc = await parseXml(await partText(parts.document, pace), pace, pieceLength);
    var body = await run(findElement(doc, function (element) { return isW(element, 'body'); }), pace);
    if (!body) fail(MSG.noBody);
    var links = Object.create(null);
    if (parts.relationships) {
      var rels = await parseXml(await partText(parts.relationships, pace), pace, pieceLength);
      links = await run(relationshipTargets(rels), pace);
    }
    var wait = pace();
    if (wait) await wait;
    return {
      title: titleOf(name),
      body: await run(bodyReader(links)(body), pace),
      warnings: [WARNING],
    };
  }

  // The container and inflation steps alone: the decoded text of the main
  // document part and of its relationships part (null when absent).
  async function readParts(bytes) {
    var parts = readContainer(toBytes(bytes));
    if (!parts.contentTypes) fail(MSG.notStandard);
    if (!parts.document) fail(MSG.noDocument);
    var pace = makePacer();
    var document = await partText(parts.document, pace);
    var relationships = parts.relationships ? await partText(parts.relationships, pace) : null;
    return { document: document, relationships: relationships };
  }

  var api = Object.freeze({ parse: parse, readParts: readParts });

  root.OrvaneDocxImport = api;
  if (typeof module === 'object' && module && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
