#!/usr/bin/python3
"""Type 1 fonts for the writer's oracle, and the checks of what the writer made of them.

    type1write_oracle.py fonts FIRST COUNT OUT   fonts FIRST .. FIRST+COUNT-1 of the 35 URW fonts
                                                 (sorted by file name), read with fontTools' t1Lib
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
Lines of OUT (check): "fail FONT WHAT TEXT" for every difference, "checked FONTS GLYPHS".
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


def dump(files, out):
    for path in files:
        font = read_font(path)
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
    else:
        check(os.environ.get("TYPE1WRITE_ORACLE_DIR", ""), out)
        target = sys.argv[2]
    with open(target, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
