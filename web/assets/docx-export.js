/*
 * Orvane Notepad — Word (.docx) writer.
 *
 * Turns a note's title and Markdown body into a minimal WordprocessingML
 * package: seven XML parts in a ZIP archive of stored (uncompressed) entries,
 * built in memory without any library. The Markdown is read line by line with
 * a fixed set of paragraph styles; inline markers become formatted runs.
 * A pure function of its input and the device clock; touches no page element.
 */
(function (root) {
  'use strict';

  var DEFAULT_TITLE = 'Untitled note';
  var DEFAULT_AUTHOR = 'Orvane Dovek';
  var APPLICATION = 'Orvane Notepad';
  var TOO_LARGE = 'The note is too large to export as a Word document.';

  var NS_W = 'http://schemas.openxmlformats.org/wordprocessingml/2006/main';
  var NS_REL = 'http://schemas.openxmlformats.org/package/2006/relationships';
  var NS_TYPES = 'http://schemas.openxmlformats.org/package/2006/content-types';
  var REL_OFFICE = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships/';
  var DECL = '<?xml version="1.0" encoding="UTF-8"?>';
  var DECL_STANDALONE = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>';

  // ---- Text escaping --------------------------------------------------------
  //
  // The five XML-special characters become entities; then control characters
  // other than tab, line feed and carriage return are removed (XML 1.0 does
  // not allow them), and so are the two noncharacters U+FFFE and U+FFFF, which
  // would make the whole document unreadable.
  //
  // The body is escaped in two steps. Entities are written into the whole
  // body before it is read as Markdown: an entity ("&", a few letters, ";")
  // can neither complete nor break a match of any block or inline rule, so
  // every match comes out the same (only the quotation marker ">" is looked
  // for as "&gt;"). Control
  // characters are removed from each run's text after matching, because some
  // of them are white space to the rules; most bodies have none.

  var ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&apos;' };
  var ENTITY_CHARS = /[&<>"']/g;
  var HAS_ENTITY_CHAR = /[&<>"']/;
  var CONTROLS = /[\u0000-\u0008\u000B\u000C\u000E-\u001F\uFFFE\uFFFF]/g;
  var HAS_CONTROL = /[\u0000-\u0008\u000B\u000C\u000E-\u001F\uFFFE\uFFFF]/;

  function entity(ch) {
    return ENTITIES[ch];
  }

  function escapeEntities(text) {
    return HAS_ENTITY_CHAR.test(text) ? text.replace(ENTITY_CHARS, entity) : text;
  }

  function xmlText(value) {
    var text = escapeEntities(value === null || value === undefined ? '' : String(value));
    return HAS_CONTROL.test(text) ? text.replace(CONTROLS, '') : text;
  }

  // ---- Inline runs ------------------------------------------------------------
  //
  // The forms, in the order in which they win at one position:
  //   **text**  *text*  ~~text~~  `text`  [label](http(s)://address)
  // The inner text holds no line break and not the form's own marker; the
  // address holds neither ")" nor white space. The earliest position with a
  // match wins. The text is walked from marker to marker; each attempt looks
  // ahead only to the next marker of its kind, and a failed link attempt
  // rules out the positions it has shown cannot succeed, so a line of a
  // million "[" costs no more than one of letters.

  // Opening tags of a run up to its text, one per kind of run.
  var RUN_PLAIN = '<w:r><w:t xml:space="preserve">';
  var RUN_BOLD = '<w:r><w:rPr><w:b/></w:rPr><w:t xml:space="preserve">';
  var RUN_ITALIC = '<w:r><w:rPr><w:i/></w:rPr><w:t xml:space="preserve">';
  var RUN_STRIKE = '<w:r><w:rPr><w:strike/></w:rPr><w:t xml:space="preserve">';
  var RUN_CODE = '<w:r><w:rPr><w:rFonts w:ascii="Consolas" w:hAnsi="Consolas"/></w:rPr><w:t xml:space="preserve">';
  var RUN_END = '</w:t></w:r>';

  // The white space of regular expressions (\s), which ends a link address.
  function isSpace(code) {
    if (code <= 32) return code === 32 || (code >= 9 && code <= 13);
    if (code < 0xa0) return false;
    return code === 0xa0 || code === 0x1680 || (code >= 0x2000 && code <= 0x200a) || code === 0x2028
      || code === 0x2029 || code === 0x202f || code === 0x205f || code === 0x3000 || code === 0xfeff;
  }

  // `text` is escaped already; `controls` says whether it may hold control characters.
  function run(open, text, controls) {
    if (controls) text = text.replace(CONTROLS, '');
    return text ? open + text + RUN_END : '';
  }

  function nextBreak(text, from) {
    var lf = text.indexOf('\n', from);
    var cr = text.indexOf('\r', from);
    if (lf < 0) return cr < 0 ? text.length : cr;
    return cr < 0 || lf < cr ? lf : cr;
  }

  // `text` is escaped already. Only a title can hold line breaks (`breaks`);
  // a match never spans one.
  function runs(text, controls, breaks) {
    var star = text.indexOf('*');
    var tilde = text.indexOf('~');
    var tick = text.indexOf('`');
    var bracket = text.indexOf('[');
    if (star < 0 && tilde < 0 && tick < 0 && bracket < 0) return run(RUN_PLAIN, text, controls);

    var n = text.length;
    var out = '';
    var plainFrom = 0;
    var from = 0; // where the search for the next marker resumes
    var lineEnd = breaks ? -1 : n;
    var noLinkBefore = 0; // no position before this starts a link
    var badAddressFrom = -1; // an address starting in [badAddressFrom, badAddressTo] fails
    var badAddressTo = -1;
    for (;;) {
      if (star >= 0 && star < from) star = text.indexOf('*', from);
      if (tilde >= 0 && tilde < from) tilde = text.indexOf('~', from);
      if (tick >= 0 && tick < from) tick = text.indexOf('`', from);
      if (bracket >= 0 && bracket < Math.max(from, noLinkBefore)) bracket = text.indexOf('[', Math.max(from, noLinkBefore));
      var p = n;
      if (star >= 0) p = star;
      if (tilde >= 0 && tilde < p) p = tilde;
      if (tick >= 0 && tick < p) p = tick;
      if (bracket >= 0 && bracket < p) p = bracket;
      if (p === n) break;
      if (p > lineEnd) lineEnd = nextBreak(text, p);

      var c = text.charCodeAt(p);
      var q;
      var start = null;
      var inner = '';
      var end = 0;
      if (c === 42) { // *
        if (text.charCodeAt(p + 1) === 42) {
          q = text.indexOf('*', p + 2);
          if (q > p + 2 && q < lineEnd && text.charCodeAt(q + 1) === 42) {
            start = RUN_BOLD;
            inner = text.slice(p + 2, q);
            end = q + 2;
          }
        }
        if (start === null) {
          q = text.indexOf('*', p + 1);
          if (q > p + 1 && q < lineEnd) {
            start = RUN_ITALIC;
            inner = text.slice(p + 1, q);
            end = q + 1;
          }
        }
      } else if (c === 126) { // ~
        if (text.charCodeAt(p + 1) === 126) {
          q = text.indexOf('~', p + 2);
          if (q > p + 2 && q < lineEnd && text.charCodeAt(q + 1) === 126) {
            start = RUN_STRIKE;
            inner = text.slice(p + 2, q);
            end = q + 2;
          }
        }
      } else if (c === 96) { // `
        q = text.indexOf('`', p + 1);
        if (q > p + 1 && q < lineEnd) {
          start = RUN_CODE;
          inner = text.slice(p + 1, q);
          end = q + 1;
        }
      } else { // [
        q = text.indexOf(']', p + 1);
        if (q < 0 || q > lineEnd) {
          // No label closes before the line ends: no "[" before that starts a link.
          noLinkBefore = q < 0 ? n : lineEnd;
        } else if (q > p + 1) {
          // Every "[" up to this "]" shares the label's end, so shares the outcome.
          noLinkBefore = q;
          var at = q + 2;
          if (text.charCodeAt(q + 1) === 40 && text.startsWith('http', at)) {
            at += text.charCodeAt(at + 4) === 115 ? 5 : 4; // https or http
            if (text.startsWith('://', at)) {
              at += 3;
              var r = -1;
              if (at < badAddressFrom || at > badAddressTo) {
                r = at;
                while (r < n) {
                  var rc = text.charCodeAt(r);
                  if (rc === 41 || isSpace(rc)) break;
                  r++;
                }
                if (r === at || r === n || text.charCodeAt(r) !== 41) {
                  // Any address starting from here up to r stops at r as well.
                  badAddressFrom = at;
                  badAddressTo = r;
                  r = -1;
                }
              }
              if (r > 0) {
                start = RUN_PLAIN;
                inner = text.slice(p + 1, q) + ' (' + text.slice(q + 2, r) + ')';
                end = r + 1;
              }
            }
          }
        }
      }
      if (start === null) {
        from = p + 1;
      } else {
        out += run(RUN_PLAIN, text.slice(plainFrom, p), controls) + run(start, inner, controls);
        plainFrom = from = end;
      }
    }
    return out + run(RUN_PLAIN, text.slice(plainFrom), controls);
  }

  function paragraphStart(style) {
    return '<w:p><w:pPr><w:pStyle w:val="' + style + '"/></w:pPr>';
  }
  var P_NORMAL = paragraphStart('Normal');
  var P_CODE = paragraphStart('Code');
  var P_QUOTE = paragraphStart('Quote');
  var P_HEADING = [null, paragraphStart('Heading1'), paragraphStart('Heading2'), paragraphStart('Heading3')];
  var P_END = '</w:p>';

  function paragraph(start, text, controls) {
    return start + runs(text, controls, false) + P_END;
  }

  // ---- Tables -------------------------------------------------------------------

  var TABLE_ROW = /^\s*\|[\s\S]+\|\s*$/;
  // A separator line: optional white space, an optional "|", one or more of
  // "-", ":", white space and "|", an optional "|", optional white space. Every
  // part but the middle one is made of the middle one's characters, so this is
  // any non-empty line of those characters alone. Tested that way: as one
  // pattern, its overlapping quantifiers retried every split of a long run of
  // spaces, and a table row above such a line stalled the export.
  var NOT_SEPARATOR = /[^-:\s|]/;
  var TABLE_START = '<w:tbl><w:tblPr><w:tblBorders>'
    + '<w:top w:val="single" w:sz="4"/><w:left w:val="single" w:sz="4"/>'
    + '<w:bottom w:val="single" w:sz="4"/><w:right w:val="single" w:sz="4"/>'
    + '<w:insideH w:val="single" w:sz="4"/><w:insideV w:val="single" w:sz="4"/>'
    + '</w:tblBorders></w:tblPr>';

  function isSeparator(line) {
    return line.length > 0 && !NOT_SEPARATOR.test(line);
  }

  // Cells split at every "|" not preceded by a backslash; "\|" is a literal bar.
  function cells(line) {
    var text = line.trim();
    if (text.charAt(0) === '|') text = text.slice(1);
    if (text.charAt(text.length - 1) === '|') text = text.slice(0, -1);
    var out = [];
    var cell = '';
    var from = 0;
    var bar;
    while ((bar = text.indexOf('|', from)) >= 0) {
      if (bar > 0 && text.charCodeAt(bar - 1) === 92) {
        cell += text.slice(from, bar - 1) + '|';
      } else {
        out.push((cell + text.slice(from, bar)).trim());
        cell = '';
      }
      from = bar + 1;
    }
    out.push((cell + text.slice(from)).trim());
    return out;
  }

  function tableRow(line, header, controls) {
    var list = cells(line);
    var open = header ? '<w:tc><w:tcPr/><w:p><w:pPr><w:pStyle w:val="TableHeader"/></w:pPr>' : '<w:tc><w:tcPr/><w:p>';
    var out = '<w:tr>';
    for (var i = 0; i < list.length; i++) out += open + runs(list[i], controls, false) + '</w:p></w:tc>';
    return out + '</w:tr>';
  }

  // ---- Body blocks ----------------------------------------------------------------
  //
  // The XML is encoded as it is written, in pieces of about CHUNK characters:
  // one long string built of many small ones is slow to flatten and encode,
  // short ones are cheap.
  var CHUNK = 16384;
  //
  // The body arrives entity-escaped (see above): the quotation marker is "&gt;".

  var FENCE = /^\s*```/;
  var HEADING = /^(#{1,3})\s+([\s\S]+)$/;
  // A task item, else a bullet. A task's "[" can only follow the longest run of
  // white space, so trying it first at each length keeps the task rule ahead.
  var LIST_ITEM = /^\s*[-*+]\s+(?:\[([ xX])\]\s*([\s\S]*)|([\s\S]+))$/;
  var NUMBERED = /^\s*(\d+)\.\s+([\s\S]+)$/;
  var QUOTE = /^&gt;\s?([\s\S]*)$/;
  var RULE = /^\s*-{3,}\s*$/;
  var FIRST_VISIBLE = /\S/;
  var RULE_TEXT = '\u2500'.repeat(24);

  // The first character after leading white space decides which rules can
  // apply, so a plain line is not tried against every pattern.
  function firstVisible(line) {
    var code = line.charCodeAt(0);
    if (code > 32 && code < 127) return code;
    var at = line.search(FIRST_VISIBLE);
    return at < 0 ? 0 : line.charCodeAt(at);
  }

  // Writes the body's blocks after `head` and returns the text not yet
  // encoded; full pieces go to `chunks` on the way.
  function blocks(body, head, encoder, chunks) {
    var controls = HAS_CONTROL.test(body);
    var lines = escapeEntities(body.replace(/\r\n?/g, '\n')).split('\n');
    var out = head;
    var inCode = false;
    var code = [];
    var match;

    for (var i = 0; i < lines.length; i++) {
      if (out.length > CHUNK) {
        chunks.push(encoder.encode(out));
        out = '';
      }
      var line = lines[i];
      var first = firstVisible(line);
      if (first === 96 && FENCE.test(line)) { // `
        if (inCode) {
          for (var c = 0; c < code.length; c++) out += paragraph(P_CODE, code[c], controls);
          code = [];
        }
        inCode = !inCode;
        continue;
      }
      if (inCode) {
        code.push(line);
        continue;
      }
      if (first === 35 && (match = HEADING.exec(line))) { // #
        out += paragraph(P_HEADING[match[1].length], match[2], controls);
        continue;
      }
      if (first === 124 && TABLE_ROW.test(line) && i + 1 < lines.length && isSeparator(lines[i + 1])) { // |
        out += TABLE_START + tableRow(line, true, controls);
        i += 2;
        while (i < lines.length && TABLE_ROW.test(lines[i])) out += tableRow(lines[i++], false, controls);
        out += '</w:tbl>';
        i--; // the line that ended the table is read next
        continue;
      }
      if ((first === 45 || first === 42 || first === 43) && (match = LIST_ITEM.exec(line))) { // - * +
        if (match[3] !== undefined) out += paragraph(P_NORMAL, '\u2022 ' + match[3], controls);
        else out += paragraph(P_NORMAL, (match[1] === ' ' ? '\u2610 ' : '\u2611 ') + match[2], controls);
        continue;
      }
      if (first >= 48 && first <= 57 && (match = NUMBERED.exec(line))) { // 0-9
        out += paragraph(P_NORMAL, match[1] + '. ' + match[2], controls);
        continue;
      }
      if (line.charCodeAt(0) === 38 && (match = QUOTE.exec(line))) { // &gt;
        out += paragraph(P_QUOTE, match[1], controls);
        continue;
      }
      if (first === 45 && RULE.test(line)) { // -
        out += paragraph(P_NORMAL, RULE_TEXT, false);
        continue;
      }
      out += paragraph(P_NORMAL, line, controls);
    }
    // A fence that was never closed runs to the end.
    for (var k = 0; k < code.length; k++) out += paragraph(P_CODE, code[k], controls);
    return out;
  }

  function titleParagraph(title) {
    var escaped = escapeEntities(title);
    var breaks = escaped.indexOf('\n') >= 0 || escaped.indexOf('\r') >= 0;
    return paragraphStart('Title') + runs(escaped, HAS_CONTROL.test(escaped), breaks) + P_END;
  }

  // ---- Package parts ----------------------------------------------------------------

  var CONTENT_TYPES = DECL + '<Types xmlns="' + NS_TYPES + '">'
    + '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
    + '<Default Extension="xml" ContentType="application/xml"/>'
    + '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>'
    + '<Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/>'
    + '<Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>'
    + '<Override PartName="/docProps/app.xml" ContentType="application/vnd.openxmlformats-officedocument.extended-properties+xml"/>'
    + '</Types>';

  var PACKAGE_RELS = DECL + '<Relationships xmlns="' + NS_REL + '">'
    + '<Relationship Id="rId1" Type="' + REL_OFFICE + 'officeDocument" Target="word/document.xml"/>'
    + '<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" Target="docProps/core.xml"/>'
    + '<Relationship Id="rId3" Type="' + REL_OFFICE + 'extended-properties" Target="docProps/app.xml"/>'
    + '</Relationships>';

  var DOCUMENT_RELS = DECL + '<Relationships xmlns="' + NS_REL + '">'
    + '<Relationship Id="rId1" Type="' + REL_OFFICE + 'styles" Target="styles.xml"/>'
    + '</Relationships>';

  function headingStyle(level) {
    return '<w:style w:type="paragraph" w:styleId="Heading' + level + '"><w:name w:val="heading ' + level + '"/>'
      + '<w:basedOn w:val="Normal"/><w:pPr><w:keepNext/></w:pPr>'
      + '<w:rPr><w:b/><w:sz w:val="' + (38 - 5 * level) + '"/><w:color w:val="176E60"/></w:rPr></w:style>';
  }

  var STYLES = DECL_STANDALONE + '<w:styles xmlns:w="' + NS_W + '">'
    + '<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/>'
    + '<w:rPr><w:rFonts w:ascii="Aptos" w:hAnsi="Aptos"/><w:sz w:val="22"/></w:rPr>'
    + '<w:pPr><w:spacing w:after="130" w:line="310" w:lineRule="auto"/></w:pPr></w:style>'
    + '<w:style w:type="paragraph" w:styleId="Title"><w:name w:val="Title"/><w:basedOn w:val="Normal"/>'
    + '<w:rPr><w:b/><w:sz w:val="40"/><w:color w:val="173B45"/></w:rPr></w:style>'
    + headingStyle(1) + headingStyle(2) + headingStyle(3)
    + '<w:style w:type="paragraph" w:styleId="Code"><w:name w:val="Code"/><w:basedOn w:val="Normal"/>'
    + '<w:rPr><w:rFonts w:ascii="Consolas" w:hAnsi="Consolas"/><w:sz w:val="18"/></w:rPr></w:style>'
    + '<w:style w:type="paragraph" w:styleId="Quote"><w:name w:val="Quote"/><w:basedOn w:val="Normal"/>'
    + '<w:rPr><w:i/><w:color w:val="526778"/></w:rPr></w:style>'
    + '<w:style w:type="paragraph" w:styleId="TableHeader"><w:name w:val="TableHeader"/><w:basedOn w:val="Normal"/>'
    + '<w:rPr><w:b/></w:rPr></w:style>'
    + '</w:styles>';

  var APP_PROPS = DECL + '<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties">'
    + '<Application>' + APPLICATION + '</Application></Properties>';

  // A US Letter page in twentieths of a point.
  var SECTION = '<w:sectPr><w:pgSz w:w="12240" w:h="15840"/>'
    + '<w:pgMar w:top="1100" w:right="1120" w:bottom="1100" w:left="1120" w:header="708" w:footer="708" w:gutter="0"/>'
    + '</w:sectPr>';

  // The document part as a list of encoded pieces.
  function documentChunks(title, body, encoder) {
    var chunks = [];
    var head = DECL_STANDALONE + '<w:document xmlns:w="' + NS_W + '"><w:body>' + titleParagraph(title);
    var rest = blocks(body, head, encoder, chunks);
    chunks.push(encoder.encode(rest + SECTION + '</w:body></w:document>'));
    return chunks;
  }

  function coreXml(title, author, created) {
    return DECL + '<cp:coreProperties'
      + ' xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties"'
      + ' xmlns:dc="http://purl.org/dc/elements/1.1/"'
      + ' xmlns:dcterms="http://purl.org/dc/terms/"'
      + ' xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">'
      + '<dc:title>' + xmlText(title) + '</dc:title>'
      + '<dc:creator>' + xmlText(author) + '</dc:creator>'
      + '<dcterms:created xsi:type="dcterms:W3CDTF">' + created + '</dcterms:created>'
      + '</cp:coreProperties>';
  }

  // ---- ZIP archive --------------------------------------------------------------------

  var crcTable = null;

  function crc32(chunks) {
    if (!crcTable) {
      crcTable = new Int32Array(256);
      for (var n = 0; n < 256; n++) {
        var c = n;
        for (var k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
        crcTable[n] = c;
      }
    }
    var table = crcTable;
    var crc = -1;
    for (var j = 0; j < chunks.length; j++) {
      var bytes = chunks[j];
      for (var i = 0, len = bytes.length; i < len; i++) crc = table[(crc ^ bytes[i]) & 0xff] ^ (crc >>> 8);
    }
    return (crc ^ -1) >>> 0;
  }

  // Two-second resolution; years before 1980 cannot be written and count as 1980.
  function dosTime(date) {
    return (date.getHours() * 2048 + date.getMinutes() * 32 + Math.floor(date.getSeconds() / 2)) & 0xffff;
  }

  function dosDate(date) {
    var year = Math.max(date.getFullYear(), 1980);
    return ((year - 1980) * 512 + (date.getMonth() + 1) * 32 + date.getDate()) & 0xffff;
  }

  var LOCAL_HEADER = 30;
  var CENTRAL_HEADER = 46;
  var END_RECORD = 22;
  var UTF8_FLAG = 0x0800;
  var VERSION = 20;

  // `entries`: [name, list of encoded pieces of the data] in archive order.
  function zip(entries, date, encoder) {
    var time = dosTime(date);
    var day = dosDate(date);
    var items = [];
    var localSize = 0;
    var centralSize = 0;
    for (var i = 0; i < entries.length; i++) {
      var name = encoder.encode(entries[i][0]);
      var chunks = entries[i][1];
      var size = 0;
      for (var j = 0; j < chunks.length; j++) size += chunks[j].length;
      items.push({ name: name, chunks: chunks, size: size, crc: crc32(chunks), offset: localSize });
      localSize += LOCAL_HEADER + name.length + size;
      centralSize += CENTRAL_HEADER + name.length;
    }
    var total = localSize + centralSize + END_RECORD;
    // Sizes and offsets are 32-bit fields; the archive carries no ZIP64 records.
    if (total > 0xffffffff) throw new Error(TOO_LARGE);

    var out = new Uint8Array(total);
    var view = new DataView(out.buffer);
    var at = 0;
    var item;
    for (i = 0; i < items.length; i++) {
      item = items[i];
      view.setUint32(at, 0x04034b50, true);
      view.setUint16(at + 4, VERSION, true);
      view.setUint16(at + 6, UTF8_FLAG, true);
      view.setUint16(at + 8, 0, true); // stored
      view.setUint16(at + 10, time, true);
      view.setUint16(at + 12, day, true);
      view.setUint32(at + 14, item.crc, true);
      view.setUint32(at + 18, item.size, true);
      view.setUint32(at + 22, item.size, true);
      view.setUint16(at + 26, item.name.length, true);
      view.setUint16(at + 28, 0, true);
      out.set(item.name, at + LOCAL_HEADER);
      at += LOCAL_HEADER + item.name.length;
      for (j = 0; j < item.chunks.length; j++) {
        out.set(item.chunks[j], at);
        at += item.chunks[j].length;
      }
    }
    for (i = 0; i < items.length; i++) {
      item = items[i];
      view.setUint32(at, 0x02014b50, true);
      view.setUint16(at + 4, VERSION, true); // upper byte 0: MS-DOS attributes
      view.setUint16(at + 6, VERSION, true);
      view.setUint16(at + 8, UTF8_FLAG, true);
      view.setUint16(at + 10, 0, true);
      view.setUint16(at + 12, time, true);
      view.setUint16(at + 14, day, true);
      view.setUint32(at + 16, item.crc, true);
      view.setUint32(at + 20, item.size, true);
      view.setUint32(at + 24, item.size, true);
      view.setUint16(at + 28, item.name.length, true);
      // extra field, comment, disk number, internal and external attributes stay 0
      view.setUint32(at + 42, item.offset, true);
      out.set(item.name, at + CENTRAL_HEADER);
      at += CENTRAL_HEADER + item.name.length;
    }
    view.setUint32(at, 0x06054b50, true);
    view.setUint16(at + 8, items.length, true);
    view.setUint16(at + 10, items.length, true);
    view.setUint32(at + 12, centralSize, true);
    view.setUint32(at + 16, localSize, true);
    return out;
  }

  // ---- Entry point ----------------------------------------------------------------------

  function create(options) {
    var o = options === null || options === undefined ? {} : options;
    var title = o.title === undefined ? DEFAULT_TITLE : o.title;
    var body = o.body === undefined ? '' : o.body;
    var author = o.author === undefined ? DEFAULT_AUTHOR : o.author;
    title = title === null ? '' : String(title);
    body = body === null ? '' : String(body);

    var now = new Date(); // one reading for the DOS stamps and the creation time
    var created = now.toISOString();
    var encoder = new TextEncoder();
    var one = function (text) {
      return [encoder.encode(text)];
    };
    try {
      return zip([
        ['[Content_Types].xml', one(CONTENT_TYPES)],
        ['_rels/.rels', one(PACKAGE_RELS)],
        ['word/document.xml', documentChunks(title, body, encoder)],
        ['word/_rels/document.xml.rels', one(DOCUMENT_RELS)],
        ['word/styles.xml', one(STYLES)],
        ['docProps/core.xml', one(coreXml(title, author, created))],
        ['docProps/app.xml', one(APP_PROPS)],
      ], now, encoder);
    } catch (err) {
      // A body that outgrows the engine's longest string or largest buffer.
      if (err instanceof RangeError) throw new Error(TOO_LARGE);
      throw err;
    }
  }

  var api = Object.freeze({ create: create });

  root.OrvaneDocx = api;
  if (typeof module === 'object' && module && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
