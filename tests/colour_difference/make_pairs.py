#!/usr/bin/env python3
"""Writes pairs.json: colour pairs with their ΔE*ab, computed by reference.py in 50-digit decimal
arithmetic. The compare view's colour_difference.js and huemark's colour_difference.cpp are
both tested against it, so the page and the program must agree on every pair.

    tests/colour_difference/make_pairs.py > tests/colour_difference/pairs.json

The pairs: equal colours, black and white, the primaries, the README's and the browser test's
examples, steps across the two thresholds of the definition (a channel's linear part ends
between 10 and 11; f's between greys 23 and 24), one-step moves, and random pairs."""

import decimal
import random
import sys

sys.dont_write_bytecode = True  # nothing left beside the sources
from reference import delta_e  # noqa: E402

decimal.getcontext().prec = 50

FIXED = [
    ([0, 0, 0], [0, 0, 0]),
    ([128, 128, 128], [128, 128, 128]),
    ([0, 0, 0], [255, 255, 255]),
    ([255, 255, 255], [0, 0, 0]),
    ([0, 0, 0], [255, 0, 0]),
    ([0, 0, 0], [0, 255, 0]),
    ([0, 0, 0], [0, 0, 255]),
    ([255, 0, 0], [0, 255, 0]),
    ([0, 255, 0], [0, 0, 255]),
    ([0, 0, 255], [255, 255, 0]),
    ([191, 191, 0], [0, 0, 191]),
    ([0, 134, 230], [230, 0, 132]),
    ([32, 0, 128], [128, 0, 96]),
    ([172, 162, 152], [183, 173, 163]),
    ([200, 40, 40], [40, 40, 200]),
    ([0, 0, 0], [0, 200, 0]),
    ([0, 0, 0], [0, 0, 200]),
    ([128, 128, 128], [128, 128, 130]),
    ([10, 10, 10], [11, 11, 11]),
    ([0, 0, 0], [1, 1, 1]),
    ([0, 0, 0], [0, 0, 1]),
    ([0, 0, 10], [0, 10, 0]),
    ([23, 23, 23], [24, 24, 24]),
    ([255, 255, 255], [255, 255, 254]),
    ([0, 255, 0], [1, 255, 0]),
    ([18, 52, 86], [128, 128, 128]),
]


def main():
    rng = random.Random(20261212)
    pairs = list(FIXED)
    for _ in range(24):
        pairs.append(([rng.randrange(256) for _ in range(3)], [rng.randrange(256) for _ in range(3)]))

    rows = []
    for before, after in pairs:
        value = delta_e(before, after, decimal.Decimal).quantize(decimal.Decimal("1e-12"))
        rows.append(f'  {{"before": {before}, "after": {after}, "delta_e": {value:f}}}')
    print("[\n" + ",\n".join(rows) + "\n]")


if __name__ == "__main__":
    main()
