#!/usr/bin/python3
"""The resources of a file as fontTools' macRes reads them, for the 'BLND' test.

    blend_oracle.py FILE OUT    one line per resource: TYPE ID ATTRIBUTES NAME(quoted) DATA(hex)

Exit status 2, with the reason on standard error, when fontTools is missing.
"""
import sys

try:
    from fontTools.misc.macRes import ResourceReader
except ImportError as error:
    sys.stderr.write("fontTools is not installed (%s)\n" % error)
    sys.exit(2)

path, out = sys.argv[1], sys.argv[2]
reader = ResourceReader(path)
with open(out, "w") as f:
    for res_type in reader.types:
        for res in reader[res_type]:
            f.write("%s %d %d '%s' %s\n" % (res_type, res.id, res.attr or 0, res.name or "", res.data.hex()))
