'use strict';
// Capture links as the editor reads them: the prefix, decoding and parsing,
// each member's default and limit, and the per-note limit of the result.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { readCapture } = require('../../web/assets/app.js');

const hashOf = (payload) => '#capture=' + encodeURIComponent(typeof payload === 'string' ? payload : JSON.stringify(payload));
const note = (title, body) => ({ kind: 'note', title, body });

describe('readCapture', () => {
  const cases = [
    ['no fragment', '', { kind: 'none' }],
    ['another fragment', '#top', { kind: 'none' }],
    ['another letter case', '#Capture=' + encodeURIComponent('{"title":"x"}'), { kind: 'none' }],
    ['broken percent-encoding', '#capture=%E0%A4%A', { kind: 'invalid' }],
    ['null', '#capture=null', { kind: 'invalid' }],
    ['cut JSON', '#capture=%7B%22title', { kind: 'invalid' }],
    ['nothing after the prefix', '#capture=', { kind: 'invalid' }],
    ['the widget\'s payload', hashOf({ title: 'Quick note', body: '' }), note('Quick note', '')],
    ['an empty title', hashOf({ title: '', body: 'b' }), note('Captured from browser', 'b')],
    ['falsy members', hashOf({ title: false, body: 0, url: null }), note('Captured from browser', '')],
    ['numbers become text', hashOf({ title: 42, body: 7, url: 1 }), note('42', '7\n\nSource: 1')],
    ['a title of 300 stays, 301 is cut', hashOf({ title: 'a'.repeat(301) }), note('a'.repeat(300), '')],
    ['a body of 20000 stays whole', hashOf({ body: 'b'.repeat(20000) }), note('Captured from browser', 'b'.repeat(20000))],
    ['a body of 20001 is cut, the source line is added whole', hashOf({ body: 'b'.repeat(20001), url: 'https://e.org/x' }),
      note('Captured from browser', 'b'.repeat(20000) + '\n\nSource: https://e.org/x')],
    ['members other than the three are ignored', hashOf('{"title":"T","extra":"x","__proto__":{"body":"inherited"}}'), note('T', '')],
    ['a string', hashOf('"text"'), note('Captured from browser', '')],
    ['an array', hashOf('["a","b"]'), note('Captured from browser', '')],
    ['raw, unencoded JSON as a browser hands it over', '#capture={%22title%22:%22raw%22}', note('raw', '')],
  ];
  for (const [name, hash, expected] of cases) {
    it(name, () => assert.deepEqual(readCapture(hash), expected));
  }

  it('refuses a capture whose note would pass the per-note limit, at the limit and one past', () => {
    const room = 1048576 - 'x'.length - '\n\nSource: '.length;
    assert.equal(readCapture(hashOf({ body: 'x', url: 'u'.repeat(room) })).body.length, 1048576);
    assert.deepEqual(readCapture(hashOf({ body: 'x', url: 'u'.repeat(room + 1) })), { kind: 'too-long' });
  });
});
