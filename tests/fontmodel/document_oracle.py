#!/usr/bin/python3
"""Outlines of Nimbus Roman (fonts-urw-base35, Type 1) with the kerning pairs of its AFM file, read
by fontTools, for the document round-trip test.

usage: document_oracle.py nimbus|dejavu OUT

Each encoded glyph of the AFM file (code 0 to 255) is written as
    glyph CODE NAME WIDTH
followed by its contours (M x y, L x y, C x1 y1 x2 y2 x3 y3, Z), then every kerning pair between
two encoded glyphs as
    kern LEFT RIGHT VALUE
The dejavu mode writes the first 3,000 glyphs of DejaVu Sans (fonts-dejavu-core) the same way,
each under its glyph index, and the pairs of its 'kern' table between them.
All coordinates are scaled to 125 units per em. Exit status 2 with a reason on standard error when
fontTools or the font is missing.
"""
import sys

FOLDER = "/usr/share/fonts/type1/urw-base35/"
EM = 125.0


def missing(reason):
    print(reason, file=sys.stderr)
    sys.exit(2)


try:
    from fontTools import afmLib, t1Lib
    from fontTools.pens.basePen import BasePen
except ImportError as error:
    missing(f"python3-fonttools is not installed ({error}); apt-get install python3-fonttools")


class Pen(BasePen):
    def __init__(self, glyphset, scale, out):
        super().__init__(glyphset)
        self.scale = scale
        self.out = out

    def w(self, op, *points):
        coords = " ".join(f"{v * self.scale:.6f}" for p in points for v in p)
        self.out.write(f"{op} {coords}\n".replace(" \n", "\n"))

    def _moveTo(self, p):
        self.w("M", p)

    def _lineTo(self, p):
        self.w("L", p)

    def _curveToOne(self, p1, p2, p3):
        self.w("C", p1, p2, p3)

    def _closePath(self):
        self.out.write("Z\n")

    def _endPath(self):
        self.out.write("Z\n")


def nimbus(out):
    try:
        font = t1Lib.T1Font(FOLDER + "NimbusRoman-Regular.t1")
        afm = afmLib.AFM(FOLDER + "NimbusRoman-Regular.afm")
    except (OSError, IOError):
        missing("Nimbus Roman is missing; apt-get install fonts-urw-base35")
    scale = EM / 1000.0
    glyphset = font.getGlyphSet()
    codes = {}
    for name, (code, width, _box) in sorted(afm._chars.items(), key=lambda item: item[1][0]):
        if not 0 <= code <= 255 or name not in glyphset:
            continue
        codes[name] = code
        out.write(f"glyph {code} {name} {width * scale:.6f}\n")
        glyphset[name].draw(Pen(glyphset, scale, out))
    for (left, right), value in sorted(afm._kerning.items()):
        if left in codes and right in codes:
            out.write(f"kern {codes[left]} {codes[right]} {value * scale:.6f}\n")


def dejavu(out):
    try:
        from fontTools.ttLib import TTFont
        font = TTFont("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", lazy=True)
    except (OSError, IOError):
        missing("DejaVu Sans is missing; apt-get install fonts-dejavu-core")
    scale = EM / font["head"].unitsPerEm
    names = font.getGlyphOrder()[:3000]
    codes = {name: i for i, name in enumerate(names)}
    glyphset = font.getGlyphSet()
    hmtx = font["hmtx"]
    for name in names:
        out.write(f"glyph {codes[name]} {name} {hmtx[name][0] * scale:.6f}\n")
        glyphset[name].draw(Pen(glyphset, scale, out))
    for (left, right), value in sorted(font["kern"].kernTables[0].kernTable.items()):
        if left in codes and right in codes:
            out.write(f"kern {codes[left]} {codes[right]} {value * scale:.6f}\n")


def main():
    modes = {"nimbus": nimbus, "dejavu": dejavu}
    if len(sys.argv) != 3 or sys.argv[1] not in modes:
        print(__doc__, file=sys.stderr)
        sys.exit(1)
    with open(sys.argv[2], "w") as out:
        modes[sys.argv[1]](out)


main()
