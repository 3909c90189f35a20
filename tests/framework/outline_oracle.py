"""Large and turned text against FreeType's unhinted monochrome rendering (FT_LOAD_NO_HINTING,
FT_RENDER_MODE_MONO) of the same TrueType file: for each case a size, the text transform's matrix
over the size (x up to y up, as FT_Set_Transform takes it) and a text, the ink of every glyph put
at its pen, the 'hmtx' advances (fontTools) summed through the matrix.

Usage: outline_oracle.py OUTPUT. Writes per case "case NAME|SIZE|XX|XY|YX|YY|HEXTEXT", then
"ink X Y ..." with the pixels relative to the start (y down). Exits 1 with one line on standard
error when FreeType or fontTools are missing."""
import math
import os
import sys

try:
    import freetype
    import numpy
    from fontTools.ttLib import TTFont
except ImportError as e:
    sys.stderr.write("the outline oracle needs python3-freetype, python3-numpy and python3-fonttools (%s)\n" % e)
    sys.exit(1)

FONT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources", "fonts", "DejaVuSans.ttf")


def cases():
    yield "upright 512", 512, 0, False, b"Ag&"
    yield "upright 700", 700, 0, False, b"Wq"
    for size in (14, 24):
        for degrees in (30, 90):
            yield "%d at %d degrees" % (size, degrees), size, degrees, False, b"Turned text, 42!"
        yield "%d mirrored" % size, size, 0, True, b"Mirror, mirror"


def main():
    face = freetype.Face(FONT)
    tt = TTFont(FONT)
    upem, hmtx, cmap = tt["head"].unitsPerEm, tt["hmtx"], tt["cmap"].getcmap(1, 0).cmap
    with open(sys.argv[1], "w") as out:
        for name, size, degrees, mirror, text in cases():
            r = math.radians(degrees)
            m = -1 if mirror else 1
            xx, yx = math.cos(r) * m, math.sin(r) * m
            xy, yy = -math.sin(r), math.cos(r)
            face.set_pixel_sizes(0, size)
            ink = set()
            cum = 0.0
            for code in text:
                px, py = cum * size * xx, cum * size * yx
                matrix = freetype.Matrix(int(round(xx * 65536)), int(round(xy * 65536)), int(round(yx * 65536)),
                                         int(round(yy * 65536)))
                face.set_transform(matrix, freetype.Vector(int(round(px * 64)), int(round(py * 64))))
                face.load_char(chr(code), freetype.FT_LOAD_NO_HINTING | freetype.FT_LOAD_RENDER |
                               freetype.FT_LOAD_TARGET_MONO)
                slot = face.glyph
                b = slot.bitmap
                if b.rows and b.width:
                    bits = numpy.unpackbits(numpy.array(b.buffer, dtype=numpy.uint8).reshape(b.rows, b.pitch), axis=1)
                    rows, columns = numpy.nonzero(bits[:, :b.width])
                    ink.update(zip((columns + slot.bitmap_left).tolist(), (rows - slot.bitmap_top).tolist()))
                cum += hmtx[cmap[code]][0] / upem
            out.write("case %s|%d|%r|%r|%r|%r|%s\n" % (name, size, xx, xy, yx, yy, text.hex()))
            out.write("ink " + " ".join("%d %d" % p for p in sorted(ink)) + "\n")


main()
