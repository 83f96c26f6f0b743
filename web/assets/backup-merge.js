/*
 * Orvane Notepad — restore planner.
 *
 * A pure function of the workspace's notes and folders and a backup's notes:
 * it decides which backup notes to add, as new records, and never changes or
 * removes a note that is already there. A backup note whose id is taken by a
 * different note becomes a separate conflict copy; a note already restored,
 * or a conflict copy already made, is skipped, so planning the same backup
 * again after applying it adds nothing.
 *
 * Planning takes one pass over each list: every question ("which note has this
 * id?", "does a note with this title and body exist?", "was this conflict copy
 * made?") is answered from maps that grow as additions are planned.
 */
(function (root) {
  'use strict';

  var MAX_NOTES = 10000;
  var MAX_BODY = 1048576;
  var MAX_TITLE = 300;
  var MAX_FOLDER = 100;
  var MAX_TAG = 60;
  var MAX_TAGS = 30;
  var ID_ATTEMPTS = 20;
  var FUTURE_SLACK = 24 * 60 * 60 * 1000;
  var DEFAULT_FOLDER = 'Personal';
  var RECOVERED_LABEL = 'recovered-copy';
  var ID_PATTERN = /^[A-Za-z0-9_-]{1,128}$/;

  // Chromium's and Node's engine hash a string longer than this by its length
  // alone, so many long texts of one length would share a bucket of a Map and
  // make every look-up a scan. Such texts are keyed by a fingerprint instead;
  // a match is always confirmed by comparing the texts themselves.
  var NATIVE_HASH_LIMIT = 16383;

  var MESSAGES = {
    arguments: 'Invalid restore arguments.',
    tooMany: 'Too many notes. Split the backup into smaller files.',
    invalidNote: 'Backup contains invalid note data.',
    noId: 'Cannot create a unique note ID.',
  };

  function sourceIdOf(value) {
    return typeof value === 'string' && ID_PATTERN.test(value) ? value : null;
  }

  function fingerprint(text) {
    var a = 0x811c9dc5;
    var b = 0x2545f491;
    for (var i = 0; i < text.length; i += 1) {
      var c = text.charCodeAt(i);
      a = Math.imul(a ^ c, 0x01000193);
      b = Math.imul(b ^ c, 0x5bd1e995);
      b ^= b >>> 15;
    }
    return '\u0000' + text.length + ':' + (a >>> 0).toString(36) + ':' + (b >>> 0).toString(36);
  }

  function textKey(text) {
    return text.length <= NATIVE_HASH_LIMIT ? text : fingerprint(text);
  }

  // ---- text index --------------------------------------------------------
  // Records a tuple of texts (title and body; source id, title and body) in
  // nested maps keyed level by level. Tuples whose keys coincide share a
  // bucket and are told apart by exact comparison. Most titles belong to one
  // note, so the last level starts as a short list of tuples and becomes a
  // map by the last key only once more tuples share the keys before it.
  var SHORT_LIST = 8;

  // `entry`: the tuple's texts followed by its last key (kept for the move into a map).
  function indexAdd(index, keys, entry) {
    var level = index;
    var n = keys.length;
    for (var i = 0; i < n - 2; i += 1) {
      var next = level.get(keys[i]);
      if (!next) {
        next = new Map();
        level.set(keys[i], next);
      }
      level = next;
    }
    var slot = level.get(keys[n - 2]);
    if (slot === undefined) {
      level.set(keys[n - 2], [entry]);
      return;
    }
    if (Array.isArray(slot)) {
      if (slot.length < SHORT_LIST) {
        slot.push(entry);
        return;
      }
      var map = new Map();
      for (var j = 0; j < slot.length; j += 1) addTo(map, slot[j][n], slot[j]);
      level.set(keys[n - 2], map);
      slot = map;
    }
    addTo(slot, keys[n - 1], entry);
  }

  function addTo(map, key, entry) {
    var bucket = map.get(key);
    if (bucket) bucket.push(entry);
    else map.set(key, [entry]);
  }

  function sameTexts(a, b) {
    for (var i = 0; i < b.length; i += 1) if (a[i] !== b[i]) return false;
    return true;
  }

  function indexHas(index, keys, texts) {
    var level = index;
    var n = keys.length;
    for (var i = 0; i < n - 2; i += 1) {
      level = level.get(keys[i]);
      if (!level) return false;
    }
    var slot = level.get(keys[n - 2]);
    if (slot === undefined) return false;
    var list = Array.isArray(slot) ? slot : slot.get(keys[n - 1]);
    if (!list) return false;
    for (var j = 0; j < list.length; j += 1) if (sameTexts(list[j], texts)) return true;
    return false;
  }

  // ---- building one note -------------------------------------------------

  function usableTime(value, now) {
    return typeof value === 'number' && Number.isFinite(value) && value > 0 && value <= now + FUTURE_SLACK;
  }

  function folderOf(value) {
    if (!value) return DEFAULT_FOLDER;
    try {
      return String(value).slice(0, MAX_FOLDER);
    } catch (e) {
      // A record whose own "toString" member is not a function has no text form.
      return DEFAULT_FOLDER;
    }
  }

  function tagsOf(value) {
    var tags = [];
    if (!Array.isArray(value)) return tags;
    var seen = new Set();
    for (var i = 0; i < value.length && tags.length < MAX_TAGS; i += 1) {
      if (typeof value[i] !== 'string') continue;
      var tag = value[i].slice(0, MAX_TAG);
      if (seen.has(tag)) continue;
      seen.add(tag);
      tags.push(tag);
    }
    return tags;
  }

  function buildNote(entry, id, title, body, now) {
    var createdAt = usableTime(entry.createdAt, now) ? entry.createdAt : now;
    return {
      id: id,
      title: title,
      body: body,
      folder: folderOf(entry.folder),
      tags: tagsOf(entry.tags),
      pinned: !!entry.pinned,
      starred: !!entry.starred,
      trashed: !!entry.trashed,
      history: Array.isArray(entry.history) ? entry.history : [],
      createdAt: createdAt,
      updatedAt: usableTime(entry.updatedAt, now) ? entry.updatedAt : createdAt,
    };
  }

  function markConflict(note, sourceId) {
    note.recoverySourceId = sourceId;
    note.recoveryTitle = note.title;
    if (note.tags.indexOf(RECOVERED_LABEL) === -1) note.tags.push(RECOVERED_LABEL);
    note.tags = note.tags.slice(0, MAX_TAGS);
  }

  // A conflict copy restored again (into a workspace without its source)
  // stays marked as one, so later restores still recognise it.
  function keepConflictMark(note, entry) {
    var sourceId = sourceIdOf(entry.recoverySourceId);
    if (sourceId === null || typeof entry.recoveryTitle !== 'string') return;
    note.recoverySourceId = sourceId;
    note.recoveryTitle = entry.recoveryTitle.slice(0, MAX_TITLE);
  }

  // ---- planning ----------------------------------------------------------

  function plan(current, incoming, existingFolders, createId) {
    if (!Array.isArray(current) || !Array.isArray(incoming) || !Array.isArray(existingFolders) || typeof createId !== 'function') {
      throw new TypeError(MESSAGES.arguments);
    }
    if (current.length + incoming.length > MAX_NOTES) throw new Error(MESSAGES.tooMany);

    var now = Date.now();
    // Over the merged list (the workspace's notes, then each planned addition):
    var byId = new Map(); // occupied id → the first note holding it
    var writings = new Map(); // title → body
    var copies = new Map(); // recoverySourceId → recoveryTitle → body of conflict copies

    function remember(note, titleKey, bodyKey) {
      var id = sourceIdOf(note.id);
      if (id !== null && !byId.has(id)) byId.set(id, note);
      if (typeof note.title !== 'string' || typeof note.body !== 'string') return;
      var bodyKeyed = bodyKey === undefined ? textKey(note.body) : bodyKey;
      indexAdd(writings, [titleKey === undefined ? textKey(note.title) : titleKey, bodyKeyed], [note.title, note.body, bodyKeyed]);
      var copyOf = sourceIdOf(note.recoverySourceId);
      if (copyOf !== null && typeof note.recoveryTitle === 'string') {
        indexAdd(copies, [copyOf, textKey(note.recoveryTitle), bodyKeyed], [copyOf, note.recoveryTitle, note.body, bodyKeyed]);
      }
    }

    function freshId() {
      for (var attempt = 0; attempt < ID_ATTEMPTS; attempt += 1) {
        var candidate = sourceIdOf(createId());
        if (candidate !== null && !byId.has(candidate)) return candidate;
      }
      throw new Error(MESSAGES.noId);
    }

    for (var i = 0; i < current.length; i += 1) if (current[i]) remember(current[i]);

    var known = new Set(existingFolders);
    var newFolders = [];
    var additions = [];
    var skipped = 0;
    var conflicts = 0;

    for (var k = 0; k < incoming.length; k += 1) {
      var entry = incoming[k];
      if (entry === null || entry === undefined || typeof entry.body !== 'string' || entry.body.length > MAX_BODY
        || typeof entry.title !== 'string') {
        throw new Error(MESSAGES.invalidNote);
      }
      var sourceId = sourceIdOf(entry.id);
      var title = entry.title.slice(0, MAX_TITLE);
      var body = entry.body;
      var titleKey = textKey(title);
      var bodyKey = textKey(body);

      var match = sourceId === null ? undefined : byId.get(sourceId);
      // Already restored: the note with this id has this writing (folder, labels, flags and times aside).
      var seen = match !== undefined && match.title === title && match.body === body;
      // Or this entry's conflict copy exists; or, without an id, some note has this writing.
      if (!seen) {
        seen = sourceId !== null
          ? indexHas(copies, [sourceId, titleKey, bodyKey], [sourceId, title, body])
          : indexHas(writings, [titleKey, bodyKey], [title, body]);
      }
      if (seen) {
        skipped += 1;
        continue;
      }

      var conflict = match !== undefined;
      var note = buildNote(entry, sourceId !== null && !conflict ? sourceId : freshId(), title, body, now);
      if (conflict) {
        markConflict(note, sourceId);
        conflicts += 1;
      } else {
        keepConflictMark(note, entry);
      }
      remember(note, titleKey, bodyKey);
      additions.push(note);
      if (note.folder !== '' && !known.has(note.folder)) {
        known.add(note.folder);
        newFolders.push(note.folder);
      }
    }

    return { additions: additions, skipped: skipped, conflicts: conflicts, newFolders: newFolders };
  }

  var api = Object.freeze({ plan: plan });

  root.OrvaneBackupMerge = api;
  if (typeof module === 'object' && module && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
