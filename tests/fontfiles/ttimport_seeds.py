#!/usr/bin/python3
"""Writes the small fonts of the TrueType import's fuzz corpus (fuzz/corpus/ttimport): one per
character-map kind and per damaged table the import guards against. Each is a five-glyph font
made with fontTools' fontBuilder, then changed where the seed's name says.

    /usr/bin/python3 tests/fontfiles/ttimport_seeds.py fuzz/corpus/ttimport
"""
import io
import struct
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont, newTable
from fontTools.ttLib.tables._c_m_a_p import cmap_format_0, cmap_format_4
from fontTools.ttLib.tables._g_l_y_f import GlyphComponent


def triangle(size):
    pen = TTGlyphPen(None)
    pen.moveTo((10, 0))
    pen.lineTo((10, size))
    pen.lineTo((10 + size, 0))
    pen.closePath()
    return pen.glyph()


def base(cmap, names=None, post_format=2):
    order = names or [".notdef", ".null", "nonmarkingreturn", "space", "A", "B", "C"]
    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap(cmap)
    glyphs = {n: triangle(100 + 50 * i) for i, n in enumerate(order)}
    glyphs[".null"] = TTGlyphPen(None).glyph()
    fb.setupGlyf(glyphs)
    fb.setupHorizontalMetrics({n: (500 + i, 10) for i, n in enumerate(order)})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "Seed", "styleName": "Regular"})
    fb.setupOS2()
    fb.setupPost(keepGlyphNames=post_format == 2)
    return fb.font


def save(font, folder, name):
    out = io.BytesIO()
    font.save(out)
    with open(f"{folder}/{name}", "wb") as f:
        f.write(out.getvalue())


def replace_table(data, tag, payload):
    """The font file with the table's bytes replaced (a table added when missing), directory redone."""
    font = TTFont(io.BytesIO(data))
    tables = {t: font.reader[t] for t in font.reader.keys()}
    tables[tag] = payload
    tags = sorted(tables)
    head = struct.pack(">IHHHH", 0x00010000, len(tags), 0, 0, 0)
    offset = 12 + 16 * len(tags)
    records, body = b"", b""
    for t in tags:
        blob = tables[t]
        records += struct.pack(">4sIII", t.encode("latin-1"), 0, offset, len(blob))
        padded = blob + b"\0" * (-len(blob) % 4)
        body += padded
        offset += len(padded)
    return head + records + body


def main(folder):
    # A (1,0) format 0 byte table beside Unicode: the byte table wins; C has no code there.
    font = base({0x41: "A", 0x42: "B"})
    sub = cmap_format_0(0)
    sub.platformID, sub.platEncID, sub.language = 1, 0, 0
    sub.cmap = {0x41: "A", 0x42: "B"}
    font["cmap"].tables.insert(0, sub)
    save(font, folder, "format0.ttf")

    # A (3,0) symbol font: 0xF020 on the space, its letters at 0xF041.
    font = base({0xF020: "space", 0xF041: "A", 0xF042: "B", 0xF043: "C"})
    for t in font["cmap"].tables:
        t.platEncID = 0 if t.platformID == 3 else t.platEncID
    font["cmap"].tables = [t for t in font["cmap"].tables if t.platformID == 3]
    save(font, folder, "symbol.ttf")

    # Codes past 8000: renumbered.
    save(base({0x20: "space", 0x41: "A", 0x131: "B", 0x2014: "C"}), folder, "renumber.ttf")

    # post 2.5 and 3.0.
    font = base({0x41: "A", 0x42: "B", 0x43: "C"}, post_format=3)
    save(font, folder, "post3.ttf")
    data = io.BytesIO()
    font.save(data)
    post25 = struct.pack(">IiHHIIIII", 0x00025000, 0, 0, 0, 0, 0, 0, 0, 0) + struct.pack(">H", 7) + bytes([0, 0, 0, 0, 32, 32, 0x80])
    with open(f"{folder}/post25.ttf", "wb") as f:
        f.write(replace_table(data.getvalue(), "post", post25))

    # A Macintosh 'kern' (version 1.0) and one whose subtable length is 0.
    data = io.BytesIO()
    base({0x41: "A", 0x42: "B", 0x43: "C"}).save(data)
    pairs = [(4, 5, -40), (5, 4, 30), (4, 6, -10)]
    sub = struct.pack(">IHHHHHH", 16 + 6 * len(pairs), 0, 0, len(pairs), 0, 0, 0) + b"".join(struct.pack(">HHh", *p) for p in pairs)
    with open(f"{folder}/kern-mac.ttf", "wb") as f:
        f.write(replace_table(data.getvalue(), "kern", struct.pack(">HHI", 1, 0, 1) + sub))
    zero = struct.pack(">IHHHHHH", 0, 0, 0, len(pairs), 0, 0, 0) + b"".join(struct.pack(">HHh", *p) for p in pairs)
    with open(f"{folder}/kern-length0.ttf", "wb") as f:
        f.write(replace_table(data.getvalue(), "kern", struct.pack(">HHI", 1, 0, 3) + zero))

    # Composites: C made of A and of A matched by points; B and C made of each other.
    for name, parts in (("composite-points.ttf", {"C": [("A", 0, 0, None), ("A", 1, 2, True)]}),
                        ("composite-cycle.ttf", {"B": [("C", 0, 0, None)], "C": [("B", 50, 0, None)]})):
        font = base({0x41: "A", 0x42: "B", 0x43: "C"})
        glyf = font["glyf"]
        for glyph, components in parts.items():
            g = glyf[glyph]
            g.numberOfContours = -1
            g.components = []
            for target, a, b, points in components:
                c = GlyphComponent()
                c.glyphName = target
                if points:
                    c.firstPt, c.secondPt = a, b
                else:
                    c.x, c.y = a, b
                c.flags = 0
                g.components.append(c)
            for attr in ("coordinates", "endPtsOfContours", "flags", "program"):
                if hasattr(g, attr):
                    delattr(g, attr)
            g.xMin, g.yMin, g.xMax, g.yMax = 0, 0, 100, 100
        font.recalcBBoxes = False
        save(font, folder, name)


if __name__ == "__main__":
    main(sys.argv[1])
