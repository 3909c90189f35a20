#!/usr/bin/python3
"""Glyphs for the offset, stroke, flat-pen and refit tests, and GEOS's and numpy's answers on them.

    stroke_oracle.py glyphs OUT        every glyph of NimbusSans-Regular, scaled to the editor's
                                       125-unit em: "glyph NAME", its contours, "end"
    stroke_oracle.py compare KIND IN OUT
                                       IN holds our results in the same form; each is flattened
                                       like the source and rasterised at 250 pixels per em
                                       (fontTools' FreeTypePen, nonzero) beside GEOS's answer
                                       (python3-shapely) for the source glyph:
        stroke          each contour flattened, as a LineString buffered by 10 units (round caps
                        and joins, resolution 32), unioned
        grow, shrink    the glyph's polygon (rings combined even-odd) buffered by +10 / -10 with
                        mitred joins (limit 10); growround, shrinkround with round joins; a number
                        after the word sets another distance (shrink20, shrink20round)
        penA            (A in degrees) the union of the convex hulls of the nib (20 by 4 units,
                        the 20 along A) at consecutive points of each contour flattened every 2
                        units
    stroke_oracle.py glyphs pagella OUT   (and timing pagella OUT) TeX Gyre Pagella instead;
                                       termes (TeX Gyre Termes) likewise, also for compare
    stroke_oracle.py timing OUT        FontForge's stroke of every glyph (python3-fontforge),
                                       timed: circular 20 with round caps and joins, and
                                       calligraphic 20 by 4 at 0, 30, 45 and 90 degrees
    stroke_oracle.py spread IN OUT     IN holds refitted glyphs: for each, the largest distance
                                       from dense samples of the result to the source's and back
                                       (numpy), in the editor's units

Sizes are units of the 1000-unit em (the editor's 125 units: 10 units are 1.25 here). Curves, the
source's and our results', are flattened at about one point per unit of length. The glyph helpers
are overlap_oracle.py's. Lines of OUT:
    diff NAME REFERENCE OURS DIFFERING   pixels filled by GEOS's answer, by ours, and pixels
                                         whose coverage differs across one half
    spread NAME DISTANCE                 (spread only)
    reference KIND SECONDS GLYPHS        GEOS's time over the glyphs (timing: FontForge's,
                                         KIND fontforge_circular or fontforge_calligraphicA)
Exit status 2, with the reason on standard error, when a package is missing.
"""
import math
import sys
import time

import overlap_oracle as shared
from overlap_oracle import missing, write_value

EM = 125.0
UNIT = EM / 1000.0
shared.FONTS.setdefault("termes", ("/usr/share/texmf/fonts/opentype/public/tex-gyre/texgyretermes-regular.otf",
                                   "fonts-texgyre"))
FONTS = {name: shared.FONTS[name] for name in ("nimbus", "pagella", "termes")}


def read_glyphs(path):
    return {key[0]: value for key, value in shared.read_values(path, "glyph").items()}


def contours(value, step):
    """Each contour as a list of points, curves flattened every `step` units of length (at least
    one piece a curve); and whether it is closed."""
    out = []
    points, closed = None, False
    for op, pts in value:
        if op == "moveTo":
            if points:
                out.append((points, closed))
            points, closed = [pts[0]], False
        elif op == "lineTo":
            points.append(pts[0])
        elif op == "curveTo":
            p0 = points[-1]
            (x1, y1), (x2, y2), (x3, y3) = pts
            length = math.dist(p0, pts[0]) + math.dist(pts[0], pts[1]) + math.dist(pts[1], pts[2])
            n = max(1, int(math.ceil(length / step)))
            for i in range(1, n + 1):
                t = i / n
                u = 1 - t
                points.append((u ** 3 * p0[0] + 3 * t * u * u * x1 + 3 * t * t * u * x2 + t ** 3 * x3,
                               u ** 3 * p0[1] + 3 * t * u * u * y1 + 3 * t * t * u * y2 + t ** 3 * y3))
        elif op in ("closePath", "endPath"):
            closed = op == "closePath"
    if points:
        out.append((points, closed))
    return out


def shapely_modules():
    try:
        from shapely.geometry import LineString, Polygon, MultiPoint
        from shapely.ops import unary_union
    except ImportError as error:
        missing(f"python3-shapely is not installed ({error}); apt-get install python3-shapely")
    return LineString, Polygon, MultiPoint, unary_union


def reference(kind, value):
    LineString, Polygon, MultiPoint, unary_union = shapely_modules()
    if kind == "stroke":
        pieces = []
        for points, closed in contours(value, UNIT):
            if closed and points[-1] != points[0]:
                points = points + [points[0]]
            if len(points) < 2:
                continue
            pieces.append(LineString(points).buffer(10 * UNIT, resolution=32, cap_style=1, join_style=1))
        return unary_union(pieces)
    if kind.startswith("pen"):
        angle = math.radians(float(kind[3:]))
        a = (10 * UNIT * math.cos(angle), 10 * UNIT * math.sin(angle))
        c = (2 * UNIT * math.sin(angle), -2 * UNIT * math.cos(angle))
        nib = [(a[0] + c[0], a[1] + c[1]), (a[0] - c[0], a[1] - c[1]), (-a[0] - c[0], -a[1] - c[1]),
               (-a[0] + c[0], -a[1] + c[1])]
        hulls = []
        for points, closed in contours(value, 2 * UNIT):
            if closed and points[-1] != points[0]:
                points = points + [points[0]]
            for p, q in zip(points, points[1:] if len(points) > 1 else points):
                corners = [(p[0] + dx, p[1] + dy) for dx, dy in nib] + [(q[0] + dx, q[1] + dy) for dx, dy in nib]
                hulls.append(MultiPoint(corners).convex_hull)
        return unary_union(hulls)
    shape = None
    for points, closed in contours(value, UNIT):
        if len(points) < 3:
            continue
        ring = Polygon(points).buffer(0)
        shape = ring if shape is None else shape.symmetric_difference(ring)
    if shape is None:
        return Polygon()
    amount = "".join(c for c in kind if c.isdigit())
    distance = (int(amount) if amount else 10) * UNIT
    if kind.startswith("shrink"):
        distance = -distance
    if kind.endswith("round"):
        return shape.buffer(distance, resolution=32, join_style=1)
    return shape.buffer(distance, join_style=2, mitre_limit=10)


def geometry_value(geometry):
    """The polygons' rings as a recording (FreeType takes at most 32767 points an outline)."""
    geometry = geometry.simplify(0.01 * UNIT, preserve_topology=True)
    polygons = getattr(geometry, "geoms", [geometry])
    value = []
    for polygon in polygons:
        if polygon.is_empty or polygon.geom_type != "Polygon":
            continue
        for ring in [polygon.exterior] + list(polygon.interiors):
            coords = list(ring.coords)[:-1]
            if len(coords) < 3:
                continue
            value.append(("moveTo", [coords[0]]))
            for p in coords[1:]:
                value.append(("lineTo", [p]))
            value.append(("closePath", []))
    return value


def bounds(values):
    xs, ys = [], []
    for value in values:
        for _, pts in value:
            for x, y in pts:
                xs.append(x)
                ys.append(y)
    if not xs:
        return 0, 0, 1, 1
    return min(xs), min(ys), max(xs), max(ys)


def flattened(value):
    """value with its curves flattened like the source, at about one point per unit of length
    (coarser where FreeType's 32,767 points an outline would not hold them)."""
    step = UNIT
    while True:
        pieces = contours(value, step)
        if sum(len(points) for points, _ in pieces) < 30000:
            break
        step *= 2
    out = []
    for points, closed in pieces:
        out.append(("moveTo", [points[0]]))
        out.extend(("lineTo", [p]) for p in points[1:])
        out.append(("closePath" if closed else "endPath", []))
    return out


def rasters(values):
    x0, y0, x1, y1 = bounds(values)
    # A margin of 4 pixels; offsets off the quarter-pixel grid keep edge coverage away from one half.
    dx, dy = -2 * x0 + 4.13, -2 * y0 + 4.31
    width, height = int(2 * (x1 - x0)) + 10, int(2 * (y1 - y0)) + 10
    return [shared.raster(value, False, width, height, dx, dy) for value in values]


def compare(kind, in_path, out_path):
    try:
        import freetype  # noqa: F401
        import numpy  # noqa: F401
    except ImportError as error:
        missing(f"python3-freetype or python3-numpy is not installed ({error})")
    shapely_modules()
    font = shared.load_font()
    glyphset = font.getGlyphSet()
    scale = EM / font["head"].unitsPerEm
    ours = read_glyphs(in_path)
    spent = 0.0
    with open(out_path, "w") as out:
        for name, result in ours.items():
            source = shared.glyph_contours(glyphset, name, scale)
            start = time.perf_counter()
            theirs = reference(kind, source)
            spent += time.perf_counter() - start
            # Both sides go to FreeType as polygons of the same density: FreeType's own flattening
            # of our cubics (chords within about a sixteenth of a pixel) would shift every curved
            # edge inwards and flip pixels that the geometry does not.
            ref, mine = rasters([geometry_value(theirs), flattened(result)])
            filled_ref, filled_ours = int((ref >= 0.5).sum()), int((mine >= 0.5).sum())
            out.write("diff %s %d %d %d\n" % (name, filled_ref, filled_ours, int(((ref >= 0.5) != (mine >= 0.5)).sum())))
        out.write("reference %s %.6f %d\n" % (kind, spent, len(ours)))


def samples(value, numpy, step):
    """Points every `step` units along each contour, its straight edges and closing edge too."""
    pts = []
    for points, closed in contours(value, step):
        if closed and len(points) > 1:
            points = points + [points[0]]
        pts.append(points[0])
        for (x0, y0), (x1, y1) in zip(points, points[1:]):
            n = max(1, int(math.ceil(math.dist((x0, y0), (x1, y1)) / step)))
            pts.extend((x0 + (x1 - x0) * i / n, y0 + (y1 - y0) * i / n) for i in range(1, n + 1))
    return numpy.array(pts) if pts else numpy.zeros((0, 2))


def nearest(a, b, numpy):
    """For each point of a, the distance to the nearest point of b, in blocks."""
    best = numpy.zeros(len(a))
    for i in range(0, len(a), 512):
        block = a[i:i + 512]
        d = ((block[:, None, :] - b[None, :, :]) ** 2).sum(axis=2)
        best[i:i + 512] = numpy.sqrt(d.min(axis=1))
    return best


def spread(in_path, out_path):
    try:
        import numpy
    except ImportError as error:
        missing(f"python3-numpy is not installed ({error})")
    font = shared.load_font()
    glyphset = font.getGlyphSet()
    scale = EM / font["head"].unitsPerEm
    with open(out_path, "w") as out:
        for name, result in read_glyphs(in_path).items():
            source = shared.glyph_contours(glyphset, name, scale)
            # Every unit of one against every eighth of a unit of the other, both ways.
            a, b = samples(result, numpy, 1.0), samples(source, numpy, 0.125)
            a2, b2 = samples(result, numpy, 0.125), samples(source, numpy, 1.0)
            if len(a) == 0 or len(b) == 0:
                out.write("spread %s %r\n" % (name, 0.0 if len(a) == len(b) else 1e9))
                continue
            worst = max(nearest(a, b, numpy).max(), nearest(b2, a2, numpy).max())
            out.write("spread %s %r\n" % (name, float(worst)))


def glyphs(out_path):
    font = shared.load_font()
    glyphset = font.getGlyphSet()
    scale = EM / font["head"].unitsPerEm
    with open(out_path, "w") as out:
        for name in font.getGlyphOrder():
            value = shared.glyph_contours(glyphset, name, scale)
            if not any(op == "moveTo" for op, _ in value):
                continue
            out.write(f"glyph {name}\n")
            write_value(out, value)
            out.write("end\n")


def timing(out_path):
    """FontForge's stroke of every glyph, timed: circular 20 with round caps and joins, and
    calligraphic 20 by 4 at 0, 30, 45 and 90 degrees."""
    try:
        import fontforge
    except ImportError as error:
        missing(f"python3-fontforge is not installed ({error}); apt-get install python3-fontforge")
    path, _ = FONTS[shared.FONT]
    kinds = [("circular", ("circular", 20, "round", "round"))]
    kinds += [("calligraphic%d" % a, ("calligraphic", 20, 4, a)) for a in (0, 30, 45, 90)]
    with open(out_path, "w") as out:
        for label, arguments in kinds:
            font = fontforge.open(path)
            spent, count = 0.0, 0
            for glyph in font.glyphs():
                if glyph.foreground.isEmpty():
                    continue
                start = time.perf_counter()
                glyph.stroke(*arguments)
                spent += time.perf_counter() - start
                count += 1
            font.close()
            out.write("reference fontforge_%s %.6f %d\n" % (label, spent, count))


def main(argv):
    if len(argv) > 2 and argv[2] in FONTS:
        shared.FONT = argv[2]
        argv = argv[:2] + argv[3:]
    if len(argv) == 3 and argv[1] == "glyphs":
        glyphs(argv[2])
    elif len(argv) == 3 and argv[1] == "timing":
        timing(argv[2])
    elif len(argv) == 5 and argv[1] == "compare":
        compare(argv[2], argv[3], argv[4])
    elif len(argv) == 4 and argv[1] == "spread":
        spread(argv[2], argv[3])
    else:
        missing("usage: stroke_oracle.py glyphs OUT | compare KIND IN OUT | spread IN OUT")


if __name__ == "__main__":
    main(sys.argv)
