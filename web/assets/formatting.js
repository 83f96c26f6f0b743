/*
 * Orvane Notepad — Markdown formatting commands.
 *
 * A pure function of a text and a selection: `change` says which range of the
 * old text to replace, with what, and which selection to set afterwards. It
 * never looks at what is already there, so applying a command twice adds its
 * markers twice. The editor applies the result to its text area.
 */
(function (root) {
  'use strict';

  // The address the link command puts in; the renderer accepts it as a safe link.
  var LINK_PLACEHOLDER = 'https://example.com';

  var wrappers = {
    bold: { before: '**', after: '**', placeholder: 'bold text' },
    italic: { before: '*', after: '*', placeholder: 'italic text' },
    code: { before: '`', after: '`', placeholder: 'code' },
    strike: { before: '~~', after: '~~', placeholder: 'strikethrough' },
    codeblock: { before: '```\n', after: '\n```', placeholder: 'Your code' },
  };

  var lineModes = {
    heading: { prefix: '## ', placeholder: 'Section heading' },
    quote: { prefix: '> ', placeholder: 'Your quotation' },
    bullet: { prefix: '- ', placeholder: 'List item' },
    number: { prefix: '1. ', placeholder: 'List item' },
    check: { prefix: '- [ ] ', placeholder: 'Task' },
  };

  var TABLE_TEMPLATE = '| Column A | Column B |\n| --- | --- |\n| Value 1 | Value 2 |';

  function has(table, key) {
    return Object.prototype.hasOwnProperty.call(table, key);
  }

  function result(replaceStart, replaceEnd, insert, selectionStart, selectionEnd) {
    return {
      replaceStart: replaceStart,
      replaceEnd: replaceEnd,
      insert: insert,
      selectionStart: selectionStart,
      selectionEnd: selectionEnd,
    };
  }

  function wrap(from, to, chosen, command) {
    var content = chosen || command.placeholder;
    var start = from + command.before.length;
    return result(from, to, command.before + content + command.after, start, start + content.length);
  }

  function link(from, to, chosen) {
    var content = chosen || 'link text';
    return result(from, to, '[' + content + '](' + LINK_PLACEHOLDER + ')', from + 1, from + 1 + content.length);
  }

  function prefixLines(text, from, to, command) {
    var start = from === 0 ? 0 : text.lastIndexOf('\n', from - 1) + 1;
    var end = text.indexOf('\n', to);
    if (end === -1) end = text.length;
    // A selection that ends at the start of a line leaves that line alone.
    if (to > from && text.charAt(to - 1) === '\n') end = to;
    var old = text.slice(start, end);
    var empty = !/\S/.test(old);
    var source = empty ? command.placeholder : old;
    var insert = source.split('\n').map(function (line, index) {
      if (line !== '') return command.prefix + line;
      return index === 0 ? command.prefix + command.placeholder : '';
    }).join('\n');
    var selStart = start + command.prefix.length;
    var selEnd = empty ? selStart + command.placeholder.length : start + insert.length;
    return result(start, end, insert, selStart, selEnd);
  }

  function rule(text, from, to) {
    var insert = '---\n';
    if (from > 0 && text.charAt(from - 1) !== '\n') insert = '\n' + insert;
    return result(from, to, insert, from + insert.length, from + insert.length);
  }

  function table(from, to) {
    return result(from, to, TABLE_TEMPLATE, from + 2, from + 10);
  }

  function change(value, from, to, kind) {
    var text = value === null || value === undefined ? '' : String(value);
    if (!Number.isInteger(from) || !Number.isInteger(to) || from < 0 || from > to || to > text.length) {
      throw new RangeError('Invalid text selection');
    }
    var chosen = text.slice(from, to);
    var name = typeof kind === 'string' ? kind : '';
    if (has(wrappers, name)) return wrap(from, to, chosen, wrappers[name]);
    if (has(lineModes, name)) return prefixLines(text, from, to, lineModes[name]);
    if (name === 'link') return link(from, to, chosen);
    if (name === 'rule') return rule(text, from, to);
    if (name === 'table') return table(from, to);
    throw new Error('Unsupported formatting operation');
  }

  var api = Object.freeze({ change: change });

  root.OrvaneFormatting = api;
  if (typeof module === 'object' && module && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
