#!/usr/bin/python3
"""Independent readers of the Macintosh font files the program writes.

  suitcase FILE OUT   fondu -force turns every 'NFNT' of FILE into a BDF: each glyph's code, DWIDTH,
                      BBX and bitmap rows; showfond's family header, associations, widths, kerning,
                      style strings and indexes and glyph-name entries; fontTools' list of the
                      resources (type, id, name).
  ufond BDF... OUT    ufond -dfont makes a suitcase of the BDF files; OUT gets its path first, then the
                      glyphs of fondu's BDFs of that suitcase as above.

Lines of OUT:
  resource TYPE ID NAME
  bdf PIXELSIZE
  glyph CODE DWIDTH W H XOFF YOFF ROWS(hex, joined by '.')
  showfond LINE
"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile

from fontTools.misc.macRes import ResourceReader


def bdf_glyphs(path, out):
    size = None
    glyph = None
    rows = None
    with open(path, encoding='latin-1') as f:
        for line in f:
            words = line.split()
            if not words:
                continue
            if words[0] == 'PIXEL_SIZE':
                size = int(words[1])
                out.append('bdf %d' % size)
            elif words[0] == 'STARTCHAR':
                glyph = {}
            elif words[0] == 'ENCODING':
                glyph['code'] = int(words[1])
            elif words[0] == 'DWIDTH':
                glyph['dwidth'] = int(words[1])
            elif words[0] == 'BBX':
                glyph['bbx'] = [int(w) for w in words[1:5]]
            elif words[0] == 'BITMAP':
                rows = []
            elif words[0] == 'ENDCHAR':
                w, h, x, y = glyph['bbx']
                bits = []
                for r in rows:
                    value = int(r, 16) if r else 0
                    total = len(r) * 4
                    bits.append(''.join('1' if value >> (total - 1 - i) & 1 else '0' for i in range(w)))
                out.append('glyph %d %d %d %d %d %d %s' % (glyph['code'], glyph['dwidth'], w, h, x, y,
                                                           '.'.join(bits) or '-'))
                rows = None
            elif rows is not None:
                rows.append(words[0])


def with_family_properties(text):
    """ufond groups strikes by the family, weight and slant properties of the XLFD: a BDF without
    them (ours names the font only) gets them from its FONT line, medium and upright."""
    if b'\nFAMILY_NAME ' in text:
        return text
    lines = text.split(b'\n')
    family = next((l.split(b' ', 1)[1].strip() for l in lines if l.startswith(b'FONT ')), b'Font')
    added = [b'FAMILY_NAME "%s"' % family, b'WEIGHT_NAME "Medium"', b'SLANT "R"']
    out = []
    for line in lines:
        if line.startswith(b'STARTPROPERTIES '):
            line = b'STARTPROPERTIES %d' % (int(line.split()[1]) + len(added))
        elif line.startswith(b'ENDPROPERTIES'):
            out.extend(added)
        out.append(line)
    return b'\n'.join(out)


def fondu_glyphs(suitcase, out):
    work = tempfile.mkdtemp()
    try:
        shutil.copy(suitcase, os.path.join(work, 'suitcase.dfont'))
        subprocess.run(['fondu', '-force', 'suitcase.dfont'], cwd=work, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for bdf in sorted(glob.glob(os.path.join(work, '*.bdf'))):
            bdf_glyphs(bdf, out)
    finally:
        shutil.rmtree(work)


def main():
    mode, arguments, output = sys.argv[1], sys.argv[2:-1], sys.argv[-1]
    out = []
    if mode == 'suitcase':
        path = arguments[0]
        with open(path, 'rb') as f:
            reader = ResourceReader(f)
            for kind in reader.keys():
                for res in reader[kind]:
                    out.append('resource %s %d %s' % (kind, res.id, res.name or ''))
        fondu_glyphs(path, out)
        shown = subprocess.run(['showfond', path], check=True, capture_output=True, text=True, errors='replace')
        out.extend('showfond ' + line.strip() for line in shown.stdout.splitlines() if line.strip())
    elif mode == 'ufond':
        work = tempfile.mkdtemp()
        bdfs = []
        for i, bdf in enumerate(arguments):
            target = os.path.join(work, 'strike%d.bdf' % i)
            with open(bdf, 'rb') as f:
                text = f.read()
            with open(target, 'wb') as f:
                f.write(with_family_properties(text))
            bdfs.append(os.path.basename(target))
        subprocess.run(['ufond', '-dfont'] + bdfs, cwd=work, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        made = [p for p in glob.glob(os.path.join(work, '*')) if not p.endswith('.bdf')]
        if len(made) != 1:
            raise SystemExit('ufond made %d files' % len(made))
        kept = output + '.dfont'
        shutil.copy(made[0], kept)
        shutil.rmtree(work)
        out.append('file ' + kept)
        fondu_glyphs(kept, out)
    else:
        raise SystemExit('unknown mode ' + mode)
    with open(output, 'w') as f:
        f.write('\n'.join(out) + '\n')


if __name__ == '__main__':
    main()
