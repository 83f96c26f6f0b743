'use strict';
// The storage guide's rules: the size text of the status line, the weekly
// reminder's conditions at their limits, and the backup line.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const guide = require('../../web/assets/storage-guide.js');

const WEEK = 604800000;
const DAY = 86400000;

describe('fmt writes whole KB below 1 MB and MB with one decimal above', () => {
  for (const [bytes, text] of [
    [0, '0 KB'],
    [511, '0 KB'],
    [512, '1 KB'],
    [512000, '500 KB'],
    [1048575, '1024 KB'],
    [1048576, '1.0 MB'],
    [1572864, '1.5 MB'],
    [5 * 1024 ** 3, '5120.0 MB'],
  ]) {
    it(`${bytes} bytes`, () => assert.equal(guide.fmt(bytes), text));
  }
});

describe('the status line', () => {
  it('leads with the usage when the estimate has a number, else only the persistence sentence', () => {
    assert.equal(guide.storageLine(512000, false),
      'Approximately 500 KB used. Storage may be cleared by the browser or user. Back up your notes.');
    assert.equal(guide.storageLine(1048576, true),
      'Approximately 1.0 MB used. Persistent storage granted. Backups are still recommended.');
    for (const usage of [undefined, null, '512000', NaN]) {
      assert.equal(guide.storageLine(usage, true), 'Persistent storage granted. Backups are still recommended.', String(usage));
    }
  });
});

describe('reminderDue', () => {
  const at = 1_800_000_000_000;
  const never = { firstUse: at - 8 * DAY, lastBackup: 0, lastReminder: 0 };
  const cases = [
    ['eight days after first use, two notes, never backed up or reminded', never, 2, true],
    ['a single note', never, 1, false],
    ['no notes counted (start-up unfinished)', never, 0, false],
    ['no first use stored', { ...never, firstUse: 0 }, 2, false],
    ['first use exactly a week ago', { ...never, firstUse: at - WEEK }, 2, true],
    ['first use a week less one millisecond ago', { ...never, firstUse: at - WEEK + 1 }, 2, false],
    ['backup requested three days ago', { ...never, lastBackup: at - 3 * DAY }, 2, false],
    ['backup requested exactly a week ago', { ...never, lastBackup: at - WEEK }, 2, true],
    ['backup a week less one millisecond ago', { ...never, lastBackup: at - WEEK + 1 }, 2, false],
    ['reminded an hour ago', { ...never, lastReminder: at - 3600000 }, 5, false],
    ['reminded exactly a week ago', { ...never, lastReminder: at - WEEK }, 5, true],
    ['reminded a week less one millisecond ago', { ...never, lastReminder: at - WEEK + 1 }, 5, false],
  ];
  for (const [name, times, count, due] of cases) {
    it(name, () => assert.equal(guide.reminderDue(times, count, at), due));
  }
});

describe('the backup line', () => {
  it('names the date of the last request, or asks for a first backup', () => {
    const t = Date.UTC(2026, 10, 5, 12);
    assert.equal(guide.backupLine(t), `Backup download last requested: ${new Date(t).toLocaleDateString()}. Confirm the file was saved.`);
    assert.equal(guide.backupLine(0), 'No backup download requested on this device yet. Export a full JSON backup.');
  });
});
