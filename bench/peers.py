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
    fontforge-pfb PATH     FontForge: the font (opened once) generated as a PFB file
    fontforge-ttf PATH     FontForge: the font (opened once) generated as a TrueType file
    fontforge-sfd-cubic PATH OUT
                           as fontforge-sfd, the outlines made cubic before the font is saved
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
    if words[0] == "fontforge-pfb":
        return "%.4f" % fontforge_pfb(words[1])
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
