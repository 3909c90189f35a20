"""Independent readers of the bitmap-font files: FreeType (its BDF and winfnt drivers), bdftopcf
and pcf2bdf, and FontForge.

  strikes OUT          Liberation Sans rendered monochrome by FreeType at 12, 16 and 24 pixels,
                       the codes 32..255 of Windows code page 1252: the strikes the test writes.
  check DIR OUT        reads the BDF files and the font library the test wrote into DIR and
                       compares every glyph with those strikes; one "fail" line per difference.
  corpus OUT           every glyph of the font libraries of fonts-wine and angband-data as
                       FreeType's winfnt driver reads it.
  library OUT          every code of each font of the font library in $BITMAPFILES_FOLDER as
                       FreeType reads it ("x CODE" for a glyph it refuses), then a "last" line for
                       the font's last character-table entry, the missing glyph, read from the
                       file by this script: "last WIDTH END SIZE", END the end of its columns and
                       SIZE the font's size field, both from the font's start.

Glyph lines: "g CODE ADVANCE LEFT TOP WIDTH ROWS HEX", the rows top first, (WIDTH + 7) / 8
bytes each, bit 7 leftmost; trailing blank columns and rows are kept as FreeType gives them.
"""
import glob
import os
import subprocess
import sys

import freetype

LIBERATION = "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf"
SIZES = (12, 16, 24)
LIBRARIES = sorted(glob.glob("/usr/share/wine/fonts/*.fon")) + sorted(glob.glob("/usr/share/angband/xtra/font/*.fon"))


def rows_hex(bitmap):
    width, rows, pitch = bitmap.width, bitmap.rows, bitmap.pitch
    data = bitmap.buffer
    out = []
    row_bytes = (width + 7) // 8
    for r in range(rows):
        line = data[r * pitch: r * pitch + row_bytes]
        line = list(line)
        if width % 8 and line:
            line[-1] &= (0xFF << (8 - width % 8)) & 0xFF
        out.append("".join("%02x" % b for b in line))
    return "".join(out) or "-"


def trimmed(width, rows, left, top, hexrows):
    """The inked box of a glyph: (left, top, width, rows, set of (x, y)), y downwards from top."""
    pixels = set()
    row_bytes = (width + 7) // 8
    if hexrows != "-":
        data = bytes.fromhex(hexrows)
        for r in range(rows):
            for c in range(width):
                if data[r * row_bytes + c // 8] & (0x80 >> (c % 8)):
                    pixels.add((left + c, top - r))
    return frozenset(pixels)


def liberation_strikes():
    face = freetype.Face(LIBERATION)
    strikes = {}
    for ppem in SIZES:
        face.set_pixel_sizes(0, ppem)
        glyphs = {}
        for code in range(32, 256):
            try:
                ch = bytes([code]).decode("cp1252")
            except UnicodeDecodeError:
                continue
            index = face.get_char_index(ord(ch))
            if index == 0:
                continue
            face.load_glyph(index, freetype.FT_LOAD_RENDER | freetype.FT_LOAD_TARGET_MONO | freetype.FT_LOAD_NO_HINTING)
            g = face.glyph
            advance = (g.advance.x + 32) // 64
            glyphs[code] = (advance, g.bitmap_left, g.bitmap_top, g.bitmap.width, g.bitmap.rows, rows_hex(g.bitmap))
        strikes[ppem] = glyphs
    return strikes


def write_strikes(out):
    for ppem, glyphs in liberation_strikes().items():
        out.write("strike %d\n" % ppem)
        for code, (advance, left, top, width, rows, hexrows) in sorted(glyphs.items()):
            out.write("g %d %d %d %d %d %d %s\n" % (code, advance, left, top, width, rows, hexrows))


def ink(entry):
    advance, left, top, width, rows, hexrows = entry
    return trimmed(width, rows, left, top, hexrows)


def fnt_ink(entry):
    """The ink a raster font can hold of a glyph: moved right to start at 0 when it starts left of
    the origin, and within the advance (a reader takes that many columns)."""
    pixels = ink(entry)
    if not pixels:
        return pixels
    shift = max(0, -min(x for x, y in pixels))
    return frozenset((x + shift, y) for x, y in pixels if x + shift < entry[0])


def check_face(out, what, face, expected, ppem, by_code, holds=None):
    """Compares every expected glyph with what FreeType reads of face at code (by_code) and its advance."""
    count = 0
    for code, entry in sorted(expected.items()):
        try:
            if by_code:
                face.load_char(code, freetype.FT_LOAD_DEFAULT)
            else:
                face.load_glyph(face.get_char_index(code), freetype.FT_LOAD_DEFAULT)
        except freetype.FT_Exception as error:
            out.write("fail %s %d: not loaded (%s)\n" % (what, code, error))
            continue
        g = face.glyph
        theirs = trimmed(g.bitmap.width, g.bitmap.rows, g.bitmap_left, g.bitmap_top, rows_hex(g.bitmap))
        if theirs != (holds or ink)(entry):
            out.write("fail %s %d: bitmap differs\n" % (what, code))
        if (g.advance.x + 32) // 64 != entry[0]:
            out.write("fail %s %d: advance %d, not %d\n" % (what, code, (g.advance.x + 32) // 64, entry[0]))
        count += 1
    return count


def parse_bdf(text):
    """Glyphs of a BDF text: encoding -> (advance, inked pixels), and the properties."""
    glyphs, props = {}, {}
    lines = text.splitlines()
    i = 0
    while i < len(lines):
        words = lines[i].split()
        if words and words[0] in ("FONT_ASCENT", "FONT_DESCENT", "PIXEL_SIZE"):
            props[words[0]] = int(words[1])
        if words and words[0] == "COPYRIGHT":
            props["COPYRIGHT"] = lines[i][len("COPYRIGHT "):]
        if words and words[0] == "STARTCHAR":
            code = advance = None
            box = (0, 0, 0, 0)
            i += 1
            while not lines[i].startswith("BITMAP"):
                w = lines[i].split()
                if w[0] == "ENCODING":
                    code = int(w[1])
                elif w[0] == "DWIDTH":
                    advance = int(w[1])
                elif w[0] == "BBX":
                    box = tuple(int(v) for v in w[1:5])
                i += 1
            i += 1
            hexrows = ""
            while lines[i] != "ENDCHAR":
                hexrows += lines[i].strip()
                i += 1
            width, rows, left, bottom = box
            glyphs[code] = (advance, trimmed(width, rows, left, bottom + rows - 1, hexrows or "-"))
        i += 1
    return glyphs, props


def check(folder, out):
    strikes = liberation_strikes()
    written = set(int(line) for line in open(os.path.join(folder, "codes.txt")))
    strikes = {ppem: {code: g for code, g in glyphs.items() if code in written} for ppem, glyphs in strikes.items()}
    points = {12: 9, 16: 12, 24: 18}
    bdfs = 0
    for ppem, glyphs in strikes.items():
        names = [n for n in os.listdir(folder) if n.split(".")[0] == str(points[ppem]) or n.endswith("." + str(points[ppem]))]
        names = [n for n in names if not n.upper().endswith(".FON") and not n.endswith(".pcf")]
        if len(names) != 1:
            out.write("fail bdf %d: %d files\n" % (ppem, len(names)))
            continue
        path = os.path.join(folder, names[0])
        pcf = path + ".pcf"
        run = subprocess.run(["bdftopcf", "-o", pcf, path], capture_output=True, text=True)
        if run.returncode != 0 or run.stderr:
            out.write("fail bdftopcf %d: %d %s\n" % (ppem, run.returncode, run.stderr.strip().replace("\n", " ")))
            continue
        back = subprocess.run(["pcf2bdf", pcf], capture_output=True)
        ours, props = parse_bdf(open(path, encoding="latin-1").read())
        theirs, their_props = parse_bdf(back.stdout.decode("latin-1"))
        if ours != theirs:
            out.write("fail pcf2bdf %d: glyphs differ\n" % ppem)
        if their_props.get("COPYRIGHT") != props.get("COPYRIGHT"):
            out.write("fail pcf2bdf %d: notice %r\n" % (ppem, their_props.get("COPYRIGHT")))
        face = freetype.Face(path)
        size = face.available_sizes[0]
        if size.height != ppem or size.y_ppem // 64 != ppem:
            out.write("fail bdf %d: FreeType's size %d %d\n" % (ppem, size.height, size.y_ppem // 64))
        face.select_size(0)
        n = check_face(out, "bdf %d" % ppem, face, glyphs, ppem, True)
        out.write("bdf %d %d\n" % (ppem, n))
        bdfs += 1
    libraries = [n for n in os.listdir(folder) if n.upper().endswith(".FON")]
    if len(libraries) != 1:
        out.write("fail fon: %d files\n" % len(libraries))
        return
    path = os.path.join(folder, libraries[0])
    faces = freetype.Face(path).num_faces
    if faces != len(SIZES):
        out.write("fail fon: %d faces\n" % faces)
    for index, ppem in enumerate(SIZES[:faces]):
        face = freetype.Face(path, index)
        out.write("height %d %d\n" % (ppem, face.available_sizes[0].height))
        face.select_size(0)
        face.set_charmap(face.charmaps[0])
        n = check_face(out, "fon %d" % ppem, face, strikes[ppem], ppem, True, fnt_ink)
        out.write("fon %d %d\n" % (ppem, n))
    opened = subprocess.run(["/usr/bin/python3", "-c", "import fontforge, sys; f = fontforge.open(sys.argv[1]); "
                             "print(len(list(f.glyphs())))", path], capture_output=True, text=True)
    if opened.returncode != 0:
        out.write("fail fontforge: %s\n" % opened.stderr.strip().splitlines()[-1:])
    else:
        out.write("fontforge %s\n" % opened.stdout.strip())


def corpus(out):
    for path in LIBRARIES:
        faces = freetype.Face(path).num_faces
        for index in range(faces):
            face = freetype.Face(path, index)
            face.select_size(0)
            face.set_charmap(face.charmaps[0])
            # FreeType's size adds the external leading: the rows of a glyph are the pixel height.
            rows = None
            for code in range(256):
                if face.get_char_index(code):
                    try:
                        face.load_char(code, freetype.FT_LOAD_DEFAULT)
                        rows = face.glyph.bitmap.rows
                        break
                    except freetype.FT_Exception:
                        continue
            out.write("font %s %d %d\n" % (path, index, rows))
            for code in range(256):
                if face.get_char_index(code) == 0:
                    continue
                try:
                    face.load_char(code, freetype.FT_LOAD_DEFAULT)
                except freetype.FT_Exception:
                    out.write("x %d\n" % code)  # FreeType refuses the glyph
                    continue
                g = face.glyph
                out.write("g %d %d %d %d %d %d %s\n" % (code, (g.advance.x + 32) // 64, g.bitmap_left, g.bitmap_top,
                                                        g.bitmap.width, g.bitmap.rows, rows_hex(g.bitmap)))


def fnt_last_entry(data, start):
    """The missing glyph's entry of the FNT font at start: (width, end of its columns, size)."""
    def u16(at):
        return data[at] | data[at + 1] << 8

    def u32(at):
        return u16(at) | u16(at + 2) << 16
    size, height, first, last = u32(start + 2), u16(start + 88), data[start + 95], data[start + 96]
    entry = start + 118 + 4 * (last - first + 1)
    width, offset = u16(entry), u16(entry + 2)
    return width, offset + (width + 7) // 8 * height, size


def library(out):
    folder = os.environ["BITMAPFILES_FOLDER"]
    path = next(os.path.join(folder, n) for n in sorted(os.listdir(folder)) if n.upper().endswith(".FON"))
    data = open(path, "rb").read()
    faces = freetype.Face(path).num_faces
    for index in range(faces):
        face = freetype.Face(path, index)
        face.select_size(0)
        face.set_charmap(face.charmaps[0])
        out.write("font %d\n" % index)
        for code in range(256):
            if face.get_char_index(code) == 0:
                continue
            try:
                face.load_char(code, freetype.FT_LOAD_DEFAULT)
            except freetype.FT_Exception:
                out.write("x %d\n" % code)
                continue
            g = face.glyph
            out.write("g %d %d %d %d %d %d %s\n" % (code, (g.advance.x + 32) // 64, g.bitmap_left, g.bitmap_top,
                                                    g.bitmap.width, g.bitmap.rows, rows_hex(g.bitmap)))
        # The font resources in the resource table's order: type 0x8008's entries.
        table = 0xC0 + 2
        while True:
            kind, count = data[table] | data[table + 1] << 8, data[table + 2] | data[table + 3] << 8
            if kind == 0x8008:
                break
            table += 8 + 12 * count
        entry = table + 8 + 12 * index
        start = (data[entry] | data[entry + 1] << 8) * 16
        out.write("last %d %d %d\n" % fnt_last_entry(data, start))


def main():
    mode = sys.argv[1]
    with open(sys.argv[-1], "w") as out:
        if mode == "strikes":
            write_strikes(out)
        elif mode == "check":
            check(os.environ["BITMAPFILES_FOLDER"], out)
        elif mode == "corpus":
            corpus(out)
        elif mode == "library":
            library(out)


if __name__ == "__main__":
    main()
