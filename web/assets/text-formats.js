/*
 * Orvane Notepad — plain-text import adapters for CSV and RTF.
 *
 * Pure functions of a decoded text: CSV becomes a Markdown table, RTF its
 * readable text. Each reads its input once, front to back, and refuses input
 * beyond its limits with a sentence the import pipeline shows after the file
 * name. Nothing here touches the page.
 */
(function (root) {
  'use strict';

  var MAX_INPUT = 1048576; // characters (UTF-16 code units) of decoded text
  var MAX_CSV_ROWS = 501; // the header row and 500 data rows
  var MAX_CSV_COLUMNS = 30;
  var MAX_CSV_CELL = 10000; // characters of a cleaned cell
  var MAX_RTF_DEPTH = 60;
  var MAX_RTF_FALLBACK = 20;

  var MSG = {
    csvTooLong: 'CSV exceeds the 1 MiB import limit',
    csvColumns: 'CSV exceeds 30 columns',
    csvRows: 'CSV exceeds 500 data rows',
    csvQuote: 'CSV has an unclosed quoted field',
    csvEmpty: 'CSV is empty',
    rtfTooLong: 'RTF exceeds the 1 MiB import limit',
    rtfHeader: 'Not a valid RTF document',
    rtfDepth: 'RTF nesting is too deep',
    rtfClose: 'Invalid RTF nesting',
    rtfEscape: 'Invalid RTF escape',
    rtfOpen: 'Unclosed RTF group',
  };

  // ---- CSV ----------------------------------------------------------------

  var QUOTE = 34;
  var COMMA = 44;
  var LF = 10;
  var CR = 13;

  // Reads one record that holds a double quote, character by character, from
  // `p`. Returns its cells (null when it ends the text with nothing in it) and
  // where the next record starts.
  function readRecord(s, p) {
    var n = s.length;
    var row = [];
    var cell = '';
    var i = p;
    while (i < n) {
      var c = s.charCodeAt(i);
      if (c === QUOTE && cell === '') {
        // A quoted part: "" is one quote, a lone quote ends it.
        var from = i + 1;
        for (;;) {
          var q = s.indexOf('"', from);
          if (q === -1) throw new Error(MSG.csvQuote);
          if (s.charCodeAt(q + 1) === QUOTE) {
            cell += s.slice(from, q + 1);
            from = q + 2;
          } else {
            cell += s.slice(from, q);
            i = q + 1;
            break;
          }
        }
        continue;
      }
      if (c === COMMA) {
        row.push(cell);
        cell = '';
        i++;
        continue;
      }
      if (c === LF || c === CR) {
        row.push(cell);
        return { cells: row, next: i + (c === CR && s.charCodeAt(i + 1) === LF ? 2 : 1), ended: true };
      }
      // A run of ordinary characters; a quote inside a started cell is one of them.
      var start = i;
      i++;
      while (i < n) {
        c = s.charCodeAt(i);
        if (c === COMMA || c === LF || c === CR) break;
        i++;
      }
      cell += s.slice(start, i);
    }
    if (row.length || cell !== '') row.push(cell);
    return { cells: row.length ? row : null, next: n, ended: false };
  }

  // Reads the records of a CSV text in order, applying the row and column
  // limits. A line without a double quote is handed to `line` whole (its cells
  // are the pieces between its commas, so the caller can use the platform's
  // own string operations on it); a record with quotes is read by
  // readRecord and handed to `cells`. Both return the record's cell count.
  function readCsv(text, line, cells) {
    if (typeof text !== 'string' || text.length > MAX_INPUT) throw new Error(MSG.csvTooLong);
    var s = text.charCodeAt(0) === 0xfeff ? text.slice(1) : text;
    var n = s.length;
    var rows = 0;
    var p = 0;
    // Positions of the next quote, LF and CR at or after p; -1 when none is left.
    var quote = s.indexOf('"');
    var lf = s.indexOf('\n');
    var cr = s.indexOf('\r');
    while (p < n) {
      if (quote !== -1 && quote < p) quote = s.indexOf('"', p);
      if (lf !== -1 && lf < p) lf = s.indexOf('\n', p);
      if (cr !== -1 && cr < p) cr = s.indexOf('\r', p);
      var end = lf === -1 ? (cr === -1 ? n : cr) : (cr === -1 || lf < cr ? lf : cr);
      var count;
      var ended;
      if (quote === -1 || quote >= end) {
        count = line(s.slice(p, end));
        ended = end < n;
        p = end + (s.charCodeAt(end) === CR && s.charCodeAt(end + 1) === LF ? 2 : 1);
      } else {
        var record = readRecord(s, p);
        p = record.next;
        if (!record.cells) break;
        count = cells(record.cells);
        ended = record.ended;
      }
      // A row that ends with a line break is measured before it is counted;
      // the last one, at the end of the text, after.
      if (ended && count > MAX_CSV_COLUMNS) throw new Error(MSG.csvColumns);
      if (++rows > MAX_CSV_ROWS) throw new Error(MSG.csvRows);
      if (count > MAX_CSV_COLUMNS) throw new Error(MSG.csvColumns);
    }
    if (!rows) throw new Error(MSG.csvEmpty);
  }

  function csvRows(text) {
    var rows = [];
    readCsv(text, function (line) {
      var cells = line.split(',');
      rows.push(cells);
      return cells.length;
    }, function (cells) {
      rows.push(cells);
      return cells.length;
    });
    return rows;
  }

  // True for the characters that `\s` matches beyond ASCII.
  function isWideSpace(c) {
    return c === 0xa0 || c === 0x1680 || (c >= 0x2000 && c <= 0x200a) || c === 0x2028 || c === 0x2029
      || c === 0x202f || c === 0x205f || c === 0x3000 || c === 0xfeff;
  }

  // Matches a cell that needs cleaning: white space other than single spaces
  // between words, or a bar. Most cells need none.
  var UNTIDY_CELL = /[^\S ]|  |\||^ | $/;

  function isSpace(c) {
    return c === 32 || (c >= 9 && c <= 13) || (c >= 0xa0 && isWideSpace(c));
  }

  // Bars escaped; line breaks and every run of white space made one space;
  // trimmed; cut to the cell limit.
  function cleanCell(value) {
    if (value === undefined || value === '') return '';
    if (value.length <= MAX_CSV_CELL && !UNTIDY_CELL.test(value)) return value;
    return tidy(value);
  }

  // The clean-up itself, in one pass that copies runs of other characters.
  function tidy(value) {
    var out = '';
    var n = value.length;
    var runStart = 0;
    var space = false;
    for (var i = 0; i < n; i++) {
      var c = value.charCodeAt(i);
      if (c === 124) {
        out += (space && out ? ' ' : '') + value.slice(runStart, i) + '\\|';
        space = false;
        runStart = i + 1;
      } else if (isSpace(c)) {
        if (i > runStart) {
          out += (space && out ? ' ' : '') + value.slice(runStart, i);
          space = false;
        }
        space = true;
        runStart = i + 1;
      }
      if (out.length > MAX_CSV_CELL) break;
    }
    if (n > runStart) out += (space && out ? ' ' : '') + value.slice(runStart);
    return out.length > MAX_CSV_CELL ? out.slice(0, MAX_CSV_CELL) : out;
  }

  // The table text: the first row, the separator, the other rows, each row
  // padded with empty cells to the widest. `rows` holds each row's cleaned
  // cells already joined by " | ", `counts` its number of cells.
  function writeTable(rows, counts, width) {
    var lines = new Array(rows.length + 1);
    for (var r = 0; r < rows.length; r++) {
      // A missing cell is empty: " | " and nothing.
      var pad = counts[r] < width ? ' | '.repeat(width - counts[r]) : '';
      lines[r === 0 ? 0 : r + 1] = '| ' + rows[r] + pad + ' |';
    }
    lines[1] = '| ' + new Array(width).fill('---').join(' | ') + ' |';
    return lines.join('\n');
  }

  // The table cell by cell: every row read by csvRows, every cell cleaned on
  // its own. The reference that the faster reader below must always agree with.
  function csvTableByCell(text) {
    var rows = csvRows(text);
    var joined = new Array(rows.length);
    var counts = new Array(rows.length);
    var width = 0;
    for (var r = 0; r < rows.length; r++) {
      var cells = rows[r];
      for (var c = 0; c < cells.length; c++) cells[c] = cleanCell(cells[c]);
      joined[r] = cells.join(' | ');
      counts[r] = cells.length;
      if (cells.length > width) width = cells.length;
    }
    return writeTable(joined, counts, width);
  }

  // What makes the cell it stands in need cleaning, wherever it stands: a
  // bar, white space other than the plain space, two spaces in a row. The
  // single characters are found by the platform's string search. Two spaces
  // are found by running an expression over words and single spaces until it
  // stops at them (or at a space that ends the text, which ends a cell):
  // far faster than a search for "  ", which stops at every space. Its
  // backtracking holds one entry per word, a few MiB at most for the largest
  // text. The wide spaces can only be in text beyond Latin-1.
  var DOUBLE_SPACE = /[^ ]*(?: [^ ]+)*/y;
  var LOOSE = ['|', '\t', '\v', '\f', '\u00a0', DOUBLE_SPACE, /[\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000\ufeff]/g];
  var BEYOND_LATIN1 = /[^\x00-\xff]/;

  // The first position at or after `from` where one of `patterns` is found in
  // `s`; n when there is none. A pattern is a string, a global expression, or
  // a sticky one whose match runs up to the position. Queries must come in
  // ascending order: each pattern's last find is kept until a query passes
  // it, so each is searched for once through the text.
  function finder(s, patterns) {
    var n = s.length;
    var found = new Array(patterns.length).fill(-1);
    return function (from) {
      var first = n;
      for (var k = 0; k < patterns.length; k++) {
        if (found[k] < from) {
          var pattern = patterns[k];
          if (typeof pattern === 'string') {
            var at = s.indexOf(pattern, from);
            found[k] = at === -1 ? n : at;
          } else if (pattern.sticky) {
            pattern.lastIndex = from;
            pattern.test(s);
            found[k] = pattern.lastIndex;
          } else {
            pattern.lastIndex = from;
            var match = pattern.exec(s);
            found[k] = match ? match.index : n;
          }
        }
        if (found[k] < first) first = found[k];
      }
      return first;
    };
  }

  // " | " repeated for 0 to MAX_CSV_COLUMNS missing cells.
  var PADDING = [''];
  for (var missing = 1; missing <= MAX_CSV_COLUMNS; missing++) PADDING.push(PADDING[missing - 1] + ' | ');

  // The Markdown table of a CSV text without its byte-order mark, or null when
  // the text breaks a limit or holds a quote that does not start a cell: the
  // cell-by-cell reader then answers (with its error, where there is one).
  // One pass front to back, from one comma to the next. A cell in which no
  // search above found anything and that has no space at either end is
  // taken as it stands; quoted and untidy cells are cleaned first. Rows and
  // the table are built by concatenation, which the engine keeps as a tree
  // of pieces (the clean cells are views into the text) and copies once,
  // when the table is first read: measured, that is cheaper than replacing
  // commas in stretches of clean cells and joining an array of pieces. A
  // row's padding and closing bar follow once the width of the table is known.
  function csvTable(s) {
    var n = s.length;
    var looseFrom = finder(s, BEYOND_LATIN1.test(s) ? LOOSE : LOOSE.slice(0, -1));
    var loose = looseFrom(0); // the first mark at or after the current cell

    var rows = []; // each row's cells joined by " | "
    var counts = []; // each row's number of cells
    var width = 0;

    // Positions of the next quote, comma, LF and CR; kept until passed, -1
    // when there is none left.
    var quote = s.indexOf('"');
    var comma = s.indexOf(',');
    var lf = s.indexOf('\n');
    var cr = s.indexOf('\r');
    var p = 0;
    while (p < n) {
      // A quoted empty cell alone at the very end is no row.
      if (p === n - 2 && s.charCodeAt(p) === QUOTE && s.charCodeAt(p + 1) === QUOTE) break;
      if (counts.length === MAX_CSV_ROWS) return null;
      if (lf !== -1 && lf < p) lf = s.indexOf('\n', p);
      if (cr !== -1 && cr < p) cr = s.indexOf('\r', p);
      var end = lf === -1 ? (cr === -1 ? n : cr) : (cr === -1 || lf < cr ? lf : cr); // of the row
      var count = 0;
      var at = p; // where the current cell starts
      var row = '';
      for (;;) {
        if (count++ === MAX_CSV_COLUMNS) return null;
        if (quote !== -1 && quote < at) quote = s.indexOf('"', at);
        if (quote === at) {
          // A quoted cell: "" inside is one quote, a lone quote ends it.
          var close = s.indexOf('"', at + 1);
          if (close === -1) return null;
          var cell = s.slice(at + 1, close);
          while (s.charCodeAt(close + 1) === QUOTE) {
            var again = s.indexOf('"', close + 2);
            if (again === -1) return null;
            cell += s.slice(close + 1, again);
            close = again;
          }
          if (loose <= at) loose = looseFrom(at + 1);
          // A line break inside, or a space first or last, needs cleaning too.
          if (end < close || loose < close || cell.length > MAX_CSV_CELL
            || cell.charCodeAt(0) === 32 || cell.charCodeAt(cell.length - 1) === 32) {
            cell = tidy(cell);
          }
          row = count > 1 ? row + ' | ' + cell : cell;
          at = close + 1;
          quote = s.indexOf('"', at);
          if (end < at) {
            // The row went on past the line breaks inside the cell.
            if (lf !== -1 && lf < at) lf = s.indexOf('\n', at);
            if (cr !== -1 && cr < at) cr = s.indexOf('\r', at);
            end = lf === -1 ? (cr === -1 ? n : cr) : (cr === -1 || lf < cr ? lf : cr);
          }
          if (at === end) break;
          // Anything but a comma after the closing quote is left to the
          // cell-by-cell reader.
          if (s.charCodeAt(at) !== COMMA) return null;
          at++;
          continue;
        }
        if (comma !== -1 && comma < at) comma = s.indexOf(',', at);
        var to = comma === -1 || comma > end ? end : comma; // where the cell ends
        // A quote that does not start a cell is left to the cell-by-cell reader.
        if (quote !== -1 && quote < to) return null;
        var text = '';
        if (to > at) {
          text = s.slice(at, to);
          if (loose < at) loose = looseFrom(at);
          if (loose < to || to - at > MAX_CSV_CELL || s.charCodeAt(at) === 32 || s.charCodeAt(to - 1) === 32) {
            text = tidy(text);
          }
        }
        row = count > 1 ? row + ' | ' + text : text;
        if (to === end) break;
        at = to + 1;
      }
      rows.push(row);
      counts.push(count);
      if (count > width) width = count;
      p = end + (s.charCodeAt(end) === CR && s.charCodeAt(end + 1) === LF ? 2 : 1);
    }
    if (!rows.length) return null;
    // The separator line follows the first row.
    var table = '| ' + rows[0] + PADDING[width - counts[0]] + ' |\n| ' + new Array(width).fill('---').join(' | ') + ' |';
    for (var r = 1; r < rows.length; r++) table += '\n| ' + rows[r] + PADDING[width - counts[r]] + ' |';
    return table;
  }

  // The quick reader alone: the table, or null when it leaves the text to the
  // cell-by-cell reader.
  function csvTableQuick(text) {
    if (typeof text !== 'string' || text.length > MAX_INPUT) return null;
    var s = text.charCodeAt(0) === 0xfeff ? text.slice(1) : text;
    return s === '' ? null : csvTable(s);
  }

  function csvToMarkdown(text) {
    var table = csvTableQuick(text);
    return table === null ? csvTableByCell(text) : table;
  }

  // ---- RTF ----------------------------------------------------------------

  // Destinations whose content is never shown.
  var HIDDEN = Object.create(null);
  ['fonttbl', 'colortbl', 'stylesheet', 'info', 'pict', 'object', 'header', 'footer', 'headerl', 'headerr',
    'footerl', 'footerr', 'listtable', 'listoverridetable', 'generator', 'xmlopen', 'xmlattrname',
    'xmlattrvalue', 'datafield'].forEach(function (name) { HIDDEN[name] = true; });

  // windows-1252 bytes 0x80 to 0x9F as the WHATWG Encoding Standard maps them;
  // its five unassigned bytes stand for the control character of the same value.
  var CP1252_HIGH = [
    0x20ac, 0x81, 0x201a, 0x192, 0x201e, 0x2026, 0x2020, 0x2021, 0x2c6, 0x2030, 0x160, 0x2039, 0x152, 0x8d, 0x17d, 0x8f,
    0x90, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014, 0x2dc, 0x2122, 0x161, 0x203a, 0x153, 0x9d, 0x17e, 0x178,
  ];

  var BACKSLASH = 92;
  var OPEN = 123;
  var CLOSE = 125;

  function hexValue(c) {
    if (c >= 48 && c <= 57) return c - 48;
    if (c >= 65 && c <= 70) return c - 55;
    if (c >= 97 && c <= 102) return c - 87;
    return -1;
  }

  function isLetter(c) {
    return (c >= 65 && c <= 90) || (c >= 97 && c <= 122);
  }

  function isDigit(c) {
    return c >= 48 && c <= 57;
  }

  function rtfToText(text) {
    if (typeof text !== 'string' || text.length > MAX_INPUT) throw new Error(MSG.rtfTooLong);
    if (!/^\s*\{\\rtf[1-9]/.test(text)) throw new Error(MSG.rtfHeader);

    var n = text.length;
    var out = [];
    // The group stack, kept as parallel arrays; index 0 is the outer state.
    var skip = [false];
    var ucount = [1];
    var mark = [false];
    var depth = 0;
    var pending = 0; // fallback characters still to drop; not reset at group ends
    var i = 0;

    // "Show": only a group that does not skip adds text.
    function show(str) {
      if (!skip[depth]) out.push(str);
    }

    // Table cells end with a tab and rows with a line break, so the texts of
    // neighbouring cells never run together; a row drops its last cell's tab.
    function endRow() {
      if (skip[depth]) return;
      if (out.length && out[out.length - 1] === '\t') out[out.length - 1] = '\n';
      else out.push('\n');
    }

    while (i < n) {
      var c = text.charCodeAt(i);

      if (c === OPEN) {
        if (depth + 1 > MAX_RTF_DEPTH) throw new Error(MSG.rtfDepth);
        depth++;
        skip[depth] = skip[depth - 1];
        ucount[depth] = ucount[depth - 1];
        mark[depth] = false;
        i++;
        continue;
      }
      if (c === CLOSE) {
        if (depth === 0) throw new Error(MSG.rtfClose);
        depth--;
        i++;
        continue;
      }
      if (c !== BACKSLASH) {
        if (c === CR || c === LF) {
          i++;
          continue;
        }
        if (pending > 0) {
          pending--;
          i++;
          continue;
        }
        // A run of plain text up to the next special character or line break.
        var start = i;
        i++;
        while (i < n) {
          c = text.charCodeAt(i);
          if (c === BACKSLASH || c === OPEN || c === CLOSE || c === CR || c === LF) break;
          i++;
        }
        show(text.slice(start, i));
        continue;
      }

      // A backslash.
      if (i + 1 >= n) break;
      var next = text.charCodeAt(i + 1);

      if (next === BACKSLASH || next === OPEN || next === CLOSE) {
        if (pending > 0) pending--;
        else show(text.charAt(i + 1));
        i += 2;
        continue;
      }
      if (next === 39) { // \'hh
        var hi = i + 2 < n ? hexValue(text.charCodeAt(i + 2)) : -1;
        var lo = i + 3 < n ? hexValue(text.charCodeAt(i + 3)) : -1;
        if (hi < 0 || lo < 0) throw new Error(MSG.rtfEscape);
        var byte = hi * 16 + lo;
        if (pending > 0) pending--;
        else show(String.fromCharCode(byte >= 0x80 && byte < 0xa0 ? CP1252_HIGH[byte - 0x80] : byte));
        i += 4;
        continue;
      }
      if (next === 42) { // \*
        mark[depth] = true;
        i += 2;
        continue;
      }
      if (!isLetter(next)) {
        if (next === 126) show('\u00a0');
        else if (next === 45) show('\u00ad');
        else if (next === 95) show('\u2011');
        i += 2;
        continue;
      }

      // A control word: letters, an optional "-" and digits, one space.
      var nameStart = i + 1;
      var j = nameStart;
      while (j < n && isLetter(text.charCodeAt(j))) j++;
      var name = text.slice(nameStart, j);
      var negative = false;
      if (j < n && text.charCodeAt(j) === 45) {
        negative = true;
        j++;
      }
      var digitsStart = j;
      // The parameter is kept both modulo 65,536 (for \u) and clamped (for \uc),
      // so an absurdly long run of digits cannot overflow either.
      var mod = 0;
      var clamped = 0;
      while (j < n && isDigit(text.charCodeAt(j))) {
        var d = text.charCodeAt(j) - 48;
        mod = (mod * 10 + d) % 65536;
        if (clamped <= MAX_RTF_FALLBACK) clamped = clamped * 10 + d;
        j++;
      }
      var hasParam = j > digitsStart;
      if (j < n && text.charCodeAt(j) === 32) j++;
      i = j;

      if (HIDDEN[name] === true || mark[depth]) {
        skip[depth] = true;
        mark[depth] = false;
      }
      if (!hasParam) {
        if (name === 'par' || name === 'line') show('\n');
        else if (name === 'tab') show('\t');
        else if (name === 'cell' || name === 'nestcell') show('\t');
        else if (name === 'row' || name === 'nestrow') endRow();
        continue;
      }
      if (name === 'uc') {
        ucount[depth] = negative ? 0 : Math.min(clamped, MAX_RTF_FALLBACK);
      } else if (name === 'u') {
        show(String.fromCharCode(negative ? (65536 - mod) % 65536 : mod));
        pending = ucount[depth];
      } else if (name === 'par' || name === 'line') {
        show('\n');
      } else if (name === 'tab') {
        show('\t');
      }
    }

    if (depth > 0) throw new Error(MSG.rtfOpen);
    return out.join('').replace(/\n{3,}/g, '\n\n').trim();
  }

  var api = Object.freeze({
    csvRows: csvRows,
    csvToMarkdown: csvToMarkdown,
    // The two readers behind csvToMarkdown, open to tests that hold them to
    // the same results.
    csvTableQuick: csvTableQuick,
    csvTableByCell: csvTableByCell,
    rtfToText: rtfToText,
  });

  root.OrvaneTextFormats = api;
  if (typeof module === 'object' && module && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
