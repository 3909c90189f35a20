#!/usr/bin/env python3
"""Checks a saved preference block that holds the defaults of a reset, read on its own with
struct from the block's table of offsets: 4840 bytes, little-endian values, 16.16 values as
32-bit integers.

Usage: preference_block_oracle.py BLOCK TAG. TAG is the expected tag text. Prints each default
that differs and exits 1 when one does; exits 0 when every default is in place."""
import struct
import sys

BLOCK_SIZE = 4840


def fixed(value):
    return int(round(value * 65536))


# (offset, struct format, expected values, what)
DEFAULTS = [
    (256, '<H', (0,), 'arc tool options'),
    (1360, '<iBBB', (fixed(20.0), 1, 0, 0), 'path offset settings'),
    (1632, '<HH', (3, 1), 'export-metrics dialog: include, format'),
    (1636, '<iiiHHH', (fixed(20.0), fixed(100.0), fixed(45.0), 4, 2, 2), 'expand-stroke dialog'),
    (1714, '<HBBBB', (1, 1, 1, 1, 1), 'import-metrics dialog'),
    (2278, '<BBBBHBB', (1, 1, 1, 0, 1, 1, 0), 'import-bitmaps options'),
    (3054, '<iiHHhh', (fixed(10.0), fixed(1.0), 0x080E, 1, 8, 4), 'general record: numbers'),
    (3054 + 16, '<14B', (1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1), 'general record: bytes 16 to 29'),
    (3054 + 30, '<ii', (0, 2), 'general record: preferences 23 and 9'),
    (3366, '<i', (0,), 'preference 56'),
    (3916, '<BBh', (1, 1, 2), 'clean-up options'),
    (3920, '<8HBB', (4, 5, 2, 5, 5, 5, 5, 5, 1, 1), 'auto-trace settings'),
    (4200, '<8H', (17, 37, 37, 37, 0, 0, 0, 0), 'preference 64'),
    (4216, '<ii', (fixed(5.0), fixed(-75.0)), 'preference 30'),
    (4224, '<ii', (fixed(-5.0), fixed(-275.0)), 'preference 7'),
    (4232, '<7B', (0, 1, 1, 1, 1, 1, 1), 'view menu states of 250, 260, 310, 320, 330, 620, 630'),
]


def check(block, tag):
    faults = []
    if len(block) != BLOCK_SIZE:
        return ['the block has %d bytes, not %d' % (len(block), BLOCK_SIZE)]
    expected_tag = tag.encode('latin-1')[:255]
    if block[:len(expected_tag) + 1] != expected_tag + b'\0':
        faults.append('the tag is %r, not %r' % (block[:block.find(b'\0')], expected_tag))
    for offset, layout, expected, what in DEFAULTS:
        found = struct.unpack_from(layout, block, offset)
        if found != expected:
            faults.append('%s at %d: %r, not %r' % (what, offset, found, expected))
    # Every remembered dialog place is free: the keys of the 100 entries at 4240 are 0.
    for entry in range(100):
        (key,) = struct.unpack_from('<h', block, 4240 + entry * 6)
        if key != 0:
            faults.append('dialog place %d has the key %d' % (entry, key))
    return faults


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    with open(sys.argv[1], 'rb') as f:
        block = f.read()
    faults = check(block, sys.argv[2])
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
