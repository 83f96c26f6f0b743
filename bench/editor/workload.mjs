// Deterministic Markdown and workspaces for the editor benchmarks.

import { prng } from '../../tests/support/prng.mjs';
import { DATABASE, putRecord } from '../../tests/support/stored-record.mjs';

const WORDS = ('idea note draft plan review budget meeting garden river window paper signal market story travel '
  + 'kitchen letter morning project summary question answer detail balance record memory season harbor').split(' ');

// Mixed Markdown of about `size` characters: headings, paragraphs with inline
// markup and links, lists, tasks, quotations, tables, fenced code and rules.
export function markdownText(size, seed = 1) {
  const rnd = prng(seed);
  const word = () => WORDS[Math.floor(rnd() * WORDS.length)];
  const words = (n) => Array.from({ length: n }, word).join(' ');
  const sentence = () => {
    const parts = [];
    const n = 6 + Math.floor(rnd() * 14);
    for (let i = 0; i < n; i++) {
      const r = rnd();
      if (r < 0.06) parts.push(`**${words(2)}**`);
      else if (r < 0.1) parts.push(`*${word()}*`);
      else if (r < 0.13) parts.push(`\`${word()}()\``);
      else if (r < 0.15) parts.push(`[${words(2)}](https://example.org/${word()}?q=${word()}&n=1)`);
      else if (r < 0.16) parts.push(`~~${word()}~~`);
      else parts.push(word());
    }
    return parts.join(' ') + '.';
  };
  const blocks = [];
  let length = 0;
  while (length < size) {
    const r = rnd();
    let block;
    if (r < 0.12) block = `${'#'.repeat(1 + Math.floor(rnd() * 3))} ${words(3)}`;
    else if (r < 0.5) block = `${sentence()} ${sentence()}`;
    else if (r < 0.62) block = Array.from({ length: 3 + Math.floor(rnd() * 4) }, () => `- ${sentence()}`).join('\n');
    else if (r < 0.7) block = Array.from({ length: 3 }, (_, i) => `${i + 1}. ${sentence()}`).join('\n');
    else if (r < 0.76) block = Array.from({ length: 3 }, () => `- [${rnd() < 0.5 ? 'x' : ' '}] ${words(4)}`).join('\n');
    else if (r < 0.82) block = `> ${sentence()}`;
    else if (r < 0.88) block = `| ${words(1)} | ${words(1)} | ${words(1)} |\n|---|:-:|--:|\n`
      + Array.from({ length: 4 }, () => `| ${words(2)} | **${word()}** | ${Math.floor(rnd() * 1000)} |`).join('\n');
    else if (r < 0.95) block = '```js\n' + Array.from({ length: 5 }, () => `const ${word()} = ${word()}(${word()}) < 3 && "${word()}";`).join('\n') + '\n```';
    else block = '---';
    blocks.push(block);
    length += block.length + 2;
  }
  return blocks.join('\n\n').slice(0, size);
}

// A stored workspace: `count` notes of a few hundred characters in several
// folders with labels, some pinned, starred or trashed, and one selected
// note with a body of `selectedSize` characters.
export function workspace(count, selectedSize, seed = 7) {
  const rnd = prng(seed);
  const folders = ['Personal', 'Work', 'Ideas', 'Archive'];
  const labels = ['draft', 'todo', 'reading', 'home', 'work', 'later', 'ref', 'travel'];
  const base = Date.UTC(2025, 0, 1);
  const notes = [];
  for (let i = 0; i < count; i++) {
    notes.push({
      id: `bench-${i}`,
      title: `${WORDS[i % WORDS.length]} ${i}`,
      body: markdownText(150 + Math.floor(rnd() * 450), seed + i),
      folder: folders[i % folders.length],
      tags: labels.filter(() => rnd() < 0.2),
      pinned: rnd() < 0.02, starred: rnd() < 0.05, trashed: rnd() < 0.03,
      history: [], createdAt: base + i * 60000, updatedAt: base + i * 90000,
    });
  }
  const target = notes[Math.floor(count / 2)];
  target.body = markdownText(selectedSize, 99);
  target.trashed = false;
  return {
    notes, folders, selected: target.id, filter: 'all', sort: 'recent', theme: 'light',
  };
}

// Stores `data` as the workspace in IndexedDB from a page of the same origin
// that does not start the editor, so the editor's first read finds it.
export async function seedWorkspace(page, origin, data) {
  await page.goto(origin + '/updates/release.json');
  await page.evaluate(putRecord, { db: DATABASE, key: DATABASE.key, text: JSON.stringify(data) });
}
