#!/usr/bin/python3
"""Multiple-master instances from mmpfb (lcdf-typetools), for the design-point weights.

Two hand-written fixtures (one axis with a three-point design map, two masters; two axes, four
masters) are assembled by t1asm (t1utils); mmpfb makes the instance at each design point and
t1disasm shows its charstrings. The glyph "a" has two blended numbers (its side bearing and
width). Writes to the file named by the last argument, per fixture:
    fixture NAME
    entries POSTSCRIPT      the font dictionary's multiple-master entries
    info POSTSCRIPT         FontInfo's
    masters A0 .. An-1 | B0 .. Bn-1     the two numbers in each master
    point D1 [D2] = A B     mmpfb's instance at the design point
Exits 1 with one line on standard error when a tool is missing."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

FIXTURES = [
    {
        'name': 'OracleOneMM',
        'axes': '[/Weight]',
        'map': '[[[100 0][400 0.3][900 1]]]',
        'positions': '[[0][1]]',
        'weights': '[0.5 0.5]',
        'values': ([50, 250], [300, 700]),
        'points': [(100,), (250,), (400,), (650,), (900,), (777,)],
    },
    {
        'name': 'OracleTwoMM',
        'axes': '[/Weight /Width]',
        'map': '[[[100 0][900 1]] [[50 0][80 0.6][150 1]]]',
        'positions': '[[0 0][1 0][0 1][1 1]]',
        'weights': '[0.25 0.25 0.25 0.25]',
        'values': ([20, 60, 110, 180], [400, 520, 610, 900]),
        'points': [(100, 50), (900, 150), (500, 80), (300, 120), (700, 60), (333, 77)],
    },
]

FONT = """%!PS-AdobeFont-1.0: {name} 001.000
12 dict begin
/FontInfo 12 dict dup begin
/version (001.000) readonly def
/FullName ({name}) readonly def
/FamilyName ({name}) readonly def
/Weight (All) readonly def
/ItalicAngle 0 def
/isFixedPitch false def
/BlendDesignPositions {positions} def
/BlendDesignMap {map} def
/BlendAxisTypes {axes} def
end readonly def
/FontName /{name} def
/Encoding StandardEncoding def
/PaintType 0 def
/FontType 1 def
/WeightVector {weights} def
/FontMatrix [0.001 0 0 0.001 0 0] readonly def
/FontBBox {{0 0 1000 1000}} readonly def
currentdict end
currentfile eexec
dup /Private 10 dict dup begin
/RD {{string currentfile exch readstring pop}} executeonly def
/ND {{noaccess def}} executeonly def
/NP {{noaccess put}} executeonly def
/BlueValues [0 0] def
/password 5839 def
/MinFeature {{16 16}} def
/Subrs 1 array
dup 0 {{
\treturn
\t}} NP
ND
2 index /CharStrings 2 dict dup begin
/.notdef {{
\t0 500 hsbw
\tendchar
\t}} ND
/a {{
{glyph}\thsbw
\tendchar
\t}} ND
end
end
readonly put
noaccess put
dup /FontName get exch definefont pop
mark currentfile closefile
"""


def blend(values):
    """The master values as a blend: the first master's value and the others' differences."""
    numbers = [values[0]] + [v - values[0] for v in values[1:]]
    return '\t%s %d 14 callothersubr\n\tpop\n' % (' '.join(map(str, numbers)), len(values))


def number(words):
    """A number of the disassembly: an integer, or 'a b div'."""
    if len(words) >= 3 and words[2] == 'div':
        return int(words[0]) / int(words[1]), words[3:]
    return int(words[0]), words[1:]


def main():
    for tool in ('t1asm', 't1disasm', 'mmpfb'):
        if shutil.which(tool) is None:
            sys.exit(print('%s is missing (t1utils, lcdf-typetools)' % tool, file=sys.stderr) or 1)
    lines = []
    with tempfile.TemporaryDirectory() as folder:
        for f in FIXTURES:
            text = FONT.format(glyph=blend(f['values'][0]) + blend(f['values'][1]), **f)
            source = os.path.join(folder, f['name'] + '.txt')
            pfa = os.path.join(folder, f['name'] + '.pfa')
            with open(source, 'w') as out:
                out.write(text)
            subprocess.run(['t1asm', '-a', source, pfa], check=True, capture_output=True)
            lines.append('fixture %s' % f['name'])
            lines.append('entries /WeightVector %s def' % f['weights'])
            lines.append('info /BlendAxisTypes %s def /BlendDesignMap %s def /BlendDesignPositions %s def'
                         % (f['axes'], f['map'], f['positions']))
            lines.append('masters %s | %s' % (' '.join(map(str, f['values'][0])), ' '.join(map(str, f['values'][1]))))
            for point in f['points']:
                options = ['--%d=%d' % (i + 1, v) for i, v in enumerate(point)]
                instance = subprocess.run(['mmpfb'] + options + [pfa], check=True, capture_output=True).stdout
                shown = subprocess.run(['t1disasm'], input=instance, check=True, capture_output=True).stdout.decode()
                found = re.search(r'/a \{(.*?)hsbw', shown, re.S)
                if not found:
                    sys.exit(print('mmpfb gave no glyph a at %s' % (point,), file=sys.stderr) or 1)
                words = found.group(1).split()
                a, words = number(words)
                b, words = number(words)
                lines.append('point %s = %r %r' % (' '.join(map(str, point)), a, b))
    with open(sys.argv[-1], 'w') as out:
        out.write('\n'.join(lines) + '\n')


main()
