/*
 * Orvane Notepad — the quick-note widget.
 *
 * Keeps its own draft in this origin's storage and hands the text to the
 * editor only when asked, through a capture link whose fragment never reaches
 * a server. It never reads or sends the workspace.
 */
(function () {
  'use strict';

  const DRAFT_KEY = 'ovn-widget-draft';
  const MAX_SENT = 15000;
  const TITLE = 'Quick note';

  // The first `max` code units, one fewer when the cut would split a surrogate pair.
  function cut(text, max) {
    if (text.length <= max) return text;
    const last = text.charCodeAt(max - 1);
    return text.slice(0, last >= 0xd800 && last <= 0xdbff ? max - 1 : max);
  }

  // A lone surrogate cannot be written as UTF-8, and the encoder would throw on it.
  function wellFormed(text) {
    let out = '';
    let from = 0;
    for (let i = 0; i < text.length; i += 1) {
      const code = text.charCodeAt(i);
      if (code < 0xd800 || code > 0xdfff) continue;
      const next = text.charCodeAt(i + 1);
      if (code <= 0xdbff && next >= 0xdc00 && next <= 0xdfff) {
        i += 1;
        continue;
      }
      out += text.slice(from, i) + '\ufffd';
      from = i + 1;
    }
    return from ? out + text.slice(from) : text;
  }

  // The editor page next to this widget, with the draft in its fragment.
  function captureLink(widgetUrl, text) {
    const payload = { title: TITLE, body: wellFormed(cut(String(text), MAX_SENT)) };
    const app = new URL('../app/', widgetUrl);
    app.hash = '';
    return app.href + '#capture=' + encodeURIComponent(JSON.stringify(payload));
  }

  if (typeof module === 'object' && module && module.exports) {
    module.exports = { captureLink: captureLink, MAX_SENT: MAX_SENT };
    return;
  }

  const area = document.getElementById('text');
  const state = document.getElementById('state');
  const send = document.getElementById('send');

  try {
    area.value = localStorage.getItem(DRAFT_KEY) || '';
  } catch (e) {
    // Storage blocked (a frame of another site may get none): start empty.
  }

  area.addEventListener('input', () => {
    try {
      localStorage.setItem(DRAFT_KEY, area.value);
      state.textContent = 'Draft saved';
    } catch (e) {
      state.textContent = 'Copy your draft before leaving';
    }
  });

  // The text area rings only when the keyboard moved the focus there; a click
  // shows the caret, which is enough.
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Tab' || event.target !== area) document.documentElement.dataset.focusSource = 'keyboard';
  });
  document.addEventListener('pointerdown', () => {
    document.documentElement.dataset.focusSource = 'pointer';
  }, true);

  send.addEventListener('click', () => {
    window.open(captureLink(location.href, area.value), '_blank', 'noopener,noreferrer');
    // Only that the link was opened: the widget cannot learn whether the editor took it.
    state.textContent = 'Sent to workspace';
  });
})();
