// The text of a Word document as the fixtures' references show it and as the
// importer's Markdown holds it, reduced to comparable words.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const FIX = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../fixtures');

// The words of a text in order, with the decorations each side adds removed:
// LibreOffice's list labels and indentation; the importer's heading and list
// prefixes, table bars, link targets, emphasis markers and escapes.
export function referenceWords(text) {
  return text.replace(/^\ufeff/, '').split('\n')
    .map((line) => line.trim().replace(/^(?:[•◦▪]|\d+\.|[a-z]\))\s+/, ''))
    .join(' ').split(/\s+/).filter(Boolean);
}

export function markdownWords(md) {
  return md.split('\n')
    .filter((line) => !/^\|(?: --- \|)+$/.test(line))
    .map((line) => {
      let s = line.replace(/^#{1,3} /, '').replace(/^(?:- |\d+\. )/, '');
      if (/^\| .* \|$/.test(s)) s = s.slice(2, -2).split(/(?<!\\) \| /).map((cell) => cell.replace(/\\\|/g, '|')).join(' ');
      return s
        .replace(/(?<!\\)\[((?:[^\]\\]|\\.)*)\]\([^)\s]*\)/g, '$1')
        .replace(/(?<!\\)(?:\*\*|\*|~~)/g, '')
        .replace(/\\([\\`*_{}[\]<>|])/g, '$1');
    })
    .join(' ').split(/\s+/).filter(Boolean);
}

// What LibreOffice's text shows and the importer leaves out by design:
// footnote numbers and both sides of tracked changes. [text in the
// reference, what the importer gives for it] per fixture.
export const REFERENCE_FIXES = {
  'lo-features-a': [['logbook1.', 'logbook.'], ['Second footnote here2.', 'Second footnote here.'],
    ['the team quickly collected twenty old samples.', 'the team collected samples.']],
  'lo-meeting-a': [],
  'js-features-a': [['Seeds1 and bulbs2.', 'Seeds and bulbs.'], ['We will definitely plant forty seedlings.', 'We will plant seedlings.']],
  'js-edge-a': [['Only inserted text in this paragraph\n', ''], ['Only deleted text in this paragraph\n', '']],
};

// The words a fixture's Word document should import as, from its reference text.
export function expectedWords(name) {
  let text = fs.readFileSync(path.join(FIX, `docx/${name}.txt`), 'utf8');
  for (const [from, to] of REFERENCE_FIXES[name] || []) {
    if (!text.includes(from)) throw new Error(`${name}.txt no longer holds ${JSON.stringify(from)}`);
    text = text.replace(from, to);
  }
  return referenceWords(text);
}
