#!/usr/bin/python3
"""Oracle of the older database readers, from the record tables alone (olddb_fixtures.py).

generate OUT: Noto Sans (fonts-noto-core) and Liberation Sans (fonts-liberation) are read with
fontTools; every glyph becomes a character of the code of its glyph index, its quadratic outline
raised to cubic nodes with whole-unit controls, offset-only composites as references, the font's
'kern' pairs as kerning, fixed zones and stems, and a template picture (version 3) or bitmap
(PC) for one character. Each font is written to $OLDDB_ORACLE_DIR as an older PC database
(NAME.pcdb, with its glyph names) and as version-3 resource parts in both byte orders
(NAME-le.fnt and NAME-be.fnt, the resources beside the empty data part). OUT gets what opening
must give, y pointing up:
    font NAME EM ASCENT DESCENT GLYPHS
    kern LEFT RIGHT VALUE
    g CODE WIDTH NAME
    c x,y,inx,iny,outx,outy ...      one closed contour
    r CODE DX DY                      one reference

check OUT: each NAME.pfb in $OLDDB_ORACLE_DIR (the Type 1 writer's output of the opened font)
must pass t1lint, and FreeType's outline of every glyph must have the generator's on-curve points
(scaled to the PFB's 1000 units) within one unit, and none besides. OUT gets "fail ..." lines and
"checked FONTS GLYPHS".
"""
import os
import re
import shutil
import subprocess
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import olddb_fixtures as fx  # noqa: E402

FONTS = [
    ("noto", "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf", "fonts-noto-core"),
    ("liberation", "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf", "fonts-liberation"),
]


def missing(text):
    sys.stderr.write(text + "\n")
    sys.exit(2)


def contour_nodes(points, flags):
    """Cubic nodes (x, y, inx, iny, outx, outy) of one closed TrueType contour, whole units."""
    n = len(points)
    on = [bool(f & 1) for f in flags]
    # Every point, with the implied on-curve midpoint between two controls.
    full = []
    for i in range(n):
        full.append((points[i], on[i]))
        j = (i + 1) % n
        if not on[i] and not on[j]:
            full.append((((points[i][0] + points[j][0]) / 2, (points[i][1] + points[j][1]) / 2), True))
    first = next(i for i, (_, o) in enumerate(full) if o)
    full = full[first:] + full[:first]
    # The on-curve points, each with the quadratic control before it (None: a straight segment).
    seq = []
    control = None
    for p, o in full[1:] + full[:1]:
        if o:
            seq.append((p, control))
            control = None
        else:
            control = p
    seq = seq[-1:] + seq[:-1]
    # Node j joins segment j-1 -> j (control seq[j][1]) and starts segment j -> j+1.
    m = len(seq)
    rounded = [(round(p[0]), round(p[1])) for p, _ in seq]
    ins = [None] * m
    outs = [None] * m
    for j in range(m):
        prev = rounded[j - 1]
        cur = rounded[j]
        control = seq[j][1]
        if control is None:
            outs[j - 1] = prev
            ins[j] = cur
        else:
            outs[j - 1] = (round(prev[0] + 2 * (control[0] - prev[0]) / 3), round(prev[1] + 2 * (control[1] - prev[1]) / 3))
            ins[j] = (round(cur[0] + 2 * (control[0] - cur[0]) / 3), round(cur[1] + 2 * (control[1] - cur[1]) / 3))
    return [(rounded[j][0], rounded[j][1], ins[j][0], ins[j][1], outs[j][0], outs[j][1]) for j in range(m)]


def read_font(path):
    from fontTools.ttLib import TTFont
    font = TTFont(path)
    order = font.getGlyphOrder()
    index = {name: i for i, name in enumerate(order)}
    glyf = font["glyf"]
    hmtx = font["hmtx"]
    glyphs = []
    for code, name in enumerate(order):
        g = glyf[name]
        width = hmtx[name][0]
        contours, refs = [], []
        if g.isComposite() and all(hasattr(c, "x") and not hasattr(c, "transform") for c in g.components):
            for c in g.components:
                refs.append((index[c.glyphName], c.x, c.y))
        elif g.numberOfContours != 0:
            coords, ends, flags = g.getCoordinates(glyf)
            begin = 0
            for end in ends:
                pts = [tuple(coords[i]) for i in range(begin, end + 1)]
                fl = [flags[i] for i in range(begin, end + 1)]
                if len(pts) >= 1:
                    contours.append(contour_nodes(pts, fl))
                begin = end + 1
        glyphs.append((code, width, name, contours, refs))
    kern = []
    if "kern" in font:
        for (left, right), value in font["kern"].kernTables[0].kernTable.items():
            if left in index and right in index:
                kern.append((index[left], index[right], value))
    hhea = font["hhea"]
    return font["head"].unitsPerEm, hhea.ascent, -hhea.descent, glyphs, sorted(kern)


def zone_values(em):
    """Four zones {bottom, top}, for an em of 1000 only: the Type 1 writer writes zones in its
    1000 units as they are, which t1lint wants whole."""
    return (-15, 0, 700, 715, 500, 512, -250, -240) if em == 1000 else None


def pc_file(em, ascent, descent, glyphs, kern):
    records = [fx.pc_record(0x3333, 0, fx.pc_font_record(ascent, descent, em, codes=len(glyphs)))]
    if kern:
        records.append(fx.pc_record(0x3333, 1, struct.pack("<h", len(kern)) + b"".join(struct.pack("<4h", r, l, v, 0) for l, r, v in kern)))
    if zone_values(em):
        records.append(fx.pc_record(0x3333, 12, struct.pack("<8h", *zone_values(em))))
    records.append(fx.pc_record(0x3333, 16, struct.pack("<5h", 2, 80, 90, 70, 75)))
    records.append(fx.pc_record(0x7711, 0, b"".join(name.encode("ascii") + b"\0" for _, _, name, _, _ in glyphs)))
    for code, width, _, contours, refs in glyphs:
        chunks = [fx.pc_contour([(x, -y, ix, -iy, ox, -oy) for x, y, ix, iy, ox, oy in c], True) for c in contours]
        chunks += [fx.pc_reference(rc, 0, dx, -dy) for rc, dx, dy in refs]
        records.append(fx.pc_record(0x4444, code, fx.pc_character(chunks, width=width, paint=1, standard=0)))
    records.append(fx.pc_record(0x4444, (glyphs[1][0] - 0x8000) & 0xFFFF,
                                fx.pc_character([fx.pc_bitmap((0, -200, 400, 0), 16, 2, b"\x80\x01\x00\x00")], version=6)))
    return fx.pc_database(records)


def v3_resources(o, em, ascent, descent, glyphs, kern):
    res = [("FINF", 0, fx.v3_font_record(o, ascent, descent, em))]
    if kern:
        res.append(("FINF", 1, struct.pack(o + "h", len(kern)) + b"".join(struct.pack(o + "4h", l, r, v, 0) for l, r, v in kern)))
    if zone_values(em):
        res.append(("FINF", 12, struct.pack(o + "8h", *zone_values(em))))
    res.append(("FINF", 16, struct.pack(o + "5h", 2, 80, 90, 70, 75)))
    for code, width, _, contours, refs in glyphs:
        chunks = [fx.v3_contour(o, [(x, -y, ix, -iy, ox, -oy) for x, y, ix, iy, ox, oy in c], True) for c in contours]
        chunks += [fx.v3_reference(o, rc, -1, dx, -dy) for rc, dx, dy in refs]
        head = fx.v3_character(o, chunks, paint=1)
        head = head[:8] + struct.pack(o + "h", width) + head[10:]  # the advance width at 8
        res.append(("LCHR", code, head))
    res.append(("LCHR", glyphs[1][0] - 0x8000, fx.v3_character(o, [fx.v3_image(o, (-20, 0, 0, 20), fx.small_picture(20, 20))])))
    return res


def generate(out):
    folder = os.environ.get("OLDDB_ORACLE_DIR")
    if not folder:
        missing("OLDDB_ORACLE_DIR is not set")
    try:
        import fontTools  # noqa: F401
    except ImportError as error:
        missing(f"python3-fonttools is not installed ({error}); apt-get install python3-fonttools")
    lines = []
    for name, path, package in FONTS:
        if not os.path.exists(path):
            missing(f"{path} is missing; apt-get install {package}")
        em, ascent, descent, glyphs, kern = read_font(path)
        with open(os.path.join(folder, name + ".pcdb"), "wb") as f:
            f.write(pc_file(em, ascent, descent, glyphs, kern))
        for order, o in (("le", "<"), ("be", ">")):
            base = os.path.join(folder, f"{name}-{order}.fnt")
            open(base, "wb").close()
            with open(base + ".rsrc", "wb") as f:
                f.write(fx.resource_part(v3_resources(o, em, ascent, descent, glyphs, kern)))
        lines.append(f"font {name} {em} {ascent} {descent} {len(glyphs)}")
        lines += [f"kern {l} {r} {v}" for l, r, v in kern]
        for code, width, gname, contours, refs in glyphs:
            lines.append(f"g {code} {width} {gname}")
            for c in contours:
                lines.append("c " + " ".join(",".join(str(v) for v in node) for node in c))
            for rc, dx, dy in refs:
                lines.append(f"r {rc} {dx} {dy}")
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


def on_curve_points(glyphs, glyph_index, scale, done):
    """The scaled on-curve points of a glyph with its references resolved."""
    code, width, name, contours, refs = glyphs[glyph_index]
    points = []
    for c in contours:
        points += [(x * scale, y * scale) for x, y, *_ in c]
    for rc, dx, dy in refs:
        if rc in done:
            continue
        # A reference is placed by its own offset, rounded to the writer's units like the points.
        points += [(round(x) + round(dx * scale), round(y) + round(dy * scale))
                   for x, y in on_curve_points(glyphs, rc, scale, done | {rc})]
    return points


def check(out):
    folder = os.environ.get("OLDDB_ORACLE_DIR")
    try:
        import freetype
    except ImportError as error:
        missing(f"python3-freetype is not installed ({error}); apt-get install python3-freetype")
    if shutil.which("t1lint") is None:
        missing("t1lint is missing; apt-get install lcdf-typetools")
    report = []
    fonts = glyph_total = 0
    for name, path, _ in FONTS:
        pfb = os.path.join(folder, name + ".pfb")
        if not os.path.exists(pfb):
            continue
        em, _, _, glyphs, _ = read_font(path)
        result = subprocess.run(["t1lint", pfb], capture_output=True, text=True)
        # The writer gives zones in its 1000 units to three decimals: an em other than 1000 makes
        # them fractions, which t1lint notes; anything else it says is a failure.
        said = [line for line in (result.stdout + result.stderr).splitlines()
                if line.strip() and not re.search(r"warning: some (BlueValues|OtherBlues) entries are not integers$", line)]
        if result.returncode != 0 or said:
            report.append(f"fail {name} t1lint {' | '.join(said)[:200]}")
        face = freetype.Face(pfb)
        by_name = {g[2]: i for i, g in enumerate(glyphs)}
        scale = 1000.0 / em
        for gi in range(face.num_glyphs):
            gname = face.get_glyph_name(gi).decode("ascii", "replace")
            if gname not in by_name:
                continue
            face.load_glyph(gi, freetype.FT_LOAD_NO_SCALE)
            outline = face.glyph.outline
            got = [p for p, tag in zip(outline.points, outline.tags) if tag & 1]
            want = on_curve_points(glyphs, by_name[gname], scale, {by_name[gname]})
            glyph_total += 1

            def unmatched(a, b):
                return [p for p in a if not any(abs(p[0] - q[0]) <= 1.0 and abs(p[1] - q[1]) <= 1.0 for q in b)]

            extra, lost = unmatched(got, want), unmatched(want, got)
            if extra or lost:
                report.append(f"fail {name} {gname} extra {extra[:3]} missing {lost[:3]}")
        fonts += 1
    report.append(f"checked {fonts} {glyph_total}")
    with open(out, "w") as f:
        f.write("\n".join(report) + "\n")


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("generate", "check"):
        sys.stderr.write("usage: olddb_oracle.py generate|check OUT\n")
        sys.exit(2)
    (generate if sys.argv[1] == "generate" else check)(sys.argv[2])
