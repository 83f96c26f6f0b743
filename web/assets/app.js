/*
 * Orvane Notepad — the editor's main script.
 *
 * One strict-mode function scope; nothing reaches the window but the hooks
 * that start-up publishes. Sections follow the flow of data, each opening
 * with a "// ==== N." header:
 *   1. Constants and user-facing texts
 *   2. Text and date helpers
 *   3. Workspace model: note shape, normalising, visible notes, labels, history
 *   4. Markdown renderer
 *   5. Formats: documents in and out of the workspace
 *   6. Storage adapter: IndexedDB and localStorage behind one interface
 *   7. Save scheduler: queue, debounce, badge
 *   8. Views
 *   9. Commands: one table of {id, run}
 *  10. Platform: window hooks and the page lifecycle
 *  11. Wiring: elements, events and keys to command ids
 *  12. Start-up
 *  13. Node exports
 * The rules of sections 2 to 7 never touch the document; section 13
 * exports them so that Node tests reach them without a browser.
 */
(function () {
  'use strict';

  // ==== 1. Constants and user-facing texts ==================================

  const STORE = 'orvane-notepad-workspace-v1';
  const STORAGE_MODE_KEY = 'orvane-notepad-storage-mode';
  const EDITOR_PREFS_KEY = 'orvane-notepad-editor-prefs-v1';
  const DB_NAME = 'orvane-notepad';
  const DB_VERSION = 1;
  const DB_OBJECT_STORE = 'data';
  // Beside the workspace, in the database store and in localStorage alike:
  // the stamp of the last write (who wrote it, and which of its writes), so
  // that a page can tell whether anyone wrote since it last read or wrote.
  const STAMP_KEY = 'orvane-notepad-write-stamp';
  // localStorage: marks a workspace copy written there that the database
  // lacks, with the database stamp it descends from and when it began.
  const LOCAL_COPY_KEY = 'orvane-notepad-local-copy';
  // localStorage: this browser has kept the workspace in its database before,
  // so a database that goes missing later is a fault, not a first visit.
  const DATABASE_USED_KEY = 'orvane-notepad-database-used';
  // One record per page, under this prefix and the page's id: the notes it
  // changed since its last completed save, written at every change.
  const PENDING_PREFIX = 'orvane-notepad-pending-';
  // Pages of the site tell each other about saves on this channel (or, where
  // a browser has none, through this localStorage key).
  const CHANNEL_NAME = 'orvane-notepad';
  const SIGNAL_KEY = 'orvane-notepad-saved-signal';
  const PAGE_LOCK_PREFIX = 'orvane-notepad-page-';
  const WORKSPACE_LOCK = 'orvane-notepad-workspace';
  const RECOVERED_LABEL = 'recovered-copy';

  // Limits count UTF-16 code units, as the browser's string length does.
  const MAX_TITLE = 300;
  const MAX_FOLDER_NAME = 100;
  const MAX_TAGS = 30;
  const MAX_TAG_LENGTH = 60;
  const MAX_HISTORY = 15;
  const MAX_HISTORY_BODY = 500000; // no single checkpoint holds a longer body
  const MAX_HISTORY_CHARS = 2500000;
  const HISTORY_INTERVAL = 3 * 60 * 1000;
  const MAX_CAPTURE_BODY = 20000;
  // Import, backup verification and restore refuse a longer note body; a
  // capture or an import must never make a note that this program's own
  // backup cannot restore.
  const MAX_NOTE_BODY = 1048576;
  const CAPTURE_PREFIX = '#capture=';
  const CAPTURE_FOLDER = 'Ideas';
  const CAPTURE_LABEL = 'web-capture';

  const SAVE_DELAY = 200;
  // Where the browser cannot tell which pages are open, a page's pending
  // record counts as left behind once it has been quiet this long.
  const PENDING_QUIET = 60000;
  const TOAST_DURATION = 2900;
  const DAY = 86400000;

  const PREVIEW_LENGTH = 100;
  const MAX_OUTLINE = 20;
  const MAX_GUTTER_LINES = 100000;
  // A long list is drawn a screenful first and the rest in batches on later tasks.
  const FIRST_CARDS = 40;
  const FILL_BATCH = 500;
  const FONT_SIZES = [14, 16, 18, 20, 22];
  const WORDS_PER_MINUTE = 220;
  const METER_WORDS = 500;

  const DEFAULT_FOLDERS = ['Personal', 'Work', 'Ideas'];
  const DEFAULT_FOLDER = 'Personal';
  const AUTHOR_URL = 'https://www.orvanedovek.com/';
  // The largest file written or read: a backup exported or verified, any
  // file imported (48 MiB).
  const FILE_LIMIT = 50331648;
  const BACKUP_MIME = 'application/json';
  const BACKUP_PREFIX = 'orvane-notepad-backup-';
  const ENCRYPTED_PREFIX = 'orvane-notepad-encrypted-';
  const BACKUP_EVENT = 'orvane-backup-requested';
  const MIN_PASSPHRASE = 10;
  const IMPORT_FOLDER = 'Personal';
  // HTML import: the parts of a page that are read.
  const MAX_HTML_ROWS = 500;
  const MAX_HTML_CELLS = 20;
  const MAX_PRE_CHARS = 500000;

  function notesWord(n) {
    return n === 1 ? 'note' : 'notes';
  }

  // Every text the page shows, each once; functions take the values they name.
  const TEXT = {
    untitledNote: 'Untitled note',
    untitled: 'Untitled',
    myNotes: 'My notes',
    pin: '♧',
    starOn: '★',
    starOff: '☆',
    folderMark: '▱',
    labelMark: '#',
    viewTitles: { all: 'All notes', pinned: 'Pinned notes', starred: 'Favorites', trash: 'Trash' },
    viewCount: (n) => n + ' ' + notesWord(n) + ' in this view',
    emptyListSymbol: '✎',
    emptyList: ['No notes here yet.', 'Start fresh with a new note.'],
    noPreview: 'Your next thought begins here.',
    emptyPreview: 'Nothing to preview yet.',
    emptyOutline: 'Headings appear as you write.',
    words: (n) => n + ' words',
    readingTime: (minutes) => minutes + ' min read',
    characters: (n) => n + ' characters',
    lines: (n) => n + ' lines',
    restoreNote: '↶ Restore note',
    moveToTrash: '♲ Move to trash',

    badgeSaving: '● Saving...',
    badgeSaved: '✓ Saved on this device',
    badgeFailed: '⚠ Save failed',
    badgeStale: '⚠ Saving paused',
    saved: 'Saved on this device.',
    saveFailed: 'Could not save. Export a backup immediately.',
    noStorage: 'No writable storage. Export your notes immediately.',
    storedReadable: 'Your stored notes can be read again. Reload the app to open them.',
    storedUnreadable: 'Your stored notes could not be opened. Reload the app to try again.',
    bootFailed: 'Could not open workspace. Try reloading the app.',
    savingPaused: 'Saving paused: another tab or window changed these notes.',
    changedElsewhere: 'Another tab or window changed your notes. This page now shows those changes.',
    conflict: (titles) => 'Another tab or window changed ' + (titles.length === 1
      ? '\u201c' + (titles[0] || 'Untitled note') + '\u201d'
      : titles.length + ' notes') + ' that ' + (titles.length === 1 ? 'was' : 'were') + ' also being edited here. '
      + 'Saving here is paused so that neither version is lost.',
    keepBoth: 'Keep both versions',
    keptBoth: (n) => 'Another tab or window changed your notes. Your edits from this page are kept in ' + n + ' '
      + notesWord(n) + ' labelled \u201crecovered-copy\u201d.',
    recovered: (n) => 'Recovered ' + n + ' ' + notesWord(n) + ' that had been kept apart from your workspace.',
    nowhereToSave: 'This browser refused to store your notes: its storage failed or is full. '
      + 'Your writing is still on this page. Export a backup now to keep it safe outside the browser.',
    exportBackupNow: 'Export backup',

    formattingUnavailable: 'Editor formatting is unavailable. Reload the app.',
    formattingFailed: 'Formatting failed: ',
    prefsNotSaved: 'Editor settings could not be saved in this browser.',
    gotoQuestion: (lines) => 'Go to which line? (1 to ' + lines + ')',
    gotoRefused: 'Choose an existing line number.',
    noMatches: 'No matches found',
    foundAt: (position) => 'Found match at character ' + position,
    replaced: (n) => 'Replaced ' + n + ' matches.',
    replacements: (n) => n + ' replacements made.',
    focusOn: 'Focus mode enabled',
    focusOff: 'Focus mode closed',
    sortedAlpha: 'Sorted by title',
    sortedRecent: 'Sorted by recent',

    trashed: 'Note moved to trash.',
    restored: 'Note restored.',
    deleteQuestion: (title) => 'Permanently delete \u201c' + title + '\u201d? This removes its local version ' +
      'history too and cannot be undone. Export a backup first if needed.',
    deleted: 'Note permanently deleted from this device.',
    emptyTrashQuestion: (n) => 'Permanently delete ' + n + ' trashed ' + notesWord(n) + ', including their version history? ' +
      'This cannot be undone. Export a backup first if needed.',
    trashEmptied: (n) => n + ' ' + notesWord(n) + ' permanently deleted.',
    folderQuestion: 'Folder name (up to ' + MAX_FOLDER_NAME + ' characters):',
    folderExists: 'This folder already exists.',
    folderCreated: (name) => 'Folder ' + name + ' created.',
    organised: 'Organization updated.',

    noHistory: 'No earlier versions yet. A checkpoint is created before editing, or you can save one manually.',
    restoreButton: 'Restore',
    historyDetails: (at, words) => new Date(at).toLocaleString() + ' \u00b7 ' + TEXT.words(words),
    restoreTooLarge: 'This note is too large to keep as a checkpoint. Export or copy it first, shorten it, then restore.',
    restoreQuestion: 'Restore this earlier version? Your current note will be saved as another checkpoint first.',
    versionRestored: 'Earlier version restored.',
    versionSaved: 'Local version saved.',
    versionRefused: 'This version matches your latest checkpoint, or is too large.',

    captureTitle: 'Captured from browser',
    captureSource: (url) => '\n\nSource: ' + url,
    captureAdded: 'Captured note added to your workspace.',
    captureInvalid: 'Capture link was not valid.',
    captureTooLong: 'Capture link is too long to keep as a note. Nothing was added.',

    selectNoteFirst: 'Select a note first.',
    downloadRequested: (name) => 'Download requested: ' + name,
    wordUnavailable: 'Word export is unavailable. Please reload the app.',
    wordFailed: 'Word export failed: ',
    popupsBlocked: 'Allow pop-ups to open the print-friendly document.',
    printOpened: 'Print view opened. Choose Save as PDF in the print dialog.',
    printButton: 'Print or save as PDF',
    exportFooter: 'Written using Orvane Notepad, created by Orvane Dovek',
    printFooter: 'Created with Orvane Notepad \u00b7 Orvane Dovek',
    fileUnreadable: 'The file could not be read. It may have been moved or changed.',
    notJson: 'The file is not valid JSON.',
    backupFailed: 'Backup could not be created: ',
    backupModuleMissing: 'The backup module did not load. Reload the application.',
    backupTooLarge: 'Backup exceeds the 48 MiB restore limit. Export individual notes before making more changes.',
    backupRequested: 'Verified-format backup requested. Confirm it appears in Downloads.',
    encryptedFailed: 'Encrypted backup failed: ',
    vaultMissing: 'Encrypted backup tools could not load.',
    encryptedRequested: 'Encrypted backup requested. Check your Downloads folder.',
    verifyFailed: 'Backup verification failed: ',
    verifyLimit: 'Backup verification limit is 48 MiB.',
    verifyModuleMissing: 'The backup verification module did not load. Reload the application.',
    backupVerified: (n) => 'Backup integrity verified: ' + n + ' notes. No notes changed.',
    olderBackup: (n) => 'Older backup found: ' + n + ' notes. No checksum available.',
    vaultProtect: {
      title: 'Protect exported backup',
      description: 'Use at least 10 characters. The passphrase stays on this device and cannot be recovered if lost.',
    },
    vaultUnlock: {
      title: 'Unlock encrypted backup',
      description: 'This file was encrypted on another device or browser. Enter its original passphrase to continue.',
    },
    vaultTooShort: 'Use at least 10 characters.',
    vaultMismatch: 'The passphrases do not match.',
    restoreModuleMissing: 'The backup verification module did not load.',
    mergeModuleMissing: 'Backup restore module is unavailable. Reload the editor.',
    alreadyRestored: (skipped) => 'Backup already restored. ' + skipped + ' duplicates skipped.',
    restoreQuestionLines: (total, verified, plan) => [
      'Backup: ' + total + ' notes (' + (verified ? 'integrity checked' : 'legacy format') + ').',
      'New notes: ' + plan.additions.length + '. Already here: ' + plan.skipped
        + '. Conflicting versions saved separately: ' + plan.conflicts + '.',
      '',
      'Import ' + plan.additions.length + ' notes? Your existing notes will not be changed.',
    ].join('\n'),
    backupRestored: (plan) => 'Restored ' + plan.additions.length + ' notes (' + plan.conflicts + ' conflict copies; '
      + plan.skipped + ' skipped).',

    importTooLarge: (name) => name + ' exceeds 48 MiB.',
    cannotImport: (name, message) => 'Cannot import ' + name + ': ' + message,
    importUnknown: 'Choose a Word, HTML, text, Markdown, or backup file.',
    wordModuleMissing: 'The Word import module did not load.',
    wordTooLarge: 'Word content is too large.',
    textModuleMissing: 'The text import module did not load.',
    adaptedTooLarge: 'Imported document is too large.',
    textTooLarge: 'Text content exceeds the 1 MB per-note limit.',
    imported: (n) => 'Imported ' + n + ' ' + notesWord(n) + '.',
  };

  const WELCOME_TITLE = 'A better place for your ideas';
  const WELCOME_TAGS = ['welcome', 'guide'];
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

  // Template bodies carry the creation date in the browser's own numeric form.
  const TEMPLATES = {
    blank: () => ({ title: TEXT.untitledNote, body: '' }),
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

  // Note exports and the print view
  const EXPORT_AUTHOR = 'Orvane Dovek';
  const DOCX_MIME = 'application/vnd.openxmlformats-officedocument.wordprocessingml.document';
  const FILE_STEM_LIMIT = 65;
  // A download's object URL outlives the click long enough for the browser to take the file.
  const DOWNLOAD_URL_LIFETIME = 4000;
  const EXPORT_STYLE = 'body{font:16px/1.8 system-ui,sans-serif;max-width:760px;margin:60px auto;padding:0 20px;color:#213547}'
    + 'pre{background:#eee;padding:14px}'
    + 'blockquote{border-left:3px solid #5c9;padding-left:14px}'
    + 'table,td,th{border:1px solid #ddd;border-collapse:collapse;padding:8px}';
  const PRINT_STYLE = '@page{size:A4;margin:20mm 19mm}'
    + 'body{font:11pt/1.55 Georgia,serif;max-width:760px;margin:32px auto;padding:0 20px;color:#182b35}'
    + 'h1,h2,h3{font-family:system-ui,sans-serif;line-height:1.3;break-after:avoid}'
    + 'h1{font-size:22pt}h2{font-size:17pt}h3{font-size:13pt}'
    + 'pre{padding:12px;background:#f3f6f7;white-space:pre-wrap;overflow-wrap:anywhere}'
    + 'blockquote{border-left:3px solid #419b82;padding-left:16px;color:#506875}'
    + 'table{width:100%;border-collapse:collapse}'
    + 'th,td{border:1px solid #b5c1cc;padding:7px;text-align:left}'
    + 'a{color:#146b64}'
    + '.print-btn{font:600 14px system-ui,sans-serif;background:#126f5e;color:white;border:none;border-radius:8px;'
    + 'padding:12px 18px;cursor:pointer}'
    + '@media print{.print-btn{display:none}body{margin:0;padding:0;max-width:none}'
    + 'pre,table,blockquote{break-inside:avoid}}';

  // ==== 2. Text and date helpers ============================================

  function now() {
    return Date.now();
  }

  function has(object, key) {
    return Object.prototype.hasOwnProperty.call(object, key);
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

  function textOf(value) {
    return value === null || value === undefined ? '' : String(value);
  }

  function clamp(value, max) {
    return String(value || '').slice(0, max);
  }

  function count(text) {
    if (text === null || text === undefined) return 0;
    const words = String(text).match(/\S+/g);
    return words ? words.length : 0;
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
    if (!text) return TEXT.noPreview;
    return text.length > PREVIEW_LENGTH ? text.slice(0, PREVIEW_LENGTH) + '…' : text;
  }

  // Lines as the text area shows them: the line feeds plus one, counted no
  // further than `max` when it is given.
  function lineCount(text, max) {
    const limit = max || Infinity;
    let lines = 1;
    for (let at = text.indexOf('\n'); at !== -1 && lines < limit; at = text.indexOf('\n', at + 1)) lines++;
    return lines;
  }

  // Offset of the start of a line (1-based) that the text has.
  function lineOffset(text, line) {
    let offset = 0;
    for (let n = 1; n < line; n++) offset = text.indexOf('\n', offset) + 1;
    return offset;
  }

  // Whole 24-hour periods since a time; a missing time counts as 0.
  function daysSince(ms) {
    return Math.floor((now() - (ms || 0)) / DAY);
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
    const days = daysSince(ms);
    if (days === 0) return 'Today';
    if (days === 1) return 'Yesterday';
    return rawDate(ms);
  }

  // ==== 3. Workspace model ==================================================
  //
  // The rules of the workspace and its notes as functions of plain records:
  // no page, no storage. Times come in as arguments where a rule depends on
  // them, so tests can fix them.

  // The live workspace; start-up replaces it before anything is drawn.
  let app = { notes: [], folders: DEFAULT_FOLDERS.slice(), selected: null, filter: 'all', sort: 'recent', theme: 'light' };

  function selected() {
    return selectedNote(app);
  }

  function selectedNote(workspace) {
    return workspace.notes.find((note) => note.id === workspace.selected);
  }

  // ---- Note shape

  function starterNote(title, body, folder, tags) {
    const t = now();
    return {
      id: genId(), title: title, body: body, folder: folder, tags: tags,
      pinned: false, starred: false, trashed: false, history: [], createdAt: t, updatedAt: t,
    };
  }

  function defaultApp() {
    const welcome = starterNote(WELCOME_TITLE, WELCOME_BODY, DEFAULT_FOLDER, WELCOME_TAGS.slice());
    welcome.pinned = true;
    return {
      notes: [welcome], folders: DEFAULT_FOLDERS.slice(), selected: welcome.id,
      filter: 'all', sort: 'recent', theme: 'light',
    };
  }

  // A new note from a template (any unknown name is the blank one), filed in
  // the folder being viewed, else in the default folder.
  function templateNote(name, filter, date) {
    const make = has(TEMPLATES, name) ? TEMPLATES[name] : TEMPLATES.blank;
    const template = make(date);
    const view = String(filter);
    const folder = view.startsWith('folder:') ? view.slice('folder:'.length) : DEFAULT_FOLDER;
    return starterNote(template.title, template.body, folder, []);
  }

  // ---- Normalising a stored workspace: load, repair, history clean-up

  // Anything but an object with a list of notes counts as nothing stored.
  function isWorkspaceRecord(stored) {
    return stored !== null && typeof stored === 'object' && Array.isArray(stored.notes);
  }

  // Stored members replace the defaults; notes without a string id or body are dropped.
  function loadWorkspace(stored) {
    const workspace = Object.assign(defaultApp(), stored);
    workspace.notes = stored.notes
      .filter((note) => note && typeof note.id === 'string' && typeof note.body === 'string')
      .map((note) => Object.assign({ folder: DEFAULT_FOLDER, tags: [] }, note));
    return workspace;
  }

  function repairWorkspace(workspace, at) {
    workspace.notes.forEach((note) => {
      if (!Array.isArray(note.tags)) note.tags = [];
      note.history = cleanHistory(note.history, at);
    });
    if (!Array.isArray(workspace.folders)) workspace.folders = DEFAULT_FOLDERS.slice();
    if (!workspace.notes.some((note) => note.id === workspace.selected)) {
      const first = workspace.notes.find((note) => !note.trashed);
      workspace.selected = first ? first.id : null;
    }
  }

  // The live workspace for a stored value: `fresh` is true when nothing
  // usable was stored and the welcome workspace stands in for it.
  function normaliseWorkspace(stored, at) {
    const fresh = !isWorkspaceRecord(stored);
    const workspace = fresh ? defaultApp() : loadWorkspace(stored);
    repairWorkspace(workspace, at);
    return { workspace: workspace, fresh: fresh };
  }

  // The copy one save writes. Records and lists are copied so later edits
  // cannot change a write in flight. History lists are shared: their entries
  // never change, and a checkpoint taken meanwhile holds the note as this
  // copy already does.
  function snapshot(workspace) {
    const copy = Object.assign({}, workspace);
    copy.notes = workspace.notes.map((note) => {
      const n = Object.assign({}, note);
      if (Array.isArray(note.tags)) n.tags = note.tags.slice();
      return n;
    });
    if (Array.isArray(workspace.folders)) copy.folders = workspace.folders.slice();
    return copy;
  }

  // ---- Visible notes: the view, the search and the order

  const haystackCache = new WeakMap(); // note -> { title, body, folder, tags, text }
  let titleCollator = null;

  // Title, body, folder and labels joined by single spaces, lower-cased.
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

  // The notes of the workspace's view that contain the search text (trimmed,
  // any case), in display order. An unknown view lists like "all".
  function visibleNotes(workspace, search) {
    const filter = typeof workspace.filter === 'string' ? workspace.filter : 'all';
    const trash = filter === 'trash';
    let notes = workspace.notes.filter((note) => (trash ? !!note.trashed : !note.trashed));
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
    const query = textOf(search).trim().toLowerCase();
    if (query) notes = notes.filter((note) => haystack(note).includes(query));
    // Array sort is stable: equal notes keep their stored order.
    return notes.sort(workspace.sort === 'alpha' ? compareTitles : compareRecent);
  }

  // The id of the first note of the view as the list shows it, leaving out `except`.
  function firstVisibleId(workspace, search, except) {
    const next = visibleNotes(workspace, search).find((note) => note !== except);
    return next ? next.id : null;
  }

  function liveNotes(workspace) {
    return workspace.notes.filter((note) => !note.trashed);
  }

  // ---- Folders and labels

  // Every label of a note outside the trash, once, in plain code-unit order (the same in every locale).
  function labelsInUse(workspace) {
    const labels = new Set();
    liveNotes(workspace).forEach((note) => {
      if (Array.isArray(note.tags)) note.tags.forEach((label) => labels.add(label));
    });
    return Array.from(labels).sort();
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

  // The folders a note can be filed in: the workspace's, once each, and its own.
  function folderChoices(workspace, note) {
    const names = [...new Set(workspace.folders.map(String))];
    const own = String(note.folder);
    if (!names.includes(own)) names.push(own);
    return names;
  }

  // Appends a folder named by the user's answer, trimmed and cut. The result:
  // the name when added, '' when the answer holds no name, null when the folder exists.
  function addFolder(workspace, answer) {
    const name = answer.trim().slice(0, MAX_FOLDER_NAME);
    if (!name) return '';
    if (workspace.folders.includes(name)) return null;
    workspace.folders.push(name);
    return name;
  }

  // ---- Version history

  function historyChars(list) {
    return list.reduce((total, entry) => total + entry.body.length, 0);
  }

  // Records the note as it is at `at`, when due (or forced) and different
  // from the newest checkpoint. Returns whether a checkpoint was added.
  function captureRevision(note, force, at) {
    if (!note || typeof note.body !== 'string' || note.body.length > MAX_HISTORY_BODY) return false;
    if (!Array.isArray(note.history)) note.history = [];
    const list = note.history;
    const newest = list[list.length - 1];
    if (!force && newest && at - newest.at < HISTORY_INTERVAL) return false;
    if (newest && newest.body === note.body && newest.title === note.title) return false;
    list.push({ at: at, title: note.title, body: note.body });
    let total = historyChars(list);
    while (list.length > MAX_HISTORY || total > MAX_HISTORY_CHARS) total -= list.shift().body.length;
    return true;
  }

  // A bounded copy of a history from storage or a backup: the newest 15 entries are
  // considered, malformed ones skipped, and the oldest kept when the total would overflow.
  // An entry without a usable time is dated `at`.
  function cleanHistory(value, at) {
    if (!Array.isArray(value)) return [];
    const result = [];
    let total = 0;
    for (const entry of value.slice(-MAX_HISTORY)) {
      if (!entry || typeof entry.title !== 'string' || typeof entry.body !== 'string') continue;
      if (entry.body.length > MAX_HISTORY_BODY) continue;
      total += entry.body.length;
      if (total > MAX_HISTORY_CHARS) break;
      const time = typeof entry.at === 'number' && Number.isFinite(entry.at) && entry.at > 0 ? entry.at : at;
      result.push({ at: time, title: clamp(entry.title, MAX_TITLE), body: entry.body });
    }
    return result;
  }

  // Whether a restore may replace the note's body: one too large to keep as
  // a checkpoint would be lost for good.
  function canRestoreOver(note) {
    return !(typeof note.body === 'string' && note.body.length > MAX_HISTORY_BODY);
  }

  // ---- Writing from elsewhere: another page's save, a leftover local copy, unsaved edits of a closed page
  //
  // Nothing here ever drops writing. Where two versions of one note's text
  // meet and neither descends from the other, the stored one keeps its place
  // and the other is added beside it as a conflict copy, the way a restore
  // keeps conflicts: a fresh id, `recoverySourceId` and `recoveryTitle`, and
  // the label "recovered-copy".

  // Members of a note besides its writing that a page may change.
  const NOTE_FLAGS = ['folder', 'tags', 'pinned', 'starred', 'trashed'];

  function sameWriting(a, b) {
    return a.title === b.title && a.body === b.body;
  }

  function sameMember(a, b, key) {
    const x = a[key];
    const y = b[key];
    if (Array.isArray(x) && Array.isArray(y)) return x.length === y.length && x.every((value, i) => value === y[i]);
    return x === y;
  }

  function sameNote(a, b) {
    return sameWriting(a, b) && NOTE_FLAGS.every((key) => sameMember(a, b, key));
  }

  // A welcome note nobody has written in is never worth bringing back.
  function untouchedWelcome(note) {
    return note.title === WELCOME_TITLE && note.body === WELCOME_BODY;
  }

  // A stored note record that can join a workspace: a string id, title and body.
  function isNoteRecord(note) {
    return !!note && typeof note === 'object' && typeof note.id === 'string' && typeof note.title === 'string'
      && typeof note.body === 'string';
  }

  // A fresh id no note of the list holds; `createId` is asked up to 20 times.
  function freeId(notes, createId) {
    const taken = new Set(notes.map((note) => note.id));
    for (let i = 0; i < 20; i += 1) {
      const id = createId();
      if (typeof id === 'string' && /^[A-Za-z0-9_-]{1,128}$/.test(id) && !taken.has(id)) return id;
    }
    throw new Error('Cannot create a unique note ID.');
  }

  // `note` kept beside the note of the same id whose writing differs.
  function conflictCopy(note, notes, createId) {
    const tags = Array.isArray(note.tags) ? note.tags.filter((tag) => tag !== RECOVERED_LABEL) : [];
    tags.push(RECOVERED_LABEL);
    return Object.assign({}, note, {
      id: freeId(notes, createId),
      tags: tags.slice(0, MAX_TAGS),
      history: Array.isArray(note.history) ? note.history : [],
      recoverySourceId: note.id,
      recoveryTitle: note.title,
    });
  }

  // Whether the workspace already holds this writing under the note's id, or
  // as a conflict copy made of it earlier.
  function alreadyHeld(notes, note) {
    return notes.some((n) => (n.id === note.id && sameWriting(n, note))
      || (n.recoverySourceId === note.id && n.recoveryTitle === note.title && n.body === note.body));
  }

  // Adds notes from a copy the workspace never saw (a leftover local copy,
  // unsaved edits of a closed page): a note already held is skipped, one
  // whose id is free joins with it, one whose id holds other writing joins
  // as a conflict copy. Appends to `workspace.notes`; returns the counts.
  function addNotesBack(workspace, notes, createId) {
    let added = 0;
    let conflicts = 0;
    for (const incoming of notes) {
      if (!isNoteRecord(incoming) || untouchedWelcome(incoming) || alreadyHeld(workspace.notes, incoming)) continue;
      const note = Object.assign({ folder: DEFAULT_FOLDER }, incoming);
      if (!Array.isArray(note.tags)) note.tags = [];
      if (!Array.isArray(note.history)) note.history = [];
      if (workspace.notes.some((n) => n.id === note.id)) {
        workspace.notes.push(conflictCopy(note, workspace.notes, createId));
        conflicts += 1;
      } else {
        workspace.notes.push(note);
      }
      added += 1;
    }
    return { added: added, conflicts: conflicts };
  }

  // Unsaved edits that a closed page left behind (see the storage adapter).
  // `own`: the stored workspace is that page's own last save or the state it
  // started from, so the edits are simply newer and take the notes' places
  // (the replaced text stays as an earlier version). Otherwise another page
  // saved since, and they come back the way a restore would add them.
  function applyPendingEdits(workspace, notes, own, createId, at) {
    if (!own) return addNotesBack(workspace, notes, createId);
    let added = 0;
    for (const incoming of notes) {
      if (!isNoteRecord(incoming)) continue;
      const note = workspace.notes.find((n) => n.id === incoming.id);
      if (!note) {
        workspace.notes.push(Object.assign({ folder: DEFAULT_FOLDER, tags: [] }, incoming, { history: [] }));
        added += 1;
      } else if (!sameNote(note, incoming)) {
        if (!sameWriting(note, incoming)) captureRevision(note, false, at);
        for (const key of Object.keys(incoming)) {
          if (key !== 'id' && key !== 'history' && key !== '__proto__') note[key] = incoming[key];
        }
        added += 1;
      }
    }
    return { added: added, conflicts: 0 };
  }

  // What start-up found besides the stored workspace (the storage adapter's
  // leftovers): notes kept apart from it (a local copy the database lacks,
  // of which those changed since it began come back, `since` null meaning
  // all), and pending records of closed pages, oldest first.
  // Returns how many notes came back or changed.
  function recoverLeftovers(workspace, leftovers, createId, at) {
    let recovered = 0;
    if (leftovers.orphan) {
      const since = leftovers.orphan.since;
      const changed = since === null ? leftovers.orphan.notes
        : leftovers.orphan.notes.filter((note) => note && Number(note.updatedAt) >= since);
      recovered += addNotesBack(workspace, changed, createId).added;
    }
    const stamp = leftovers.stamp;
    const records = leftovers.pending.slice().sort((a, b) => (Number(a.at) || 0) - (Number(b.at) || 0));
    for (const record of records) {
      const own = record.base === stamp || (typeof stamp === 'string' && stamp.startsWith(record.page + '.'));
      recovered += applyPendingEdits(workspace, record.notes, own, createId, at).added;
    }
    return recovered;
  }

  // Brings another page's save into this page. `theirs`: the stored
  // workspace, normalised; `base`: the record this page last read or wrote;
  // `ours`: the live workspace. A note changed on one side only takes that
  // side's version; its flags and folder likewise, each on its own. Where
  // both sides changed one note's writing differently that is a conflict:
  // the stored note keeps its place and this page's version is added as a
  // conflict copy. A note deleted on one side stays deleted unless the other
  // side changed it. This page keeps its own view (selection, filter, sort).
  // Returns the merged workspace (new records; the inputs are not changed),
  // the titles of the conflicting notes and the copies made of them.
  function mergeWorkspace(theirs, base, ours, createId) {
    const baseNotes = new Map();
    if (base && Array.isArray(base.notes)) base.notes.forEach((note) => { if (note) baseNotes.set(note.id, note); });
    const ourNotes = new Map(ours.notes.map((note) => [note.id, note]));
    const theirIds = new Set(theirs.notes.map((note) => note.id));
    const notes = [];
    const copies = [];
    const conflicts = [];

    for (const their of theirs.notes) {
      const our = ourNotes.get(their.id);
      const was = baseNotes.get(their.id);
      if (!our) {
        // Deleted here: gone for good unless the other page changed it since.
        if (!was || !sameNote(their, was)) notes.push(Object.assign({}, their));
        continue;
      }
      const note = Object.assign({}, their);
      const ourWriting = !was || !sameWriting(our, was);
      if (!sameWriting(our, their) && ourWriting) {
        if (was && sameWriting(their, was)) {
          note.title = our.title;
          note.body = our.body;
          note.history = our.history;
          note.updatedAt = our.updatedAt;
        } else {
          conflicts.push(our.title);
          copies.push(our);
        }
      }
      for (const key of NOTE_FLAGS) {
        if (was && !sameMember(our, was, key) && sameMember(their, was, key)) {
          note[key] = Array.isArray(our[key]) ? our[key].slice() : our[key];
          note.updatedAt = Math.max(Number(note.updatedAt) || 0, Number(our.updatedAt) || 0);
        }
      }
      notes.push(note);
    }
    for (const our of ours.notes) {
      if (theirIds.has(our.id)) continue;
      const was = baseNotes.get(our.id);
      // New here, or deleted there while its writing changed here.
      if (!was || !sameWriting(our, was)) notes.push(Object.assign({}, our));
    }
    let selected = ours.selected;
    const made = copies.map((our) => {
      const copy = conflictCopy(our, notes, createId);
      notes.push(copy);
      if (selected === our.id) selected = copy.id;
      return copy;
    });

    const folders = Array.isArray(theirs.folders) ? theirs.folders.slice() : DEFAULT_FOLDERS.slice();
    if (Array.isArray(ours.folders)) ours.folders.forEach((name) => { if (!folders.includes(name)) folders.push(name); });
    const workspace = Object.assign({}, theirs, {
      notes: notes, folders: folders, selected: selected, filter: ours.filter, sort: ours.sort,
      theme: base && ours.theme !== base.theme ? ours.theme : theirs.theme,
    });
    if (!notes.some((note) => note.id === workspace.selected)) {
      const first = notes.find((note) => !note.trashed);
      workspace.selected = first ? first.id : null;
    }
    return { workspace: workspace, conflicts: conflicts, copies: made };
  }

  // ---- Editor preferences (kept per browser, apart from the workspace)

  // Brings stored values into range; line numbers force wrapping off.
  function normalisePrefs(prefs) {
    const size = Number(prefs.fontSize);
    prefs.fontSize = FONT_SIZES.includes(size) ? size : FONT_SIZES[0];
    prefs.lineNumbers = Boolean(prefs.lineNumbers);
    prefs.wrap = prefs.lineNumbers ? false : prefs.wrap !== false;
    return prefs;
  }

  // ==== 4. Markdown renderer ================================================
  //
  // The preview inserts this output as markup beside the user's notes, so
  // every piece of note text is escaped before any tag is added and only a
  // fixed set of elements and attributes is ever written. The dialect is line
  // by line: blocks never nest, and a table looks one line ahead.

  const EMPTY_PREVIEW = '<p class="small-muted">' + esc(TEXT.emptyPreview) + '</p>';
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
  // A separator line holds a "|" and nothing but "|", "-", ":" and white
  // space. Tested as two separate conditions: one pattern with a quantifier
  // on each side of the bar retries every split of a long run of bars.
  const MD_NOT_SEPARATOR = /[^\s|:-]/;
  const MD_BULLET = /^\s*[-*+]\s+([\s\S]+)$/;
  const MD_NUMBERED = /^\s*\d+\.\s+([\s\S]+)$/;
  const MD_TASK = /^\[([ xX])\]\s*([\s\S]*)$/;

  const MD_INLINE_CODE = /`([^`\n]+)`/g;
  // Where a link's label and its address end (see replaceLinks).
  const MD_LABEL_END = /[\]\n]/g;
  const MD_ADDRESS_END = /[\s)]/g;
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

  function renderLink(label, address) {
    const href = safeUrl(address);
    if (href === null) return label + ' (' + address + ')';
    return '<a href="' + href + '" target="_blank" rel="noopener noreferrer">' + label + '</a>';
  }

  function isTableSeparator(line) {
    return line.indexOf('|') !== -1 && !MD_NOT_SEPARATOR.test(line);
  }

  // First index at or after `from` where the global pattern `stops` matches
  // a character, or the text's length.
  function nextStop(stops, text, from) {
    stops.lastIndex = from;
    const found = stops.exec(text);
    return found ? found.index : text.length;
  }

  // Every link, left to right: "[", a label of characters other than "]" and
  // line feed, "](", an address of characters other than white space and
  // ")", and ")". These are exactly the matches of
  // /\[([^\]\n]+)\]\(([^\s)]+)\)/g, found without its cost: that pattern
  // reads from every "[" to the end of a label or an address that never
  // closes, so a line of many "[" (or "[a](") took time in the square of its
  // length. A label ends at the first "]" or line feed after its "[", an
  // address at the first white space or ")" after its "](", and the starts
  // only move forward, so the end last found is reused while it lies ahead:
  // no character is read twice by either search.
  function replaceLinks(text) {
    let out = '';
    let done = 0; // text before this index is in `out`
    let from = 0; // where the search for the next "[" resumes
    let labelEnd = -1;
    let addressEnd = -1;
    for (let open = text.indexOf('['); open !== -1; open = text.indexOf('[', from)) {
      from = open + 1;
      if (labelEnd < open + 1) labelEnd = nextStop(MD_LABEL_END, text, open + 1);
      const close = labelEnd;
      if (close === open + 1 || text.charCodeAt(close) !== 93 || text.charCodeAt(close + 1) !== 40) continue; // "](": 93, 40
      const start = close + 2;
      if (addressEnd < start) addressEnd = nextStop(MD_ADDRESS_END, text, start);
      const end = addressEnd;
      if (end === start || text.charCodeAt(end) !== 41) continue; // ")"
      out += text.slice(done, open) + renderLink(text.slice(open + 1, close), text.slice(start, end));
      done = end + 1;
      from = done;
    }
    return done === 0 ? text : out + text.slice(done);
  }

  // Each step works on the previous step's output, so later markers also
  // act inside code spans, labels and addresses; the tags they add carry no
  // quotes and cannot end an attribute value.
  function inlineMd(text) {
    return replaceLinks(esc(text)
      .replace(MD_INLINE_CODE, '<code>$1</code>'))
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
    // Named, so that assistive technology announces a task box and not a nameless control.
    const box = task[1] === ' ' ? '<input type="checkbox" disabled aria-label="Task" >' : '<input type="checkbox" disabled aria-label="Task" checked>';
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
      if (MD_TABLE_ROW.test(line) && i + 1 < lines.length && isTableSeparator(lines[i + 1])) {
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

  // The outline: each line that is a heading on its own, fences not tracked,
  // with its level and its text without emphasis markers.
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


  // ==== 5. Formats ==========================================================
  //
  // Pure conversions between the workspace and files (the backup document,
  // import parsers, note writers): text or bytes in, records or text out,
  // with no page and no storage.

  // Capture link fragment ("#capture=" and a URI-encoded JSON object) ->
  // { kind: 'none' } (no capture), { kind: 'invalid' }, { kind: 'too-long' }
  // or { kind: 'note', title, body }.
  function readCapture(hash) {
    if (typeof hash !== 'string' || !hash.startsWith(CAPTURE_PREFIX)) return { kind: 'none' };
    let value;
    try {
      value = JSON.parse(decodeURIComponent(hash.slice(CAPTURE_PREFIX.length)));
    } catch (e) {
      return { kind: 'invalid' };
    }
    if (value === null) return { kind: 'invalid' };
    // Any other JSON value than an object has none of the members: the defaults apply.
    const member = (name) => (typeof value === 'object' && Object.prototype.hasOwnProperty.call(value, name) ? value[name] : undefined);
    const title = member('title') ? clamp(member('title'), MAX_TITLE) : TEXT.captureTitle;
    let body = member('body') ? clamp(member('body'), MAX_CAPTURE_BODY) : '';
    if (member('url')) body += TEXT.captureSource(String(member('url')));
    if (body.length > MAX_NOTE_BODY) return { kind: 'too-long' };
    return { kind: 'note', title: title, body: body };
  }

  // ---- Note writers
  //
  // The HTML of a body comes only from the renderer and every other text is
  // escaped, so neither page carries markup, a script or an event handler
  // taken from the note.

  // File name stem: characters that file systems refuse are dropped, each run
  // of white space becomes "-", and the stem is cut to FILE_STEM_LIMIT code
  // units, one fewer when the cut would split a surrogate pair (the browser
  // would write the lone half as a replacement character).
  function fileName(note) {
    const title = note && note.title ? String(note.title) : '';
    let stem = (title || 'untitled')
      .replace(/[<>:"/\\|?*\u0000-\u001F]/g, '')
      .replace(/\s+/g, '-');
    if (stem.length > FILE_STEM_LIMIT) {
      const last = stem.charCodeAt(FILE_STEM_LIMIT - 1);
      const low = stem.charCodeAt(FILE_STEM_LIMIT);
      const split = last >= 0xd800 && last <= 0xdbff && low >= 0xdc00 && low <= 0xdfff;
      stem = stem.slice(0, split ? FILE_STEM_LIMIT - 1 : FILE_STEM_LIMIT);
    }
    return stem || 'untitled';
  }

  // The "html" download: one line, no script, no outside resource.
  function standaloneHtml(note) {
    return '<!DOCTYPE html><html lang="en"><head><meta charset="utf-8"><title>' + esc(note.title) + '</title>'
      + '<style>' + EXPORT_STYLE + '</style></head><body><h1>' + esc(note.title) + '</h1>' + markdown(note.body)
      + '<footer><hr>' + esc(TEXT.exportFooter) + '</footer></body></html>';
  }

  // The print view's document; its button is wired by the editor (printNote).
  function printPage(note) {
    return '<!DOCTYPE html><html lang="en"><head><meta charset="utf-8"><title>' + esc(note.title || TEXT.untitled) + '</title>'
      + '<style>' + PRINT_STYLE + '</style></head><body>'
      + '<button class="print-btn" type="button">' + esc(TEXT.printButton) + '</button>'
      + '<h1>' + esc(note.title || TEXT.untitledNote) + '</h1>' + markdown(note.body)
      + '<footer><hr>' + esc(TEXT.printFooter) + '</footer></body></html>';
  }

  // ---- Imports: which reader takes a file, and HTML to Markdown

  // Tested in this order against the end of the file name, letter case
  // ignored. `label`: the label of the note made (a backup keeps its own).
  const IMPORT_KINDS = [
    { kind: 'backup', endings: ['.json'] },
    { kind: 'word', endings: ['.docx'], label: 'imported-word' },
    { kind: 'csv', endings: ['.csv'], label: 'imported-csv' },
    { kind: 'rtf', endings: ['.rtf'], label: 'imported-rtf' },
    { kind: 'text', endings: ['.txt', '.md', '.markdown'], label: null },
    { kind: 'html', endings: ['.html', '.htm'], label: 'imported-html' },
  ];

  // The reader for a file name and the title it gives (the name without the
  // matched ending, cut), or null when no ending matches. Only the last
  // characters are compared, so a name whose lower-case form has another
  // length still loses exactly its ending.
  function importKind(name) {
    for (const entry of IMPORT_KINDS) {
      for (const ending of entry.endings) {
        if (name.length >= ending.length && name.slice(-ending.length).toLowerCase() === ending) {
          return { kind: entry.kind, label: entry.label, title: clamp(name.slice(0, -ending.length), MAX_TITLE) };
        }
      }
    }
    return null;
  }

  // Markdown's own characters, written as themselves by a backslash.
  const MD_SPECIAL = /[\\`*_{}[\]<>|]/g;
  // Elements whose content is never a note's text; removed before anything is read.
  const HTML_DROPPED = 'script,style,noscript,iframe,svg,template';

  function htmlText(element) {
    return element.textContent.trim().replace(MD_SPECIAL, '\\$&');
  }

  // A cell is one line of its table row: a line break in it, with the white
  // space around it, becomes one space, or the row would fall apart.
  function htmlCellText(element) {
    return htmlText(element).replace(/\s*[\r\n]\s*/g, ' ');
  }

  // Every row inside the table, nested tables' too; every cell inside a row.
  function htmlTable(table) {
    const rows = Array.from(table.querySelectorAll('tr')).slice(0, MAX_HTML_ROWS)
      .map((tr) => Array.from(tr.querySelectorAll('th,td')).slice(0, MAX_HTML_CELLS).map(htmlCellText));
    if (!rows.length) return '';
    const line = (cells) => '| ' + cells.join(' | ') + ' |';
    const separator = '| ' + rows[0].map(() => '---').join(' | ') + ' |';
    return [line(rows[0]), separator].concat(rows.slice(1).map(line)).join('\n');
  }

  // HTML text to Markdown. The browser's parser builds a separate document
  // that has no window: nothing in it runs, loads or fetches, and no node of
  // it ever enters the page; only text is read from it, so no markup,
  // attribute (event handlers, link targets) or removed element's content
  // reaches the note.
  function htmlToMarkdown(html) {
    const doc = new DOMParser().parseFromString(String(html), 'text/html');
    for (const element of Array.from(doc.querySelectorAll(HTML_DROPPED))) element.remove();
    const body = doc.body;
    if (!body) return '';
    const blocks = [];
    const walk = (parent) => {
      for (let el = parent.firstElementChild; el; el = el.nextElementSibling) {
        const tag = el.localName;
        const heading = /^h([1-6])$/.exec(tag);
        if (heading) {
          blocks.push('#'.repeat(Math.min(Number(heading[1]), 3)) + ' ' + htmlText(el));
        } else if (tag === 'p') {
          blocks.push(htmlText(el));
        } else if (tag === 'blockquote') {
          blocks.push('> ' + htmlText(el));
        } else if (tag === 'pre') {
          blocks.push('```\n' + el.textContent.slice(0, MAX_PRE_CHARS) + '\n```');
        } else if (tag === 'li') {
          blocks.push('- ' + htmlText(el));
        } else if (tag === 'table') {
          const table = htmlTable(el);
          if (table) blocks.push(table);
        } else {
          // Text standing loose in other elements is not taken.
          walk(el);
        }
      }
    };
    walk(body);
    return blocks.join('\n\n').trim() || body.textContent.trim();
  }

  // ---- Backups (the document itself: OrvaneBackup, backup-integrity.js)

  // What a backup holds: each note shallow-copied with its history bounded
  // (undated checkpoints dated `at`), and a copy of the folder list. The
  // copies share strings and lists that the application replaces rather than
  // changes, so edits made later reach none of them.
  function backupContents(workspace, at) {
    return {
      notes: workspace.notes.map((note) => Object.assign({}, note, { history: cleanHistory(note.history, at) })),
      folders: workspace.folders.slice(),
    };
  }

  // The prefix, the UTC date as YYYY-MM-DD, ".json".
  function backupFileName(prefix, at) {
    return prefix + new Date(at).toISOString().slice(0, 10) + '.json';
  }

  // A confirmed restore plan joins the workspace: histories bounded, the
  // folders still missing appended, then the additions in plan order.
  // Nothing that was there before is changed.
  function applyRestorePlan(workspace, plan, at) {
    for (const note of plan.additions) note.history = cleanHistory(note.history, at);
    for (const folder of plan.newFolders) if (!workspace.folders.includes(folder)) workspace.folders.push(folder);
    for (const note of plan.additions) workspace.notes.push(note);
  }

  // ==== 6. Storage adapter ==================================================
  //
  // The workspace is stored whole under one key: in IndexedDB while it
  // works, else in localStorage. Once a write has gone to localStorage every
  // later one does too, so an older database record can never hide newer
  // edits, until a page finds the database writable again and holding
  // nothing newer than that copy; it then moves the workspace back.
  //
  // Several pages of the site may be open at once. Beside the workspace lies
  // a stamp naming the write that stored it. A page writes only while the
  // stamp is the one it last read or wrote; it checks this inside the very
  // transaction that writes (IndexedDB runs writers of one store one after
  // another), so another page's newer save is never overwritten: the write
  // fails as "stale" and the page merges that save first (section 10).
  //
  // `createStorage` holds this policy over two small stores and owns its
  // failure state; the stores below reach the browser.

  // Any stored stamp will do (a write that replaces a record known to be older).
  const ANY_STAMP = {};

  function indexedDBFactory() {
    try {
      return window.indexedDB || null;
    } catch (e) {
      return null;
    }
  }

  function openDB() {
    return new Promise((resolve, reject) => {
      const factory = indexedDBFactory();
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

  // The write did not happen: another page saved after this one last read or wrote.
  function staleError() {
    const err = new Error(TEXT.savingPaused);
    err.stale = true;
    return err;
  }

  function noStorageError(cause) {
    const err = new Error(TEXT.noStorage);
    err.cause = cause;
    return err;
  }

  // One connection per transaction, closed whatever the outcome. `work`
  // issues the requests and returns a function that gives the result once
  // the transaction has completed; `fail(error)` aborts it with that error.
  async function withStore(txMode, work) {
    const db = await openDB();
    try {
      return await new Promise((resolve, reject) => {
        const tx = db.transaction(DB_OBJECT_STORE, txMode);
        let failure = null;
        let outcome = () => undefined;
        const fail = (err) => {
          if (!failure) failure = err;
          try {
            tx.abort();
          } catch (e) {
            // Already finished.
          }
        };
        const failed = () => reject(failure || tx.error || new Error('Storage transaction aborted'));
        tx.oncomplete = () => resolve(outcome());
        tx.onerror = failed;
        tx.onabort = failed;
        try {
          outcome = work(tx.objectStore(DB_OBJECT_STORE), fail);
        } catch (err) {
          fail(err);
        }
      });
    } finally {
      db.close();
    }
  }

  const stampOf = (value) => (typeof value === 'string' ? value : null);
  const pendingRange = () => IDBKeyRange.bound(PENDING_PREFIX, PENDING_PREFIX + '\uffff');

  // The database store. `offered`: whether the browser has IndexedDB at all,
  // so that a failed read can be told from a browser without a database.
  const databaseStore = {
    offered: () => indexedDBFactory() !== null,
    // The workspace, its stamp and the pending records of pages, in one read.
    read: () => withStore('readonly', (store) => {
      const value = store.get(STORE);
      const stamp = store.get(STAMP_KEY);
      const pending = store.getAll(pendingRange());
      return () => ({ value: value.result, stamp: stampOf(stamp.result), pending: pending.result });
    }),
    stamp: () => withStore('readonly', (store) => {
      const stamp = store.get(STAMP_KEY);
      return () => stampOf(stamp.result);
    }),
    // Puts the workspace and its new stamp, and deletes `removals`, unless
    // the stored stamp is not `expected`. The puts are issued at once, so the
    // check adds no wait; a mismatch aborts the whole transaction.
    write: (data, expected, next, removals) => withStore('readwrite', (store, fail) => {
      if (expected !== ANY_STAMP) {
        const check = store.get(STAMP_KEY);
        check.onsuccess = () => {
          if (stampOf(check.result) !== expected) fail(staleError());
        };
      }
      store.put(data, STORE);
      store.put(next, STAMP_KEY);
      removals.forEach((key) => store.delete(key));
      return () => undefined;
    }),
    putPending: (key, record) => withStore('readwrite', (store) => {
      store.put(record, key);
      return () => undefined;
    }),
    removePending: (keys) => withStore('readwrite', (store) => {
      keys.forEach((key) => store.delete(key));
      return () => undefined;
    }),
  };

  // localStorage as text under keys. get() gives null for an absent item or
  // a storage that cannot be read; set() throws the browser's error.
  const localStore = {
    get(key) {
      try {
        return localStorage.getItem(key);
      } catch (e) {
        return null;
      }
    },
    set(key, text) {
      localStorage.setItem(key, text);
    },
    remove(key) {
      try {
        localStorage.removeItem(key);
      } catch (e) {
        // Blocked storage keeps nothing to remove.
      }
    },
    keys(prefix) {
      try {
        const keys = [];
        for (let i = 0; i < localStorage.length; i += 1) {
          const key = localStorage.key(i);
          if (key !== null && key.startsWith(prefix)) keys.push(key);
        }
        return keys;
      } catch (e) {
        return [];
      }
    },
  };

  function parseJSON(text) {
    try {
      return text === null ? null : JSON.parse(text);
    } catch (e) {
      return null;
    }
  }

  function isPendingRecord(record) {
    return !!record && typeof record === 'object' && typeof record.page === 'string' && Array.isArray(record.notes);
  }

  // `database`: databaseStore's shape, every operation a promise;
  // `local`: localStore's shape, synchronous;
  // `options`: page (this page's id), now(), notify(text) for something the
  //   user must act on, announce() after each completed write, lock(task)
  //   running task alone among the site's pages, livePages() giving the ids
  //   of the pages still open (a promise of a Set, or of null when unknown).
  // read() never rejects; write(data) rejects with a stale error when another
  // page saved first, and with the user's message when nothing took the data.
  function createStorage(database, local, options) {
    const page = options.page;
    const lock = options.lock || ((task) => task());
    let writes = 0;
    // The stamp each place held when this page last read or wrote it.
    const known = { database: null, local: null };
    // Whether known.database came from the database itself: a page that never
    // reached it cannot say what a local copy of its own leaves out.
    let databaseKnown = false;
    // The database stamp a local copy covers once start-up has merged in
    // what the database held beside it (see read()).
    let coveredOver;
    // Set when the database exists but could not be read at start-up: until a
    // later read shows it empty, writes must not replace what it may still hold.
    let databaseUnread = false;
    // Set once a retried read found a stored workspace this page never loaded.
    let databaseHeldElsewhere = false;
    let paused = false;
    let returnTried = false;
    let startedAt = 0;
    // What start-up found besides the workspace; see leftovers().
    let found = { stamp: null, orphan: null, pending: [] };
    // Leftovers taken in at start-up, removed once a write holds them.
    let cleanup = null;
    // Places holding this page's pending record.
    const pendingPlaces = new Set();
    // This page wrote or found a local copy that the database lacks.
    let copyMarked = false;
    let databaseUsed = false;

    const nextStamp = () => {
      writes += 1;
      return page + '.' + writes;
    };
    const mode = () => local.get(STORAGE_MODE_KEY);
    const readLocal = () => parseJSON(local.get(STORE));
    const place = () => (databaseUnread || mode() === 'local' ? 'local' : 'database');
    const pendingKey = PENDING_PREFIX + page;

    // Noted once per page, after the database held or took a workspace.
    function usedDatabase() {
      if (databaseUsed) return;
      databaseUsed = true;
      if (local.get(DATABASE_USED_KEY) !== null) return;
      try {
        local.set(DATABASE_USED_KEY, '1');
      } catch (e) {
        // Without it a later missing database looks like a first visit, as before.
      }
    }

    // Pending records of pages still open are theirs to save (PENDING_QUIET
    // where the browser cannot say which pages are open).
    async function collect(stamp, orphan, pending) {
      let live = null;
      try {
        live = options.livePages ? await options.livePages() : null;
      } catch (e) {
        live = null;
      }
      const left = (record) => (live ? !live.has(record.page) : Number(record.at) < startedAt - PENDING_QUIET);
      found = {
        stamp: stamp,
        orphan: orphan,
        pending: pending.filter((record) => isPendingRecord(record) && record.page !== page && left(record)),
      };
      cleanup = found;
    }

    async function read() {
      startedAt = options.now();
      known.local = local.get(STAMP_KEY);
      const copy = parseJSON(local.get(LOCAL_COPY_KEY));
      copyMarked = !!copy;
      const localPending = local.keys(PENDING_PREFIX).map((key) => parseJSON(local.get(key)));
      if (mode() === 'local') {
        const stored = readLocal();
        if (stored) {
          // A copy begun by a page that never reached the database may lack
          // what the database holds: its notes come back beside the copy's,
          // and the copy then covers that database record.
          let held = null;
          if (copy && copy.over === '?' && database.offered()) {
            try {
              const beside = await database.read();
              known.database = beside.stamp;
              databaseKnown = true;
              coveredOver = beside.stamp;
              if (beside.value && Array.isArray(beside.value.notes)) held = { notes: beside.value.notes, since: null };
            } catch (e) {
              // Still out of reach; the copy stays as it is.
            }
          }
          await collect(known.local, held, localPending);
          return stored;
        }
      }
      let stored;
      try {
        stored = await database.read();
      } catch (e) {
        if (database.offered() || local.get(DATABASE_USED_KEY) !== null) databaseUnread = true;
        await collect(known.local, null, localPending);
        return readLocal();
      }
      known.database = stored.stamp;
      databaseKnown = true;
      const pending = localPending.concat(stored.pending || []);
      if (stored.value === undefined) {
        await collect(known.local, null, pending);
        return readLocal();
      }
      usedDatabase();
      // A copy written to localStorage while the database could not be read
      // holds writing the database never received.
      const localCopy = copy && mode() !== 'local' ? readLocal() : null;
      const orphan = localCopy && Array.isArray(localCopy.notes)
        ? { notes: localCopy.notes, since: Number(copy.since) || 0 } : null;
      await collect(stored.stamp, orphan, pending);
      return stored.value;
    }

    // Once a write has stored what start-up took in, the leftovers go: pending
    // records of closed pages, and a local copy the database now holds.
    function afterWrite(where) {
      const taken = cleanup;
      cleanup = null;
      if (taken) taken.pending.forEach((record) => local.remove(PENDING_PREFIX + record.page));
      if (where === 'database' && (copyMarked || (taken && taken.orphan))) {
        // Only while no other page has written a local copy since.
        if (local.get(STAMP_KEY) === known.local) {
          if (taken && taken.orphan) local.remove(STORE);
          local.remove(LOCAL_COPY_KEY);
          copyMarked = false;
        } else if (taken) {
          cleanup = { pending: [], orphan: taken.orphan };
        }
      }
      if (options.announce) options.announce();
    }

    function databaseRemovals() {
      return cleanup ? cleanup.pending.map((record) => PENDING_PREFIX + record.page) : [];
    }

    // Writes the local copy, checking its stamp as the database write does.
    // Other pages see localStorage changes in the order they were made, so
    // the stamp goes after the copy: a page that sees the new stamp sees the
    // new copy too.
    function writeLocal(data, how) {
      return lock(() => {
        // Another page may have moved the workspace back to the database meanwhile.
        if (local.get(STAMP_KEY) !== known.local || (how.inLocalMode && mode() !== 'local')) throw staleError();
        const next = nextStamp();
        try {
          local.set(STORE, JSON.stringify(data));
          local.set(STAMP_KEY, next);
          known.local = next;
          if (how.orphan || (how.setMode && mode() !== 'local')) {
            const copy = parseJSON(local.get(LOCAL_COPY_KEY));
            if (!copy || how.orphan) {
              const over = how.orphan || !databaseKnown ? '?' : known.database;
              const since = copy ? Math.min(Number(copy.since) || startedAt, startedAt) : startedAt;
              local.set(LOCAL_COPY_KEY, JSON.stringify({ over: copy && copy.over === '?' ? '?' : over, since: since }));
              copyMarked = true;
            }
          }
          if (how.setMode) local.set(STORAGE_MODE_KEY, 'local');
        } catch (e) {
          throw noStorageError(e);
        }
        afterWrite('local');
      });
    }

    // In local mode a page's first write tries to move the workspace back into
    // the database, but only over the database record the local copy grew
    // from: the copy's mark names its stamp (no mark: an older version fell
    // back, and that version never wrote the database again). Returns whether
    // the workspace moved.
    function returnToDatabase(data) {
      return lock(async () => {
        if (local.get(STAMP_KEY) !== known.local) throw staleError();
        const copy = parseJSON(local.get(LOCAL_COPY_KEY));
        let over = copy ? copy.over : ANY_STAMP;
        if (over === '?' && coveredOver !== undefined) over = coveredOver;
        if (over === '?') return false;
        const next = nextStamp();
        try {
          // Claimed first: a page still writing the local copy now sees a change.
          local.set(STAMP_KEY, next);
          known.local = next;
          await database.write(data, over === ANY_STAMP ? ANY_STAMP : stampOf(over), next, databaseRemovals());
        } catch (e) {
          return false;
        }
        known.database = next;
        databaseKnown = true;
        usedDatabase();
        local.remove(STORAGE_MODE_KEY);
        local.remove(LOCAL_COPY_KEY);
        copyMarked = false;
        afterWrite('database');
        return true;
      });
    }

    async function write(data) {
      if (paused) throw staleError();
      if (mode() === 'local') {
        if (!returnTried && database.offered()) {
          returnTried = true;
          if (await returnToDatabase(data)) return;
        }
        await writeLocal(data, { setMode: true, inLocalMode: true });
        return;
      }
      if (databaseUnread && !databaseHeldElsewhere) {
        // Read again before the first write: an empty database may be written,
        // one that holds a workspace this page never loaded must not be replaced.
        try {
          const stored = await database.read();
          if (stored.value === undefined) {
            databaseUnread = false;
            known.database = stored.stamp;
            databaseKnown = true;
          } else {
            databaseHeldElsewhere = true;
            options.notify(TEXT.storedReadable);
          }
        } catch (e) {
          // Still unreadable; try again at the next write.
        }
      }
      if (databaseUnread) {
        // Out of local mode, so the next start reads the database first and
        // takes this copy back in (it is marked as holding writing of its own).
        await writeLocal(data, { orphan: true });
        return;
      }
      const next = nextStamp();
      try {
        await database.write(data, known.database, next, databaseRemovals());
        known.database = next;
        databaseKnown = true;
        usedDatabase();
        afterWrite('database');
        return;
      } catch (err) {
        if (err.stale) throw err;
      }
      // The database failed. Before the copy goes to localStorage for good,
      // make sure the database does not hold another page's newer save.
      let stamp = known.database;
      try {
        stamp = await database.stamp();
      } catch (e) {
        // Unreadable as well: nobody else can have written it.
      }
      if (stamp !== known.database) throw staleError();
      await writeLocal(data, { setMode: true });
    }

    // Whether another page has written since this one last read or wrote.
    async function changed() {
      const where = place();
      const stamp = where === 'local' ? local.get(STAMP_KEY) : await database.stamp();
      return stamp !== known[where];
    }

    // The stored workspace as it is now, not yet taken in (accept() does that).
    async function reload() {
      const where = place();
      if (where === 'local') return { place: where, value: readLocal(), stamp: local.get(STAMP_KEY) };
      const stored = await database.read();
      return { place: where, value: stored.value, stamp: stored.stamp };
    }

    // This page's unsaved changes to notes, kept apart at every change so
    // that closing the page, or the browser, before the save loses none of
    // them. localStorage takes them at once, even as the page goes away; the
    // database stands in when localStorage refuses.
    function keepPending(notes) {
      const record = { page: page, base: known[place()], at: options.now(), notes: notes };
      try {
        local.set(pendingKey, JSON.stringify(record));
        pendingPlaces.add('local');
        return;
      } catch (e) {
        // Full or blocked.
      }
      if (!database.offered()) return;
      pendingPlaces.add('database');
      database.putPending(pendingKey, record).catch(() => {});
    }

    function dropPending() {
      if (pendingPlaces.has('local')) local.remove(pendingKey);
      if (pendingPlaces.has('database')) database.removePending([pendingKey]).catch(() => {});
      pendingPlaces.clear();
    }

    return {
      read: read,
      write: write,
      changed: changed,
      reload: reload,
      // Takes in what reload() gave: later writes build on it.
      accept: (stored) => {
        known[stored.place] = stored.stamp;
        paused = false;
      },
      // No write until accept(): this page holds changes that meet another page's.
      pause: () => {
        paused = true;
      },
      paused: () => paused,
      unread: () => databaseUnread,
      // What start-up found besides the workspace: the stamp it was read
      // with, notes kept apart from it ({notes, since}: a local copy the
      // database lacks, or what the database holds beside a local copy that
      // never saw it) and pending records of closed pages ({page, base, at, notes}).
      leftovers: () => found,
      keepPending: keepPending,
      dropPending: dropPending,
    };
  }

  // This page among the site's open pages: names its writes and its pending record.
  const PAGE_ID = genId();

  const storage = createStorage(databaseStore, localStore, {
    page: PAGE_ID,
    now: now,
    notify: (message) => toast(message),
    announce: announceSave,
    lock: aloneAmongPages,
    livePages: livePages,
  });

  // Editor preferences: one JSON item per browser. read() gives the stored
  // object, or null when there is none or it cannot be read; write() throws
  // when the browser refuses it.
  const prefsStore = {
    read() {
      try {
        const stored = JSON.parse(localStorage.getItem(EDITOR_PREFS_KEY) || '{}');
        return stored && typeof stored === 'object' ? stored : null;
      } catch (e) {
        return null;
      }
    },
    write(prefs) {
      localStorage.setItem(EDITOR_PREFS_KEY, JSON.stringify(prefs));
    },
  };

  // ==== 7. Save scheduler ===================================================
  //
  // Every change requests a save; a burst of requests is written once,
  // `delay` ms after the last of them. Writes go through one queue, so they
  // reach storage in the order requested, and each writes the copy `take()`
  // made when it started (or, where `write` asks for it, a copy of the moment
  // it begins); other storage work can queue between them (enqueue).
  // `saved()` and `failed(error)` hear each write's end;
  // `saved` only when nothing was requested since that write's copy.
  function createSaveScheduler(options) {
    const take = options.take;
    const write = options.write;
    let saveTimer = null;
    let writeQueue = Promise.resolve();
    let changeRevision = 0;
    let savedRevision = 0;

    // Starts a write now. The promise settles with this write: fulfilled once
    // every earlier write has settled and this copy is stored.
    function flush() {
      clearTimeout(saveTimer);
      saveTimer = null;
      let revision = changeRevision;
      const data = take();
      // For a write that must not use its early copy: a copy of now, covering every change so far.
      const retake = () => {
        revision = changeRevision;
        return take();
      };
      const next = writeQueue.catch(() => {}).then(() => write(data, retake)).then(() => {
        savedRevision = revision;
        if (changeRevision === revision) options.saved();
      }, (err) => {
        options.failed(err);
        throw err;
      });
      writeQueue = next;
      return next;
    }

    function request() {
      changeRevision += 1;
      clearTimeout(saveTimer);
      // flush() has reported a failure already.
      saveTimer = setTimeout(() => {
        saveTimer = null;
        flush().catch(() => {});
      }, options.delay);
    }

    // Runs `task` once every write queued before it has settled; writes
    // queued later wait for it in turn.
    function enqueue(task) {
      const next = writeQueue.catch(() => {}).then(task);
      writeQueue = next;
      return next;
    }

    return {
      request: request,
      flush: flush,
      enqueue: enqueue,
      scheduled: () => saveTimer !== null,
      // A change is not stored yet: scheduled, being written, or its write failed.
      unsaved: () => changeRevision > savedRevision,
    };
  }

  // The record this page last read from storage or wrote there: what a merge
  // counts this page's own changes from.
  let storedBase = null;
  // One more each time another page's save is merged in. A copy taken before
  // that would undo it, so such a write takes a new copy when it starts.
  let generation = 0;
  const copyGeneration = new WeakMap();
  // Notes changed since the last completed save, by id (the pending record).
  const unsavedNotes = new Map();

  const saves = createSaveScheduler({
    take: () => {
      const copy = snapshot(app);
      copyGeneration.set(copy, generation);
      return copy;
    },
    write: (data, retake) => {
      const copy = copyGeneration.get(data) === generation ? data : retake();
      return storage.write(copy).then(() => {
        storedBase = copy;
      });
    },
    delay: SAVE_DELAY,
    saved: () => {
      setBadge(TEXT.badgeSaved);
      unsavedNotes.clear();
      storage.dropPending();
      if (noticeCommand === BACKUP_NOW) hideNotice();
    },
    failed: (err) => {
      if (err && err.stale) {
        setBadge(storage.paused() ? TEXT.badgeStale : TEXT.badgeSaving);
        lookElsewhere();
        return;
      }
      setBadge(TEXT.badgeFailed);
      toast(TEXT.saveFailed);
      // The toast passes; the way out stays beside the writing until a save
      // succeeds. A notice about another page's changes is left in place.
      if (!noticeCommand || noticeCommand === BACKUP_NOW) showNotice(TEXT.nowhereToSave, TEXT.exportBackupNow, BACKUP_NOW);
    },
  });

  // Every change of the workspace ends here.
  function persist() {
    saves.request();
  }

  function savingBadge() {
    return storage.paused() ? TEXT.badgeStale : TEXT.badgeSaving;
  }

  // The note as the pending record keeps it; its history is in storage already.
  function pendingCopy(note) {
    const copy = Object.assign({}, note);
    delete copy.history;
    return copy;
  }

  function keepUnsaved() {
    if (unsavedNotes.size) storage.keepPending(Array.from(unsavedNotes.values(), pendingCopy));
    else storage.dropPending();
  }

  // A change of a note's content, folder, labels or flags.
  function markNote(note) {
    if (!note) return;
    note.updatedAt = now();
    unsavedNotes.set(note.id, note);
    keepUnsaved();
    persist();
    setBadge(savingBadge());
  }

  // Notes deleted for good leave the pending record too.
  function forgetUnsaved(ids) {
    let changed = false;
    for (const id of ids) changed = unsavedNotes.delete(id) || changed;
    if (changed) keepUnsaved();
  }

  function flushSave() {
    return saves.flush();
  }

  // ==== 8. Views ============================================================
  //
  // Every drawing reads the workspace afresh. The note list is redrawn on each
  // keystroke, so cards, previews and date labels are kept per note and only
  // the parts whose text changed are touched; the list's children, classes
  // and texts end up exactly as a full rebuild would leave them.

  // Editor preferences as applied to this page; start-up reads the stored ones.
  let editorPrefs = { fontSize: 14, wrap: true, lineNumbers: false };
  let toastTimer = null;
  const cardCache = new WeakMap(); // note -> card record
  let listedNotes = []; // the notes of the list, in the list's order
  // The cards on the page are always the first `cardsShown` of `listedNotes`;
  // the rest follow in batches (FIRST_CARDS, FILL_BATCH).
  let cardsShown = 0;
  let fillTimer = null;
  let cardPrototype = null;
  let outlineDrawn = null; // { note, key } of the outline on the page
  let gutterText = '1';
  let gutterEnds = [0, 1]; // gutterEnds[n]: length of the text "1\n2\n...\nn"
  let previewState = null; // { el, passages, nodes, words } of the preview on the page
  let bodyWords = { body: null, words: 0 };

  // ---- Page helpers

  function $(id) {
    return document.getElementById(id);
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

  function setBadge(text) {
    const badge = $('saveBadge');
    if (badge) badge.textContent = text;
  }

  // The storage notice stays until its trouble is over: a text and one
  // button running a command.
  let noticeCommand = null;
  // The command of the notice shown while nothing can be stored.
  const BACKUP_NOW = 'backup.export';

  function showNotice(text, label, command) {
    noticeCommand = command;
    setText($('storageNoticeText'), text);
    setText($('storageNoticeAction'), label);
    $('storageNotice').hidden = false;
  }

  function hideNotice() {
    noticeCommand = null;
    $('storageNotice').hidden = true;
  }

  function showDialog(id) {
    const dialog = $(id);
    if (!dialog.open) dialog.showModal();
  }

  // Every generated file leaves through here: the content (a string, written
  // as UTF-8, or bytes) as a Blob of the given media type, offered under
  // `name` by a temporary link. Reports nothing; whether and where the
  // browser saves the file is not observable. The object URL outlives the
  // click long enough for the browser to take the file.
  function makeBlob(content, mime, name) {
    const url = URL.createObjectURL(new Blob([content], { type: mime }));
    const link = document.createElement('a');
    link.href = url;
    link.download = name;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), DOWNLOAD_URL_LIFETIME);
  }

  function isSinglePane() {
    return window.matchMedia('(max-width: 650px)').matches;
  }

  function searchText() {
    const box = $('searchInput');
    return box ? box.value : '';
  }

  // The notes of the current view as the list shows them.
  function listed() {
    return visibleNotes(app, searchText());
  }

  // ---- Sidebar

  function titleForFilter() {
    const filter = app.filter;
    if (typeof filter !== 'string') return TEXT.viewTitles.all;
    if (has(TEXT.viewTitles, filter)) return TEXT.viewTitles[filter];
    if (filter.startsWith('folder:')) return TEXT.folderMark + ' ' + filter.slice(7);
    if (filter.startsWith('tag:')) return TEXT.labelMark + filter.slice(4);
    return TEXT.viewTitles.all;
  }

  // Assistive technology learns from the attribute what the highlight shows.
  function markCurrent(el, on) {
    if (on) el.setAttribute('aria-current', 'true');
    else el.removeAttribute('aria-current');
  }

  function filterButton(value, className, text) {
    const button = makeElement('button', value === app.filter ? className + ' active' : className, text);
    markCurrent(button, value === app.filter);
    button.addEventListener('click', () => runCommand('view.filter', value));
    return button;
  }

  function renderSidebar() {
    const filter = app.filter;
    $('allCount').textContent = String(liveNotes(app).length);
    document.querySelectorAll('[data-filter]').forEach((button) => {
      button.classList.toggle('active', button.dataset.filter === filter);
      markCurrent(button, button.dataset.filter === filter);
    });
    $('emptyTrashBtn').hidden = !(filter === 'trash' && app.notes.some((note) => note.trashed));
    const folders = Array.isArray(app.folders) ? app.folders : [];
    $('folderList').replaceChildren(...folders.map((name) => filterButton('folder:' + name, 'filter', TEXT.folderMark + '   ' + name)));
    $('tagsList').replaceChildren(...labelsInUse(app).map((label) => filterButton('tag:' + label, 'tag-button', TEXT.labelMark + label)));
  }

  // ---- Note list

  // Kept in the card record: one more table keyed by note costs more than the preview.
  function cardPreview(card, body) {
    if (card.previewText === null || card.previewBody !== body) {
      card.previewBody = body;
      card.previewText = previewOf(body);
    }
    return card.previewText;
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
    const days = daysSince(time);
    if (!time || card.time !== time || card.days !== days) {
      card.time = time;
      card.days = days;
      card.dateText = shortDate(time);
    }
    return card.dateText;
  }

  function cardPlace(note) {
    return (note.pinned ? TEXT.pin + ' ' : '') + (note.folder || TEXT.myNotes);
  }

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
      markCurrent(card.el, active);
    }
    setCardText(card, 'place', cardPlace(note));
    setCardText(card, 'date', cardDate(card, note.updatedAt));
    setCardText(card, 'title', note.title || TEXT.untitledNote);
    setCardText(card, 'desc', cardPreview(card, note.body));
    const shown = Array.isArray(note.tags) ? note.tags.slice(0, 3) : [];
    const tagKey = shown.length ? JSON.stringify(shown) : '[]';
    if (card.tagKey !== tagKey) {
      card.tagKey = tagKey;
      card.tags.replaceChildren(...shown.map((label) => makeElement('span', '', TEXT.labelMark + label)));
    }
    return card.el;
  }

  // The note whose card holds this element, if it is a card of the list.
  function cardNote(target) {
    const list = $('notesList');
    const card = target.closest('.note-card');
    if (!card || card.parentElement !== list) return null;
    return listedNotes[Array.prototype.indexOf.call(list.children, card)] || null;
  }

  function emptyListBox() {
    const box = makeElement('div', 'list-empty');
    box.append(makeElement('span', 'symbol', TEXT.emptyListSymbol), TEXT.emptyList[0], document.createElement('br'), TEXT.emptyList[1]);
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
    const notes = listed();
    setText($('viewTitle'), titleForFilter());
    setText($('viewCount'), TEXT.viewCount(notes.length));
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

  // ---- Insights: statistics and outline

  function drawOutline(note) {
    const outline = $('outline');
    const headings = headingLines(note.body);
    const key = JSON.stringify(headings);
    if (outlineDrawn && outlineDrawn.note === note && outlineDrawn.key === key && outline.childElementCount === headings.length) return;
    outlineDrawn = { note: note, key: key };
    if (!headings.length) {
      outline.textContent = TEXT.emptyOutline;
      return;
    }
    outline.replaceChildren(...headings.map((heading) => {
      const button = makeElement('button', 'outline-item level-' + heading.level, heading.label);
      button.addEventListener('click', () => runCommand('outline.go', { note: note, line: heading.line }));
      return button;
    }));
  }

  function updateStats(note) {
    const body = textOf(note.body);
    const words = wordCount(body);
    setText($('wordCountTop'), TEXT.words(words));
    setText($('footerWords'), TEXT.words(words));
    setText($('readingTime'), TEXT.readingTime(Math.max(1, Math.ceil(words / WORDS_PER_MINUTE))));
    setText($('footerChars'), TEXT.characters(body.length));
    setText($('footerLines'), TEXT.lines(body ? lineCount(body) : 0));
    setText($('insightWords'), words.toLocaleString());
    $('meterFill').style.width = Math.min(100, (words / METER_WORDS) * 100) + '%';
    setText($('createdInfo'), rawDate(note.createdAt || note.updatedAt));
    setText($('updatedInfo'), shortDate(note.updatedAt));
    setText($('folderInfo'), note.folder || TEXT.myNotes);
    drawOutline(note);
  }

  // ---- Preview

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

  // ---- Editor panel

  function refreshBody(note) {
    drawPreview(note.body);
    updateStats(note);
    setText($('breadcrumbTitle'), note.title || TEXT.untitled);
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
    $('breadcrumbFolder').textContent = note.folder || TEXT.myNotes;
    $('docLabel').textContent = (note.folder || TEXT.myNotes).toUpperCase();
    const pin = $('pinNote');
    pin.classList.toggle('pressed', !!note.pinned);
    pin.setAttribute('aria-pressed', String(!!note.pinned));
    pin.textContent = TEXT.pin;
    const star = $('starNote');
    star.classList.toggle('pressed', !!note.starred);
    star.setAttribute('aria-pressed', String(!!note.starred));
    star.textContent = note.starred ? TEXT.starOn : TEXT.starOff;
    $('trashBtn').textContent = note.trashed ? TEXT.restoreNote : TEXT.moveToTrash;
    $('deleteForeverBtn').hidden = !note.trashed;
    $('saveBadge').textContent = saves.unsaved() ? savingBadge() : TEXT.badgeSaved;
    refreshBody(note);
  }

  function render() {
    renderSidebar();
    renderList();
    renderEditor();
  }

  // The editor panel's display mode: "write", "split" or "preview".
  function switchMode(next) {
    $('writingContainer').className = 'writing-container mode-' + next;
    document.querySelectorAll('[data-mode]').forEach((button) => {
      button.classList.toggle('selected', button.dataset.mode === next);
      button.setAttribute('aria-pressed', String(button.dataset.mode === next));
    });
  }

  // ---- Line-number gutter and editor preferences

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
    const text = gutterNumbers(lineCount(editor.value, MAX_GUTTER_LINES));
    if (gutter.textContent !== text) gutter.textContent = text;
    gutter.scrollTop = editor.scrollTop;
  }

  // Brings the preferences into range and shows them.
  function applyEditorPreferences() {
    const editor = $('editor');
    const gutter = $('editorLineNumbers');
    if (!editor || !gutter) return;
    normalisePrefs(editorPrefs);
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

  // The root carries "dark" exactly for the dark theme; the chooser shows
  // "light" for every other stored value, which itself is left as it is.
  function applyTheme() {
    const dark = app.theme === 'dark';
    document.documentElement.classList.toggle('dark', dark);
    $('themeSelect').value = dark ? 'dark' : 'light';
  }

  // ---- Dialogs

  function fillMetaDialog(note) {
    const select = $('folderSelect');
    select.textContent = '';
    folderChoices(app, note).forEach((name) => {
      const option = document.createElement('option');
      option.value = name;
      option.textContent = name;
      select.appendChild(option);
    });
    select.value = String(note.folder);
    $('tagsInput').value = (Array.isArray(note.tags) ? note.tags : []).join(', ');
  }

  // Newest first; each row is bound to its note and entry, so a checkpoint
  // that pushes the entry out of the list still restores it.
  function drawHistory(note) {
    const list = $('historyList');
    list.textContent = '';
    const entries = Array.isArray(note.history) ? note.history : [];
    if (!entries.length) {
      list.appendChild(makeElement('p', 'small-muted', TEXT.noHistory));
      return;
    }
    for (let i = entries.length - 1; i >= 0; i -= 1) {
      const entry = entries[i];
      const text = document.createElement('div');
      text.append(makeElement('strong', '', entry.title || TEXT.untitledNote), document.createElement('br'),
        makeElement('small', '', TEXT.historyDetails(entry.at, count(entry.body))));
      const restore = document.createElement('button');
      restore.type = 'button';
      restore.className = 'secondary';
      restore.textContent = TEXT.restoreButton;
      restore.addEventListener('click', () => runCommand('history.restore', { note: note, entry: entry }));
      const row = makeElement('div', 'history-item');
      row.append(text, restore);
      list.appendChild(row);
    }
  }

  // ---- Passphrase dialog

  // Ends the request that the dialog is answering, if any.
  let closePassphraseDialog = null;

  // Resolves to the passphrase, or to null when cancelled. `createNew`: the
  // protect mode (a new passphrase, typed twice); otherwise unlock. The
  // fields are emptied when the dialog opens and again when it finishes, so
  // the passphrase stays only with the caller, for one operation. A request
  // still open when another starts is cancelled first.
  function askBackupPassphrase(createNew) {
    if (closePassphraseDialog) closePassphraseDialog(null);
    const dialog = $('vaultDialog');
    const form = $('vaultForm');
    const first = $('vaultPassphrase');
    const second = $('vaultConfirm');
    const error = $('vaultError');
    const cancels = [$('vaultCancel'), $('vaultDismiss')];
    const mode = createNew ? TEXT.vaultProtect : TEXT.vaultUnlock;
    $('vaultTitle').textContent = mode.title;
    $('vaultDescription').textContent = mode.description;
    $('vaultConfirmLabel').hidden = !createNew;
    second.required = createNew;
    error.textContent = '';
    first.value = '';
    second.value = '';
    first.removeAttribute('aria-invalid');
    second.removeAttribute('aria-invalid');

    return new Promise((resolve) => {
      function finish(value) {
        closePassphraseDialog = null;
        form.removeEventListener('submit', submit);
        dialog.removeEventListener('cancel', cancel);
        dialog.removeEventListener('close', closed);
        cancels.forEach((button) => button.removeEventListener('click', cancel));
        if (dialog.open) dialog.close();
        first.value = '';
        second.value = '';
        resolve(value);
      }
      // A refusal names the field to mend and takes the focus there, so a
      // keyboard or screen reader user lands where the fault is.
      function refuse(field, message) {
        error.textContent = message;
        field.setAttribute('aria-invalid', 'true');
        field.focus();
        field.select();
      }
      function submit(event) {
        event.preventDefault();
        const passphrase = first.value;
        first.removeAttribute('aria-invalid');
        second.removeAttribute('aria-invalid');
        if (passphrase.length < MIN_PASSPHRASE) refuse(first, TEXT.vaultTooShort);
        else if (createNew && passphrase !== second.value) refuse(second, TEXT.vaultMismatch);
        else finish(passphrase);
      }
      function cancel(event) {
        event.preventDefault();
        finish(null);
      }
      // The browser may close a modal dialog without a cancel event (a
      // second Escape with no click between): that, too, is a cancel. The
      // close event comes a task later, so the one left by an earlier request
      // can arrive after a quick reopen; with the dialog open it is that one.
      function closed() {
        if (!dialog.open) finish(null);
      }
      closePassphraseDialog = finish;
      form.addEventListener('submit', submit);
      dialog.addEventListener('cancel', cancel);
      dialog.addEventListener('close', closed);
      cancels.forEach((button) => button.addEventListener('click', cancel));
      dialog.showModal();
      first.focus();
    });
  }

  // ==== 9. Commands =========================================================
  //
  // Everything the user can do, as one table of {id, run}. A command marked
  // `note` runs only while a note is selected and receives it first; with no
  // note selected it does nothing, silently. Each command that changes the
  // workspace requests a save (persist, or markNote for a note) and redraws.

  let currentFindIndex = 0;

  // The usual ending of a command that changed a note.
  function noteChanged(note) {
    markNote(note);
    render();
  }

  // ---- Notes and views

  function createNote(name) {
    const note = templateNote(name, app.filter, new Date().toLocaleDateString());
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

  function chooseNote(note) {
    const fromList = $('notesPanel').contains(document.activeElement);
    app.selected = note.id;
    persist();
    render();
    $('shell').classList.add('show-editor');
    // In the single-pane layout the card has just been hidden with the list.
    if (fromList && isSinglePane()) $('backToList').focus();
  }

  function showList() {
    const fromEditor = $('editorArea').contains(document.activeElement);
    $('shell').classList.remove('show-editor');
    if (fromEditor && isSinglePane()) ($('notesList').querySelector('.note-card.active') || $('openSidebar')).focus();
  }

  // The drawer takes the focus in when it slides in and hands it back to its
  // menu button when it slides away with the focus inside.
  function openDrawer() {
    $('sidebar').classList.add('open');
    if (isSinglePane()) $('closeSidebar').focus();
  }

  function closeDrawer() {
    const sidebar = $('sidebar');
    const wasOpen = sidebar.classList.contains('open');
    sidebar.classList.remove('open');
    if (wasOpen && isSinglePane() && sidebar.contains(document.activeElement)) $('openSidebar').focus();
  }

  // Escape closes an open dialog (the browser does that) and nothing else, so
  // the focus can return to the control that opened it, in the drawer too.
  function escapeKey() {
    if (!document.querySelector('dialog[open]')) closeDrawer();
  }

  function chooseFilter(filter) {
    app.filter = filter;
    app.selected = firstVisibleId(app, searchText(), null);
    persist();
    render();
    closeDrawer();
    $('shell').classList.remove('show-editor');
  }

  function toggleSort() {
    app.sort = app.sort === 'alpha' ? 'recent' : 'alpha';
    persist();
    renderList();
    toast(app.sort === 'alpha' ? TEXT.sortedAlpha : TEXT.sortedRecent);
  }

  function showSearch() {
    $('shell').classList.remove('show-editor');
    $('sidebar').classList.remove('open');
    $('searchInput').focus();
  }

  function focusSearch() {
    // The list must be displayed before its search field can take the focus.
    if (isSinglePane()) $('shell').classList.remove('show-editor');
    const search = $('searchInput');
    search.focus();
    search.select();
  }

  // ---- Editing: every title and body change flows through setTitle and setBody

  // The earlier title becomes a checkpoint when one is due.
  function setTitle(note) {
    const field = $('noteTitle');
    if (note.title !== field.value) captureRevision(note, false, now());
    note.title = clamp(field.value, MAX_TITLE);
    markNote(note);
    setText($('breadcrumbTitle'), note.title || TEXT.untitled);
    renderList();
  }

  // Typing, formatting, timestamps and Tab.
  function setBody(note) {
    const value = $('editor').value;
    if (note.body !== value) captureRevision(note, false, now());
    note.body = value;
    markNote(note);
    refreshBody(note);
    renderList();
    updateLineNumbers();
  }

  function format(note, kind) {
    const formatting = window.OrvaneFormatting;
    if (!formatting || typeof formatting.change !== 'function') {
      toast(TEXT.formattingUnavailable);
      return;
    }
    switchMode('write');
    const editor = $('editor');
    try {
      const edit = formatting.change(editor.value, editor.selectionStart, editor.selectionEnd, kind);
      editor.setRangeText(edit.insert, edit.replaceStart, edit.replaceEnd, 'end');
      editor.setSelectionRange(edit.selectionStart, edit.selectionEnd);
      editor.focus();
      setBody(note);
    } catch (err) {
      toast(TEXT.formattingFailed + (err && err.message ? err.message : String(err)));
    }
  }

  // Replaces the text area's selection (a multi-line one too) and records the change in the note.
  function replaceSelection(note, text) {
    const editor = $('editor');
    editor.setRangeText(text, editor.selectionStart, editor.selectionEnd, 'end');
    editor.focus();
    setBody(note);
  }

  function insertTimestamp(note) {
    switchMode('write');
    replaceSelection(note, new Date().toLocaleString());
  }

  // Selects the first occurrence of the heading line in the body as it is now.
  function selectHeading(note, line) {
    switchMode('write');
    const editor = $('editor');
    editor.focus();
    const at = textOf(note.body).indexOf(line);
    if (at !== -1) editor.setSelectionRange(at, at + line.length);
  }

  // ---- Preferences, line navigation and find

  function saveEditorPreferences() {
    applyEditorPreferences();
    try {
      prefsStore.write(editorPrefs);
    } catch (err) {
      toast(TEXT.prefsNotSaved);
    }
  }

  function changePrefs(change) {
    Object.assign(editorPrefs, change);
    saveEditorPreferences();
  }

  // While line numbers show, the gutter follows the text area's scrolling.
  function followGutter() {
    if (editorPrefs.lineNumbers) $('editorLineNumbers').scrollTop = $('editor').scrollTop;
  }

  function gotoLine() {
    const editor = $('editor');
    const text = editor.value;
    const lines = lineCount(text);
    const answer = prompt(TEXT.gotoQuestion(lines));
    if (answer === null) return;
    const typed = answer.trim();
    const line = /^\d+$/.test(typed) ? Number(typed) : 0;
    if (line < 1 || line > lines) {
      toast(TEXT.gotoRefused);
      return;
    }
    const offset = lineOffset(text, line);
    switchMode('write');
    editor.focus();
    editor.setSelectionRange(offset, offset);
    const lineHeight = parseFloat(getComputedStyle(editor).lineHeight);
    editor.scrollTop = Math.max(0, (line - 3) * (Number.isNaN(lineHeight) ? 24 : lineHeight));
    updateLineNumbers();
  }

  function openFind() {
    currentFindIndex = 0;
    showDialog('findDialog');
    $('findText').focus();
  }

  // Case-insensitive, from where the last match ended, wrapping round once.
  function findNext() {
    const needle = $('findText').value;
    if (!needle) return;
    const note = selected();
    const body = (note ? note.body : '').toLowerCase();
    const wanted = needle.toLowerCase();
    let at = body.indexOf(wanted, currentFindIndex);
    if (at === -1) at = body.indexOf(wanted, 0);
    if (at === -1) {
      $('findCount').textContent = TEXT.noMatches;
      return;
    }
    currentFindIndex = at + needle.length;
    switchMode('write');
    const editor = $('editor');
    editor.focus();
    editor.setSelectionRange(at, at + needle.length);
    $('findCount').textContent = TEXT.foundAt(at + 1);
  }

  function replaceAll(note) {
    const needle = $('findText').value;
    if (!needle) return;
    captureRevision(note, true, now());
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
    $('findCount').textContent = TEXT.replaced(replaced);
    toast(TEXT.replacements(replaced));
  }

  function toggleFocusMode() {
    const on = $('shell').classList.toggle('focus-mode');
    $('focusBtn').setAttribute('aria-pressed', String(on));
    toast(on ? TEXT.focusOn : TEXT.focusOff);
  }

  // ---- Organisation

  function toggleTrash(note) {
    note.trashed = !note.trashed;
    markNote(note);
    app.selected = firstVisibleId(app, searchText(), note);
    render();
    toast(note.trashed ? TEXT.trashed : TEXT.restored);
  }

  function deleteForever(note) {
    if (!note.trashed) return;
    if (!confirm(TEXT.deleteQuestion(note.title || TEXT.untitledNote))) return;
    app.notes.splice(app.notes.indexOf(note), 1);
    forgetUnsaved([note.id]);
    app.selected = firstVisibleId(app, searchText(), null);
    persist();
    render();
    toast(TEXT.deleted);
  }

  function emptyTrash() {
    const trashed = app.notes.filter((note) => note.trashed);
    if (!trashed.length) return;
    if (!confirm(TEXT.emptyTrashQuestion(trashed.length))) return;
    app.notes = liveNotes(app);
    forgetUnsaved(trashed.map((note) => note.id));
    app.selected = firstVisibleId(app, searchText(), null);
    persist();
    render();
    toast(TEXT.trashEmptied(trashed.length));
  }

  function promptFolder() {
    const answer = prompt(TEXT.folderQuestion, '');
    if (answer === null) return;
    const name = addFolder(app, answer);
    if (name === '') return;
    if (name === null) {
      toast(TEXT.folderExists);
      return;
    }
    persist();
    renderSidebar();
    toast(TEXT.folderCreated(name));
  }

  function applyMeta(note) {
    note.folder = $('folderSelect').value;
    note.tags = parseTags($('tagsInput').value);
    $('metaDialog').close();
    noteChanged(note);
    toast(TEXT.organised);
  }

  function setTheme(theme) {
    app.theme = theme;
    applyTheme();
    persist();
  }

  // ---- Version history

  function restoreVersion(note, entry) {
    if (!canRestoreOver(note)) {
      toast(TEXT.restoreTooLarge);
      return;
    }
    if (!confirm(TEXT.restoreQuestion)) return;
    captureRevision(note, true, now());
    note.title = entry.title;
    note.body = entry.body;
    noteChanged(note);
    drawHistory(note);
    toast(TEXT.versionRestored);
  }

  function saveCheckpoint(note) {
    if (captureRevision(note, true, now())) {
      persist();
      toast(TEXT.versionSaved);
    } else {
      toast(TEXT.versionRefused);
    }
    drawHistory(note);
  }

  // ---- Exports and the print view
  //
  // Exports read the note as it is in memory and change nothing. They run
  // without the table's note check: a missing selection is reported here
  // ("Select a note first.") instead of passing in silence.

  // The Word module is looked up when used, so a script that failed to load
  // disables only this kind.
  function wordDocument(note) {
    const writer = window.OrvaneDocx;
    if (!writer || typeof writer.create !== 'function') {
      toast(TEXT.wordUnavailable);
      return null;
    }
    try {
      return writer.create({ title: note.title, body: note.body, author: EXPORT_AUTHOR });
    } catch (err) {
      // The writer throws a sentence for the user (a note too large for the browser).
      toast(TEXT.wordFailed + (err && err.message ? err.message : String(err)));
      return null;
    }
  }

  // Kind -> media type and content; the kind is also the file's extension.
  // A content of null means the export has stopped and said why.
  const EXPORT_KINDS = {
    md: { mime: 'text/markdown;charset=utf-8', content: (note) => textOf(note.body) },
    txt: { mime: 'text/plain;charset=utf-8', content: (note) => textOf(note.body) },
    html: { mime: 'text/html;charset=utf-8', content: standaloneHtml },
    docx: { mime: DOCX_MIME, content: wordDocument },
  };

  function exportNote(kind) {
    const note = selected();
    if (!note) {
      toast(TEXT.selectNoteFirst);
      return;
    }
    if (!has(EXPORT_KINDS, kind)) return;
    const format = EXPORT_KINDS[kind];
    const name = fileName(note) + '.' + kind;
    const content = format.content(note);
    if (content === null) return;
    makeBlob(content, format.mime, name);
    toast(TEXT.downloadRequested(name));
  }

  function printNote() {
    const note = selected();
    if (!note) {
      toast(TEXT.selectNoteFirst);
      return;
    }
    let win = null;
    try {
      win = window.open('', '_blank');
    } catch (err) {
      win = null; // some locked-down browsers throw instead of returning null
    }
    if (!win) {
      toast(TEXT.popupsBlocked);
      return;
    }
    const doc = win.document;
    doc.open();
    doc.write(printPage(note));
    doc.close();
    // The new window shares the editor's content security policy, under which
    // an inline script would not run: the editor wires the button itself.
    const button = doc.querySelector('.print-btn');
    if (button) button.addEventListener('click', () => win.print());
    toast(TEXT.printOpened);
  }

  // ---- Backups, verification and restore

  function messageOf(err) {
    return err && err.message ? err.message : String(err);
  }

  // Completes the pending save first, when there is one: a change not yet
  // stored, a write still running, or one that failed (which is tried again).
  // A failed write has shown its own toast, and the backup is made from the
  // workspace in memory all the same: that is the export the failure toast
  // asks for. With nothing pending, storage already holds this workspace and
  // writing it whole again would only delay the download.
  async function settleSave() {
    if (saves.unsaved()) await flushSave().catch(() => {});
  }

  // The storage guide notes the time of every backup export.
  function announceBackup() {
    window.dispatchEvent(new CustomEvent(BACKUP_EVENT));
  }

  async function backup() {
    await settleSave();
    try {
      const integrity = window.OrvaneBackup;
      if (!integrity) throw new Error(TEXT.backupModuleMissing);
      const contents = backupContents(app, now());
      // The file's bytes come with the document: measured as they are downloaded.
      const file = await integrity.createFile(contents.notes, contents.folders);
      if (file.bytes.length > FILE_LIMIT) throw new Error(TEXT.backupTooLarge);
      makeBlob(file.bytes, BACKUP_MIME, backupFileName(BACKUP_PREFIX, now()));
    } catch (err) {
      toast(TEXT.backupFailed + messageOf(err));
      return;
    }
    announceBackup();
    toast(TEXT.backupRequested);
  }

  async function encryptedBackup() {
    const vault = window.OrvaneBackupVault;
    if (!vault) {
      toast(TEXT.encryptedFailed + TEXT.vaultMissing);
      return;
    }
    const passphrase = await askBackupPassphrase(true);
    if (passphrase === null) return;
    // The document is built only once the passphrase is given, the key
    // derivation is under way off the page's thread, and the save has completed.
    const created = () => settleSave().then(() => {
      const integrity = window.OrvaneBackup;
      if (!integrity) throw new Error(TEXT.backupModuleMissing);
      const contents = backupContents(app, now());
      return integrity.createPayload(contents.notes, contents.folders);
    });
    try {
      // The envelope comes as its saved file: JSON with two-space indentation.
      const file = await vault.encryptCreatedFile(created, passphrase);
      makeBlob(file, BACKUP_MIME, backupFileName(ENCRYPTED_PREFIX, now()));
    } catch (err) {
      toast(TEXT.encryptedFailed + messageOf(err));
      return;
    }
    announceBackup();
    toast(TEXT.encryptedRequested);
  }

  // A plain document unchanged; an envelope asks for its passphrase and
  // becomes its decrypted, verified document, or null when cancelled.
  async function decodeBackup(value) {
    const vault = window.OrvaneBackupVault;
    if (!vault || !vault.isEncrypted(value)) return value;
    const passphrase = await askBackupPassphrase(false);
    if (passphrase === null) return null;
    return vault.decrypt(value, passphrase);
  }

  // A chosen file's text, decoded as UTF-8; a file that went away since it
  // was chosen fails with a message of its own.
  async function readText(file) {
    try {
      return await file.text();
    } catch (e) {
      throw new Error(TEXT.fileUnreadable);
    }
  }

  // A chosen file's bytes, failing as `readText` does.
  async function readBytes(file) {
    try {
      return await file.arrayBuffer();
    } catch (e) {
      throw new Error(TEXT.fileUnreadable);
    }
  }

  // A backup file parsed, with the bytes it was parsed from: verification
  // reads the digest's text straight from them. The engine's own parser
  // message quotes pieces of the file and differs from browser to browser.
  async function readBackupJson(file) {
    const bytes = new Uint8Array(await readBytes(file));
    let value;
    try {
      value = JSON.parse(new TextDecoder().decode(bytes));
    } catch (e) {
      throw new Error(TEXT.notJson);
    }
    return { value: value, bytes: bytes };
  }

  // A backup file's document, decrypted when it is an envelope (null when its
  // passphrase is not given), verified. A plain file is verified with help
  // from its bytes. A decrypted one has just passed the same `verify` inside
  // `decrypt`, which refuses anything but a matching digest, and nothing has
  // held it since: checking it again would serialise every note once more
  // for the same answer.
  async function readVerifiedBackup(integrity, file) {
    const read = await readBackupJson(file);
    const value = read.value;
    const vault = window.OrvaneBackupVault;
    if (!vault || !vault.isEncrypted(value)) {
      return { backupDoc: value, result: await integrity.verify(value, read.bytes) };
    }
    // An envelope's bytes serve nothing further: they are let go before the
    // passphrase dialog waits for the user.
    read.bytes = null;
    const backupDoc = await decodeBackup(value);
    if (backupDoc === null) return null;
    return { backupDoc: backupDoc, result: { verified: true, noteCount: backupDoc.notes.length } };
  }

  // Checks one chosen file and reports by toast; the workspace is never touched.
  async function verifyBackupFile(file) {
    if (!file) return;
    if (file.size > FILE_LIMIT) {
      toast(TEXT.verifyLimit);
      return;
    }
    try {
      const integrity = window.OrvaneBackup;
      // Checked first, so that no passphrase is asked for in vain.
      if (!integrity) throw new Error(TEXT.verifyModuleMissing);
      const read = await readVerifiedBackup(integrity, file);
      if (read === null) return;
      const result = read.result;
      toast(result.verified ? TEXT.backupVerified(result.noteCount) : TEXT.olderBackup(result.noteCount));
    } catch (err) {
      toast(TEXT.verifyFailed + messageOf(err));
    }
  }

  // The hidden file input of "Verify .json": cleared at once, its first file checked.
  function verifyChosenFile(input) {
    const file = input.files[0];
    input.value = '';
    return verifyBackupFile(file);
  }

  // Restores one backup file once the user confirms its preview and returns
  // how many notes it added. Notes already here are never changed; a failure
  // throws for the import pipeline's message and adds nothing.
  async function restoreBackupFile(file) {
    const integrity = window.OrvaneBackup;
    if (!integrity) throw new Error(TEXT.restoreModuleMissing);
    const read = await readVerifiedBackup(integrity, file);
    if (read === null) return 0;
    const backupDoc = read.backupDoc;
    const checked = read.result;
    const merge = window.OrvaneBackupMerge;
    if (!merge) throw new Error(TEXT.mergeModuleMissing);
    // Nothing gives way from here on (the confirmation is modal), so the plan
    // is applied to exactly the workspace it was made for.
    const plan = merge.plan(app.notes, backupDoc.notes, app.folders, genId);
    if (!plan.additions.length) {
      toast(TEXT.alreadyRestored(plan.skipped));
      return 0;
    }
    if (!confirm(TEXT.restoreQuestionLines(backupDoc.notes.length, checked.verified, plan))) return 0;
    applyRestorePlan(app, plan, now());
    toast(TEXT.backupRestored(plan));
    return plan.additions.length;
  }

  // ---- Imports

  function textFormats() {
    const formats = window.OrvaneTextFormats;
    if (!formats) throw new Error(TEXT.textModuleMissing);
    return formats;
  }

  // A text adapter's result, refused above one note's length.
  async function adapted(file, convert) {
    const formats = textFormats();
    const body = convert(formats, await readText(file));
    if (body.length > MAX_NOTE_BODY) throw new Error(TEXT.adaptedTooLarge);
    return { body: body };
  }

  // Each reader takes one file and gives the new note's body (and, for a Word
  // document, its title); a backup restores itself and gives the number of
  // notes it added.
  const IMPORTERS = {
    backup: (file) => restoreBackupFile(file),
    async word(file) {
      const reader = window.OrvaneDocxImport;
      if (!reader) throw new Error(TEXT.wordModuleMissing);
      const result = await reader.parse(await readBytes(file), file.name);
      if (result.body.length > MAX_NOTE_BODY) throw new Error(TEXT.wordTooLarge);
      return { title: result.title, body: result.body };
    },
    csv: (file) => adapted(file, (formats, text) => formats.csvToMarkdown(text)),
    rtf: (file) => adapted(file, (formats, text) => formats.rtfToText(text)),
    async text(file) {
      const text = await readText(file);
      if (text.length > MAX_NOTE_BODY) throw new Error(TEXT.textTooLarge);
      return { body: text };
    },
    async html(file) {
      const text = await readText(file);
      if (text.length > MAX_NOTE_BODY) throw new Error(TEXT.textTooLarge);
      const body = htmlToMarkdown(text);
      if (body.length > MAX_NOTE_BODY) throw new Error(TEXT.textTooLarge);
      return { body: body };
    },
  };

  // Handles one file: its note joins the workspace at once; returns how many
  // notes it added. A failure throws and adds nothing.
  async function importFile(file) {
    const found = importKind(String(file.name));
    if (!found) throw new Error(TEXT.importUnknown);
    const result = await IMPORTERS[found.kind](file);
    if (typeof result === 'number') return result;
    const title = result.title !== undefined ? clamp(result.title, MAX_TITLE) : found.title;
    app.notes.push(starterNote(title, result.body, IMPORT_FOLDER, found.label ? [found.label] : []));
    return 1;
  }

  // One task for the page between files, so that a long batch never holds it.
  function yieldToPage() {
    return new Promise((resolve) => setTimeout(resolve, 0));
  }

  // Files one after another, each succeeding or failing on its own with its
  // own toast; one save and one closing toast for the batch. Never rejects.
  async function importFiles(files) {
    let imported = 0;
    for (const file of Array.from(files || [])) {
      await yieldToPage();
      if (file.size > FILE_LIMIT) {
        toast(TEXT.importTooLarge(file.name));
        continue;
      }
      try {
        imported += await importFile(file);
      } catch (err) {
        toast(TEXT.cannotImport(file.name, messageOf(err)));
      }
    }
    if (!imported) return;
    app.selected = app.notes[app.notes.length - 1].id;
    app.filter = 'all';
    persist();
    render();
    $('shell').classList.add('show-editor');
    toast(TEXT.imported(imported));
  }

  // The import dialog's file input: the files are taken before the input is
  // cleared (clearing empties the list), so the same file can be chosen again.
  function importChosen(input) {
    const files = Array.from(input.files || []);
    input.value = '';
    $('importDialog').close();
    return importFiles(files);
  }

  // Only drags that carry files are taken, so dragged text keeps the
  // browser's own behaviour.
  function carriesFiles(event) {
    const types = event.dataTransfer ? event.dataTransfer.types : null;
    return !!types && Array.prototype.indexOf.call(types, 'Files') !== -1;
  }

  function acceptFileDrag(event) {
    if (carriesFiles(event)) event.preventDefault();
  }

  // Files dropped anywhere on the page are imported, whatever their kind.
  function importDropped(event) {
    const files = event.dataTransfer ? Array.from(event.dataTransfer.files) : [];
    if (!files.length) return undefined;
    event.preventDefault();
    return importFiles(files);
  }

  const COMMANDS = new Map([
    // Notes, views and panels
    { id: 'note.new', run: createNote },
    { id: 'note.fromTemplate', run: (name) => { $('templateDialog').close(); createNote(name); } },
    { id: 'list.open', run: (target) => { const note = cardNote(target); if (note) chooseNote(note); } },
    { id: 'list.search', run: () => renderList() },
    { id: 'list.sort', run: toggleSort },
    { id: 'view.filter', run: chooseFilter },
    { id: 'view.mode', run: switchMode },
    { id: 'view.focusMode', run: toggleFocusMode },
    { id: 'search.show', run: showSearch },
    { id: 'search.focus', run: focusSearch },
    { id: 'panel.openDrawer', run: openDrawer },
    { id: 'panel.closeDrawer', run: closeDrawer },
    { id: 'panel.escape', run: escapeKey },
    { id: 'panel.list', run: showList },
    { id: 'dialog.open', run: showDialog },
    // Editing
    { id: 'note.setTitle', note: true, run: setTitle },
    { id: 'note.setBody', note: true, run: setBody },
    { id: 'edit.format', note: true, run: format },
    { id: 'edit.timestamp', note: true, run: insertTimestamp },
    { id: 'edit.indent', note: true, run: (note) => replaceSelection(note, '    ') },
    { id: 'outline.go', run: (place) => selectHeading(place.note, place.line) },
    // Preferences, line navigation and find
    { id: 'prefs.fontSize', run: (value) => changePrefs({ fontSize: Number(value) }) },
    { id: 'prefs.wrap', run: (on) => changePrefs(on ? { wrap: true, lineNumbers: false } : { wrap: false }) },
    { id: 'prefs.lineNumbers', run: (on) => changePrefs({ lineNumbers: on }) },
    { id: 'gutter.follow', run: followGutter },
    { id: 'line.goto', note: true, run: gotoLine },
    { id: 'find.open', run: openFind },
    { id: 'find.next', run: findNext },
    { id: 'find.replaceAll', note: true, run: replaceAll },
    // Organisation
    { id: 'note.pin', note: true, run: (note) => { note.pinned = !note.pinned; noteChanged(note); } },
    { id: 'note.star', note: true, run: (note) => { note.starred = !note.starred; noteChanged(note); } },
    { id: 'note.trash', note: true, run: toggleTrash },
    { id: 'note.deleteForever', note: true, run: deleteForever },
    { id: 'trash.empty', run: emptyTrash },
    { id: 'folder.add', run: promptFolder },
    { id: 'meta.edit', note: true, run: (note) => { fillMetaDialog(note); showDialog('metaDialog'); } },
    { id: 'meta.apply', note: true, run: applyMeta },
    { id: 'theme.set', run: setTheme },
    // Version history
    { id: 'history.show', note: true, run: (note) => { drawHistory(note); showDialog('historyDialog'); } },
    { id: 'history.checkpoint', note: true, run: saveCheckpoint },
    { id: 'history.restore', run: (row) => restoreVersion(row.note, row.entry) },
    // Exports and the print view
    { id: 'note.export', run: exportNote },
    { id: 'note.print', run: printNote },
    // Backups
    { id: 'backup.export', run: backup },
    { id: 'backup.exportEncrypted', run: encryptedBackup },
    { id: 'backup.chooseToVerify', run: () => $('verifyBackupFile').click() },
    { id: 'backup.verifyChosen', run: verifyChosenFile },
    // Imports
    { id: 'import.chosen', run: importChosen },
    { id: 'import.dragOver', run: acceptFileDrag },
    { id: 'import.drop', run: importDropped },
    // Saving (section 10)
    { id: 'save.now', run: saveNow },
    { id: 'page.visibility', run: visibilityChanged },
    // Other pages and the storage notice (section 10)
    { id: 'elsewhere.look', run: (missed) => { if (missed) lookElsewhere(); } },
    { id: 'elsewhere.storage', run: storageEvent },
    { id: 'elsewhere.keepBoth', run: keepBothVersions },
    { id: 'notice.act', run: () => { if (noticeCommand) runCommand(noticeCommand); } },
    { id: 'save.ifScheduled', run: saveIfScheduled },
    { id: 'save.warnOnLeave', run: warnBeforeLeaving },
  ].map((command) => [command.id, command]));

  function runCommand(id, arg) {
    const command = COMMANDS.get(id);
    if (!command.note) return command.run(arg);
    const note = selected();
    return note ? command.run(note, arg) : undefined;
  }

  // ==== 10. Platform ========================================================
  //
  // The service worker, install prompts, storage protection and the update
  // check live in their own scripts; they reach this one only through the
  // window hooks. The page lifecycle forces pending saves out.

  function publishHooks() {
    window.OrvaneNotepadBeforeUpdate = () => flushSave();
    window.OrvaneNotepadExportBackup = () => backup();
    window.OrvaneNotepadNoteCount = () => liveNotes(app).length;
  }

  function saveNow() {
    flushSave().then(() => toast(TEXT.saved), () => {});
  }

  function saveIfScheduled() {
    if (saves.scheduled()) flushSave().catch(() => {});
  }

  function saveWhenHidden() {
    if (document.visibilityState === 'hidden') saveIfScheduled();
  }

  function visibilityChanged() {
    saveWhenHidden();
    if (document.visibilityState !== 'visible') return;
    if (untold) toast(untold);
    untold = null;
    lookElsewhere();
  }

  // ---- Other pages of the site
  //
  // Pages tell each other after every save; a page that hears of one (or
  // comes back into view, when a message may have been missed) looks at the
  // stored stamp and takes in what another page saved. Its own writes are
  // safe without this: a write over another page's newer save never happens
  // (section 6), it fails and brings the page here.

  // Opened at start-up (listenToOtherPages).
  let channel = null;
  const locks = typeof navigator !== 'undefined' && navigator.locks ? navigator.locks : null;
  // A notice the user could not see: given again when the page comes into view.
  let untold = null;
  let lookQueued = false;
  let listening = false;

  function announceSave() {
    if (channel) {
      channel.postMessage('saved');
    } else {
      // Without a channel the storage event carries the news.
      try {
        localStorage.setItem(SIGNAL_KEY, PAGE_ID + ' ' + now());
      } catch (e) {
        // Other pages still find out at their next write or when shown.
      }
    }
  }

  function aloneAmongPages(task) {
    return locks ? locks.request(WORKSPACE_LOCK, task) : task();
  }

  // Each open page holds a lock named after it for as long as it lives.
  function holdPageLock() {
    if (locks) locks.request(PAGE_LOCK_PREFIX + PAGE_ID, () => new Promise(() => {})).catch(() => {});
  }

  async function livePages() {
    if (!locks) return null;
    const state = await locks.query();
    return new Set((state.held || []).map((lock) => lock.name)
      .filter((name) => typeof name === 'string' && name.startsWith(PAGE_LOCK_PREFIX))
      .map((name) => name.slice(PAGE_LOCK_PREFIX.length)));
  }

  function listenToOtherPages() {
    listening = true;
    if (typeof BroadcastChannel !== 'function') return;
    channel = new BroadcastChannel(CHANNEL_NAME);
    channel.onmessage = lookElsewhere;
  }

  function storageEvent(event) {
    if ([null, STAMP_KEY, SIGNAL_KEY, STORAGE_MODE_KEY].includes(event.key)) lookElsewhere();
  }

  function tell(message) {
    toast(message);
    untold = document.visibilityState === 'visible' ? null : message;
  }

  // A look at the stamp costs a tiny read and never waits for this page's
  // writes; taking another page's save in is queued behind them, so it never
  // runs beside one.
  async function lookElsewhere() {
    if (!listening || lookQueued || storage.paused()) return;
    try {
      if (!(await storage.changed())) return;
    } catch (e) {
      return; // Unreadable now; this page's next write finds out.
    }
    if (lookQueued) return;
    lookQueued = true;
    saves.enqueue(async () => {
      lookQueued = false;
      if (storage.paused() || !(await storage.changed())) return;
      await takeInElsewhere(false);
    }).catch(() => {});
  }

  // Merges the stored workspace into this page (see mergeWorkspace). When
  // both changed one note's writing, this waits for the user (`keepBoth`):
  // saving pauses and the notice offers to keep both versions.
  async function takeInElsewhere(keepBoth) {
    const stored = await storage.reload();
    if (!isWorkspaceRecord(stored.value)) {
      // Nothing there to lose; this page's next write fills it.
      storage.accept(stored);
      return;
    }
    const theirs = normaliseWorkspace(stored.value, now()).workspace;
    const merged = mergeWorkspace(theirs, storedBase, app, genId);
    if (merged.conflicts.length && !keepBoth) {
      storage.pause();
      setBadge(TEXT.badgeStale);
      showNotice(TEXT.conflict(merged.conflicts), TEXT.keepBoth, 'elsewhere.keepBoth');
      return;
    }
    const unsaved = saves.unsaved();
    generation += 1;
    app = merged.workspace;
    storedBase = stored.value;
    storage.accept(stored);
    // The pending record follows the notes to their merged records.
    const pendingIds = new Set(unsavedNotes.keys());
    unsavedNotes.clear();
    app.notes.forEach((note) => {
      if (pendingIds.has(note.id)) unsavedNotes.set(note.id, note);
    });
    merged.copies.forEach((copy) => unsavedNotes.set(copy.id, copy));
    keepUnsaved();
    hideNotice();
    applyTheme();
    render();
    tell(keepBoth ? TEXT.keptBoth(merged.conflicts.length) : TEXT.changedElsewhere);
    if (unsaved || merged.conflicts.length) persist();
  }

  function keepBothVersions() {
    saves.enqueue(() => takeInElsewhere(true)).catch(() => {});
  }

  // The browser asks the user, in its own words, before leaving unsaved changes.
  function warnBeforeLeaving(event) {
    if (saves.unsaved()) {
      event.preventDefault();
      event.returnValue = '';
    }
  }

  // ==== 11. Wiring ==========================================================
  //
  // Rows of [where, event, command id, argument]. `where` is an element id, a
  // "[data-…]" selector (every element carrying the attribute), "document"
  // or "window"; the argument is a fixed value or a function of the event
  // and the element.

  const fromData = (name) => (event, el) => el.dataset[name];
  const fromValue = (event) => event.target.value;
  const fromChecked = (event) => event.target.checked;
  const theEvent = (event) => event;

  const WIRING = [
    ['newNote', 'click', 'note.new'],
    ['emptyNew', 'click', 'note.new'],
    ['templatesBtn', 'click', 'dialog.open', 'templateDialog'],
    ['[data-template]', 'click', 'note.fromTemplate', fromData('template')],
    ['noteTitle', 'input', 'note.setTitle'],
    ['editor', 'input', 'note.setBody'],
    ['editor', 'scroll', 'gutter.follow'],
    ['[data-mode]', 'click', 'view.mode', fromData('mode')],
    ['[data-format]', 'click', 'edit.format', fromData('format')],
    ['insertDateBtn', 'click', 'edit.timestamp'],
    ['[data-filter]', 'click', 'view.filter', fromData('filter')],
    ['searchInput', 'input', 'list.search'],
    ['searchTrigger', 'click', 'search.show'],
    ['sortBtn', 'click', 'list.sort'],
    // One listener for every card; cards are cloned without listeners of their own.
    ['notesList', 'click', 'list.open', (event) => event.target],
    ['openSidebar', 'click', 'panel.openDrawer'],
    ['closeSidebar', 'click', 'panel.closeDrawer'],
    ['backToList', 'click', 'panel.list'],
    ['fontSizeSelect', 'change', 'prefs.fontSize', fromValue],
    ['wrapLinesToggle', 'change', 'prefs.wrap', fromChecked],
    ['lineNumbersToggle', 'change', 'prefs.lineNumbers', fromChecked],
    ['gotoLineBtn', 'click', 'line.goto'],
    ['findBtn', 'click', 'find.open'],
    ['findNextBtn', 'click', 'find.next'],
    ['replaceAllBtn', 'click', 'find.replaceAll'],
    ['focusBtn', 'click', 'view.focusMode'],
    ['pinNote', 'click', 'note.pin'],
    ['starNote', 'click', 'note.star'],
    ['trashBtn', 'click', 'note.trash'],
    ['deleteForeverBtn', 'click', 'note.deleteForever'],
    ['emptyTrashBtn', 'click', 'trash.empty'],
    ['addFolder', 'click', 'folder.add'],
    ['editMeta', 'click', 'meta.edit'],
    ['saveMetaBtn', 'click', 'meta.apply'],
    ['themeSelect', 'change', 'theme.set', fromValue],
    ['historyBtn', 'click', 'history.show'],
    ['saveCheckpointBtn', 'click', 'history.checkpoint'],
    ['importBtn', 'click', 'dialog.open', 'importDialog'],
    ['exportMdBtn', 'click', 'note.export', 'md'],
    ['exportTxtBtn', 'click', 'note.export', 'txt'],
    ['exportHtmlBtn', 'click', 'note.export', 'html'],
    ['exportDocxBtn', 'click', 'note.export', 'docx'],
    ['printPdfBtn', 'click', 'note.print'],
    ['downloadBtn', 'click', 'dialog.open', 'importDialog'],
    ['settingsBtn', 'click', 'dialog.open', 'settingsDialog'],
    ['accountBtn', 'click', 'dialog.open', 'settingsDialog'],
    ['backupBtn', 'click', 'backup.export'],
    ['encryptedBackupBtn', 'click', 'backup.exportEncrypted'],
    ['verifyBackupBtn', 'click', 'backup.chooseToVerify'],
    ['verifyBackupFile', 'change', 'backup.verifyChosen', (event) => event.target],
    ['importFile', 'change', 'import.chosen', (event) => event.target],
    // Files dropped anywhere on the page; other drags keep the browser's behaviour.
    ['document', 'dragover', 'import.dragOver', theEvent],
    ['document', 'drop', 'import.drop', theEvent],
    ['document', 'visibilitychange', 'page.visibility'],
    // A page back from the browser's page cache may have missed news.
    ['window', 'pageshow', 'elsewhere.look', (event) => event.persisted],
    ['window', 'storage', 'elsewhere.storage', theEvent],
    ['storageNoticeAction', 'click', 'notice.act'],
    ['window', 'pagehide', 'save.ifScheduled'],
    ['window', 'beforeunload', 'save.warnOnLeave', theEvent],
  ];

  // Keys, handled on the document so they work in every field. `mod`: Ctrl or
  // Meta held (the key compared in lower case, so Shift does not matter; Alt
  // is not looked at); `editor`: only while the focus is in the text area;
  // `keep`: the browser's own action is not suppressed.
  const SHORTCUTS = [
    { key: 'n', mod: true, command: 'note.new' },
    { key: 'k', mod: true, command: 'search.focus' },
    { key: 'g', mod: true, command: 'line.goto' },
    { key: 's', mod: true, command: 'save.now' },
    { key: 'b', mod: true, editor: true, command: 'edit.format', arg: 'bold' },
    { key: 'i', mod: true, editor: true, command: 'edit.format', arg: 'italic' },
    // Tab indents instead of leaving the text area, unless Escape came just before.
    { key: 'tab', editor: true, command: 'edit.indent', notAfterEscape: true },
    { key: 'escape', keep: true, command: 'panel.escape' },
  ];

  const MODIFIER_KEYS = new Set(['shift', 'control', 'alt', 'meta', 'altgraph']);
  let escapeInEditor = false; // the last key pressed in the text area was Escape

  function keydown(event) {
    if (typeof event.key !== 'string') return;
    const key = event.key.toLowerCase();
    const held = event.ctrlKey || event.metaKey;
    const inEditor = document.activeElement === $('editor');
    const afterEscape = escapeInEditor;
    if (!MODIFIER_KEYS.has(key)) escapeInEditor = inEditor && key === 'escape';
    for (const shortcut of SHORTCUTS) {
      if (shortcut.key !== key || (shortcut.mod && !held) || (shortcut.editor && !inEditor)) continue;
      if (shortcut.notAfterEscape && afterEscape) continue;
      if (!shortcut.keep) event.preventDefault();
      runCommand(shortcut.command, shortcut.arg);
    }
  }

  function wiredElements(where) {
    if (where === 'document') return [document];
    if (where === 'window') return [window];
    if (where.charAt(0) === '[') return Array.from(document.querySelectorAll(where));
    const el = $(where);
    if (!el) throw new TypeError('The page has no element #' + where + '.');
    return [el];
  }

  // Attaches every row once; a row naming a missing element or command stops start-up.
  function initializeEvents() {
    for (const id of [...WIRING.map((row) => row[2]), ...SHORTCUTS.map((shortcut) => shortcut.command)]) {
      if (!COMMANDS.has(id)) throw new TypeError('No command ' + id + '.');
    }
    for (const [where, type, id, arg] of WIRING) {
      for (const el of wiredElements(where)) {
        el.addEventListener(type, (event) => runCommand(id, typeof arg === 'function' ? arg(event, el) : arg));
      }
    }
    document.addEventListener('keydown', keydown);
    // An Escape before the focus left and came back does not count.
    $('editor').addEventListener('blur', () => { escapeInEditor = false; });
    // After the shortcuts, so that a Tab they kept in the text area is known.
    document.addEventListener('keydown', noteFocusSource);
    document.addEventListener('pointerdown', noteFocusSource, true);
  }

  // The title and the text area show their focus ring only when the keyboard
  // moved the focus there: the browser rings text fields after a click as well,
  // and a ring around the page being written on would only distract.
  function noteFocusSource(event) {
    const root = document.documentElement;
    if (event.type === 'pointerdown') {
      root.dataset.focusSource = 'pointer';
    } else if (event.key === 'Tab' ? !event.defaultPrevented : !isTextEntry(event.target)) {
      root.dataset.focusSource = 'keyboard';
    }
  }

  function isTextEntry(el) {
    return el instanceof HTMLTextAreaElement || (el instanceof HTMLInputElement && !['checkbox', 'radio', 'button', 'submit', 'file'].includes(el.type));
  }

  // ==== 12. Start-up ========================================================

  function loadEditorPrefs() {
    const stored = prefsStore.read();
    // Damaged text or blocked storage: the defaults stay.
    if (stored) Object.assign(editorPrefs, stored);
  }

  // Read once, at start-up: a fragment changed later does nothing until the next load.
  function handleCapture() {
    const capture = readCapture(location.hash);
    if (capture.kind === 'none') return;
    if (capture.kind !== 'note') {
      // The link stays in the address, so its text can still be copied out of it.
      toast(capture.kind === 'too-long' ? TEXT.captureTooLong : TEXT.captureInvalid);
      return;
    }
    let note = starterNote(capture.title, capture.body, CAPTURE_FOLDER, [CAPTURE_LABEL]);
    // A page that ended before storing this capture left it in its pending
    // record, and start-up has just brought it back: that note is this one.
    const storedIds = new Set(storedBase && Array.isArray(storedBase.notes) ? storedBase.notes.map((n) => n && n.id) : []);
    const back = app.notes.find((n) => !storedIds.has(n.id) && n.folder === note.folder
      && n.title === note.title && n.body === note.body);
    if (back) {
      note = back;
    } else {
      app.notes.push(note);
      // Kept in this page's pending record at once, like typing.
      unsavedNotes.set(note.id, note);
      keepUnsaved();
    }
    app.selected = note.id;
    app.filter = 'all';
    // Stored at once, not on the usual delay: the text exists only in the link.
    // The fragment goes once the note is stored, so a reload before then files
    // it again rather than losing it, and one after cannot file it twice.
    persist();
    flushSave().then(() => {
      if (location.hash) history.replaceState(history.state, '', location.pathname + location.search);
    }, () => {});
    toast(TEXT.captureAdded);
  }

  async function boot() {
    try {
      holdPageLock();
      const stored = await storage.read();
      const loaded = normaliseWorkspace(stored, now());
      app = loaded.workspace;
      // A fresh workspace counts as stored, so an untouched welcome note is no change of this page.
      storedBase = loaded.fresh ? snapshot(app) : stored;
      const welcome = loaded.fresh ? app.notes[0] : null;
      const recovered = recoverLeftovers(app, storage.leftovers(), genId, now());
      if (recovered) {
        // Recovered writing stands in for the welcome note that nothing stored.
        if (welcome) app.notes.splice(app.notes.indexOf(welcome), 1);
        repairWorkspace(app, now());
      }
      // A stored workspace reaches storage again with its next change; a fresh or recovered one now.
      if (loaded.fresh || recovered) persist();
      applyTheme();
      loadEditorPrefs();
      initializeEvents();
      applyEditorPreferences();
      handleCapture();
      render();
      publishHooks();
      listenToOtherPages();
      // Whatever shows now (a fresh workspace or a local copy), the stored notes are out of reach.
      if (storage.unread()) toast(TEXT.storedUnreadable);
      if (recovered) toast(TEXT.recovered(recovered));
    } catch (err) {
      console.error(err);
      toast(TEXT.bootFailed);
    }
  }

  // ==== 13. Node exports ====================================================
  //
  // Under Node (tests) the sections that never touch the page are exported
  // and nothing runs.
  if (typeof module === 'object' && module && module.exports) {
    module.exports = {
      // Text and date helpers
      esc: esc, genId: genId, textOf: textOf, clamp: clamp, count: count, plain: plain, previewOf: previewOf,
      lineCount: lineCount, lineOffset: lineOffset, rawDate: rawDate, shortDate: shortDate,
      // Workspace model
      starterNote: starterNote, defaultApp: defaultApp, templateNote: templateNote, normaliseWorkspace: normaliseWorkspace,
      snapshot: snapshot, visibleNotes: visibleNotes, firstVisibleId: firstVisibleId, labelsInUse: labelsInUse,
      parseTags: parseTags, folderChoices: folderChoices, addFolder: addFolder, captureRevision: captureRevision,
      cleanHistory: cleanHistory, canRestoreOver: canRestoreOver, normalisePrefs: normalisePrefs,
      // Markdown renderer
      markdown: markdown, markdownBlocks: markdownBlocks, inlineMd: inlineMd, tableCells: tableCells, safeUrl: safeUrl,
      previewPassages: previewPassages, headingLines: headingLines,
      mergeWorkspace: mergeWorkspace, addNotesBack: addNotesBack, applyPendingEdits: applyPendingEdits,
      recoverLeftovers: recoverLeftovers,
      // Formats
      readCapture: readCapture, backupContents: backupContents, backupFileName: backupFileName,
      applyRestorePlan: applyRestorePlan,
      // Note writers
      fileName: fileName, standaloneHtml: standaloneHtml, printPage: printPage,
      // Storage and saving
      createStorage: createStorage, createSaveScheduler: createSaveScheduler,
    };
    return;
  }
  boot();
})();
