#!/usr/bin/python3
"""Integers written in radix 2 to 36 by numpy.base_repr, with the program's prefixes: "o" before
octal digits, "$" before hexadecimal ones, "-" before everything for a negative value.

Usage: radix_oracle.py OUTPUT. Writes "value radix text" lines for 100,000 values and radices drawn
with a fixed seed, with the extremes and the radices outside 2..36 (an empty text) among them.
Exits 1 with one line on standard error when numpy is missing."""
import random
import sys

try:
    import numpy
except ImportError:
    sys.stderr.write("numpy is missing (python3-numpy)\n")
    sys.exit(1)


def text(value, radix):
    if radix < 2 or radix > 36:
        return ""
    prefix = {8: "o", 16: "$"}.get(radix, "")
    digits = numpy.base_repr(abs(value), radix)
    return ("-" if value < 0 else "") + prefix + digits


def main():
    rng = random.Random(104)
    cases = [(-2**31, 2), (2**31 - 1, 2), (0, 10), (-2**31, 36), (35, 36), (-45, 10), (255, 16), (-8, 8),
             (5, 2), (7, 1), (7, 37), (7, 0), (7, -16)]
    while len(cases) < 100000:
        kind = rng.random()
        if kind < 0.3:
            value = rng.randint(-2**31, 2**31 - 1)
        elif kind < 0.6:
            value = rng.randint(-1000, 1000)
        else:
            value = rng.choice([-1, 1]) * (1 << rng.randint(0, 30)) + rng.randint(-2, 2)
            value = max(-2**31, min(2**31 - 1, value))
        radix = rng.randint(2, 36) if rng.random() < 0.97 else rng.choice([0, 1, 37, 100, -2])
        cases.append((value, radix))
    with open(sys.argv[1], "w") as out:
        for value, radix in cases:
            out.write(f"{value} {radix} {text(value, radix)}\n")


main()
