#!/usr/bin/python3
"""Transfer modes against a table-driven numpy reference.

Usage: transfer_oracle.py FOLDER

FOLDER holds manifest.txt, one case a line: "name depth kind mode fore back width height left top" (left and top:
the local coordinates of the first pixel, which the pattern is aligned to), and per
case name.before, name.source and name.after (raw little-endian arrays: one byte a pixel (0 white,
1 black) on a bit map, one 32-bit 0x00RRGGBB a pixel on a pixel map; a pattern source is its 8
rows). Prints every case whose pixels differ from the reference and exits 1 when any does.
"""
import sys
from pathlib import Path

import numpy as np

# The four boolean operations on ink (1 = black), source s and destination d.
OPS = {
    0: lambda s, d: s,           # copy
    1: lambda s, d: s | d,       # or
    2: lambda s, d: s ^ d,       # xor
    3: lambda s, d: d & ~s,      # bic
}


def load(path, depth, shape):
    data = path.read_bytes()
    if depth == 1:
        return np.frombuffer(data, dtype=np.uint8).reshape(shape).astype(bool)
    return np.frombuffer(data, dtype="<u4").reshape(shape)


def pattern_bits(rows, height, width, left, top):
    rows = np.frombuffer(rows, dtype=np.uint8)
    ys = (np.arange(height)[:, None] + top) & 7
    xs = (np.arange(width)[None, :] + left) & 7
    return ((rows[ys] >> (7 - xs)) & 1).astype(bool)


def dark(pixels):
    r = (pixels >> 16) & 0xFF
    g = (pixels >> 8) & 0xFF
    b = pixels & 0xFF
    return r.astype(np.int64) * 3000 + g.astype(np.int64) * 5900 + b.astype(np.int64) * 1100 < 128 * 10000


def reference(depth, kind, mode, fore, back, before, source):
    op = OPS[mode & 3]
    invert_source = bool(mode & 4)
    if depth == 32 and kind == "src32":
        # Every colour bit is a source bit; ink is a clear bit.
        s = (~source if invert_source else source) & 0xFFFFFF
        ink = op(~s & 0xFFFFFF, ~before & 0xFFFFFF)
        return ~ink & 0xFFFFFF
    s = source
    if kind == "src32":
        s = dark(source)
    if invert_source:
        s = ~s
    if depth == 1:
        fore_bit, back_bit = bool(fore), bool(back)
        if mode & 3 == 2:
            return np.where(s, ~before, before)
        # copy and or write the foreground where s is set; copy and bic the background.
        set_to = {0: np.where(s, fore_bit, back_bit), 1: np.where(s, fore_bit, before),
                  3: np.where(s, back_bit, before)}
        return set_to[mode & 3]
    flip = (fore ^ back) & 0xFFFFFF
    table = {0: np.where(s, fore, back), 1: np.where(s, fore, before),
             2: np.where(s, before ^ flip, before), 3: np.where(s, back, before)}
    return table[mode & 3].astype(np.uint32)


def main():
    folder = Path(sys.argv[1])
    failures = 0
    cases = 0
    for line in (folder / "manifest.txt").read_text().splitlines():
        name, depth, kind, mode, fore, back, width, height, left, top = line.split()
        depth, mode, fore, back = int(depth), int(mode), int(fore), int(back)
        width, height, left, top = int(width), int(height), int(left), int(top)
        shape = (height, width)
        before = load(folder / f"{name}.before", depth, shape)
        after = load(folder / f"{name}.after", depth, shape)
        if kind == "pattern":
            source = pattern_bits((folder / f"{name}.source").read_bytes(), height, width, left, top)
        else:
            source = load(folder / f"{name}.source", 1 if kind == "src1" else 32, shape)
        expected = reference(depth, kind, mode, fore, back, before, source)
        cases += 1
        if not np.array_equal(expected, after):
            failures += 1
            where = np.argwhere(expected != after)[0]
            print(f"{name}: depth {depth} {kind} mode {mode}: {np.count_nonzero(expected != after)} pixels differ, "
                  f"first at row {where[0]} column {where[1]}")
    print(f"{cases} cases, {failures} differ")
    return 1 if failures or cases == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
