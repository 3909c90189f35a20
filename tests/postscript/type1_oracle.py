#!/usr/bin/python3
"""Type 1 font files and their expected readings for type1_oracle_test.cpp.

usage: type1_oracle.py OUTPUT

For every .t1 font of fonts-urw-base35 and a few Latin Modern PFB files it makes, in the folder
OUTPUT.d, the packagings the test reads: PFB by t1binary (also in 256-byte binary segments), PFA
by t1ascii, and PFB and PFA that t1asm rebuilds from t1disasm's text. Beside them:
  NAME.whole    the eexec section decrypted by fontTools (key 55665), its four lead bytes dropped
  NAME.plain    the same up to and including "closefile"
  NAME.cipher   fontTools' encryption of four 1 bytes and the whole text
  NAME.clear    the clear text in front of the section; NAME.trailer the clear text after it
  NAME.disasm   t1disasm's text of the font
  NAME.strings  the charstrings t1disasm shows, one per line: "S index tokens" for a Subr,
                "G name tokens" for a glyph; operators as op<N> or op12.<N>
OUTPUT lists one font per line: NAME OUTPUT.d/NAME lenIV glyphs subrs FILE... (FILE: FORM=PATH, FORM one of
t1 pfb pfb256 pfa asmpfb asmpfa). A damaged font (t1disasm makes no text of it) has glyphs and
subrs -1 and only its own file.
Exits 1 with one line on standard error when a tool or the fonts are missing."""
import glob
import os
import re
import subprocess
import sys

try:
    from fontTools.misc import eexec
    from fontTools import t1Lib
except ImportError:
    sys.exit(print('fontTools is missing', file=sys.stderr) or 1)

URW = '/usr/share/fonts/type1/urw-base35'
LMODERN = '/usr/share/texmf/fonts/type1/public/lm'
LMODERN_FONTS = ['lmr10.pfb', 'lmbx12.pfb', 'lmri10.pfb', 'lmtt10.pfb', 'lmsy10.pfb']

OPS = {'hstem': 'op1', 'vstem': 'op3', 'vmoveto': 'op4', 'rlineto': 'op5', 'hlineto': 'op6',
       'vlineto': 'op7', 'rrcurveto': 'op8', 'closepath': 'op9', 'callsubr': 'op10', 'return': 'op11',
       'hsbw': 'op13', 'endchar': 'op14', 'rmoveto': 'op21', 'hmoveto': 'op22', 'vhcurveto': 'op30',
       'hvcurveto': 'op31', 'dotsection': 'op12.0', 'vstem3': 'op12.1', 'hstem3': 'op12.2',
       'seac': 'op12.6', 'sbw': 'op12.7', 'div': 'op12.12', 'callothersubr': 'op12.16', 'pop': 'op12.17',
       'setcurrentpoint': 'op12.33'}


def tool(*args):
    return subprocess.run(args, check=True, capture_output=True).stdout


def charstrings(disasm):
    """t1disasm's charstrings as (kind, key, tokens); the lenIV."""
    out, current, section, lenIV = [], None, None, 4
    for line in disasm.splitlines():
        if current is None:
            if '/Subrs' in line:
                section = 'S'
            elif '/CharStrings' in line:
                section = 'G'
            m = re.match(r'/lenIV (-?\d+)', line)
            if m:
                lenIV = int(m.group(1))
            m = re.match(r'dup (\d+) \{$', line) if section == 'S' else re.match(r'/(\S+) \{$', line)
            if section and m:
                current = (section, m.group(1), [])
            continue
        if line.strip().startswith('}'):
            out.append(current)
            current = None
            continue
        for token in line.split():
            current[2].append(token if re.fullmatch(r'-?\d+', token) else OPS.get(token, 'unknown:' + token))
    return out, lenIV


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(print('usage: type1_oracle.py [FONT-STEP] OUTPUT', file=sys.stderr) or 2)
    step = int(sys.argv[1]) if len(sys.argv) == 3 else 1
    for name in ('t1binary', 't1ascii', 't1disasm', 't1asm'):
        if not os.path.exists('/usr/bin/' + name):
            sys.exit(print('t1utils is missing (/usr/bin/%s)' % name, file=sys.stderr) or 1)
    fonts = sorted(glob.glob(URW + '/*.t1'))
    if not fonts:
        sys.exit(print('fonts-urw-base35 is missing', file=sys.stderr) or 1)
    lm = [os.path.join(LMODERN, f) for f in LMODERN_FONTS if os.path.exists(os.path.join(LMODERN, f))]
    if not lm:
        sys.exit(print('the Latin Modern PFB files (lmodern) are missing', file=sys.stderr) or 1)
    output = sys.argv[-1]
    folder = output + '.d'
    os.makedirs(folder, exist_ok=True)
    lines = []
    for source in (fonts + lm)[::step]:
        name = os.path.splitext(os.path.basename(source))[0]
        base = os.path.join(folder, name)
        pfb = source.endswith('.pfb')
        data = t1Lib.readPFB(source) if pfb else t1Lib.readOther(source)
        chunks = t1Lib.findEncryptedChunks(data)
        clear = b''.join(c for e, c in chunks[:1])
        cipher = next(c for e, c in chunks if e)
        trailer = b''.join(c for e, c in chunks[2:])
        whole, _ = eexec.decrypt(cipher, 55665)
        whole = whole[4:]
        end = whole.find(b'closefile')
        if end < 0:
            sys.exit(print('no closefile in ' + source, file=sys.stderr) or 1)
        plain = whole[:end + len(b'closefile')]
        encrypted, _ = eexec.encrypt(b'\x01' * 4 + whole, 55665)
        disasm = tool('t1disasm', source)
        # A font whose program t1disasm cannot make text of is damaged (two of the URW italics
        # are): only the file itself is read, and its charstrings are not compared.
        damaged = re.search(rb'[\x00-\x08\x0e-\x1f\x7f-\xff]', disasm) is not None
        files = {'pfb' if pfb else 't1': source}
        for form, args in (('pfb', ['t1binary']), ('pfb256', ['t1binary', '-l', '256']), ('pfa', ['t1ascii'])):
            if form == 'pfb' and pfb:
                continue
            target = base + '.' + form
            tool(*args, source, target)
            files[form] = target
        with open(base + '.disasm', 'wb') as f:
            f.write(disasm)
        tool('t1asm', base + '.disasm', base + '.asmpfb')
        tool('t1asm', '-a', base + '.disasm', base + '.asmpfa')
        files['asmpfb'] = base + '.asmpfb'
        files['asmpfa'] = base + '.asmpfa'
        for suffix, content in (('plain', plain), ('whole', whole), ('cipher', encrypted), ('clear', clear),
                                ('trailer', trailer)):
            with open(base + '.' + suffix, 'wb') as f:
                f.write(content)
        strings, lenIV = charstrings(disasm.decode('latin-1'))
        with open(base + '.strings', 'w') as f:
            for kind, key, tokens in strings:
                f.write('%s %s %s\n' % (kind, key, ' '.join(tokens)))
        glyphs = sum(1 for s in strings if s[0] == 'G')
        subrs = sum(1 for s in strings if s[0] == 'S')
        if damaged:
            files = {form: path for form, path in files.items() if path == source}
            glyphs = subrs = -1
        lines.append(' '.join([name, base, str(lenIV), str(glyphs), str(subrs)] +
                              ['%s=%s' % item for item in sorted(files.items())]))
    with open(output, 'w') as out:
        out.write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    main()
