#!/usr/bin/python3
"""Glyph bitmaps for the automatic-tracing tests, and potrace's and FreeType's view of the results.

    autotrace_oracle.py render OUT       'A'-'Z', 'a'-'z' and '0'-'9' of NimbusSans-Regular,
                                         NimbusRoman-Regular and C059-Italic rendered by FreeType
                                         at 200 pixels per em (monochrome, unhinted) into P4 PBM
                                         files in the folder FONTDESK_TRACE_DIR names; OUT: "pbm FONT CHAR PATH" per glyph. With
                                         FONTDESK_ORACLE_SAMPLE set, six glyphs of the first font.
    autotrace_oracle.py compare IN OUT   IN holds our traces: "glyph FONT CHAR PATH", then one
                                         "C x0 y0 c1x c1y c2x c2y x1 y1 ..." line per contour (in
                                         pixels, y up from the image's bottom edge, closed). Each
                                         PBM is also traced by potrace (-b svg --flat); both are
                                         rasterised at the bitmap's size by fontTools' FreeTypePen
                                         (coverage above one half) and compared with the bitmap.
Lines of OUT:
    glyph FONT CHAR BOUNDARY OURS POTRACE OURSEGS POTRACESEGS OURCONTOURS POTRACECONTOURS EVENODD
        BOUNDARY the ink pixels with a white 4-neighbour; OURS and POTRACE the pixels whose
        raster differs from the bitmap; the segment and contour counts; EVENODD the pixels where
        our nonzero and even-odd rasters differ
    reference SECONDS GLYPHS   potrace's own time over the glyphs (its library through the program)
Exit status 2, with the reason on standard error, when a package is missing.
"""
import os
import re
import subprocess
import sys
import time

FONTS = [
    ("NimbusSans-Regular", "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf"),
    ("NimbusRoman-Regular", "/usr/share/fonts/opentype/urw-base35/NimbusRoman-Regular.otf"),
    ("C059-Italic", "/usr/share/fonts/opentype/urw-base35/C059-Italic.otf"),
]
CHARS = [chr(c) for c in range(ord("A"), ord("Z") + 1)] + [chr(c) for c in range(ord("a"), ord("z") + 1)] + \
    [chr(c) for c in range(ord("0"), ord("9") + 1)]
PPEM = 200


def missing(reason):
    print(reason, file=sys.stderr)
    sys.exit(2)


def render(folder, path):
    try:
        import freetype
    except ImportError as error:
        missing(f"python3-freetype is not installed ({error}); apt-get install python3-freetype")
    fonts, chars = FONTS, CHARS
    if os.environ.get("FONTDESK_ORACLE_SAMPLE"):
        fonts, chars = FONTS[:1], ["a", "B", "e", "g", "O", "8"]
    with open(path, "w") as out:
        for name, file in fonts:
            if not os.path.exists(file):
                missing(f"{file} is missing; apt-get install fonts-urw-base35")
            face = freetype.Face(file)
            face.set_pixel_sizes(0, PPEM)
            for ch in chars:
                face.load_char(ch, freetype.FT_LOAD_RENDER | freetype.FT_LOAD_TARGET_MONO | freetype.FT_LOAD_NO_HINTING)
                bitmap = face.glyph.bitmap
                width, rows, pitch = bitmap.width, bitmap.rows, bitmap.pitch
                data = bytes(bitmap.buffer)
                pbm = os.path.join(folder, "%s_%04x.pbm" % (name, ord(ch)))
                with open(pbm, "wb") as f:
                    f.write(b"P4\n%d %d\n" % (width, rows))
                    stride = (width + 7) // 8
                    for r in range(rows):
                        f.write(data[r * pitch:r * pitch + stride])
                out.write("pbm %s %s %s\n" % (name, ch, pbm))


def read_pbm(path):
    import numpy as np
    raw = open(path, "rb").read()
    match = re.match(rb"P4\s+(\d+)\s+(\d+)\s", raw)
    width, height = int(match.group(1)), int(match.group(2))
    stride = (width + 7) // 8
    bits = np.unpackbits(np.frombuffer(raw[match.end():match.end() + stride * height], dtype=np.uint8))
    return bits.reshape(height, stride * 8)[:, :width].astype(bool)


NUMBER = r"-?\d+(?:\.\d+)?"


def potrace_contours(path, height):
    """potrace's contours of the PBM as cubic segments in pixels, y up."""
    svg = subprocess.run(["potrace", "-b", "svg", "--flat", "-o", "-", path], capture_output=True, check=True).stdout
    d = " ".join(re.findall(rb'\sd="([^"]*)"', svg)[0:1][0].decode().split()) if b' d="' in svg else ""
    contours, current, point, start = [], [], (0.0, 0.0), (0.0, 0.0)
    segments = 0
    tokens = re.findall(r"[MmLlCcZz]|" + NUMBER, d)
    i, command = 0, None
    while i < len(tokens):
        if re.match(r"[MmLlCcZz]", tokens[i]):
            command = tokens[i]
            i += 1
            if command in "Zz":
                if current:
                    contours.append((start, current))
                current, point = [], start
                continue
        values = []
        need = {"M": 2, "m": 2, "L": 2, "l": 2, "C": 6, "c": 6}[command]
        values = [float(v) / 10 for v in tokens[i:i + need]]
        i += need
        relative = command.islower()
        if command in "Mm":
            if current:
                contours.append((start, current))
                current = []
            point = (point[0] + values[0], point[1] + values[1]) if relative else (values[0], values[1])
            start = point
            command = "l" if relative else "L"
        elif command in "Ll":
            end = (point[0] + values[0], point[1] + values[1]) if relative else (values[0], values[1])
            current.append((point, end, end))
            point = end
            segments += 1
        else:
            pts = [(point[0] + values[k], point[1] + values[k + 1]) if relative else (values[k], values[k + 1])
                   for k in (0, 2, 4)]
            current.append(tuple(pts))
            point = pts[2]
            segments += 1
    if current:
        contours.append((start, current))
    return contours, segments


def raster(contours, width, height, even_odd=False):
    from fontTools.pens.freetypePen import FreeTypePen
    pen = FreeTypePen(None)
    for start, segments in contours:
        pen.moveTo(start)
        for c1, c2, end in segments:
            if c1 == c2 == end:
                pen.lineTo(end)
            else:
                pen.curveTo(c1, c2, end)
        pen.closePath()
    return pen.array(width=width, height=height, evenOdd=even_odd) > 0.5


def compare(source, path):
    try:
        import numpy as np
        from fontTools.pens.freetypePen import FreeTypePen  # noqa: F401
    except ImportError as error:
        missing(f"python3-fonttools, python3-freetype or python3-numpy is missing ({error})")
    glyphs, current = [], None
    for line in open(source):
        fields = line.split()
        if not fields:
            continue
        if fields[0] == "glyph":
            current = (fields[1], fields[2], fields[3], [])
            glyphs.append(current)
        elif fields[0] == "C":
            v = [float(x) for x in fields[1:]]
            start = (v[0], v[1])
            segs = [((v[k], v[k + 1]), (v[k + 2], v[k + 3]), (v[k + 4], v[k + 5])) for k in range(2, len(v) - 5, 6)]
            current[3].append((start, segs))
    spent = 0.0
    with open(path, "w") as out:
        for font, ch, pbm, ours in glyphs:
            ink = read_pbm(pbm)
            height, width = ink.shape
            padded = np.pad(ink, 1)
            white_neighbour = ~padded[:-2, 1:-1] | ~padded[2:, 1:-1] | ~padded[1:-1, :-2] | ~padded[1:-1, 2:]
            boundary = int((ink & white_neighbour).sum())
            began = time.perf_counter()
            theirs, their_segments = potrace_contours(pbm, height)
            spent += time.perf_counter() - began
            ours_raster = raster(ours, width, height)
            ours_even_odd = raster(ours, width, height, True)
            their_raster = raster(theirs, width, height)
            our_segments = sum(len(s) for _, s in ours)
            out.write("glyph %s %s %d %d %d %d %d %d %d %d\n" % (
                font, "U%04x" % ord(ch), boundary, int((ours_raster != ink).sum()), int((their_raster != ink).sum()),
                our_segments, their_segments, len(ours), len(theirs), int((ours_raster != ours_even_odd).sum())))
        out.write("reference %.6f %d\n" % (spent, len(glyphs)))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "render":
        folder = os.environ.get("FONTDESK_TRACE_DIR")
        if not folder or not os.path.isdir(folder):
            print("FONTDESK_TRACE_DIR names no folder", file=sys.stderr)
            sys.exit(1)
        render(folder, sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "compare":
        compare(sys.argv[2], sys.argv[3])
    else:
        print(__doc__, file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
