#!/usr/bin/python3
"""Hand-drawn strokes for the short-integer fitter, and numpy's distances of its results.

    fitter_oracle.py samples OUT   every contour of glyphs of NimbusSans-Regular at the
                                   editor's 125-unit em in eighths of a unit (the stroke tool's
                                   ring units: one unit of the 1000-unit em), flattened and
                                   resampled every 4 ring units: one line "S NAME x y x y ..." per
                                   contour, the first point repeated at the end. The glyphs: those
                                   of U+0021 to U+017F, every 8th of the others and the ones named
                                   in REGRESSIONS; with FONTDESK_ORACLE_FULL set, every glyph of
                                   the font (about three times the work); with
                                   FONTDESK_ORACLE_SAMPLE set, every 40th of the first set only.
    fitter_oracle.py check IN OUT  IN holds, per contour, its "S" line followed by the fitted
                                   contour "R x0 y0 c1x c1y c2x c2y x1 y1 ..." (each segment's
                                   controls and end; closed contours end at their start). OUT:
        contour NAME P99 LARGEST NODES SAMPLES   per contour, the 99th percentile and the
                                   largest of the distances from every sample to the fitted
                                   curve and from dense points of the curve to the sampled
                                   polyline (scipy's k-d tree over both resampled every half
                                   unit), in ring units
        total P99 LARGEST NODES SAMPLES          over every contour
Exit status 2, with the reason on standard error, when a package is missing.
"""
import math
import os
import sys

NIMBUS = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf"
# Closed contours that start partway along a side (uniEFC7) or on a corner (afii10050).
REGRESSIONS = ["uniEFC7", "afii10050"]


def missing(reason):
    print(reason, file=sys.stderr)
    sys.exit(2)


def flatten(value):
    """Contours of a recording as polylines (closed ones end at their start)."""
    contours, current, start = [], [], None
    for op, pts in value:
        if op == "moveTo":
            current, start = [pts[0]], pts[0]
        elif op == "lineTo":
            current.append(pts[0])
        elif op == "curveTo":
            p0 = current[-1]
            (x1, y1), (x2, y2), (x3, y3) = pts
            n = max(8, int(math.hypot(x3 - p0[0], y3 - p0[1]) / 2) + 8)
            for i in range(1, n + 1):
                t = i / n
                u = 1 - t
                current.append((u * u * u * p0[0] + 3 * t * u * u * x1 + 3 * t * t * u * x2 + t * t * t * x3,
                                u * u * u * p0[1] + 3 * t * u * u * y1 + 3 * t * t * u * y2 + t * t * t * y3))
        elif op == "qCurveTo":
            p0 = current[-1]
            (x1, y1), (x2, y2) = pts[-2], pts[-1]
            for i in range(1, 17):
                t = i / 16
                u = 1 - t
                current.append((u * u * p0[0] + 2 * t * u * x1 + t * t * x2, u * u * p0[1] + 2 * t * u * y1 + t * t * y2))
        elif op in ("closePath", "endPath"):
            if current:
                if op == "closePath" and current[-1] != start:
                    current.append(start)
                contours.append(current)
            current = []
    return contours


def resample(polyline, step):
    out = [polyline[0]]
    carried = 0.0
    for (x0, y0), (x1, y1) in zip(polyline, polyline[1:]):
        length = math.hypot(x1 - x0, y1 - y0)
        position = step - carried
        while position <= length:
            t = position / length
            out.append((x0 + (x1 - x0) * t, y0 + (y1 - y0) * t))
            position += step
        carried = (carried + length) % step if length > 0 else carried
    if out[-1] != polyline[-1]:
        out.append(polyline[-1])
    return out


def samples(path):
    try:
        from fontTools.ttLib import TTFont
        from fontTools.pens.recordingPen import RecordingPen
    except ImportError as error:
        missing(f"python3-fonttools is not installed ({error}); apt-get install python3-fonttools")
    try:
        font = TTFont(NIMBUS)
    except (OSError, IOError):
        missing(f"{NIMBUS} is missing; apt-get install fonts-urw-base35")
    glyphset = font.getGlyphSet()
    cmap = font.getBestCmap()
    names = sorted({cmap[c] for c in cmap if 0x20 < c < 0x180})
    if os.environ.get("FONTDESK_ORACLE_SAMPLE"):
        names = names[::40]
    elif os.environ.get("FONTDESK_ORACLE_FULL"):
        names = sorted(font.getGlyphOrder())
    else:
        chosen = set(names)
        others = [n for n in sorted(font.getGlyphOrder()) if n not in chosen]
        names = sorted(chosen | set(others[::8]) | (set(REGRESSIONS) & set(others)))
    with open(path, "w") as out:
        for name in names:
            pen = RecordingPen()
            glyphset[name].draw(pen)
            for contour in flatten(pen.value):
                points = [(round(x), round(y)) for x, y in resample(contour, 4.0)]
                points[-1] = points[0]
                if len(points) < 4:
                    continue
                out.write("S %s %s\n" % (name, " ".join("%d %d" % p for p in points)))


def check(source, path):
    try:
        import numpy as np
    except ImportError as error:
        missing(f"python3-numpy is not installed ({error}); apt-get install python3-numpy")

    try:
        from scipy.spatial import cKDTree
    except ImportError as error:
        missing(f"python3-scipy is not installed ({error}); apt-get install python3-scipy")

    def densify(polyline, spacing=0.5):
        """The polyline with points at most spacing apart (its own points kept)."""
        a, b = polyline[:-1], polyline[1:]
        counts = np.maximum(np.ceil(np.hypot(*(b - a).T) / spacing).astype(int), 1)
        offsets = np.repeat(np.cumsum(counts) - counts, counts)
        t = (np.arange(counts.sum()) - offsets) / np.repeat(counts, counts)
        starts = np.repeat(a, counts, axis=0)
        steps = np.repeat(b - a, counts, axis=0)
        return np.vstack([starts + steps * t[:, None], polyline[-1:]])

    lines = open(source).read().splitlines()
    everything, total_nodes, total_samples = [], 0, 0
    with open(path, "w") as out:
        for s_line, r_line in zip(lines[0::2], lines[1::2]):
            s_fields = s_line.split()
            name = s_fields[1]
            pts = np.array(s_fields[2:], dtype=float).reshape(-1, 2)
            r = np.array(r_line.split()[1:], dtype=float)
            if len(r) < 8:
                out.write("contour %s -1 -1 0 %d\n" % (name, len(pts)))
                continue
            start = r[0:2]
            segments = r[2:].reshape(-1, 3, 2)
            curve = []
            p0 = start
            t = np.linspace(0, 1, 33)[:, None]
            for c1, c2, p3 in segments:
                u = 1 - t
                curve.append(u ** 3 * p0 + 3 * t * u * u * c1 + 3 * t * t * u * c2 + t ** 3 * p3)
                p0 = p3
            curve = densify(np.concatenate(curve))
            polyline = densify(pts)
            # Nearest points of dense (half-unit) resamplings: within a quarter unit of the
            # distance to the curve or polyline itself.
            to_curve = cKDTree(curve).query(pts)[0]
            to_samples = cKDTree(polyline).query(curve)[0]
            both = np.concatenate([to_curve, to_samples])
            everything.append(both)
            nodes = len(segments)
            total_nodes += nodes
            total_samples += len(pts)
            out.write("contour %s %.3f %.3f %d %d\n" % (name, np.percentile(both, 99), both.max(), nodes, len(pts)))
        allof = np.concatenate(everything) if everything else np.zeros(1)
        out.write("total %.3f %.3f %d %d\n" % (np.percentile(allof, 99), allof.max(), total_nodes, total_samples))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "samples":
        samples(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "check":
        check(sys.argv[2], sys.argv[3])
    else:
        print(__doc__, file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
