#!/usr/bin/python3
"""Checks the TrueType import's reading of real fonts (the text that ttimport_oracle_test.cpp
writes) against fontTools and FreeType.

For each font: the codes are worked out from fontTools' decoded character map by the import's
rules (a (1,0) byte table first, else format 4 with the symbol shift of (3,0) fonts, codes past
8000 renumbered, free codes for the other glyphs); every character must sit on the code of its
glyph, with the advance of 'hmtx', the name of 'post' (renamed as the import renames), and an
outline equal to FreeType's unscaled outline with each quadratic raised to a cubic (FreeType
too puts the glyph's left edge, as its header gives it, at the left side bearing; handles within
64 units: the import makes the handles of smooth nodes collinear); a composite's references carry the component's code and offset. Every
kerning pair equals fontTools' 'kern' pair of its glyphs, and the font-wide values equal the
fields of 'head', 'hhea', 'post', 'OS/2' and 'name' as fontTools reads them.

    ttimport_oracle.py DUMP            the checks above
    ttimport_oracle.py roundtrip OUT   the renderings of fonts written from imported ones (roundtrip())

Exit status 0 when everything matches, 1 with the differences printed, 2 when fontTools,
freetype-py (or, for the renderings, FontForge's module or numpy) is missing.
"""
import struct
import sys

try:
    import freetype
    from fontTools import agl
    from fontTools.ttLib import TTFont
    from fontTools.ttLib.standardGlyphOrder import standardGlyphOrder
except ImportError:
    sys.exit(2)

NO_CODE = 0xFFFF
HANDLE_MOVE = [0]
CONTROL_CODES = [3, 4, 5, 6, 14, 15, 27, 1, 2, 7, 8, 11, 12, 28, 29, 23, 26, 25, 21, 22, 24]


def has_outline(font, g):
    """Whether glyph g has contours or components."""
    order = font.getGlyphOrder()
    return g < len(order) and font["glyf"][order[g]].numberOfContours != 0


def becomes_character(font, g):
    """Glyph 0 and an empty glyph 1 never become characters."""
    return g > 1 or (g == 1 and has_outline(font, g))


def takes_free_code(font, g):
    """Glyphs from 4 on, and those of 1 to 3 with an outline, take free codes and 'post' names."""
    return g >= 4 or (g >= 1 and has_outline(font, g))


def post_version(font):
    raw = font.reader["post"] if "post" in font.reader.keys() else None
    return struct.unpack(">I", raw[:4])[0] if raw is not None else 0


class CodeMap:
    def __init__(self, font):
        self.num_glyphs = font["maxp"].numGlyphs
        self.code_to_glyph = {}
        self.glyph_to_code = [NO_CODE] * self.num_glyphs
        self.highest = 0
        self.unicode_names = False
        gid = font.getGlyphID
        tables = font["cmap"].tables if "cmap" in font else []
        byte = next((t for t in tables if t.format in (0, 6)), None)
        # Without 'post' names a Macintosh byte table gives way to a Unicode map.
        if byte is not None and (byte.platformID, byte.platEncID) == (1, 0) and post_version(font) == 0x00030000:
            unicode = chosen_format4(font, False)
            if unicode is not None and (unicode.platformID, unicode.platEncID) != (3, 0):
                byte = None
        if byte is None:
            chosen = chosen_format4(font, True)
            if chosen is not None:
                codes = sorted((c, gid(n)) for c, n in chosen.cmap.items())
                shift = symbol_shift(chosen, gid)
                for c, g in codes:
                    c -= shift
                    if c < 0 or g == 0 or self.code_to_glyph.get(c, 0) != 0:
                        continue
                    self.store(c, g)
                    self.highest = max(self.highest, c)
            if self.code_to_glyph and max(self.code_to_glyph) > 8000:
                old = sorted(self.code_to_glyph.items())
                self.code_to_glyph = {}
                self.glyph_to_code = [NO_CODE] * self.num_glyphs
                previous = None
                for k, (c, g) in enumerate(old):
                    new = c if k == 0 or c < 256 else previous + 1
                    self.store(new, g)
                    previous = new
                self.highest = previous
        elif byte.format == 0:
            for c in range(256):
                g = gid(byte.cmap[c]) if c in byte.cmap else 0
                self.store(c, g)
                if g > 3:
                    self.highest = c
            codes = iter(CONTROL_CODES)
            for g in range(4, self.num_glyphs):
                if self.glyph_to_code[g] != NO_CODE:
                    continue
                c = next((c for c in codes if self.code_to_glyph.get(c, 0) == 0), None)
                if c is None:
                    break
                self.store(c, g)
        else:
            raw = font.reader["cmap"]
            record = next(struct.unpack(">I", raw[4 + 8 * k + 4:4 + 8 * k + 8])[0]
                          for k in range(struct.unpack(">H", raw[2:4])[0])
                          if struct.unpack(">H", raw[struct.unpack(">I", raw[4 + 8 * k + 4:4 + 8 * k + 8])[0]:][:2])[0] in (0, 6))
            first, count = struct.unpack(">HH", raw[record + 6:record + 10])
            for c in range(first, first + count):
                self.store(c, gid(byte.cmap[c]) if c in byte.cmap else 0)
                self.highest = max(self.highest, c)
        counter = self.highest
        for g in range(1, self.num_glyphs):
            if self.glyph_to_code[g] != NO_CODE or not takes_free_code(font, g):
                continue
            counter += 1
            while self.code_to_glyph.get(counter, 0) != 0 or counter in (9, 13):
                counter += 1
            self.store(counter, g)
            self.highest = counter

    def store(self, code, glyph):
        self.code_to_glyph[code] = glyph
        self.glyph_to_code[glyph] = code


def chosen_format4(font, any_platform):
    """The format 4 subtable the import reads: Unicode, then Microsoft, then (mapping codes) any."""
    tables = font["cmap"].tables if "cmap" in font else []
    for platform in (0, 3, None) if any_platform else (0, 3):
        chosen = next((t for t in tables if t.format == 4 and t.language == 0 and
                       (platform is None or t.platformID == platform)), None)
        if chosen is not None:
            return chosen
    return None


def symbol_shift(table, gid):
    """The shift of a (3,0) symbol font: the code of the space (glyph 3) less 0x20."""
    for c, n in sorted(table.cmap.items()):
        g = gid(n)
        if c in (0x20, 0xA0) or g != 3:
            continue
        return c - 0x20 if c > 0xFF and table.platformID == 3 and table.platEncID == 0 else 0
    return 0


def expected_unicodes(font, codes):
    """code -> the Unicode value its character takes when its name has none of its own: the first
    code of the Unicode or Microsoft format 4 subtable (shifted) whose glyph sits at that code."""
    table = chosen_format4(font, False)
    if table is None:
        return {}
    gid = font.getGlyphID
    shift = symbol_shift(table, gid)
    result = {}
    for c, n in sorted(table.cmap.items()):
        g = gid(n)
        if c - shift < 0 or g == 0:
            continue
        target = codes.glyph_to_code[g] if g < codes.num_glyphs else NO_CODE
        if c == 0x20 and target == 0xCA:
            target = 0x20
        if target != NO_CODE:
            result.setdefault(target, c - shift)
    # Then the values past U+FFFF of a format 12 map ((3,10), else (0,4) or (0,6)).
    tables = font["cmap"].tables
    full = next((t for key in ((3, 10), (0, 4), (0, 6)) for t in tables
                 if (t.platformID, t.platEncID) == key and t.format == 12), None)
    if full is not None:
        for c, n in sorted(full.cmap.items()):
            g = gid(n)
            target = codes.glyph_to_code[g] if g < codes.num_glyphs else NO_CODE
            if c > 0xFFFF and target != NO_CODE:
                result.setdefault(target, c)
    return result


def post_names(font, path, codes, size):
    """code -> the name the import gives it, for glyphs above 3; None for 'post' 3.0."""
    raw = font.reader["post"] if "post" in font.reader.keys() else None
    if raw is None:
        return None
    version = struct.unpack(">I", raw[:4])[0]
    n = codes.num_glyphs
    read = []
    if version == 0x00030000:
        return None
    if version == 0x00010000:
        index = list(range(n))
    elif version == 0x00020000:
        count = struct.unpack(">H", raw[32:34])[0]
        values = struct.unpack(">%dH" % count, raw[34:34 + 2 * count])
        index = [values[k] if k < count else 0 for k in range(n)]
        largest = max(index[:min(count, n)] or [0])
        p = 34 + 2 * count
        while len(read) < largest - 257 and p < len(raw):
            length = raw[p]
            name = raw[p + 1:p + 1 + length].decode("latin-1")
            p += 1 + length
            if not name or not (name[0].isalpha() and name[0].isascii()) and name[0] != "-":
                name = "u" + name if name else name
            read.append(name)
        for k in range(n):
            if index[k] >= 258 + len(read):
                index[k] = 258 + len(read)
                read.append("glyph%d" % k)
    elif version == 0x00025000:
        count = struct.unpack(">H", raw[32:34])[0]
        index = [0] * n
        for k in range(min(count, n)):
            v = k + struct.unpack(">b", raw[34 + k:35 + k])[0]
            if 0 <= v < 258:
                index[k] = v
            else:
                index[k] = 258 + len(read)
                read.append("glyph%d" % k)
    else:
        index = [258 + k for k in range(n)]
        read = ["glyph%d" % k for k in range(n)]
    names, used = {}, {".notdef"}
    for c in range(size):
        g = codes.code_to_glyph.get(c, 0)
        if not takes_free_code(font, g):
            continue
        i = index[g]
        name = standardGlyphOrder[i] if i < 258 else read[i - 258] if i - 258 < len(read) else ".notdef"
        if name == ".notdef":
            name = "glyph%d" % g
        if not name or name in used:
            base = "ch%d" % c
            name, k = base, 2
            while name in used:
                name, k = "%s#%d" % (base, k), k + 1
        names[c] = name
        used.add(name)
    return names


def third(a, b):
    # a + (b - a) * 2 / 3, truncated toward zero as the import does
    d = (b - a) * 2
    return a + (abs(d) // 3) * (1 if d >= 0 else -1)


def mid(a, b):
    return (a[0] >> 1) + (b[0] >> 1), (a[1] >> 1) + (b[1] >> 1)


def expected_contours(points, tags, ends):
    """Each contour as the list of points the imported cubic path holds."""
    F = 65536
    contours, first = [], 0
    for end in ends:
        pts = [(x * F, y * F) for x, y in points[first:end + 1]]
        on = [t & 1 for t in tags[first:end + 1]]
        first = end + 1
        n = len(pts)
        seq = []
        state = {"cur": None}

        def start(p):
            seq.append(p)
            state["cur"] = p

        def line(p):
            c = state["cur"]
            seq.extend([c, p, p])
            state["cur"] = p

        def quad(c, p):
            cur = state["cur"]
            seq.extend([(third(cur[0], c[0]), third(cur[1], c[1])), (third(p[0], c[0]), third(p[1], c[1])), p])
            state["cur"] = p

        if on[0]:
            start(pts[0])
            begin = 1
        elif on[n - 1]:
            start(pts[n - 1])
            begin = 0
        else:
            start(mid(pts[0], pts[n - 1]))
            begin = 0
        stop = n if on[0] or not on[n - 1] else n - 1
        s = seq[0]
        control = None
        for k in range(begin, stop):
            p = pts[k]
            if on[k]:
                if control is not None:
                    quad(control, p)
                else:
                    line(p)
                control = None
            else:
                if control is not None:
                    quad(control, mid(control, p))
                control = p
        if control is not None:
            quad(control, s)
        elif state["cur"] != s:
            line(s)
        # A closed path does not repeat its start at the end; a contour of one point is that node
        # with its two handles.
        if len(seq) == 1:
            seq = seq * 3
        elif seq[-1] == s:
            seq = seq[:-1]
        contours.append(seq)
    return contours


def parse_dump(path):
    fonts, current = [], None
    with open(path, encoding="latin-1") as f:
        for line in f:
            line = line.rstrip("\n")
            word, _, rest = line.partition(" ")
            if word in ("font", "import"):
                current = {"path": rest, "chars": {}, "kern": {}, "tag": {}, "tagfixed": {}, "tagtext": {}, "info": {},
                           "infotext": {}, "encoding": {}, "options": None}
                if word == "import":
                    current["path"], options = rest.rsplit(" ", 1)
                    current["options"] = int(options)
                fonts.append(current)
                char = None
            elif word == "encoding":
                code, _, name = rest.partition(" ")
                current["encoding"][int(code)] = name
            elif word == "codecount":
                current["codecount"] = int(rest)
            elif word == "char":
                code, width, name, unicode, name_unicode = rest.split(" ")
                char = {"width": int(width), "name": name, "unicode": int(unicode), "name_unicode": int(name_unicode),
                        "contours": [], "refs": []}
                current["chars"][int(code)] = char
            elif word == "contour":
                char["contours"].append([tuple(int(v) for v in p.split(",")) for p in rest.split(" ") if p])
            elif word == "ref":
                char["refs"].append(tuple(int(v) for v in rest.split(" ")))
            elif word == "kern":
                l, r, v = (int(x) for x in rest.split(" "))
                current["kern"][(l, r)] = v
            elif word in ("tag", "tagfixed", "info"):
                k, v = rest.split(" ")
                current[word][int(k)] = int(v)
            elif word in ("tagtext", "infotext"):
                k, _, v = rest.partition(" ")
                current[word][int(k)] = v
    return fonts


def name_fields(font):
    """The 'name' fields as the import picks them."""
    out = {}
    if "name" not in font:
        return out
    records = font["name"].names
    wanted = (0, 1, 3, 4, 5, 7)
    got = {}
    mac = win = win_en = False
    for p in range(3):
        if all(i in got for i in wanted):
            break
        for r in records:
            if p == 0 and r.platformID in (0, 3) or p == 1 and r.platformID == 3:
                continue
            if r.platformID == 1 and not mac:
                mac = True
                out[("info", 25)], out[("info", 24)] = r.platEncID, r.langID
            if r.platformID == 3 and not win_en:
                if r.langID == 0x409:
                    win_en = True
                if not win or win_en:
                    out[("info", 55)] = r.langID
                win = True
            if r.nameID in wanted and r.nameID not in got:
                raw = r.string if isinstance(r.string, bytes) else r.string.encode("latin-1", "replace")
                got[r.nameID] = bytes(b for b in raw[:511] if b != 0).decode("latin-1")
    keys = {0: ("tagtext", 152), 1: ("tagtext", 20), 3: ("infotext", 110), 4: ("tagtext", 150), 5: ("infotext", 112),
            7: ("infotext", 105)}
    for i, v in got.items():
        if i == 4:
            v = "".join(ch for ch in v if ch in "-." or not (33 <= ord(ch) <= 47 or 58 <= ord(ch) <= 64 or
                                                               91 <= ord(ch) <= 96 or ord(ch) > 122))
            if len(v) > 8 and v.endswith(" Regular"):
                v = v[:-8]
        limit = 254 if keys[i][0] == "tagtext" else 255
        out[keys[i]] = v[:limit]
    return out


def font_fields(font):
    """The fields of 'head', 'hhea', 'post' and 'OS/2' as the import stores them, unscaled."""
    head, hhea, post = font["head"], font["hhea"], font["post"]
    fields = {("tag", 18): head.unitsPerEm, ("tag", 0): hhea.ascent, ("tag", 15): -hhea.descent, ("tag", 140): hhea.lineGap,
              ("tagfixed", 171): post.underlinePosition * 65536, ("tagfixed", 172): post.underlineThickness * 65536,
              ("info", 39): round(head.fontRevision * 65536), ("info", 38): head.flags, ("info", 49): head.macStyle,
              ("info", 58): head.lowestRecPPEM, ("info", 35): head.fontDirectionHint,
              ("info", 27): hhea.caretSlopeRise, ("info", 28): hhea.caretSlopeRun, ("info", 51): hhea.caretOffset,
              ("info", 47): round(post.italicAngle * 65536), ("info", 57): post.minMemType42,
              ("info", 53): post.maxMemType42, ("info", 56): post.minMemType1, ("info", 52): post.maxMemType1}
    if "OS/2" in font:
        o = font["OS/2"]
        p = o.panose
        os2 = {60: o.version, 26: o.xAvgCharWidth, 113: o.usWeightClass, 114: o.usWidthClass, 106: o.fsType,
               120: o.ySubscriptXSize, 122: o.ySubscriptYSize, 119: o.ySubscriptXOffset, 121: o.ySubscriptYOffset,
               124: o.ySuperscriptXSize, 126: o.ySuperscriptYSize, 123: o.ySuperscriptXOffset,
               125: o.ySuperscriptYOffset, 118: o.yStrikeoutSize, 117: o.yStrikeoutPosition, 36: o.sFamilyClass,
               63: p.bFamilyType, 67: p.bSerifStyle, 69: p.bWeight, 66: p.bProportion, 62: p.bContrast,
               68: p.bStrokeVariation, 61: p.bArmStyle, 64: p.bLetterForm, 65: p.bMidline, 70: p.bXHeight,
               29: o.ulUnicodeRange1, 30: o.ulUnicodeRange2, 31: o.ulUnicodeRange3, 32: o.ulUnicodeRange4,
               111: struct.unpack("<i", o.achVendID.encode("latin-1")[:4].ljust(4, b" "))[0],
               103: o.fsSelection, 37: o.usFirstCharIndex, 48: o.usLastCharIndex, 107: o.sTypoAscender,
               108: o.sTypoDescender, 109: o.sTypoLineGap, 115: o.usWinAscent, 116: o.usWinDescent,
               33: getattr(o, "ulCodePageRange1", 0) if o.version else 0,
               34: getattr(o, "ulCodePageRange2", 0) if o.version else 0}
        for code, v in os2.items():
            fields[("info", code)] = struct.unpack("<i", struct.pack("<I", v & 0xFFFFFFFF))[0] if v >= 0 else v
    return fields


def check_font(d, problems):
    path = d["path"]
    font = TTFont(path, lazy=False)
    face = freetype.Face(path)
    codes = CodeMap(font)
    order = font.getGlyphOrder()
    hmtx = font["hmtx"].metrics
    glyf = font["glyf"]

    def problem(text):
        if len(problems) < 60:
            problems.append("%s: %s" % (path.rsplit("/", 1)[-1], text))

    size = d["codecount"]
    expected = {c for c, g in codes.code_to_glyph.items() if becomes_character(font, g) and c < size}
    if set(d["chars"]) != expected:
        missing, extra = sorted(expected - set(d["chars"]))[:5], sorted(set(d["chars"]) - expected)[:5]
        problem("codes differ: missing %s, extra %s" % (missing, extra))
    names = post_names(font, path, codes, codes.highest + 1)
    unicodes = expected_unicodes(font, codes)
    # Without 'post' names the codes are named by their Unicode values: a name must read back
    # (fontTools' glyph list and uniXXXX forms) as a value the Unicode map gives its glyph.
    post3_unicodes = {}
    if names is None and post_version(font) == 0x00030000:
        table = chosen_format4(font, False)
        if table is not None and (table.platformID, table.platEncID) != (3, 0):
            for u, n in table.cmap.items():
                post3_unicodes.setdefault(font.getGlyphID(n), set()).add(u)
    for code, ch in sorted(d["chars"].items()):
        g = codes.code_to_glyph.get(code, 0)
        if not becomes_character(font, g):
            continue
        if g in post3_unicodes and ch["name"] != ".notdef" and not ch["name"].startswith(("glyph", "ch")):
            text = agl.toUnicode(ch["name"])
            if len(text) != 1 or ord(text) not in post3_unicodes[g]:
                problem("code %d: name %s reads as %r, the glyph's values %s" % (code, ch["name"], text, sorted(post3_unicodes[g])))
        advance = hmtx[order[g]][0]
        if ch["width"] != advance * 65536:
            problem("code %d: width %d, hmtx %d" % (code, ch["width"], advance))
        if names is not None and code in names and ch["name"] != names[code]:
            problem("code %d: name %s, post %s" % (code, ch["name"], names[code]))
        want_unicode = unicodes.get(code, -1) if ch["name_unicode"] < 0 else -1
        if ch["unicode"] != want_unicode:
            problem("code %d (%s): Unicode %d, expected %d" % (code, ch["name"], ch["unicode"], want_unicode))
        glyph = glyf[order[g]]
        if glyph.isComposite():
            refs = []
            for c in glyph.components:
                cg = font.getGlyphID(c.glyphName)
                if not hasattr(c, "x"):
                    refs.append((codes.glyph_to_code[cg], None, None))
                    continue
                target = glyf[order[cg]]
                bearing = hmtx[order[cg]][1]
                x_min = getattr(target, "xMin", 0) if target.numberOfContours != 0 else None
                dx = c.x + (x_min - bearing if x_min is not None else 0)
                refs.append((codes.glyph_to_code[cg], dx * 65536, c.y * 65536))
            got = [(r[0], r[1], r[2]) for r in ch["refs"]]
            want = [(r[0], r[1] if r[1] is not None else got[i][1], r[2] if r[2] is not None else got[i][2])
                    for i, r in enumerate(refs)] if len(got) == len(refs) else refs
            if got != want:
                problem("code %d: references %s, components %s" % (code, got, want))
            continue
        face.load_glyph(g, freetype.FT_LOAD_NO_SCALE)
        outline = face.glyph.outline
        want = expected_contours(outline.points, outline.tags, outline.contours)
        got = ch["contours"]
        # Nodes within 2/65536 of a unit; handles within 64 units, as the import's refresh of
        # the points makes the handles of smooth nodes collinear (the largest move is reported).
        same = len(got) == len(want) and all(len(a) == len(b) for a, b in zip(got, want))
        for a, b in zip(got, want) if same else ():
            for i, (p, q) in enumerate(zip(a, b)):
                moved = max(abs(p[0] - q[0]), abs(p[1] - q[1]))
                if i % 3:
                    HANDLE_MOVE[0] = max(HANDLE_MOVE[0], moved)
                same = same and moved <= (2 if i % 3 == 0 else 64 * 65536)
        if not same:
            problem("code %d (glyph %d): outline differs: %s / %s" % (code, g, str(got)[:160], str(want)[:160]))
    # Kerning.
    want_pairs = {}
    # FreeType here answers 0 for every pair of these fonts (it leaves 'kern' to their GPOS), so the
    # pairs are fontTools' reading of 'kern'.
    if "kern" in font:
        for sub in font["kern"].kernTables:
            if getattr(sub, "format", None) != 0:
                continue
            for (left, right) in sub.kernTable:
                gl, gr = font.getGlyphID(left), font.getGlyphID(right)
                cl, cr = codes.glyph_to_code[gl], codes.glyph_to_code[gr]
                if cl == NO_CODE or cr == NO_CODE:
                    continue
                v = sub.kernTable[(left, right)]
                if v != 0:
                    want_pairs[(cl, cr)] = v * 65536
    got_pairs = {k: v for k, v in d["kern"].items() if v != 0}
    if got_pairs != want_pairs:
        diff = sorted(set(got_pairs.items()) ^ set(want_pairs.items()))[:6]
        problem("kerning: %d pairs, FreeType %d; differing %s" % (len(got_pairs), len(want_pairs), diff))
    # Font-wide values.
    fields = font_fields(font)
    fields.update(name_fields(font))
    for (kind, key), want in fields.items():
        got = d[kind].get(key)
        if isinstance(want, int) and kind == "info":
            want = struct.unpack("<i", struct.pack("<I", want & 0xFFFFFFFF))[0]
        if isinstance(want, str):
            want = want.replace("\n", " ").replace("\r", " ")  # the dump holds each text on one line
        if got != want:
            problem("%s %d: %r, fontTools %r" % (kind, key, got, want))


def check_import(d, untouched, problems):
    """The stream import into a font of 1000 units with the standard encoding: each width and pair
    of a glyph named by 'post' lands on the code of its name there, scaled from the file's em and
    truncated; the font-wide fields change only with the font information asked for."""
    path = d["path"]
    font = TTFont(path, lazy=False)
    codes = CodeMap(font)
    order = font.getGlyphOrder()
    hmtx = font["hmtx"].metrics
    upem = font["head"].unitsPerEm

    def problem(text):
        if len(problems) < 60:
            problems.append("import %s %d: %s" % (path.rsplit("/", 1)[-1], d["options"], text))

    def scaled(v):
        q = abs(v) * 65536 * 1000 // upem
        return q if v >= 0 else -q

    names = post_names(font, path, codes, codes.highest + 1)
    counts = {}
    for name in d["encoding"].values():
        counts[name] = counts.get(name, 0) + 1
    target_of = {name: code for code, name in d["encoding"].items() if counts[name] == 1 and name != ".notdef"}
    post_targets = {target_of[n] for n in names.values() if n in target_of}
    want_widths = {}
    for code, name in names.items():
        if name in target_of:
            want_widths[target_of[name]] = scaled(hmtx[order[codes.code_to_glyph[code]]][0])
    got_widths = {c: ch["width"] for c, ch in d["chars"].items() if c in post_targets}
    if got_widths != want_widths:
        diff = sorted(set(got_widths.items()) ^ set(want_widths.items()))[:6]
        problem("widths: %d, expected %d; differing %s" % (len(got_widths), len(want_widths), diff))
    want_pairs = {}
    for sub in font["kern"].kernTables if "kern" in font else []:
        if getattr(sub, "format", None) != 0:
            continue
        for (left, right), v in sub.kernTable.items():
            cl = codes.glyph_to_code[font.getGlyphID(left)]
            cr = codes.glyph_to_code[font.getGlyphID(right)]
            tl, tr = target_of.get(names.get(cl)), target_of.get(names.get(cr))
            if tl is not None and tr is not None and v != 0:
                want_pairs[(tl, tr)] = scaled(v)
    got_pairs = {k: v for k, v in d["kern"].items() if v != 0 and k[0] in post_targets and k[1] in post_targets}
    if got_pairs != want_pairs:
        diff = sorted(set(got_pairs.items()) ^ set(want_pairs.items()))[:6]
        problem("pairs: %d, expected %d; differing %s" % (len(got_pairs), len(want_pairs), diff))
    if not d["options"] & 0x10:
        # Without a stored value a field answers its default, and some defaults follow the
        # characters (the average width, the Unicode range, the PCLT pitch ...): those are left out.
        derived = {26, 37, 48, 66, 71, 75, 84, 107, 108, 115, 116}
        for kind in ("tag", "tagfixed", "info"):
            changed = sorted(k for k in d[kind] if d[kind][k] != untouched[kind].get(k) and
                             not (kind == "info" and k in derived))
            if changed:
                problem("%s fields changed without the font information: %s" % (kind, changed))
        return len(got_widths), len(got_pairs)
    hhea, post = font["hhea"], font["post"]
    want = {("tag", 176): upem, ("tagfixed", 0): scaled(hhea.ascent), ("tagfixed", 15): scaled(-hhea.descent),
            ("tagfixed", 140): scaled(hhea.lineGap), ("tagfixed", 171): scaled(post.underlinePosition),
            ("tagfixed", 172): scaled(post.underlineThickness)}
    want.update((k, v) for k, v in font_fields(font).items() if k[0] == "info")
    for (kind, key), value in want.items():
        if kind == "info":
            value = struct.unpack("<i", struct.pack("<I", value & 0xFFFFFFFF))[0]
        if d[kind].get(key) != value:
            problem("%s %d: %r, expected %r" % (kind, key, d[kind].get(key), value))
    return len(got_widths), len(got_pairs)


def roundtrip(out):
    """For each NAME=SOURCE=OURS of TTIMPORT_ROUNDTRIP (";" between): the glyphs of our written font
    and of FontForge's cubic round trip of SOURCE rendered unhinted at 200 pixels per em against
    SOURCE, matched by glyph name: "roundtrip NAME OURS FONTFORGE INK MATCHED UNMATCHED" (pixels
    differing over the font, the source's ink, the glyphs compared and those of ours without a
    source glyph of their name), then "worst NAME GLYPH OURS FONTFORGE" for the three glyphs ours
    differs most in beyond FontForge's."""
    try:
        import fontforge
        import numpy  # noqa: F401 (the renderings)
    except ImportError:
        sys.exit(2)
    import os
    import tempfile
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from truetype_oracle import bitmap_of, differing
    lines = []
    with tempfile.TemporaryDirectory() as scratch:
        for entry in filter(None, os.environ.get("TTIMPORT_ROUNDTRIP", "").split(";")):
            name, source, ours_path = entry.split("=", 2)
            theirs_path = os.path.join(scratch, name + ".ttf")
            ff = fontforge.open(source)
            ff.is_quadratic = False
            ff.generate(theirs_path)
            ff.close()
            faces = [freetype.Face(p) for p in (source, ours_path, theirs_path)]
            for face in faces:
                face.set_pixel_sizes(0, 200)
            source_index = {n: i for i, n in enumerate(TTFont(source).getGlyphOrder())}
            theirs_index = {n: i for i, n in enumerate(TTFont(theirs_path).getGlyphOrder())}
            total_ours = total_theirs = ink = matched = unmatched = 0
            worst = []
            for index, glyph in enumerate(TTFont(ours_path).getGlyphOrder()):
                if glyph.startswith("."):
                    continue
                if glyph not in source_index or glyph not in theirs_index:
                    unmatched += 1
                    continue
                reference = bitmap_of(faces[0], source_index[glyph])
                ours = differing(reference, bitmap_of(faces[1], index))
                theirs = differing(reference, bitmap_of(faces[2], theirs_index[glyph]))
                total_ours += ours
                total_theirs += theirs
                worst.append((ours - theirs, glyph, ours, theirs))
                ink += int(reference[2].sum())
                matched += 1
            lines.append("roundtrip %s %d %d %d %d %d" % (name, total_ours, total_theirs, ink, matched, unmatched))
            for _, glyph, ours, theirs in sorted(worst, reverse=True)[:3]:
                lines.append("worst %s %s %d %d" % (name, glyph, ours, theirs))
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


def supplementary(out):
    """The codes past U+FFFF of TTIMPORT_SUPPLEMENTARY's source font (SOURCE=WRITTEN) in the font
    written from its import: one line "ots STATUS TEXT", one "codes SOURCE WRITTEN SAME" (the codes
    past U+FFFF of each and how many of the source's map to a glyph of the same name), then a
    line "differs CODE SOURCE-NAME WRITTEN-NAME" for the first few that do not."""
    import os
    import subprocess
    source, written = os.environ["TTIMPORT_SUPPLEMENTARY"].split("=")
    run = subprocess.run(["ots-sanitize", written, os.devnull], capture_output=True, text=True)
    lines = ["ots %d %s" % (run.returncode, (run.stdout + run.stderr).strip().replace("\n", " | ")[:300])]
    theirs = {c: n for c, n in TTFont(source).getBestCmap().items() if c > 0xFFFF}
    ours = {c: n for c, n in TTFont(written).getBestCmap().items() if c > 0xFFFF}
    same = [c for c in theirs if ours.get(c) == theirs[c]]
    lines.append("codes %d %d %d" % (len(theirs), len(ours), len(same)))
    for c in sorted(set(theirs) - set(same))[:5]:
        lines.append("differs %X %s %s" % (c, theirs[c], ours.get(c)))
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "roundtrip":
        roundtrip(sys.argv[2])
        return
    if len(sys.argv) == 3 and sys.argv[1] == "supplementary":
        supplementary(sys.argv[2])
        return
    fonts = parse_dump(sys.argv[1])
    problems = []
    untouched = None
    for d in fonts:
        if d["options"] is None:
            check_font(d, problems)
            print("checked %s: %d characters, %d pairs" % (d["path"], len(d["chars"]), len(d["kern"])))
        elif d["options"] < 0:
            untouched = d
        else:
            widths, pairs = check_import(d, untouched, problems)
            print("checked the import of %s (options %d): %d widths, %d pairs" % (d["path"], d["options"], widths, pairs))
    print("largest handle move: %.4f units" % (HANDLE_MOVE[0] / 65536))
    for p in problems:
        print(p)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
