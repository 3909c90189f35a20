#!/usr/bin/python3
"""Tag-name generator.

Reads the well-known tag names from the string list 'STR#' 17474 of resources/tagnames.rtext
(item t + 1 names tag t) and writes runtime/tags.h into the output folder: one constant per tag
in namespace tag (tag::Ascent = 0 ... tag::BlueZones = 186), named by the item's text (a leading
period dropped and the next letter raised: ".notdef" is tag::Notdef), and tag::Count, one past the
last tag: the number of names, the tag the look-ups answer for a name without one, and the tag
of a change notice that names no tag.

It refuses a list whose texts do not make distinct identifiers, and an item whose "# N" comment
disagrees with its position. The texts themselves are stored in database files and never change.
"""
import re
import sys
from pathlib import Path

LIST_ID = 17474
IDENT = re.compile(r'^[A-Za-z_][A-Za-z0-9_]*$')


class Fail(Exception):
    pass


def read_names(path):
    text = Path(path).read_text()
    head = re.search(rf"strings\s+'STR#'\s+{LIST_ID}\b[^{{]*\{{", text)
    if not head:
        raise Fail(f"{path}: no 'STR#' {LIST_ID}")
    names = []
    for line in text[head.end():].splitlines():
        stripped = line.strip()
        if stripped.startswith('}'):
            return names
        if not stripped or stripped.startswith('#'):
            continue
        match = re.match(r'^"((?:[^"\\]|\\.)*)"\s*(?:#\s*(\d+))?', stripped)
        if not match:
            raise Fail(f'{path}: unexpected line {stripped!r} in the tag names')
        if match.group(2) is not None and int(match.group(2)) != len(names):
            raise Fail(f'{path}: the item for tag {len(names)} says # {match.group(2)}')
        names.append(match.group(1))
    raise Fail(f"{path}: 'STR#' {LIST_ID} does not end")


def identifier(text):
    name = text[1:2].upper() + text[2:] if text.startswith('.') else text
    if not IDENT.match(name):
        raise Fail(f'the tag name {text!r} makes no identifier')
    return name


def main():
    if len(sys.argv) != 3:
        print('usage: gentags.py TAGNAMES.rtext OUTDIR', file=sys.stderr)
        return 2
    try:
        names = read_names(sys.argv[1])
        seen = {}
        lines = ['// Generated from resources/tagnames.rtext by buildtools/gentags.py. Do not edit.',
                 '#pragma once', '#include <cstdint>', '', 'namespace tag {']
        for number, text in enumerate(names):
            name = identifier(text)
            if name in seen or name == 'Count':
                raise Fail(f'tags {seen.get(name, "Count")} and {number} have the name {name}')
            seen[name] = number
            lines.append(f'inline constexpr int32_t {name} = {number};')
        lines += ['// One past the last tag: the number of well-known names, the tag a name without one',
                  '// gets, and the tag of a change notice that names no tag.',
                  f'inline constexpr int32_t Count = {len(names)};',
                  '}  // namespace tag', '']
        out = Path(sys.argv[2]) / 'runtime'
        out.mkdir(parents=True, exist_ok=True)
        target = out / 'tags.h'
        text = '\n'.join(lines)
        if not target.exists() or target.read_text() != text:
            target.write_text(text)
    except Fail as error:
        print(f'gentags: {error}', file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
