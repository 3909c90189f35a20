#!/usr/bin/env python3
"""Checks the dialog-item number readers against Python's own readings.

Usage: number_oracle.py RESULTS. Each line of RESULTS is KIND, TEXT, OK and VALUE separated by
tabs, what the program's reader answered for TEXT: KIND "hex" (compared with int(text, 16) and a
leading '$'), "int" (int(text)) or "fixed" (fontTools' strToFixed(text, 16)). A text the Python
reading refuses, or that lies outside 32 bits, must be refused; an empty text (after '$', or a
lone '-') reads as 0. Prints each disagreement and exits 1 when there is one; exits 3, with the
reason on standard error, when fontTools is missing."""
import string
import sys

try:
    from fontTools.misc.fixedTools import strToFixed
except ImportError:
    sys.stderr.write('python3-fonttools is not installed\n')
    sys.exit(3)


def signed32(value):
    return value - (1 << 32) if value >= 1 << 31 else value


def expected_hex(text):
    body = text[1:] if text.startswith('$') else text
    if body == '':
        return True, 0
    if not all(c in string.hexdigits for c in body):
        return False, None
    value = int(body, 16)
    return (True, signed32(value)) if value < 1 << 32 else (False, None)


def expected_int(text):
    body = text[1:] if text.startswith('-') else text
    if body == '':
        return True, 0
    if not all(c in string.digits for c in body):
        return False, None
    value = int(text)
    return (True, value) if -(1 << 31) <= value < (1 << 31) else (False, None)


def expected_fixed(text):
    return True, strToFixed(text, 16)


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    faults = 0
    checked = 0
    with open(sys.argv[1], encoding='latin-1') as results:
        for line in results:
            kind, text, ok, value = line.rstrip('\n').split('\t')
            ok = ok == '1'
            want_ok, want = {'hex': expected_hex, 'int': expected_int, 'fixed': expected_fixed}[kind](text)
            checked += 1
            if ok != want_ok or (ok and int(value) != want):
                faults += 1
                if faults <= 20:
                    print('%s %r: read %s %s, expected %s %s' % (kind, text, ok, value, want_ok, want))
    print('%d texts, %d disagreements' % (checked, faults))
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
