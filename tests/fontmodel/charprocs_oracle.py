#!/usr/bin/python3
"""The first 600 glyphs of Nimbus Roman (fonts-urw-base35, OpenType) for the procedure-writing
benchmark, and fontTools' T2CharStringPen making and compiling charstrings of the same outlines,
timed.

usage: charprocs_oracle.py bench OUT

Lines of OUT:
    glyph NAME WIDTH                 then the glyph's contours (M x y, L x y, C x1 y1 x2 y2 x y, Z)
    reference t2charstringpen SECONDS GLYPHS
                                     best time of one pass of T2CharStringPen over every glyph
                                     (the outline replayed into the pen, the charstring compiled)
Coordinates are scaled to the editor's 125 units per em. Exit status 2, with the reason on
standard error, when a package is missing.
"""
import sys
import time

EM = 125.0
NIMBUS = "/usr/share/fonts/opentype/urw-base35/NimbusRoman-Regular.otf"


def missing(reason):
    print(reason, file=sys.stderr)
    sys.exit(2)


try:
    from fontTools.ttLib import TTFont
    from fontTools.pens.recordingPen import RecordingPen
    from fontTools.pens.t2CharStringPen import T2CharStringPen
except ImportError as error:
    missing(f"python3-fonttools is not installed ({error}); apt-get install python3-fonttools")


def best_time(work, repeats=5):
    best = None
    for _ in range(repeats):
        start = time.perf_counter()
        work()
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def bench(out):
    try:
        font = TTFont(NIMBUS, lazy=True)
    except (OSError, IOError):
        missing(f"{NIMBUS} is missing; apt-get install fonts-urw-base35")
    scale = EM / font["head"].unitsPerEm
    glyphset = font.getGlyphSet()
    hmtx = font["hmtx"]
    names = [n for n in font.getGlyphOrder() if n != ".notdef"][:600]
    recorded = []
    for name in names:
        pen = RecordingPen()
        glyphset[name].draw(pen)
        recorded.append((name, hmtx[name][0], pen.value))
        out.write(f"glyph {name} {hmtx[name][0] * scale:.6f}\n")
        for op, pts in pen.value:
            if op == "moveTo":
                out.write("M" + "".join(f" {x * scale:.6f} {y * scale:.6f}" for x, y in pts) + "\n")
            elif op == "lineTo":
                out.write("L" + "".join(f" {x * scale:.6f} {y * scale:.6f}" for x, y in pts) + "\n")
            elif op == "curveTo":
                out.write("C" + "".join(f" {x * scale:.6f} {y * scale:.6f}" for x, y in pts) + "\n")
            elif op in ("closePath", "endPath"):
                out.write("Z\n")

    def charstrings():
        for _name, width, value in recorded:
            pen = T2CharStringPen(width, glyphset)
            for op, pts in value:
                getattr(pen, op)(*pts)
            pen.getCharString().compile()

    out.write(f"reference t2charstringpen {best_time(charstrings):.6f} {len(recorded)}\n")


def main():
    modes = {"bench": bench}
    if len(sys.argv) != 3 or sys.argv[1] not in modes:
        print(__doc__, file=sys.stderr)
        sys.exit(1)
    with open(sys.argv[2], "w") as out:
        modes[sys.argv[1]](out)


main()
