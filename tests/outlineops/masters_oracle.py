#!/usr/bin/python3
"""Cantarell Thin and ExtraBold as two masters, and fontTools' interpolation check of repaired ones.

    masters_oracle.py glyphs OUT        every glyph of Cantarell Thin and of Cantarell ExtraBold
                                        (fonts-cantarell, 1000 units per em), in glyph order
    masters_oracle.py check IN OUT      reads glyph pairs in the same form from IN and runs
                                        fontTools' varLib.interpolatable over them

Lines of OUT (glyphs) and IN (check):
    glyph NAME                          a glyph; its two masters follow
    master I                            its contours follow, each ending with "end"
    M x y | L x y | C x1 y1 x2 y2 x y | Z
    end
Lines of OUT (check):
    problem NAME TYPE                   one line for each problem interpolatable reports
    checked GLYPHS                      the number of glyphs checked
Exit status 2, with the reason on standard error, when a package or a font is missing.
"""
import os
import sys


def missing(reason):
    sys.stderr.write(reason + "\n")
    sys.exit(2)


try:
    from fontTools.ttLib import TTFont
    from fontTools.pens.recordingPen import RecordingPen
    from fontTools.varLib import interpolatable
except ImportError as error:
    missing("python3-fonttools is not installed (%s)" % error)

FOLDERS = ["/usr/share/fonts/opentype/cantarell", "/usr/share/fonts/truetype/cantarell"]
FACES = ["Cantarell-Thin.otf", "Cantarell-ExtraBold.otf"]


def font_path(face):
    for folder in FOLDERS:
        path = os.path.join(folder, face)
        if os.path.exists(path):
            return path
    missing("fonts-cantarell is not installed (%s not found)" % face)


def fmt(v):
    return ("%.4f" % v).rstrip("0").rstrip(".")


def write_glyph(out, glyphset, name):
    pen = RecordingPen()
    glyphset[name].draw(pen)
    open_contour = False
    for op, args in pen.value:
        if op == "moveTo":
            out.write("M %s %s\n" % tuple(fmt(v) for v in args[0]))
            open_contour = True
        elif op == "lineTo":
            out.write("L %s %s\n" % tuple(fmt(v) for v in args[0]))
        elif op == "curveTo":
            points = [fmt(v) for p in args for v in p]
            out.write("C " + " ".join(points) + "\n")
        elif op == "qCurveTo":
            missing("a quadratic segment in a CFF font")
        elif op in ("closePath", "endPath"):
            if op == "closePath":
                out.write("Z\n")
            out.write("end\n")
            open_contour = False
    if open_contour:
        out.write("end\n")


def glyphs(out_path):
    fonts = [TTFont(font_path(face)) for face in FACES]
    sets = [f.getGlyphSet() for f in fonts]
    with open(out_path, "w") as out:
        for name in fonts[0].getGlyphOrder():
            if any(name not in s for s in sets):
                continue
            out.write("glyph %s\n" % name)
            for i, s in enumerate(sets):
                out.write("master %d\n" % i)
                write_glyph(out, s, name)


class Glyph:
    def __init__(self):
        self.contours = []

    def draw(self, pen):
        for contour in self.contours:
            for op, args in contour:
                getattr(pen, op)(*args)


def read_pairs(path):
    """{name: [Glyph, Glyph]} in file order."""
    glyphs = {}
    order = []
    current = None
    contour = None
    with open(path) as f:
        for line in f:
            words = line.split()
            if not words:
                continue
            if words[0] == "glyph":
                order.append(words[1])
                glyphs[words[1]] = []
            elif words[0] == "master":
                current = Glyph()
                glyphs[order[-1]].append(current)
            elif words[0] == "M":
                contour = [("moveTo", ((float(words[1]), float(words[2])),))]
            elif words[0] == "L":
                contour.append(("lineTo", ((float(words[1]), float(words[2])),)))
            elif words[0] == "C":
                v = [float(w) for w in words[1:7]]
                contour.append(("curveTo", ((v[0], v[1]), (v[2], v[3]), (v[4], v[5]))))
            elif words[0] == "Z":
                contour.append(("closePath", ()))
            elif words[0] == "end":
                if contour is not None:
                    if contour[-1][0] != "closePath":
                        contour.append(("endPath", ()))
                    current.contours.append(contour)
                contour = None
    return order, glyphs


def check(in_path, out_path):
    order, pairs = read_pairs(in_path)
    sets = [{name: pairs[name][i] for name in order} for i in range(2)]
    problems = interpolatable.test(sets, glyphs=order, names=["Thin", "ExtraBold"])
    with open(out_path, "w") as out:
        for name, found in problems.items():
            for problem in found:
                out.write("problem %s %s\n" % (name, problem["type"]))
        out.write("checked %d\n" % len(order))


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "glyphs":
        glyphs(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "check":
        check(sys.argv[2], sys.argv[3])
    else:
        missing(__doc__)
