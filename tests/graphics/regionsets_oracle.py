#!/usr/bin/python3
"""Region set operations on scan-converted regions against numpy.

The folder holds manifest.txt lines "name width height" and per case NAME.a, NAME.b (the two
operands' pixels, one byte each, 1 inside) and NAME.union, NAME.intersect, NAME.difference,
NAME.xor (the layer's results' pixels). numpy combines the operands' pixels; every result must
be equal. Exits 1 listing the first differences.
"""
import os
import sys

import numpy as np


def main():
    folder = sys.argv[1]
    problems, cases = [], 0
    for line in open(os.path.join(folder, 'manifest.txt')):
        name, width, height = line.split()
        shape = (int(height), int(width))

        def load(suffix):
            return np.fromfile(os.path.join(folder, name + '.' + suffix), dtype=np.uint8).reshape(shape).astype(bool)

        a, b = load('a'), load('b')
        expected = {'union': a | b, 'intersect': a & b, 'difference': a & ~b, 'xor': a ^ b}
        for op, want in expected.items():
            got = load(op)
            if not np.array_equal(got, want):
                ys, xs = np.nonzero(got != want)
                problems.append('%s %s: %d pixels differ, first at (%d, %d)' % (name, op, len(ys), xs[0], ys[0]))
        cases += 1
    print('%d cases, 4 operations each, %d differ' % (cases, len(problems)))
    for p in problems[:20]:
        print(p)
    return 1 if problems or cases == 0 else 0


if __name__ == '__main__':
    sys.exit(main())
