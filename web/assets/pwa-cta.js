/*
 * Orvane Notepad — the public pages' install buttons.
 *
 * Holds the browser's install prompt until a visitor presses one of the
 * buttons marked data-pwa-install; where the browser offers none, the status
 * line says how to install by hand. Runs once on load and attaches nothing to
 * the window.
 */
(function () {
  'use strict';

  const TEXT = {
    installed: 'Installed',
    ready: 'Install Orvane Notepad for quicker access to your private notes.',
    justInstalled: 'Orvane Notepad is installed.',
    failed: 'Use your browser menu to install the notepad.',
    appleSteps: 'On iPhone or iPad, open the app in Safari, tap Share, then Add to Home Screen.',
    generalSteps: 'Open this website in a supported browser, then use the browser menu to choose Install app or Add to Home Screen.',
  };

  const buttons = Array.prototype.slice.call(document.querySelectorAll('[data-pwa-install]'));
  if (!buttons.length) return;
  const status = document.getElementById('pwaInstallHint');
  let heldPrompt = null;

  function say(message) {
    if (status) status.textContent = message;
  }

  function markInstalled() {
    buttons.forEach((button) => {
      button.disabled = true;
      button.textContent = TEXT.installed;
    });
  }

  function isStandalone() {
    const media = typeof window.matchMedia === 'function' && window.matchMedia('(display-mode: standalone)').matches;
    return media || window.navigator.standalone === true;
  }

  async function install() {
    if (heldPrompt) {
      // A held event serves once; the browser sends a new one when it may prompt again.
      const event = heldPrompt;
      heldPrompt = null;
      try {
        await event.prompt();
        await event.userChoice;
      } catch (e) {
        say(TEXT.failed);
      }
      return;
    }
    say(/iPad|iPhone|iPod/.test(navigator.userAgent || '') ? TEXT.appleSteps : TEXT.generalSteps);
  }

  if (isStandalone()) markInstalled();
  window.addEventListener('beforeinstallprompt', (event) => {
    event.preventDefault();
    heldPrompt = event;
    say(TEXT.ready);
  });
  window.addEventListener('appinstalled', () => {
    heldPrompt = null;
    markInstalled();
    say(TEXT.justInstalled);
  });
  buttons.forEach((button) => button.addEventListener('click', install));
})();
