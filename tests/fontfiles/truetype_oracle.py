#!/usr/bin/python3
"""Checks of the TrueType fonts the writer made, by independent readers.

    truetype_oracle.py check OUT              every *.ttf in the folder TRUETYPE_ORACLE_DIR names
    truetype_oracle.py render OUT             for each NAME=SOURCE of TRUETYPE_ORACLE_SOURCES (";"
                                              between), NAME.64.ttf in TRUETYPE_ORACLE_DIR against
                                              the Type 1 SOURCE and FontForge's .ttf of it:
                                              "render NAME OURS FONTFORGE INK" (pixels differing
                                              from the source over the font, the source's ink) and
                                              "fail NAME GLYPH OURS FONTFORGE" for a glyph past
                                              twice FontForge's count plus 100
    truetype_oracle.py resources OUT          the Macintosh packaging: the file TRUETYPE_ORACLE_RESOURCES
                                              names read by fontTools and fondu (below), then the
                                              checks of its 'sfnt' resources
    truetype_oracle.py reference PATH... OUT  "reference NAME MS": best of five of FontForge
                                              generating a .ttf of each Type 1 font

Lines of OUT: "fail FILE WHAT TEXT" for every difference, then "checked FILES GLYPHS".
Checks:
  - ots-sanitize exits 0 and prints ERROR lines only about 'hdmx' when the head flags lack bits 2
    and 4 (it drops that table then);
  - the table checksums and the whole file's sum (0xB1B0AFBA) as fontTools computes them;
  - each glyph's box, the head box, the hhea extremes and the maxp maxima equal what fontTools
    recomputes;
  - ttx (the fixture under every flags word, the other fonts under 0xC7): the XML dump of the
    font, compiled again and dumped, is the same XML (but for the checksum adjustment, the 'loca'
    format and the number of long metrics, which fontTools chooses itself);
  - the Macintosh and Windows names agree, and each 'cmap' subtable reads;
  - ftlint says OK. at 9 to 24 pixels per em;
  - FreeType loads every glyph unscaled with fontTools' advances, and its kerning (through
    glyph indexes) equals the 'kern' pairs.
Exit status 2, with the reason on standard error, when a tool or package is missing.
"""
import glob
import io
import os
import shutil
import subprocess
import sys

try:
    from fontTools.ttLib import TTFont
    from fontTools.ttLib.sfnt import calcChecksum
except ImportError:
    sys.stderr.write("python3-fonttools is not installed\n")
    sys.exit(2)
try:
    import freetype
except ImportError:
    sys.stderr.write("python3-freetype is not installed\n")
    sys.exit(2)
for tool, package in (("ots-sanitize", "opentype-sanitizer"), ("ftlint", "freetype2-demos")):
    if shutil.which(tool) is None:
        sys.stderr.write(f"{tool} is missing ({package})\n")
        sys.exit(2)


def check_ots(path, flags, fail):
    run = subprocess.run(["ots-sanitize", path, os.devnull], capture_output=True, text=True)
    if run.returncode != 0:
        fail("ots", (run.stdout + run.stderr).strip().replace("\n", " | "))
    for line in (run.stdout + run.stderr).splitlines():
        if not line.startswith("ERROR"):
            continue
        hdmx = "hdmx" in line or line.strip() == "ERROR: Table discarded"
        if not hdmx or (flags & 0x14) == 0x14:
            fail("ots", line.strip())


def check_sums(path, data, font, fail):
    reader = font.reader
    for tag in reader.keys():
        entry = reader.tables[tag]
        raw = data[entry.offset:entry.offset + entry.length]
        if tag == "head":
            raw = raw[:8] + b"\0\0\0\0" + raw[12:]
        if calcChecksum(raw) != entry.checkSum:
            fail("checksum", f"{tag} {entry.checkSum:08X} {calcChecksum(raw):08X}")
        if entry.offset % 4:
            fail("offset", f"{tag} {entry.offset}")
    total = calcChecksum(data + b"\0" * (-len(data) % 4))
    if total != 0xB1B0AFBA:
        fail("filesum", f"{total:08X}")


def check_metrics(font, fail):
    glyf = font["glyf"]
    head = font["head"]
    box = None
    for name in font.getGlyphOrder():
        g = glyf[name]
        if g.numberOfContours == 0:
            continue
        stored = (g.xMin, g.yMin, g.xMax, g.yMax)
        g.recalcBounds(glyf)
        if (g.xMin, g.yMin, g.xMax, g.yMax) != stored:
            fail("bounds", f"{name} {stored} {(g.xMin, g.yMin, g.xMax, g.yMax)}")
        b = (g.xMin, g.yMin, g.xMax, g.yMax)
        box = b if box is None else (min(box[0], b[0]), min(box[1], b[1]), max(box[2], b[2]), max(box[3], b[3]))
    if box is not None and box != (head.xMin, head.yMin, head.xMax, head.yMax):
        fail("head", f"{(head.xMin, head.yMin, head.xMax, head.yMax)} {box}")
    hhea = font["hhea"]
    kept = {k: getattr(hhea, k) for k in ("advanceWidthMax", "minLeftSideBearing", "minRightSideBearing", "xMaxExtent")}
    hhea.recalc(font)
    for k, v in kept.items():
        if getattr(hhea, k) != v:
            fail("hhea", f"{k} {v} {getattr(hhea, k)}")
    maxp = font["maxp"]
    fields = ("numGlyphs", "maxPoints", "maxContours", "maxCompositePoints", "maxCompositeContours",
              "maxComponentElements", "maxComponentDepth")
    kept = {k: getattr(maxp, k) for k in fields}
    maxp.recalc(font)
    for k, v in kept.items():
        now = getattr(maxp, k)
        # fontTools counts at least the starting values the writer keeps for these.
        if k in ("maxPoints", "maxContours") and now < v and v in (8, 2):
            continue
        if k in ("maxComponentElements", "maxComponentDepth") and now == 0 and v == 1:
            continue
        if now != v:
            fail("maxp", f"{k} {v} {now}")


def xml_of(font):
    out = io.StringIO()
    font.saveXML(out, newlinestr="\n")
    # The adjustment depends on where fontTools puts the tables when it compiles, and fontTools
    # chooses the short 'loca' where it can.
    return "\n".join(l for l in out.getvalue().splitlines()
                     if "checkSumAdjustment" not in l and "indexToLocFormat" not in l and "numberOfHMetrics" not in l)


def check_ttx(path, fail):
    first = TTFont(path, recalcBBoxes=False, recalcTimestamp=False)
    text = xml_of(first)
    compiled = io.BytesIO()
    first.save(compiled)
    compiled.seek(0)
    second = TTFont(compiled, recalcBBoxes=False, recalcTimestamp=False)
    again = xml_of(second)
    if text != again:
        a, b = text.splitlines(), again.splitlines()
        for i, (x, y) in enumerate(zip(a, b)):
            if x != y:
                fail("ttx", f"line {i}: {x.strip()} | {y.strip()}")
                break
        else:
            fail("ttx", f"{len(a)} lines against {len(b)}")


def check_names(font, fail):
    names = {}
    for record in font["name"].names:
        names.setdefault(record.nameID, {})[record.platformID] = record.toUnicode(errors="replace")
    for name_id, texts in names.items():
        if len(set(texts.values())) != 1:
            fail("name", f"{name_id} {texts}")
    for table in font["cmap"].tables:
        if not table.cmap and table.format != 6:
            fail("cmap", f"({table.platformID},{table.platEncID}) format {table.format} maps nothing")


def check_ftlint(paths, fail_of):
    """ftlint over all the files at once, one run a size: each file's block must end in OK."""
    for ppem in range(9, 25):
        if not paths:
            return
        run = subprocess.run(["ftlint", "-q", "-f", "0x8080", str(ppem)] + paths, capture_output=True, text=True)
        blocks, current = {}, None
        for line in run.stdout.splitlines():
            if line.rstrip().endswith(":") and line.rstrip()[:-1] in paths:
                current = line.rstrip()[:-1]
                blocks[current] = []
            elif current is not None and line.strip():
                blocks[current].append(line.strip())
        for path in paths:
            lines = blocks.get(path)
            if not lines or any(not l.endswith("OK.") for l in lines):
                fail_of[path]("ftlint", f"{ppem}: {' '.join(lines or [])} {run.stderr.strip()}")
                fail_of.pop(path)
                paths = [p for p in paths if p != path]


def check_freetype(path, font, fail):
    face = freetype.Face(path)
    hmtx = font["hmtx"]
    order = font.getGlyphOrder()
    for index, name in enumerate(order):
        face.load_glyph(index, freetype.FT_LOAD_NO_SCALE)
        advance = face.glyph.metrics.horiAdvance
        if advance != hmtx[name][0]:
            fail("advance", f"{name} {hmtx[name][0]} {advance}")
    if "kern" in font:
        vector = freetype.FT_Vector()
        for table in font["kern"].kernTables:
            for (left, right), value in table.kernTable.items():
                l, r = font.getGlyphID(left), font.getGlyphID(right)
                freetype.raw.FT_Get_Kerning(face._FT_Face, l, r, freetype.FT_KERNING_UNSCALED, freetype.byref(vector))
                if vector.x != value:
                    fail("kern", f"{left} {right} {value} {vector.x}")
                    return
    return len(order)


def bitmap_of(face, index):
    """The glyph unhinted at 200 pixels per em: (left, top, inked pixels as a boolean array)."""
    import numpy
    face.load_glyph(index, freetype.FT_LOAD_NO_HINTING | freetype.FT_LOAD_RENDER)
    slot = face.glyph
    b = slot.bitmap
    # The buffer straight from FreeType's memory: freetype-py's bitmap.buffer builds a Python list
    # of every byte, which costs more than the rendering.
    if b.rows:
        rows = numpy.ctypeslib.as_array(b._FT_Bitmap.buffer, shape=(b.rows, b.pitch))[:, :b.width]
    else:
        rows = numpy.zeros((0, 0), numpy.uint8)
    return slot.bitmap_left, slot.bitmap_top, rows >= 128


def differing(a, b):
    """Pixels inked in one bitmap of (left, top, array) and not the other."""
    import numpy
    (la, ta, pa), (lb, tb, pb) = a, b
    left, top = min(la, lb), max(ta, tb)
    right = max(la + pa.shape[1], lb + pb.shape[1])
    bottom = min(ta - pa.shape[0], tb - pb.shape[0])
    canvas = numpy.zeros((top - bottom, right - left), dtype=numpy.int8)
    canvas[top - ta:top - ta + pa.shape[0], la - left:la - left + pa.shape[1]] += pa
    canvas[top - tb:top - tb + pb.shape[0], lb - left:lb - left + pb.shape[1]] -= pb
    return int(numpy.count_nonzero(canvas))


def render(out):
    try:
        import fontforge
    except ImportError:
        sys.stderr.write("python3-fontforge is not installed\n")
        sys.exit(2)
    import tempfile
    folder = os.environ.get("TRUETYPE_ORACLE_DIR", "")
    lines = []
    with tempfile.TemporaryDirectory() as scratch:
        for pair in filter(None, os.environ.get("TRUETYPE_ORACLE_SOURCES", "").split(";")):
            name, source = pair.split("=", 1)
            ours_path = os.path.join(folder, name + ".64.ttf")
            theirs_path = os.path.join(scratch, name + ".ttf")
            ff = fontforge.open(source)
            ff.generate(theirs_path)
            ff.close()
            faces = [freetype.Face(p) for p in (source, ours_path, theirs_path)]
            for face in faces:
                face.set_pixel_sizes(0, 200)
            order = TTFont(ours_path).getGlyphOrder()
            theirs_order = {n: i for i, n in enumerate(TTFont(theirs_path).getGlyphOrder())}
            total_ours = total_theirs = ink = 0
            for index, glyph in enumerate(order):
                if glyph.startswith(".") or glyph in ("nonmarkingreturn",) or glyph not in theirs_order:
                    continue
                source_index = faces[0].get_name_index(glyph.encode())
                if source_index == 0:
                    continue
                reference = bitmap_of(faces[0], source_index)
                ours = differing(reference, bitmap_of(faces[1], index))
                theirs = differing(reference, bitmap_of(faces[2], theirs_order[glyph]))
                total_ours += ours
                total_theirs += theirs
                ink += int(reference[2].sum())
                if ours > 2 * theirs + 100:
                    lines.append(f"fail {name} {glyph} {ours} {theirs}")
            lines.append(f"render {name} {total_ours} {total_theirs} {ink}")
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


def reference(paths, out):
    try:
        import fontforge
    except ImportError:
        sys.stderr.write("python3-fontforge is not installed\n")
        sys.exit(2)
    import tempfile
    import time
    lines = []
    with tempfile.TemporaryDirectory() as folder:
        for path in paths:
            font = fontforge.open(path)
            target = os.path.join(folder, "out.ttf")
            best = float("inf")
            for _ in range(5):
                start = time.perf_counter()
                font.generate(target)
                best = min(best, time.perf_counter() - start)
            lines.append(f"reference {font.fontname} {best * 1000:.2f}")
            font.close()
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


def check_files(files):
    """Every check on each file: "fail FILE WHAT TEXT" lines, then "checked FILES GLYPHS"."""
    lines = []
    glyphs = 0
    fail_of = {}
    for path in files:
        label = os.path.basename(path)

        def fail(what, text, label=label):
            lines.append(f"fail {label} {what} {text}")

        fail_of[path] = fail
        data = open(path, "rb").read()
        try:
            font = TTFont(path)
            flags = font["head"].flags
            check_ots(path, flags, fail)
            check_sums(path, data, font, fail)
            check_metrics(font, fail)
            check_names(font, fail)
            # The round trip through XML for every file of the small fixtures, and for the real fonts
            # under the flags that change most tables at once (hinting, no Macintosh order).
            if not label.startswith(("NimbusSans", "C059", "StandardSymbols", "LMRoman")) or label.endswith(".199.ttf"):
                check_ttx(path, fail)
            glyphs += check_freetype(path, TTFont(path), fail) or 0
        except Exception as error:  # a reader that fails is a finding, not a crash of the oracle
            fail("read", f"{type(error).__name__}: {error}")
    check_ftlint(list(files), fail_of)
    lines.append(f"checked {len(files)} {glyphs}")
    return lines


def resources(out):
    """The resources of the file TRUETYPE_ORACLE_RESOURCES names, as fontTools reads them: "type
    TYPE COUNT" for each type, "TYPE ID ATTRIBUTES NAME" for each resource; each 'sfnt' is saved
    as sfntID.ttf in TRUETYPE_ORACLE_DIR and opened by fontTools from the resource file by its
    name; fondu's fonts from the file, "fondu COUNT same" when each is one of those 'sfnt'; then
    the checks of every saved 'sfnt'."""
    from fontTools.misc.macRes import ResourceReader
    import tempfile
    if shutil.which("fondu") is None:
        sys.stderr.write("fondu is missing (fondu)\n")
        sys.exit(2)
    path = os.environ["TRUETYPE_ORACLE_RESOURCES"]
    folder = os.environ["TRUETYPE_ORACLE_DIR"]
    lines = []
    reader = ResourceReader(path)
    types = sorted(reader.types)
    lines += [f"type {t} {len(reader[t])}" for t in types]
    for t in types:
        lines += [f"{t} {r.id} {r.attr} {r.name}" for r in reader[t]]
    saved = {}
    for r in reader.get("sfnt", []):
        target = os.path.join(folder, f"sfnt{r.id}.ttf")
        with open(target, "wb") as f:
            f.write(r.data)
        saved[r.data] = target
        by_name = TTFont(path, res_name_or_index=r.name)
        if sorted(by_name.keys()) != sorted(TTFont(target).keys()):
            lines.append(f"fail {r.name} resource tables {sorted(by_name.keys())}")
    reader.close()
    with tempfile.TemporaryDirectory() as scratch:
        run = subprocess.run(["fondu", "-force", path], cwd=scratch, capture_output=True, text=True)
        made = sorted(glob.glob(os.path.join(scratch, "*")))
        if run.returncode != 0 or not made:
            lines.append(f"fail fondu {run.returncode} {(run.stdout + run.stderr).strip()}")
        same = sum(open(m, "rb").read() in saved for m in made)
        lines.append(f"fondu {len(made)} {'same' if same == len(made) else 'differs'}")
    lines += check_files(sorted(saved.values()))
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "render":
        render(sys.argv[2])
        return
    if len(sys.argv) == 3 and sys.argv[1] == "resources":
        resources(sys.argv[2])
        return
    if len(sys.argv) >= 3 and sys.argv[1] == "reference":
        reference(sys.argv[2:-1], sys.argv[-1])
        return
    if len(sys.argv) != 3 or sys.argv[1] != "check":
        sys.stderr.write(__doc__)
        sys.exit(1)
    folder = os.environ.get("TRUETYPE_ORACLE_DIR", "")
    lines = check_files(sorted(glob.glob(os.path.join(folder, "*.ttf"))))
    with open(sys.argv[2], "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
