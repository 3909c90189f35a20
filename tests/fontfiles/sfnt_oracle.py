#!/usr/bin/python3
"""What the sfnt reader must give for a TrueType font, from fontTools' tables.

Usage: sfnt_oracle.py FONT [CODES...]. For each code (default: every code of the font's Unicode
map up to 0xFFFF, at most 3000 of them, and codes 0-255) prints

  code C glyph G advance A
  contour x,y,on x,y,on ...        (one line a contour, font units)

The glyph is the one the reader's own rule picks: the last subtable of each of the formats 0, 2, 4
and 6, whatever the platform; codes up to 255 from format 0, else format 6 (only its range);
above that format 2, then format 4 (a non-zero array word gets idDelta). The contours are those
of the glyph with its implied on-curve points inserted (midpoints truncated toward zero) and x
moved by the left side bearing less xMin, per simple glyph and per component; composites are
flattened with their components' transforms."""
import sys

from fontTools.ttLib import TTFont


def rule_tables(font):
    cmap = font['cmap']
    last = {}
    for table in cmap.tables:
        if table.format in (0, 2, 4, 6):
            last[table.format] = table
    return last


def glyph_for_code(font, last, code):
    order = font.getGlyphOrder()
    index = {name: i for i, name in enumerate(order)}

    def gid(name):
        return index.get(name, 0) if name is not None else 0

    if code <= 255:
        if 0 in last:
            return gid(last[0].cmap.get(code))
        if 6 in last:
            return gid(last[6].cmap.get(code))
    g = 0
    if 2 in last:
        g = gid(last[2].cmap.get(code))
    if g == 0 and 4 in last:
        g = gid(last[4].cmap.get(code))
    return g


def trunc_half(v):
    return int(v / 2)


def simple_contours(font, name):
    glyf = font['glyf']
    g = glyf[name]
    if g.numberOfContours <= 0:
        return []
    lsb = font['hmtx'][name][1]
    shift = lsb - g.xMin
    coords, ends, flags = g.getCoordinates(glyf)
    contours, start = [], 0
    for end in ends:
        pts = [(coords[i][0] + shift, coords[i][1], flags[i] & 1) for i in range(start, end + 1)]
        out, prev = [], pts[-1]
        for p in pts:
            if not p[2] and not prev[2]:
                out.append((trunc_half(prev[0] + p[0]), trunc_half(prev[1] + p[1]), 1))
            out.append(p)
            prev = p
        contours.append(out)
        start = end + 1
    return contours


def contours_of(font, name, depth=0):
    glyf = font['glyf']
    g = glyf[name]
    if not g.isComposite():
        return [[(float(x), float(y), on) for x, y, on in c] for c in simple_contours(font, name)]
    if depth > 16:
        return []
    result = []
    for comp in g.components:
        if not hasattr(comp, 'x'):
            raise SystemExit('point matching not compared')
        (a, b), (c, d) = comp.transform if hasattr(comp, 'transform') else ((1, 0), (0, 1))
        for contour in contours_of(font, comp.glyphName, depth + 1):
            result.append([(a * x + c * y + comp.x, b * x + d * y + comp.y, on) for x, y, on in contour])
    return result


def main():
    path = sys.argv[1]
    font = TTFont(path, lazy=True)
    last = rule_tables(font)
    if len(sys.argv) > 2:
        codes = [int(c) for c in sys.argv[2:]]
    else:
        best = font['cmap'].getBestCmap() or {}
        codes = sorted(set(list(range(256)) + [c for c in best if c <= 0xFFFF][:3000]))
    order = font.getGlyphOrder()
    hmtx = font['hmtx']
    for code in codes:
        g = glyph_for_code(font, last, code)
        name = order[g]
        print(f'code {code} glyph {g} advance {hmtx[name][0]}')
        for contour in contours_of(font, name):
            print('contour ' + ' '.join(f'{x:.6f},{y:.6f},{on}' for x, y, on in contour))


main()
