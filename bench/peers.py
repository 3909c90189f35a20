"""The benchmarks' peers in Python, kept running beside a benchmark (bench/peer.h).

One request a line on standard input, one answer a line on standard output: the process CPU time
the request took in milliseconds, or "error TEXT". Fonts and files a request needs are prepared
once, outside the time.

    ready                  answers "ready" once the modules below have been imported
    freetype-load PATH     FreeType: the face opened from the file, every glyph's outline loaded
                           (unscaled, unhinted)
    fontforge-open PATH    FontForge: the font file opened (and closed, outside the time)
    fonttools-draw PATH    fontTools: the font loaded and every glyph drawn into a recording pen
    fontforge-sfd PATH OUT FontForge: the font saved once as OUT in its own SFD format, then answers
                           like fontforge-open OUT
    fontforge-reencode PATH
                           FontForge: the font (opened once, its encoding set to "Original" outside
                           the time) given the "UnicodeBmp" encoding, every glyph placed by its code
    fontforge-drag         FontForge: a glyph of three closed contours of 100 curve nodes each (made
                           once), its layer kept for undo and moved by (1, 1) with glyph.transform;
                           answers "DRAG UNDO": that time, then the time of undoing it
    fontforge-blend PATH COUNT
                           FontForge: the first COUNT glyphs of the font (the rest cleared) blended
                           at 50 % with a copy of them scaled by 1.25 (made and opened once) by
                           interpolateFonts; the blend is closed outside the time
    fontforge-masters THIN BOLD
                           FontForge: interpolateFonts of the two masters (both opened once) at 50 %
    fontforge-eps PATH     FontForge: every glyph of the font (opened once) exported as an EPS file
    fontforge-extrema PATH COUNT
                           FontForge: each of the first COUNT glyphs of the font (opened once; in
                           glyph order, .notdef left out): its
                           outline copied, rotated by 15 degrees and given its extreme points
                           (addExtrema)
    python-intern COUNT    sys.intern over COUNT glyph-like names (made once; the same names as
                           bench/name_bench.cpp), each looked up 10 times
    fonttools-split COUNT  fontTools: splitCubicAtT at 0.5 of COUNT random cubic segments within
                           +-250 units (made once)
    fonttools-bounds COUNT fontTools: calcCubicBounds of the same segments
    fontforge-pfb PATH     FontForge: the font (opened once) generated as a PFB file
    fontforge-ttf PATH     FontForge: the font (opened once) generated as a TrueType file
    fontforge-sfd-cubic PATH OUT
                           as fontforge-sfd, the outlines made cubic before the font is saved
    multiply-type1 PATH COUNT OUT
                           the font's program with COUNT copies of every charstring (the copies
                           named NAME.cK), through t1disasm and t1asm, written once as the PFB
                           file OUT; answers 0
    t1asm PATH             t1asm assembling the t1disasm text of the font (made once) into a PFB file
    ufond FOLDER           ufond making a resource-file suitcase of the BDF files in FOLDER (copies
                           made once with the codes an 'NFNT' holds, 1 to 255), in a scratch
                           folder: the process's CPU time, its start included, then its wall-clock
                           time from the start to its exit ("CPU WALL")
    fondu FILE             fondu -force turning the suitcase FILE into BDF files (likewise)
    booleanoperations-copies COUNT
                           booleanOperations: removeOverlap of each letter as COUNT copies of itself
                           (tests/outlineops/overlap_oracle.py, its letter_copies), the glyphs
                           drawn once outside the time
    booleanoperations-pairs
                           booleanOperations: removeOverlap of every glyph of NimbusSans-Regular
                           together with each of its shifted copies (overlap_oracle.py, its pairs),
                           the glyphs drawn once outside the time
"""
import os
import resource
import subprocess
import sys
import tempfile
import time

folder = tempfile.mkdtemp(prefix="fontdesk-peers-")
opened = {}
disassembled = {}
prepared = {}


def children_ms():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (usage.ru_utime + usage.ru_stime) * 1000


def timed(work):
    start = time.process_time()
    work()
    return (time.process_time() - start) * 1000


def freetype_load(path):
    import freetype

    def work():
        face = freetype.Face(path)
        flags = freetype.FT_LOAD_NO_SCALE | freetype.FT_LOAD_NO_HINTING
        for index in range(face.num_glyphs):
            face.load_glyph(index, flags)
    return timed(work)


def fontforge_open(path):
    import fontforge
    fonts = []
    ms = timed(lambda: fonts.append(fontforge.open(path)))
    fonts[0].close()
    return ms


def fonttools_draw(path):
    from fontTools.pens.recordingPen import RecordingPen
    from fontTools.ttLib import TTFont

    def work():
        font = TTFont(path)
        glyphs = font.getGlyphSet()
        for name in font.getGlyphOrder():
            glyphs[name].draw(RecordingPen())
        font.close()
    return timed(work)


def fontforge_sfd(path, out):
    import fontforge
    if not os.path.exists(out):
        font = fontforge.open(path)
        font.save(out)
        font.close()
    return fontforge_open(out)


def fontforge_sfd_cubic(path, out):
    import fontforge
    if not os.path.exists(out):
        font = fontforge.open(path)
        font.is_quadratic = False
        font.save(out)
        font.close()
    return fontforge_open(out)

def fontforge_font(path):
    import fontforge
    if path not in opened:
        opened[path] = fontforge.open(path)
    return opened[path]


def fontforge_reencode(path):
    font = fontforge_font(path)
    font.encoding = "Original"
    return timed(lambda: setattr(font, "encoding", "UnicodeBmp"))


def fontforge_drag():
    import fontforge
    import math
    import psMat
    if "drag" not in prepared:
        font = fontforge.font()
        glyph = font.createChar(65)
        pen = glyph.glyphPen()
        for c in range(3):
            r = 100.0 + 50 * c
            points = [(round(r * math.cos(2 * math.pi * k / 100)) + 300, round(r * math.sin(2 * math.pi * k / 100)) + 300)
                      for k in range(100)]
            pen.moveTo(points[0])
            for k in range(1, 100):
                x, y = points[k]
                pen.curveTo((x - 3, y), (x + 3, y), (x, y))
            pen.closePath()
        pen = None
        glyph.width = 600
        prepared["drag"] = (font, glyph, psMat.translate(1, 1))
    font, glyph, move = prepared["drag"]

    def drag():
        glyph.preserveLayerAsUndo()
        glyph.transform(move)
    drag_ms = timed(drag)
    undo_ms = timed(lambda: glyph.doUndoLayer())
    return "%.4f %.4f" % (drag_ms, undo_ms)


def fontforge_blend(path, count):
    import fontforge
    import psMat
    key = ("blend", path, count)
    if key not in prepared:
        font = fontforge.open(path)
        names = [g.glyphname for g in font.glyphs()]
        for name in names[count:]:
            font.removeGlyph(name)
        first = os.path.join(folder, "blend-first.sfd")
        second = os.path.join(folder, "blend-second.sfd")
        font.save(first)
        font.selection.all()
        font.transform(psMat.scale(1.25))
        font.save(second)
        font.close()
        prepared[key] = (fontforge.open(first), fontforge.open(second), second)
    first, second, second_path = prepared[key]
    made = []
    ms = timed(lambda: made.append(first.interpolateFonts(50, second_path)))
    made[0].close()
    return ms


def fontforge_masters(thin, bold):
    key = ("masters", thin, bold)
    if key not in prepared:
        prepared[key] = (fontforge_font(thin), fontforge_font(bold))
    first, _ = prepared[key]
    made = []
    ms = timed(lambda: made.append(first.interpolateFonts(50, bold)))
    made[0].close()
    return ms


def fontforge_eps(path):
    font = fontforge_font(path)
    out = os.path.join(folder, "glyph.eps")
    glyphs = [g for g in font.glyphs()]
    return timed(lambda: [g.export(out) for g in glyphs])


def fontforge_extrema(path, count):
    import psMat
    font = fontforge_font(path)
    glyphs = [g for g in font.glyphs("GID") if g.glyphname != ".notdef"][:count]
    turn = psMat.rotate(math_radians(15))

    def work():
        for g in glyphs:
            layer = g.foreground
            layer.transform(turn)
            layer.addExtrema()
    return timed(work)


def math_radians(degrees):
    import math
    return math.radians(degrees)


def glyph_like_names(count, salt):
    names = []
    for i in range(count):
        if i % 3 == 0:
            names.append("uni%04X%s" % (i, salt))
        elif i % 3 == 1:
            names.append("glyph%d%s" % (i, salt))
        else:
            names.append("g%d.sc%s" % (i, salt))
    return names


def python_intern(count):
    key = ("intern", count)
    if key not in prepared:
        held = [sys.intern(n) for n in glyph_like_names(count, "")]
        # Texts equal to the held names but other objects, as a reader makes them.
        prepared[key] = (held, ["".join(list(n)) for n in held])
    _, texts = prepared[key]
    return timed(lambda: [sys.intern(t) for _ in range(10) for t in texts])


def random_cubics(count):
    import random
    key = ("cubics", count)
    if key not in prepared:
        rng = random.Random(7)
        prepared[key] = [tuple((rng.uniform(-250, 250), rng.uniform(-250, 250)) for _ in range(4))
                         for _ in range(count)]
    return prepared[key]


def fonttools_split(count):
    from fontTools.misc.bezierTools import splitCubicAtT
    segments = random_cubics(count)
    return timed(lambda: [splitCubicAtT(a, b, c, d, 0.5) for a, b, c, d in segments])


def fonttools_bounds(count):
    from fontTools.misc.bezierTools import calcCubicBounds
    segments = random_cubics(count)
    return timed(lambda: [calcCubicBounds(a, b, c, d) for a, b, c, d in segments])



def fontforge_pfb(path):
    import fontforge
    if path not in opened:
        opened[path] = fontforge.open(path)
    font = opened[path]
    return timed(lambda: font.generate(os.path.join(folder, "fontforge.pfb")))


def fontforge_ttf(path):
    import fontforge
    if path not in opened:
        opened[path] = fontforge.open(path)
    font = opened[path]
    return timed(lambda: font.generate(os.path.join(folder, "fontforge.ttf")))


def t1asm(path):
    if path not in disassembled:
        text = os.path.join(folder, "%d.txt" % len(disassembled))
        with open(text, "wb") as f:
            f.write(subprocess.run(["t1disasm", path], stdout=subprocess.PIPE, check=True).stdout)
        disassembled[path] = text
    before = children_ms()
    subprocess.run(["t1asm", "-b", disassembled[path], os.path.join(folder, "t1asm.pfb")], check=True)
    return children_ms() - before


def multiply_type1(path, count, out):
    if os.path.exists(out):
        return 0
    text = subprocess.run(["t1disasm", path], stdout=subprocess.PIPE, check=True).stdout.decode("latin-1")
    lines = text.split("\n")
    start = next(i for i, l in enumerate(lines) if "/CharStrings " in l and " dict " in l)
    end = next(i for i in range(start + 1, len(lines)) if lines[i].strip() == "end")
    blocks, block = [], []
    for line in lines[start + 1:end]:
        block.append(line)
        if line.strip().startswith("}"):
            blocks.append(block)
            block = []
    copies = []
    for k in range(1, count):
        for b in blocks:
            name = b[0].split()[0]
            if name == "/.notdef":
                continue
            copies.append([b[0].replace(name, "%s.c%d" % (name, k), 1)] + b[1:])
    words = lines[start].split()
    at = words.index("/CharStrings")
    words[at + 1] = str(len(blocks) + len(copies))
    lines[start] = " ".join(words)
    lines[end:end] = [line for b in copies for line in b]
    source = os.path.join(folder, "multiplied.txt")
    with open(source, "wb") as f:
        f.write("\n".join(lines).encode("latin-1"))
    subprocess.run(["t1asm", "-b", source, out], check=True)
    return 0


def run_in_scratch(command):
    """CPU and wall-clock milliseconds of the command run in an empty scratch folder, its start
    included."""
    scratch = tempfile.mkdtemp(dir=folder)
    before = children_ms()
    started = time.perf_counter()
    subprocess.run(command, cwd=scratch, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = (time.perf_counter() - started) * 1000
    spent = children_ms() - before
    subprocess.run(["rm", "-rf", scratch])
    return spent, wall


def nfnt_characters(lines):
    """The BDF's lines with only the characters an 'NFNT' holds (codes 1 to 255), CHARS counted again."""
    out, block, count = [], None, 0
    for line in lines:
        if line.startswith(b"STARTCHAR "):
            block = [line]
            continue
        if block is not None:
            block.append(line)
            if line.startswith(b"ENDCHAR"):
                code = next((int(l.split()[1]) for l in block if l.startswith(b"ENCODING ")), -1)
                if 1 <= code <= 255:
                    out.extend(block)
                    count += 1
                block = None
            continue
        out.append(line)
    return [b"CHARS %d" % count if l.startswith(b"CHARS ") else l for l in out]


def ufond(bdf_folder):
    # ufond groups strikes by the XLFD family, weight and slant properties: BDF files that name the
    # font only get them (from the FONT line, medium, upright) in copies made once.
    if ("ufond", bdf_folder) not in prepared:
        copies = tempfile.mkdtemp(dir=folder)
        for name in sorted(n for n in os.listdir(bdf_folder) if not n.endswith(".tmp")):
            with open(os.path.join(bdf_folder, name), "rb") as f:
                lines = f.read().split(b"\n")
            lines = nfnt_characters(lines)
            if not any(l.startswith(b"FAMILY_NAME ") for l in lines):
                family = next((l.split(b" ", 1)[1].strip() for l in lines if l.startswith(b"FONT ")), b"Font")
                added = [b'FAMILY_NAME "%s"' % family, b'WEIGHT_NAME "Medium"', b'SLANT "R"']
                out = []
                for line in lines:
                    if line.startswith(b"STARTPROPERTIES "):
                        line = b"STARTPROPERTIES %d" % (int(line.split()[1]) + len(added))
                    elif line.startswith(b"ENDPROPERTIES"):
                        out.extend(added)
                    out.append(line)
                lines = out
            with open(os.path.join(copies, name.replace(".", "_") + ".bdf"), "wb") as f:
                f.write(b"\n".join(lines))
        prepared[("ufond", bdf_folder)] = sorted(os.path.join(copies, n) for n in os.listdir(copies))
    return run_in_scratch(["ufond", "-res"] + prepared[("ufond", bdf_folder)])


def fondu(path):
    return run_in_scratch(["fondu", "-force", path])


def overlap_oracle_module():
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "outlineops")
    if folder not in sys.path:
        sys.path.insert(0, folder)
    import overlap_oracle
    return overlap_oracle


def boolean_operations_copies(count):
    if count not in prepared:
        overlap_oracle = overlap_oracle_module()
        from booleanOperations.booleanGlyph import BooleanGlyph
        glyphs = []
        for _, n, value in overlap_oracle.letter_copies():
            if n == count:
                glyph = BooleanGlyph()
                overlap_oracle.replay(value, glyph.getPen())
                glyphs.append(glyph)
        prepared[count] = glyphs
    glyphs = prepared[count]
    return timed(lambda: [glyph.removeOverlap() for glyph in glyphs])


def boolean_operations_pairs():
    if "pairs" not in prepared:
        overlap_oracle = overlap_oracle_module()
        from booleanOperations.booleanGlyph import BooleanGlyph
        font = overlap_oracle.load_font()
        glyphset = font.getGlyphSet()
        scale = overlap_oracle.EM / font["head"].unitsPerEm
        glyphs = []
        for name in font.getGlyphOrder():
            plain = overlap_oracle.glyph_contours(glyphset, name, scale)
            if not any(op == "moveTo" for op, _ in plain):
                continue
            for dx, dy in overlap_oracle.SHIFTS:
                glyph = BooleanGlyph()
                overlap_oracle.replay(plain + overlap_oracle.glyph_contours(glyphset, name, scale, dx, dy),
                                      glyph.getPen())
                glyphs.append(glyph)
        prepared["pairs"] = glyphs
    # removeOverlap works on a copy of the glyph's contours, so each turn starts from the same outlines.
    glyphs = prepared["pairs"]
    return timed(lambda: [glyph.removeOverlap() for glyph in glyphs])


def answer(words):
    if words[0] == "ready":
        return "ready"
    if words[0] == "freetype-load":
        return "%.4f" % freetype_load(words[1])
    if words[0] == "fontforge-open":
        return "%.4f" % fontforge_open(words[1])
    if words[0] == "fonttools-draw":
        return "%.4f" % fonttools_draw(words[1])
    if words[0] == "fontforge-sfd":
        return "%.4f" % fontforge_sfd(words[1], words[2])
    if words[0] == "fontforge-sfd-cubic":
        return "%.4f" % fontforge_sfd_cubic(words[1], words[2])
    if words[0] == "fontforge-reencode":
        return "%.4f" % fontforge_reencode(words[1])
    if words[0] == "fontforge-drag":
        return fontforge_drag()
    if words[0] == "fontforge-blend":
        return "%.4f" % fontforge_blend(words[1], int(words[2]))
    if words[0] == "fontforge-masters":
        return "%.4f" % fontforge_masters(words[1], words[2])
    if words[0] == "fontforge-eps":
        return "%.4f" % fontforge_eps(words[1])
    if words[0] == "fontforge-extrema":
        return "%.4f" % fontforge_extrema(words[1], int(words[2]))
    if words[0] == "python-intern":
        return "%.4f" % python_intern(int(words[1]))
    if words[0] == "fonttools-bounds":
        return "%.4f" % fonttools_bounds(int(words[1]))
    if words[0] == "fonttools-split":
        return "%.4f" % fonttools_split(int(words[1]))
    if words[0] == "fontforge-pfb":
        return "%.4f" % fontforge_pfb(words[1])
    if words[0] == "multiply-type1":
        return "%.4f" % multiply_type1(words[1], int(words[2]), words[3])
    if words[0] == "fontforge-ttf":
        return "%.4f" % fontforge_ttf(words[1])
    if words[0] == "t1asm":
        return "%.4f" % t1asm(words[1])
    if words[0] == "ufond":
        return "%.4f %.4f" % ufond(words[1])
    if words[0] == "fondu":
        return "%.4f %.4f" % fondu(words[1])
    if words[0] == "booleanoperations-copies":
        return "%.4f" % boolean_operations_copies(int(words[1]))
    if words[0] == "booleanoperations-pairs":
        return "%.4f" % boolean_operations_pairs()
    return "error unknown request " + words[0]


def main():
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        try:
            text = answer(words)
        except Exception as error:  # the benchmark reports the peer as missing
            text = "error " + str(error).replace("\n", " ")
        sys.stdout.write(text + "\n")
        sys.stdout.flush()
    subprocess.run(["rm", "-rf", folder])


if __name__ == "__main__":
    main()
