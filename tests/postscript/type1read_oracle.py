#!/usr/bin/python3
"""Expected readings of Type 1 fonts for type1read_oracle_test.cpp, from FreeType and the AFM files.

usage: type1read_oracle.py MODE OUTPUT

MODE "all": every .t1 font of fonts-urw-base35 and ten Latin Modern PFB files; "sample": one
small font (StandardSymbolsPS) for the sanitizer build. Both modes first give a fixture font that
t1asm assembles (OUTPUT.d/fixtures.pfb: flex, seac, sbw, stem3, hint replacement, dotsection,
div, nested Subrs). OUTPUT gets, per font:
  F PATH                        the font file
  G NAME ADVANCE BBOX           a glyph: FreeType's advance (the AFM's WX where there is an AFM)
                                and the AFM's box "xmin ymin xmax ymax" (or "-")
  P x y on x y on ...           one contour of FreeType's FT_LOAD_NO_SCALE outline (on 1 or 0)

MODE "stems-all" (eight fonts) or "stems-sample" (StandardSymbolsPS) gives instead, from fontTools'
reading of the program, per font:
  F PATH
  Z b t b t ...                 BlueValues, then OtherBlues ("O b t ..."), as the program has them
  S h1 h2 v1 v2                 the standard stems: StdHW (else the first StemSnapH), then the first
                                StemSnapH that differs from it (0 when none); the same for V
  A ASCENT                      the "% ADL:" comment's ascender when the program has one, else
                                em x yMax / (yMax - yMin) of the BoundsPen boxes of the glyphs that
                                end at codes 32 to 128, rounded
  G NAME                        a glyph, then its stems ("H e0 e1 e0 e1 ...", "V ..."): those of
                                every hint group, the side bearing added, in program order
Exits 1 with one line on standard error when FreeType or the fonts are missing."""
import glob
import math
import os
import re
import subprocess
import sys

try:
    import freetype
except ImportError:
    sys.exit(print('python3-freetype is missing', file=sys.stderr) or 1)

URW = '/usr/share/fonts/type1/urw-base35'
LMODERN = '/usr/share/texmf/fonts/type1/public/lm'
LMODERN_FONTS = ['lmr10', 'lmbx12', 'lmri10', 'lmtt10', 'lmsy10', 'lmmi10', 'lmss10', 'lmcsc10', 'lmb10', 'lmr5']


FIXTURE_SUBRS = [
    '3 0 callothersubr pop pop setcurrentpoint return',  # 0-2: the published flex Subrs
    '0 1 callothersubr return',
    '0 2 callothersubr return',
    'return',                                             # 3: hint replacement's default
    '1 3 callothersubr pop callsubr return',              # 4: hint replacement
    '10 20 hstem 300 40 vstem return',                    # 5: the replacement hints
    '7 callsubr return',                                  # 6, 7: nested Subrs
    '10 0 rlineto return',
]
FIXTURE_GLYPHS = [
    ('.notdef', '0 250 hsbw endchar'),
    ('A', '50 500 hsbw 0 0 rmoveto 100 hlineto 100 vlineto -100 0 rlineto closepath endchar'),
    ('B', '0 600 hsbw 0 0 rmoveto 1 callsubr 100 0 rmoveto 2 callsubr 0 10 rmoveto 2 callsubr '
          '40 0 rmoveto 2 callsubr 20 0 rmoveto 2 callsubr 20 0 rmoveto 2 callsubr 40 0 rmoveto 2 callsubr '
          '20 -10 rmoveto 2 callsubr 50 182 0 0 callsubr 0 -50 rlineto closepath endchar'),
    ('C', '5 0 700 0 sbw 0 50 hstem 5 4 callsubr 0 30 100 30 200 30 vstem3 0 0 rmoveto 10 10 rlineto '
          'closepath dotsection 0 50 rmoveto 10 0 rlineto 0 10 rlineto closepath dotsection endchar'),
    ('D', '0 500 hsbw 0 0 rmoveto 1000 3 div 0 rlineto 0 10 rlineto closepath endchar'),
    ('E', '0 500 hsbw 0 0 rmoveto 6 callsubr 0 10 rlineto closepath endchar'),
    ('acute', '0 300 hsbw 0 500 rmoveto 50 hlineto 50 vlineto closepath endchar'),
    ('Aacute', '20 600 hsbw 10 100 200 65 194 seac'),
]


def fixture_font(folder):
    """The fixture font's t1disasm text, assembled by t1asm into a PFB file."""
    lines = ['%!PS-AdobeFont-1.0: Fixture 001', '12 dict begin', '/FontName /Fixture def', '/FontType 1 def',
             '/PaintType 0 def', '/FontMatrix [0.001 0 0 0.001 0 0] readonly def',
             '/Encoding StandardEncoding def', '/FontBBox {0 0 1000 1000} readonly def', 'currentdict end',
             'currentfile eexec', 'dup /Private 8 dict dup begin',
             '/RD{string currentfile exch readstring pop}executeonly def',
             '/ND{noaccess def}executeonly def', '/NP{noaccess put}executeonly def', '/BlueValues [] def',
             '/lenIV 4 def', '/password 5839 def', '/MinFeature {16 16} def',
             '/Subrs %d array' % len(FIXTURE_SUBRS)]
    for i, text in enumerate(FIXTURE_SUBRS):
        lines += ['dup %d {' % i] + ['\t' + w for w in text.split(' return')[0].split('  ')] + ['\treturn' if text.endswith('return') else '', '\t} NP']
    lines += ['ND', '2 index /CharStrings %d dict dup begin' % len(FIXTURE_GLYPHS)]
    for name, text in FIXTURE_GLYPHS:
        lines += ['/%s {' % name, '\t' + text, '\t} ND']
    lines += ['end', 'end', 'readonly put', 'noaccess put', 'dup/FontName get exch definefont pop',
              'mark currentfile closefile']
    os.makedirs(folder, exist_ok=True)
    text_path = os.path.join(folder, 'fixtures.txt')
    pfb_path = os.path.join(folder, 'fixtures.pfb')
    with open(text_path, 'w') as f:
        f.write('\n'.join(line for line in lines if line != '') + '\n')
    try:
        subprocess.run(['t1asm', '-b', text_path, pfb_path], check=True, capture_output=True)
    except (OSError, subprocess.CalledProcessError):
        sys.exit(print('t1asm (t1utils) is missing or failed', file=sys.stderr) or 1)
    return pfb_path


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


STEM_FONTS = [os.path.join(URW, name + '.t1') for name in
              ('NimbusSans-Regular', 'C059-Roman', 'D050000L', 'StandardSymbolsPS', 'Z003-MediumItalic',
               'NimbusMonoPS-Bold')] + [os.path.join(LMODERN, name + '.pfb') for name in ('lmr10', 'lmri10')]


def program_stems(program, subrs):
    """The stems of one charstring program: (horizontal, vertical) lists of edge pairs."""
    stack, others, found = [], [], ([], [])
    side = [0, 0]

    def add(vertical, pairs):
        kept = found[1 if vertical else 0]
        for at, width in pairs:
            e0 = at + side[0 if vertical else 1]
            kept.append((e0, e0 + width))

    def run(tokens, depth):
        for token in tokens:
            if not isinstance(token, str):
                stack.append(token)
                continue
            if token == 'return':
                return
            if token == 'callsubr':
                n = stack.pop()
                if depth < 16 and 0 <= n < len(subrs):
                    run(subrs[n], depth + 1)
                continue
            if token == 'callothersubr':
                number, count = stack.pop(), stack.pop()
                others.extend(stack[len(stack) - count:])
                del stack[len(stack) - count:]
                continue
            if token == 'pop':
                stack.append(others.pop() if others else 0)
                continue
            if token == 'div':
                b, a = stack.pop(), stack.pop()
                stack.append(a / b)
                continue
            if token == 'hsbw':
                side[:] = [stack[-2], 0]
            elif token == 'sbw':
                side[:] = [stack[-4], stack[-3]]
            elif token in ('hstem', 'vstem'):
                add(token == 'vstem', [(stack[-2], stack[-1])])
            elif token in ('hstem3', 'vstem3'):
                v = stack[-6:]
                add(token == 'vstem3', [(v[0], v[1]), (v[2], v[3]), (v[4], v[5])])
            del stack[:]

    run(program, 0)
    return found


def describe_stems(path, out):
    from fontTools import t1Lib
    from fontTools.pens.boundsPen import BoundsPen
    font = t1Lib.T1Font(path)
    font.parse()
    private = font['Private']
    out.write('F %s\n' % path)
    for key, tag in (('BlueValues', 'Z'), ('OtherBlues', 'O')):
        out.write('%s %s\n' % (tag, ' '.join(str(v) for v in private.get(key, []))))
    standard = []
    for std, snap in (('StdHW', 'StemSnapH'), ('StdVW', 'StemSnapV')):
        snaps = list(private.get(snap, []))
        first = private[std][0] if private.get(std) else (snaps[0] if snaps else 0)
        second = next((v for v in snaps if v != first), 0)
        standard += [first, second]
    out.write('S %s\n' % ' '.join(str(v) for v in standard))

    glyphs = font['CharStrings']
    last_code = {}
    for code, name in enumerate(font['Encoding']):
        if name != '.notdef' and name in glyphs:
            last_code[name] = code
    glyph_set = font.getGlyphSet()
    top, bottom = None, None
    for name, code in last_code.items():
        if 32 <= code <= 128:
            pen = BoundsPen(glyph_set)
            glyph_set[name].draw(pen)
            if pen.bounds:
                bottom = pen.bounds[1] if bottom is None else min(bottom, pen.bounds[1])
                top = pen.bounds[3] if top is None else max(top, pen.bounds[3])
    with open(path, 'rb') as f:
        metrics = re.search(rb'% ADL:[ \t]*([-+0-9.eE]+)[ \t]+([-+0-9.eE]+)[ \t]+([-+0-9.eE]+)', f.read())
    if metrics:
        out.write('A %d\n' % math.trunc(float(metrics.group(1)) + 0.5))
    elif top is not None and top > bottom:
        em = 1000.0 / (1000.0 * abs(font['FontMatrix'][0] * font['FontMatrix'][3] - font['FontMatrix'][1] * font['FontMatrix'][2]) ** 0.5)
        out.write('A %d\n' % min(max(int(em * top / (top - bottom) + 0.5), 0), int(em + 0.5)))

    subrs = private.get('Subrs', [])
    for subr in subrs:
        subr.decompile()
    subr_programs = [subr.program for subr in subrs]
    for name in sorted(glyphs.keys()):
        charstring = glyphs[name]
        charstring.decompile()
        horizontal, vertical = program_stems(charstring.program, subr_programs)
        out.write('G %s\n' % name)
        for tag, pairs in (('H', horizontal), ('V', vertical)):
            if pairs:
                out.write('%s %s\n' % (tag, ' '.join('%g %g' % edges for edges in pairs)))


def main():
    mode, output = sys.argv[1], sys.argv[2]
    if mode.startswith('stems-'):
        fonts = [os.path.join(URW, 'StandardSymbolsPS.t1')] if mode == 'stems-sample' else STEM_FONTS
        missing = [f for f in fonts if not os.path.exists(f)]
        if missing:
            sys.exit(print('fonts are missing: %s' % missing[0], file=sys.stderr) or 1)
        try:
            import fontTools  # noqa: F401
        except ImportError:
            sys.exit(print('python3-fonttools is missing', file=sys.stderr) or 1)
        with open(output, 'w') as out:
            for path in fonts:
                describe_stems(path, out)
        return
    if mode == 'sample':
        fonts = [os.path.join(URW, 'StandardSymbolsPS.t1')]
    else:
        fonts = sorted(glob.glob(os.path.join(URW, '*.t1')))
        fonts += [os.path.join(LMODERN, name + '.pfb') for name in LMODERN_FONTS]
    fonts.insert(0, fixture_font(output + '.d'))
    missing = [f for f in fonts if not os.path.exists(f)]
    if missing or not fonts:
        sys.exit(print('fonts are missing: %s' % (missing[:1] or 'urw-base35')) or 1)
    with open(output, 'w') as out:
        for path in fonts:
            describe(path, out)


main()
