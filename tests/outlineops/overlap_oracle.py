#!/usr/bin/python3
"""Glyph pairs for the overlap merge, and booleanOperations' answers on them.

    overlap_oracle.py pairs OUT           every glyph of NimbusSans-Regular with a copy of itself
                                          shifted by 30 and 30, and by 30 and 0, units of its
                                          1000-unit em (the editor's 125-unit em here), so that
                                          45-degree and horizontal edges coincide
    overlap_oracle.py compare IN OUT      IN holds the merged pairs; each one is rasterised at 250
                                          pixels per em (fontTools' FreeTypePen) beside
                                          booleanOperations' removeOverlap of the same pair, fed
                                          cubics, timed
    overlap_oracle.py comparefontforge IN OUT   the same with FontForge's removeOverlap (its Python
                                          module, python3-fontforge) as the oracle
    overlap_oracle.py pairs FONT OUT      (and timing FONT OUT) the same over another font: "pagella"
                                          (TeX Gyre Pagella) or "dejavu" (DejaVu Sans, its
                                          quadratics raised to cubics)
    overlap_oracle.py nearpairs OUT       every glyph of NimbusSans-Regular with a copy of itself
                                          shifted by one unit of its em, across and up (an
                                          eighth of an editor unit), so that edges lie almost on
                                          top of each other
    overlap_oracle.py shifted FONT OUT    every glyph of FONT ("termes": TeX Gyre Termes, "p052italic":
                                          P052-Italic, "herosbold": TeX Gyre Heros Bold, or one above)
                                          with a copy of itself shifted by one unit of its em across,
                                          up, and both; glyphs drawn alike are written once. Each pair
                                          comes with the areas booleanOperations fills under nonzero
                                          and under even-odd: its flattening and clipping (pyclipper)
                                          at the font's own units, before it fits curves again
    overlap_oracle.py timing OUT          booleanOperations' removeOverlap timed over every glyph
                                          alone and over the shifted pairs
    overlap_oracle.py copies OUT          the 52 letters A-Z and a-z of NimbusSans-Regular, each as
                                          1, 4 and 16 copies of itself moved apart ("copies NAME
                                          COUNT", then the contours, then "end")
    overlap_oracle.py reverse OUT         glyphs of NimbusSans-Regular whose contours do not
                                          overlap, each contour reversed at random (seeded)
    overlap_oracle.py directions IN OUT   IN holds those glyphs with corrected directions: pixels
                                          where their nonzero raster differs from the source's
                                          even-odd raster ("diff NAME 0 0 COUNT 0 0 0 0 0")

Lines of OUT (pairs): "pair NAME DX DY", then the contours ("M x y", "L x y", "C x1 y1 x2 y2 x y",
"Z"), then "end". IN has the same form. Lines of OUT (compare):
    diff NAME DX DY OURS_BOOL EVENODD_NONZERO UNMERGED_EVENODD PIXELS OURS_SOURCE BOOL_SOURCE
        pixels whose coverage differs across one half: ours against booleanOperations (both
        nonzero), ours even-odd against ours nonzero, the unmerged pair even-odd against nonzero;
        PIXELS is booleanOperations' filled pixel count; then ours and booleanOperations' each
        against the unmerged pair's nonzero raster, the exact fill a nonzero merge keeps
    reference ORACLE SECONDS PAIRS   (its removeOverlap calls only)
Lines of OUT (shifted): "shifted NAME DX DY NONZERO EVENODD" (areas in the editor's units squared),
then the contours, then "end".
Lines of OUT (timing): "reference booleanOperations_plain SECONDS GLYPHS" (every glyph alone) and
"reference booleanOperations_pairs SECONDS PAIRS" (the shifted pairs), its removeOverlap calls only.
Exit status 2, with the reason on standard error, when a package is missing.
"""
import random
import sys
import time

EM = 125.0
NIMBUS = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf"
SHIFTS = [(30, 30), (30, 0)]


def missing(reason):
    print(reason, file=sys.stderr)
    sys.exit(2)


try:
    from fontTools.ttLib import TTFont
    from fontTools.pens.recordingPen import RecordingPen
    from fontTools.pens.transformPen import TransformPen
except ImportError as error:
    missing(f"python3-fonttools is not installed ({error}); apt-get install python3-fonttools")


FONTS = {
    "nimbus": (NIMBUS, "fonts-urw-base35"),
    "pagella": ("/usr/share/texmf/fonts/opentype/public/tex-gyre/texgyrepagella-regular.otf", "fonts-texgyre"),
    "dejavu": ("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "fonts-dejavu-core"),
    "termes": ("/usr/share/texmf/fonts/opentype/public/tex-gyre/texgyretermes-regular.otf", "fonts-texgyre"),
    "herosbold": ("/usr/share/texmf/fonts/opentype/public/tex-gyre/texgyreheros-bold.otf", "fonts-texgyre"),
    "p052italic": ("/usr/share/fonts/opentype/urw-base35/P052-Italic.otf", "fonts-urw-base35"),
}
FONT = "nimbus"


def load_font():
    path, package = FONTS[FONT]
    try:
        return TTFont(path)
    except (OSError, IOError):
        missing(f"{path} is missing; apt-get install {package}")


def cubic_value(value):
    """The recording with quadratic segments raised to cubics (exactly)."""
    from fontTools.pens.basePen import decomposeQuadraticSegment
    out = []
    current = start = (0, 0)
    for op, pts in value:
        if op == "qCurveTo":
            pts = list(pts)
            if pts[-1] is None:  # a contour of off-curve points only: it starts between the last and first
                pts = pts[:-1]
                current = start = ((pts[-1][0] + pts[0][0]) / 2, (pts[-1][1] + pts[0][1]) / 2)
                out.append(("moveTo", (current,)))
                pts.append(current)
            for q, e in decomposeQuadraticSegment(pts):
                c1 = (current[0] + 2 / 3 * (q[0] - current[0]), current[1] + 2 / 3 * (q[1] - current[1]))
                c2 = (e[0] + 2 / 3 * (q[0] - e[0]), e[1] + 2 / 3 * (q[1] - e[1]))
                out.append(("curveTo", (c1, c2, e)))
                current = e
            continue
        out.append((op, pts))
        if op == "moveTo":
            current = start = pts[0]
        elif op in ("lineTo", "curveTo"):
            current = pts[-1]
        elif op in ("closePath", "endPath"):
            current = start
    return out


def glyph_contours(glyphset, name, scale, dx=0.0, dy=0.0):
    pen = RecordingPen()
    glyphset[name].draw(TransformPen(pen, (scale, 0, 0, scale, dx * scale, dy * scale)))
    return cubic_value(pen.value)


def write_value(out, value):
    for op, pts in value:
        if op == "moveTo":
            out.write("M %r %r\n" % pts[0])
        elif op == "lineTo":
            out.write("L %r %r\n" % pts[0])
        elif op == "curveTo":
            out.write("C " + " ".join("%r %r" % p for p in pts) + "\n")
        elif op == "qCurveTo":
            raise SystemExit("quadratic segment in a CFF font")
        elif op in ("closePath", "endPath"):
            out.write("Z\n")


def read_values(path, header):
    """The recordings of IN, each under the words that follow its header line's first word
    ("pair NAME DX DY", "glyph NAME")."""
    values = {}
    key = None
    value = []
    with open(path) as f:
        for line in f:
            parts = line.split()
            if not parts:
                continue
            if parts[0] == header:
                key = tuple(parts[1:])
                value = []
            elif parts[0] == "end":
                values[key] = value
            elif parts[0] == "M":
                value.append(("moveTo", [(float(parts[1]), float(parts[2]))]))
            elif parts[0] == "L":
                value.append(("lineTo", [(float(parts[1]), float(parts[2]))]))
            elif parts[0] == "C":
                v = [float(x) for x in parts[1:]]
                value.append(("curveTo", [(v[0], v[1]), (v[2], v[3]), (v[4], v[5])]))
            elif parts[0] == "Z":
                value.append(("closePath", []))
    return values


def read_pairs(path):
    return {(name, int(dx), int(dy)): value for (name, dx, dy), value in read_values(path, "pair").items()}


def replay(value, pen):
    for op, pts in value:
        getattr(pen, op)(*pts)


def pairs(out_path):
    font = load_font()
    glyphset = font.getGlyphSet()
    scale = EM / font["head"].unitsPerEm
    with open(out_path, "w") as out:
        for name in font.getGlyphOrder():
            plain = glyph_contours(glyphset, name, scale)
            if not any(op == "moveTo" for op, _ in plain):
                continue
            for dx, dy in SHIFTS:
                out.write(f"pair {name} {dx} {dy}\n")
                write_value(out, plain)
                write_value(out, glyph_contours(glyphset, name, scale, dx, dy))
                out.write("end\n")


LETTERS = [chr(c) for c in range(ord("A"), ord("Z") + 1)] + [chr(c) for c in range(ord("a"), ord("z") + 1)]
COPIES = (1, 4, 16)


def letter_copies():
    """(NAME, COUNT, recording) of each letter as COUNT copies of itself, copy k moved by
    40 (k mod 4) units of its em across and 30 (k div 4) up, four to a row."""
    font = load_font()
    glyphset = font.getGlyphSet()
    scale = EM / font["head"].unitsPerEm
    cmap = font.getBestCmap()
    out = []
    for count in COPIES:
        for letter in LETTERS:
            name = cmap[ord(letter)]
            value = []
            for k in range(count):
                value += glyph_contours(glyphset, name, scale, 40 * (k % 4), 30 * (k // 4))
            out.append((name, count, value))
    return out


def copies(out_path):
    with open(out_path, "w") as out:
        for name, count, value in letter_copies():
            out.write(f"copies {name} {count}\n")
            write_value(out, value)
            out.write("end\n")


def raster(value, even_odd, width=320, height=320, dx=40.13, dy=80.31):
    """value at 250 pixels per em (2 pixels a unit), moved by (dx, dy) pixels into a box of width
    by height pixels; the default box holds a glyph and its shifted copy."""
    from fontTools.pens.freetypePen import FreeTypePen
    pen = FreeTypePen(None)
    replay(value, pen)
    # Offsets off the quarter-pixel grid the outlines lie on keep edge coverage away from one half.
    return pen.array(width=width, height=height, transform=(2, 0, 0, 2, dx, dy), evenOdd=even_odd)


def differing(a, b):
    return int(((a >= 0.5) != (b >= 0.5)).sum())


def boolean_operations_merge():
    try:
        from booleanOperations.booleanGlyph import BooleanGlyph
    except ImportError as error:
        missing(f"python3-booleanoperations is not installed ({error})")

    def merge(source):
        glyph = BooleanGlyph()
        replay(source, glyph.getPen())
        start = time.perf_counter()
        result = glyph.removeOverlap()
        spent = time.perf_counter() - start
        theirs = RecordingPen()
        result.draw(theirs)
        return theirs.value, spent
    return "booleanOperations", merge


def fontforge_merge():
    try:
        import fontforge
    except ImportError as error:
        missing(f"python3-fontforge is not installed ({error}); apt-get install python3-fontforge")

    def merge(source):
        layer = fontforge.layer()
        contour = None
        for op, pts in source:
            if op == "moveTo":
                contour = fontforge.contour()
                contour.moveTo(*pts[0])
            elif op == "lineTo":
                contour.lineTo(*pts[0])
            elif op == "curveTo":
                contour.cubicTo(*pts)
            elif op in ("closePath", "endPath"):
                contour.closed = op == "closePath"
                layer += contour
        start = time.perf_counter()
        layer.removeOverlap()
        spent = time.perf_counter() - start
        theirs = RecordingPen()
        layer.draw(theirs)
        return theirs.value, spent
    return "fontforge", merge


def compare(in_path, out_path, oracle):
    try:
        import freetype  # noqa: F401
        import numpy  # noqa: F401
    except ImportError as error:
        missing(f"python3-freetype or python3-numpy is not installed ({error})")
    label, merge = oracle()
    font = load_font()
    glyphset = font.getGlyphSet()
    scale = EM / font["head"].unitsPerEm
    ours = read_pairs(in_path)
    spent = 0.0
    with open(out_path, "w") as out:
        for (name, dx, dy), merged in ours.items():
            source = glyph_contours(glyphset, name, scale) + glyph_contours(glyphset, name, scale, dx, dy)
            theirs, seconds = merge(source)
            spent += seconds
            reference = raster(theirs, False)
            ours_nonzero = raster(merged, False)
            source_nonzero = raster(source, False)
            out.write("diff %s %d %d %d %d %d %d %d %d\n" % (
                name, dx, dy, differing(ours_nonzero, reference), differing(raster(merged, True), ours_nonzero),
                differing(raster(source, True), source_nonzero), int((reference >= 0.5).sum()),
                differing(ours_nonzero, source_nonzero), differing(reference, source_nonzero)))
        out.write("reference %s %.6f %d\n" % (label, spent, len(ours)))


def directions(in_path, out_path):
    try:
        import freetype  # noqa: F401
    except ImportError as error:
        missing(f"python3-freetype is not installed ({error})")
    font = load_font()
    glyphset = font.getGlyphSet()
    scale = EM / font["head"].unitsPerEm
    with open(out_path, "w") as out:
        for (name, _, _), corrected in read_pairs(in_path).items():
            source = glyph_contours(glyphset, name, scale)
            out.write("diff %s 0 0 %d 0 0 0 0 0\n" % (name, differing(raster(corrected, False), raster(source, True))))


def shifted(out_path):
    """Pairs shifted by one font unit, with the areas the pair fills under each rule. The glyph is
    flattened once at the font's own units and its points moved by whole units for the copy (the
    clipper's scale keeps that exact)."""
    try:
        import pyclipper
        from booleanOperations.booleanGlyph import BooleanGlyph
        from booleanOperations.booleanOperationManager import clipExecute
        from booleanOperations.flatten import InputContour, clipperScale
    except ImportError as error:
        missing(f"python3-booleanoperations is not installed ({error})")
    font = load_font()
    glyphset = font.getGlyphSet()
    scale = EM / font["head"].unitsPerEm
    # Clipper areas (the font's units times the clipper's scale, squared) in the editor's units.
    to_editor = (scale / clipperScale) ** 2
    seen = set()
    with open(out_path, "w") as out:
        for name in font.getGlyphOrder():
            own = glyph_contours(glyphset, name, 1.0)
            if not any(op == "moveTo" for op, _ in own) or repr(own) in seen:
                continue
            seen.add(repr(own))
            glyph = BooleanGlyph()
            replay(own, glyph.getPen())
            flat = [InputContour(c).originalFlat for c in glyph.contours if len(c._points) > 1]
            plain = glyph_contours(glyphset, name, scale)
            for dx, dy in ((1, 0), (0, 1), (1, 1)):
                moved = [[(x + dx * clipperScale, y + dy * clipperScale) for x, y in c] for c in flat]
                areas = [abs(sum(pyclipper.Area(p) for p in clipExecute(flat + moved, [], "union", rule, rule))) * to_editor
                         for rule in ("nonZero", "evenOdd")]
                out.write(f"shifted {name} {dx} {dy} {areas[0]!r} {areas[1]!r}\n")
                write_value(out, plain)
                write_value(out, glyph_contours(glyphset, name, scale, dx, dy))
                out.write("end\n")


def timing(out_path):
    try:
        from booleanOperations.booleanGlyph import BooleanGlyph
    except ImportError as error:
        missing(f"python3-booleanoperations is not installed ({error})")
    font = load_font()
    glyphset = font.getGlyphSet()
    scale = EM / font["head"].unitsPerEm
    with open(out_path, "w") as out:
        for label, shifts in (("plain", [None]), ("pairs", SHIFTS)):
            spent, count = 0.0, 0
            for name in font.getGlyphOrder():
                plain = glyph_contours(glyphset, name, scale)
                if not any(op == "moveTo" for op, _ in plain):
                    continue
                for shift in shifts:
                    source = plain if shift is None else plain + glyph_contours(glyphset, name, scale, *shift)
                    glyph = BooleanGlyph()
                    replay(source, glyph.getPen())
                    start = time.perf_counter()
                    glyph.removeOverlap()
                    spent += time.perf_counter() - start
                    count += 1
            out.write("reference booleanOperations_%s %.6f %d\n" % (label, spent, count))


def reverse(out_path):
    from fontTools.pens.reverseContourPen import ReverseContourPen
    try:
        import freetype  # noqa: F401
    except ImportError as error:
        missing(f"python3-freetype is not installed ({error})")
    font = load_font()
    glyphset = font.getGlyphSet()
    scale = EM / font["head"].unitsPerEm
    rng = random.Random(1234)
    with open(out_path, "w") as out:
        for name in font.getGlyphOrder():
            value = glyph_contours(glyphset, name, scale)
            contours, current = [], []
            for op, pts in value:
                current.append((op, pts))
                if op in ("closePath", "endPath"):
                    contours.append(current)
                    current = []
            if not contours:
                continue
            # Only glyphs whose even-odd and nonzero rasters agree: no overlaps to change the fill.
            if differing(raster(value, True), raster(value, False)) != 0:
                continue
            out.write(f"pair {name} 0 0\n")
            for contour in contours:
                if rng.random() < 0.5:
                    pen = RecordingPen()
                    replay(contour, ReverseContourPen(pen))
                    contour = pen.value
                write_value(out, contour)
            out.write("end\n")


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] in ("pairs", "timing", "shifted") and sys.argv[2] in FONTS:
        FONT = sys.argv.pop(2)
    if len(sys.argv) == 3 and sys.argv[1] == "pairs":
        pairs(sys.argv[2])
    elif len(sys.argv) == 3 and sys.argv[1] == "nearpairs":
        SHIFTS = [(1, 0), (0, 1)]
        pairs(sys.argv[2])
    elif len(sys.argv) == 3 and sys.argv[1] == "shifted":
        shifted(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "compare":
        compare(sys.argv[2], sys.argv[3], boolean_operations_merge)
    elif len(sys.argv) == 4 and sys.argv[1] == "comparefontforge":
        compare(sys.argv[2], sys.argv[3], fontforge_merge)
    elif len(sys.argv) == 4 and sys.argv[1] == "directions":
        directions(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 3 and sys.argv[1] == "timing":
        timing(sys.argv[2])
    elif len(sys.argv) == 3 and sys.argv[1] == "copies":
        copies(sys.argv[2])
    elif len(sys.argv) == 3 and sys.argv[1] == "reverse":
        reverse(sys.argv[2])
    else:
        print(__doc__, file=sys.stderr)
        sys.exit(1)
