#!/usr/bin/python3
"""Compares the EPS import's contours with the ones Ghostscript builds from the same files.

Usage: eps_oracle.py PRELUDE OURS_DIR [--raster NAME,...] EPS...

Ghostscript runs each file after PRELUDE, which prints every point the path operators get in
default user space (thousandths). OURS_DIR/NAME.txt holds the import's contours as one line of
"M x y | L x y | C x1 y1 x2 y2 x y | Z" (units) or "code N". Both sides drop one-node contours and
are normalised by their bounds (lower-left corner to the origin, height 1000); a closed contour's
last line back to its start counts as its closing segment, and a curve whose control points lie on
its ends as a line. One line a file:
  NAME same CONTOURS NODE_ERROR CURVE_ERROR [RASTER_DIFFERENCE]
With --raster, Ghostscript also renders the named files (every colour made black, the artwork
250 pixels high) and the import's contours, placed by the log's bounds, as one nonzero path; the
last figure is the share of the file's ink pixels that differ.
  NAME differ REASON
  NAME code N
"""
import math
import os
import subprocess
import sys

import numpy

from pgm import read_pgm


def same(a, b):
    return all(abs(x - y) < 1e-6 for x, y in zip(a, b))


def parse(tokens):
    contours, current = [], None
    for op, values in tokens:
        if op == 'M':
            current = {'start': values, 'segs': [], 'closed': False}
            contours.append(current)
        elif op == 'Z':
            if current is not None:
                current['closed'] = True
        elif current is not None:
            current['segs'].append((op, values))
    for c in contours:
        # A curve whose control points lie on its ends is a line.
        current = c['start']
        for i, (op, v) in enumerate(c['segs']):
            if op == 'C' and same(v[0:2], current) and same(v[2:4], v[4:6]):
                c['segs'][i] = ('L', v[4:6])
            current = c['segs'][i][1][-2:]
        # A closed contour's line back to its start is the closing segment itself.
        if c['closed'] and c['segs'] and c['segs'][-1][0] == 'L' and \
                same(c['segs'][-1][1], c['start']):
            c['segs'].pop()
    return [c for c in contours if c['segs']]


def log_tokens(text):
    for line in text.splitlines():
        parts = line.split()
        if not parts or parts[0] not in ('M', 'L', 'C', 'Z'):
            continue
        try:
            values = [int(v) / 1000.0 for v in parts[1:]]
        except ValueError:
            continue
        yield parts[0], values


def ours_tokens(text):
    for part in text.split('|'):
        parts = part.split()
        if parts:
            yield parts[0], [float(v) for v in parts[1:]]


def bezier(p0, p1, p2, p3, t):
    u = 1 - t
    return tuple(u * u * u * a + 3 * u * u * t * b + 3 * u * t * t * c + t * t * t * d
                 for a, b, c, d in zip(p0, p1, p2, p3))


def curve_extrema(p0, p1, p2, p3):
    ts = [0.0, 1.0]
    for k in range(2):
        a = -p0[k] + 3 * p1[k] - 3 * p2[k] + p3[k]
        b = 2 * (p0[k] - 2 * p1[k] + p2[k])
        c = p1[k] - p0[k]
        if abs(a) < 1e-12:
            if abs(b) > 1e-12:
                ts.append(-c / b)
        else:
            d = b * b - 4 * a * c
            if d >= 0:
                r = math.sqrt(d)
                ts += [(-b + r) / (2 * a), (-b - r) / (2 * a)]
    return [bezier(p0, p1, p2, p3, t) for t in ts if 0 <= t <= 1]


def segments(contour):
    """(kind, points) with absolute points: ('L', [p0, p1]) or ('C', [p0, c1, c2, p3])."""
    current = tuple(contour['start'])
    out = []
    for op, v in contour['segs']:
        if op == 'L':
            out.append(('L', [current, (v[0], v[1])]))
            current = (v[0], v[1])
        else:
            out.append(('C', [current, (v[0], v[1]), (v[2], v[3]), (v[4], v[5])]))
            current = (v[4], v[5])
    return out


def normalise(contours):
    points = []
    for c in contours:
        points.append(tuple(c['start']))
        for kind, p in segments(c):
            points += [p[-1]] if kind == 'L' else curve_extrema(*p)
    if not points:
        return contours
    xmin = min(p[0] for p in points)
    ymin = min(p[1] for p in points)
    height = max(p[1] for p in points) - ymin
    s = 1000.0 / height if height > 0 else 1.0

    def f(values):
        return [(v - (xmin if i % 2 == 0 else ymin)) * s for i, v in enumerate(values)]
    return [{'start': f(c['start']), 'segs': [(op, f(v)) for op, v in c['segs']], 'closed': c['closed']}
            for c in contours]


def curve_points(p, n):
    t = numpy.linspace(0.0, 1.0, n + 1)[:, None]
    u = 1 - t
    p0, p1, p2, p3 = (numpy.array(q, dtype=float) for q in p)
    return u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3


def distance_to_polyline(points, line):
    """The largest distance from the points to the polyline."""
    a, b = line[:-1], line[1:]
    d = b - a
    length = (d * d).sum(axis=1)
    length[length == 0] = 1e-30
    rel = points[:, None, :] - a[None, :, :]
    t = numpy.clip((rel * d[None, :, :]).sum(axis=2) / length[None, :], 0.0, 1.0)
    gap = rel - t[:, :, None] * d[None, :, :]
    return float(numpy.sqrt((gap * gap).sum(axis=2)).min(axis=1).max())


def compare(ours, theirs):
    if len(ours) != len(theirs):
        return 'differ contours %d against %d' % (len(ours), len(theirs))
    node_error = curve_error = 0.0
    for i, (a, b) in enumerate(zip(ours, theirs)):
        sa, sb = segments(a), segments(b)
        if len(sa) != len(sb):
            return 'differ contour %d: %d segments against %d' % (i, len(sa), len(sb))
        node_error = max(node_error, math.dist(a['start'], b['start']))
        for (ka, pa), (kb, pb) in zip(sa, sb):
            if ka != kb:
                return 'differ contour %d: segment kinds' % i
            node_error = max(node_error, math.dist(pa[-1], pb[-1]))
            if ka == 'C':
                dense_a, dense_b = curve_points(pa, 200), curve_points(pb, 200)
                curve_error = max(curve_error, distance_to_polyline(curve_points(pa, 24), dense_b),
                                  distance_to_polyline(curve_points(pb, 24), dense_a))
    return 'same %d %.4f %.4f' % (len(ours), node_error, curve_error)


def ghostscript_log(prelude, eps):
    run = subprocess.run(['gs', '-q', '-dSAFER', '-dBATCH', '-dNOPAUSE', '-dNODISPLAY', prelude, eps],
                         capture_output=True, text=True, errors='replace', timeout=120)
    return run.stdout


def bounds(contours):
    points = []
    for c in contours:
        points.append(tuple(c['start']))
        for kind, p in segments(c):
            points += [p[-1]] if kind == 'L' else curve_extrema(*p)
    return (min(p[0] for p in points), min(p[1] for p in points),
            max(p[0] for p in points), max(p[1] for p in points))


BLACK = """/setgray { pop 0 systemdict /setgray get exec } def
/setrgbcolor { pop pop pop 0 setgray } def
/sethsbcolor { pop pop pop 0 setgray } def
/setcmykcolor { pop pop pop pop 0 setgray } def
/showpage { } def
"""


def render(ps_files, box, work, name):
    xmin, ymin, xmax, ymax = box
    resolution = 250.0 * 72.0 / (ymax - ymin)
    width = int(math.ceil((xmax - xmin) * resolution / 72.0)) + 2
    out = os.path.join(work, name + '.pgm')
    subprocess.run(['gs', '-q', '-dSAFER', '-dBATCH', '-dNOPAUSE', '-sDEVICE=pgmraw', '-r%.6f' % resolution,
                    '-g%dx%d' % (width, 252), '-sOutputFile=' + out] + ps_files,
                   capture_output=True, timeout=120)
    return read_pgm(out).ravel() < 128


def raster_difference(eps, log_contours, ours, work, name):
    xmin, ymin, xmax, ymax = bounds(log_contours)
    shift = '%.6f %.6f translate\n' % (1.0 - xmin, 1.0 - ymin)
    setup = os.path.join(work, name + '-setup.ps')
    with open(setup, 'w') as f:
        f.write(BLACK + shift)
    finish = os.path.join(work, name + '-finish.ps')
    with open(finish, 'w') as f:
        f.write('systemdict /showpage get exec\n')
    height = ymax - ymin

    def place(values):
        return ' '.join('%.4f' % (v * height / 1000.0 + (xmin if i % 2 == 0 else ymin)) for i, v in enumerate(values))
    drawing = os.path.join(work, name + '-ours.ps')
    with open(drawing, 'w') as f:
        f.write(shift + 'newpath\n')
        for c in ours:
            f.write(place(c['start']) + ' moveto\n')
            for op, v in c['segs']:
                f.write(place(v) + (' lineto\n' if op == 'L' else ' curveto\n'))
            f.write('closepath\n')
        f.write('0 setgray fill showpage\n')
    box = (xmin - 1.0, ymin - 1.0, xmax, ymax)
    theirs_ink = render([setup, eps, finish], (0, 0, xmax - xmin + 1, ymax - ymin + 1), work, name + '-file')
    ours_ink = render([drawing], (0, 0, xmax - xmin + 1, ymax - ymin + 1), work, name + '-ours')
    ink = int(theirs_ink.sum())
    return float((theirs_ink != ours_ink).sum()) / max(ink, 1)


def main():
    prelude, ours_dir = sys.argv[1], sys.argv[2]
    files = sys.argv[3:]
    raster = set()
    if files and files[0] == '--raster':
        raster = set(files[1].split(','))
        files = files[2:]
    for eps in files:
        name = os.path.splitext(os.path.basename(eps))[0]
        with open(os.path.join(ours_dir, name + '.txt')) as f:
            ours_text = f.read().strip()
        if ours_text.startswith('code'):
            print(name, ours_text)
            continue
        log_contours = parse(log_tokens(ghostscript_log(prelude, eps)))
        ours = normalise(parse(ours_tokens(ours_text)))
        verdict = compare(ours, normalise(log_contours))
        if name in raster and verdict.startswith('same'):
            verdict += ' %.5f' % raster_difference(eps, log_contours, ours, ours_dir, name)
        print(name, verdict)
    sys.stdout.flush()


if __name__ == '__main__':
    main()
