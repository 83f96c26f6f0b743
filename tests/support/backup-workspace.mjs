// Workspaces for the backup, encryption and restore tests: one small record
// with every kind of note the editor can hold, and sized note lists.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';
import { prng } from './prng.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const BASE = Date.UTC(2024, 4, 1, 9, 30);

function history(count, title) {
  return Array.from({ length: count }, (_, i) => ({
    at: BASE - (count - i) * 3600000,
    title: i % 4 === 0 ? `${title} (draft ${i})` : title,
    body: `Version ${i} of the text.\n\n- item ${i}\n- ✓ done`,
  }));
}

// Every member a note can carry, in both member orders the editor produces
// (start-up puts folder and tags first), with emoji, right-to-left text, lone
// surrogates, control characters, full histories, trashed and pinned notes,
// and a conflict copy from an earlier restore.
export function richWorkspace() {
  const notes = [
    {
      folder: 'Personal', tags: ['welcome', 'guide'],
      id: 'loaded-1', title: 'A better place for your ideas', body: '# Welcome\n\nPlain text with "quotes", a \\ backslash and a / slash.',
      pinned: true, starred: false, trashed: false, history: history(15, 'A better place for your ideas'),
      createdAt: BASE, updatedAt: BASE + 1000,
    },
    {
      id: 'emoji-2', title: '📝 Groceries 🍎', body: 'Family 👨‍👩‍👧‍👦, flag 🇳🇴, skin tone 👍🏽 and a variation ❤️.\n',
      folder: 'Ideas', tags: ['🍎', 'shopping'], pinned: false, starred: true, trashed: false,
      history: history(3, '📝 Groceries'), createdAt: BASE + 2000, updatedAt: BASE + 3000,
    },
    {
      id: 'rtl-3', title: 'שלום עולם – مرحبا بالعالم', body: '\u200fשורה ראשונה\n\u200fسطر ثان 123 ABC\n\u202bembedded\u202c',
      folder: 'עבודה', tags: ['עברית', 'عربي'], pinned: false, starred: false, trashed: false,
      history: [], createdAt: BASE + 4000, updatedAt: BASE + 5000,
    },
    {
      id: 'lone-4', title: 'Broken pairs', body: 'high \ud83d alone, low \ude00 alone, reversed \ude00\ud83d, pair \ud83d\ude00, end \ud800',
      folder: 'Work', tags: [], pinned: false, starred: false, trashed: true,
      history: history(15, 'Broken pairs'), createdAt: BASE + 6000, updatedAt: BASE + 7000,
    },
    {
      id: 'controls-5', title: 'Tabs\tand\u0001controls', body: 'NUL \u0000 BEL \u0007 BS \b FF \f CR \r LF \n DEL \u007f LS \u2028 PS \u2029 BOM \ufeff',
      folder: 'Work', tags: ['x'.repeat(60)], pinned: true, starred: true, trashed: true,
      history: history(1, 'Tabs'), createdAt: BASE + 8000, updatedAt: BASE + 9000,
    },
    {
      id: 'copy-6', title: 'A better place for your ideas', body: 'The version from an older backup.',
      folder: 'Personal', tags: ['welcome', 'recovered-copy'], pinned: false, starred: false, trashed: false,
      history: [], createdAt: BASE - 86400000, updatedAt: BASE - 86000000,
      recoverySourceId: 'loaded-1', recoveryTitle: 'A better place for your ideas',
    },
    {
      id: 'empty-7', title: '', body: '', folder: 'Personal', tags: [], pinned: false, starred: false, trashed: false,
      history: [], createdAt: BASE + 10000, updatedAt: BASE + 10000,
    },
  ];
  return { notes, folders: ['Personal', 'Work', 'Ideas', 'עבודה', 'Empty folder'] };
}

// `count` notes with bodies of about `size` characters, ids note-0, note-1 ...
export function sizedNotes(count, size = 40, seed = 1) {
  const rnd = prng(seed);
  const words = ['plan', 'note', 'idea', 'river', 'paper', 'signal', 'été', '日本', '🙂'];
  const notes = [];
  for (let i = 0; i < count; i += 1) {
    let body = '';
    while (body.length < size) body += words[Math.floor(rnd() * words.length)] + (rnd() < 0.1 ? '\n' : ' ');
    notes.push({
      id: `note-${i}`, title: `Note ${i}`, body: body.slice(0, size), folder: ['Personal', 'Work', 'Ideas'][i % 3],
      tags: i % 7 ? [] : ['weekly'], pinned: false, starred: i % 11 === 0, trashed: i % 13 === 0,
      history: [], createdAt: BASE + i, updatedAt: BASE + i,
    });
  }
  return notes;
}

// Runs a browser module in a fresh global scope that holds only `globals`
// (no crypto, no window): how the module behaves on a page without them.
export function loadIsolated(file, globals = {}) {
  const source = readFileSync(path.join(root, 'web/assets', file), 'utf8');
  const scope = vm.createContext({ TextEncoder, TextDecoder, atob, btoa, ...globals });
  vm.runInContext(source, scope, { filename: file });
  return scope;
}
