#!/usr/bin/python3
"""Filled outlines against FreeType (python3-freetype, numpy).

Reads the folder the test wrote: manifest.txt lines "code ppem originX originY width height",
and per case CODE_PPEM.contours (lines of "x,y x,y ..." in device pixels, one contour a line,
as handed to the layer's polygon-set fill) and CODE_PPEM.ink (width * height bytes, 1 for ink).
The font is the same Type 1 file. For every case:
  - each on-curve point of FreeType's unscaled outline (FT_LOAD_NO_SCALE), mapped to the device
    (x * s + originX, originY - y * s) and truncated, lies within 1 pixel of a point of ours;
  - each point of ours lies within 1 pixel of FreeType's outline (its curves sampled finely);
  - each ink pixel of ours lies within 2 pixels of FreeType's unhinted monochrome rendering at
    the same size, and each of FreeType's within 2 pixels of ours.
Prints a summary; exits 1 with the first problems listed when any case fails.
"""
import os
import sys

import freetype
import numpy as np


def outline_points(face, code):
    """On-curve points and a fine polyline of each contour, in font units."""
    index = face.get_char_index(code)
    if index == 0 and code != 0:
        return None
    face.load_glyph(index, freetype.FT_LOAD_NO_SCALE)
    outline = face.glyph.outline
    points = np.array(outline.points, dtype=float).reshape(-1, 2)
    tags = outline.tags
    on, fine = [], []
    start = 0
    for end in outline.contours:
        idx = list(range(start, end + 1))
        start = end + 1
        pts = [points[i] for i in idx]
        kinds = [tags[i] & 3 for i in idx]  # 1 on, 0 conic, 2 cubic
        on.extend(p for p, k in zip(pts, kinds) if k == 1)
        # Walk the contour from an on-curve point; cubic control pairs sampled at 64 steps.
        first = next((i for i, k in enumerate(kinds) if k == 1), None)
        if first is None:
            continue
        order = pts[first:] + pts[:first] + [pts[first]]
        korder = kinds[first:] + kinds[:first] + [1]
        current = order[0]
        fine.append(current)
        i = 1
        while i < len(order):
            if korder[i] == 1:
                current = order[i]
                fine.append(current)
                i += 1
            elif korder[i] == 2 and i + 2 < len(order) + 1:
                c1, c2 = order[i], order[i + 1]
                to = order[i + 2] if i + 2 < len(order) else order[0]
                for t in np.linspace(0, 1, 65)[1:]:
                    u = 1 - t
                    fine.append(u ** 3 * current + 3 * u * u * t * c1 + 3 * u * t * t * c2 + t ** 3 * to)
                current = to
                i += 3
            else:  # conic (not in Type 1 files)
                i += 1
    return np.array(on), np.array(fine)


def distance_to_polyline(points, line):
    """The distance from each point to the polyline (consecutive segments)."""
    a, b = line[:-1], line[1:]
    d = b - a
    length2 = np.maximum((d ** 2).sum(axis=1), 1e-12)
    best = np.full(len(points), np.inf)
    for k in range(0, len(points), 256):
        p = points[k:k + 256, None, :]
        t = np.clip(((p - a) * d).sum(axis=2) / length2, 0, 1)
        q = a + t[..., None] * d
        best[k:k + 256] = np.sqrt(((p - q) ** 2).sum(axis=2)).min(axis=1)
    return best


def dilate(ink, r):
    out = ink.copy()
    h, w = ink.shape
    for dy in range(-r, r + 1):
        for dx in range(-r, r + 1):
            shifted = np.zeros_like(ink)
            ys, yd = (slice(dy, h), slice(0, h - dy)) if dy >= 0 else (slice(0, h + dy), slice(-dy, h))
            xs, xd = (slice(dx, w), slice(0, w - dx)) if dx >= 0 else (slice(0, w + dx), slice(-dx, w))
            shifted[yd, xd] = ink[ys, xs]
            out |= shifted
    return out


def main():
    folder, font = sys.argv[1], sys.argv[2]
    face = freetype.Face(font)
    face.select_charmap(freetype.FT_ENCODING_ADOBE_STANDARD)
    problems, cases = [], 0
    worst_point, worst_curve = 0.0, 0.0
    for line in open(os.path.join(folder, 'manifest.txt')):
        code, ppem, ox, oy, width, height = line.split()
        code, ppem, ox, oy, width, height = int(code), float(ppem), float(ox), float(oy), int(width), int(height)
        name = '%d_%g' % (code, ppem)
        found = outline_points(face, code)
        if found is None:
            problems.append('%s: FreeType has no glyph for code %d' % (name, code))
            continue
        on, fine = found
        s = ppem / 1000.0
        ours = []
        for text in open(os.path.join(folder, name + '.contours')):
            for pair in text.split():
                x, y = pair.split(',')
                ours.append((int(x), int(y)))
        ours = np.array(ours, dtype=float).reshape(-1, 2)
        cases += 1
        if len(on):
            mapped = np.floor(np.stack([on[:, 0] * s + ox, oy - on[:, 1] * s], axis=1))
            if len(ours) == 0:
                problems.append('%s: no contours of ours' % name)
                continue
            gap = np.abs(mapped[:, None, :] - ours[None, :, :]).max(axis=2).min(axis=1)
            worst_point = max(worst_point, gap.max())
            if gap.max() > 1:
                problems.append('%s: FreeType point %s is %g pixels from ours' % (name, mapped[gap.argmax()], gap.max()))
        if len(fine) > 1 and len(ours):
            curve = np.stack([fine[:, 0] * s + ox, oy - fine[:, 1] * s], axis=1)
            # Ours are truncated: the pixel's corner, up to one pixel from the true point.
            d = distance_to_polyline(ours + 0.5, curve)
            worst_curve = max(worst_curve, d.max())
            if d.max() > 1.5:
                problems.append('%s: our point %s is %.2f pixels from FreeType\'s outline' % (name, ours[d.argmax()], d.max()))
        # Pixels: FreeType's unhinted monochrome rendering at the same size.
        face.set_char_size(int(round(ppem * 64)), 0, 72, 72)
        face.load_char(code, freetype.FT_LOAD_NO_HINTING | freetype.FT_LOAD_TARGET_MONO)
        face.glyph.render(freetype.FT_RENDER_MODE_MONO)
        bitmap = face.glyph.bitmap
        theirs = np.zeros((height, width), dtype=bool)
        if bitmap.rows and bitmap.width:
            rows = np.array(bitmap.buffer, dtype=np.uint8).reshape(bitmap.rows, bitmap.pitch)
            bits = np.unpackbits(rows, axis=1)[:, :bitmap.width].astype(bool)
            top, left = int(oy) - face.glyph.bitmap_top, int(ox) + face.glyph.bitmap_left
            ys, xs = np.nonzero(bits)
            ys, xs = ys + top, xs + left
            inside = (xs >= 0) & (xs < width) & (ys >= 0) & (ys < height)
            theirs[ys[inside], xs[inside]] = True
        mine = np.fromfile(os.path.join(folder, name + '.ink'), dtype=np.uint8).reshape(height, width).astype(bool)
        far_ours = int((mine & ~dilate(theirs, 2)).sum())
        far_theirs = int((theirs & ~dilate(mine, 2)).sum())
        if far_ours or far_theirs:
            problems.append('%s: %d of our pixels and %d of FreeType\'s lie more than 2 pixels from the other\'s ink'
                            % (name, far_ours, far_theirs))
    print('%d cases; FreeType points within %g pixels of ours, ours within %.2f of its outline'
          % (cases, worst_point, worst_curve))
    for p in problems[:20]:
        print(p)
    return 1 if problems or cases == 0 else 0


if __name__ == '__main__':
    sys.exit(main())
