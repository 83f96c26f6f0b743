'use strict';
// The update coordinator's version comparison: lenient where the server's is
// strict, so loose forms on a static host still announce a newer release.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { compare } = require('../../web/assets/update-client.js');

describe('compare', () => {
  const cases = [
    // Plain three-part versions, each position deciding in turn.
    ['2.6.0', '2.5.0', 1],
    ['2.5.0', '2.6.0', -1],
    ['2.5.0', '2.5.0', 0],
    ['3.0.0', '2.99.99', 1],
    ['2.5.10', '2.5.9', 1],
    ['02.5.1', '2.5.0', 1],
    // Loose forms that still count as newer than the installed version.
    ['v2.6', '2.5.0', 1],
    ['2.6', '2.5.0', 1],
    ['2.6.0-beta', '2.5.0', 1],
    ['v2.5.1', 'v2.5.0', 1],
    // Only one lower-case "v" is dropped; anything else without digits is 0.
    ['V2.6.0', '2.5.0', -1],
    ['vv2.6.0', '2.5.0', -1],
    ['x.y.z', '0.0.0', 0],
    ['', '0.0.0', 0],
    // Leading digits with an optional sign, the rest of a part ignored.
    ['2.+6.0', '2.5.0', 1],
    ['2.-6.0', '2.5.0', -1],
    ['2.5.1rc2', '2.5.0', 1],
    [' 2.6.0', '2.5.0', -1],
    // Only three positions count, and a missing one decides nothing.
    ['2.5.0.9', '2.5.0', 0],
    ['2.5', '2.5.1', 0],
    ['3', '2.5.0', 1],
    ['2', '2.5.0', 0],
    // Values that are not text are turned into text first.
    [2.6, '2.5.0', 1],
    [null, '2.5.0', -1],
    [undefined, '0.0.0', 0],
  ];
  for (const [a, b, expected] of cases) {
    it(`${JSON.stringify(a)} vs ${JSON.stringify(b)} is ${expected}`, () => {
      assert.equal(compare(a, b), expected);
      // The relation is antisymmetric.
      assert.equal(compare(b, a), expected === 0 ? 0 : -expected);
    });
  }
});
