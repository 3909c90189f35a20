"""Text drawn from the baked strikes against FreeType: for each case (a family, a baked pixel size,
a text and extras) the ink FreeType's monochrome glyphs (the font's hinting, FT_LOAD_TARGET_MONO,
the flags the strikes were baked with) leave when each glyph is put at its pen. A pen is the 16.16
sum of the 'hmtx' advances times the size over unitsPerEm (fontTools) and the extras, rounded once
(halves up). Codes go through the Macintosh Roman set; codes the font lacks are left out.

Usage: text_oracle.py OUTPUT. Writes per case "case NAME FAMILY STYLE SIZE AX CX HEXTEXT", then
"ink X Y ..." with the ink pixels relative to the pen's start (y down), then "end X" (the last pen
in 16.16). Exits 1 with one line on standard error when FreeType or fontTools are missing."""
import os
import sys

try:
    import freetype
    from fontTools.ttLib import TTFont
except ImportError as e:
    sys.stderr.write("the text oracle needs python3-freetype and python3-fonttools (%s)\n" % e)
    sys.exit(1)

FONTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources", "fonts")
FAMILIES = {("DejaVu Sans", 0): "DejaVuSans.ttf", ("DejaVu Sans", 1): "DejaVuSans-Bold.ttf",
            ("DejaVu Sans Mono", 0): "DejaVuSansMono.ttf"}
SIZES = [9, 10, 11, 12, 14, 18, 20, 24, 36, 48, 72]


def unicode_of(code):
    return code if code < 128 else ord(bytes([code]).decode("mac_roman"))


class Font:
    def __init__(self, path):
        self.face = freetype.Face(path)
        tt = TTFont(path)
        self.upem = tt["head"].unitsPerEm
        self.hmtx = tt["hmtx"]
        self.cmap = tt["cmap"].getcmap(1, 0).cmap
        self.order = tt.getGlyphOrder()

    def has(self, code):
        return self.face.get_char_index(unicode_of(code)) != 0

    def advance(self, code, size):
        name = self.cmap.get(code, self.order[0])
        return self.hmtx[name][0] * size * 65536 // self.upem

    def ink(self, code, size):
        self.face.set_pixel_sizes(0, size)
        self.face.load_glyph(self.face.get_char_index(unicode_of(code)),
                             freetype.FT_LOAD_RENDER | freetype.FT_LOAD_TARGET_MONO)
        slot = self.face.glyph
        b = slot.bitmap
        for r in range(b.rows):
            row = b.buffer[r * b.pitch:(r + 1) * b.pitch]
            for x in range(b.width):
                if row[x >> 3] & (0x80 >> (x & 7)):
                    yield slot.bitmap_left + x, r - slot.bitmap_top


def cases():
    printable = bytes(c for c in range(32, 256) if c != 127)
    for (family, style), path in FAMILIES.items():
        font = Font(os.path.join(FONTS, path))
        text = bytes(c for c in printable if font.has(c))
        for size in SIZES:
            # Every printable byte, in lines short enough to stay on the canvas.
            step = max(8, 1400 // size)
            for at in range(0, len(text), step):
                yield "%s/%d/%d/bytes-%d" % (family, style, size, at), font, family, style, size, 0, 0, text[at:at + step]
        # Extras a quarter and a half of the size (exact in the font's units), and a 300-byte line.
        for size in (12, 24):
            yield "%s/%d/%d/extras" % (family, style, size), font, family, style, size, size // 4, size // 2, b"a b c, Type!"
        yield "%s/%d/11/long" % (family, style), font, family, style, 11, 0, 0, (b"Wide iiii lines " * 19)[:300]


def main():
    with open(sys.argv[1], "w") as out:
        for name, font, family, style, size, ax, cx, text in cases():
            pen, ink = 0, set()
            for code in text:
                x = (pen + 0x8000) >> 16
                for gx, gy in font.ink(code, size):
                    ink.add((x + gx, gy))
                pen += font.advance(code, size) + ax * 65536 + (cx * 65536 if code == 32 else 0)
            out.write("case %s|%s|%d|%d|%d|%d|%s\n" % (name, family, style, size, ax, cx, text.hex()))
            out.write("ink " + " ".join("%d %d" % p for p in sorted(ink)) + "\n")
            out.write("end %d\n" % pen)


main()
