// The formatting commands as a pure function: text + selection in, edit record out.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');

const F = require(path.join(__dirname, '../../web/assets/formatting.js'));

// Applies a result record the way the editor does, and returns the new text
// with the selection marked by [[ and ]].
function apply(value, from, to, kind) {
  const r = F.change(value, from, to, kind);
  const text = value.slice(0, r.replaceStart) + r.insert + value.slice(r.replaceEnd);
  assert.ok(r.selectionStart >= 0 && r.selectionStart <= r.selectionEnd && r.selectionEnd <= text.length,
    `selection ${r.selectionStart}-${r.selectionEnd} lies inside the new text`);
  return text.slice(0, r.selectionStart) + '[[' + text.slice(r.selectionStart, r.selectionEnd) + ']]' + text.slice(r.selectionEnd);
}

// Each case: the text with the selection marked by [[ ]], the command, the expected result marked the same way.
function sel(marked) {
  const from = marked.indexOf('[[');
  const to = marked.indexOf(']]') - 2;
  return { value: marked.replace('[[', '').replace(']]', ''), from, to };
}

const BT = '`';
const cases = [
  // wrapping commands: empty selection gets the placeholder, a selection is wrapped
  ['a[[]]bc', 'bold', 'a**[[bold text]]**bc'],
  ['x [[word]] y', 'italic', 'x *[[word]]* y'],
  ['[[]]', 'italic', '*[[italic text]]*'],
  ['[[f()]]', 'code', BT + '[[f()]]' + BT],
  ['[[]]', 'code', BT + '[[code]]' + BT],
  ['[[gone]]', 'strike', '~~[[gone]]~~'],
  ['[[]]', 'strike', '~~[[strikethrough]]~~'],
  ['[[x]]', 'codeblock', BT.repeat(3) + '\n[[x]]\n' + BT.repeat(3)],
  ['ab[[]]', 'codeblock', 'ab' + BT.repeat(3) + '\n[[Your code]]\n' + BT.repeat(3)],
  ['[[**x**]]', 'bold', '**[[**x**]]**'],
  // a selection spanning lines is wrapped as one piece
  ['[[a\nb]]', 'bold', '**[[a\nb]]**'],
  // link
  ['see [[site]]!', 'link', 'see [[[site]]](https://example.com)!'],
  ['[[]]', 'link', '[[[link text]]](https://example.com)'],
  // line commands
  ['Hel[[]]lo world', 'heading', '## [[Hello world]]'],
  ['## Title[[]]', 'heading', '## [[## Title]]'],
  ['[[a\n\nb]]', 'bullet', '- [[a\n\n- b]]'],
  ['[[\nb]]', 'bullet', '- [[List item\n- b]]'],
  ['x\n[[]]\ny', 'check', 'x\n- [ ] [[Task]]\ny'],
  ['x\n   [[]]\ny', 'check', 'x\n- [ ] [[Task]]\ny'],
  ['[[]]\nrest', 'quote', '> [[Your quotation]]\nrest'],
  ['[[a\n]]b', 'quote', '> [[a\n]]b'],
  ['o[[ne\ntw]]o\nthree', 'number', '1. [[one\n1. two]]\nthree'],
  ['  [[]]', 'number', '1. [[List item]]'],
  ['   x[[]]', 'bullet', '- [[   x]]'],
  ['a\n[[ \n ]]\nb', 'heading', 'a\n## [[Section heading]]\nb'],
  // a line of spaces inside a non-empty range counts as a line
  ['[[a\n  ]]', 'quote', '> [[a\n>   ]]'],
  // rule
  ['ab[[]]cd', 'rule', 'ab\n---\n[[]]cd'],
  ['[[]]cd', 'rule', '---\n[[]]cd'],
  ['ab\n[[]]cd', 'rule', 'ab\n---\n[[]]cd'],
  ['a[[bc]]d', 'rule', 'a\n---\n[[]]d'],
  // table replaces the selection and selects the first header
  ['x [[word]] y', 'table', 'x | [[Column A]] | Column B |\n| --- | --- |\n| Value 1 | Value 2 | y'],
];

test('every command over the selections that matter', () => {
  for (const [input, kind, expected] of cases) {
    const { value, from, to } = sel(input);
    assert.equal(apply(value, from, to, kind), expected, `${kind} on ${JSON.stringify(input)}`);
  }
});

test('the record replaces only the touched range', () => {
  assert.deepEqual(F.change('ab\ncd\nef', 4, 4, 'bullet'),
    { replaceStart: 3, replaceEnd: 5, insert: '- cd', selectionStart: 5, selectionEnd: 7 });
  assert.deepEqual(F.change('abc', 1, 2, 'bold'),
    { replaceStart: 1, replaceEnd: 2, insert: '**b**', selectionStart: 3, selectionEnd: 4 });
});

test('null, missing and non-text values count as text', () => {
  assert.equal(F.change(null, 0, 0, 'bold').insert, '**bold text**');
  assert.equal(F.change(undefined, 0, 0, 'bullet').insert, '- List item');
  assert.deepEqual(F.change(12345, 1, 3, 'code'), { replaceStart: 1, replaceEnd: 3, insert: '`23`', selectionStart: 2, selectionEnd: 4 });
});

test('a selection outside the text is refused with a RangeError', () => {
  const bad = [[2, 1], [-1, 0], [0, 4], [0.5, 1], [NaN, 1], ['0', 1], [0, undefined], [null, 0]];
  for (const [from, to] of bad) {
    assert.throws(() => F.change('abc', from, to, 'bold'),
      (e) => e instanceof RangeError && e.message === 'Invalid text selection', `selection ${from}-${to}`);
  }
  // the limits themselves are valid
  assert.equal(F.change('abc', 0, 3, 'bold').insert, '**abc**');
  assert.equal(F.change('abc', 3, 3, 'bold').replaceStart, 3);
});

test('an unknown command is refused with a plain Error', () => {
  for (const kind of ['underline', '', 'toString', '__proto__', 'constructor', undefined, 42, 'BOLD']) {
    assert.throws(() => F.change('abc', 0, 1, kind),
      (e) => e.constructor === Error && e.message === 'Unsupported formatting operation', `kind ${String(kind)}`);
  }
});

test('the module exposes one frozen operation', () => {
  assert.deepEqual(Object.keys(F), ['change']);
  assert.ok(Object.isFrozen(F));
});
