#!/usr/bin/python3
"""Multiple-master Type 1 output against mmpfb, FreeType, t1lint and Ghostscript.

    multmastwrite_oracle.py fonts OUT   the compatible glyphs of Cantarell Thin and ExtraBold
                                        (same contours, same segments; not the empty glyph of
                                        the em's width, an unused character) as masters: with
                                        MULTMASTWRITE_MASTERS=4 also both with x scaled to 80 %
                                        (the width masters); MULTMASTWRITE_GLYPHS=N keeps the first
                                        N. Lines: "font NAME 1000", "enc CODE NAME", then per glyph
                                        "glyph NAME ADVANCE" and its contours ("M x y", "L x y",
                                        "C x1 y1 x2 y2 x y", "Z") reversed to run clockwise
                                        around ink; every font block lists the same glyphs.
    multmastwrite_oracle.py check OUT   the font MULTMASTWRITE_FILE, written from those masters
                                        over MULTMASTWRITE_AXES axes (design 100 to 800 on
                                        each): t1lint says nothing; at design points of every
                                        axis, mmpfb's instance (read with FreeType) and
                                        FreeType's (set_var_blend_coords, unscaled) have every
                                        point and advance within 1 unit of the masters (in
                                        whole output units) blended. Lines "fail WHAT" and
                                        "checked INSTANCES GLYPHS LEFTOUT".
    multmastwrite_oracle.py gs OUT      Ghostscript runs MULTMASTWRITE_PS; its output lines.

Exit status 2, with the reason on standard error, when a package is missing.
"""
import math
import os
import subprocess
import sys
import tempfile

CANTARELL = "/usr/share/fonts/opentype/cantarell"
DESIGNS = (100, 275, 450, 625, 800)


def missing(reason):
    print(reason, file=sys.stderr)
    sys.exit(2)


try:
    from fontTools.ttLib import TTFont
    from fontTools.pens.recordingPen import RecordingPen
    from fontTools.pens.reverseContourPen import ReverseContourPen
except ImportError as error:
    missing(f"python3-fonttools is not installed ({error}); apt-get install python3-fonttools")


def num(v):
    return ("%.4f" % v).rstrip("0").rstrip(".")


def sources():
    paths = [os.path.join(CANTARELL, f"Cantarell-{w}.otf") for w in ("Thin", "ExtraBold")]
    for p in paths:
        if not os.path.exists(p):
            missing("fonts-cantarell is not installed; apt-get install fonts-cantarell")
    return [TTFont(p) for p in paths]


def compatible_glyphs(fonts):
    """Names whose outlines have the same segments in both masters, in glyph order."""
    sets = [f.getGlyphSet() for f in fonts]
    names = []
    for name in fonts[0].getGlyphOrder():
        if name not in sets[1]:
            continue
        recs = []
        for s in sets:
            pen = RecordingPen()
            s[name].draw(pen)
            recs.append(pen.value)
        if [op for op, _ in recs[0]] != [op for op, _ in recs[1]]:
            continue
        if any(len(a[1]) != len(b[1]) for a, b in zip(*recs)):
            continue
        if any(op == "addComponent" for op, _ in recs[0]):
            continue
        # An empty glyph of the em's width is an unused character, which no writer writes.
        if not recs[0] and sets[0][name].width == 1000:
            continue
        names.append(name)
    limit = int(os.environ.get("MULTMASTWRITE_GLYPHS", "0"))
    return names[:limit] if limit else names


def master_outlines(fonts, names, count):
    """Per master: {name: (advance, [(op, [points])])}, the width masters scaled in x."""
    masters = []
    for index in range(count):
        font = fonts[index % 2]
        sx = 0.8 if index >= 2 else 1.0
        glyphs = font.getGlyphSet()
        data = {}
        for name in names:
            pen = RecordingPen()
            glyphs[name].draw(pen)
            ops = [(op, [(x * sx, y) for x, y in args]) for op, args in pen.value]
            data[name] = (glyphs[name].width * sx, ops)
        masters.append(data)
    return masters


def dump(out):
    fonts = sources()
    count = int(os.environ.get("MULTMASTWRITE_MASTERS", "2"))
    names = compatible_glyphs(fonts)
    cmap = fonts[0].getBestCmap()
    codes = {}
    for code, name in sorted(cmap.items()):
        if code < 256 and name in names and name not in codes.values():
            codes[code] = name
    masters = master_outlines(fonts, names, count)
    for index, data in enumerate(masters):
        out.append(f"font Master{index} 1000")
        private = fonts[index % 2]["CFF "].cff.topDictIndex[0].Private
        blues = list(getattr(private, "BlueValues", None) or [])
        for i in range(0, len(blues) - 1, 2):
            out.append(f"zone {2 if i == 0 else 1} {num(blues[i])} {num(blues[i + 1])}")
        others = list(getattr(private, "OtherBlues", None) or [])
        for i in range(0, len(others) - 1, 2):
            out.append(f"zone 0 {num(others[i])} {num(others[i + 1])}")
        for code, name in sorted(codes.items()):
            out.append(f"enc {code} {name}")
        for name in names:
            advance, ops = data[name]
            out.append(f"glyph {name} {num(advance)}")
            rec = RecordingPen()
            rec.value = [(op, tuple(args)) for op, args in ops]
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


def run(command):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return done.returncode, done.stdout.decode("latin-1")


def weights(coords):
    """Master weights of normalised coordinates: master m sits at bit j of m on axis j."""
    result = []
    for m in range(2 ** len(coords)):
        w = 1.0
        for j, x in enumerate(coords):
            w *= x if (m >> j) & 1 else 1.0 - x
        result.append(w)
    return result


def unit(v):
    """A master's value as a charstring holds it: whole output units, halves away from zero."""
    return math.copysign(math.floor(abs(v) + 0.5), v) if abs(v) > 0.5 else 0.0


def expected(masters, names, coords):
    """The masters in output units blended with the weights of the coordinates."""
    w = weights(coords)
    result = {}
    for name in names:
        advance = sum(wm * unit(m[name][0]) for wm, m in zip(w, masters))
        pts = []
        ops = [m[name][1] for m in masters]
        for s in range(len(ops[0])):
            for p in range(len(ops[0][s][1])):
                pts.append((sum(wm * unit(o[s][1][p][0]) for wm, o in zip(w, ops)),
                            sum(wm * unit(o[s][1][p][1]) for wm, o in zip(w, ops))))
        result[name] = (advance, pts)
    return result


def near(points, others):
    """Every point has one of the others within 1 unit on both axes."""
    grid = {}
    for x, y in others:
        grid.setdefault((round(x), round(y)), []).append((x, y))
    for x, y in points:
        found = False
        for dx in (-1, 0, 1):
            for dy in (-1, 0, 1):
                for ox, oy in grid.get((round(x) + dx, round(y) + dy), ()):
                    if abs(ox - x) <= 1.0 + 1e-6 and abs(oy - y) <= 1.0 + 1e-6:
                        found = True
                        break
                if found:
                    break
            if found:
                break
        if not found:
            return (x, y)
    return None


def compare(out, what, want, got):
    """got: {name: (advance, points)}; a glyph missing from got is reported."""
    failures = 0
    for name, (advance, pts) in want.items():
        if name not in got:
            out.append(f"fail {what} {name} missing")
            failures += 1
            continue
        g_advance, g_pts = got[name]
        if abs(g_advance - advance) > 1.0 + 1e-6:
            out.append(f"fail {what} {name} advance {g_advance} want {advance:.2f}")
            failures += 1
            continue
        stray = near(pts, g_pts) or near(g_pts, pts)
        if stray:
            out.append(f"fail {what} {name} point {stray[0]:.2f},{stray[1]:.2f} unmatched")
            failures += 1
        if failures > 20:
            break
    return failures


def mmpfb_instance(path, designs, folder):
    """mmpfb's instance, read by FreeType (its PostScript keeps the source's RD, ND and NP names
    while defining others, which fontTools' interpreter refuses)."""
    target = os.path.join(folder, "instance.pfb")
    command = ["mmpfb", "--pfb", "-q", "-o", target]
    for j, d in enumerate(designs):
        command.append(f"--{j + 1}={d}")
    command.append(path)
    code, text = run(command)
    if code != 0:
        return None, text.strip()
    return freetype_instance(target, None), ""


def freetype_instance(path, coords):
    import freetype
    face = freetype.Face(path)
    if coords is not None:
        face.set_var_blend_coords(list(coords))
    result = {}
    for i in range(face.num_glyphs):
        face.load_glyph(i, freetype.FT_LOAD_NO_SCALE | freetype.FT_LOAD_NO_HINTING)
        name = face.get_glyph_name(i).decode("latin-1")
        result[name] = (face.glyph.metrics.horiAdvance, list(face.glyph.outline.points))
    return result


def check(out):
    try:
        import freetype  # noqa: F401
    except ImportError as error:
        missing(f"python3-freetype is not installed ({error}); apt-get install python3-freetype")
    for tool in ("t1lint", "mmpfb"):
        if run(["which", tool])[0] != 0:
            missing(f"{tool} is not installed; apt-get install lcdf-typetools")
    path = os.environ["MULTMASTWRITE_FILE"]
    axes = int(os.environ.get("MULTMASTWRITE_AXES", "1"))
    fonts = sources()
    names = compatible_glyphs(fonts)
    masters = master_outlines(fonts, names, 2 ** axes)
    code, text = run(["t1lint", path])
    if code != 0 or text.strip():
        out.append("fail t1lint " + " | ".join(text.strip().splitlines()[:5]))
    if axes == 1:
        points = [(d,) for d in DESIGNS]
    else:
        points = [(a, b) for a in (100, 450, 800) for b in (100, 625, 800)]
    ft_names = freetype_instance(path, [0.0] * axes)
    written = [n for n in names if n in ft_names]
    left_out = len(names) - len(written)
    checked = 0
    with tempfile.TemporaryDirectory() as folder:
        for designs in points:
            coords = [(d - 100) / 700.0 for d in designs]
            want = expected(masters, written, coords)
            got, error = mmpfb_instance(path, designs, folder)
            if got is None:
                out.append(f"fail mmpfb {designs} {error}")
                continue
            compare(out, f"mmpfb {designs}", want, got)
            compare(out, f"freetype {designs}", want, freetype_instance(path, coords))
            checked += 1
    out.append(f"checked {checked} {len(written)} {left_out}")


def ghostscript(out):
    if run(["which", "gs"])[0] != 0:
        missing("gs is not installed; apt-get install ghostscript")
    code, text = run(["gs", "-q", "-dNODISPLAY", "-dBATCH", "-dNOPAUSE", os.environ["MULTMASTWRITE_PS"]])
    if code != 0:
        out.append("fail gs " + " | ".join(text.strip().splitlines()[:5]))
    out.extend(text.splitlines())


def main():
    mode, target = sys.argv[1], sys.argv[2]
    out = []
    {"fonts": dump, "check": check, "gs": ghostscript}[mode](out)
    with open(target, "w") as f:
        f.write("\n".join(out) + "\n")


main()
