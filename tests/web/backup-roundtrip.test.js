'use strict';
// A workspace leaves as a file and comes back: create → indented UTF-8 file →
// read → (decrypt) → verify → plan into an empty workspace. Every note must
// come back equal, and restoring the same file again must add nothing.
const { describe, it, before } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');

const B = require(path.join(__dirname, '../../web/assets/backup-integrity.js'));
const V = require(path.join(__dirname, '../../web/assets/backup-vault.js'));
const { plan } = require(path.join(__dirname, '../../web/assets/backup-merge.js'));

let richWorkspace;
before(async () => {
  ({ richWorkspace } = await import('../support/backup-workspace.mjs'));
});

const PASS = 'a passphrase of some length';
let ids = 0;
const genId = () => `restored-${(ids += 1)}`;

// The file as the browser would save it and read it back: UTF-8 bytes.
function throughFile(value) {
  const bytes = Buffer.from(JSON.stringify(value, null, 2), 'utf8');
  return JSON.parse(new TextDecoder().decode(bytes));
}

async function restore(workspace, document) {
  const checked = await B.verify(document);
  const result = plan(workspace.notes, document.notes, workspace.folders, genId);
  for (const folder of result.newFolders) if (!workspace.folders.includes(folder)) workspace.folders.push(folder);
  workspace.notes.push(...result.additions);
  return { checked, result };
}

describe('backup and restore round trip', () => {
  for (const encrypted of [false, true]) {
    it(`${encrypted ? 'an encrypted' : 'a plain'} backup restores every note equal, and a second restore adds nothing`, async () => {
      const original = richWorkspace();
      const doc = await B.create(original.notes, original.folders);
      const read = encrypted
        ? await V.decrypt(throughFile(await V.encrypt(doc, PASS)), PASS)
        : throughFile(doc);

      const fresh = { notes: [], folders: [] };
      const first = await restore(fresh, read);
      assert.deepEqual(first.checked, { verified: true, noteCount: original.notes.length });
      assert.deepEqual([first.result.skipped, first.result.conflicts], [0, 0]);
      assert.equal(fresh.notes.length, original.notes.length);
      fresh.notes.forEach((note, i) => assert.deepEqual(note, original.notes[i], original.notes[i].id));
      // Folders come from the notes; one that no note uses is not recreated.
      assert.deepEqual(fresh.folders, ['Personal', 'Ideas', 'עבודה', 'Work']);

      const second = await restore(fresh, read);
      assert.deepEqual([second.result.additions.length, second.result.skipped], [0, original.notes.length]);
      // Into the workspace it came from, too, nothing is added.
      const home = richWorkspace();
      const back = await restore(home, read);
      assert.deepEqual([back.result.additions.length, back.result.skipped], [0, original.notes.length]);
    });
  }
});
