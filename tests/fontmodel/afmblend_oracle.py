#!/usr/bin/python3
"""Widths and kerning pairs of Nimbus Sans Regular and Bold (fonts-urw-base35's AFM files, read
with fontTools' afmLib) and their blends, for the font blending test.

    afmblend_oracle.py OUT

Values are raw 16.16 words at the editor's 125 units per em (an AFM unit is 1/8 of a unit).
Lines of OUT:
    glyph FONT NAME WIDTH           FONT: regular or bold, in the AFM's order
    pair FONT LEFT RIGHT AMOUNT     the font's KPX pairs
    blend PERCENT                   the expectations at the percentage that follow
    width NAME VALUE                (1 - p) a + p b of the widths of the glyphs both fonts have
    kern LEFT RIGHT VALUE           (1 - p) a + p b of the regular font's pairs (b 0 when the bold
                                    font lacks the pair), left out when 0
Exit status 2, with the reason on standard error, when a package is missing.
"""
import sys

REGULAR = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.afm"
BOLD = "/usr/share/fonts/type1/urw-base35/NimbusSans-Bold.afm"
RAW = 65536 / 8  # an AFM unit in 16.16 words of the 125-unit em


def missing(reason):
    print(reason, file=sys.stderr)
    sys.exit(2)


try:
    from fontTools import afmLib
except ImportError as error:
    missing(f"python3-fonttools is not installed ({error}); apt-get install python3-fonttools")


def load(path):
    try:
        return afmLib.AFM(path)
    except (OSError, IOError):
        missing(f"{path} is missing; apt-get install fonts-urw-base35")


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 1
    regular, bold = load(REGULAR), load(BOLD)
    with open(sys.argv[1], "w") as out:
        for label, afm in (("regular", regular), ("bold", bold)):
            for name in afm.chars():
                out.write(f"glyph {label} {name} {round(afm[name][1] * RAW)}\n")
            for (left, right), amount in afm._kerning.items():
                out.write(f"pair {label} {left} {right} {round(amount * RAW)}\n")
        bold_names = set(bold.chars())
        for percent in (50, -100, 200):
            p = percent / 100
            out.write(f"blend {percent}\n")
            for name in regular.chars():
                if name in bold_names:
                    value = (1 - p) * regular[name][1] * RAW + p * bold[name][1] * RAW
                    out.write(f"width {name} {round(value)}\n")
            for (left, right), amount in regular._kerning.items():
                other = bold._kerning.get((left, right), 0)
                value = (1 - p) * amount * RAW + p * other * RAW
                if round(value) != 0:
                    out.write(f"kern {left} {right} {round(value)}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
