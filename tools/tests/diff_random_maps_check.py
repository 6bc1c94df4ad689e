#!/usr/bin/env python3
"""Checks huemark-diff against a comparison worked out here, apart from the program: Python's
own JSON reading, set arithmetic and sort, and the colour difference from
tests/colour_difference/reference.py in plain floats.

On random pairs of colour maps of 5,000 and 50,000 surfaces (fixed seeds) every line must
agree: its kind, id and colours exactly, its delta_e to the four decimals printed, and its
place in the order; so must the summary and the exit status, in JSON and in text, with and
without --min-delta. Equal maps must list nothing and exit 0, and a map cut short must be
trouble (exit 2) that names the file.

    diff_random_maps_check.py HUEMARK_DIFF WORK_DIR"""

import json
import pathlib
import random
import subprocess
import sys

sys.dont_write_bytecode = True  # run from the source tree: nothing left in it
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tests" / "colour_difference"))
from reference import delta_e  # noqa: E402

FAILURES = []


def check(condition, what):
    if not condition:
        FAILURES.append(what)
    return condition


def huemark_layout(colours):
    """The map as huemark writes it: ascending ids, one entry per line."""
    lines = [f'  "0x{i:08X}": [{r}, {g}, {b}]' for i, (r, g, b) in sorted(colours.items())]
    return "{\n" + ",\n".join(lines) + ("\n" if lines else "") + "}\n"


def shuffled_compact_layout(colours, rng):
    """The same map with its entries in random order and no whitespace."""
    items = list(colours.items())
    rng.shuffle(items)
    return json.dumps({f"0x{i:08X}": list(c) for i, c in items}, separators=(",", ":"))


def random_pair(size, seed):
    """An old map of `size` surfaces and a new one that keeps most, recolours some (by a little,
    by a lot, and from a small palette so that equal moves tie), drops some and adds some."""
    rng = random.Random(seed)
    palette = [tuple(rng.randrange(256) for _ in range(3)) for _ in range(6)]
    ids = rng.sample(range(0x08000000, 0x09000000), size + size // 10)
    old = {i: tuple(rng.randrange(256) for _ in range(3)) for i in ids[:size]}
    new = {}
    for i, colour in old.items():
        roll = rng.random()
        if roll < 0.05:
            continue  # removed
        if roll < 0.15:
            new[i] = tuple(min(255, max(0, c + rng.randrange(-3, 4))) for c in colour)
        elif roll < 0.25:
            new[i] = tuple(rng.randrange(256) for _ in range(3))
        elif roll < 0.30:
            old[i] = rng.choice(palette)
            new[i] = rng.choice(palette)
        else:
            new[i] = colour
    for i in ids[size:]:
        new[i] = tuple(rng.randrange(256) for _ in range(3))  # added
    return old, new


def expected_listing(old, new, min_delta):
    changed = []
    unchanged = 0
    for i in old.keys() & new.keys():
        if old[i] == new[i]:
            unchanged += 1
            continue
        moved = delta_e(old[i], new[i])
        if moved < min_delta:
            unchanged += 1
        else:
            changed.append((i, old[i], new[i], moved))
    changed.sort(key=lambda c: (-c[3], c[0]))
    added = sorted(new.keys() - old.keys())
    removed = sorted(old.keys() - new.keys())
    summary = f"{len(added)} added, {len(removed)} removed, {len(changed)} changed, {unchanged} unchanged"
    return changed, added, removed, summary


def run(program, *args):
    return subprocess.run([program, *args], capture_output=True, text=True, check=False)


def colour_cell(c):
    return f"#{c[0]:02x}{c[1]:02x}{c[2]:02x}  {c[0]}, {c[1]}, {c[2]}"


def check_json(program, old_path, new_path, old, new, min_delta, name):
    changed, added, removed, summary = expected_listing(old, new, min_delta)
    args = ["--json"] + (["--min-delta", str(min_delta)] if min_delta else []) + [str(old_path), str(new_path)]
    result = run(program, *args)
    listed = bool(changed or added or removed)
    check(result.returncode == (1 if listed else 0), f"{name}: exit status {result.returncode}")
    check(result.stderr == summary + "\n", f"{name}: summary {result.stderr!r}, not {summary!r}")
    lines = [json.loads(line) for line in result.stdout.splitlines()]
    expected = [{"id": f"0x{i:08X}", "change": "changed", "before": list(b), "after": list(a), "delta_e": d}
                for i, b, a, d in changed]
    expected += [{"id": f"0x{i:08X}", "change": "added", "after": list(new[i])} for i in added]
    expected += [{"id": f"0x{i:08X}", "change": "removed", "before": list(old[i])} for i in removed]
    if not check(len(lines) == len(expected), f"{name}: {len(lines)} lines, not {len(expected)}"):
        return
    for number, (got, want) in enumerate(zip(lines, expected), 1):
        if "delta_e" in want:
            close = "delta_e" in got and abs(got["delta_e"] - want["delta_e"]) <= 0.00005 + 1e-9
            got = {k: v for k, v in got.items() if k != "delta_e"} if close else got
            want = {k: v for k, v in want.items() if k != "delta_e"} if close else want
        if not check(got == want, f"{name}: line {number} is {got}, not {want}"):
            return


def check_text(program, old_path, new_path, old, new, name):
    changed, added, removed, summary = expected_listing(old, new, 0)
    lines = [summary]
    lines += [f"changed  0x{i:08X}  {colour_cell(b):<22}  ->  {colour_cell(a):<22}  ΔE {d:5.1f}"
              for i, b, a, d in changed]
    lines += [f"added    0x{i:08X}  {'':<28}{colour_cell(new[i])}" for i in added]
    lines += [f"removed  0x{i:08X}  {colour_cell(old[i])}" for i in removed]
    result = run(program, str(old_path), str(new_path))
    check(result.returncode == 1, f"{name} text: exit status {result.returncode}")
    check(result.stderr == "", f"{name} text: standard error {result.stderr!r}")
    got = result.stdout.split("\n")
    want = lines + [""]
    for number, (g, w) in enumerate(zip(got, want), 1):
        if not check(g == w, f"{name} text: line {number} is {g!r}, not {w!r}"):
            return
    check(len(got) == len(want), f"{name} text: {len(got) - 1} lines, not {len(want) - 1}")


def main():
    program, work = sys.argv[1], pathlib.Path(sys.argv[2])
    work.mkdir(parents=True, exist_ok=True)
    for size, seed in ((5000, 5), (50000, 50)):
        name = f"{size} surfaces"
        old, new = random_pair(size, seed)
        old_path, new_path = work / f"old-{size}.json", work / f"new-{size}.json"
        old_path.write_text(huemark_layout(old))
        new_path.write_text(shuffled_compact_layout(new, random.Random(seed)))
        check_json(program, old_path, new_path, old, new, 0, name)
        check_json(program, old_path, new_path, old, new, 2.0, f"{name}, --min-delta 2")
        check_text(program, old_path, new_path, old, new, name)

        same_path = work / f"same-{size}.json"
        same_path.write_text(shuffled_compact_layout(old, random.Random(seed + 1)))
        check_json(program, old_path, same_path, old, old, 0, f"{name}, equal maps")

        cut_path = work / f"cut-{size}.json"
        text = huemark_layout(new)
        cut_path.write_text(text[: len(text) * 2 // 3])
        result = run(program, str(old_path), str(cut_path))
        check(result.returncode == 2 and result.stdout == "", f"{name}, cut short: exit status {result.returncode}")
        check(result.stderr.startswith(f"huemark-diff: {cut_path}: not JSON: line "),
              f"{name}, cut short: {result.stderr!r}")
        for path in (old_path, new_path, same_path, cut_path):
            path.unlink()

    for failure in FAILURES:
        print(failure, file=sys.stderr)
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
