#!/usr/bin/python3
"""fontTools' glyph-name tables, for the encoding tests.

    encodings_oracle.py standard OUT    the 256 names of fontTools' StandardEncoding, one a line
    encodings_oracle.py agl OUT         "NAME HEX" for every name of the Adobe Glyph List and each
                                        of its Unicode values

Exit status 2, with the reason on standard error, when fontTools is missing.
"""
import sys

try:
    from fontTools import agl
    from fontTools.encodings.StandardEncoding import StandardEncoding
except ImportError as error:
    sys.stderr.write("fontTools is not installed (%s)\n" % error)
    sys.exit(2)

mode, out = sys.argv[1], sys.argv[2]
with open(out, "w") as f:
    if mode == "standard":
        for name in StandardEncoding:
            f.write(name + "\n")
    elif mode == "agl":
        for name, values in sorted(agl.LEGACY_AGL2UV.items()):
            for value in values:
                f.write("%s %04X\n" % (name, value))
    else:
        sys.stderr.write("unknown mode %s\n" % mode)
        sys.exit(2)
