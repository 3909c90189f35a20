#!/usr/bin/python3
"""Writes resources/glyphlist.rtext, the Adobe Glyph List as a string list of the resource file.

Run once by hand with Debian's python3-fonttools (fontTools.agl holds the list); the output is
checked in, so building the program needs no Python package.

Each item is a glyph name and its Unicode values in four to six hexadecimal digits, the primary
value first. Names of character sequences (ligatures of several characters) are left out: they
name no single code. The names that older versions of the list mapped to two characters keep
both, the first as the primary value. The preferred name of each value comes before the other
names of that value, so that the first name read for a value is the one the program gives it; a name whose primary value
differs from the lists' own (Omega, Delta) names no value, so that Omegagreek names U+03A9.
"""
import sys

from fontTools import agl

# Names the glyph list mapped to two characters: primary first.
DOUBLE = {
    "Delta": (0x0394, 0x2206),
    "Omega": (0x03A9, 0x2126),
    "mu": (0x00B5, 0x03BC),
    "hyphen": (0x002D, 0x00AD),
    "space": (0x0020, 0x00A0),
    "periodcentered": (0x00B7, 0x2219),
    "fraction": (0x2044, 0x2215),
    "macron": (0x00AF, 0x02C9),
    "Tcommaaccent": (0x0162, 0x021A),
    "tcommaaccent": (0x0163, 0x021B),
    "Scedilla": (0x015E, 0xF6C1),
    "scedilla": (0x015F, 0xF6C2),
}


def main(out):
    values = {}
    for name, uvs in agl.LEGACY_AGL2UV.items():
        if len(uvs) == 1:
            values[name] = [uvs[0]]
    for name, uv in agl.AGL2UV.items():
        values.setdefault(name, [uv])
    for name, uvs in DOUBLE.items():
        values[name] = list(uvs)
    # The preferred name of a value: the name the glyph list for new fonts gives it, when that
    # name's primary value is this one, else the first such name in order.
    # Only a pair of the lists themselves names a value, and only by a name whose primary value it
    # is, so that a name given to a value reads back as that value.
    listed = {(name, uvs[0]) for name, uvs in agl.LEGACY_AGL2UV.items() if len(uvs) == 1}
    listed |= set(agl.AGL2UV.items())
    preferred = {}
    for uv, name in agl.UV2AGL.items():
        if name in values and values[name][0] == uv and (name, uv) in listed:
            preferred[uv] = name
    for name in sorted(values):
        if (name, values[name][0]) in listed:
            preferred.setdefault(values[name][0], name)
    first = sorted(preferred.items())
    firstNames = {name for _, name in first}
    rest = sorted(name for name in values if name not in firstNames)

    licence = [line[1:].strip() for line in agl._aglText.splitlines() if line.startswith("#")]
    with open(out, "w") as f:
        f.write("# The Adobe Glyph List: glyph names and their Unicode values, read at start-up into the\n")
        f.write("# Unicode table (encoding slot 10). Made by buildtools/genglyphlist.py from fontTools.agl;\n")
        f.write("# each item is a name and its values, the primary one first. The list's own notice:\n#\n")
        for line in licence:
            f.write(("# " + line).rstrip() + "\n")
        f.write("\nstrings 'STR#' 402 \"Adobe Glyph List\" {\n")
        for name in [n for _, n in first] + rest:
            text = " ".join([name] + ["%04X" % v for v in values[name]])
            f.write('    "%s"\n' % text)
        f.write("}\n")
    print(len(values), "names,", len(first), "values", file=sys.stderr)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "resources/glyphlist.rtext")
