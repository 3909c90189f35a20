#!/usr/bin/python3
"""Nimbus Sans for the EPS export's oracle, and the checks of the EPS files written from it.

    epsexport_oracle.py font OUT        the glyphs of the checked texts as type1write_oracle.py
                                        writes them ("font", "enc", "glyph", contours ...), then
                                        "kern LEFTCODE RIGHTCODE VALUE" for each pair of the
                                        font's AFM among them (afmLib)
    epsexport_oracle.py check DIR OUT   for each NAME.eps in DIR with its NAME.job ("size S",
                                        "list CODE...", or "text CODE..."):
      - lays the characters out again from the AFM's widths and pairs (x 9 to 540, lines from
        720 - S, S apart) and compares each group's origin in the file (0.01 point);
      - writes a program of the same layout from fontTools' outlines (5 decimals) and renders
        both with Ghostscript (pnggray, anti-aliased, 300 dpi, 72 at 800 points): they may differ
        in 0.1% of the ink, each differing pixel next to an edge;
      - Ghostscript's bbox device: its HiResBoundingBox within ours widened by 0.1 point, ours
        within its box united with the first origin (9, 720 - S) widened by 1.1 points;
      - ps2epsi runs on the file and its preview has the size of our box (within a point).
Lines of OUT (check): "fail NAME WHAT DETAIL" for each fault, "checked NAME GROUPS INK DIFF"
for each file. Exit status 2, with the reason on standard error, when a package is missing.
"""
import glob
import os
import re
import subprocess
import sys

URW_FONT = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1"
URW_AFM = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.afm"
INTERNAL_EM = 125  # the test font's units per em (1000 / 8)


def missing(reason):
    print(reason, file=sys.stderr)
    sys.exit(2)


try:
    from fontTools import t1Lib
    from fontTools import afmLib
    from fontTools.pens.recordingPen import DecomposingRecordingPen, RecordingPen
    from fontTools.pens.reverseContourPen import ReverseContourPen
    import numpy
    from PIL import Image
except ImportError as error:
    missing(f"a package of the EPS export oracle is missing ({error}); "
            "apt-get install python3-fonttools python3-numpy python3-pil")

# The glyphs of the checked list and texts.
CHOSEN_TEXT = ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789&@%"
               "AVATAR Wave Typography")


def standard_codes():
    font = t1Lib.T1Font(URW_FONT)
    font.parse()
    return font, {glyph: code for code, glyph in enumerate(font.font["Encoding"]) if glyph != ".notdef"}


def font_mode(out):
    if not os.path.exists(URW_FONT) or not os.path.exists(URW_AFM):
        missing("fonts-urw-base35 is not installed")
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import type1write_oracle
    font, codes = standard_codes()
    encoding = font.font["Encoding"]
    chosen = {encoding[ord(ch)] for ch in CHOSEN_TEXT}
    lines = []
    type1write_oracle.dump([URW_FONT], lines)
    keep = True
    for line in lines:
        if line.startswith("glyph "):
            keep = line.split()[1] in chosen
        elif line in ("end",) or line.startswith(("font ", "enc ", "stdhw", "stdvw", "zone")):
            keep = True
        if keep:
            out.append(line)
    afm = afmLib.AFM(URW_AFM)
    for (left, right), value in sorted(afm._kerning.items()):
        if left in chosen and right in chosen and value != 0:
            out.append(f"kern {codes[left]} {codes[right]} {value}")


# ---- Checks ----

def fixed(value):
    """A value as 16.16 (rounded to nearest, as the test font's values are)."""
    return round(value * 65536)


def fixed_mul(a, b):
    return (a * b) >> 16


def layout(job, widths, kerning, empty):
    """(code, x, y) of each drawn group and the first origin, in 16.16 points. A character
    without contours draws nothing; in a text it still advances."""
    size = fixed(job["size"])
    scale = size // INTERNAL_EM
    x, y = 9 << 16, (720 << 16) - size
    first = (x, y)
    groups = []
    previous = -1
    for code in job["codes"]:
        if job["kind"] == "text" and code == 13:
            x, y, previous = 9 << 16, y - size, -1
            continue
        if code not in widths:
            continue
        if previous != -1 and (previous, code) in kerning:
            x += fixed_mul(scale, fixed(kerning[(previous, code)] / 8))
        previous = code
        if code in empty and job["kind"] != "text":
            continue
        advance = fixed_mul(scale, fixed(widths[code] / 8))
        if x + advance > (540 << 16) and x > (360 << 16):
            x, y = 9 << 16, y - size
        if code not in empty:
            groups.append((code, x, y))
        x += advance
    return groups, first, scale


def our_groups(text):
    """(code, x, y) of each group: the code from the note, the origin from the move after it."""
    groups = []
    lines = text.split("\r")
    for i, line in enumerate(lines):
        m = re.match(r"%%Note:(?:\S+=|Character #)(-?\d+) ", line)
        if m:
            ox, oy = lines[i + 1].split()[:2]
            groups.append((int(m.group(1)), float(ox), float(oy)))
    return groups


def box_of(text, key):
    m = re.search(r"%%" + key + r":\s*(-?[\d.]+)\s+(-?[\d.]+)\s+(-?[\d.]+)\s+(-?[\d.]+)", text)
    return [float(v) for v in m.groups()] if m else None


def reference_program(text, groups, scale, glyphset, names):
    """The same layout from fontTools' outlines, five decimals, under our header and box."""
    k = scale / 65536 / 8  # 1000-unit outlines to points through the internal em
    out = ["%!PS-Adobe-3.0 EPSF-3.0", "%%BoundingBox: " + " ".join(re.search(
        r"%%BoundingBox:\s*([-\d ]+?)\s*\r", text).group(1).split()), "%%EndComments"]
    for code, x, y in groups:
        # The test font's contours run clockwise around ink, fontTools' reversed.
        recorded = DecomposingRecordingPen(glyphset)
        glyphset[names[code]].draw(recorded)
        pen = RecordingPen()
        recorded.replay(ReverseContourPen(pen))
        ox, oy = x / 65536, y / 65536
        out.append("newpath")
        for op, args in pen.value:
            pts = " ".join("%.5f %.5f" % (ox + px * k, oy + py * k) for px, py in args)
            if op == "moveTo":
                out.append(pts + " moveto")
            elif op == "lineTo":
                out.append(pts + " lineto")
            elif op == "curveTo":
                out.append(pts + " curveto")
            elif op in ("closePath", "endPath"):
                out.append("closepath")
        out.append("fill")
    out.append("showpage")
    return "\n".join(out) + "\n"


def run(command):
    return subprocess.run(command, capture_output=True, text=True)


def render(path, png, dpi):
    r = run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dEPSCrop", "-sDEVICE=pnggray",
             "-dGraphicsAlphaBits=4", f"-r{dpi}", f"-sOutputFile={png}", path])
    if r.returncode != 0:
        return None
    return numpy.asarray(Image.open(png).convert("L"), dtype=numpy.int16)


def edge_pixels(image):
    """Pixels whose 3 x 3 neighbourhood is not all one grey."""
    padded = numpy.pad(image, 1, mode="edge")
    lo = hi = image
    for dy in (0, 1, 2):
        for dx in (0, 1, 2):
            part = padded[dy:dy + image.shape[0], dx:dx + image.shape[1]]
            lo = numpy.minimum(lo, part)
            hi = numpy.maximum(hi, part)
    return lo != hi


def check_file(folder, name, out, glyphset, names, widths, kerning, empty):
    eps = os.path.join(folder, name + ".eps")
    with open(eps, "rb") as f:
        text = f.read().decode("latin-1")
    job = {"kind": "list", "codes": []}
    with open(os.path.join(folder, name + ".job")) as f:
        for line in f:
            words = line.split()
            if words[0] == "size":
                job["size"] = float(words[1])
            else:
                job["kind"] = words[0]
                job["codes"] = [int(v) for v in words[1:]]
    faults = 0

    def fail(what, detail):
        nonlocal faults
        faults += 1
        out.append(f"fail {name} {what} {detail}")

    expected, first, scale = layout(job, widths, kerning, empty)
    ours = our_groups(text)
    if [g[0] for g in ours] != [g[0] for g in expected]:
        fail("groups", f"{[g[0] for g in ours]} != {[g[0] for g in expected]}")
    else:
        for (code, x, y), (_, ex, ey) in zip(ours, expected):
            if abs(x - ex / 65536) > 0.01 or abs(y - ey / 65536) > 0.01:
                fail("origin", f"{code} at {x} {y}, laid out at {ex / 65536:.5f} {ey / 65536:.5f}")
    box = box_of(text, "BoundingBox")
    if box is None or any(v != int(v) for v in box):
        fail("box", f"{box} is not four integers")
        return
    # The rendering of ours against the reference program.
    reference = os.path.join(folder, name + ".ref.eps")
    with open(reference, "w") as f:
        f.write(reference_program(text, expected, scale, glyphset, names))
    dpi = 72 if job["size"] >= 800 else 300
    a = render(eps, os.path.join(folder, name + ".png"), dpi)
    b = render(reference, os.path.join(folder, name + ".ref.png"), dpi)
    ink = diff = 0
    if a is None or b is None:
        fail("render", "Ghostscript failed")
    elif a.shape != b.shape:
        fail("render", f"sizes {a.shape} and {b.shape}")
    else:
        ink = int(numpy.count_nonzero(b < 255))
        differ = a != b
        diff = int(numpy.count_nonzero(differ))
        # Ours has six significant digits, the reference five decimals: a few pixels at edges
        # flip (measured 0.04% of ink at 300 dpi; with six digits in both, 0 to 0.002%).
        if diff > ink * 0.001:
            fail("render", f"{diff} pixels of {ink} ink differ")
        away = numpy.count_nonzero(differ & ~edge_pixels(b))
        if away:
            fail("render", f"{away} differing pixels away from an edge")
    # Ghostscript's box, on a page around ours (the bbox device clips at the page).
    dx, dy = 100 - box[0], 100 - box[1]
    page = f"<</PageSize [{box[2] - box[0] + 200} {box[3] - box[1] + 200}]>> setpagedevice {dx} {dy} translate"
    r = run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=bbox", "-c", page, "-f", eps])
    hires = box_of(r.stderr, "HiResBoundingBox")
    if hires is not None:
        hires = [hires[0] - dx, hires[1] - dy, hires[2] - dx, hires[3] - dy]
    if hires is None:
        fail("bbox", "no HiResBoundingBox")
    else:
        if (hires[0] < box[0] - 0.1 or hires[1] < box[1] - 0.1 or hires[2] > box[2] + 0.1
                or hires[3] > box[3] + 0.1):
            fail("bbox", f"ink {hires} outside ours {box}")
        fx, fy = first[0] / 65536, first[1] / 65536
        united = [min(hires[0], fx), min(hires[1], fy), max(hires[2], fx), max(hires[3], fy)]
        if (box[0] < united[0] - 1.1 or box[1] < united[1] - 1.1 or box[2] > united[2] + 1.1
                or box[3] > united[3] + 1.1):
            fail("bbox", f"ours {box} beyond the ink {hires} and the first origin")
    # ps2epsi's preview.
    epsi = os.path.join(folder, name + ".epsi")
    r = run(["ps2epsi", eps, epsi])
    preview = None
    if r.returncode == 0 and os.path.exists(epsi):
        with open(epsi, "rb") as f:
            m = re.search(rb"%%BeginPreview:\s*(\d+)\s+(\d+)", f.read())
        preview = (int(m.group(1)), int(m.group(2))) if m else None
    if preview is None:
        fail("ps2epsi", f"no preview (status {r.returncode}: {r.stderr.strip()[:200]})")
    elif abs(preview[0] - (box[2] - box[0])) > 1 or abs(preview[1] - (box[3] - box[1])) > 1:
        fail("ps2epsi", f"preview {preview} for our box {box}")
    out.append(f"checked {name} {len(ours)} {ink} {diff}")


def check_mode(folder, out):
    for tool in ("gs", "ps2epsi"):
        if run(["which", tool]).returncode != 0:
            missing(f"{tool} is missing; apt-get install ghostscript")
    font, codes = standard_codes()
    glyphset = font.getGlyphSet()
    names = {code: glyph for glyph, code in codes.items()}
    afm = afmLib.AFM(URW_AFM)
    widths, empty = {}, set()
    for code, glyph in names.items():
        pen = DecomposingRecordingPen(glyphset)
        glyphset[glyph].draw(pen)  # a charstring knows its width once run
        widths[code] = glyphset[glyph].width
        if not any(op == "moveTo" for op, _ in pen.value):
            empty.add(code)
    kerning = {(codes[l], codes[r]): v for (l, r), v in afm._kerning.items() if l in codes and r in codes}
    for eps in sorted(glob.glob(os.path.join(folder, "*.eps"))):
        if eps.endswith(".ref.eps"):
            continue
        check_file(folder, os.path.basename(eps)[:-4], out, glyphset, names, widths, kerning, empty)


def main():
    out = []
    if sys.argv[1] == "font":
        font_mode(out)
    else:
        check_mode(sys.argv[2], out)
    with open(sys.argv[-1], "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
