/*
 * Orvane Notepad — advertising configuration of a public deployment.
 *
 * Advertising stays off until the operator switches it on here, confirms that
 * a certified consent management platform runs where the law requires one,
 * and enters the publisher id ("ca-pub-" and 16 digits) and a slot id (8 to 20
 * digits) per placement key. The editor never shows advertising, whatever
 * this file says.
 */
(function () {
  'use strict';
  window.ORVANE_ADS = Object.freeze({
    enabled: false,
    cmpReady: false,
    publisherId: '',
    slots: Object.freeze({ home: '' }),
  });
})();
