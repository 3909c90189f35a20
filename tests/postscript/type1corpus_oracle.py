#!/usr/bin/python3
"""A corpus of Type 1 fonts from Debian's TeX packages for type1corpus_oracle_test.cpp.

    type1corpus_oracle.py fonts OUT         the sample (below) as fontTools reads it
    type1corpus_oracle.py fonts-small OUT   the same for rsfs10 alone (the sanitizer build)
    type1corpus_oracle.py check OUT         each NAME.pfb in the folder TYPE1CORPUS_ORACLE_DIR names,
                                            written from the sample font NAME, against its source

The sample covers what breaks real fonts: TeX Gyre Adventor (fractional side bearings written as
"56694 1024 div", empty glyphs one em wide), Termes (BlueScale), a Latin Modern font whose
"% ADL:" comment gives design-size heights (lmmi5), fonts whose FontName is lower case (rsfs10,
manfnt) and a URW font with a UniqueID (utmr8a).

Lines of OUT (fonts), per font:
  F PATH                 the font file
  K BLUESCALE UNIQUEID   from the Private and font dictionaries ("-" when absent)
  G NAME ADVANCE         a glyph (every CharStrings entry), then its contours decomposed:
  P x y on x y on ...    one contour in the program's order (on 1 for nodes, 0 for controls), its
                         closing point left out when it repeats the first
Lines of OUT (check): "fail FONT WHAT TEXT" for every difference, "checked FONTS GLYPHS". Checked:
fontTools reads the written font with every glyph of the source, each with its advance and its
decomposed points within 1 unit; FreeType's unhinted rendering of every glyph at 32 pixels per em
matches the source's (differing grey at most 3 % of the ink and 3 pixels); BlueScale as the
source's (relative 1e-4; just below 1 / the largest zone where the source's zones reach past its
own) and the UniqueID the source's, or none where it has none.
Exit status 2, with the reason on standard error, when a package is missing.
"""
import collections
import glob
import os
import sys

SAMPLE = [
    "/usr/share/texmf/fonts/type1/public/tex-gyre/qagb.pfb",
    "/usr/share/texmf/fonts/type1/public/tex-gyre/qtmr.pfb",
    "/usr/share/texmf/fonts/type1/public/lm/lmmi5.pfb",
    "/usr/share/texlive/texmf-dist/fonts/type1/public/rsfs/rsfs10.pfb",
    "/usr/share/texlive/texmf-dist/fonts/type1/hoekwater/manfnt-font/manfnt.pfb",
    "/usr/share/texlive/texmf-dist/fonts/type1/urw/times/utmr8a.pfb",
]
PACKAGES = "tex-gyre fonts-lmodern texlive-fonts-recommended"


def missing(reason):
    print(reason, file=sys.stderr)
    sys.exit(2)


try:
    from fontTools import t1Lib
    from fontTools.pens.recordingPen import DecomposingRecordingPen, RecordingPen
except ImportError as error:
    missing(f"python3-fonttools is not installed ({error}); apt-get install python3-fonttools")


def sample():
    absent = [path for path in SAMPLE if not os.path.exists(path)]
    if absent:
        missing(f"{absent[0]} is missing; apt-get install {PACKAGES}")
    return SAMPLE


def read_font(path):
    font = t1Lib.T1Font(path)
    font.parse()
    return font


def num(v):
    return ("%.4f" % v).rstrip("0").rstrip(".")


def advance(glyphset, name):
    glyph = glyphset[name]
    if not hasattr(glyph, "width"):
        glyph.draw(RecordingPen())
    return glyph.width


def contours(glyphset, name):
    """The decomposed contours; the glyph knows its advance once drawn."""
    pen = DecomposingRecordingPen(glyphset)
    glyphset[name].draw(pen)
    out, current = [], []
    for op, args in pen.value:
        if op == "moveTo":
            current = [(args[0], 1)]
        elif op == "lineTo":
            current.append((args[0], 1))
        elif op == "curveTo":
            current += [(args[0], 0), (args[1], 0), (args[2], 1)]
        elif op in ("closePath", "endPath"):
            if len(current) > 1 and current[-1] == current[0]:
                current.pop()
            if current:
                out.append(current)
            current = []
    if current:
        out.append(current)
    return out


def key_values(font):
    blue_scale = font.font["Private"].get("BlueScale")
    unique_id = font.font.get("UniqueID")
    return ("-" if blue_scale is None else repr(float(blue_scale)), "-" if unique_id is None else str(unique_id))


def dump(out, small):
    for path in sample():
        if small and not path.endswith("/rsfs10.pfb"):
            continue
        font = read_font(path)
        glyphset = font.getGlyphSet()
        out.append(f"F {path}")
        out.append("K %s %s" % key_values(font))
        for name in sorted(font.font["CharStrings"].keys()):
            drawn = contours(glyphset, name)
            out.append(f"G {name} {num(advance(glyphset, name))}")
            for contour in drawn:
                out.append("P " + " ".join(f"{num(x)} {num(y)} {on}" for (x, y), on in contour))


def points(glyphset, name):
    return {(round(x), round(y)) for contour in contours(glyphset, name) for (x, y), _ in contour}


def far_points(a, b, tolerance=1):
    """The points of a with no point of b within the tolerance."""
    return sorted(p for p in a if not any((p[0] + dx, p[1] + dy) in b for dx in range(-tolerance, tolerance + 1)
                                          for dy in range(-tolerance, tolerance + 1)))


def renderings(path, names, size=32):
    import freetype
    face = freetype.Face(path)
    face.set_pixel_sizes(0, size)
    out = {}
    for name in names:
        index = face.get_name_index(name.encode("latin-1"))
        if index == 0 and name != ".notdef":
            continue
        face.load_glyph(index, freetype.FT_LOAD_NO_HINTING | freetype.FT_LOAD_RENDER)
        slot = face.glyph
        bitmap = slot.bitmap
        buffer, pitch, left, top = bitmap.buffer, bitmap.pitch, slot.bitmap_left, slot.bitmap_top
        grey = {}
        for row in range(bitmap.rows):
            for column in range(bitmap.width):
                value = buffer[row * pitch + column]
                if value:
                    grey[(left + column, top - row)] = value
        out[name] = grey
    return out


def check(folder, out):
    try:
        import freetype  # noqa: F401
    except ImportError as error:
        missing(f"python3-freetype is not installed ({error}); apt-get install python3-freetype")
    by_name = {os.path.splitext(os.path.basename(path))[0]: path for path in sample()}
    fonts = glyphs = 0

    def fail(font, what, text):
        out.append(f"fail {font} {what} {text}"[:400].replace("\n", " | "))

    for pfb in sorted(glob.glob(os.path.join(folder, "*.pfb"))):
        name = os.path.splitext(os.path.basename(pfb))[0]
        source_path = by_name.get(name)
        if source_path is None:
            fail(name, "source", "not a font of the sample")
            continue
        fonts += 1
        source = read_font(source_path)
        try:
            written = read_font(pfb)
        except Exception as error:  # noqa: BLE001 - any failure to read is the finding
            fail(name, "fontTools", f"cannot read it: {error!r}")
            continue
        src_set, set_ = source.getGlyphSet(), written.getGlyphSet()
        src_names = set(source.font["CharStrings"].keys())
        names = set(written.font["CharStrings"].keys())
        lost = sorted(src_names - names)
        if lost:
            fail(name, "glyphs", f"lost {lost[:8]} ({len(lost)})")
        for g in sorted(src_names & names):
            glyphs += 1
            a, b = points(set_, g), points(src_set, g)
            if abs(advance(set_, g) - advance(src_set, g)) > 1:
                fail(name, "advance", f"{g} {advance(set_, g)} != {advance(src_set, g)}")
            far = far_points(a, b) + far_points(b, a)
            if far:
                fail(name, "points", f"{g} {far[:6]}")
        ours, theirs = renderings(pfb, sorted(src_names & names)), renderings(source_path, sorted(src_names & names))
        for g, grey in theirs.items():
            mine = ours.get(g, {})
            ink = sum(grey.values()) / 255
            differing = sum(abs(mine.get(p, 0) - grey.get(p, 0)) for p in set(mine) | set(grey)) / 255
            if differing > max(3.0, 0.03 * ink):
                fail(name, "rendering", f"{g} differs by {differing:.1f} of {ink:.1f} pixels")
        src_scale, src_id = key_values(source)
        scale, unique_id = key_values(written)
        if src_scale != "-":
            # Kept, unless the zones reach past it (lmmi5: 0.04546 with a zone of 22): then it is
            # lowered to just below 1 / the largest zone.
            private = written.font["Private"]
            values = list(private.get("BlueValues", [])) + list(private.get("OtherBlues", []))
            largest = max([top - bottom for bottom, top in zip(values[0::2], values[1::2])] + [0])
            expected = float(src_scale) if largest * float(src_scale) < 1 else 1 / largest
            if scale == "-" or abs(float(scale) / expected - 1) > 1e-4:
                fail(name, "BlueScale", f"{scale} != {expected} (the source's {src_scale})")
        if unique_id != src_id:
            fail(name, "UniqueID", f"{unique_id} != {src_id}")
    out.append(f"checked {fonts} {glyphs}")


def main():
    args = sys.argv[1:]
    out = []
    if len(args) == 2 and args[0] in ("fonts", "fonts-small"):
        dump(out, args[0] == "fonts-small")
    elif len(args) == 2 and args[0] == "check" and os.environ.get("TYPE1CORPUS_ORACLE_DIR"):
        check(os.environ["TYPE1CORPUS_ORACLE_DIR"], out)
    else:
        sys.exit(__doc__)
    with open(args[-1], "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
