#!/usr/bin/python3
"""Expected readings of Type 1 fonts for type1read_oracle_test.cpp, from FreeType and the AFM files.

usage: type1read_oracle.py MODE OUTPUT

MODE "all": every .t1 font of fonts-urw-base35 and ten Latin Modern PFB files; "sample": one
small font (StandardSymbolsPS) for the sanitizer build. OUTPUT gets, per font:
  F PATH                        the font file
  G NAME ADVANCE BBOX           a glyph: FreeType's advance (the AFM's WX where there is an AFM)
                                and the AFM's box "xmin ymin xmax ymax" (or "-")
  P x y on x y on ...           one contour of FreeType's FT_LOAD_NO_SCALE outline (on 1 or 0)
Exits 1 with one line on standard error when FreeType or the fonts are missing."""
import glob
import os
import sys

try:
    import freetype
except ImportError:
    sys.exit(print('python3-freetype is missing', file=sys.stderr) or 1)

URW = '/usr/share/fonts/type1/urw-base35'
LMODERN = '/usr/share/texmf/fonts/type1/public/lm'
LMODERN_FONTS = ['lmr10', 'lmbx12', 'lmri10', 'lmtt10', 'lmsy10', 'lmmi10', 'lmss10', 'lmcsc10', 'lmb10', 'lmr5']


def afm_metrics(path):
    metrics = {}
    afm = os.path.splitext(path)[0] + '.afm'
    if not os.path.exists(afm):
        return metrics
    with open(afm, encoding='latin-1') as f:
        for line in f:
            if not line.startswith('C '):
                continue
            fields = {}
            for part in line.split(';'):
                words = part.split()
                if words:
                    fields[words[0]] = words[1:]
            if 'N' in fields and 'WX' in fields:
                box = ' '.join(fields['B']) if 'B' in fields else '-'
                metrics[fields['N'][0]] = (fields['WX'][0], box)
    return metrics


def describe(path, out):
    face = freetype.Face(path)
    metrics = afm_metrics(path)
    out.write('F %s\n' % path)
    flags = freetype.FT_LOAD_NO_SCALE | freetype.FT_LOAD_NO_HINTING
    for index in range(face.num_glyphs):
        name = face.get_glyph_name(index).decode('latin-1')
        face.load_glyph(index, flags)
        slot = face.glyph
        advance, box = metrics.get(name, (str(slot.metrics.horiAdvance), '-'))
        out.write('G %s %s %s\n' % (name, advance, box))
        outline = slot.outline
        points, tags = outline.points, outline.tags
        start = 0
        for end in outline.contours:
            words = []
            for i in range(start, end + 1):
                x, y = points[i]
                words.append('%d %d %d' % (x, y, tags[i] & 1))
            out.write('P %s\n' % ' '.join(words))
            start = end + 1


def main():
    mode, output = sys.argv[1], sys.argv[2]
    if mode == 'sample':
        fonts = [os.path.join(URW, 'StandardSymbolsPS.t1')]
    else:
        fonts = sorted(glob.glob(os.path.join(URW, '*.t1')))
        fonts += [os.path.join(LMODERN, name + '.pfb') for name in LMODERN_FONTS]
    missing = [f for f in fonts if not os.path.exists(f)]
    if missing or not fonts:
        sys.exit(print('fonts are missing: %s' % (missing[:1] or 'urw-base35')) or 1)
    with open(output, 'w') as out:
        for path in fonts:
            describe(path, out)


main()
