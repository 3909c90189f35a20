"""The baked strikes against FreeType: every glyph of every BDF strike in resources/fonts/ equals
FreeType's monochrome rendering (the font's own hinting, FT_LOAD_TARGET_MONO) of the same DejaVu
glyph at that pixel size, image, position and advance ((advance.x + 32) >> 6), and the strike holds
every code of the 8-bit set that the font has a glyph for.

Usage: strike_oracle.py FONTS_FOLDER"""
import os
import sys

import freetype

SOURCES = {"DejaVuSans": "DejaVuSans.ttf", "DejaVuSans-Bold": "DejaVuSans-Bold.ttf",
           "DejaVuSansMono": "DejaVuSansMono.ttf"}
DEJAVU = "/usr/share/fonts/truetype/dejavu"


def unicode_of(code):
    return code if code < 128 else ord(bytes([code]).decode("mac_roman"))


def read_bdf(path):
    glyphs, size = {}, None
    with open(path) as f:
        lines = iter(f.read().splitlines())
    for line in lines:
        words = line.split()
        if not words:
            continue
        if words[0] == "PIXEL_SIZE":
            size = int(words[1])
        if words[0] != "STARTCHAR":
            continue
        g = {}
        for line in lines:
            words = line.split()
            if words[0] == "ENCODING":
                g["code"] = int(words[1])
            elif words[0] == "DWIDTH":
                g["advance"] = int(words[1])
            elif words[0] == "BBX":
                g["bbx"] = tuple(int(w) for w in words[1:5])
            elif words[0] == "BITMAP":
                w, h = g["bbx"][0], g["bbx"][1]
                rows = [next(lines).strip() for _ in range(h)]
                g["rows"] = [format(int(r, 16), "0%db" % (len(r) * 4))[:w] if r else "" for r in rows]
            elif words[0] == "ENDCHAR":
                break
        glyphs[g["code"]] = g
    return size, glyphs


def freetype_glyph(face, code):
    index = face.get_char_index(unicode_of(code))
    if index == 0:
        return None
    face.load_glyph(index, freetype.FT_LOAD_RENDER | freetype.FT_LOAD_TARGET_MONO)
    slot = face.glyph
    bitmap = slot.bitmap
    w, h = bitmap.width, bitmap.rows
    rows = []
    for r in range(h):
        row = bitmap.buffer[r * bitmap.pitch:(r + 1) * bitmap.pitch]
        rows.append("".join("1" if row[x >> 3] & (0x80 >> (x & 7)) else "0" for x in range(w)))
    if w == 0 or h == 0:
        w = h = 0
        left = top = 0
        rows = []
    else:
        left, top = slot.bitmap_left, slot.bitmap_top
    return {"advance": (slot.advance.x + 32) >> 6, "bbx": (w, h, left, top - h), "rows": rows}


def main():
    folder = sys.argv[1]
    faults, strikes, glyphs = [], 0, 0
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".bdf"):
            continue
        stem, size_text = name[:-4].rsplit("-", 1)
        if stem not in SOURCES:
            continue  # a hand-drawn symbol font
        face = freetype.Face(os.path.join(DEJAVU, SOURCES[stem]))
        size, baked = read_bdf(os.path.join(folder, name))
        if size != int(size_text):
            faults.append("%s: pixel size %s" % (name, size))
            continue
        face.set_pixel_sizes(0, size)
        strikes += 1
        for code in [c for c in range(32, 256) if c != 127]:
            expected = freetype_glyph(face, code)
            got = baked.get(code)
            if expected is None:
                if got is not None:
                    faults.append("%s: code %d is not in the font" % (name, code))
                continue
            if got is None:
                faults.append("%s: code %d is missing" % (name, code))
                continue
            glyphs += 1
            for key in ("advance", "bbx", "rows"):
                if expected[key] != got[key]:
                    faults.append("%s: code %d: %s %s, FreeType %s" % (name, code, key, got[key], expected[key]))
    for fault in faults[:40]:
        print(fault)
    print("%d strikes, %d glyphs compared, %d differences" % (strikes, glyphs, len(faults)))
    if strikes != 33:
        print("expected 33 strikes")
        return 1
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
