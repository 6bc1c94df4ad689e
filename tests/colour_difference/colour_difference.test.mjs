// The compare view's colour difference against the table of colour pairs that huemark-diff's
// C++ is held to as well (pairs.json, from make_pairs.py): the page and the program give the
// same ΔE for every pair. Plain node, no browser:
//
//   node --test tests/colour_difference/

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';

import { deltaE } from '../../web/preview/colour_difference.js';

const pairs = JSON.parse(await readFile(new URL('./pairs.json', import.meta.url), 'utf8'));

// The table's values are exact to 12 decimals; double arithmetic stays far closer than this
// to them, and far below the 0.05 that one printed decimal could hide.
const TOLERANCE = 1e-9;

test('deltaE gives every pair of the table its value', () => {
  assert.notEqual(pairs.length, 0);
  for (const { before, after, delta_e: expected } of pairs) {
    const got = deltaE(before, after);
    assert.ok(Math.abs(got - expected) <= TOLERANCE, `${JSON.stringify(before)} -> ${JSON.stringify(after)}: ${got}, not ${expected}`);
  }
});

test('deltaE is symmetric and zero only for equal colours', () => {
  for (const { before, after } of pairs) {
    assert.equal(deltaE(before, after), deltaE(after, before));
    assert.equal(deltaE(before, after) === 0, before.every((c, i) => c === after[i]));
  }
});
