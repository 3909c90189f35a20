#!/usr/bin/python3
"""Fonts for the hinting oracles, and FreeType's view of the TrueType programs made from them.

    hint_oracle.py stems OUT              the 35 Type 1 fonts of fonts-urw-base35, read with
                                          fontTools' t1Lib: their alignment zones, and each
                                          glyph's outline (contours reversed to run clockwise
                                          around ink) with the glyph's own stem hints
    hint_oracle.py outlines FONT OUT      every glyph of FONT (a path, or "nimbus", "dejavu",
                                          "dejavuserif") as cubic contours in font units,
                                          running clockwise around ink
    hint_oracle.py check INTERP OUT       the file HINT_ORACLE_INPUT names holds glyphs with their TrueType points and
                                          programs, the control values and the maxp figures;
                                          they are built into a font with fontTools' fontBuilder,
                                          each program's stack checked by simulation over the
                                          disassembly, and each glyph loaded by FreeType
                                          (python3-freetype) at 12 to 24 pixels per em under
                                          TrueType interpreter INTERP (35 or 40), pedantic

Lines of OUT (stems): "font NAME EM", "zone KIND BOTTOM TOP" (KIND 2 the baseline zone, 1 the
other BlueValues, 0 the OtherBlues), then for each glyph without seac: "glyph NAME CODE" (its
StandardEncoding code, -1 when it has none), "h Y1 Y2" and "v X1 X2" for each stem (x with the
side bearing, widths as stored, so ghost stems read as their -20 and -21), the contours ("M x y",
"L x y", "C x1 y1 x2 y2 x y", "Z"), then "end".
Lines of OUT (outlines): "font NAME EM", then "glyph NAME CODE ADVANCE", the contours, "end".
CODE is the glyph's character code below 256 when it has one, else 256 plus its index.
Lines of the input (check): "em UNITS", "cvt V...", "fpgm HEX", "prep HEX", "maxp STACK SIZE", then for each glyph
"glyph NAME ADVANCE", "ends E...", "points X Y ON ..." (flattened triples), "program HEX" (may be
empty), "end". Lines of OUT (check): "error NAME PPEM TEXT" for each FreeType load error,
"stack NAME DEPTH" for programs deeper than maxStackElements, "operand NAME TEXT" for a control
value or point operand out of range, "offgrid NAME PPEM POINT AXIS VALUE" for a point a MIAP or rounding
MIRP placed off the pixel grid, "width PPEM CVT SCALED PIXELS:NAME..." for stems that rounding
MIRPs link within half a pixel of one control value (as the control value program leaves it)
but that did not all get its rounded width, at least a pixel (these two interpreter 35 only), "move MAX NAME PPEM" (the
largest point move in pixels, and where), "ftlint PPEM TEXT" for each font freetype2-demos' ftlint reports
failing (load flags 0x8080: pedantic, no bitmaps), "checked GLYPHS LOADS".
Exit status 2, with the reason on standard error, when a package is missing.
"""
import array
import glob
import os
import sys

URW = "/usr/share/fonts/type1/urw-base35"
FONTS = {
    "nimbus": "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf",
    "dejavu": "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "dejavuserif": "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf",
}


def missing(reason):
    print(reason, file=sys.stderr)
    sys.exit(2)


try:
    from fontTools.misc import psCharStrings
    from fontTools.pens.recordingPen import RecordingPen
    from fontTools.pens.reverseContourPen import ReverseContourPen
    from fontTools.pens.basePen import decomposeQuadraticSegment
except ImportError as error:
    missing(f"python3-fonttools is not installed ({error}); apt-get install python3-fonttools")


def num(v):
    return ("%.4f" % v).rstrip("0").rstrip(".")


def write_contours(out, recording):
    """Contours of a recording pen as M/L/C/Z lines, quadratics raised to cubics."""
    current = (0, 0)
    start = None
    for op, args in recording.value:
        if op == "moveTo":
            current = start = args[0]
            out.append(f"M {num(current[0])} {num(current[1])}")
        elif op == "lineTo":
            current = args[0]
            out.append(f"L {num(current[0])} {num(current[1])}")
        elif op == "curveTo":
            pts = list(args)
            while len(pts) > 3:  # a run of implied points is not used by these fonts' readers
                pts = pts[1:]
            (a, b, c) = pts
            out.append("C " + " ".join(num(v) for p in (a, b, c) for v in p))
            current = c
        elif op == "qCurveTo":
            pts = list(args)
            if pts[-1] is None:  # a contour of off-curve points only
                pts = pts[:-1]
                mid = ((pts[-1][0] + pts[0][0]) / 2, (pts[-1][1] + pts[0][1]) / 2)
                out.append(f"M {num(mid[0])} {num(mid[1])}")
                current = start = mid
                pts = pts + [mid]
            for q, e in decomposeQuadraticSegment(pts):
                c1 = (current[0] + 2 / 3 * (q[0] - current[0]), current[1] + 2 / 3 * (q[1] - current[1]))
                c2 = (e[0] + 2 / 3 * (q[0] - e[0]), e[1] + 2 / 3 * (q[1] - e[1]))
                out.append("C " + " ".join(num(v) for p in (c1, c2, e) for v in p))
                current = e
        elif op in ("closePath", "endPath"):
            out.append("Z")
            current = start


class StemExtractor(psCharStrings.T1OutlineExtractor):
    """Records the stem hints a glyph's charstring declares, those of replacement subroutines
    included."""

    def reset(self):
        super().reset()
        self.stems = []
        self.seac = False

    def op_hstem(self, index):
        y, dy = self.popall()[-2:]
        self.stems.append(("h", y, y + dy))

    def op_vstem(self, index):
        x, dx = self.popall()[-2:]
        x += self.sbx
        self.stems.append(("v", x, x + dx))

    def op_hstem3(self, index):
        args = self.popall()
        for k in range(0, 6, 2):
            self.stems.append(("h", args[k], args[k] + args[k + 1]))

    def op_vstem3(self, index):
        args = self.popall()
        for k in range(0, 6, 2):
            self.stems.append(("v", args[k] + self.sbx, args[k] + self.sbx + args[k + 1]))

    def op_seac(self, index):
        self.popall()
        self.seac = True


def stems(out_path):
    try:
        from fontTools.t1Lib import T1Font
        from fontTools.encodings.StandardEncoding import StandardEncoding
    except ImportError as error:
        missing(f"fontTools' t1Lib is missing ({error})")
    paths = sorted(glob.glob(os.path.join(URW, "*.t1")))
    if len(paths) < 35:
        missing(f"the Type 1 fonts are missing from {URW}; apt-get install fonts-urw-base35")
    codes = {name: code for code, name in enumerate(StandardEncoding) if name != ".notdef"}
    out = []
    for path in paths:
        font = T1Font(path)
        font.parse()
        name = os.path.basename(path)[:-3]
        out.append(f"font {name} 1000")
        private = font.font["Private"]
        blues = list(private.get("BlueValues", []))
        for k in range(0, len(blues) - 1, 2):
            out.append(f"zone {2 if k == 0 else 1} {blues[k]} {blues[k + 1]}")
        other = list(private.get("OtherBlues", []))
        for k in range(0, len(other) - 1, 2):
            out.append(f"zone 0 {other[k]} {other[k + 1]}")
        subrs = private.get("Subrs", [])
        charstrings = font.font["CharStrings"]
        for glyph in sorted(charstrings.keys()):
            cs = charstrings[glyph]
            recording = RecordingPen()
            extractor = StemExtractor(ReverseContourPen(recording), subrs)
            extractor.reset()
            cs.decompile()
            extractor.execute(cs)
            if extractor.seac:
                continue
            out.append(f"glyph {glyph} {codes.get(glyph, -1)}")
            seen = set()
            for kind, a, b in extractor.stems:
                if (kind, a, b) in seen:
                    continue
                seen.add((kind, a, b))
                out.append(f"{kind} {num(a)} {num(b)}")
            write_contours(out, recording)
            out.append("end")
    with open(out_path, "w") as f:
        f.write("\n".join(out) + "\n")


def outlines(which, out_path):
    try:
        from fontTools.ttLib import TTFont
    except ImportError as error:
        missing(f"python3-fonttools is not installed ({error})")
    path = FONTS.get(which, which)
    if not os.path.exists(path):
        missing(f"{path} is missing; apt-get install fonts-urw-base35 fonts-dejavu-core")
    font = TTFont(path)
    glyphs = font.getGlyphSet()
    order = font.getGlyphOrder()
    cmap = {}
    for code, glyph in sorted(font.getBestCmap().items(), reverse=True):
        if code < 256:
            cmap[glyph] = code
    metrics = font["hmtx"].metrics
    postscript = "CFF " in font
    out = [f"font {os.path.basename(path)} {font['head'].unitsPerEm}"]
    for index, glyph in enumerate(order):
        from fontTools.pens.recordingPen import DecomposingRecordingPen
        recording = DecomposingRecordingPen(glyphs)
        # PostScript outlines run counter-clockwise around ink: reversed to the editor's way.
        glyphs[glyph].draw(ReverseContourPen(recording) if postscript else recording)
        out.append(f"glyph {glyph} {cmap.get(glyph, 256 + index)} {metrics[glyph][0]}")
        write_contours(out, recording)
        out.append("end")
    with open(out_path, "w") as f:
        f.write("\n".join(out) + "\n")


# ---- TrueType programs ----

# Stack effects (pops, pushes) of the instructions the generator writes.
EFFECTS = {
    "SVTCA": (0, 0), "SFVTL": (2, 0), "SPVFS": (2, 0), "SFVFS": (2, 0), "SFVTPV": (0, 0), "SRP0": (1, 0), "SRP1": (1, 0), "SRP2": (1, 0),
    "RTG": (0, 0), "CALL": (1, 0), "MDAP": (1, 0), "IUP": (0, 0), "SHZ": (1, 0), "MIAP": (2, 0),
    "WCVTP": (2, 0), "RCVT": (1, 1), "MD": (2, 1), "GT": (2, 1), "EIF": (0, 0), "SUB": (2, 1),
    "ROUND": (1, 1), "SROUND": (1, 0), "SCANCTRL": (1, 0), "SDPVTL": (2, 0), "SCANTYPE": (1, 0),
    "MDRP": (1, 0), "MIRP": (2, 0), "FDEF": (1, 0), "ENDF": (0, 0), "RS": (1, 1), "WS": (2, 0),
    "ADD": (2, 1), "DUP": (1, 2), "POP": (1, 0), "SWAP": (2, 2), "MUL": (2, 1), "DIV": (2, 1),
    "RDTG": (0, 0), "RUTG": (0, 0), "ROFF": (0, 0), "IF": (1, 0), "ELSE": (0, 0),
}
POINT_OPERANDS = {"SRP0": [0], "SRP1": [0], "SRP2": [0], "MDAP": [0], "MIAP": [1], "MDRP": [0], "MIRP": [1],
                  "SFVTL": [0, 1], "SDPVTL": [0, 1], "ALIGNRP": None, "SHPIX": None}


def simulate(name, program, n_points, n_cvt, max_stack, report):
    """Runs the stack effects over the disassembly; records the steps with their operands."""
    from fontTools.ttLib.tables import ttProgram
    p = ttProgram.Program()
    p.fromBytecode(program)
    stack = []
    deepest = 0
    loop = 1
    steps = []
    for token in p.getAssembly():
        token = token.strip()
        if not token:
            continue
        if token[0].isdigit() or token[0] == "-":
            stack.extend(int(v) for v in token.split())
            deepest = max(deepest, len(stack))
            continue
        op = token.split("[")[0]
        flags = token[len(op):]
        if op in ("PUSH", "NPUSHB", "NPUSHW", "PUSHB", "PUSHW"):
            continue
        if op == "SLOOP":
            loop = stack.pop()
            continue
        if op in ("ALIGNRP", "SHPIX"):
            args = [stack.pop() for _ in range(loop + (1 if op == "SHPIX" else 0))]
            loop = 1
            points = args if op == "ALIGNRP" else args[1:]
            for q in points:
                if not 0 <= q < n_points + 4:
                    report.append(f"operand {name} {op} point {q}")
            steps.append((op, flags, args))
            continue
        pops, pushes = EFFECTS.get(op, (None, None))
        if pops is None:
            report.append(f"operand {name} unknown instruction {op}")
            return steps
        if len(stack) < pops:
            report.append(f"operand {name} {op} underflow")
            return steps
        args = [stack.pop() for _ in range(pops)]
        for k in POINT_OPERANDS.get(op) or []:
            if not 0 <= args[k] < n_points + 4:
                report.append(f"operand {name} {op} point {args[k]}")
        if op in ("MIAP", "MIRP", "RCVT") and not 0 <= args[0] < n_cvt:
            report.append(f"operand {name} {op} cvt {args[0]}")
        if op == "WCVTP" and not 0 <= args[1] < n_cvt:
            report.append(f"operand {name} {op} cvt {args[1]}")
        stack.extend([1] * pushes)
        steps.append((op, flags, args))
    if deepest > max_stack:
        report.append(f"stack {name} {deepest}")
    return steps


def check(in_path, out_path, interpreter):
    os.environ["FREETYPE_PROPERTIES"] = f"truetype:interpreter-version={interpreter}"
    try:
        import freetype
        from fontTools.fontBuilder import FontBuilder
        from fontTools.ttLib.tables._g_l_y_f import Glyph, GlyphCoordinates
        from fontTools.ttLib.tables import ttProgram
        from fontTools.ttLib import newTable
    except ImportError as error:
        missing(f"python3-freetype or python3-fonttools is not installed ({error})")
    cvt, fpgm, prep, maxp, em = [], b"", b"", (0, 0), 1000
    glyphs = []
    with open(in_path) as f:
        current = None
        for line in f:
            parts = line.split()
            if not parts:
                continue
            key = parts[0]
            if key == "em":
                em = int(parts[1])
            elif key == "cvt":
                cvt = [int(v) for v in parts[1:]]
            elif key == "fpgm":
                fpgm = bytes.fromhex(parts[1]) if len(parts) > 1 else b""
            elif key == "prep":
                prep = bytes.fromhex(parts[1]) if len(parts) > 1 else b""
            elif key == "maxp":
                maxp = (int(parts[1]), int(parts[2]))
            elif key == "glyph":
                current = {"name": parts[1], "advance": int(parts[2]), "ends": [], "points": [], "program": b""}
            elif key == "ends":
                current["ends"] = [int(v) for v in parts[1:]]
            elif key == "points":
                v = [int(x) for x in parts[1:]]
                current["points"] = [(v[k], v[k + 1], v[k + 2]) for k in range(0, len(v), 3)]
            elif key == "program":
                current["program"] = bytes.fromhex(parts[1]) if len(parts) > 1 else b""
            elif key == "end":
                glyphs.append(current)
    report = []
    glyphs = [g for g in glyphs if g["name"] != ".notdef"]
    order = [".notdef"] + [g["name"] for g in glyphs]
    fb = FontBuilder(em, isTTF=True)
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap({})
    table = {".notdef": Glyph()}
    metrics = {".notdef": (0, 0)}
    max_points = max_contours = 0
    for g in glyphs:
        glyph = Glyph()
        glyph.numberOfContours = len(g["ends"])
        glyph.endPtsOfContours = g["ends"]
        glyph.coordinates = GlyphCoordinates([(x, y) for x, y, _ in g["points"]])
        glyph.flags = bytearray(1 if on else 0 for _, _, on in g["points"])
        glyph.program = ttProgram.Program()
        glyph.program.fromBytecode(g["program"])
        table[g["name"]] = glyph
        xmin = min((x for x, _, _ in g["points"]), default=0)
        metrics[g["name"]] = (g["advance"], xmin)
        max_points = max(max_points, len(g["points"]))
        max_contours = max(max_contours, len(g["ends"]))
    fb.setupGlyf(table)
    fb.setupHorizontalMetrics(metrics)
    fb.setupHorizontalHeader(ascent=em * 4 // 5, descent=-em // 5)
    fb.setupNameTable({"familyName": "Oracle", "styleName": "Regular"})
    fb.setupOS2()
    fb.setupPost()
    fb.setupMaxp()
    fb.font["cvt "] = newTable("cvt ")
    fb.font["cvt "].values = array.array("h", cvt)
    for tag, code in (("fpgm", fpgm), ("prep", prep)):
        if code:
            fb.font[tag] = newTable(tag)
            fb.font[tag].program = ttProgram.Program()
            fb.font[tag].program.fromBytecode(code)
    m = fb.font["maxp"]
    m.maxZones, m.maxTwilightPoints, m.maxStorage, m.maxFunctionDefs, m.maxInstructionDefs = 2, 8, 64, 10, 0
    m.maxStackElements, m.maxSizeOfInstructions = maxp
    font_path = out_path + ".ttf"
    fb.save(font_path)

    # Stack and operands, by simulation.
    steps_of = {}
    for g in glyphs:
        if g["program"]:
            steps_of[g["name"]] = simulate(g["name"], g["program"], len(g["points"]), len(cvt), maxp[0], report)
    if prep:
        simulate("prep", prep, 0, len(cvt), maxp[0], report)

    # FreeType: each glyph at each size, pedantic.
    face = freetype.Face(font_path)
    loads = 0
    largest = 0.0
    where = ""
    widths = {}
    runtimes = {}
    flags = freetype.FT_LOAD_PEDANTIC | freetype.FT_LOAD_NO_BITMAP | freetype.FT_LOAD_NO_AUTOHINT
    for ppem in range(12, 25):
        face.set_pixel_sizes(0, ppem)
        scale = ppem * 64 / em
        runtime = run_prep(prep, cvt, scale) if prep else [int(round(v * scale)) for v in cvt]
        runtimes[ppem] = runtime
        for index, g in enumerate(glyphs, start=1):
            try:
                face.load_glyph(index, flags)
            except freetype.FT_Exception as error:
                report.append(f"error {g['name']} {ppem} {error}")
                continue
            loads += 1
            points = face.glyph.outline.points
            if not g["program"] or len(points) != len(g["points"]):
                continue
            for (x, y, _), (hx, hy) in zip(g["points"], points):
                move = max(abs(hx - x * scale), abs(hy - y * scale)) / 64
                if move > largest:
                    largest, where = move, f"{g['name']} {ppem}"
            if interpreter == 35 and g["name"] in steps_of:
                check_grid(g, steps_of[g["name"]], points, cvt, ppem, scale, report, widths, runtime)
    for (ppem, number), seen in sorted(widths.items()):
        if len(seen) > 1 or min(seen) < 64 or max(64, (runtimes[ppem][number] + 32) // 64 * 64) not in seen:
            listed = " ".join(f"{w / 64:g}:{name}" for w, name in sorted(seen.items()))
            report.append(f"width {ppem} {number} {cvt[number] * ppem / em:.2f} {listed}")
    report.append(f"move {largest:.3f} {where}")
    report.append(f"checked {len(glyphs)} {loads}")
    # freetype2-demos' ftlint, pedantic (0x8080: pedantic, no bitmaps), the same sizes.
    import shutil
    import subprocess
    if shutil.which("ftlint") is None:
        missing("ftlint is missing; apt-get install freetype2-demos")
    for ppem in range(12, 25):
        result = subprocess.run(["ftlint", "-f", "0x8080", "-q", str(ppem), font_path], capture_output=True, text=True,
                                env=dict(os.environ))
        for line in result.stdout.splitlines()[1:]:
            if not line.strip().endswith("OK."):
                report.append(f"ftlint {ppem} {line.strip()}")
    os.remove(font_path)
    with open(out_path, "w") as f:
        f.write("\n".join(report) + "\n")


def run_prep(prep, cvt, scale):
    """The control values (26.6 pixels) as the control value program leaves them: it only pushes,
    rounds, reads and writes control values, and calls function 0 of the font program, which
    keeps a control value's distance from the group's first in whole pixels
    (cvt[i] = round(cvt[first]) + super-round(cvt[i] - cvt[first]), super-round with period 1,
    phase 0, threshold 1/4)."""
    from fontTools.ttLib.tables import ttProgram
    values = [int(round(v * scale)) for v in cvt]
    rnd = lambda v: (v + 32) // 64 * 64 if v >= 0 else -((-v + 32) // 64 * 64)
    sround = lambda v: (v + 16) // 64 * 64 if v >= 0 else -((-v + 16) // 64 * 64)
    p = ttProgram.Program()
    p.fromBytecode(prep)
    stack = []
    for token in p.getAssembly():
        token = token.split("\t")[0].strip()
        if not token:
            continue
        if token[0].isdigit() or token[0] == "-":
            stack.extend(int(v) for v in token.split())
            continue
        op = token.split("[")[0]
        if op in ("SCANTYPE", "SCANCTRL"):
            stack.pop()
        elif op == "RCVT":
            stack.append(values[stack.pop()])
        elif op == "ROUND":
            stack.append(rnd(stack.pop()))
        elif op == "WCVTP":
            value = stack.pop()
            values[stack.pop()] = value
        elif op == "CALL":
            stack.pop()
            _, first, i = stack.pop(), stack.pop(), stack.pop()  # 0, the group's first, i
            values[i] = rnd(values[first]) + sround(values[i] - values[first])
    return values


def check_grid(g, steps, points, cvt, ppem, scale, report, widths, runtime):
    """Points that MIAP and rounding MIRP moves place land on whole pixels; a stem a rounding
    MIRP links gets its control value's rounded width, at least a pixel. Glyphs with diagonals
    are left out (their points move along slanted vectors)."""
    if any(op in ("SDPVTL", "SPVFS") for op, _, _ in steps):
        return
    axis = 0  # the programs start with the vectors on x
    rp0 = None
    for op, flags, args in steps:
        if op == "SVTCA":
            axis = 0 if flags.startswith("[1") else 1
        elif op == "SRP0":
            rp0 = args[0]
        elif op == "MDAP":
            rp0 = args[0]
        elif op == "MIAP":
            point = args[1]
            rp0 = point
            if points[point][axis] % 64:
                report.append(f"offgrid {g['name']} {ppem} {point} {'xy'[axis]} {points[point][axis]}")
        elif op == "MIRP":
            number, point = args  # popped top first: the control value, then the point
            rounding = flags[3] == "1"
            if rp0 is not None and rounding:
                original = abs(g["points"][point][axis] - g["points"][rp0][axis]) * scale
                # Within half a pixel of the control value the program left, a stem is well
                # within the cut-in: it takes the control value's rounded width.
                if abs(original - runtime[number]) < 32:
                    width = abs(points[point][axis] - points[rp0][axis])
                    widths.setdefault((ppem, number), {}).setdefault(width, g["name"])
                if points[point][axis] % 64:
                    report.append(f"offgrid {g['name']} {ppem} {point} {'xy'[axis]} {points[point][axis]}")
            if flags[1] == "1":
                rp0 = point
        elif op == "MDRP":
            if flags[1] == "1":
                rp0 = args[0]


def main():
    if len(sys.argv) < 3:
        missing("usage: hint_oracle.py stems OUT | outlines FONT OUT | check INTERP OUT")
    mode = sys.argv[1]
    if mode == "stems":
        stems(sys.argv[2])
    elif mode == "outlines":
        outlines(sys.argv[2], sys.argv[3])
    elif mode == "check":
        if "HINT_ORACLE_INPUT" not in os.environ:
            missing("HINT_ORACLE_INPUT names no input")
        check(os.environ["HINT_ORACLE_INPUT"], sys.argv[3], int(sys.argv[2]))
    else:
        missing(f"unknown mode {mode}")


if __name__ == "__main__":
    main()
