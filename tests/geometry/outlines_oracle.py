#!/usr/bin/python3
"""Real glyph outlines and fontTools' answers about them, for the path tests and benchmarks.

    outlines_oracle.py oracle OUT   a few hundred DejaVu Sans contours with the sign of their area
                                    (fontTools' AreaPen), leaving out self-intersecting ones, and
                                    the cubic segments of a few hundred Nimbus glyphs with
                                    fontTools' cu2qu conversion of each at the same tolerance
    outlines_oracle.py bench OUT    every contour of the first 600 glyphs of a Nimbus font, the
                                    same walk, transform and area sign through fontTools' pens
                                    timed, and cu2qu timed on all their cubics
    outlines_oracle.py fonts OUT    (fontsbench: the same with cu2qu timed; fontssample: every
                                    16th glyph only) every glyph of TeX Gyre Pagella, Cantarell and Noto Serif in
                                    font units, each contour with its AreaPen area (a quadratic
                                    TrueType contour raised to cubics), and per font and variant
                                    (125 units per em or font units, plain or rotated by 20
                                    degrees) cu2qu's point count and time over its cubics
    outlines_oracle.py extremes OUT every cubic of the Nimbus glyphs rotated by 15 degrees, its
                                    coordinates on the 16.16 grid, with fontTools' calcCubicBounds
    outlines_oracle.py font OUT     the first 3000 glyphs of DejaVu Sans, each with its code, name,
                                    advance and contours (quadratic segments raised to cubics),
                                    and fontTools' font-wide figures over them (BoundsPen, hmtx),
                                    timed
    outlines_oracle.py sans OUT     the first 600 glyphs of Nimbus Sans as in font mode, without
                                    the figures
    outlines_oracle.py kern OUT     the 52 letters of Nimbus Sans as in zones mode (without the
                                    rows), each pair's minimum gap measured band by band as the
                                    editor's kerning zones measure it (numpy), and the kerning
                                    pairs among the letters in the font's AFM file (afmLib)
    outlines_oracle.py kernbench OUT the same, with the gaps' computation timed from the loaded
                                    glyphs (flattening, band extents, the gaps), best of 5
    outlines_oracle.py zones OUT    the 52 letters of Nimbus Sans and of DejaVu Sans as in font
                                    mode, each followed by its ink per pixel row as FreeType
                                    renders it unhinted at 256 pixels per em (python3-freetype)

Coordinates are scaled to the editor's 125 units per em. Lines of OUT:
    contour NAME EXPECTED           EXPECTED: 1 clockwise, 0 counter-clockwise (y up), -1 unknown
    M x y | L x y | Q cx cy x y | C x1 y1 x2 y2 x y | Z
    end
    cubic x0 y0 x1 y1 x2 y2 x3 y3 N p0x p0y ... (cu2qu's spline: N points, on-curve ones implied)
    reference WHAT SECONDS CONTOURS (bench only: best time of one pass of fontTools' pens)
    extreme x0 y0 x1 y1 x2 y2 x3 y3 XMIN YMIN XMAX YMAX (extremes only)
    font NAME UNITS_PER_EM          (fonts only: the contours that follow are this font's; in a
                                    contour line EXPECTED is then AreaPen's area in font units)
    areapen SECONDS CONTOURS        (fontsbench only: best time of AreaPen's sign over the font's
                                    contours as written, in font units)
    variant SCALE DEGREES PIECES POINTS CUBICS SECONDS
                                    (fonts only: cu2qu at TOLERANCE over the font's cubics so
                                    transformed: its quadratic pieces, the points it writes for
                                    them (controls and ends, the on-curve points between two
                                    controls implied), and its best time, 0 when not timed)
    glyph CODE UNICODE NAME ADVANCE (font only: CODE is the lowest Unicode value mapped to the
                                    glyph, or 0x20000 + its index when none is; UNICODE is -1
                                    then; the glyph's contours follow, each ending with "end")
    figure WHAT VALUE               (font only: in font units: captop, xtop, space, top, bottom)
    row Y XMIN XMAX                 (zones only: a pixel row of the glyph before it with any
                                    coverage: its lower edge, y up, and the outer edges of its
                                    first and last inked pixels, in pixels)
    reference statistics SECONDS GLYPHS (font only: best time of fontTools computing the figures)
    gap LEFT RIGHT VALUE            (kern only: codes and the minimum gap, 125-unit em)
    afmkern LEFT RIGHT VALUE        (kern only: the AFM's kerning amount, 125-unit em)
    reference autokern SECONDS PAIRS (kernbench only)
    cu2qu SECONDS CUBICS COMPILED   (bench only: best time of one conversion pass over every cubic;
                                    "reference cu2qu_python" is the same module run as Python)
Exit status 2, with the reason on standard error, when a package is missing.
"""
import sys
import time

EM = 125.0
TOLERANCE = 0.25  # units of the 125-unit em, as the editor's conversion
DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
NIMBUS = [
    "/usr/share/fonts/opentype/urw-base35/NimbusRoman-Regular.otf",
    "/usr/share/fonts/opentype/urw-base35/NimbusSans-Italic.otf",
    "/usr/share/fonts/opentype/urw-base35/C059-Bold.otf",
]


def missing(reason):
    print(reason, file=sys.stderr)
    sys.exit(2)


try:
    from fontTools.ttLib import TTFont
    from fontTools.pens.basePen import BasePen
    from fontTools.pens.areaPen import AreaPen
    from fontTools.cu2qu import curve_to_quadratic
    import fontTools.cu2qu.cu2qu as cu2qu_module
except ImportError as error:
    missing(f"python3-fonttools is not installed ({error}); apt-get install python3-fonttools")


def open_font(path, package):
    try:
        return TTFont(path, lazy=True)
    except (OSError, IOError):
        missing(f"{path} is missing; apt-get install {package}")


class SegmentPen(BasePen):
    """Collects contours as (op, points) lists in scaled coordinates."""

    def __init__(self, glyphset, scale):
        super().__init__(glyphset)
        self.scale = scale
        self.contours = []

    def s(self, p):
        return (p[0] * self.scale, p[1] * self.scale)

    def _moveTo(self, p):
        self.contours.append([("M", [self.s(p)])])

    def _lineTo(self, p):
        self.contours[-1].append(("L", [self.s(p)]))

    def _curveToOne(self, p1, p2, p3):
        self.contours[-1].append(("C", [self.s(p1), self.s(p2), self.s(p3)]))

    def _qCurveToOne(self, p1, p2):
        self.contours[-1].append(("Q", [self.s(p1), self.s(p2)]))

    def _closePath(self):
        self.contours[-1].append(("Z", []))

    def _endPath(self):
        self.contours[-1].append(("E", []))


def flatten(contour, steps=8):
    """The contour as a closed polyline."""
    points = []
    current = None
    for op, pts in contour:
        if op == "M":
            current = pts[0]
            points.append(current)
        elif op == "L":
            current = pts[0]
            points.append(current)
        elif op == "Q":
            (cx, cy), (x, y) = pts
            x0, y0 = current
            for i in range(1, steps + 1):
                t = i / steps
                u = 1 - t
                points.append((u * u * x0 + 2 * u * t * cx + t * t * x, u * u * y0 + 2 * u * t * cy + t * t * y))
            current = pts[1]
        elif op == "C":
            (x1, y1), (x2, y2), (x3, y3) = pts
            x0, y0 = current
            for i in range(1, steps + 1):
                t = i / steps
                u = 1 - t
                points.append((u ** 3 * x0 + 3 * u * u * t * x1 + 3 * u * t * t * x2 + t ** 3 * x3,
                               u ** 3 * y0 + 3 * u * u * t * y1 + 3 * u * t * t * y2 + t ** 3 * y3))
            current = pts[2]
    if len(points) > 1 and points[0] == points[-1]:
        points.pop()
    return points


def cross(o, a, b):
    return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0])


def segments_meet(p, q, r, s):
    d1, d2, d3, d4 = cross(r, s, p), cross(r, s, q), cross(p, q, r), cross(p, q, s)
    if ((d1 > 0) != (d2 > 0) or d1 == 0 or d2 == 0) and ((d3 > 0) != (d4 > 0) or d3 == 0 or d4 == 0):
        # Collinear pieces count only when their extents overlap.
        if d1 == d2 == d3 == d4 == 0:
            return (min(p[0], q[0]) <= max(r[0], s[0]) and min(r[0], s[0]) <= max(p[0], q[0]) and
                    min(p[1], q[1]) <= max(r[1], s[1]) and min(r[1], s[1]) <= max(p[1], q[1]))
        return True
    return False


def self_intersects(contour):
    pts = flatten(contour)
    n = len(pts)
    edges = [(pts[i], pts[(i + 1) % n]) for i in range(n)]
    for i in range(n):
        for j in range(i + 2, n):
            if i == 0 and j == n - 1:
                continue  # neighbours through the closing edge
            if segments_meet(edges[i][0], edges[i][1], edges[j][0], edges[j][1]):
                return True
    return False


def replay(contour, pen):
    for op, pts in contour:
        if op == "M":
            pen.moveTo(pts[0])
        elif op == "L":
            pen.lineTo(pts[0])
        elif op == "C":
            pen.curveTo(*pts)
        elif op == "Q":
            pen.qCurveTo(*pts)
        elif op == "Z":
            pen.closePath()
        else:
            pen.endPath()


def contour_area(glyphset, contour):
    pen = AreaPen(glyphset)
    replay(contour, pen)
    return pen.value


def write_contour(out, name, expected, contour):
    out.write(f"contour {name} {expected}\n")
    for op, pts in contour:
        if op in "EZ":
            out.write("Z\n" if op == "Z" else "")
            continue
        out.write(op + "".join(f" {x:.6f} {y:.6f}" for x, y in pts) + "\n")
    out.write("end\n")


def glyph_contours(font, name, scale):
    glyphset = font.getGlyphSet()
    pen = SegmentPen(glyphset, scale)
    glyphset[name].draw(pen)
    return glyphset, pen.contours


def cmap_glyphs(font, first, last):
    cmap = font.getBestCmap()
    return [cmap[c] for c in range(first, last + 1) if c in cmap]


def oracle(out):
    font = open_font(DEJAVU, "fonts-dejavu-core")
    scale = EM / font["head"].unitsPerEm
    names = cmap_glyphs(font, 0x21, 0x17F) + cmap_glyphs(font, 0x391, 0x3C9)
    for name in names:
        glyphset, contours = glyph_contours(font, name, scale)
        for i, contour in enumerate(contours):
            if contour[-1][0] != "Z" or len(contour) < 3:
                continue
            area = contour_area(glyphset, contour)
            if abs(area) < 1e-3 or self_intersects(contour):
                continue
            write_contour(out, f"{name}#{i}", 1 if area < 0 else 0, contour)

    for path in NIMBUS:
        font = open_font(path, "fonts-urw-base35")
        scale = EM / font["head"].unitsPerEm
        for name in cmap_glyphs(font, 0x21, 0x7E) + cmap_glyphs(font, 0xC0, 0xFF):
            _, contours = glyph_contours(font, name, scale)
            for contour in contours:
                current = None
                for op, pts in contour:
                    if op == "C":
                        curve = [current] + pts
                        spline = curve_to_quadratic(curve, TOLERANCE)
                        out.write("cubic" + "".join(f" {x:.6f} {y:.6f}" for x, y in curve) +
                                  f" {len(spline)}" + "".join(f" {x:.6f} {y:.6f}" for x, y in spline) + "\n")
                    if pts:
                        current = pts[-1]


class CountingPen:
    """The least a walk does: one call per segment."""

    def __init__(self):
        self.calls = 0

    def moveTo(self, p):
        self.calls += 1

    def lineTo(self, p):
        self.calls += 1

    def curveTo(self, *points):
        self.calls += 1

    def qCurveTo(self, *points):
        self.calls += 1

    def closePath(self):
        self.calls += 1

    def endPath(self):
        self.calls += 1


def best_time(work, repeats=5):
    best = None
    for _ in range(repeats):
        start = time.perf_counter()
        work()
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def bench(out):
    from fontTools.pens.recordingPen import RecordingPen
    from fontTools.pens.transformPen import TransformPen

    font = open_font(NIMBUS[0], "fonts-urw-base35")
    scale = EM / font["head"].unitsPerEm
    names = [n for n in font.getGlyphOrder() if n != ".notdef"][:600]
    contours = []
    cubics = []
    for name in names:
        glyphset, glyph_contours_ = glyph_contours(font, name, scale)
        for i, contour in enumerate(glyph_contours_):
            write_contour(out, f"{name}#{i}", -1, contour)
            contours.append(contour)
            current = None
            for op, pts in contour:
                if op == "C":
                    cubics.append([current] + pts)
                if pts:
                    current = pts[-1]

    # The same passes over the same contours through fontTools' pens: a walk, a transform
    # (rotation by 90 degrees) and the sign of the area.
    def walk():
        pen = CountingPen()
        for contour in contours:
            replay(contour, pen)

    def transform():
        for contour in contours:
            replay(contour, TransformPen(RecordingPen(), (0, 1, -1, 0, 0, 0)))

    def direction():
        for contour in contours:
            pen = AreaPen(glyphset)
            replay(contour, pen)
            _ = pen.value < 0

    def convert():
        for curve in cubics:
            curve_to_quadratic(curve, TOLERANCE)

    out.write(f"reference walk {best_time(walk):.6f} {len(contours)}\n")
    out.write(f"reference transform {best_time(transform):.6f} {len(contours)}\n")
    out.write(f"reference direction {best_time(direction):.6f} {len(contours)}\n")
    out.write(f"cu2qu {best_time(convert):.6f} {len(cubics)} {1 if cu2qu_module.COMPILED else 0}\n")
    # The same module run as plain Python, for scale.
    import importlib.util
    source = cu2qu_module.__file__.rsplit("/", 1)[0] + "/cu2qu.py"
    located = importlib.util.spec_from_file_location("fontTools.cu2qu.cu2qu_python", source)
    python_module = importlib.util.module_from_spec(located)
    located.loader.exec_module(python_module)

    def convert_python():
        for curve in cubics:
            python_module.curve_to_quadratic(curve, TOLERANCE)

    out.write(f"reference cu2qu_python {best_time(convert_python, 2):.6f} {len(cubics)}\n")
    for curve in cubics:
        spline = curve_to_quadratic(curve, TOLERANCE)
        out.write("cubic" + "".join(f" {x:.6f} {y:.6f}" for x, y in curve) +
                  f" {len(spline)}" + "".join(f" {x:.6f} {y:.6f}" for x, y in spline) + "\n")


FONTS = [
    ("pagella", "/usr/share/texmf/fonts/opentype/public/tex-gyre/texgyrepagella-regular.otf", "fonts-texgyre"),
    ("cantarell", "/usr/share/fonts/opentype/cantarell/Cantarell-Regular.otf", "fonts-cantarell"),
    ("notoserif", "/usr/share/fonts/truetype/noto/NotoSerif-Regular.ttf", "fonts-noto-core"),
]
ROTATION = 20.0


def raised(contour):
    """The contour with every quadratic raised to the equal cubic, as the editor holds it."""
    result = []
    current = None
    for op, pts in contour:
        if op == "Q":
            (cx, cy), (x, y) = pts
            x0, y0 = current
            c1 = (x0 + 2 * (cx - x0) / 3, y0 + 2 * (cy - y0) / 3)
            c2 = (x + 2 * (cx - x) / 3, y + 2 * (cy - y) / 3)
            result.append(("C", [c1, c2, (x, y)]))
        else:
            result.append((op, pts))
        if pts:
            current = pts[-1]
    return result


def fonts(out, timed=False, stride=1):
    import math

    for name, path, package in FONTS:
        font = open_font(path, package)
        upm = font["head"].unitsPerEm
        out.write(f"font {name} {upm}\n")
        glyphset = font.getGlyphSet()
        cubics = []
        held = []
        for glyph in font.getGlyphOrder()[::stride]:
            _, contours = glyph_contours(font, glyph, 1.0)
            for i, contour in enumerate(contours):
                if contour[-1][0] != "Z" or len(contour) < 3:
                    continue
                area = contour_area(glyphset, contour)
                contour = raised(contour)
                write_contour(out, f"{glyph}#{i}", f"{area:.6f}", contour)
                held.append(contour)
                current = None
                for op, pts in contour:
                    if op == "C":
                        cubics.append([current] + pts)
                    if pts:
                        current = pts[-1]
        if timed:
            def direction():
                for contour in held:
                    pen = AreaPen(glyphset)
                    replay(contour, pen)
                    _ = pen.value < 0

            out.write(f"areapen {best_time(direction, 3):.6f} {len(held)}\n")
        for scale in (125.0 / upm, 1.0):
            for degrees in (0.0, ROTATION):
                angle = math.radians(degrees)
                c, s = math.cos(angle) * scale, math.sin(angle) * scale
                moved = [[(x * c - y * s, x * s + y * c) for x, y in curve] for curve in cubics]

                def convert():
                    for curve in moved:
                        curve_to_quadratic(curve, TOLERANCE)

                seconds = best_time(convert, 3) if timed else 0.0
                # A spline of n pieces: start, n controls, end.
                pieces = sum(len(curve_to_quadratic(curve, TOLERANCE)) - 2 for curve in moved)
                out.write(f"variant {scale:.9f} {degrees:g} {pieces} {pieces + len(moved)} {len(moved)} {seconds:.6f}\n")


def extremes(out):
    import math
    from fontTools.misc.bezierTools import calcCubicBounds

    angle = math.radians(15)
    c, s = math.cos(angle), math.sin(angle)

    def grid(p):
        # Rotated, then put on the 16.16 grid so that both sides see the same segment.
        x, y = p[0] * c - p[1] * s, p[0] * s + p[1] * c
        return (math.floor(x * 65536) / 65536, math.floor(y * 65536) / 65536)

    for path in NIMBUS:
        font = open_font(path, "fonts-urw-base35")
        scale = EM / font["head"].unitsPerEm
        for name in cmap_glyphs(font, 0x21, 0x7E) + cmap_glyphs(font, 0xC0, 0xFF):
            _, contours = glyph_contours(font, name, scale)
            for contour in contours:
                current = None
                for op, pts in contour:
                    if op == "C":
                        curve = [grid(p) for p in [current] + pts]
                        bounds = calcCubicBounds(*curve)
                        out.write("extreme" + "".join(f" {x:.10f} {y:.10f}" for x, y in curve) +
                                  "".join(f" {v:.10f}" for v in bounds) + "\n")
                    if pts:
                        current = pts[-1]


class CubicSegmentPen(SegmentPen):
    """SegmentPen with every quadratic segment raised to the cubic of the same curve."""

    def _qCurveToOne(self, p1, p2):
        p0 = self._getCurrentPoint()
        c1 = (p0[0] + 2.0 / 3.0 * (p1[0] - p0[0]), p0[1] + 2.0 / 3.0 * (p1[1] - p0[1]))
        c2 = (p2[0] + 2.0 / 3.0 * (p1[0] - p2[0]), p2[1] + 2.0 / 3.0 * (p1[1] - p2[1]))
        self.contours[-1].append(("C", [self.s(c1), self.s(c2), self.s(p2)]))


FONT_GLYPHS = 3000


def font_figures(glyphset, names, codes, hmtx):
    """The font-wide figures the editor computes, as fontTools gives them, in font units."""
    from fontTools.pens.boundsPen import BoundsPen
    top = bottom = 0
    cap_top = x_top = None
    space = 0
    for name in names:
        pen = BoundsPen(glyphset)
        glyphset[name].draw(pen)
        if pen.bounds is not None:
            top = max(top, pen.bounds[3])
            bottom = min(bottom, pen.bounds[1])
            if codes[name] == 0x48:
                cap_top = pen.bounds[3]
            if codes[name] == 0x78:
                x_top = pen.bounds[3]
        if codes[name] == 0x20:
            space = hmtx[name][0]
    return {"captop": cap_top, "xtop": x_top, "space": space, "top": top, "bottom": bottom}


def font_glyphs(out, path=DEJAVU, package="fonts-dejavu-core", count=None, figures=True):
    font = open_font(path, package)
    scale = EM / font["head"].unitsPerEm
    names = font.getGlyphOrder()[:count or FONT_GLYPHS]
    unicodes = {}
    for code, name in font.getBestCmap().items():
        if name not in unicodes or code < unicodes[name]:
            unicodes[name] = code
    codes = {name: unicodes.get(name, 0x20000 + i) for i, name in enumerate(names)}
    glyphset = font.getGlyphSet()
    hmtx = font["hmtx"]
    for name in names:
        out.write(f"glyph {codes[name]} {unicodes.get(name, -1)} {name} {hmtx[name][0] * scale:.6f}\n")
        pen = CubicSegmentPen(glyphset, scale)
        glyphset[name].draw(pen)
        for i, contour in enumerate(pen.contours):
            write_contour(out, f"{name}#{i}", -1, contour)
    if not figures:
        return
    for what, value in font_figures(glyphset, names, codes, hmtx).items():
        out.write(f"figure {what} {value if value is not None else 'none'}\n")
    out.write(f"reference statistics {best_time(lambda: font_figures(glyphset, names, codes, hmtx), 3):.6f} "
              f"{len(names)}\n")


NIMBUS_SANS = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf"
ZONE_PIXELS = 256  # pixels per em: four pixel rows to a band of 125/64 units


def zones(out):
    """The 52 letters of Nimbus Sans and DejaVu Sans with the ink of each pixel row, unhinted."""
    try:
        import freetype
    except ImportError as error:
        missing(f"python3-freetype is not installed ({error}); apt-get install python3-freetype")
    for path, package in ((NIMBUS_SANS, "fonts-urw-base35"), (DEJAVU, "fonts-dejavu-core")):
        font = open_font(path, package)
        scale = EM / font["head"].unitsPerEm
        glyphset = font.getGlyphSet()
        cmap = font.getBestCmap()
        hmtx = font["hmtx"]
        face = freetype.Face(path)
        face.set_pixel_sizes(0, ZONE_PIXELS)
        out.write(f"font {path} {ZONE_PIXELS}\n")
        for code in list(range(0x41, 0x5B)) + list(range(0x61, 0x7B)):
            name = cmap[code]
            out.write(f"glyph {code} -1 {name} {hmtx[name][0] * scale:.6f}\n")
            pen = CubicSegmentPen(glyphset, scale)
            glyphset[name].draw(pen)
            for i, contour in enumerate(pen.contours):
                write_contour(out, f"{name}#{i}", -1, contour)
            face.load_char(chr(code), freetype.FT_LOAD_NO_HINTING | freetype.FT_LOAD_RENDER)
            slot = face.glyph
            bitmap = slot.bitmap
            buffer, pitch, width = bitmap.buffer, bitmap.pitch, bitmap.width  # each read copies
            for r in range(bitmap.rows):
                row = buffer[r * pitch:r * pitch + width]
                inked = [x for x, coverage in enumerate(row) if coverage > 0]
                if inked:
                    # The row's lower edge (y up) and the outer edges of its first and last inked pixels.
                    out.write(f"row {slot.bitmap_top - r - 1} {slot.bitmap_left + inked[0]} "
                              f"{slot.bitmap_left + inked[-1] + 1}\n")


NIMBUS_SANS_AFM = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.afm"
KERN_BAND = 125.0 / 64  # the editor's band height in units of the 125-unit em
KERN_STEPS = 16         # straight pieces per curve


def kern_band(v):
    """The band of a coordinate: truncated, one lower for a negative value."""
    return int(v / KERN_BAND) - (1 if v < 0 else 0)


def kern_zone(contours, width):
    """A glyph's band extents as the editor records them: each segment's ends in their bands and
    its crossings of the band boundaries in the bands on both sides."""
    bands = {}

    def record(x, b):
        lo, hi = bands.get(b, (x, x))
        bands[b] = (min(lo, x), max(hi, x))

    for contour in contours:
        points = flatten(contour, KERN_STEPS)
        if not points:
            continue
        record(points[0][0], kern_band(points[0][1]))
        for (x1, y1), (x2, y2) in zip(points, points[1:] + points[:1]):
            b1, b2 = kern_band(y1), kern_band(y2)
            record(x2, b2)
            record(x1, b1)
            for k in range(min(b1, b2) + 1, max(b1, b2) + 1):
                y = k * KERN_BAND
                x = x1 + (x2 - x1) * (y - y1) / (y2 - y1)
                record(x, k - 1)
                record(x, k)
    return bands, width


def kern_gaps(np, zones):
    """Every pair's minimum gap by the kerning zones' rule: over the bands both zones span, the
    left width less the left band's right edge plus the right band's left edge, an empty band
    taking the zone's far extreme."""
    first = min(min(b) for b, _ in zones)
    last = max(max(b) for b, _ in zones)
    n, g = len(zones), last - first + 1
    inked = np.zeros((n, g), bool)
    spans = np.zeros((n, g), bool)
    bmin = np.zeros((n, g))
    bmax = np.zeros((n, g))
    zmin, zmax, widths = np.zeros(n), np.zeros(n), np.zeros(n)
    for i, (bands, width) in enumerate(zones):
        keys = sorted(bands)
        spans[i, keys[0] - first:keys[-1] - first + 1] = True
        for b in keys:
            inked[i, b - first] = True
            bmin[i, b - first], bmax[i, b - first] = bands[b]
        zmin[i] = min(lo for lo, _ in bands.values())
        zmax[i] = max(hi for _, hi in bands.values())
        widths[i] = width
    left = np.where(inked, widths[:, None] - bmax, (widths - zmin)[:, None])
    right = np.where(inked, bmin, zmax[:, None])
    both = spans[:, None, :] & spans[None, :, :]
    gaps = np.where(both, left[:, None, :] + right[None, :, :], np.inf).min(axis=2)
    start = widths[:, None] - zmin[:, None] + zmin[None, :]
    apart = widths[:, None] - zmax[:, None] + zmax[None, :]
    gaps = np.minimum(gaps, start)
    return np.where(both.any(axis=2), gaps, np.minimum(gaps, apart))


def kern_pairs(out, timed=False):
    try:
        import numpy as np
        from fontTools import afmLib
    except ImportError as error:
        missing(f"numpy or fontTools' afmLib is missing ({error}); apt-get install python3-numpy python3-fonttools")
    font = open_font(NIMBUS_SANS, "fonts-urw-base35")
    try:
        afm = afmLib.AFM(NIMBUS_SANS_AFM)
    except (OSError, IOError):
        missing(f"{NIMBUS_SANS_AFM} is missing; apt-get install fonts-urw-base35")
    scale = EM / font["head"].unitsPerEm
    glyphset = font.getGlyphSet()
    cmap = font.getBestCmap()
    hmtx = font["hmtx"]
    codes = list(range(0x41, 0x5B)) + list(range(0x61, 0x7B))
    glyphs = []
    for code in codes:
        name = cmap[code]
        out.write(f"glyph {code} -1 {name} {hmtx[name][0] * scale:.6f}\n")
        pen = CubicSegmentPen(glyphset, scale)
        glyphset[name].draw(pen)
        for i, contour in enumerate(pen.contours):
            write_contour(out, f"{name}#{i}", -1, contour)
        glyphs.append((pen.contours, hmtx[name][0] * scale))

    def job():
        return kern_gaps(np, [kern_zone(contours, width) for contours, width in glyphs])

    gaps = job()
    for i, left in enumerate(codes):
        for j, right in enumerate(codes):
            out.write(f"gap {left} {right} {gaps[i, j]:.6f}\n")
    names = {cmap[code]: code for code in codes}
    for (left, right), amount in afm._kerning.items():
        if left in names and right in names:
            out.write(f"afmkern {names[left]} {names[right]} {amount * scale:.6f}\n")
    if timed:
        out.write(f"reference autokern {best_time(job):.6f} {len(codes) ** 2}\n")


def main():
    modes = {"oracle": oracle, "bench": bench, "extremes": extremes, "fonts": fonts,
             "fontsbench": lambda out: fonts(out, True), "fontssample": lambda out: fonts(out, False, 16),
             "font": font_glyphs, "zones": zones, "kern": kern_pairs,
             "kernbench": lambda out: kern_pairs(out, True),
             "sans": lambda out: font_glyphs(out, NIMBUS_SANS, "fonts-urw-base35", 600, False)}
    if len(sys.argv) != 3 or sys.argv[1] not in modes:
        print(__doc__, file=sys.stderr)
        return 1
    with open(sys.argv[2], "w") as out:
        modes[sys.argv[1]](out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
