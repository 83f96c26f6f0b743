'use strict';
// The capture link the widget builds: where it points, how the payload is
// encoded, and the length limit of the text it carries.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { captureLink, MAX_SENT } = require('../../web/assets/widget.js');

const PREFIX = '#capture=';

function payloadOf(link) {
  const at = link.indexOf(PREFIX);
  assert.ok(at > 0, link);
  return JSON.parse(decodeURIComponent(link.slice(at + PREFIX.length)));
}

describe('the link', () => {
  it('is the editor page beside the widget, whatever query or fragment the widget page has', () => {
    for (const [widget, app] of [
      ['http://localhost:8787/widget/', 'http://localhost:8787/app/'],
      ['https://notes.example.org/widget/?embed=1#top', 'https://notes.example.org/app/'],
      ['https://host.example/tools/widget/', 'https://host.example/tools/app/'],
    ]) {
      const link = captureLink(widget, 'x');
      assert.equal(link.slice(0, link.indexOf(PREFIX)), app, widget);
    }
  });

  it('writes title and body in that order, encoded as by the component encoder, and never a url', () => {
    const text = 'Grüße "quoted" it\'s\r\nline two\n\t#hash %25 & ? / + ✓ 😀 (x) *!~';
    const link = captureLink('http://localhost:1/widget/', text);
    const encoded = link.slice(link.indexOf(PREFIX) + PREFIX.length);
    assert.equal(encoded, encodeURIComponent(JSON.stringify({ title: 'Quick note', body: text })));
    assert.match(encoded, /^[A-Za-z0-9\-_.!~*'()%]+$/, 'nothing outside the encoder\'s unreserved set is left bare');
    assert.deepEqual(Object.keys(payloadOf(link)), ['title', 'body']);
    assert.equal(payloadOf(link).body, text);
  });

  it('sends an empty draft as an empty body', () => {
    assert.deepEqual(payloadOf(captureLink('http://localhost:1/widget/', '')), { title: 'Quick note', body: '' });
  });
});

describe('the length limit of the sent text', () => {
  const body = (text) => payloadOf(captureLink('http://localhost:1/widget/', text)).body;
  it('keeps the first 15000 characters', () => {
    assert.equal(MAX_SENT, 15000);
    for (const [length, kept] of [[14999, 14999], [15000, 15000], [15001, 15000], [20000, 15000]]) {
      const text = 'abcdefghij'.repeat(2000).slice(0, length);
      assert.equal(body(text), text.slice(0, kept), `${length} characters`);
    }
  });

  it('never sends half of a character: a pair cut by the limit goes whole or not at all', () => {
    const before = 'x'.repeat(14999);
    assert.equal(body(before + '😀'), before, 'the pair would end one past the limit');
    assert.equal(body('x'.repeat(14998) + '😀y'), 'x'.repeat(14998) + '😀', 'the pair ends at the limit');
  });

  it('sends a lone surrogate of the draft as the replacement character instead of failing', () => {
    assert.equal(body('a\ud800b\udc00\udc00c'), 'a\ufffdb\ufffd\ufffdc');
    assert.equal(body('tail\ud83d'), 'tail\ufffd');
  });
});
