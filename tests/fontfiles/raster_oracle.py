#!/usr/bin/python3
"""FreeType's monochrome renderings of Latin glyphs, with the glyphs' outlines, for the rasteriser
oracle.

    raster_oracle.py glyphs OUT     the glyphs of U+0020-U+024F of Liberation Sans, Liberation Serif
                                    and Noto Sans (every STEP-th code, STEP from RASTER_ORACLE_STEP,
                                    default 1), each as cubic contours in font units and rendered by
                                    FreeType (python3-freetype) unhinted, in monochrome, with smart
                                    dropouts and stubs, at the sizes of RASTER_ORACLE_SIZES
                                    (default 9-16, 24 and 48 pixels per em)

Lines of OUT: "font NAME EM", then for each glyph with ink "glyph NAME CODE ADVANCE", its contours
("M x y", "L x y", "C x1 y1 x2 y2 x y", "Z"), then per size "bitmap PPEM LEFT TOP WIDTH ROWS HEX"
(HEX: the rows top first, each (WIDTH + 7) / 8 bytes, the leftmost pixel in the high bit), and
"end" after the font. Quadratic segments are raised to the cubics of the same shape.
Exit status 2, with the reason on standard error, when a package or a font is missing.
"""
import os
import sys

FONTS = [
    ("LiberationSans", "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf"),
    ("LiberationSerif", "/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf"),
    ("NotoSans", "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf"),
]


def missing(reason):
    print(reason, file=sys.stderr)
    sys.exit(2)


try:
    import freetype
except ImportError:
    missing("python3-freetype is not installed")

FT_OUTLINE_SMART_DROPOUTS = 0x10
FT_OUTLINE_INCLUDE_STUBS = 0x20


def contours(face):
    """The glyph's outline in font units as M/L/C/Z lines, conics raised to cubics."""
    out = []
    outline = face.glyph.outline
    points, tags, ends = outline.points, outline.tags, outline.contours
    start = 0
    for end in ends:
        pts = [(points[i][0], points[i][1], tags[i] & 3) for i in range(start, end + 1)]
        start = end + 1
        if not pts:
            continue
        # Begin at an on-curve point (or the midpoint of two conic controls).
        k = next((i for i, p in enumerate(pts) if p[2] == 1), None)
        if k is None:
            a, b = pts[0], pts[1 % len(pts)]
            pts = [((a[0] + b[0]) / 2, (a[1] + b[1]) / 2, 1)] + pts
            k = 0
        pts = pts[k:] + pts[:k]
        x0, y0 = pts[0][0], pts[0][1]
        out.append("M %g %g" % (x0, y0))
        cur = (x0, y0)
        i = 1
        n = len(pts)
        seq = pts[1:] + [pts[0]]
        i = 0
        while i < len(seq):
            x, y, t = seq[i]
            if t == 1:
                out.append("L %g %g" % (x, y))
                cur = (x, y)
                i += 1
            elif t == 0:  # conic control
                cx, cy = x, y
                nx, ny, nt = seq[i + 1] if i + 1 < len(seq) else (x0, y0, 1)
                if nt == 0:
                    ex, ey = (cx + nx) / 2, (cy + ny) / 2
                    i += 1
                else:
                    ex, ey = nx, ny
                    i += 2
                c1 = (cur[0] + 2 * (cx - cur[0]) / 3, cur[1] + 2 * (cy - cur[1]) / 3)
                c2 = (ex + 2 * (cx - ex) / 3, ey + 2 * (cy - ey) / 3)
                out.append("C %g %g %g %g %g %g" % (c1[0], c1[1], c2[0], c2[1], ex, ey))
                cur = (ex, ey)
            else:  # cubic controls
                c1 = (x, y)
                c2 = seq[i + 1][:2]
                e = seq[i + 2][:2] if i + 2 < len(seq) else (x0, y0)
                out.append("C %g %g %g %g %g %g" % (c1[0], c1[1], c2[0], c2[1], e[0], e[1]))
                cur = e
                i += 3
        out.append("Z")
    return out


def main():
    if len(sys.argv) != 3 or sys.argv[1] != "glyphs":
        missing("usage: raster_oracle.py glyphs OUT")
    step = int(os.environ.get("RASTER_ORACLE_STEP", "1"))
    sizes = [int(s) for s in os.environ.get("RASTER_ORACLE_SIZES", "9 10 11 12 13 14 15 16 24 48").split()]
    lines = []
    for name, path in FONTS:
        if not os.path.exists(path):
            missing("%s is missing (fonts-liberation, fonts-noto-core)" % path)
        face = freetype.Face(path)
        em = face.units_per_EM
        lines.append("font %s %d" % (name, em))
        for code in range(0x20, 0x250, step):
            gid = face.get_char_index(code)
            if gid == 0:
                continue
            face.load_glyph(gid, freetype.FT_LOAD_NO_SCALE | freetype.FT_LOAD_NO_HINTING | freetype.FT_LOAD_NO_BITMAP)
            if face.glyph.outline.n_points == 0:
                continue
            advance = face.glyph.advance.x
            body = contours(face)
            renders = []
            for ppem in sizes:
                face.set_pixel_sizes(ppem, ppem)
                face.load_glyph(gid, freetype.FT_LOAD_NO_HINTING | freetype.FT_LOAD_NO_BITMAP)
                face.glyph.outline._FT_Outline.flags |= FT_OUTLINE_SMART_DROPOUTS | FT_OUTLINE_INCLUDE_STUBS
                face.glyph.render(freetype.FT_RENDER_MODE_MONO)
                bm = face.glyph.bitmap
                width, rows, pitch = bm.width, bm.rows, bm.pitch
                buf = bm.buffer
                rowbytes = (width + 7) // 8
                data = bytearray()
                for r in range(rows):
                    data += bytes(buf[r * pitch:r * pitch + rowbytes])
                renders.append("bitmap %d %d %d %d %d %s" % (ppem, face.glyph.bitmap_left, face.glyph.bitmap_top,
                                                             width, rows, data.hex() or "-"))
            lines.append("glyph u%04X %d %d" % (code, code, advance))
            lines.extend(body)
            lines.extend(renders)
        lines.append("end")
    with open(sys.argv[2], "w") as f:
        f.write("\n".join(lines) + "\n")


main()
