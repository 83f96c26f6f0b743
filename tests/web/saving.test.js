'use strict';
// Saving without a browser: the storage policy over two fake stores (places,
// fallback and return, the stamp that keeps pages from writing over each
// other, pending records), and the save scheduler (debounce, ordered queue,
// outcome) under mocked timers.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { createStorage, createSaveScheduler } = require('../../web/assets/app.js');

const NO_STORAGE = 'No writable storage. Export your notes immediately.';
const READABLE_AGAIN = 'Your stored notes can be read again. Reload the app to open them.';
const STORE = 'orvane-notepad-workspace-v1';
const MODE = 'orvane-notepad-storage-mode';
const STAMP = 'orvane-notepad-write-stamp';
const COPY = 'orvane-notepad-local-copy';
const PENDING = 'orvane-notepad-pending-';
const T0 = 1700000000000;

// Stores that do what a test sets and log every workspace read and write.
// `items`: localStorage as text; the database: `db` (workspace), `dbStamp`,
// `dbPending` (key -> record).
function fakeStores({ mode = null, local = null, items = {}, db = undefined, dbStamp = null, dbPending = {}, offered = true,
  getFails = 0, putFails = false, localFull = false, page = 'P', live = new Set(), at = T0 } = {}) {
  const log = [];
  const state = { db, dbStamp, getFails, putFails, localFull, dbPending: new Map(Object.entries(dbPending)), items: new Map(Object.entries(items)) };
  if (mode !== null) state.items.set(MODE, mode);
  if (local !== null) state.items.set(STORE, JSON.stringify(local));
  const unreadable = () => {
    if (!offered) throw new Error('IndexedDB unavailable');
    if (state.getFails > 0) {
      state.getFails -= 1;
      throw new Error('unreadable');
    }
  };
  const database = {
    offered: () => offered,
    async read() {
      log.push('db.read');
      unreadable();
      return { value: state.db, stamp: state.dbStamp, pending: [...state.dbPending.values()] };
    },
    async stamp() {
      log.push('db.stamp');
      unreadable();
      return state.dbStamp;
    },
    async write(data, expected, next, removals) {
      log.push('db.write');
      if (!offered) throw new Error('IndexedDB unavailable');
      if (state.putFails) throw new Error('aborted');
      // A string or null is the stamp that must be stored; anything else lets any stamp pass.
      if ((expected === null || typeof expected === 'string') && expected !== state.dbStamp) throw Object.assign(new Error('stale'), { stale: true });
      state.db = data;
      state.dbStamp = next;
      removals.forEach((key) => state.dbPending.delete(key));
    },
    async putPending(key, record) {
      if (state.putFails) throw new Error('aborted');
      state.dbPending.set(key, record);
    },
    async removePending(keys) {
      keys.forEach((key) => state.dbPending.delete(key));
    },
  };
  const localStore = {
    get: (key) => (state.items.has(key) ? state.items.get(key) : null),
    set(key, text) {
      if (key === STORE) log.push('local.write');
      if (state.localFull) throw new Error('QuotaExceededError');
      state.items.set(key, text);
    },
    remove: (key) => state.items.delete(key),
    keys: (prefix) => [...state.items.keys()].filter((key) => key.startsWith(prefix)),
  };
  const notices = [];
  let announced = 0;
  const storage = createStorage(database, localStore, {
    page, now: () => at, notify: (text) => notices.push(text), announce: () => { announced += 1; }, livePages: async () => live,
  });
  // An item as stored: JSON parsed, other text as it is.
  const item = (key) => {
    if (!state.items.has(key)) return null;
    try {
      return JSON.parse(state.items.get(key));
    } catch (e) {
      return state.items.get(key);
    }
  };
  return { log, state, notices, storage, item, announced: () => announced };
}

// The stores as another page left them, for a second page to start on.
function laterPage(s, options = {}) {
  return fakeStores({ items: Object.fromEntries(s.state.items), db: s.state.db, dbStamp: s.state.dbStamp,
    dbPending: Object.fromEntries(s.state.dbPending), page: 'Q', ...options });
}

const stale = { stale: true };

describe('storage: reading', () => {
  // [case, stores, expected value, expected calls]
  const cases = [
    ['local mode with a stored item reads it alone', { mode: 'local', local: { v: 'local' }, db: { v: 'db' } }, { v: 'local' }, []],
    ['local mode over an empty item reads the database', { mode: 'local', db: { v: 'db' } }, { v: 'db' }, ['db.read']],
    ['local mode over a falsy item reads the database', { mode: 'local', local: 0, db: { v: 'db' } }, { v: 'db' }, ['db.read']],
    ['the database first', { local: { v: 'local' }, db: { v: 'db' } }, { v: 'db' }, ['db.read']],
    ['an empty database gives the localStorage item', { local: { v: 'legacy' } }, { v: 'legacy' }, ['db.read']],
    ['nothing anywhere', {}, null, ['db.read']],
    ['an unreadable database gives the localStorage item', { local: { v: 'local' }, getFails: 1 }, { v: 'local' }, ['db.read']],
  ];
  for (const [name, stores, expected, calls] of cases) {
    it(name, async () => {
      const s = fakeStores(stores);
      assert.deepEqual(await s.storage.read(), expected);
      assert.deepEqual(s.log, calls);
    });
  }

  it('a database that fails to read counts as unread where the browser has IndexedDB or this browser used it before', async () => {
    for (const [offered, used, unread] of [[true, false, true], [false, false, false], [false, true, true]]) {
      const s = fakeStores({ getFails: 1, offered, items: used ? { 'orvane-notepad-database-used': '1' } : {} });
      await s.storage.read();
      assert.equal(s.storage.unread(), unread, JSON.stringify({ offered, used }));
    }
  });

  it('the database is noted as used once it held or took a workspace', async () => {
    for (const [db, writes, used] of [[undefined, 0, false], [{ v: 1 }, 0, true], [undefined, 1, true]]) {
      const s = fakeStores({ db });
      await s.storage.read();
      if (writes) await s.storage.write({ v: 2 });
      assert.equal(s.item('orvane-notepad-database-used'), used ? 1 : null);
    }
  });
});

describe('storage: writing', () => {
  it('goes to the database while it works; a failed write falls back to localStorage with the flag, without a notice', async () => {
    const s = fakeStores();
    await s.storage.read();
    await s.storage.write({ n: 1 });
    assert.deepEqual([s.state.db, s.item(STORE), s.item(MODE)], [{ n: 1 }, null, null]);
    s.state.putFails = true;
    await s.storage.write({ n: 2 });
    assert.deepEqual(s.log, ['db.read', 'db.write', 'db.write', 'db.stamp', 'local.write']);
    assert.deepEqual([s.state.db, s.item(STORE), s.item(MODE), s.notices], [{ n: 1 }, { n: 2 }, 'local', []]);
    assert.equal(s.announced(), 2);
  });

  it('back to the database at the next write once it works again; the local copy stays as it was', async () => {
    const s = fakeStores({ putFails: true });
    await s.storage.read();
    await s.storage.write({ n: 1 });
    s.state.putFails = false;
    await s.storage.write({ n: 2 });
    await s.storage.write({ n: 3 });
    assert.deepEqual([s.state.db, s.item(STORE), s.item(MODE), s.item(COPY)], [{ n: 3 }, { n: 1 }, null, null]);
    assert.deepEqual(s.log.slice(-2), ['db.write', 'db.write'], 'after the move, writes go straight to the database');
  });

  it('while the database keeps failing, a page tries it once at its first write in local mode', async () => {
    const s = fakeStores({ mode: 'local', local: { n: 0 }, putFails: true });
    await s.storage.read();
    for (const n of [1, 2, 3]) await s.storage.write({ n });
    assert.deepEqual(s.log, ['db.write', 'local.write', 'local.write', 'local.write']);
    assert.deepEqual([s.item(STORE), s.item(MODE)], [{ n: 3 }, 'local']);
  });

  // Whether a page in local mode moves the workspace back, by what the local copy's mark says it grew from.
  const returns = [
    ['no mark: an older version fell back and never wrote the database again', {}, 'db-older', true],
    ['grew from the database record still there', { [COPY]: JSON.stringify({ over: 'db-1', since: T0 }) }, 'db-1', true],
    ['grew from no database record, and there is none', { [COPY]: JSON.stringify({ over: null, since: T0 }) }, null, true],
    ['another page wrote the database after the fallback', { [COPY]: JSON.stringify({ over: 'db-1', since: T0 }) }, 'db-2', false],
    ['begun without the database (what it held was merged in at start-up)', { [COPY]: JSON.stringify({ over: '?', since: T0 }) }, 'db-1', true],
  ];
  for (const [name, items, dbStamp, moves] of returns) {
    it(`local mode, copy ${name}: ${moves ? 'moves back' : 'stays in localStorage and the database keeps its record'}`, async () => {
      const s = fakeStores({ mode: 'local', local: { n: 0 }, items, db: { older: true }, dbStamp });
      await s.storage.read();
      await s.storage.write({ n: 1 });
      assert.deepEqual([s.state.db, s.item(MODE)], moves ? [{ n: 1 }, null] : [{ older: true }, 'local']);
      assert.deepEqual(s.item(STORE), moves ? { n: 0 } : { n: 1 });
      if (moves) assert.equal(s.item(COPY), null);
    });
  }

  it('rejects with the user\'s message when localStorage refuses too', async () => {
    const s = fakeStores({ putFails: true, localFull: true });
    await s.storage.read();
    await assert.rejects(s.storage.write({ n: 1 }), { message: NO_STORAGE });
    assert.equal(s.item(MODE), null, 'the next write tries the database first again');
  });

  it('an unread database found empty at the next write is written', async () => {
    const s = fakeStores({ getFails: 1 });
    assert.equal(await s.storage.read(), null);
    await s.storage.write({ n: 1 });
    assert.deepEqual(s.log, ['db.read', 'db.read', 'db.write']);
    assert.deepEqual([s.state.db, s.storage.unread(), s.notices], [{ n: 1 }, false, []]);
  });

  it('an unread database found holding a workspace is never replaced; the user hears of it once', async () => {
    const mine = { notes: ['years of work'] };
    const s = fakeStores({ getFails: 1, db: mine });
    await s.storage.read();
    await s.storage.write({ n: 1 });
    await s.storage.write({ n: 2 });
    assert.deepEqual(s.log, ['db.read', 'db.read', 'local.write', 'local.write']);
    assert.deepEqual([s.state.db, s.item(STORE), s.item(MODE)], [mine, { n: 2 }, null]);
    assert.deepEqual(s.item(COPY), { over: '?', since: T0 }, 'the copy is marked as holding writing the database lacks');
    assert.deepEqual(s.notices, [READABLE_AGAIN]);
  });

  it('a database still unreadable keeps writes in localStorage without the flag and asks again each time', async () => {
    const s = fakeStores({ getFails: 3 });
    await s.storage.read();
    await s.storage.write({ n: 1 });
    await s.storage.write({ n: 2 });
    assert.deepEqual(s.log, ['db.read', 'db.read', 'local.write', 'db.read', 'local.write']);
    assert.deepEqual([s.item(STORE), s.item(MODE), s.storage.unread()], [{ n: 2 }, null, true]);
    await s.storage.write({ n: 3 }); // readable again, and empty
    assert.deepEqual([s.state.db, s.storage.unread()], [{ n: 3 }, false]);
  });
});

describe('storage: another page saved first', () => {
  it('no write goes over a newer database save, nor falls back to localStorage; after accepting it, writes go on', async () => {
    const s = fakeStores({ db: { v: 'mine' }, dbStamp: 'X.1' });
    await s.storage.read();
    s.state.db = { v: 'theirs' };
    s.state.dbStamp = 'Q.1';
    assert.equal(await s.storage.changed(), true);
    await assert.rejects(s.storage.write({ v: 'over theirs' }), stale);
    assert.deepEqual([s.state.db, s.item(STORE), s.item(MODE)], [{ v: 'theirs' }, null, null]);
    const stored = await s.storage.reload();
    assert.deepEqual(stored, { place: 'database', value: { v: 'theirs' }, stamp: 'Q.1' });
    s.storage.accept(stored);
    assert.equal(await s.storage.changed(), false);
    await s.storage.write({ v: 'merged' });
    assert.deepEqual(s.state.db, { v: 'merged' });
    assert.match(s.state.dbStamp, /^P\.\d+$/, 'stamps name the page and its write');
  });

  it('a failed write over a database that meanwhile holds another page\'s save is stale, not a fallback', async () => {
    const s = fakeStores({ db: { v: 'mine' }, dbStamp: 'X.1' });
    await s.storage.read();
    s.state.putFails = true;
    s.state.dbStamp = 'Q.1';
    await assert.rejects(s.storage.write({ v: 2 }), stale);
    assert.deepEqual([s.item(STORE), s.item(MODE)], [null, null]);
  });

  it('the local copy is guarded the same way', async () => {
    const s = fakeStores({ mode: 'local', local: { v: 'mine' }, items: { [STAMP]: 'X.1' }, offered: false });
    await s.storage.read();
    s.state.items.set(STORE, JSON.stringify({ v: 'theirs' }));
    s.state.items.set(STAMP, 'Q.4');
    assert.equal(await s.storage.changed(), true);
    await assert.rejects(s.storage.write({ v: 'over theirs' }), stale);
    assert.deepEqual(s.item(STORE), { v: 'theirs' });
    const stored = await s.storage.reload();
    assert.deepEqual(stored, { place: 'local', value: { v: 'theirs' }, stamp: 'Q.4' });
    s.storage.accept(stored);
    await s.storage.write({ v: 'merged' });
    assert.deepEqual(s.item(STORE), { v: 'merged' });
    assert.match(s.state.items.get(STAMP), /^P\.\d+$/);
  });

  it('a database page finds the workspace gone to localStorage when another page fell back', async () => {
    const s = fakeStores({ db: { v: 'mine' }, dbStamp: 'X.1' });
    await s.storage.read();
    s.state.items.set(MODE, 'local');
    s.state.items.set(STORE, JSON.stringify({ v: 'theirs' }));
    s.state.items.set(STAMP, 'Q.1');
    assert.equal(await s.storage.changed(), true);
    await assert.rejects(s.storage.write({ v: 'over theirs' }), stale);
    assert.deepEqual((await s.storage.reload()).value, { v: 'theirs' });
  });

  it('paused, nothing is written at all until the stored workspace is accepted', async () => {
    const s = fakeStores({ db: { v: 1 } });
    await s.storage.read();
    s.storage.pause();
    await assert.rejects(s.storage.write({ v: 2 }), { stale: true, message: 'Saving paused: another tab or window changed these notes.' });
    assert.deepEqual(s.log, ['db.read']);
    s.storage.accept(await s.storage.reload());
    assert.equal(s.storage.paused(), false);
    await s.storage.write({ v: 3 });
    assert.deepEqual(s.state.db, { v: 3 });
  });
});

describe('storage: what start-up finds besides the workspace', () => {
  const note = (id, body, updatedAt = T0) => ({ id, title: id, body, updatedAt });

  it('a copy written while the database could not be read comes back at the next start that reads it, then goes', async () => {
    const s = fakeStores({ getFails: 3, db: { notes: [] }, at: T0 + 5 });
    await s.storage.read();
    await s.storage.write({ notes: [note('a', 'session work', T0 + 9)] });
    const later = laterPage(s);
    assert.deepEqual(await later.storage.read(), { notes: [] });
    assert.deepEqual(later.storage.leftovers().orphan, { notes: [note('a', 'session work', T0 + 9)], since: T0 + 5 });
    await later.storage.write({ notes: [note('a', 'session work', T0 + 9)] });
    assert.deepEqual([later.item(STORE), later.item(COPY)], [null, null]);
  });

  it('a copy begun without the database ever being reached: the next start that reaches it brings its notes in, then moves back', async () => {
    const s = fakeStores({ offered: false, db: { notes: [note('old', 'from before')] }, dbStamp: 'X.1' });
    await s.storage.read();
    await s.storage.write({ notes: [note('new', 'written meanwhile')] });
    assert.deepEqual([s.item(MODE), s.item(COPY)], ['local', { over: '?', since: T0 }]);
    const later = laterPage(s);
    assert.deepEqual(await later.storage.read(), { notes: [note('new', 'written meanwhile')] });
    assert.deepEqual(later.storage.leftovers().orphan, { notes: [note('old', 'from before')], since: null });
    await later.storage.write({ notes: [note('new', 'written meanwhile'), note('old', 'from before')] });
    assert.deepEqual([later.state.db.notes.length, later.item(MODE), later.item(COPY)], [2, null, null]);
  });

  it('a page still writing localStorage after another page moved the workspace back is refused', async () => {
    const s = fakeStores({ mode: 'local', local: { v: 0 }, db: { v: 'older' }, offered: true });
    await s.storage.read();
    s.state.putFails = true;
    await s.storage.write({ v: 1 }); // its own try to move back failed; later writes go to localStorage
    const other = laterPage(s);
    await other.storage.read();
    await other.storage.write({ v: 2 }); // moves back, removing the flag
    s.state.putFails = false;
    s.state.items = other.state.items;
    s.state.db = other.state.db;
    s.state.dbStamp = other.state.dbStamp;
    await assert.rejects(s.storage.write({ v: 'late' }), stale);
    assert.deepEqual([s.state.db, s.item(MODE)], [{ v: 2 }, null]);
  });

  it('the copy stays when another page wrote localStorage after this page read it', async () => {
    const s = fakeStores({ db: { notes: [] }, local: { notes: [note('a', 'x')] }, items: { [COPY]: JSON.stringify({ over: '?', since: T0 }), [STAMP]: 'X.1' } });
    await s.storage.read();
    s.state.items.set(STAMP, 'Q.1');
    await s.storage.write({ notes: [] });
    assert.notEqual(s.item(COPY), null);
  });

  it('pending records: kept in localStorage at every change, in the database when localStorage refuses, gone when dropped', async () => {
    const s = fakeStores({ db: { v: 1 }, dbStamp: 'X.1' });
    await s.storage.read();
    s.storage.keepPending([note('a', 'typing')]);
    assert.deepEqual(s.item(PENDING + 'P'), { page: 'P', base: 'X.1', at: T0, notes: [note('a', 'typing')] });
    s.state.localFull = true;
    s.storage.keepPending([note('a', 'typing more')]);
    await new Promise(setImmediate);
    assert.deepEqual(s.state.dbPending.get(PENDING + 'P').notes, [note('a', 'typing more')]);
    s.storage.dropPending();
    await new Promise(setImmediate);
    assert.deepEqual([s.item(PENDING + 'P'), s.state.dbPending.size], [null, 0]);
  });

  it('records of closed pages are handed over once and removed by the next write; those of open pages are left alone', async () => {
    const record = (page, at = T0) => ({ page, base: 'X.1', at, notes: [note(page, 'unsaved')] });
    const s = fakeStores({
      db: { v: 1 }, dbStamp: 'X.1', live: new Set(['open']),
      items: { [PENDING + 'closed']: JSON.stringify(record('closed')), [PENDING + 'open']: JSON.stringify(record('open')), [PENDING + 'bad']: '{' },
      dbPending: { [PENDING + 'gone']: record('gone') },
    });
    await s.storage.read();
    assert.deepEqual(s.storage.leftovers().pending.map((r) => r.page).sort(), ['closed', 'gone']);
    await s.storage.write({ v: 2 });
    assert.deepEqual([...s.state.items.keys()].filter((k) => k.startsWith(PENDING)).sort(), [PENDING + 'bad', PENDING + 'open']);
    assert.equal(s.state.dbPending.size, 0);
  });

  it('where the browser cannot tell which pages are open, a record counts as left behind after a minute of quiet', async () => {
    const record = (page, at) => JSON.stringify({ page, base: null, at, notes: [] });
    const s = fakeStores({ live: null, at: T0 + 120000, items: { [PENDING + 'old']: record('old', T0), [PENDING + 'recent']: record('recent', T0 + 90000) } });
    await s.storage.read();
    assert.deepEqual(s.storage.leftovers().pending.map((r) => r.page), ['old']);
  });
});

const settle = () => new Promise((resolve) => setImmediate(resolve));

// A scheduler under mocked timers whose writes the test settles by hand
// (`writes[i].resolve()` or `.reject(error)`); each copy is the version of
// the workspace when the write took it.
function scheduler(t) {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const writes = [];
  const outcomes = [];
  let version = 0;
  const saves = createSaveScheduler({
    take: () => ({ version }),
    write: (data) => new Promise((resolve, reject) => writes.push({ data, resolve, reject })),
    delay: 200,
    saved: () => outcomes.push('saved'),
    failed: (err) => outcomes.push('failed: ' + err.message),
  });
  return { saves, writes, outcomes, change: () => { version += 1; saves.request(); } };
}

describe('save scheduler', () => {
  it('a burst of requests is written once, 200 ms after the last of them, with the latest copy', async (t) => {
    const s = scheduler(t);
    for (let i = 0; i < 5; i++) {
      s.change();
      t.mock.timers.tick(199);
      await settle();
      assert.deepEqual([s.writes.length, s.saves.scheduled(), s.saves.unsaved()], [0, true, true], `request ${i}`);
    }
    t.mock.timers.tick(1);
    await settle();
    assert.deepEqual(s.writes.map((x) => x.data), [{ version: 5 }]);
    assert.equal(s.saves.scheduled(), false);
    s.writes[0].resolve();
    await settle();
    assert.deepEqual([s.outcomes, s.saves.unsaved()], [['saved'], false]);
  });

  it('writes one at a time in the order requested; a write done while a later change waits leaves the badge alone', async (t) => {
    const s = scheduler(t);
    s.change();
    const first = s.saves.flush();
    s.change();
    const second = s.saves.flush();
    await settle();
    assert.equal(s.writes.length, 1, 'the second write waits for the first');
    s.writes[0].resolve();
    await first;
    await settle();
    assert.deepEqual([s.writes.length, s.outcomes, s.saves.unsaved()], [2, [], true]);
    s.writes[1].resolve();
    await second;
    assert.deepEqual(s.writes.map((x) => x.data), [{ version: 1 }, { version: 2 }]);
    assert.deepEqual([s.outcomes, s.saves.unsaved()], [['saved'], false]);
  });

  it('a failed write is reported and rejected, later writes still run, and the change stays unsaved until one succeeds', async (t) => {
    const s = scheduler(t);
    s.change();
    const failing = s.saves.flush();
    const again = s.saves.flush();
    await settle();
    s.writes[0].reject(new Error(NO_STORAGE));
    await assert.rejects(failing, { message: NO_STORAGE });
    assert.deepEqual([s.outcomes, s.saves.unsaved()], [['failed: ' + NO_STORAGE], true]);
    await settle();
    s.writes[1].resolve();
    await again;
    assert.deepEqual([s.outcomes.at(-1), s.saves.unsaved()], ['saved', false]);
  });

  it('a flush with nothing changed writes again; a timer-driven failure rejects nowhere', async (t) => {
    const s = scheduler(t);
    const flushed = s.saves.flush();
    await settle();
    s.writes[0].resolve();
    await flushed;
    assert.deepEqual(s.outcomes, ['saved']);
    s.change();
    t.mock.timers.tick(200);
    await settle();
    s.writes[1].reject(new Error('boom'));
    await settle();
    assert.deepEqual(s.outcomes, ['saved', 'failed: boom']);
  });
});

describe('save scheduler: other storage work between writes', () => {
  it('a task queued between writes runs after the earlier write settles and before the later one starts', async (t) => {
    const s = scheduler(t);
    const order = [];
    s.change();
    const first = s.saves.flush();
    let finishTask;
    s.saves.enqueue(() => { order.push('task'); return new Promise((resolve) => { finishTask = resolve; }); });
    s.change();
    const second = s.saves.flush();
    await settle();
    assert.deepEqual([s.writes.length, order], [1, []]);
    s.writes[0].resolve();
    await first;
    await settle();
    assert.deepEqual([s.writes.length, order], [1, ['task']], 'the later write waits for the task');
    finishTask();
    await settle();
    assert.equal(s.writes.length, 2);
    s.writes[1].resolve();
    await second;
    assert.deepEqual(s.outcomes, ['saved']);
  });

  it('a write that takes a copy of the moment it begins counts every change until then as stored', async (t) => {
    t.mock.timers.enable({ apis: ['setTimeout'] });
    let version = 0;
    const outcomes = [];
    const saves = createSaveScheduler({
      take: () => ({ version }),
      // As a page does after merging another page's save: the early copy would undo the merge.
      write: async (data, retake) => { outcomes.push(retake()); },
      delay: 200,
      saved: () => outcomes.push('saved'),
      failed: (err) => outcomes.push('failed: ' + err.message),
    });
    version = 1;
    saves.request();
    const flushed = saves.flush();
    version = 2;
    saves.request();
    await flushed;
    assert.deepEqual([outcomes, saves.unsaved()], [[{ version: 2 }, 'saved'], false]);
  });
});
