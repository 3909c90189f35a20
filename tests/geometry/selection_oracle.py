#!/usr/bin/python3
"""Glyph outlines with fontTools' bounds of them, for the selection and bounds tests.

    selection_oracle.py OUT

For each glyph of a few hundred from DejaVu Sans (quadratic outlines) and Nimbus Roman (cubic
outlines), scaled to the editor's 125 units per em, OUT holds
    glyph NAME EXACT_XMIN EXACT_YMIN EXACT_XMAX EXACT_YMAX NODE_XMIN NODE_YMIN NODE_XMAX NODE_YMAX
    M x y | L x y | Q cx cy x y | C x1 y1 x2 y2 x y | Z      (one line each, as outlines_oracle.py)
    end
EXACT is fontTools' BoundsPen (curves by their true extent), NODE the bounds of the on-curve points
of the contours as fontTools' pen protocol reports them (TrueType's implied points included).
Exit status 2, with the reason on standard error, when a package is missing.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import outlines_oracle as outlines  # noqa: E402  (reports missing packages itself)

from fontTools.pens.boundsPen import BoundsPen  # noqa: E402

NIMBUS = "/usr/share/fonts/opentype/urw-base35/NimbusRoman-Regular.otf"


def node_bounds(contours):
    xs, ys = [], []
    for contour in contours:
        for op, pts in contour:
            if pts:
                xs.append(pts[-1][0])
                ys.append(pts[-1][1])
    return (min(xs), min(ys), max(xs), max(ys)) if xs else None


def write_glyph(out, font, name, scale):
    glyphset, contours = outlines.glyph_contours(font, name, scale)
    contours = [c for c in contours if len(c) > 1]
    nodes = node_bounds(contours)
    pen = BoundsPen(glyphset)
    glyphset[name].draw(pen)
    if pen.bounds is None or nodes is None:
        return
    exact = [v * scale for v in pen.bounds]
    out.write(f"glyph {name}" + "".join(f" {v:.6f}" for v in exact) + "".join(f" {v:.6f}" for v in nodes) + "\n")
    for contour in contours:
        for op, pts in contour:
            if op == "E":
                continue
            out.write(op + "".join(f" {x:.6f} {y:.6f}" for x, y in pts) + "\n")
    out.write("end\n")


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 1
    with open(sys.argv[1], "w") as out:
        for path, package, first, last in ((outlines.DEJAVU, "fonts-dejavu-core", 0x21, 0x17F),
                                           (NIMBUS, "fonts-urw-base35", 0x21, 0xFF)):
            font = outlines.open_font(path, package)
            scale = outlines.EM / font["head"].unitsPerEm
            for name in outlines.cmap_glyphs(font, first, last):
                write_glyph(out, font, name, scale)
    return 0


if __name__ == "__main__":
    sys.exit(main())
