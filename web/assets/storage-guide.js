/*
 * Orvane Notepad — storage guidance for the editor page.
 *
 * Notes live only in this browser, so the settings dialog keeps saying how
 * safe that storage is and when a backup was last asked for; a reminder asks
 * for a backup at most once a week; the install row offers the browser's
 * install prompt. Runs once on load and attaches nothing to the window.
 */
(function () {
  'use strict';

  const LAST_BACKUP = 'orvane-notepad-backup-requested-at';
  const LAST_REMINDER = 'orvane-notepad-backup-reminder-at';
  const FIRST_VISIT = 'orvane-notepad-first-use';
  const WEEK = 7 * 24 * 60 * 60 * 1000;
  const REMIND_DELAY = 1500;
  const NOTICE_DURATION = 5000;
  const KB = 1024;
  const MB = 1024 * 1024;

  const TEXT = {
    noEstimate: 'Browser-managed local data. Export a JSON backup regularly.',
    persisted: 'Persistent storage granted. Backups are still recommended.',
    notPersisted: 'Storage may be cleared by the browser or user. Back up your notes.',
    statusFailed: 'Storage status not available. Please export backups regularly.',
    protect: 'Protect storage',
    protected: 'Protected',
    granted: 'Persistent storage granted. Still export backups.',
    refused: 'Storage protection was not granted. Export backups regularly.',
    unsupported: 'This browser does not support persistent storage requests.',
    backupNever: 'No backup download requested on this device yet. Export a full JSON backup.',
    reminder: 'Your notes are saved only on this device. Export a JSON backup from Settings.',
    installed: 'Installed',
    installedHint: 'Already running as an installed application.',
    appleHint: 'iPhone/iPad: use Safari Share → Add to Home Screen.',
    generalHint: 'On supported browsers, open Settings and select Install app.',
    promptReady: 'Install this free app for quick access and offline use.',
    justInstalled: 'Orvane Notepad is installed on this device.',
    appleSteps: 'On iPhone or iPad: open in Safari, tap Share, then Add to Home Screen.',
    generalSteps: 'Open the browser’s menu and choose Install app or Add to Home Screen. Requires HTTPS hosting.',
  };

  // ---- Rules without a page ------------------------------------------------

  // Bytes as the status line shows them: whole KB below 1 MB, else MB with one decimal.
  function fmt(bytes) {
    if (bytes < MB) return Math.round(bytes / KB) + ' KB';
    return (bytes / MB).toFixed(1) + ' MB';
  }

  // Whether the weekly reminder is due; a time of 0 means "never".
  function reminderDue(times, noteCount, at) {
    return noteCount > 1
      && times.firstUse > 0
      && at - times.firstUse >= WEEK
      && at - times.lastBackup >= WEEK
      && at - times.lastReminder >= WEEK;
  }

  function storageLine(usage, persisted) {
    const used = typeof usage === 'number' && Number.isFinite(usage) ? 'Approximately ' + fmt(usage) + ' used. ' : '';
    return used + (persisted ? TEXT.persisted : TEXT.notPersisted);
  }

  function backupLine(lastBackup) {
    if (!lastBackup) return TEXT.backupNever;
    return 'Backup download last requested: ' + new Date(lastBackup).toLocaleDateString() + '. Confirm the file was saved.';
  }

  const isAppleHandheld = (userAgent) => /iPhone|iPad|iPod/.test(userAgent || '');

  if (typeof module === 'object' && module && module.exports) {
    module.exports = { fmt: fmt, reminderDue: reminderDue, storageLine: storageLine, backupLine: backupLine, WEEK: WEEK };
    return;
  }

  // ---- Stored times --------------------------------------------------------

  // Missing, unreadable or damaged entries count as "never".
  function readTime(key) {
    try {
      const value = Number(localStorage.getItem(key));
      return Number.isFinite(value) ? value : 0;
    } catch (e) {
      return 0;
    }
  }

  // A failed write keeps the old time; the reminder may then repeat on a later load.
  function writeTime(key) {
    try {
      localStorage.setItem(key, String(Date.now()));
    } catch (e) {
      // Storage blocked or full: nothing to report.
    }
  }

  function hasValue(key) {
    try {
      return localStorage.getItem(key) !== null;
    } catch (e) {
      // Unreadable storage cannot take a write either.
      return true;
    }
  }

  // ---- Page ----------------------------------------------------------------

  const $ = (id) => document.getElementById(id);
  let storageStatus, persistBtn, backupStatus, installHint, installBtn;
  let noticeTimer = null;
  let heldPrompt = null;
  let storageRun = 0;

  // The page's toast, on a timer of this script's own.
  function notify(message) {
    const toast = $('toast');
    if (!toast) return;
    toast.textContent = message;
    toast.classList.add('visible');
    clearTimeout(noticeTimer);
    noticeTimer = setTimeout(() => {
      noticeTimer = null;
      toast.classList.remove('visible');
    }, NOTICE_DURATION);
  }

  async function refreshStorage() {
    if (!storageStatus || !persistBtn) return;
    const storage = navigator.storage;
    if (!storage || typeof storage.estimate !== 'function') {
      storageStatus.textContent = TEXT.noEstimate;
      persistBtn.disabled = true;
      return;
    }
    // Only the latest run may write: a persistence request starts a second one.
    const run = ++storageRun;
    try {
      const estimate = await storage.estimate();
      const persisted = typeof storage.persisted === 'function' ? (await storage.persisted()) === true : false;
      if (run !== storageRun) return;
      storageStatus.textContent = storageLine(estimate ? estimate.usage : undefined, persisted);
      persistBtn.disabled = persisted || typeof storage.persist !== 'function';
      persistBtn.textContent = persisted ? TEXT.protected : TEXT.protect;
    } catch (e) {
      if (run !== storageRun) return;
      storageStatus.textContent = TEXT.statusFailed;
      persistBtn.disabled = true;
    }
  }

  async function requestPersistence() {
    try {
      const granted = await navigator.storage.persist();
      notify(granted ? TEXT.granted : TEXT.refused);
    } catch (e) {
      notify(TEXT.unsupported);
    }
    refreshStorage();
  }

  function refreshBackupStatus() {
    if (backupStatus) backupStatus.textContent = backupLine(readTime(LAST_BACKUP));
  }

  function maybeRemind() {
    let noteCount = 0;
    try {
      // Start-up publishes the count when it finishes; before that there is none.
      if (typeof window.OrvaneNotepadNoteCount === 'function') noteCount = Number(window.OrvaneNotepadNoteCount()) || 0;
    } catch (e) {
      noteCount = 0;
    }
    const times = { firstUse: readTime(FIRST_VISIT), lastBackup: readTime(LAST_BACKUP), lastReminder: readTime(LAST_REMINDER) };
    if (!reminderDue(times, noteCount, Date.now())) return;
    writeTime(LAST_REMINDER);
    notify(TEXT.reminder);
  }

  function isStandalone() {
    const media = typeof window.matchMedia === 'function' && window.matchMedia('(display-mode: standalone)').matches;
    return media || window.navigator.standalone === true;
  }

  function markInstalled(hint) {
    if (installBtn) {
      installBtn.disabled = true;
      installBtn.textContent = TEXT.installed;
    }
    if (installHint) installHint.textContent = hint;
  }

  function wireInstall() {
    window.addEventListener('beforeinstallprompt', (event) => {
      event.preventDefault();
      heldPrompt = event;
      if (installBtn) installBtn.disabled = false;
      if (installHint) installHint.textContent = TEXT.promptReady;
    });
    window.addEventListener('appinstalled', () => {
      heldPrompt = null;
      markInstalled(TEXT.justInstalled);
    });
    if (!installBtn) return;
    installBtn.addEventListener('click', async () => {
      if (heldPrompt) {
        // A held event serves once; the browser sends a new one when it may prompt again.
        const event = heldPrompt;
        heldPrompt = null;
        try {
          await event.prompt();
          await event.userChoice;
        } catch (e) {
          // The user's choice is the browser's business.
        }
        return;
      }
      if (installHint) installHint.textContent = isAppleHandheld(navigator.userAgent) ? TEXT.appleSteps : TEXT.generalSteps;
    });
  }

  function initialInstallRow() {
    if (isStandalone()) {
      markInstalled(TEXT.installedHint);
      return;
    }
    if (installHint) installHint.textContent = isAppleHandheld(navigator.userAgent) ? TEXT.appleHint : TEXT.generalHint;
  }

  storageStatus = $('storageStatus');
  persistBtn = $('persistStorageBtn');
  backupStatus = $('backupStatus');
  installHint = $('installHint');
  installBtn = $('installPwaBtn');

  if (persistBtn) persistBtn.addEventListener('click', requestPersistence);
  window.addEventListener('orvane-backup-requested', () => {
    writeTime(LAST_BACKUP);
    refreshBackupStatus();
  });
  if (!hasValue(FIRST_VISIT)) writeTime(FIRST_VISIT);
  wireInstall();
  initialInstallRow();
  refreshBackupStatus();
  refreshStorage();
  setTimeout(maybeRemind, REMIND_DELAY);
})();
