'use strict';
// Saving without a browser: the storage policy over two fake stores, and the
// save scheduler (debounce, ordered queue, outcome) under mocked timers.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { createStorage, createSaveScheduler } = require('../../web/assets/app.js');

const NO_STORAGE = 'No writable storage. Export your notes immediately.';
const READABLE_AGAIN = 'Your stored notes can be read again. Reload the app to open them.';

// Stores that do what a test sets and log every call.
function fakeStores({ mode = null, local = null, db = undefined, offered = true, getFails = 0, putFails = false, localFull = false } = {}) {
  const log = [];
  const state = { mode, local, db, getFails, putFails, localFull };
  const database = {
    offered: () => offered,
    async get() {
      log.push('db.get');
      if (state.getFails > 0) { state.getFails -= 1; throw new Error('unreadable'); }
      return state.db;
    },
    async put(data) {
      log.push('db.put');
      if (state.putFails) throw new Error('aborted');
      state.db = data;
    },
  };
  const localStore = {
    mode: () => state.mode,
    read: () => state.local,
    write(data, setMode) {
      log.push(setMode ? 'local.write+mode' : 'local.write');
      if (state.localFull) throw new Error(NO_STORAGE);
      state.local = data;
      if (setMode) state.mode = 'local';
    },
  };
  const notices = [];
  return { log, state, notices, storage: createStorage(database, localStore, (text) => notices.push(text)) };
}

describe('storage: reading', () => {
  // [case, stores, expected value, expected calls]
  const cases = [
    ['local mode with a stored item reads it alone', { mode: 'local', local: { v: 'local' }, db: { v: 'db' } }, { v: 'local' }, []],
    ['local mode over an empty item reads the database', { mode: 'local', local: null, db: { v: 'db' } }, { v: 'db' }, ['db.get']],
    ['local mode over a falsy item reads the database', { mode: 'local', local: 0, db: { v: 'db' } }, { v: 'db' }, ['db.get']],
    ['the database first', { local: { v: 'local' }, db: { v: 'db' } }, { v: 'db' }, ['db.get']],
    ['an empty database gives the localStorage item', { local: { v: 'legacy' } }, { v: 'legacy' }, ['db.get']],
    ['nothing anywhere', {}, null, ['db.get']],
    ['an unreadable database gives the localStorage item', { local: { v: 'local' }, getFails: 1 }, { v: 'local' }, ['db.get']],
  ];
  for (const [name, stores, expected, calls] of cases) {
    it(name, async () => {
      const s = fakeStores(stores);
      assert.deepEqual(await s.storage.read(), expected);
      assert.deepEqual(s.log, calls);
    });
  }

  it('a database that fails to read counts as unread only where the browser has IndexedDB', async () => {
    for (const offered of [true, false]) {
      const s = fakeStores({ getFails: 1, offered });
      await s.storage.read();
      assert.equal(s.storage.unread(), offered);
    }
  });
});

describe('storage: writing', () => {
  it('goes to the database while it works; a failed put falls back to localStorage for good, without a notice', async () => {
    const s = fakeStores();
    await s.storage.write({ n: 1 });
    assert.deepEqual([s.state.db, s.state.local, s.state.mode], [{ n: 1 }, null, null]);
    s.state.putFails = true;
    await s.storage.write({ n: 2 });
    s.state.putFails = false;
    await s.storage.write({ n: 3 });
    assert.deepEqual(s.log, ['db.put', 'db.put', 'local.write+mode', 'local.write+mode']);
    assert.deepEqual([s.state.db, s.state.local, s.state.mode, s.notices], [{ n: 1 }, { n: 3 }, 'local', []]);
  });

  it('rejects with the user\'s message when localStorage refuses too', async () => {
    const s = fakeStores({ putFails: true, localFull: true });
    await assert.rejects(s.storage.write({ n: 1 }), { message: NO_STORAGE });
    assert.equal(s.state.mode, null, 'the next write tries the database first again');
  });

  it('an unread database found empty at the next write is written', async () => {
    const s = fakeStores({ getFails: 1 });
    assert.equal(await s.storage.read(), null);
    await s.storage.write({ n: 1 });
    assert.deepEqual(s.log, ['db.get', 'db.get', 'db.put']);
    assert.deepEqual([s.state.db, s.storage.unread(), s.notices], [{ n: 1 }, false, []]);
  });

  it('an unread database found holding a workspace is never replaced; the user hears of it once', async () => {
    const mine = { notes: ['years of work'] };
    const s = fakeStores({ getFails: 1, db: mine });
    await s.storage.read();
    await s.storage.write({ n: 1 });
    await s.storage.write({ n: 2 });
    assert.deepEqual(s.log, ['db.get', 'db.get', 'local.write', 'local.write']);
    assert.deepEqual([s.state.db, s.state.local, s.state.mode], [mine, { n: 2 }, null]);
    assert.deepEqual(s.notices, [READABLE_AGAIN]);
  });

  it('a database still unreadable keeps writes in localStorage without the flag and asks again each time', async () => {
    const s = fakeStores({ getFails: 3 });
    await s.storage.read();
    await s.storage.write({ n: 1 });
    await s.storage.write({ n: 2 });
    assert.deepEqual(s.log, ['db.get', 'db.get', 'local.write', 'db.get', 'local.write']);
    assert.deepEqual([s.state.local, s.state.mode, s.storage.unread()], [{ n: 2 }, null, true]);
    await s.storage.write({ n: 3 }); // readable again, and empty
    assert.deepEqual([s.state.db, s.storage.unread()], [{ n: 3 }, false]);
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
