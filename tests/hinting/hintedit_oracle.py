#!/usr/bin/python3
"""NimbusSans-Regular from fonts-urw-base35 for the hint editing oracle, read with fontTools' t1Lib.

    hintedit_oracle.py stems OUT      every glyph (without seac) with its own stem hints and its
                                      outline, in the lines of hint_oracle.py's stems mode
    hintedit_oracle.py grid OUT       the same outlines with every coordinate rounded to a grid
                                      of em / 20 (50 units), and no stems

Set HINTEDIT_ORACLE_GLYPHS to N to write only every N-th glyph (the sanitizer build).
Exit status 2, with the reason on standard error, when a package is missing.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hint_oracle  # noqa: E402  (its readers and writers of contours and stems)

FONT = os.path.join(hint_oracle.URW, "NimbusSans-Regular.t1")
GRID = 50


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("stems", "grid"):
        print(__doc__, file=sys.stderr)
        sys.exit(1)
    mode, out_path = sys.argv[1], sys.argv[2]
    try:
        from fontTools.t1Lib import T1Font
        from fontTools.encodings.StandardEncoding import StandardEncoding
        from fontTools.pens.recordingPen import RecordingPen
        from fontTools.pens.reverseContourPen import ReverseContourPen
    except ImportError as error:
        hint_oracle.missing(f"fontTools' t1Lib is missing ({error}); apt-get install python3-fonttools")
    if not os.path.exists(FONT):
        hint_oracle.missing(f"{FONT} is missing; apt-get install fonts-urw-base35")
    step = int(os.environ.get("HINTEDIT_ORACLE_GLYPHS", "1") or 1)
    codes = {name: code for code, name in enumerate(StandardEncoding) if name != ".notdef"}
    font = T1Font(FONT)
    font.parse()
    private = font.font["Private"]
    subrs = private.get("Subrs", [])
    charstrings = font.font["CharStrings"]
    out = ["font NimbusSans-Regular 1000"]
    blues = list(private.get("BlueValues", []))
    for k in range(0, len(blues) - 1, 2):
        out.append(f"zone {2 if k == 0 else 1} {blues[k]} {blues[k + 1]}")
    index = 0
    for glyph in sorted(charstrings.keys()):
        cs = charstrings[glyph]
        recording = RecordingPen()
        extractor = hint_oracle.StemExtractor(ReverseContourPen(recording), subrs)
        extractor.reset()
        cs.decompile()
        extractor.execute(cs)
        if extractor.seac or not recording.value:
            continue
        index += 1
        if (index - 1) % step:
            continue
        out.append(f"glyph {glyph} {codes.get(glyph, -1)}")
        if mode == "stems":
            seen = set()
            for kind, a, b in extractor.stems:
                if (kind, a, b) not in seen:
                    seen.add((kind, a, b))
                    out.append(f"{kind} {hint_oracle.num(a)} {hint_oracle.num(b)}")
        else:
            recording.value = [(op, tuple((round(x / GRID) * GRID, round(y / GRID) * GRID) for x, y in args))
                               for op, args in recording.value]
        hint_oracle.write_contours(out, recording)
        out.append("end")
    with open(out_path, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
