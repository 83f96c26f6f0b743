/*
 * Orvane Notepad — the editor's main script.
 *
 * One strict-mode function scope; nothing leaks to the window but the three
 * hooks published by boot. Sections follow the flow of data:
 *   1. Constants and state
 *   2. Shared helpers
 *   3. Persistence
 *   4. Markdown renderer
 *   5. Views
 *   6. Editor surface
 *   7. Preferences, line navigation and find
 *   8. Organisation commands
 *   9. Version history
 *  10. Wiring and keyboard
 *  11. Start-up
 */
(function () {
  'use strict';

  // ==== 1. Constants and state ==============================================

  const STORE = 'orvane-notepad-workspace-v1';
  const STORAGE_MODE_KEY = 'orvane-notepad-storage-mode';
  const EDITOR_PREFS_KEY = 'orvane-notepad-editor-prefs-v1';
  const MAX_HISTORY = 15;
  const HISTORY_INTERVAL = 3 * 60 * 1000;
  const MAX_HISTORY_CHARS = 2500000;

  const DB_NAME = 'orvane-notepad';
  const DB_VERSION = 1;
  const DB_OBJECT_STORE = 'data';
  const SAVE_DELAY = 200;
  const TOAST_DURATION = 2900;
  const DEFAULT_FOLDERS = ['Personal', 'Work', 'Ideas'];
  const AUTHOR_URL = 'https://www.orvanedovek.com/';
  const NO_STORAGE_MESSAGE = 'No writable storage. Export your notes immediately.';

  // The live workspace; boot replaces it before anything is drawn.
  let app = { notes: [], folders: DEFAULT_FOLDERS.slice(), selected: null, filter: 'all', sort: 'recent', theme: 'light' };
  let saveTimer = null;
  let writeQueue = Promise.resolve();
  let changeRevision = 0;
  let savedRevision = 0;
  let editorPrefs = { fontSize: 14, wrap: true, lineNumbers: false };
  let toastTimer = null;
  let mode = 'write';
  let currentFindIndex = 0;

  // Set when the database exists but could not be read at start-up: until a
  // later read shows it empty, saves must not replace what it may still hold.
  let databaseUnread = false;
  // Set once a retried read found a stored workspace this page never loaded.
  let databaseHeldElsewhere = false;

  // ==== 2. Shared helpers ===================================================

  function $(id) {
    return document.getElementById(id);
  }

  function now() {
    return Date.now();
  }

  function genId() {
    const c = typeof crypto !== 'undefined' ? crypto : null;
    const raw = c && typeof c.randomUUID === 'function'
      ? c.randomUUID()
      : 'note_' + now() + '_' + Math.random().toString(36).slice(2);
    return raw.replace(/[^A-Za-z0-9_-]/g, '');
  }

  const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

  function esc(value) {
    if (value === null || value === undefined) return '';
    return String(value).replace(/[&<>"']/g, (ch) => ESCAPES[ch]);
  }

  let dateFormat = null;
  // Local day -> label: the label names only the day, and thousands of notes share a few days.
  const dayLabels = new Map();

  // One formatter for the page: building one per call is what makes long note lists slow.
  function rawDate(ms) {
    const date = new Date(ms || now());
    // A stored time that is no date reads as the browser writes it instead of throwing.
    if (Number.isNaN(date.getTime())) return date.toLocaleDateString();
    const day = date.getFullYear() * 512 + date.getMonth() * 32 + date.getDate();
    let label = dayLabels.get(day);
    if (label === undefined) {
      if (!dateFormat) dateFormat = new Intl.DateTimeFormat(undefined, { month: 'short', day: 'numeric', year: 'numeric' });
      label = dateFormat.format(date);
      dayLabels.set(day, label);
    }
    return label;
  }

  function shortDate(ms) {
    const days = Math.floor((now() - (ms || 0)) / 86400000);
    if (days === 0) return 'Today';
    if (days === 1) return 'Yesterday';
    return rawDate(ms);
  }

  function selected() {
    return app.notes.find((note) => note.id === app.selected);
  }

  function plain(text) {
    if (text === null || text === undefined) return '';
    // Punctuation counts as white space, so one pass turns every mixed run into one space.
    return String(text).replace(/[#*_`~>[\]()|\s]+/g, ' ').trim();
  }

  // Code units below 128 that plain() turns into spaces.
  const PLAIN_BREAKS = new Uint8Array(128);
  for (const ch of '#*_`~>[]()|\t\n\v\f\r ') PLAIN_BREAKS[ch.charCodeAt(0)] = 1;

  // Whether plain() turns this code unit into a space: its punctuation and
  // every white-space character of a regular expression's \s.
  function isPlainBreak(code) {
    if (code < 128) return PLAIN_BREAKS[code] === 1;
    return code === 0xa0 || code === 0x1680 || (code >= 0x2000 && code <= 0x200a) || code === 0x2028
      || code === 0x2029 || code === 0x202f || code === 0x205f || code === 0x3000 || code === 0xfeff;
  }

  function count(text) {
    if (text === null || text === undefined) return 0;
    const words = String(text).match(/\S+/g);
    return words ? words.length : 0;
  }

  function toast(message) {
    const el = $('toast');
    if (!el) return;
    el.textContent = message;
    el.classList.add('visible');
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => {
      toastTimer = null;
      el.classList.remove('visible');
    }, TOAST_DURATION);
  }

  function clamp(value, max) {
    return String(value || '').slice(0, max);
  }

  function starterNote(title, body, folder, tags) {
    const t = now();
    return {
      id: genId(), title: title, body: body, folder: folder, tags: tags,
      pinned: false, starred: false, trashed: false, history: [], createdAt: t, updatedAt: t,
    };
  }

  const WELCOME_BODY = [
    '# Welcome to Orvane Notepad',
    '',
    'Your creative space begins here. Every note saves automatically to this device.',
    '',
    '## Make your writing your own',
    '',
    '- Write in **Markdown** with live preview.',
    '- Create folders, add labels and pin important notes.',
    '- Search your entire workspace in an instant.',
    '- Export your work whenever you like.',
    '',
    '## A thought for today',
    '',
    '> The smallest idea can become something remarkable when you give it room to grow.',
    '',
    'Try the **Split** button above to see your text and its preview together.',
    '',
    '---',
    '',
    'Created by **Orvane Dovek**  ',
    '[Author website](' + AUTHOR_URL + ')',
  ].join('\n');

  function defaultApp() {
    const welcome = starterNote('A better place for your ideas', WELCOME_BODY, 'Personal', ['welcome', 'guide']);
    welcome.pinned = true;
    return {
      notes: [welcome], folders: DEFAULT_FOLDERS.slice(), selected: welcome.id,
      filter: 'all', sort: 'recent', theme: 'light',
    };
  }

  // ==== 3. Persistence ======================================================

  function setBadge(text) {
    const badge = $('saveBadge');
    if (badge) badge.textContent = text;
  }

  // A burst of changes is written once, SAVE_DELAY after the last of them.
  function persist() {
    changeRevision += 1;
    clearTimeout(saveTimer);
    saveTimer = setTimeout(() => {
      saveTimer = null;
      flushSave().catch(() => {});
    }, SAVE_DELAY);
  }

  function markNote(note) {
    if (!note) return;
    note.updatedAt = now();
    persist();
    setBadge('● Saving...');
  }

  // Records and lists are copied so later edits cannot change a write in
  // flight; history lists are only ever replaced, never mutated, so they are shared.
  function snapshot() {
    const copy = Object.assign({}, app);
    copy.notes = app.notes.map((note) => {
      const n = Object.assign({}, note);
      if (Array.isArray(note.tags)) n.tags = note.tags.slice();
      return n;
    });
    if (Array.isArray(app.folders)) copy.folders = app.folders.slice();
    return copy;
  }

  function flushSave() {
    clearTimeout(saveTimer);
    saveTimer = null;
    const revision = changeRevision;
    const data = snapshot();
    const write = writeQueue.catch(() => {}).then(() => writeStore(data)).then(() => {
      savedRevision = revision;
      if (changeRevision === revision) setBadge('✓ Saved on this device');
    }, (err) => {
      setBadge('⚠ Save failed');
      toast('Could not save. Export a backup immediately.');
      throw err;
    });
    writeQueue = write;
    return write;
  }

  function storageMode() {
    try {
      return localStorage.getItem(STORAGE_MODE_KEY);
    } catch (e) {
      return null;
    }
  }

  function readLocal() {
    try {
      const text = localStorage.getItem(STORE);
      return text === null ? null : JSON.parse(text);
    } catch (e) {
      return null;
    }
  }

  function openDB() {
    return new Promise((resolve, reject) => {
      let factory = null;
      try {
        factory = window.indexedDB;
      } catch (e) {
        factory = null;
      }
      if (!factory) {
        reject(new Error('IndexedDB unavailable'));
        return;
      }
      const request = factory.open(DB_NAME, DB_VERSION);
      request.onupgradeneeded = () => {
        const db = request.result;
        if (!db.objectStoreNames.contains(DB_OBJECT_STORE)) db.createObjectStore(DB_OBJECT_STORE);
      };
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error || new Error('IndexedDB could not be opened'));
    });
  }

  // One connection per transaction, closed whatever the outcome.
  async function withStore(txMode, work) {
    const db = await openDB();
    try {
      return await new Promise((resolve, reject) => {
        const tx = db.transaction(DB_OBJECT_STORE, txMode);
        let result;
        tx.oncomplete = () => resolve(result);
        tx.onerror = () => reject(tx.error || new Error('Storage transaction aborted'));
        tx.onabort = () => reject(tx.error || new Error('Storage transaction aborted'));
        const request = work(tx.objectStore(DB_OBJECT_STORE));
        request.onsuccess = () => { result = request.result; };
      });
    } finally {
      db.close();
    }
  }

  function databaseGet() {
    return withStore('readonly', (store) => store.get(STORE));
  }

  function databasePut(data) {
    return withStore('readwrite', (store) => store.put(data, STORE));
  }

  function writeLocal(data, setMode) {
    try {
      localStorage.setItem(STORE, JSON.stringify(data));
      if (setMode) localStorage.setItem(STORAGE_MODE_KEY, 'local');
    } catch (e) {
      throw new Error(NO_STORAGE_MESSAGE);
    }
  }

  async function writeStore(data) {
    if (storageMode() !== 'local') {
      if (databaseUnread && !databaseHeldElsewhere) {
        // Read again before the first write: an empty database may be written,
        // one that holds a workspace this page never loaded must not be replaced.
        try {
          if ((await databaseGet()) === undefined) {
            databaseUnread = false;
          } else {
            databaseHeldElsewhere = true;
            toast('Your stored notes can be read again. Reload the app to open them.');
          }
        } catch (e) {
          // Still unreadable; try again at the next save.
        }
      }
      if (databaseUnread) {
        // The page stays out of local mode, so the next start tries the database first.
        writeLocal(data, false);
        return;
      }
      try {
        await databasePut(data);
        return;
      } catch (e) {
        // Fall through to localStorage without a message: the work is still stored.
      }
    }
    writeLocal(data, true);
  }

  async function readStore() {
    if (storageMode() === 'local') {
      const local = readLocal();
      if (local) return local;
    }
    let stored;
    try {
      stored = await databaseGet();
    } catch (e) {
      if (databaseExists()) databaseUnread = true;
      return readLocal();
    }
    return stored === undefined ? readLocal() : stored;
  }

  function databaseExists() {
    try {
      return !!window.indexedDB;
    } catch (e) {
      return false;
    }
  }

  // ==== 4. Markdown renderer ================================================
  //
  // The preview inserts this output as markup beside the user's notes, so
  // every piece of note text is escaped before any tag is added and only a
  // fixed set of elements and attributes is ever written. The dialect is line
  // by line: blocks never nest, and a table looks one line ahead.

  const EMPTY_PREVIEW = '<p class="small-muted">Nothing to preview yet.</p>';
  // Never resolves, so a relative address cannot be mistaken for a real one.
  const LINK_BASE = 'https://orvane-notepad.invalid/';
  const LINK_SCHEMES = new Set(['https:', 'http:', 'mailto:']);

  const MD_FENCE = /^\s*```/;
  const MD_BLANK = /^\s*$/;
  const MD_RULE = /^\s*-{3,}\s*$/;
  // Greedy white-space that gives back its last character when nothing else
  // follows: "#  " is a heading whose text is one space.
  const MD_HEADING = /^(#{1,3})\s+([\s\S]+)$/;
  const MD_QUOTE = /^>\s?([\s\S]*)$/;
  const MD_TABLE_ROW = /^\s*\|[\s\S]+\|\s*$/;
  const MD_TABLE_SEPARATOR = /^[\s|:-]*\|[\s|:-]*$/;
  const MD_BULLET = /^\s*[-*+]\s+([\s\S]+)$/;
  const MD_NUMBERED = /^\s*\d+\.\s+([\s\S]+)$/;
  const MD_TASK = /^\[([ xX])\]\s*([\s\S]*)$/;

  const MD_INLINE_CODE = /`([^`\n]+)`/g;
  const MD_LINK = /\[([^\]\n]+)\]\(([^\s)]+)\)/g;
  const MD_STRONG = /\*\*([\s\S]+?)\*\*/g;
  const MD_EMPHASIS = /\*([^*\n]+)\*/g;
  const MD_STRIKE = /~~([\s\S]+?)~~/g;

  // Address as captured (already escaped) -> escaped href, or null when refused.
  function safeUrl(address) {
    const text = String(address).replace(/&amp;/g, '&');
    let parsed;
    try {
      parsed = new URL(text, LINK_BASE);
    } catch (err) {
      return null;
    }
    if (!LINK_SCHEMES.has(parsed.protocol)) return null;
    // The typed text, not the parsed URL: relative addresses stay relative.
    return esc(text);
  }

  function renderLink(match, label, address) {
    const href = safeUrl(address);
    if (href === null) return label + ' (' + address + ')';
    return '<a href="' + href + '" target="_blank" rel="noopener noreferrer">' + label + '</a>';
  }

  // Each step works on the previous step's output, so later markers also
  // act inside code spans, labels and addresses; the tags they add carry no
  // quotes and cannot end an attribute value.
  function inlineMd(text) {
    return esc(text)
      .replace(MD_INLINE_CODE, '<code>$1</code>')
      .replace(MD_LINK, renderLink)
      .replace(MD_STRONG, '<strong>$1</strong>')
      .replace(MD_EMPHASIS, '<em>$1</em>')
      .replace(MD_STRIKE, '<del>$1</del>');
  }

  function tableCells(line) {
    let text = String(line).trim();
    if (text.charAt(0) === '|') text = text.slice(1);
    if (text.charAt(text.length - 1) === '|') text = text.slice(0, -1);
    const cells = [];
    let cell = '';
    for (let i = 0; i < text.length; i++) {
      const ch = text.charAt(i);
      if (ch === '\\' && text.charAt(i + 1) === '|') {
        cell += '|';
        i++;
      } else if (ch === '|') {
        cells.push(cell.trim());
        cell = '';
      } else {
        cell += ch;
      }
    }
    cells.push(cell.trim());
    return cells;
  }

  function tableRowHtml(line, tag) {
    const cells = tableCells(line);
    let html = '<tr>';
    for (let i = 0; i < cells.length; i++) {
      html += '<' + tag + '>' + inlineMd(cells[i]) + '</' + tag + '>';
    }
    return html + '</tr>';
  }

  function listItemHtml(text) {
    const task = MD_TASK.exec(text);
    if (!task) return '<li>' + inlineMd(text) + '</li>';
    const box = task[1] === ' ' ? '<input type="checkbox" disabled >' : '<input type="checkbox" disabled checked>';
    return '<li>' + box + ' ' + inlineMd(task[2]) + '</li>';
  }

  function markdownLines(body) {
    return (body === null || body === undefined ? '' : String(body)).replace(/\r\n/g, '\n').split('\n');
  }

  function markdown(body) {
    const blocks = markdownBlocks(markdownLines(body));
    return blocks.length ? blocks.join('') : EMPTY_PREVIEW;
  }

  // One entry per top-level element of the fragment, so that the preview can
  // replace the elements of a changed passage alone.
  function markdownBlocks(lines) {
    const out = [];
    let list = '';
    let items = '';
    let inCode = false;
    let code = [];
    let match;

    function closeList() {
      if (list) {
        out.push('<' + list + '>' + items + '</' + list + '>');
        list = '';
        items = '';
      }
    }
    function emitCode() {
      out.push('<pre><code>' + esc(code.join('\n')) + '</code></pre>');
      code = [];
    }

    for (let i = 0; i < lines.length; i++) {
      const line = lines[i];
      if (MD_FENCE.test(line)) {
        closeList();
        if (inCode) emitCode();
        inCode = !inCode;
        continue;
      }
      if (inCode) {
        code.push(line);
        continue;
      }
      if (MD_BLANK.test(line)) {
        closeList();
        continue;
      }
      if (MD_RULE.test(line)) {
        closeList();
        out.push('<hr>');
        continue;
      }
      if ((match = MD_HEADING.exec(line))) {
        closeList();
        const level = match[1].length;
        out.push('<h' + level + '>' + inlineMd(match[2]) + '</h' + level + '>');
        continue;
      }
      if ((match = MD_QUOTE.exec(line))) {
        closeList();
        out.push('<blockquote>' + inlineMd(match[1]) + '</blockquote>');
        continue;
      }
      if (MD_TABLE_ROW.test(line) && i + 1 < lines.length && MD_TABLE_SEPARATOR.test(lines[i + 1])) {
        closeList();
        let table = '<table><thead>' + tableRowHtml(line, 'th') + '</thead><tbody>';
        i += 2;
        while (i < lines.length && MD_TABLE_ROW.test(lines[i])) {
          table += tableRowHtml(lines[i], 'td');
          i++;
        }
        out.push(table + '</tbody></table>');
        i--; // the line that ended the table is processed next
        continue;
      }
      let kind = '';
      if ((match = MD_BULLET.exec(line))) kind = 'ul';
      else if ((match = MD_NUMBERED.exec(line))) kind = 'ol';
      if (kind) {
        if (list !== kind) {
          closeList();
          list = kind;
        }
        items += listItemHtml(match[1]);
        continue;
      }
      closeList();
      out.push('<p>' + inlineMd(line) + '</p>');
    }
    closeList();
    if (inCode) emitCode(); // an unclosed fence runs to the end of the text
    return out;
  }

  // ==== 5. Views ============================================================
  //
  // Every drawing reads the workspace afresh. The note list is redrawn on each
  // keystroke, so cards, previews and date labels are kept per note and only
  // the parts whose text changed are touched; the list's children, classes
  // and texts end up exactly as a full rebuild would leave them.

  const VIEW_TITLES = { all: 'All notes', pinned: 'Pinned notes', starred: 'Favorites', trash: 'Trash' };
  const PREVIEW_LENGTH = 100;
  const MAX_OUTLINE = 20;
  const MAX_GUTTER_LINES = 100000;

  let titleCollator = null;
  const haystackCache = new WeakMap(); // note -> { title, body, folder, tags, text }
  const cardCache = new WeakMap(); // note -> card record
  let listedNotes = []; // the notes of the list, in the list's order
  // A long list is drawn a screenful first and the rest in batches on later
  // tasks, so the page appears without waiting for thousands of cards. The
  // cards on the page are always the first `cardsShown` of `listedNotes`.
  const FIRST_CARDS = 40;
  const FILL_BATCH = 500;
  let cardsShown = 0;
  let fillTimer = null;
  let outlineDrawn = null; // { note, key } of the outline on the page
  let gutterText = '1';
  let gutterEnds = [0, 1]; // gutterEnds[n]: length of the text "1\n2\n...\nn"

  function textOf(value) {
    return value === null || value === undefined ? '' : String(value);
  }

  function searchQuery() {
    const box = $('searchInput');
    return box ? box.value.trim().toLowerCase() : '';
  }

  function haystack(note) {
    const tags = Array.isArray(note.tags) ? note.tags.join(' ') : '';
    const cached = haystackCache.get(note);
    if (cached && cached.title === note.title && cached.body === note.body && cached.folder === note.folder && cached.tags === tags) {
      return cached.text;
    }
    const text = [note.title, note.body, note.folder, tags].join(' ').toLowerCase();
    haystackCache.set(note, { title: note.title, body: note.body, folder: note.folder, tags: tags, text: text });
    return text;
  }

  function compareTitles(a, b) {
    // Same verdicts as localeCompare with the default locale and options.
    if (!titleCollator) titleCollator = new Intl.Collator();
    return titleCollator.compare(textOf(a.title), textOf(b.title));
  }

  function compareRecent(a, b) {
    return (b.pinned ? 1 : 0) - (a.pinned ? 1 : 0) || (Number(b.updatedAt) || 0) - (Number(a.updatedAt) || 0);
  }

  function visibleNotes() {
    const filter = typeof app.filter === 'string' ? app.filter : 'all';
    const trash = filter === 'trash';
    let notes = app.notes.filter((note) => (trash ? !!note.trashed : !note.trashed));
    if (filter === 'pinned') {
      notes = notes.filter((note) => note.pinned);
    } else if (filter === 'starred') {
      notes = notes.filter((note) => note.starred);
    } else if (filter.startsWith('folder:')) {
      const folder = filter.slice(7);
      notes = notes.filter((note) => note.folder === folder);
    } else if (filter.startsWith('tag:')) {
      const label = filter.slice(4);
      notes = notes.filter((note) => Array.isArray(note.tags) && note.tags.includes(label));
    }
    const query = searchQuery();
    if (query) notes = notes.filter((note) => haystack(note).includes(query));
    // Array sort is stable: equal notes keep their stored order.
    return notes.sort(app.sort === 'alpha' ? compareTitles : compareRecent);
  }

  function titleForFilter() {
    const filter = app.filter;
    if (typeof filter !== 'string') return VIEW_TITLES.all;
    if (Object.prototype.hasOwnProperty.call(VIEW_TITLES, filter)) return VIEW_TITLES[filter];
    if (filter.startsWith('folder:')) return '▱ ' + filter.slice(7);
    if (filter.startsWith('tag:')) return '#' + filter.slice(4);
    return VIEW_TITLES.all;
  }

  // The card preview is plain(body) cut to PREVIEW_LENGTH characters. The
  // plain text is the body's words joined by single spaces, so the words are
  // collected only until the cut is known: a long body costs no more than a short one.
  function previewOf(body) {
    let text = '';
    if (typeof body === 'string') {
      let start = -1; // start of the word being read
      for (let i = 0; i <= body.length && text.length <= PREVIEW_LENGTH; i++) {
        if (i < body.length && !isPlainBreak(body.charCodeAt(i))) {
          if (start < 0) start = i;
        } else if (start >= 0) {
          text += (text ? ' ' : '') + body.slice(start, i);
          start = -1;
        }
      }
    } else {
      text = plain(body);
    }
    if (!text) return 'Your next thought begins here.';
    return text.length > PREVIEW_LENGTH ? text.slice(0, PREVIEW_LENGTH) + '…' : text;
  }

  // Kept in the card record: one more table keyed by note costs more than the preview.
  function cardPreview(card, body) {
    if (card.previewText === null || card.previewBody !== body) {
      card.previewBody = body;
      card.previewText = previewOf(body);
    }
    return card.previewText;
  }

  function makeElement(tag, className, text) {
    const el = document.createElement(tag);
    if (className) el.className = className;
    if (text !== undefined) el.textContent = text;
    return el;
  }

  // A write of the same text would still replace the text node and make the
  // browser lay the region out again.
  function setText(el, text) {
    if (el.textContent !== text) el.textContent = text;
  }

  function renderSidebar() {
    const filter = app.filter;
    const live = app.notes.filter((note) => !note.trashed);
    $('allCount').textContent = String(live.length);
    document.querySelectorAll('[data-filter]').forEach((button) => {
      button.classList.toggle('active', button.dataset.filter === filter);
    });
    $('emptyTrashBtn').hidden = !(filter === 'trash' && app.notes.some((note) => note.trashed));

    const folders = Array.isArray(app.folders) ? app.folders : [];
    $('folderList').replaceChildren(...folders.map((name) => {
      const value = 'folder:' + name;
      const button = makeElement('button', value === filter ? 'filter active' : 'filter', '▱   ' + name);
      button.addEventListener('click', () => chooseFilter(value));
      return button;
    }));

    const labels = new Set();
    live.forEach((note) => {
      if (Array.isArray(note.tags)) note.tags.forEach((label) => labels.add(label));
    });
    // Plain code-unit order, the same in every locale.
    $('tagsList').replaceChildren(...Array.from(labels).sort().map((label) => {
      const value = 'tag:' + label;
      const button = makeElement('button', value === filter ? 'tag-button active' : 'tag-button', '#' + label);
      button.addEventListener('click', () => chooseFilter(value));
      return button;
    }));
  }

  // Cards are written only here, so the text last written stands for what
  // the card shows and the page need not be read back.
  function setCardText(card, part, text) {
    if (card.shown[part] !== text) {
      card.shown[part] = text;
      card[part].textContent = text;
    }
  }

  function cardDate(card, time) {
    // The label changes only when the count of whole days since the time does.
    const days = Math.floor((now() - (time || 0)) / 86400000);
    if (!time || card.time !== time || card.days !== days) {
      card.time = time;
      card.days = days;
      card.dateText = shortDate(time);
    }
    return card.dateText;
  }

  function chooseNote(note) {
    app.selected = note.id;
    persist();
    render();
    $('shell').classList.add('show-editor');
  }

  function cardPlace(note) {
    return (note.pinned ? '♧ ' : '') + (note.folder || 'My notes');
  }

  let cardPrototype = null;

  // A card is cloned blank from one prototype, which costs far less than
  // creating its elements one by one; drawCard writes its texts. Clicks reach
  // the list's one listener, so cards carry none of their own.
  function noteCard(note) {
    let card = cardCache.get(note);
    if (!card) {
      if (!cardPrototype) {
        cardPrototype = makeElement('button', 'note-card');
        const top = makeElement('div', 'note-card-top');
        top.append(makeElement('span'), makeElement('span', 'date'));
        cardPrototype.append(top, makeElement('div', 'note-card-title'), makeElement('div', 'note-card-desc'), makeElement('div', 'note-card-tags'));
      }
      const el = cardPrototype.cloneNode(true);
      const top = el.firstChild;
      const title = top.nextSibling;
      const desc = title.nextSibling;
      card = {
        el: el, place: top.firstChild, date: top.lastChild, title: title, desc: desc, tags: desc.nextSibling,
        tagKey: '[]', active: false, shown: {}, previewBody: null, previewText: null, time: null, days: null, dateText: '',
      };
      cardCache.set(note, card);
    }
    return card;
  }

  function drawCard(note, active) {
    const card = noteCard(note);
    if (card.active !== active) {
      card.active = active;
      card.el.classList.toggle('active', active);
    }
    setCardText(card, 'place', cardPlace(note));
    setCardText(card, 'date', cardDate(card, note.updatedAt));
    setCardText(card, 'title', note.title || 'Untitled note');
    setCardText(card, 'desc', cardPreview(card, note.body));
    const shown = Array.isArray(note.tags) ? note.tags.slice(0, 3) : [];
    const tagKey = shown.length ? JSON.stringify(shown) : '[]';
    if (card.tagKey !== tagKey) {
      card.tagKey = tagKey;
      card.tags.replaceChildren(...shown.map((label) => makeElement('span', '', '#' + label)));
    }
    return card.el;
  }

  function emptyListBox() {
    const box = makeElement('div', 'list-empty');
    box.append(makeElement('span', 'symbol', '✎'), 'No notes here yet.', document.createElement('br'), 'Start fresh with a new note.');
    return box;
  }

  function listedCard(index) {
    const note = listedNotes[index];
    return drawCard(note, note.id === app.selected);
  }

  function fillList() {
    fillTimer = null;
    const end = Math.min(listedNotes.length, cardsShown + FILL_BATCH);
    const part = document.createDocumentFragment();
    for (let i = cardsShown; i < end; i++) part.appendChild(listedCard(i));
    $('notesList').appendChild(part);
    cardsShown = end;
    if (cardsShown < listedNotes.length) fillTimer = setTimeout(fillList, 0);
  }

  function renderList() {
    const notes = visibleNotes();
    setText($('viewTitle'), titleForFilter());
    setText($('viewCount'), notes.length + ' ' + (notes.length === 1 ? 'note' : 'notes') + ' in this view');
    const list = $('notesList');
    clearTimeout(fillTimer);
    fillTimer = null;
    listedNotes = notes;
    if (!notes.length) {
      cardsShown = 0;
      list.replaceChildren(emptyListBox());
      return;
    }
    // As many cards as were on the page before, so redrawing a full list
    // stays whole; at least a screenful, so a list that grows appears at once.
    const shown = Math.min(notes.length, Math.max(FIRST_CARDS, cardsShown));
    const cards = [];
    for (let i = 0; i < shown; i++) cards.push(listedCard(i));
    cardsShown = shown;
    if (shown < notes.length) fillTimer = setTimeout(fillList, 0);
    // Bring the children into the new order with as few moves as possible.
    const wanted = new Set(cards);
    Array.from(list.children).forEach((child) => {
      if (!wanted.has(child)) child.remove();
    });
    let cursor = list.firstChild;
    if (!cursor) {
      // An empty list is filled in one insertion rather than one per card.
      const all = document.createDocumentFragment();
      for (const card of cards) all.appendChild(card);
      list.appendChild(all);
      return;
    }
    for (const card of cards) {
      if (cursor === card) cursor = cursor.nextSibling;
      else list.insertBefore(card, cursor);
    }
  }

  function countLines(text) {
    if (!text) return 0;
    let lines = 1;
    for (let at = text.indexOf('\n'); at !== -1; at = text.indexOf('\n', at + 1)) lines++;
    return lines;
  }

  function headingLines(body) {
    const found = [];
    const lines = textOf(body).split('\n');
    for (let i = 0; i < lines.length && found.length < MAX_OUTLINE; i++) {
      const line = lines[i];
      if (line.charCodeAt(0) !== 35) continue; // '#'
      const match = MD_HEADING.exec(line);
      if (match) found.push({ line: line, level: match[1].length, label: match[2].replace(/[*_`]/g, '').slice(0, 50) });
    }
    return found;
  }

  function selectHeading(note, line) {
    switchMode('write');
    const editor = $('editor');
    editor.focus();
    const at = textOf(note.body).indexOf(line);
    if (at !== -1) editor.setSelectionRange(at, at + line.length);
  }

  function drawOutline(note) {
    const outline = $('outline');
    const headings = headingLines(note.body);
    const key = JSON.stringify(headings);
    if (outlineDrawn && outlineDrawn.note === note && outlineDrawn.key === key && outline.childElementCount === headings.length) return;
    outlineDrawn = { note: note, key: key };
    if (!headings.length) {
      outline.textContent = 'Headings appear as you write.';
      return;
    }
    outline.replaceChildren(...headings.map((heading) => {
      const button = makeElement('button', 'outline-item level-' + heading.level, heading.label);
      button.addEventListener('click', () => selectHeading(note, heading.line));
      return button;
    }));
  }

  function updateStats(note) {
    const body = textOf(note.body);
    const words = wordCount(body);
    setText($('wordCountTop'), words + ' words');
    setText($('footerWords'), words + ' words');
    setText($('readingTime'), Math.max(1, Math.ceil(words / 220)) + ' min read');
    setText($('footerChars'), body.length + ' characters');
    setText($('footerLines'), countLines(body) + ' lines');
    setText($('insightWords'), words.toLocaleString());
    $('meterFill').style.width = Math.min(100, (words / 500) * 100) + '%';
    setText($('createdInfo'), rawDate(note.createdAt || note.updatedAt));
    setText($('updatedInfo'), shortDate(note.updatedAt));
    setText($('folderInfo'), note.folder || 'My notes');
    drawOutline(note);
  }

  // Splits the body at blank lines outside fenced code. No block of the
  // renderer spans such a line, so the passages rendered one by one and
  // joined give exactly the fragment of the whole body.
  function previewPassages(body) {
    const lines = markdownLines(body);
    const passages = [];
    let start = -1;
    let inCode = false;
    for (let i = 0; i < lines.length; i++) {
      const line = lines[i];
      if (MD_FENCE.test(line)) {
        inCode = !inCode;
      } else if (!inCode && MD_BLANK.test(line)) {
        if (start !== -1) passages.push(lines.slice(start, i).join('\n'));
        start = -1;
        continue;
      }
      if (start === -1) start = i;
    }
    if (start !== -1) passages.push(lines.slice(start).join('\n'));
    return passages;
  }

  function sumOf(list, from, to) {
    let total = 0;
    for (let i = from; i < to; i++) total += list[i];
    return total;
  }

  // Parses the passages' markup in the preview's own context, each followed
  // by an empty paragraph. A formatting element left open by a passage would
  // be reopened inside that paragraph; then the passages cannot be parsed
  // apart and null is returned.
  function parsePassages(blockLists) {
    const holder = document.createElement('div');
    holder.innerHTML = blockLists.map((blocks) => blocks.join('') + '<p>|</p>').join('');
    const fragment = document.createDocumentFragment();
    let node = holder.firstChild;
    for (const blocks of blockLists) {
      for (let i = 0; i < blocks.length; i++) {
        if (!node) return null;
        const next = node.nextSibling;
        fragment.appendChild(node);
        node = next;
      }
      if (!node || node.nodeName !== 'P' || node.childNodes.length !== 1 || node.firstChild.nodeType !== 3) return null;
      node = node.nextSibling;
    }
    return node ? null : fragment;
  }

  let previewState = null; // { el, passages, nodes, words } of the preview on the page
  let bodyWords = { body: null, words: 0 };

  // Writes the body's rendering into the preview. Only the elements of the
  // passages that changed since the last drawing are replaced; the result is
  // the same tree as assigning the whole fragment as markup.
  function drawPreview(body) {
    const preview = $('preview');
    const passages = previewPassages(body);
    if (!passages.length) {
      preview.innerHTML = EMPTY_PREVIEW;
      previewState = null;
      return;
    }
    const old = previewState && previewState.el === preview && preview.childNodes.length === sumOf(previewState.nodes, 0, previewState.nodes.length)
      ? previewState : null;
    let head = 0;
    let tail = 0;
    if (old) {
      const max = Math.min(passages.length, old.passages.length);
      while (head < max && passages[head] === old.passages[head]) head++;
      while (tail < max - head && passages[passages.length - 1 - tail] === old.passages[old.passages.length - 1 - tail]) tail++;
    }
    const fresh = passages.slice(head, passages.length - tail);
    const blockLists = fresh.map((text) => markdownBlocks(text.split('\n')));
    const fragment = fresh.length ? parsePassages(blockLists) : document.createDocumentFragment();
    if (!fragment) {
      preview.innerHTML = markdown(body);
      previewState = null;
      bodyWords = { body: body, words: count(body) };
      return;
    }
    const nodes = blockLists.map((blocks) => blocks.length);
    const words = fresh.map(count);
    if (old) {
      const oldEnd = old.passages.length - tail;
      let ref = preview.childNodes[sumOf(old.nodes, 0, head)] || null;
      for (let n = sumOf(old.nodes, head, oldEnd); n > 0; n--) {
        const next = ref.nextSibling;
        ref.remove();
        ref = next;
      }
      preview.insertBefore(fragment, ref);
      previewState = {
        el: preview,
        passages: passages,
        nodes: old.nodes.slice(0, head).concat(nodes, old.nodes.slice(oldEnd)),
        words: old.words.slice(0, head).concat(words, old.words.slice(oldEnd)),
      };
    } else {
      preview.replaceChildren(fragment);
      previewState = { el: preview, passages: passages, nodes: nodes, words: words };
    }
    // Words never span a blank line, so the passages' counts add up to the body's.
    bodyWords = { body: body, words: sumOf(previewState.words, 0, previewState.words.length) };
  }

  function wordCount(body) {
    return bodyWords.body === body ? bodyWords.words : count(body);
  }

  function refreshBody(note) {
    drawPreview(note.body);
    updateStats(note);
    setText($('breadcrumbTitle'), note.title || 'Untitled');
    setText($('dateLabel'), shortDate(note.updatedAt).toUpperCase());
  }

  function renderEditor() {
    const note = selected();
    const valid = !!note && (app.filter !== 'trash' || !!note.trashed);
    $('editorContent').hidden = !valid;
    $('emptyEditor').hidden = valid;
    if (!valid) return;
    const title = $('noteTitle');
    const editor = $('editor');
    // Untouched fields keep the caret and selection.
    if (title.value !== textOf(note.title)) title.value = textOf(note.title);
    if (editor.value !== textOf(note.body)) editor.value = textOf(note.body);
    updateLineNumbers();
    $('breadcrumbFolder').textContent = note.folder || 'My notes';
    $('docLabel').textContent = (note.folder || 'MY NOTES').toUpperCase();
    const pin = $('pinNote');
    pin.classList.toggle('pressed', !!note.pinned);
    pin.textContent = '♧';
    const star = $('starNote');
    star.classList.toggle('pressed', !!note.starred);
    star.textContent = note.starred ? '★' : '☆';
    $('trashBtn').textContent = note.trashed ? '↶ Restore note' : '♲ Move to trash';
    $('deleteForeverBtn').hidden = !note.trashed;
    $('saveBadge').textContent = changeRevision === savedRevision ? '✓ Saved on this device' : '● Saving...';
    refreshBody(note);
  }

  function render() {
    renderSidebar();
    renderList();
    renderEditor();
  }

  function chooseFilter(filter) {
    app.filter = filter;
    const first = visibleNotes()[0];
    app.selected = first ? first.id : null;
    persist();
    render();
    $('sidebar').classList.remove('open');
    $('shell').classList.remove('show-editor');
  }

  function switchMode(next) {
    mode = next;
    $('writingContainer').className = 'writing-container mode-' + next;
    document.querySelectorAll('[data-mode]').forEach((button) => {
      button.classList.toggle('selected', button.dataset.mode === next);
    });
  }

  // "1\n2\n...\nn", cut from one growing text so that typing costs no rebuild.
  function gutterNumbers(lines) {
    while (gutterEnds.length <= lines) {
      const n = gutterEnds.length;
      gutterText += '\n' + n;
      gutterEnds.push(gutterText.length);
    }
    return gutterText.slice(0, gutterEnds[lines]);
  }

  function updateLineNumbers() {
    const gutter = $('editorLineNumbers');
    const editor = $('editor');
    if (!gutter || !editor || !editorPrefs.lineNumbers) return;
    const value = editor.value;
    let lines = 1;
    for (let at = value.indexOf('\n'); at !== -1 && lines < MAX_GUTTER_LINES; at = value.indexOf('\n', at + 1)) lines++;
    const text = gutterNumbers(lines);
    if (gutter.textContent !== text) gutter.textContent = text;
    gutter.scrollTop = editor.scrollTop;
  }

  function toggleSort() {
    app.sort = app.sort === 'alpha' ? 'recent' : 'alpha';
    persist();
    renderList();
    toast(app.sort === 'alpha' ? 'Sorted by title' : 'Sorted by recent');
  }

  // Wires the controls that the views own (filters, search, sort); the mode
  // buttons are wired with the editing controls.
  function initializeViewEvents() {
    document.querySelectorAll('[data-filter]').forEach((button) => {
      button.addEventListener('click', () => chooseFilter(button.dataset.filter));
    });
    $('searchInput').addEventListener('input', renderList);
    // One listener for every card; cards are cloned without listeners of their own.
    $('notesList').addEventListener('click', (event) => {
      const list = $('notesList');
      const card = event.target.closest('.note-card');
      if (!card || card.parentElement !== list) return;
      const note = listedNotes[Array.prototype.indexOf.call(list.children, card)];
      if (note) chooseNote(note);
    });
    $('sortBtn').addEventListener('click', toggleSort);
  }

  // ==== 6. Editor surface ===================================================

  const MAX_TITLE = 300;

  // Every title change flows through here; the earlier title becomes a checkpoint when one is due.
  function setTitle() {
    const note = selected();
    if (!note) return;
    const field = $('noteTitle');
    if (note.title !== field.value) captureRevision(note);
    note.title = clamp(field.value, MAX_TITLE);
    markNote(note);
    $('breadcrumbTitle').textContent = note.title || 'Untitled';
    renderList();
  }

  // Every body change flows through here (typing, formatting, timestamps, Tab).
  function setBody() {
    const note = selected();
    if (!note) return;
    const value = $('editor').value;
    if (note.body !== value) captureRevision(note);
    note.body = value;
    markNote(note);
    refreshBody(note);
    renderList();
    updateLineNumbers();
  }

  function format(kind) {
    if (!selected()) return;
    const formatting = window.OrvaneFormatting;
    if (!formatting || typeof formatting.change !== 'function') {
      toast('Editor formatting is unavailable. Reload the app.');
      return;
    }
    switchMode('write');
    const editor = $('editor');
    try {
      const edit = formatting.change(editor.value, editor.selectionStart, editor.selectionEnd, kind);
      editor.setRangeText(edit.insert, edit.replaceStart, edit.replaceEnd, 'end');
      editor.setSelectionRange(edit.selectionStart, edit.selectionEnd);
      editor.focus();
      setBody();
    } catch (err) {
      toast('Formatting failed: ' + (err && err.message ? err.message : String(err)));
    }
  }

  // Replaces the text area's selection and records the change in the note.
  function replaceSelection(text) {
    const editor = $('editor');
    editor.setRangeText(text, editor.selectionStart, editor.selectionEnd, 'end');
    editor.focus();
    setBody();
  }

  function insertTimestamp() {
    if (!selected()) return;
    switchMode('write');
    replaceSelection(new Date().toLocaleString());
  }

  // Wires the controls that the editing commands own.
  function initializeEditingEvents() {
    const editor = $('editor');
    $('noteTitle').addEventListener('input', setTitle);
    editor.addEventListener('input', setBody);
    // Tab indents instead of leaving the text area; a multi-line selection is replaced, not indented.
    editor.addEventListener('keydown', (event) => {
      if (event.key !== 'Tab') return;
      event.preventDefault();
      replaceSelection('    ');
    });
    editor.addEventListener('scroll', () => {
      if (editorPrefs.lineNumbers) $('editorLineNumbers').scrollTop = editor.scrollTop;
    });
    document.querySelectorAll('[data-mode]').forEach((button) => {
      button.addEventListener('click', () => switchMode(button.dataset.mode));
    });
    document.querySelectorAll('[data-format]').forEach((button) => {
      button.addEventListener('click', () => format(button.dataset.format));
    });
    $('insertDateBtn').addEventListener('click', insertTimestamp);

    $('fontSizeSelect').addEventListener('change', (event) => {
      editorPrefs.fontSize = Number(event.target.value);
      saveEditorPreferences();
    });
    $('wrapLinesToggle').addEventListener('change', (event) => {
      editorPrefs.wrap = event.target.checked;
      if (event.target.checked) editorPrefs.lineNumbers = false;
      saveEditorPreferences();
    });
    $('lineNumbersToggle').addEventListener('change', (event) => {
      editorPrefs.lineNumbers = event.target.checked;
      saveEditorPreferences();
    });
    $('gotoLineBtn').addEventListener('click', gotoLine);
    $('findBtn').addEventListener('click', () => {
      currentFindIndex = 0;
      showDialog('findDialog');
      $('findText').focus();
    });
    $('findNextBtn').addEventListener('click', findNext);
    $('replaceAllBtn').addEventListener('click', replaceAll);
    $('focusBtn').addEventListener('click', toggleFocusMode);

    $('newNote').addEventListener('click', () => createNote());
    $('emptyNew').addEventListener('click', () => createNote());
    $('templatesBtn').addEventListener('click', () => showDialog('templateDialog'));
    document.querySelectorAll('[data-template]').forEach((button) => {
      button.addEventListener('click', () => {
        $('templateDialog').close();
        createNote(button.dataset.template);
      });
    });
    $('pinNote').addEventListener('click', togglePin);
    $('starNote').addEventListener('click', toggleStar);
    $('trashBtn').addEventListener('click', toggleTrash);
    $('deleteForeverBtn').addEventListener('click', deleteForever);
    $('emptyTrashBtn').addEventListener('click', emptyTrash);
    $('addFolder').addEventListener('click', promptFolder);
    $('editMeta').addEventListener('click', editMeta);
    $('saveMetaBtn').addEventListener('click', applyMeta);
    $('themeSelect').addEventListener('change', (event) => setTheme(event.target.value));

    $('historyBtn').addEventListener('click', showHistory);
    $('saveCheckpointBtn').addEventListener('click', saveCheckpoint);
  }

  // ==== 7. Preferences, line navigation and find ============================

  const FONT_SIZES = [14, 16, 18, 20, 22];

  // Brings whatever was stored back into range and shows it; line numbers force wrapping off.
  function applyEditorPreferences() {
    const editor = $('editor');
    const gutter = $('editorLineNumbers');
    if (!editor || !gutter) return;
    const size = Number(editorPrefs.fontSize);
    editorPrefs.fontSize = FONT_SIZES.includes(size) ? size : 14;
    editorPrefs.lineNumbers = Boolean(editorPrefs.lineNumbers);
    editorPrefs.wrap = editorPrefs.lineNumbers ? false : editorPrefs.wrap !== false;
    editor.style.fontSize = editorPrefs.fontSize + 'px';
    gutter.style.fontSize = editorPrefs.fontSize + 'px';
    editor.wrap = editorPrefs.wrap ? 'soft' : 'off';
    gutter.hidden = !editorPrefs.lineNumbers;
    editor.parentElement.classList.toggle('with-line-numbers', editorPrefs.lineNumbers);
    const sizeSelect = $('fontSizeSelect');
    if (sizeSelect) sizeSelect.value = String(editorPrefs.fontSize);
    const wrapToggle = $('wrapLinesToggle');
    if (wrapToggle) wrapToggle.checked = editorPrefs.wrap;
    const numbersToggle = $('lineNumbersToggle');
    if (numbersToggle) numbersToggle.checked = editorPrefs.lineNumbers;
    updateLineNumbers();
  }

  function saveEditorPreferences() {
    applyEditorPreferences();
    try {
      localStorage.setItem(EDITOR_PREFS_KEY, JSON.stringify(editorPrefs));
    } catch (err) {
      toast('Editor settings could not be saved in this browser.');
    }
  }

  function gotoLine() {
    if (!selected()) return;
    const editor = $('editor');
    const lines = editor.value.split('\n');
    const answer = prompt('Go to which line? (1 to ' + lines.length + ')');
    if (answer === null) return;
    const text = answer.trim();
    const line = /^\d+$/.test(text) ? Number(text) : 0;
    if (line < 1 || line > lines.length) {
      toast('Choose an existing line number.');
      return;
    }
    let offset = 0;
    for (let i = 0; i < line - 1; i += 1) offset += lines[i].length + 1;
    switchMode('write');
    editor.focus();
    editor.setSelectionRange(offset, offset);
    const lineHeight = parseFloat(getComputedStyle(editor).lineHeight);
    editor.scrollTop = Math.max(0, (line - 3) * (Number.isNaN(lineHeight) ? 24 : lineHeight));
    updateLineNumbers();
  }

  function findNext() {
    const needle = $('findText').value;
    if (!needle) return;
    const note = selected();
    const haystack = (note ? note.body : '').toLowerCase();
    const wanted = needle.toLowerCase();
    let at = haystack.indexOf(wanted, currentFindIndex);
    if (at === -1) at = haystack.indexOf(wanted, 0);
    if (at === -1) {
      $('findCount').textContent = 'No matches found';
      return;
    }
    currentFindIndex = at + needle.length;
    switchMode('write');
    const editor = $('editor');
    editor.focus();
    editor.setSelectionRange(at, at + needle.length);
    $('findCount').textContent = 'Found match at character ' + (at + 1);
  }

  function replaceAll() {
    const needle = $('findText').value;
    const note = selected();
    if (!needle || !note) return;
    captureRevision(note, true);
    const replacement = $('replaceText').value;
    // Literal on both sides: pattern characters are escaped, and a function keeps "$" sequences as typed.
    const pattern = new RegExp(needle.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'), 'gi');
    let replaced = 0;
    note.body = String(note.body).replace(pattern, () => {
      replaced += 1;
      return replacement;
    });
    markNote(note);
    renderEditor();
    $('findCount').textContent = 'Replaced ' + replaced + ' matches.';
    toast(replaced + ' replacements made.');
  }

  function toggleFocusMode() {
    const on = $('shell').classList.toggle('focus-mode');
    toast(on ? 'Focus mode enabled' : 'Focus mode closed');
  }

  // ==== 8. Organisation commands ============================================

  const MAX_FOLDER_NAME = 100;
  const MAX_TAGS = 30;
  const MAX_TAG_LENGTH = 60;

  // Template bodies carry the creation date in the browser's own numeric form.
  const TEMPLATES = {
    blank: () => ({ title: 'Untitled note', body: '' }),
    meeting: (date) => ({
      title: 'Meeting notes',
      body: ['# Meeting notes', '', '**Date:** ' + date, '**Attendees:** ', '', '## Agenda', '', '- ', '',
        '## Decisions', '', '- ', '', '## Action items', '', '- [ ] Task, owner, and deadline', ''].join('\n'),
    }),
    journal: (date) => ({
      title: 'Daily journal',
      body: ['# ' + date, '', '## What I am grateful for', '', '- ', '', '## Today\u2019s priorities', '', '- [ ] ', '',
        '## What I learned', '', ''].join('\n'),
    }),
    project: () => ({
      title: 'Project brief',
      body: ['# Project overview', '', '**Goal:** ', '**Owner:** ', '**Target date:** ', '', '## Problem and opportunity', '',
        '## Scope', '', '## Milestones', '', '- [ ] Research', '- [ ] Draft', '- [ ] Review', '- [ ] Launch', '',
        '## Risks', '', ''].join('\n'),
    }),
  };

  function createNote(name) {
    const make = Object.prototype.hasOwnProperty.call(TEMPLATES, name) ? TEMPLATES[name] : TEMPLATES.blank;
    const template = make(new Date().toLocaleDateString());
    const filter = String(app.filter);
    const folder = filter.startsWith('folder:') ? filter.slice('folder:'.length) : 'Personal';
    const note = starterNote(template.title, template.body, folder, []);
    app.notes.push(note);
    app.selected = note.id;
    app.filter = 'all';
    $('searchInput').value = '';
    persist();
    render();
    $('shell').classList.add('show-editor');
    const title = $('noteTitle');
    title.focus();
    title.select();
  }

  function togglePin() {
    const note = selected();
    if (!note) return;
    note.pinned = !note.pinned;
    markNote(note);
    render();
  }

  function toggleStar() {
    const note = selected();
    if (!note) return;
    note.starred = !note.starred;
    markNote(note);
    render();
  }

  // The first note of the view as the list shows it, leaving out `except`.
  function firstVisibleId(except) {
    const next = visibleNotes().find((note) => note !== except);
    return next ? next.id : null;
  }

  function toggleTrash() {
    const note = selected();
    if (!note) return;
    note.trashed = !note.trashed;
    markNote(note);
    app.selected = firstVisibleId(note);
    render();
    toast(note.trashed ? 'Note moved to trash.' : 'Note restored.');
  }

  function deleteForever() {
    const note = selected();
    if (!note || !note.trashed) return;
    const question = 'Permanently delete \u201c' + (note.title || 'Untitled note') + '\u201d? This removes its local version ' +
      'history too and cannot be undone. Export a backup first if needed.';
    if (!confirm(question)) return;
    app.notes.splice(app.notes.indexOf(note), 1);
    app.selected = firstVisibleId(null);
    persist();
    render();
    toast('Note permanently deleted from this device.');
  }

  function emptyTrash() {
    const trashed = app.notes.filter((note) => note.trashed).length;
    if (!trashed) return;
    const noun = trashed === 1 ? 'note' : 'notes';
    const question = 'Permanently delete ' + trashed + ' trashed ' + noun + ', including their version history? ' +
      'This cannot be undone. Export a backup first if needed.';
    if (!confirm(question)) return;
    app.notes = app.notes.filter((note) => !note.trashed);
    app.selected = firstVisibleId(null);
    persist();
    render();
    toast(trashed + ' ' + noun + ' permanently deleted.');
  }

  function promptFolder() {
    const answer = prompt('Folder name (up to 100 characters):', '');
    if (answer === null) return;
    const name = answer.trim().slice(0, MAX_FOLDER_NAME);
    if (!name) return;
    if (app.folders.includes(name)) {
      toast('This folder already exists.');
      return;
    }
    app.folders.push(name);
    persist();
    renderSidebar();
    toast('Folder ' + name + ' created.');
  }

  function editMeta() {
    const note = selected();
    if (!note) return;
    const names = [...new Set(app.folders.map(String))];
    const own = String(note.folder);
    if (!names.includes(own)) names.push(own);
    const select = $('folderSelect');
    select.textContent = '';
    names.forEach((name) => {
      const option = document.createElement('option');
      option.value = name;
      option.textContent = name;
      select.appendChild(option);
    });
    select.value = own;
    $('tagsInput').value = (Array.isArray(note.tags) ? note.tags : []).join(', ');
    showDialog('metaDialog');
  }

  // Labels: comma separated, trimmed, lower-cased, cut, without empties or repeats, at most MAX_TAGS.
  function parseTags(text) {
    const tags = [];
    for (const piece of String(text).split(',')) {
      const tag = piece.trim().toLowerCase().slice(0, MAX_TAG_LENGTH);
      if (tag && !tags.includes(tag)) tags.push(tag);
    }
    return tags.slice(0, MAX_TAGS);
  }

  function applyMeta() {
    const note = selected();
    if (!note) return;
    note.folder = $('folderSelect').value;
    note.tags = parseTags($('tagsInput').value);
    markNote(note);
    $('metaDialog').close();
    render();
    toast('Organization updated.');
  }

  function setTheme(theme) {
    app.theme = theme;
    document.documentElement.classList.toggle('dark', theme === 'dark');
    persist();
  }

  // ==== 9. Version history ==================================================

  // No single checkpoint may hold a body above this many characters.
  const MAX_HISTORY_BODY = 500000;

  function historyChars(list) {
    return list.reduce((total, entry) => total + entry.body.length, 0);
  }

  // Records the note as it is now, when due (or forced) and different from the newest checkpoint.
  function captureRevision(note, force) {
    if (!note || typeof note.body !== 'string' || note.body.length > MAX_HISTORY_BODY) return false;
    if (!Array.isArray(note.history)) note.history = [];
    const list = note.history;
    const newest = list[list.length - 1];
    const at = now();
    if (!force && newest && at - newest.at < HISTORY_INTERVAL) return false;
    if (newest && newest.body === note.body && newest.title === note.title) return false;
    list.push({ at: at, title: note.title, body: note.body });
    let total = historyChars(list);
    while (list.length > MAX_HISTORY || total > MAX_HISTORY_CHARS) total -= list.shift().body.length;
    return true;
  }

  // A bounded copy of a history from storage or a backup: the newest 15 entries are
  // considered, malformed ones skipped, and the oldest kept when the total would overflow.
  function cleanHistory(value) {
    if (!Array.isArray(value)) return [];
    const result = [];
    let total = 0;
    for (const entry of value.slice(-MAX_HISTORY)) {
      if (!entry || typeof entry.title !== 'string' || typeof entry.body !== 'string') continue;
      if (entry.body.length > MAX_HISTORY_BODY) continue;
      total += entry.body.length;
      if (total > MAX_HISTORY_CHARS) break;
      const at = typeof entry.at === 'number' && Number.isFinite(entry.at) && entry.at > 0 ? entry.at : now();
      result.push({ at: at, title: clamp(entry.title, MAX_TITLE), body: entry.body });
    }
    return result;
  }

  function drawHistory(note) {
    const list = $('historyList');
    list.textContent = '';
    const entries = Array.isArray(note.history) ? note.history : [];
    if (!entries.length) {
      const empty = document.createElement('p');
      empty.className = 'small-muted';
      empty.textContent = 'No earlier versions yet. A checkpoint is created before editing, or you can save one manually.';
      list.appendChild(empty);
      return;
    }
    for (let i = entries.length - 1; i >= 0; i -= 1) {
      const entry = entries[i];
      const row = document.createElement('div');
      row.className = 'history-item';
      const text = document.createElement('div');
      const title = document.createElement('strong');
      title.textContent = entry.title || 'Untitled note';
      const details = document.createElement('small');
      details.textContent = new Date(entry.at).toLocaleString() + ' \u00b7 ' + count(entry.body) + ' words';
      text.append(title, document.createElement('br'), details);
      const restore = document.createElement('button');
      restore.type = 'button';
      restore.className = 'secondary';
      restore.textContent = 'Restore';
      restore.addEventListener('click', () => restoreVersion(note, entry));
      row.append(text, restore);
      list.appendChild(row);
    }
  }

  function showHistory() {
    const note = selected();
    if (!note) return;
    drawHistory(note);
    showDialog('historyDialog');
  }

  // The row is bound to its note and entry, so a checkpoint that pushes the entry out still restores it.
  function restoreVersion(note, entry) {
    // A body this large cannot be kept as a checkpoint; replacing it would lose it for good.
    if (typeof note.body === 'string' && note.body.length > MAX_HISTORY_BODY) {
      toast('This note is too large to keep as a checkpoint. Export or copy it first, shorten it, then restore.');
      return;
    }
    if (!confirm('Restore this earlier version? Your current note will be saved as another checkpoint first.')) return;
    captureRevision(note, true);
    note.title = entry.title;
    note.body = entry.body;
    markNote(note);
    render();
    drawHistory(note);
    toast('Earlier version restored.');
  }

  function saveCheckpoint() {
    const note = selected();
    if (!note) return;
    if (captureRevision(note, true)) {
      persist();
      toast('Local version saved.');
    } else {
      toast('This version matches your latest checkpoint, or is too large.');
    }
    drawHistory(note);
  }

  // ==== 10. Wiring and keyboard =============================================

  function showDialog(id) {
    const dialog = $(id);
    if (!dialog.open) dialog.showModal();
  }

  function isSinglePane() {
    return window.matchMedia('(max-width: 650px)').matches;
  }

  function saveNow() {
    flushSave().then(() => toast('Saved on this device.'), () => {});
  }

  // Each shortcut is tested on its own; Alt is ignored and Shift only changes the case.
  function keydown(event) {
    if (event.key === 'Escape') $('sidebar').classList.remove('open');
    if (!(event.ctrlKey || event.metaKey) || typeof event.key !== 'string') return;
    const key = event.key.toLowerCase();
    const inEditor = document.activeElement === $('editor');
    if (key === 'n') {
      event.preventDefault();
      createNote();
    }
    if (key === 'k') {
      event.preventDefault();
      // The list must be displayed before its search field can take the focus.
      if (isSinglePane()) $('shell').classList.remove('show-editor');
      const search = $('searchInput');
      search.focus();
      search.select();
    }
    if (key === 'g') {
      event.preventDefault();
      gotoLine();
    }
    if (key === 's') {
      event.preventDefault();
      saveNow();
    }
    if (key === 'b' && inEditor) {
      event.preventDefault();
      format('bold');
    }
    if (key === 'i' && inEditor) {
      event.preventDefault();
      format('italic');
    }
  }

  function initializeEvents() {
    initializeViewEvents();
    initializeEditingEvents();

    const shell = $('shell');
    const sidebar = $('sidebar');
    $('searchTrigger').addEventListener('click', () => {
      shell.classList.remove('show-editor');
      sidebar.classList.remove('open');
      $('searchInput').focus();
    });
    $('openSidebar').addEventListener('click', () => sidebar.classList.add('open'));
    $('closeSidebar').addEventListener('click', () => sidebar.classList.remove('open'));
    $('backToList').addEventListener('click', () => shell.classList.remove('show-editor'));
    $('importBtn').addEventListener('click', () => showDialog('importDialog'));
    $('downloadBtn').addEventListener('click', () => showDialog('importDialog'));
    $('settingsBtn').addEventListener('click', () => showDialog('settingsDialog'));
    $('accountBtn').addEventListener('click', () => showDialog('settingsDialog'));

    document.addEventListener('keydown', keydown);
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'hidden' && saveTimer !== null) flushSave().catch(() => {});
    });
    window.addEventListener('pagehide', () => {
      if (saveTimer !== null) flushSave().catch(() => {});
    });
    window.addEventListener('beforeunload', (event) => {
      if (changeRevision > savedRevision) {
        event.preventDefault();
        event.returnValue = '';
      }
    });
  }

  // ==== 11. Start-up ========================================================

  function isList(value) {
    return Array.isArray(value);
  }

  // Stored members replace the defaults; notes without a string id or body are dropped.
  function loadWorkspace(stored) {
    const workspace = Object.assign(defaultApp(), stored);
    workspace.notes = stored.notes
      .filter((note) => note && typeof note.id === 'string' && typeof note.body === 'string')
      .map((note) => Object.assign({ folder: 'Personal', tags: [] }, note));
    return workspace;
  }

  function repairWorkspace(workspace) {
    workspace.notes.forEach((note) => {
      if (!isList(note.tags)) note.tags = [];
      note.history = cleanHistory(note.history);
    });
    if (!isList(workspace.folders)) workspace.folders = DEFAULT_FOLDERS.slice();
    if (!workspace.notes.some((note) => note.id === workspace.selected)) {
      const first = workspace.notes.find((note) => !note.trashed);
      workspace.selected = first ? first.id : null;
    }
  }

  function applyTheme() {
    const dark = app.theme === 'dark';
    document.documentElement.classList.toggle('dark', dark);
    $('themeSelect').value = dark ? 'dark' : 'light';
  }

  function loadEditorPrefs() {
    try {
      const stored = JSON.parse(localStorage.getItem(EDITOR_PREFS_KEY) || '{}');
      if (stored && typeof stored === 'object') Object.assign(editorPrefs, stored);
    } catch (e) {
      // Blocked storage or damaged text: the defaults stay.
    }
  }

  function publishHooks() {
    window.OrvaneNotepadBeforeUpdate = () => flushSave();
    // OrvaneNotepadExportBackup joins here together with the backup export it runs.
    window.OrvaneNotepadNoteCount = () => app.notes.filter((note) => !note.trashed).length;
  }

  async function boot() {
    try {
      const stored = await readStore();
      const usable = stored !== null && typeof stored === 'object' && isList(stored.notes);
      app = usable ? loadWorkspace(stored) : defaultApp();
      if (!usable) persist();
      repairWorkspace(app);
      applyTheme();
      loadEditorPrefs();
      initializeEvents();
      applyEditorPreferences();
      render();
      publishHooks();
      if (!usable && databaseUnread) toast('Your stored notes could not be opened. Reload the app to try again.');
    } catch (err) {
      console.error(err);
      toast('Could not open workspace. Try reloading the app.');
    }
  }

  // Under Node (tests) the pure parts are exported and nothing touches a page.
  if (typeof module === 'object' && module && module.exports) {
    module.exports = { markdown: markdown, inlineMd: inlineMd, tableCells: tableCells, safeUrl: safeUrl };
    Object.assign(module.exports, {
      esc: esc, genId: genId, rawDate: rawDate, shortDate: shortDate, plain: plain, count: count,
      clamp: clamp, starterNote: starterNote, defaultApp: defaultApp, previewOf: previewOf,
    });
    return;
  }
  boot();
})();
