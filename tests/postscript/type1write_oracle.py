#!/usr/bin/python3
"""Type 1 fonts for the writer's oracle, and the checks of what the writer made of them.

    type1write_oracle.py fonts FIRST COUNT OUT   fonts FIRST .. FIRST+COUNT-1 of the 35 URW fonts
                                                 (sorted by file name), read with fontTools' t1Lib;
                                                 with TYPE1WRITE_ORACLE_GLYPHS=N only the first N
                                                 glyphs and those they refer to (check3 the same)
    type1write_oracle.py files PATH... OUT      the same for the named Type 1 files
    type1write_oracle.py reference PATH... OUT  "reference NAME FONTFORGE_MS T1ASM_MS": best of five of
                                                 FontForge generating a PFB and of t1asm
    type1write_oracle.py check OUT               for each NAME.pfb in the folder TYPE1WRITE_ORACLE_DIR
                                                 names (with NAME.pfa and the
                                                 Macintosh file NAME.mac beside it), compares with
                                                 the URW font of that name

Lines of OUT (fonts): "font NAME EM", "stdhw V", "stdvw V", "zone KIND BOTTOM TOP" (2 the first
BlueValues pair, 1 the other BlueValues, 0 OtherBlues), "enc CODE NAME" for every encoded code,
then per glyph "glyph NAME ADVANCE", its first hint group as "h Y1 Y2" / "v X1 X2" (absolute, widths
as stored), and either "ref GLYPH DX DY" twice (a seac: base, then accent with its offset) or the
contours ("M x y", "L x y", "C x1 y1 x2 y2 x y", "Z") reversed to run clockwise around ink.
    type1write_oracle.py glyphs OUT              the font file TYPE1WRITE_ORACLE_FILE names as fontTools and FreeType read it:
                                                 "enc CODE NAME" (fontTools), "cs NAME" for every
                                                 CharStrings entry, "ft NAME ADVANCE X,Y..." (FreeType,
                                                 unscaled, the points sorted)
    type1write_oracle.py check3 OUT              for each NAME.FORM.t3 in TYPE1WRITE_ORACLE_DIR (a Type 3
                                                 program), Ghostscript's charpath and pathforall of
                                                 every glyph against the URW font NAME

Lines of OUT (check, check3): "fail FONT WHAT TEXT" for every difference, "checked FONTS GLYPHS".
Checks: t1lint says nothing about the PFB and the PFA; fontTools reads each (PFB, PFA, the
Macintosh file through readLWFN) with the source's glyphs, advances, encoding and decomposed
points; FreeType (FT_LOAD_NO_SCALE) gives the same points and advances; one-group glyphs keep
their stems; t1disasm of the PFA and PFB differ only in the VMusage and CreationDate lines;
t1unmac of the Macintosh file disassembles as the PFB; Ghostscript runs t1testpage's proof.
Exit status 2, with the reason on standard error, when a package is missing.
"""
import collections
import glob
import os
import subprocess
import sys

URW = "/usr/share/fonts/type1/urw-base35"


def missing(reason):
    print(reason, file=sys.stderr)
    sys.exit(2)


try:
    from fontTools import t1Lib
    from fontTools.pens.recordingPen import RecordingPen, DecomposingRecordingPen
    from fontTools.pens.reverseContourPen import ReverseContourPen
except ImportError as error:
    missing(f"python3-fonttools is not installed ({error}); apt-get install python3-fonttools")


def num(v):
    return ("%.4f" % v).rstrip("0").rstrip(".")


def sources():
    files = sorted(glob.glob(os.path.join(URW, "*.t1")))
    if not files:
        missing("fonts-urw-base35 is not installed; apt-get install fonts-urw-base35")
    return files


def program_ops(cs):
    cs.decompile()
    return cs.program


def first_stems(program, sbx):
    """Stems before the first drawing command, and whether the glyph replaces hints."""
    stems, args, replaces, drawing = [], [], False, False
    for token in program:
        if not isinstance(token, str):
            args.append(token)
            continue
        if token == "callsubr" and args and args[-1] == 4:
            replaces = True
        if not drawing:
            if token in ("hstem", "vstem") and len(args) >= 2:
                a, d = args[-2], args[-1]
                if token == "vstem":
                    stems.append(("v", a + sbx, a + sbx + d))
                else:
                    stems.append(("h", a, a + d))
            elif token in ("hstem3", "vstem3") and len(args) >= 6:
                for i in range(0, 6, 2):
                    a, d = args[-6 + i], args[-5 + i]
                    stems.append(("v", a + sbx, a + sbx + d) if token == "vstem3" else ("h", a, a + d))
            elif token in ("rmoveto", "hmoveto", "vmoveto", "seac"):
                drawing = True
        args = []
    return stems, replaces


def read_font(path):
    font = t1Lib.T1Font(path)
    font.parse()
    return font


def sample(font, limit):
    """The glyph names checked: all, or the first LIMIT in order with the glyphs they refer to."""
    names = sorted(font.font["CharStrings"].keys())
    if not limit:
        return names
    chosen = set(names[:limit])
    glyphs = font.getGlyphSet()
    for g in names[:limit]:
        rec = RecordingPen()
        glyphs[g].draw(rec)
        chosen.update(args[0] for op, args in rec.value if op == "addComponent")
    return sorted(chosen)


def dump(files, out):
    limit = int(os.environ.get("TYPE1WRITE_ORACLE_GLYPHS", "0"))
    for path in files:
        font = read_font(path)
        chosen = set(sample(font, limit))
        d = font.font
        name = d["FontName"]
        priv = d["Private"]
        out.append(f"font {name} 1000")
        for key, tag in (("StdHW", "stdhw"), ("StdVW", "stdvw")):
            if key in priv:
                out.append(f"{tag} {num(priv[key][0])}")
        blues = list(priv.get("BlueValues", []))
        for i in range(0, len(blues) - 1, 2):
            out.append(f"zone {2 if i == 0 else 1} {num(blues[i])} {num(blues[i + 1])}")
        others = list(priv.get("OtherBlues", []))
        for i in range(0, len(others) - 1, 2):
            out.append(f"zone 0 {num(others[i])} {num(others[i + 1])}")
        for code, glyph in enumerate(d["Encoding"]):
            if glyph != ".notdef":
                out.append(f"enc {code} {glyph}")
        glyphs = font.getGlyphSet()
        charstrings = d["CharStrings"]
        for gname in charstrings.keys():
            if gname not in chosen:
                continue
            cs = charstrings[gname]
            program = program_ops(cs)
            glyph = glyphs[gname]
            rec = RecordingPen()
            glyph.draw(rec)
            sbx = 0
            if "hsbw" in program:
                i = program.index("hsbw")
                sbx = program[i - 2]
            out.append(f"glyph {gname} {num(glyph.width)}")
            stems, _ = first_stems(program, sbx)
            for axis, a, b in stems:
                out.append(f"{axis} {num(a)} {num(b)}")
            components = [v for op, v in rec.value if op == "addComponent"]
            if components:
                for base, matrix in components:
                    out.append(f"ref {base} {num(matrix[4])} {num(matrix[5])}")
                continue
            rev = RecordingPen()
            rec.replay(ReverseContourPen(rev))
            for op, args in rev.value:
                if op == "moveTo":
                    out.append("M %s %s" % tuple(num(v) for v in args[0]))
                elif op == "lineTo":
                    out.append("L %s %s" % tuple(num(v) for v in args[0]))
                elif op == "curveTo":
                    out.append("C " + " ".join(num(v) for p in args for v in p))
                elif op in ("closePath", "endPath"):
                    out.append("Z")
        out.append("end")


def advance(glyphset, gname):
    glyph = glyphset[gname]
    if not hasattr(glyph, "width"):
        glyph.draw(RecordingPen())
    return glyph.width


def points(glyphset, gname):
    pen = DecomposingRecordingPen(glyphset)
    glyphset[gname].draw(pen)
    found = collections.Counter()
    for op, args in pen.value:
        for p in args:
            found[(round(p[0]), round(p[1]))] = 1
    return found


def ft_glyphs(path):
    import freetype
    face = freetype.Face(path)
    result = {}
    for i in range(face.num_glyphs):
        face.load_glyph(i, freetype.FT_LOAD_NO_SCALE)
        name = face.get_glyph_name(i).decode("latin-1")
        pts = {(round(x), round(y)) for x, y in face.glyph.outline.points}
        result[name] = (pts, face.glyph.metrics.horiAdvance)
    return result


def run(command):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return done.returncode, done.stdout.decode("latin-1")


def disasm(path, skip=("%%VMusage", "%%CreationDate")):
    code, text = run(["t1disasm", path])
    return [line for line in text.splitlines() if line.strip() and not line.startswith(skip)]


def check(folder, out):
    try:
        import freetype  # noqa: F401
    except ImportError as error:
        missing(f"python3-freetype is not installed ({error}); apt-get install python3-freetype")
    for tool in ("t1lint", "t1disasm", "t1unmac", "gs", "t1testpage"):
        if subprocess.run(["sh", "-c", f"command -v {tool}"], stdout=subprocess.DEVNULL).returncode:
            missing(f"{tool} is not installed; apt-get install t1utils lcdf-typetools ghostscript")
    by_name = {}
    for path in sources():
        by_name[os.path.splitext(os.path.basename(path))[0]] = path
    fonts = glyph_count = 0

    def fail(font, what, text):
        out.append(f"fail {font} {what} {text}"[:400].replace("\n", " | "))

    for pfb in sorted(glob.glob(os.path.join(folder, "*.pfb"))):
        base = os.path.splitext(pfb)[0]
        name = os.path.basename(base)
        source_path = by_name.get(name.split(".")[0])
        if source_path is None:
            fail(name, "source", "no URW font of that name")
            continue
        fonts += 1
        pfa, mac = base + ".pfa", base + ".mac"
        for path in (pfb, pfa):
            code, text = run(["t1lint", path])
            if code or text.strip():
                fail(name, "t1lint", os.path.basename(path) + ": " + text.strip())
        source = read_font(source_path)
        src_set = source.getGlyphSet()
        src_names = set(source.font["CharStrings"].keys())
        src_ft = ft_glyphs(source_path)
        written = [("pfb", pfb), ("pfa", pfa)]
        try:
            def undated(data):
                return b"\n".join(line for line in data.replace(b"\r", b"\n").split(b"\n")
                                   if not line.startswith(b"%%CreationDate"))
            lwfn = t1Lib.readLWFN(mac)
            pfb_data = t1Lib.readPFB(pfb)
            if undated(lwfn) != undated(pfb_data):
                fail(name, "readLWFN", "the Macintosh file's data differs from the PFB's")
        except Exception as error:  # noqa: BLE001 - any failure to read is the finding
            fail(name, "readLWFN", repr(error))
        for kind, path in written:
            try:
                font = read_font(path)
            except Exception as error:  # noqa: BLE001
                fail(name, kind, f"fontTools cannot read it: {error!r}")
                continue
            names = set(font.font["CharStrings"].keys())
            # Glyphs of one em and no outline are unused: not written.
            extra = names - src_names - {".notdef"}
            lost = src_names - names
            lost = {g for g in lost if advance(src_set, g) != 1000 or points(src_set, g)}
            if extra or lost:
                fail(name, kind, f"glyphs: extra {sorted(extra)[:5]} lost {sorted(lost)[:5]}")
            if list(font.font["Encoding"]) != list(source.font["Encoding"]):
                diffs = [i for i, (a, b) in enumerate(zip(font.font["Encoding"], source.font["Encoding"])) if a != b]
                fail(name, kind, f"encoding differs at {diffs[:5]}")
            gs = font.getGlyphSet()
            for g in sorted(names & src_names):
                if kind == "pfb":
                    glyph_count += 1
                if advance(gs, g) != advance(src_set, g):
                    fail(name, kind, f"{g} advance {advance(gs, g)} != {advance(src_set, g)}")
                if points(gs, g) != points(src_set, g):
                    fail(name, kind, f"{g} points differ")
                if kind == "pfb":
                    src_program = program_ops(source.font["CharStrings"][g])
                    stems, replaces = first_stems(src_program, src_program[src_program.index("hsbw") - 2])
                    if not replaces and "seac" not in src_program:
                        ours = program_ops(font.font["CharStrings"][g])
                        mine, _ = first_stems(ours, ours[ours.index("hsbw") - 2])
                        if sorted(mine) != sorted(stems):
                            fail(name, kind, f"{g} stems {sorted(mine)[:4]} != {sorted(stems)[:4]}")
        try:
            ft = ft_glyphs(pfb)
        except Exception as error:  # noqa: BLE001
            fail(name, "freetype", repr(error))
            ft = {}
        for g, (pts, ft_advance) in ft.items():
            if g not in src_ft:
                continue
            if pts != src_ft[g][0] or ft_advance != src_ft[g][1]:
                fail(name, "freetype", f"{g} points or advance differ")
        a, b = disasm(pfb), disasm(pfa)
        if a != b:
            diff = [(x, y) for x, y in zip(a, b) if x != y][:2]
            fail(name, "t1disasm", f"PFA and PFB differ: {diff}")
        unmac = base + ".unmac"
        code, text = run(["t1unmac", "-r", "-b", "-o", unmac, mac])
        if code:
            fail(name, "t1unmac", text)
        elif disasm(unmac) != a:
            fail(name, "t1unmac", "the Macintosh file disassembles differently")
        proof = base + ".ps"
        code, text = run(["t1testpage", "-o", proof, pfb])
        if code:
            fail(name, "t1testpage", text)
        else:
            code, text = run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=nullpage", proof])
            if code:
                fail(name, "ghostscript", text)
    out.append(f"checked {fonts} {glyph_count}")


# Every glyph of the Type 3 font on standard output, through fonts re-encoded 255 glyphs at a time
# (references find their glyphs through Encoding1, which re-encoding leaves alone): "G NAME WIDTH"
# and the path as "M x y", "L x y", "C x1 y1 x2 y2 x y", "Z", in the program's output units.
TYPE3_DUMP = r"""
/fnt FN cvn findfont def
/em 1 fnt /FontMatrix get 0 get div def
/names [fnt /CharDefs get {pop} forall] def
/n names length def
/p {( ) print 100 mul round 100 div =only} def
0 255 n 1 sub {
  /start exch def
  /cnt n start sub dup 255 gt {pop 255} if def
  /enc 256 array def 0 1 255 {enc exch /.notdef put} for
  0 1 cnt 1 sub {/i exch def enc i 1 add names start i add get put} for
  /nf fnt length 1 add dict def
  fnt {1 index /FID ne {nf 3 1 roll put} {pop pop} ifelse} forall
  nf /Encoding enc put
  /Probe nf definefont em scalefont setfont
  1 1 cnt {
    /c exch def /s ( ) dup 0 c put def
    (G ) print enc c get =only s stringwidth pop p (\n) print
    newpath 0 0 moveto s true charpath
    {(M) print exch p p (\n) print} {(L) print exch p p (\n) print}
    {(C) print 6 -2 roll 4 -2 roll exch p p exch p p exch p p (\n) print} {(Z\n) print} pathforall
  } for
} for
"""


def type3_glyphs(path, font_name):
    import tempfile
    with tempfile.NamedTemporaryFile("w", suffix=".ps", delete=False) as f:
        f.write(TYPE3_DUMP)
        dump_path = f.name
    try:
        done = subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=nullpage",
                               f"-sFN={font_name}", path, dump_path],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    finally:
        os.unlink(dump_path)
    text = done.stdout.decode("latin-1")
    glyphs, current, move = {}, None, None
    for line in text.splitlines():
        parts = line.split()
        if not parts:
            continue
        if parts[0] == "G" and len(parts) == 3:
            current, move = glyphs.setdefault(parts[1], [float(parts[2]), []]), None
        elif parts[0] == "M" and current is not None:
            # A move counts once a segment follows it: show's own move to the advance does not.
            move = (float(parts[1]), float(parts[2]))
        elif parts[0] in ("L", "C") and current is not None:
            if move is not None:
                current[1].append(move)
                move = None
            v = [float(x) for x in parts[1:]]
            current[1].extend(zip(v[0::2], v[1::2]))
    return done.returncode, text, glyphs


def far_points(a, b, tolerance=1):
    """The points of a (rounded) with no point of b (rounded) within the tolerance."""
    grid = {(round(u), round(v)) for u, v in b}
    out = []
    for x, y in {(round(x), round(y)) for x, y in a}:
        if (x, y) in grid:
            continue
        if not any((x + dx, y + dy) in grid for dx in range(-tolerance, tolerance + 1)
                   for dy in range(-tolerance, tolerance + 1)):
            out.append((x, y))
    return out


def check3(folder, out):
    if subprocess.run(["sh", "-c", "command -v gs"], stdout=subprocess.DEVNULL).returncode:
        missing("gs is not installed; apt-get install ghostscript")
    by_name = {os.path.splitext(os.path.basename(p))[0]: p for p in sources()}
    fonts = glyph_count = 0
    limit = int(os.environ.get("TYPE1WRITE_ORACLE_GLYPHS", "0"))
    cache = {}

    def fail(font, what, text):
        out.append(f"fail {font} {what} {text}"[:400].replace("\n", " | "))

    for path in sorted(glob.glob(os.path.join(folder, "*.t3"))):
        name, form = os.path.basename(path).split(".")[:2]
        source_path = by_name.get(name)
        if source_path is None:
            fail(name, form, "no URW font of that name")
            continue
        fonts += 1
        if name not in cache:
            source = read_font(source_path)
            src_set = source.getGlyphSet()
            cache.clear()
            cache[name] = {g: (advance(src_set, g), set(points(src_set, g))) for g in sample(source, limit)}
        src = cache[name]
        code, text, glyphs = type3_glyphs(path, name)
        if code or "Error" in text:
            fail(name, form, "Ghostscript: " + text.strip()[-300:])
            continue
        for g in sorted(src):
            src_advance, src_points = src[g]
            if g not in glyphs:
                if src_advance != 1000 or src_points:
                    fail(name, form, f"{g} missing")
                continue
            glyph_count += 1
            width, ours = glyphs[g]
            if abs(width - src_advance) > 1:
                fail(name, form, f"{g} width {width} != {src_advance}")
            extra, lost = far_points(ours, src_points), far_points(src_points, ours)
            if extra or lost:
                fail(name, form, f"{g} outline differs: drawn {sorted(extra)[:4]}, not drawn {sorted(lost)[:4]}")
    out.append(f"checked {fonts} {glyph_count}")


def reference(files, out):
    """Best of five: FontForge generating each font as PFB, and t1asm of its t1disasm text (ms)."""
    import tempfile
    import time
    try:
        import fontforge
    except ImportError as error:
        missing(f"python3-fontforge is not installed ({error}); apt-get install python3-fontforge")
    folder = tempfile.mkdtemp()
    for path in files:
        name = os.path.splitext(os.path.basename(path))[0]
        font = fontforge.open(path)
        best = float("inf")
        for _ in range(5):
            start = time.perf_counter()
            font.generate(os.path.join(folder, "ff.pfb"))
            best = min(best, time.perf_counter() - start)
        font.close()
        text = os.path.join(folder, "text.txt")
        with open(text, "w") as f:
            f.write(subprocess.run(["t1disasm", path], stdout=subprocess.PIPE).stdout.decode("latin-1"))
        best_asm = float("inf")
        for _ in range(5):
            start = time.perf_counter()
            subprocess.run(["t1asm", "-b", text, os.path.join(folder, "asm.pfb")], check=True)
            best_asm = min(best_asm, time.perf_counter() - start)
        out.append(f"reference {name} {best * 1000:.2f} {best_asm * 1000:.2f}")


def main():
    out = []
    if sys.argv[1] == "fonts":
        first, count = int(sys.argv[2]), int(sys.argv[3])
        dump(sources()[first:first + count], out)
        target = sys.argv[4]
    elif sys.argv[1] == "files":
        dump(sys.argv[2:-1], out)
        target = sys.argv[-1]
    elif sys.argv[1] == "reference":
        reference(sys.argv[2:-1], out)
        target = sys.argv[-1]
    elif sys.argv[1] == "glyphs":
        import freetype  # noqa: F401
        path = os.environ.get("TYPE1WRITE_ORACLE_FILE", "")
        font = read_font(path)
        for code, glyph in enumerate(font.font["Encoding"]):
            if glyph != ".notdef":
                out.append(f"enc {code} {glyph}")
        for glyph in sorted(font.font["CharStrings"].keys()):
            out.append(f"cs {glyph}")
        for glyph, (pts, adv) in sorted(ft_glyphs(path).items()):
            out.append(f"ft {glyph} {adv} " + " ".join(f"{x},{y}" for x, y in sorted(pts)))
        target = sys.argv[2]
    elif sys.argv[1] == "check3":
        check3(os.environ.get("TYPE1WRITE_ORACLE_DIR", ""), out)
        target = sys.argv[2]
    else:
        check(os.environ.get("TYPE1WRITE_ORACLE_DIR", ""), out)
        target = sys.argv[2]
    with open(target, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
