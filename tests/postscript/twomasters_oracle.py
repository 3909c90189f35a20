#!/usr/bin/python3
"""The two-master fixture font (twomasters_fixture.txt, t1asm's text) against its own statement.

The fixture states each glyph's outline and advance in both masters ("%master" lines); its
charstrings blend the numbers that differ through Subrs 7-10.

    twomasters_oracle.py check OUT   t1asm assembles the fixture; t1lint says nothing; at design
                                     100, 275, 450, 625 and 800, mmpfb's instance (read by
                                     FreeType) and FreeType's own (set_var_blend_coords) have
                                     every contour, point by point, and every advance within 1
                                     unit of (1 - w) A + w B of the stated masters. Lines
                                     "fail WHAT" and "checked INSTANCES GLYPHS LARGEST_MMPFB
                                     LARGEST_FREETYPE".
    twomasters_oracle.py read OUT    assembles the fixture into TWOMASTERS_PFB and writes the
                                     outlines the reader must give: "want master0" then master
                                     0's glyphs as stated, "want midpoint" then mmpfb's instance
                                     at design 450 read by FreeType. Per glyph "G NAME ADVANCE",
                                     then per contour "P x y on x y on ...".

Exit status 2, with the reason on standard error, when a tool is missing.
"""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURE = os.path.join(HERE, "twomasters_fixture.txt")
DESIGNS = (100, 275, 450, 625, 800)


def missing(reason):
    print(reason, file=sys.stderr)
    sys.exit(2)


def stated_masters():
    """{name: [(advance, ops) of master 0, of master 1]} from the fixture's "%master" lines."""
    masters = {}
    with open(FIXTURE) as f:
        for line in f:
            if not line.startswith("%master "):
                continue
            head, ops = line[len("%master "):].split(":")
            name, master, advance = head.split()
            masters.setdefault(name, [None, None])[int(master)] = (float(advance), ops.split())
    return masters


def contours(masters, name, m, dx=0.0, dy=0.0, depth=0):
    """The stated outline of glyph name in master m: contours of (x, y, on); a last on-curve
    point on the first is dropped, as a closed contour has it once."""
    ops = masters[name][m][1]
    out, current, i = [], None, 0
    while i < len(ops):
        op = ops[i]
        if op == "R":
            out += contours(masters, ops[i + 1], m, dx + float(ops[i + 2]), dy + float(ops[i + 3]), depth + 1)
            i += 4
        elif op == "M":
            current = [(float(ops[i + 1]) + dx, float(ops[i + 2]) + dy, 1)]
            i += 3
        elif op == "L":
            current.append((float(ops[i + 1]) + dx, float(ops[i + 2]) + dy, 1))
            i += 3
        elif op == "C":
            v = [float(t) for t in ops[i + 1:i + 7]]
            current += [(v[0] + dx, v[1] + dy, 0), (v[2] + dx, v[3] + dy, 0), (v[4] + dx, v[5] + dy, 1)]
            i += 7
        elif op == "Z":
            if len(current) > 1 and current[-1][2] and current[-1][:2] == current[0][:2]:
                current.pop()
            out.append(current)
            current = None
            i += 1
        else:
            raise ValueError(f"{name}: unknown op {op}")
    return out


def blended(masters, w):
    """{name: (advance, contours)} of (1 - w) A + w B."""
    result = {}
    for name in masters:
        a, b = contours(masters, name, 0), contours(masters, name, 1)
        mix = [[((1 - w) * p[0] + w * q[0], (1 - w) * p[1] + w * q[1], p[2]) for p, q in zip(ca, cb)]
               for ca, cb in zip(a, b)]
        advance = (1 - w) * masters[name][0][0] + w * masters[name][1][0]
        result[name] = (advance, mix)
    return result


def freetype_glyphs(path, coords=None):
    import freetype
    face = freetype.Face(path)
    if coords is not None:
        face.set_var_blend_coords(list(coords))
    result = {}
    for i in range(face.num_glyphs):
        face.load_glyph(i, freetype.FT_LOAD_NO_SCALE | freetype.FT_LOAD_NO_HINTING)
        name = face.get_glyph_name(i).decode("latin-1")
        outline = face.glyph.outline
        points, tags, out, start = outline.points, outline.tags, [], 0
        for end in outline.contours:
            out.append([(points[k][0], points[k][1], tags[k] & 1) for k in range(start, end + 1)])
            start = end + 1
        result[name] = (face.glyph.metrics.horiAdvance, out)
    return result


def difference(want, got):
    """(largest difference of the advance and the coordinates, the first place off by more than
    1 unit or of another shape, or None)."""
    if len(want[1]) != len(got[1]):
        return 0.0, f"{len(got[1])} contours, want {len(want[1])}"
    largest, where = abs(want[0] - got[0]), None
    if largest > 1.0 + 1e-9:
        where = f"advance {got[0]}, want {want[0]:g}"
    for i, (cw, cg) in enumerate(zip(want[1], got[1])):
        if len(cw) != len(cg):
            return largest, f"contour {i}: {len(cg)} points, want {len(cw)}"
        for p, q in zip(cw, cg):
            d = max(abs(p[0] - q[0]), abs(p[1] - q[1]))
            largest = max(largest, d)
            if where is None and (p[2] != q[2] or d > 1.0 + 1e-9):
                where = f"contour {i}: {q}, want ({p[0]:g}, {p[1]:g}, {p[2]})"
    return largest, where


def run(command):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return done.returncode, done.stdout.decode("latin-1")


def need_tools():
    try:
        import freetype  # noqa: F401
    except ImportError as error:
        missing(f"python3-freetype is not installed ({error}); apt-get install python3-freetype")
    for tool, package in (("t1asm", "t1utils"), ("t1lint", "lcdf-typetools"), ("mmpfb", "lcdf-typetools")):
        if shutil.which(tool) is None:
            missing(f"{tool} is not installed; apt-get install {package}")


def assemble(path):
    code, text = run(["t1asm", "-b", FIXTURE, path])
    if code != 0:
        missing("t1asm failed: " + " | ".join(text.strip().splitlines()[:3]))


def mmpfb(path, design, folder):
    target = os.path.join(folder, f"instance{design}.pfb")
    code, text = run(["mmpfb", "--pfb", "-q", "-o", target, f"--1={design}", path])
    return (target if code == 0 else None), text.strip()


def check(out):
    need_tools()
    masters = stated_masters()
    largest, instances = {"mmpfb": 0.0, "freetype": 0.0}, 0
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "twomasters.pfb")
        assemble(path)
        code, text = run(["t1lint", path])
        if code != 0 or text.strip():
            out.append("fail t1lint " + " | ".join(text.strip().splitlines()[:5]))
        for design in DESIGNS:
            w = (design - 100) / 700.0
            want = blended(masters, w)
            instance, error = mmpfb(path, design, folder)
            if instance is None:
                out.append(f"fail mmpfb {design} {error}")
                continue
            for oracle, got in (("mmpfb", freetype_glyphs(instance)), ("freetype", freetype_glyphs(path, [w]))):
                what = f"{oracle} {design}"
                for name, glyph in want.items():
                    if name not in got:
                        out.append(f"fail {what} {name} missing")
                        continue
                    d, where = difference(glyph, got[name])
                    largest[oracle] = max(largest[oracle], d)
                    if where:
                        out.append(f"fail {what} {name} {where}")
            instances += 1
    out.append(f"checked {instances} {len(masters)} {largest['mmpfb']:.4f} {largest['freetype']:.4f}")


def write_glyphs(out, glyphs):
    for name, (advance, outline) in sorted(glyphs.items()):
        out.append(f"G {name} {advance:g}")
        for c in outline:
            out.append("P " + " ".join(f"{x:g} {y:g} {on}" for x, y, on in c))


def read(out):
    need_tools()
    masters = stated_masters()
    path = os.environ["TWOMASTERS_PFB"]
    assemble(path)
    out.append("want master0")
    write_glyphs(out, blended(masters, 0.0))
    with tempfile.TemporaryDirectory() as folder:
        instance, error = mmpfb(path, 450, folder)
        if instance is None:
            out.append(f"fail mmpfb 450 {error}")
            return
        out.append("want midpoint")
        write_glyphs(out, freetype_glyphs(instance))


def main():
    mode, target = sys.argv[1], sys.argv[2]
    out = []
    {"check": check, "read": read}[mode](out)
    with open(target, "w") as f:
        f.write("\n".join(out) + "\n")


main()
