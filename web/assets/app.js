/*
 * Orvane Notepad — the editor's main script.
 *
 * One strict-mode function scope; nothing leaks to the window but the three
 * hooks published by boot. Sections follow the flow of data:
 *   1. Constants and state
 *   2. Shared helpers
 *   3. Persistence
 *   4. Markdown renderer
 *   5. Views
 *   6. Editor surface
 *   7. Preferences, line navigation and find
 *   8. Organisation commands
 *   9. Version history
 *  10. Wiring and keyboard
 *  11. Start-up
 */
(function () {
  'use strict';

  // ==== 1. Constants and state ==============================================

  // ==== 2. Shared helpers ===================================================

  // ==== 3. Persistence ======================================================

  // ==== 4. Markdown renderer ================================================

  // ==== 5. Views ============================================================

  // Wires the controls that the views own (filters, list, search, sort, modes).
  function initializeViewEvents() {}

  // ==== 6. Editor surface ===================================================

  // Wires the controls that the editing commands own.
  function initializeEditingEvents() {}

  // ==== 7. Preferences, line navigation and find ============================

  // ==== 8. Organisation commands ============================================

  // ==== 9. Version history ==================================================

  // ==== 10. Wiring and keyboard =============================================

  // ==== 11. Start-up ========================================================

  // Under Node (tests) the pure parts are exported and nothing touches a page.
  if (typeof module === 'object' && module && module.exports) {
    module.exports = { markdown: markdown, inlineMd: inlineMd, tableCells: tableCells, safeUrl: safeUrl };
    return;
  }
  boot();
})();
