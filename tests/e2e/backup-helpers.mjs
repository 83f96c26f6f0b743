// Helpers for the backup and import suites: a seeded editor page that records
// its toasts and backup announcements, the settings buttons, downloads, chosen
// files and the passphrase dialog.
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { openWorkspace } from './workspace-seed.mjs';

// How long a wait may last before the test fails: a cut-off for a page that
// never answers, far above what the largest backups here take on a busy
// machine; no wait lasts longer than its event takes.
const GIVE_UP = 180000;

// Runs before the page's scripts: counts the backup announcements (and keeps
// the detail of the last one) and keeps every toast text, so that a message
// replaced at once by the next is still seen.
export function watchPage() {
  window.__backupEvents = 0;
  window.__toasts = [];
  // Clicks on download links, counted in the page as they happen.
  window.__downloadClicks = 0;
  const click = HTMLAnchorElement.prototype.click;
  HTMLAnchorElement.prototype.click = function () {
    if (this.hasAttribute('download')) window.__downloadClicks += 1;
    return click.call(this);
  };
  window.addEventListener('orvane-backup-requested', (event) => {
    window.__backupEvents += 1;
    window.__backupDetail = event.detail;
  });
  // Read from the mutation records, so two toasts set in one task are both seen.
  document.addEventListener('DOMContentLoaded', () => {
    new MutationObserver((records) => {
      for (const record of records) {
        for (const node of record.addedNodes) if (node.textContent) window.__toasts.push(node.textContent);
      }
    }).observe(document.getElementById('toast'), { childList: true });
  });
}

// The editor page on a seeded workspace. Browser dialogs are answered from a
// queue (`answer(true, false, ...)`); with nothing queued they are dismissed.
export async function openBackupWorkspace(env, ws, options = {}) {
  const opened = await openWorkspace(env, ws, { extraInit: watchPage, ...options });
  return { ...opened, ...answerDialogs(opened.page) };
}

// Answers the page's browser dialogs from a queue (`answer(true, false, ...)`);
// with nothing queued a dialog is dismissed. `dialogs` lists every one seen;
// `dialogCount(n)` resolves once n have been answered.
export function answerDialogs(page) {
  const dialogs = [];
  const answers = [];
  const waiting = [];
  page.on('dialog', async (dialog) => {
    dialogs.push({ type: dialog.type(), message: dialog.message() });
    if (answers.shift()) await dialog.accept();
    else await dialog.dismiss();
    for (const w of waiting.filter((item) => dialogs.length >= item.n)) {
      waiting.splice(waiting.indexOf(w), 1);
      w.resolve();
    }
  });
  const dialogCount = (n) => (dialogs.length >= n ? Promise.resolve() : new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`expected ${n} browser dialogs, saw ${dialogs.length}`)), GIVE_UP);
    waiting.push({ n, resolve: () => { clearTimeout(timer); resolve(); } });
  }));
  return { dialogs, dialogCount, answer: (...accepts) => answers.push(...accepts) };
}

export async function settingsButton(page, id) {
  if (!(await page.evaluate(() => document.getElementById('settingsDialog').open))) await page.click('#settingsBtn');
  await page.click('#' + id);
}

// Runs `action` and returns the file it downloads: its suggested name and its bytes.
export async function downloaded(page, action) {
  const [download] = await Promise.all([page.waitForEvent('download', { timeout: GIVE_UP }), action()]);
  return { name: download.suggestedFilename(), bytes: await readFile(await download.path()) };
}

export const fileOf = (name, content) => ({
  name, mimeType: 'application/json', buffer: Buffer.isBuffer(content) ? content : Buffer.from(content, 'utf8'),
});

// A large file goes to the browser by its path rather than through the protocol.
const madeDirs = [];
export async function fileOnDisk(name, content) {
  const dir = await mkdtemp(path.join(tmpdir(), 'orvane-backup-'));
  madeDirs.push(dir);
  const file = path.join(dir, name);
  await writeFile(file, content);
  return file;
}

export async function removeFilesOnDisk() {
  await Promise.all(madeDirs.splice(0).map((dir) => rm(dir, { recursive: true, force: true })));
}

export async function backupEvents(page) {
  return page.evaluate(() => window.__backupEvents);
}

export async function downloadClicks(page) {
  return page.evaluate(() => window.__downloadClicks);
}

export async function toasts(page) {
  return page.evaluate(() => window.__toasts);
}

export async function clearToasts(page) {
  await page.evaluate(() => {
    document.getElementById('toast').textContent = '';
    window.__toasts = [];
  });
}

// Waits until the page has shown `text`; on failure says what it showed instead.
export async function waitToast(page, text) {
  await page.waitForFunction((t) => window.__toasts.includes(t), text, { timeout: GIVE_UP }).catch(async (err) => {
    throw new Error(`expected the toast ${JSON.stringify(text)}, saw ${JSON.stringify(await toasts(page))}`, { cause: err });
  });
}

export async function passphraseDialog(page) {
  return page.evaluate(() => ({
    open: document.getElementById('vaultDialog').open,
    title: document.getElementById('vaultTitle').textContent,
    description: document.getElementById('vaultDescription').textContent,
    repeatShown: !document.getElementById('vaultConfirmLabel').hidden,
    repeatRequired: document.getElementById('vaultConfirm').required,
    error: document.getElementById('vaultError').textContent,
    first: document.getElementById('vaultPassphrase').value,
    second: document.getElementById('vaultConfirm').value,
  }));
}

export async function dialogOpened(page) {
  await page.waitForFunction(() => document.getElementById('vaultDialog').open);
}

// Fills the dialog and submits its form as the Continue button would, past
// the browser's own length check, so the dialog's checks are the ones seen.
// `second` null leaves the repeat field alone.
export async function submitPassphrase(page, first, second = '') {
  await page.fill('#vaultPassphrase', first);
  if (second !== null) await page.fill('#vaultConfirm', second);
  await page.evaluate(() => document.getElementById('vaultForm').dispatchEvent(new Event('submit', { cancelable: true })));
}
