#!/usr/bin/python3
"""Independent checks of the metrics files the generator writes.

    metrics_oracle.py afm PATH... OUT   a published AFM as fontTools' afmLib reads it (line by line
                                        when afmLib refuses it): "font FILE-NAME", "w GLYPH WX
                                        CODE", "k LEFT RIGHT X" (every KPX pair)
    metrics_oracle.py reference FONT:AFM... OUT   "reference NAME FONTFORGE_MS AFMLIB_MS": best of five of
                                        FontForge generating the font's AFM alone, and of afmLib
                                        reading the published AFM
    metrics_oracle.py check OUT         for each folder in METRICS_ORACLE_DIR (named after the font,
                                        holding the generated PFB, AFM and PFM, and SOURCE.afm, the
                                        source's own AFM), checks them and writes "fail FONT WHAT
                                        TEXT" for every difference, then "checked FONTS GLYPHS PAIRS"

Checks: afmLib reads our AFM, its Notice as the source's; every WX equals FreeType's unscaled advance of our PFB's glyph of
that name, and every B its exact box within one unit; our KPX pairs are the source's own pairs;
FreeType attaches our AFM, then our PFM, to our PFB and FT_Get_Kerning (unscaled, by glyph
index) gives every pair (the PFM: those whose glyphs are in the Windows encoding, as FreeType
maps its codes through the PFB's encoding); the PFM read by the parser below (written from the
published layout of the format, nothing shared with the writer) has consistent offsets and
sizes, Windows character set, extents equal to the AFM's widths at the Windows codes, and the
same pairs. Exit status 2, with the reason on standard error, when a package is missing.
"""
import ctypes
import glob
import os
import struct
import sys


def missing(reason):
    print(reason, file=sys.stderr)
    sys.exit(2)


try:
    from fontTools import afmLib, t1Lib
except ImportError as error:
    missing(f"python3-fonttools is not installed ({error}); apt-get install python3-fonttools")
try:
    import freetype
    import freetype.raw
except ImportError as error:
    missing(f"python3-freetype is not installed ({error}); apt-get install python3-freetype")


# ---- PFM, from the published layout ----

HEADER = "<H I 60s H H H H H H H B B B H B H H B H H B B B B H I I I I"  # offsets 0..116
EXTENSION = "<H I I I I I I I"  # 117..146
ETM = "<26h"  # 147..198


def parse_pfm(data):
    """Every field of a PFM as a dict; raises ValueError when something points outside the file."""
    if len(data) < 199:
        raise ValueError("shorter than the fixed part (199 bytes)")
    h = struct.unpack_from(HEADER, data, 0)
    names = ["version", "size", "copyright", "type", "points", "vres", "hres", "ascent", "internal_leading",
             "external_leading", "italic", "underline", "strikeout", "weight", "charset", "pix_width",
             "pix_height", "pitch_family", "avg_width", "max_width", "first", "last", "default", "break",
             "width_bytes", "device", "face", "bits_pointer", "bits_offset"]
    pfm = dict(zip(names, h))
    e = struct.unpack_from(EXTENSION, data, 117)
    pfm.update(zip(["ext_size", "etm_offset", "extent_offset", "origin_offset", "pair_offset", "track_offset",
                    "driver_info", "reserved"], e))
    pfm["etm"] = struct.unpack_from(ETM, data, pfm["etm_offset"])

    def cstring(at):
        if at >= len(data) or b"\0" not in data[at:]:
            raise ValueError(f"a name at {at} runs past the end")
        return data[at:data.index(b"\0", at)].decode("latin-1")

    pfm["device_name"] = cstring(pfm["device"])
    pfm["face_name"] = cstring(pfm["face"])
    pfm["font_name"] = cstring(pfm["driver_info"])
    count = pfm["last"] - pfm["first"] + 1
    if pfm["extent_offset"] + 2 * count > len(data):
        raise ValueError("the extent table runs past the end")
    pfm["extents"] = struct.unpack_from(f"<{count}h", data, pfm["extent_offset"])
    pfm["pairs"] = []
    if pfm["pair_offset"]:
        (n,) = struct.unpack_from("<H", data, pfm["pair_offset"])
        if pfm["pair_offset"] + 2 + 4 * n > len(data):
            raise ValueError("the pair table runs past the end")
        for i in range(n):
            a, b, x = struct.unpack_from("<BBh", data, pfm["pair_offset"] + 2 + 4 * i)
            pfm["pairs"].append((a, b, x))
    return pfm


# ---- Reading ----

def afm_by_lines(path):
    """Codes, widths and KPX pairs of an AFM taken line by line, for the files afmLib refuses (fractional
    widths): "C ... ; WX w ; N name ; ..." and "KPX left right x"."""
    widths, pairs = {}, {}
    with open(path, encoding="latin-1") as f:
        for line in f:
            words = line.split()
            if words[:1] == ["C"]:
                fields = dict(part.split()[:2] for part in line.split(";") if len(part.split()) >= 2)
                if "N" in fields and "WX" in fields:
                    widths[fields["N"]] = (int(fields["C"]), float(fields["WX"]))
            elif words[:1] == ["KPX"] and len(words) == 4:
                pairs[(words[1], words[2])] = float(words[3])
    return widths, pairs


def dump_afm(paths, out):
    for path in paths:
        out.append(f"font {os.path.splitext(os.path.basename(path))[0]}")
        try:
            afm = afmLib.AFM(path)
            widths = {name: (code, width) for name, (code, width, box) in afm._chars.items()}
            pairs = afm._kerning
        except afmLib.error:  # lmr10's widths are not integers, which afmLib refuses
            widths, pairs = afm_by_lines(path)
        for name, (code, width) in widths.items():
            out.append(f"w {name} {width!r} {code}")
        for (left, right), x in pairs.items():
            out.append(f"k {left} {right} {x!r}")


def one(folder, pattern):
    found = glob.glob(os.path.join(folder, pattern))
    return found[0] if len(found) == 1 else None


def kerning(face, left, right):
    vector = freetype.FT_Vector()
    error = freetype.raw.FT_Get_Kerning(face._FT_Face, left, right, freetype.FT_KERNING_UNSCALED,
                                        ctypes.byref(vector))
    return None if error else vector.x


def check(folder_root, out):
    fonts = glyphs = pairs = 0
    for folder in sorted(glob.glob(os.path.join(folder_root, "*"))):
        name = os.path.basename(folder)

        def fail(what, text):
            out.append(f"fail {name} {what} {text}")

        pfb, afm_path, pfm_path = one(folder, "*.PFB"), one(folder, "*.AFM"), one(folder, "*.PFM")
        source = os.path.join(folder, "SOURCE.afm")
        if not (pfb and afm_path and pfm_path):
            fail("files", " ".join(sorted(os.listdir(folder))))
            continue
        fonts += 1
        try:
            ours = afmLib.AFM(afm_path)
        except Exception as error:  # afmLib raises its own error or a parsing one
            fail("afmLib", repr(error))
            continue
        face = freetype.Face(pfb)
        index = {}
        for i in range(face.num_glyphs):
            index[face.get_glyph_name(i).decode("latin-1")] = i
        for gname, (code, width, box) in ours._chars.items():
            glyphs += 1
            if gname not in index:
                fail("name", f"{gname} is not a glyph of the PFB")
                continue
            face.load_glyph(index[gname], freetype.FT_LOAD_NO_SCALE)
            if face.glyph.metrics.horiAdvance != width:
                fail("advance", f"{gname} WX {width} FreeType {face.glyph.metrics.horiAdvance}")
            if face.glyph.outline.points:
                bbox = face.glyph.outline.get_bbox()  # the exact box, curve extrema included
                exact = (bbox.xMin, bbox.yMin, bbox.xMax, bbox.yMax)
                if any(abs(a - b) > 1 for a, b in zip(box, exact)):
                    fail("box", f"{gname} B {box} FreeType {exact}")
        if os.path.exists(source):
            theirs = afmLib.AFM(source)
            if ours._attrs.get("Notice") != theirs._attrs.get("Notice"):
                fail("notice", f"{ours._attrs.get('Notice')!r} not {theirs._attrs.get('Notice')!r}")
            present = set(ours._chars)
            want = {k: v for k, v in theirs._kerning.items() if k[0] in present and k[1] in present}
            if want != dict(ours._kerning):
                extra = set(ours._kerning.items()) ^ set(want.items())
                fail("pairs", f"{len(extra)} differ, e.g. {sorted(extra)[:3]}")
        # FreeType attaches the AFM, then the PFM.
        with_afm = freetype.Face(pfb)
        with_afm.attach_file(afm_path)
        for (left, right), x in ours._kerning.items():
            pairs += 1
            got = kerning(with_afm, index.get(left, 0), index.get(right, 0))
            if got != x:
                fail("ft-afm", f"{left} {right} {x} FreeType {got}")
        data = open(pfm_path, "rb").read()
        try:
            pfm = parse_pfm(data)
        except (ValueError, struct.error) as error:
            fail("pfm", str(error))
            continue
        expect = {"version": 0x100, "size": len(data), "device": 199, "device_name": "PostScript",
                  "etm_offset": 147, "ext_size": 30, "charset": 0, "first": 32, "last": 255,
                  "default": 149 - 32, "break": 0}
        for key, value in expect.items():
            if pfm[key] != value:
                fail("pfm-field", f"{key} {pfm[key]} not {value}")
        if pfm["etm"][0] != 52:
            fail("pfm-field", f"etm size {pfm['etm'][0]}")
        if pfm["etm"][24] != len(pfm["pairs"]):
            fail("pfm-field", f"etm pairs {pfm['etm'][24]} table {len(pfm['pairs'])}")
        program = t1Lib.T1Font(pfb)
        program.parse()
        by_code = {code: g for code, g in enumerate(program.font["Encoding"]) if g != ".notdef"}
        for code, gname in by_code.items():
            if code < 32 or code > 255 or gname not in ours._chars:
                continue
            if pfm["extents"][code - 32] != ours._chars[gname][1]:
                fail("pfm-extent", f"{code} {gname} {pfm['extents'][code - 32]} AFM {ours._chars[gname][1]}")
        windows = {g: c for c, g in by_code.items()}
        want = {(windows[l], windows[r]): x for (l, r), x in ours._kerning.items() if l in windows and r in windows}
        got = {(a, b): x for a, b, x in pfm["pairs"]}
        if want != got:
            fail("pfm-pairs", f"{len(set(want.items()) ^ set(got.items()))} differ of {len(want)}")
        with_pfm = freetype.Face(pfb)
        with_pfm.attach_file(pfm_path)
        for (a, b), x in want.items():
            left, right = index[by_code[a]], index[by_code[b]]
            result = kerning(with_pfm, left, right)
            if result != x:
                fail("ft-pfm", f"{by_code[a]} {by_code[b]} {x} FreeType {result}")
    out.append(f"checked {fonts} {glyphs} {pairs}")


def reference(pairs, out):
    import tempfile
    import time
    try:
        import fontforge
    except ImportError as error:
        missing(f"python3-fontforge is not installed ({error}); apt-get install python3-fontforge")
    folder = tempfile.mkdtemp()
    target = os.path.join(folder, "ff.afm")
    for pair in pairs:
        font_path, afm_path = pair.split(":")
        name = os.path.splitext(os.path.basename(font_path))[0]
        font = fontforge.open(font_path)
        best = float("inf")
        for _ in range(5):
            start = time.perf_counter()
            font.generate(target)
            best = min(best, time.perf_counter() - start)
        font.close()
        best_read = float("inf")
        for _ in range(5):
            start = time.perf_counter()
            try:
                afmLib.AFM(afm_path)
            except afmLib.error:
                best_read = float("nan")
                break
            best_read = min(best_read, time.perf_counter() - start)
        out.append(f"reference {name} {best * 1000:.2f} {best_read * 1000:.2f}")
    os.remove(target)
    os.rmdir(folder)


def main():
    if len(sys.argv) < 3:
        missing("usage: metrics_oracle.py afm PATH... OUT | check OUT")
    out = []
    if sys.argv[1] == "afm":
        dump_afm(sys.argv[2:-1], out)
    elif sys.argv[1] == "reference":
        reference(sys.argv[2:-1], out)
    elif sys.argv[1] == "check":
        check(os.environ["METRICS_ORACLE_DIR"], out)
    else:
        missing(f"unknown mode {sys.argv[1]}")
    with open(sys.argv[-1], "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
