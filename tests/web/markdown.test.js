'use strict';
// The note renderer, checked character for character against the markup the
// preview, the HTML export and the print view rely on.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { markdown, inlineMd, tableCells, safeUrl } = require('../../web/assets/app.js');

const EMPTY = '<p class="small-muted">Nothing to preview yet.</p>';
const link = (href, label) => `<a href="${href}" target="_blank" rel="noopener noreferrer">${label}</a>`;
const OPEN_BOX = '<input type="checkbox" disabled aria-label="Task" >';
const DONE_BOX = '<input type="checkbox" disabled aria-label="Task" checked>';

function table(cases, fn) {
  for (const [input, expected] of cases) {
    it(JSON.stringify(input), () => assert.deepEqual(fn(input), expected));
  }
}

describe('markdown: paragraphs, headings, rules and quotations', () => {
  table([
    ['hello', '<p>hello</p>'],
    ['a\nb', '<p>a</p><p>b</p>'],
    ['  indented', '<p>  indented</p>'],
    ['<b>hi</b>', '<p>&lt;b&gt;hi&lt;/b&gt;</p>'],
    ['# A', '<h1>A</h1>'],
    ['## B', '<h2>B</h2>'],
    ['### C', '<h3>C</h3>'],
    ['#### x', '<p>#### x</p>'],
    ['# ', '<p># </p>'],
    ['#\tTitle', '<h1>Title</h1>'],
    ['#  ', '<h1> </h1>'],
    ['## a  ', '<h2>a  </h2>'],
    ['#Title', '<p>#Title</p>'],
    [' # x', '<p> # x</p>'],
    ['## **b** <i>', '<h2><strong>b</strong> &lt;i&gt;</h2>'],
    ['---', '<hr>'],
    ['  -----  ', '<hr>'],
    ['--', '<p>--</p>'],
    ['***', '<p>***</p>'],
    ['___', '<p>___</p>'],
    ['> hi', '<blockquote>hi</blockquote>'],
    ['>', '<blockquote></blockquote>'],
    ['>  two', '<blockquote> two</blockquote>'],
    ['>>x', '<blockquote>&gt;x</blockquote>'],
    ['> a\n> b', '<blockquote>a</blockquote><blockquote>b</blockquote>'],
    [' > x', '<p> &gt; x</p>'],
    ['Title\n===', '<p>Title</p><p>===</p>'],
    ['    code?', '<p>    code?</p>'],
  ], markdown);
});

describe('markdown: lists and tasks', () => {
  table([
    ['- a\n1. b\n* c', '<ul><li>a</li></ul><ol><li>b</li></ol><ul><li>c</li></ul>'],
    ['- a\n+ b\n    * c', '<ul><li>a</li><li>b</li><li>c</li></ul>'],
    ['3. x\n  10. y', '<ol><li>x</li><li>y</li></ol>'],
    ['2024. A year', '<ol><li>A year</li></ol>'],
    ['1.x', '<p>1.x</p>'],
    ['- ', '<p>- </p>'],
    ['-  ', '<ul><li> </li></ul>'],
    ['-item', '<p>-item</p>'],
    ['- - -', '<ul><li>- -</li></ul>'],
    ['- a\n\n- b', '<ul><li>a</li></ul><ul><li>b</li></ul>'],
    ['- a\nb', '<ul><li>a</li></ul><p>b</p>'],
    ['- a\n# h', '<ul><li>a</li></ul><h1>h</h1>'],
    ['- **b** `c`', '<ul><li><strong>b</strong> <code>c</code></li></ul>'],
    ['- [x] done\n- [ ] todo\n1. [X] n',
      `<ul><li>${DONE_BOX} done</li><li>${OPEN_BOX} todo</li></ul><ol><li>${DONE_BOX} n</li></ol>`],
    ['- [x]', `<ul><li>${DONE_BOX} </li></ul>`],
    ['- [ ]    spaced', `<ul><li>${OPEN_BOX} spaced</li></ul>`],
    ['- [x]**b**', `<ul><li>${DONE_BOX} <strong>b</strong></li></ul>`],
    ['- [y] no', '<ul><li>[y] no</li></ul>'],
    ['- x [ ] later', '<ul><li>x [ ] later</li></ul>'],
  ], markdown);
});

describe('markdown: fenced code', () => {
  table([
    ['```js\na\n```', '<pre><code>a</code></pre>'],
    ['```\n<b>*x*</b> [a](http://x)\n```', '<pre><code>&lt;b&gt;*x*&lt;/b&gt; [a](http://x)</code></pre>'],
    ['```\n# h\n\n- l\n| a |\n|---|\n```', '<pre><code># h\n\n- l\n| a |\n|---|</code></pre>'],
    ['- item\n```js\n<one>\n  two', '<ul><li>item</li></ul><pre><code>&lt;one&gt;\n  two</code></pre>'],
    ['  ``` lang\nx\n```python', '<pre><code>x</code></pre>'],
    ['```\n```', '<pre><code></code></pre>'],
    ['```', '<pre><code></code></pre>'],
    ['```\n  keep  \n```\nafter', '<pre><code>  keep  </code></pre><p>after</p>'],
    ['``not a fence``', '<p>`<code>not a fence</code>`</p>'],
  ], markdown);
});

describe('markdown: tables', () => {
  const head = (...cells) => '<table><thead><tr>' + cells.map((c) => `<th>${c}</th>`).join('') + '</tr></thead><tbody>';
  const row = (...cells) => '<tr>' + cells.map((c) => `<td>${c}</td>`).join('') + '</tr>';
  const end = '</tbody></table>';
  table([
    ['| a | b |\n| - | - |\n| 1 | 2 | 3 |\n\nafter', head('a', 'b') + row('1', '2', '3') + end + '<p>after</p>'],
    ['| a | b |\nnot a separator', '<p>| a | b |</p><p>not a separator</p>'],
    ['| a |\n| |', head('a') + end],
    ['| a \\| b | c |\n|:--|--:|', head('a | b', 'c') + end],
    ['a \\| b', '<p>a \\| b</p>'],
    ['|h|\n|-|\n|r|\ntext', head('h') + row('r') + end + '<p>text</p>'],
    ['|a|b|\n|-|-|\n|1|\n|---|', head('a', 'b') + row('1') + row('---') + end],
    ['  | a |  \n  |-|  \n  | b |  ', head('a') + row('b') + end],
    ['|a|', '<p>|a|</p>'],
    ['||\n|-|', '<p>||</p><p>|-|</p>'],
    ['| **b** | [l](http://x) | <i> |\n|--|--|--|',
      head('<strong>b</strong>', link('http://x', 'l'), '&lt;i&gt;') + end],
    ['- a\n| x |\n| - |\n- b', '<ul><li>a</li></ul>' + head('x') + end + '<ul><li>b</li></ul>'],
    ['| x |\n| - |\n> q', head('x') + end + '<blockquote>q</blockquote>'],
    ['| x |\n|-x-|', '<p>| x |</p><p>|-x-|</p>'],
    ['| x |\n---', '<p>| x |</p><hr>'],
  ], markdown);
});

// Lines that once took time in the square of their length: every "[" (or
// every "[a](") started a search to the end of a label or address that never
// closed, and a bar run was split every way in search of a separator line.
describe('markdown: long lines of open links and bars', () => {
  const n = 40000;
  const cases = [
    ['"[" alone, many times', '['.repeat(n), '<p>' + '['.repeat(n) + '</p>'],
    ['the first "[" of a long run opens the link that closes at the end',
      '['.repeat(n) + 'a](http://x) b', '<p>' + link('http://x', '['.repeat(n - 1) + 'a') + ' b</p>'],
    ['"[a](" many times, never closed', '[a]('.repeat(n / 4), '<p>' + '[a]('.repeat(n / 4) + '</p>'],
    ['"[a](" many times and one ")": a single link whose address is the rest',
      '[a]('.repeat(n / 4) + ')', '<p>' + link('[a]('.repeat(n / 4 - 1), 'a') + '</p>'],
    ['an address cut by white space after a long run', '[a](' + 'b'.repeat(n) + ' c)',
      '<p>[a](' + 'b'.repeat(n) + ' c)</p>'],
    ['a long run of bars under a row, ending in a letter', '| a |\n' + '|'.repeat(n) + 'x',
      '<p>| a |</p><p>' + '|'.repeat(n) + 'x</p>'],
    ['a long separator line', '| a |\n|' + '-|'.repeat(n / 2) + '\n| b |',
      '<table><thead><tr><th>a</th></tr></thead><tbody><tr><td>b</td></tr></tbody></table>'],
  ];
  for (const [label, input, expected] of cases) {
    it(label, () => assert.equal(markdown(input), expected));
  }
});

describe('markdown: line breaks and empty bodies', () => {
  it('a body with Windows line breaks renders like the one with line feeds', () => {
    const body = '# T\n- a\n- b\n\n| x |\n|-|\n| 1 |\n```\nc\n```\ntext';
    assert.equal(markdown(body.replace(/\n/g, '\r\n')), markdown(body));
  });
  table([
    ['a\rb', '<p>a\rb</p>'],
    ['', EMPTY],
    ['\n\n  \t\n', EMPTY],
    ['\r\n', EMPTY],
    [null, EMPTY],
    [undefined, EMPTY],
  ], markdown);
});

describe('inlineMd', () => {
  table([
    ['"q\' & <x>', '&quot;q&#39; &amp; &lt;x&gt;'],
    ['***x***', '<strong><em>x</strong></em>'],
    ['**a** **b**', '<strong>a</strong> <strong>b</strong>'],
    ['*a*b*', '<em>a</em>b*'],
    ['**a *b* c**', '<strong>a <em>b</em> c</strong>'],
    ['*a **b** c*', '<em>a <strong>b</strong> c</em>'],
    ['a * b * c', 'a <em> b </em> c'],
    ['**open', '**open'],
    ['_no_ __no__', '_no_ __no__'],
    ['~~gone~~ ~~x', '<del>gone</del> ~~x'],
    ['~~a~~~~b~~', '<del>a</del><del>b</del>'],
    ['`**x**`', '<code><strong>x</strong></code>'],
    ['`a` and `b`', '<code>a</code> and <code>b</code>'],
    ['``', '``'],
    ['`<i>`', '<code>&lt;i&gt;</code>'],
    ['`[a](http://x)`', `<code>${link('http://x', 'a')}</code>`],
    ['[*a*](http://x)', link('http://x', '<em>a</em>')],
    ['![alt](http://x/y.png)', '!' + link('http://x/y.png', 'alt')],
    ['see https://example.org', 'see https://example.org'],
    ['\\*not\\*', '\\<em>not\\</em>'],
    ['[a](http://h/**x**)', link('http://h/<strong>x</strong>', 'a')],
  ], inlineMd);
});

describe('links', () => {
  table([
    ['[a](javascript:alert(1))', 'a (javascript:alert(1))'],
    ['[x](data:text/html,hi)', 'x (data:text/html,hi)'],
    ['[x](tel:123)', 'x (tel:123)'],
    ['[x](JaVaScRiPt:alert(1))', 'x (JaVaScRiPt:alert(1))'],
    ['[x](vbscript:msgbox)', 'x (vbscript:msgbox)'],
    ['[x](file:///etc/hosts)', 'x (file:///etc/hosts)'],
    ['[x](\u0001javascript:alert(1))', 'x (\u0001javascript:alert(1))'],
    ['[x](https://[bad)', 'x (https://[bad)'],
    ['[a](page?q=1&r=2)', link('page?q=1&amp;r=2', 'a')],
    ['[a](#top)', link('#top', 'a')],
    ['[a](notes.md)', link('notes.md', 'a')],
    ['[a](//example.org/x)', link('//example.org/x', 'a')],
    ['[m](MAILTO:me@example.org)', link('MAILTO:me@example.org', 'm')],
    ['[h](HTTPS://Example.org/A)', link('HTTPS://Example.org/A', 'h')],
    ['[e](&#106;avascript:alert(1))', link('&amp;#106;avascript:alert(1', 'e') + ')'],
    ['[q](http://x/"onmouseover=alert(1))', link('http://x/&amp;quot;onmouseover=alert(1', 'q') + ')'],
    ['[a](java\tscript:x)', '[a](java\tscript:x)'],
    ['[a](http://exa mple)', '[a](http://exa mple)'],
    ['[](http://x)', '[](http://x)'],
    ['[ a ](http://x)', link('http://x', ' a ')],
    ['[a] (http://x)', '[a] (http://x)'],
  ], inlineMd);

  it('safeUrl turns back only "&amp;" before checking and escapes the result again', () => {
    assert.equal(safeUrl('http://a/?x=1&amp;y=2'), 'http://a/?x=1&amp;y=2');
    assert.equal(safeUrl('&lt;x&gt;'), '&amp;lt;x&amp;gt;');
    assert.equal(safeUrl('javascript&amp;colon;alert(1)'), 'javascript&amp;colon;alert(1)');
    for (const refused of ['javascript:alert(1)', ' javascript:x', 'data:,x', 'blob:http://x/1', 'https://[', 'ftp://x/']) {
      assert.equal(safeUrl(refused), null, refused);
    }
  });
});

describe('tableCells', () => {
  table([
    ['| a | b |', ['a', 'b']],
    ['  |a|b|  ', ['a', 'b']],
    ['| a \\| b | c |', ['a | b', 'c']],
    ['| a \\\\ b \\x |', ['a \\\\ b \\x']],
    ['| x \\|', ['x \\']],
    ['a|b', ['a', 'b']],
    ['|a||b|', ['a', '', 'b']],
    ['| |', ['']],
    ['||', ['']],
    ['| <b> | *c* |', ['<b>', '*c*']],
  ], tableCells);
});
