#!/usr/bin/python3
"""Pictures drawn by LibreOffice against FreeType's raster of the same glyphs.

    pict_oracle.py FOLDER OUT

FOLDER holds the pictures to check and pictures.txt, one line per picture: NAME POINTS BASELINE
TEXT (NAME.pict in FOLDER; TEXT the characters the picture sets on one line from 20 points in,
no blanks; BASELINE in points from the top). LibreOffice (headless, its profile in FOLDER)
converts every picture to PDF in one call, Ghostscript renders each PDF at 300 dpi, and FreeType
renders TEXT in Nimbus Sans at POINTS where the picture places it.

The pictures hold the glyphs' quadratic control polygons as lines. D is the largest distance
between those polygons (the plain polygons after comment 163, read from the file) and FreeType's
glyph edges. LibreOffice may scale a picture to its page, so its ink box (less the pen, which
hangs below and to the right of the lines) is aligned to the polygons' box; then every ink pixel
should lie near a polygon line and every polygon line near ink, and, through them, the edges and
the ink within D and the pen. Distances in points at the picture's size. Lines of OUT:
    result NAME XSCALE YSCALE D INK_TO_POLYGON POLYGON_TO_INK EDGE_TO_INK INK_TO_EDGE
Exits 1 with a line on standard error when LibreOffice, Ghostscript or the font is missing."""
import os
import shutil
import subprocess
import sys

FONT = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf"
DPI = 300


def missing(reason):
    print(reason, file=sys.stderr)
    sys.exit(1)


def freetype_ink(text, points, baseline, shape):
    """The glyphs of TEXT as the picture places them: the first origin 20 points in, on the
    baseline given in points from the top, in a raster of the page's shape (big enough)."""
    import freetype
    import numpy as np

    face = freetype.Face(FONT)
    per_point = DPI / 72.0
    face.set_char_size(int(round(points * per_point * 64)), 0, 72, 72)
    height = int(baseline * per_point + points * per_point) + 8
    width = int((20 + len(text) * points * 1.2) * per_point) + 8
    canvas = np.zeros((max(height, shape[0]), max(width, shape[1])), dtype=np.uint16)
    pen = 20.0 * per_point
    for ch in text:
        face.load_char(ch, freetype.FT_LOAD_NO_HINTING | freetype.FT_LOAD_RENDER)
        slot = face.glyph
        bitmap = slot.bitmap
        if bitmap.rows:
            rows = np.array(bitmap.buffer, dtype=np.uint8).reshape(bitmap.rows, bitmap.width)
            # The bitmap's left edge lies at pen + bitmap_left, its top bitmap_top above the baseline.
            ox = int(round(pen)) + slot.bitmap_left
            oy = int(round(baseline * per_point)) - slot.bitmap_top
            canvas[oy:oy + rows.shape[0], ox:ox + rows.shape[1]] += rows
        pen += slot.linearHoriAdvance / 65536.0
    return canvas >= 128


def box(mask):
    import numpy as np

    ys, xs = np.nonzero(mask)
    return xs.min(), ys.min(), xs.max() + 1, ys.max() + 1


def plain_polygons(path):
    """The lines of the picture's plain polygons (between comments 163 and 161), in points."""
    import struct

    data = open(path, "rb").read()[512:]
    word = lambda at: struct.unpack(">h", data[at:at + 2])[0]
    at, pen, plain, lines = 40, (0, 0), False, []

    def line(a, b):
        nonlocal pen
        if plain:
            lines.append((a, b))
        pen = b

    while at + 2 <= len(data):
        op = word(at)
        at += 2
        if op == 0x00FF:
            break
        if op == 0x0007:
            at += 4
        elif op == 0x0020:
            line((word(at + 2), word(at)), (word(at + 6), word(at + 4)))
            at += 8
        elif op == 0x0021:
            line(pen, (word(at + 2), word(at)))
            at += 4
        elif op == 0x0022:
            h, v = word(at + 2), word(at)
            line((h, v), (h + struct.unpack("b", data[at + 4:at + 5])[0], v + struct.unpack("b", data[at + 5:at + 6])[0]))
            at += 6
        elif op == 0x0023:
            line(pen, (pen[0] + struct.unpack("b", data[at:at + 1])[0], pen[1] + struct.unpack("b", data[at + 1:at + 2])[0]))
            at += 2
        elif op == 0x00A0:
            kind = word(at)
            plain = kind == 163 or (plain and kind != 161)
            at += 2
        elif op == 0x00A1:
            size = word(at + 2)
            at += 4 + size + (size & 1)
        else:
            raise ValueError(f"opcode {op:#x}")
    return lines


def check(name, text, points, baseline, pgm, pict, out):
    import numpy as np
    from scipy import ndimage
    from pgm import read_pgm

    per_point = DPI / 72.0
    page = read_pgm(pgm)
    ink = page < 128
    glyphs = freetype_ink(text, points, baseline, ink.shape)
    edges = glyphs & ~ndimage.binary_erosion(glyphs)
    # Our polygons drawn into the same raster.
    polygon = np.zeros_like(glyphs)
    for (h0, v0), (h1, v1) in plain_polygons(pict):
        steps = int(max(abs(h1 - h0), abs(v1 - v0)) * per_point * 4) + 1
        t = np.linspace(0.0, 1.0, steps + 1)
        xs = np.floor((h0 + (h1 - h0) * t) * per_point).astype(int)
        ys = np.floor((v0 + (v1 - v0) * t) * per_point).astype(int)
        inside = (xs >= 0) & (ys >= 0) & (xs < polygon.shape[1]) & (ys < polygon.shape[0])
        polygon[ys[inside], xs[inside]] = True
    to_polygon = ndimage.distance_transform_edt(~polygon)
    to_edge = ndimage.distance_transform_edt(~edges)
    d = max(to_polygon[edges].max(), to_edge[polygon].max()) / per_point
    if not ink.any():
        out.write(f"result {name} 0 0 {d:.3f} 999 999 999 999\n")
        return
    # LibreOffice may scale the picture to its page: its ink box aligned to the polygons' box.
    # Its lines are drawn with the picture's pen of one point, which hangs below and to the right
    # of them: the ink box less that pen.
    lx0, ly0, lx1, ly1 = box(ink)
    px0, py0, px1, py1 = box(polygon)
    xscale = (px1 - px0) / (lx1 - lx0)
    yscale = (py1 - py0) / (ly1 - ly0)
    for _ in range(3):
        xscale = (px1 - px0) / (lx1 - lx0 - per_point / xscale + 1)
        yscale = (py1 - py0) / (ly1 - ly0 - per_point / yscale + 1)
    ys, xs = np.nonzero(ink)
    mx = np.round((xs + 0.5 - lx0) * xscale + px0 - 0.5).astype(int)
    my = np.round((ys + 0.5 - ly0) * yscale + py0 - 0.5).astype(int)
    keep = (mx >= 0) & (my >= 0) & (mx < glyphs.shape[1]) & (my < glyphs.shape[0])
    mx, my = mx[keep], my[keep]
    mapped = np.zeros_like(glyphs)
    mapped[my, mx] = True
    to_ink = ndimage.distance_transform_edt(~mapped)
    ink_to_polygon = to_polygon[my, mx].max() / per_point
    polygon_to_ink = to_ink[polygon].max() / per_point
    edge_to_ink = to_ink[edges].max() / per_point
    ink_to_edge = to_edge[my, mx].max() / per_point
    out.write(f"result {name} {xscale:.6f} {yscale:.6f} {d:.3f} {ink_to_polygon:.3f} {polygon_to_ink:.3f} "
              f"{edge_to_ink:.3f} {ink_to_edge:.3f}\n")


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 1
    folder, output = sys.argv[1], sys.argv[2]
    soffice = shutil.which("soffice")
    if soffice is None:
        missing("soffice is not installed (libreoffice-draw-nogui)")
    if shutil.which("gs") is None:
        missing("gs is not installed (ghostscript)")
    if not os.path.exists(FONT):
        missing("Nimbus Sans is not installed (fonts-urw-base35)")
    try:
        import freetype  # noqa: F401
        import numpy  # noqa: F401
        import scipy  # noqa: F401
    except ImportError as e:
        missing(f"{e.name} is missing (python3-freetype, python3-numpy, python3-scipy)")
    with open(os.path.join(folder, "pictures.txt")) as f:
        pictures = [line.split() for line in f if line.strip()]
    profile = os.path.join(folder, "profile")
    env = dict(os.environ, HOME=folder)
    env.pop("DISPLAY", None)
    subprocess.run([soffice, f"-env:UserInstallation=file://{profile}", "--headless", "--norestore",
                    "--convert-to", "pdf", "--outdir", folder] +
                   [os.path.join(folder, name + ".pict") for name, _, _, _ in pictures],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env, timeout=300)
    with open(output, "w") as out:
        for name, points, baseline, text in pictures:
            pdf = os.path.join(folder, name + ".pdf")
            pgm = os.path.join(folder, name + ".pgm")
            if not os.path.exists(pdf):
                out.write(f"result {name} 0 0 999 999 999 999 999\n")
                continue
            subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pgmraw", f"-r{DPI}",
                            "-dGraphicsAlphaBits=1", f"-sOutputFile={pgm}", pdf], check=True)
            check(name, text, float(points), float(baseline), pgm, os.path.join(folder, name + ".pict"), out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
