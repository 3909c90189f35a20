#!/usr/bin/python3
"""Class-table generator.

Reads runtime/classlist.txt (class ids, parents, sizes, layouts, lib=, init=) and the slot lists
of the libraries (LIB/slots.txt: the slots each class introduces, under the class's name), and
writes, into the output folder:
  runtime/classids.h     the class-id constants (cls::Object ...)
  LIB/selectors.h        for each library with a slot list, one typed selector constant per slot
                         its classes introduce (sel::Object::Copy ...); it includes the headers of
                         the libraries its list names on a `uses` line, so a source sees its own
                         library's slots and those of the libraries below it, no others; its
                         `include "HEADER"` lines are included and its `struct NAME...` lines
                         declared, so slots can take the library's records by typed pointer
  classtable.cpp         the static class records, with each introduced slot's stubs
  classregistry.cpp      registerAllClasses(): method tables and class initialisers

It refuses a list whose ids are not unique or out of range, whose names repeat, whose parents
are unknown or cyclic, or whose stated slot counts differ from the composed ones, and slot lists
that name an unknown class or give a class's slots twice. With --snapshot FILE it also refuses
any change of a selector value or of a class's slot count against the checked-in snapshot
(selector values are byte offsets that stored selectors and every method table depend on);
--write-snapshot FILE rewrites that snapshot, for a change that is meant. Overrides are checked
against their selector's signature by the C++ compiler (ClassBuilder::method).
"""
import re
import shlex
import sys
from pathlib import Path

CLASS_COUNT = 259
WIDTHS = {'C': 1, 'c': 1, '.': 1, '$': 1, 'S': 2, 's': 2, '^': 2, '!': 2, ':': 2,
          'L': 4, 'l': 4, 'f': 4, '*': 4, '@': 4, '%': 4, '#': 4, ';': 4, '>': 4,
          'd': 8, '+': 28}
IDENT = re.compile(r'^[A-Za-z_][A-Za-z0-9_]*$')


class Fail(Exception):
    pass


def layout_width(text, where):
    total = 0
    for ch in text:
        if ch not in WIDTHS:
            raise Fail(f'{where}: unknown layout code {ch!r}')
        total += WIDTHS[ch]
    return total


def parse_slot(line, current, where):
    words = line.split(None, 1)
    if words[0] != 'slot' or current is None or len(words) < 2:
        raise Fail(f'{where}: expected a slot line under a class')
    rest = words[1].strip()
    side = 'instance'
    if rest.startswith('class '):
        side, rest = 'class', rest[6:].strip()
    name, _, signature = rest.partition(' ')
    signature = signature.strip()
    if not IDENT.match(name) or not re.match(r'^.+\(.*\)$', signature):
        raise Fail(f'{where}: a slot needs a name and a signature R(ARGS...)')
    if any(s['name'] == name for s in current['slots']):
        raise Fail(f'{where}: slot {name} introduced twice')
    current['slots'].append({'name': name, 'sig': signature, 'side': side})


def parse(path):
    classes = {}
    current = None
    for number, raw in enumerate(Path(path).read_text().splitlines(), 1):
        where = f'{path}:{number}'
        line = raw.rstrip()
        if raw.lstrip().startswith('#') or not line.strip():
            continue
        if line.startswith((' ', '\t')):
            parse_slot(line, current, where)
            continue
        words = shlex.split(line, comments=False)
        cid = int(words[0])
        if cid in classes:
            raise Fail(f'{where}: class id {cid} listed twice')
        if not 0 <= cid < CLASS_COUNT:
            raise Fail(f'{where}: class id {cid} is not below {CLASS_COUNT}')
        if words[1] == '-reserved-':
            classes[cid] = None
            current = None
            continue
        name, parent = words[1], words[2]
        if not IDENT.match(name):
            raise Fail(f'{where}: bad class name {name!r}')
        attrs = {}
        for word in words[3:]:
            key, eq, value = word.partition('=')
            if not eq or key not in ('base', 'elem', 'format', 'indexed', 'slots', 'lib', 'init'):
                raise Fail(f'{where}: unknown attribute {word!r}')
            attrs[key] = value
        for key in ('format', 'indexed'):
            if key in attrs:
                layout_width(attrs[key], where)
        current = {'id': cid, 'name': name, 'parent': parent, 'attrs': attrs, 'slots': [],
                   'where': where}
        classes[cid] = current
    missing = [i for i in range(CLASS_COUNT) if i not in classes]
    if missing:
        raise Fail(f'class ids missing from the list: {missing}')
    return classes


def parse_slot_list(path, classes):
    """Adds the slots of one library's list to its classes: a class's name on a line of its
    own, then its slot lines, in slot order."""
    by_name = {c['name']: c for c in classes.values() if c is not None}
    library = Path(path).parent.name
    uses = []
    records = {'includes': [], 'structs': []}
    current = None
    for number, raw in enumerate(Path(path).read_text().splitlines(), 1):
        where = f'{path}:{number}'
        line = raw.rstrip()
        if raw.lstrip().startswith('#') or not line.strip():
            continue
        if line.startswith((' ', '\t')):
            parse_slot(line, current, where)
            continue
        if line.startswith('uses '):
            if current is not None or uses:
                raise Fail(f'{where}: one uses line, before the first class')
            uses = line.split()[1:]
            if not all(IDENT.match(u) for u in uses):
                raise Fail(f'{where}: a uses line names libraries')
            continue
        if line.startswith(('include ', 'struct ')):
            if current is not None:
                raise Fail(f'{where}: include and struct lines come before the first class')
            word, rest = line.split(None, 1)
            if word == 'include':
                if not re.match(r'^"[A-Za-z0-9_/.]+\.h"$', rest.strip()):
                    raise Fail(f'{where}: an include line names a header in quotes')
                records['includes'].append(rest.strip())
            else:
                names = rest.split()
                if not all(IDENT.match(n) for n in names):
                    raise Fail(f'{where}: a struct line names record types')
                records['structs'] += names
            continue
        name = line.strip()
        if name not in by_name:
            raise Fail(f'{where}: unknown class {name!r}')
        current = by_name[name]
        if current['slots'] or current.get('slot_list'):
            raise Fail(f"{where}: the slots of {name} are already given ({current.get('slot_list', 'classlist')})")
        current['slot_list'] = where
        current['slot_library'] = library
    return library, uses, records


def snapshot_lines(classes):
    lines = []
    for i in range(CLASS_COUNT):
        c = classes[i]
        if c is None:
            continue
        lines.append(f"{c['name']} slots={c['total_slots']}")
        for n, s in enumerate(c['slots']):
            lines.append(f"{c['name']}::{s['name']} {(c['first_slot'] + n) * 4}")
    return lines


def check_snapshot(path, classes):
    want = [l for l in Path(path).read_text().splitlines() if l and not l.startswith('#')]
    have = snapshot_lines(classes)
    if want != have:
        changed = sorted(set(want) ^ set(have))[:6]
        raise Fail(f'selector values or slot counts differ from {path}: {changed} '
                   '(write a new snapshot with --write-snapshot only when the change is meant)')


def resolve(classes):
    by_name = {}
    for c in classes.values():
        if c is None:
            continue
        if c['name'] in by_name:
            raise Fail(f"{c['where']}: class name {c['name']} used twice")
        by_name[c['name']] = c
    for c in by_name.values():
        if c['parent'] == '-':
            c['parent_id'] = -1
        elif c['parent'] in by_name:
            c['parent_id'] = by_name[c['parent']]['id']
        else:
            raise Fail(f"{c['where']}: unknown parent {c['parent']}")

    done = {}

    def finish(c, trail=()):
        if c['id'] in done:
            return c
        if c['id'] in trail:
            raise Fail(f"{c['where']}: parent chain of {c['name']} loops")
        a = c['attrs']
        if c['parent_id'] < 0:
            parent = None
            base, elem, first = 2, 0, 0
        else:
            parent = finish(classes[c['parent_id']], trail + (c['id'],))
            base, elem, first = parent['base'], parent['elem'], parent['total_slots']
        own_format = a.get('format', '')
        own_indexed = a.get('indexed', '')
        c['base'] = int(a['base']) if 'base' in a else base + layout_width(own_format, c['where'])
        c['elem'] = int(a['elem']) if 'elem' in a else elem + layout_width(own_indexed, c['where'])
        c['format_text'] = (parent['format_text'] if parent and parent['id'] > 1 else '') + own_format
        c['indexed_text'] = (parent['indexed_text'] if parent and parent['id'] > 1 else '') + own_indexed
        for key in ('format_text', 'indexed_text'):
            if len(c[key]) > 31:
                raise Fail(f"{c['where']}: the composed layout of {c['name']} is longer than 31 codes")
        c['first_slot'] = first
        c['total_slots'] = first + len(c['slots'])
        if 'slots' in a and int(a['slots']) != c['total_slots']:
            raise Fail(f"{c['where']}: {c['name']} states {a['slots']} slots but composes "
                       f"{c['total_slots']}")
        done[c['id']] = c
        return c

    for c in by_name.values():
        finish(c)
    return by_name


def c_string(text):
    return 'nullptr' if text is None else '"' + text.replace('\\', '\\\\').replace('"', '\\"') + '"'


def generate(classes, by_name, libraries, record_types, out):
    rt = out / 'runtime'
    rt.mkdir(parents=True, exist_ok=True)
    ordered = [classes[i] for i in range(CLASS_COUNT)]

    ids = ['// Generated from runtime/classlist.txt and the slot lists by buildtools/genclasses.py. Do not edit.',
           '#pragma once', '#include "runtime/core/types.h"', '',
           f'inline constexpr int32_t kClassCount = {CLASS_COUNT};', '', 'namespace cls {']
    for c in ordered:
        if c is not None:
            ids.append(f"inline constexpr ClassId {c['name']}{{{c['id']}}};")
    ids += ['}  // namespace cls', '']

    headers = {}
    for library, uses in libraries.items():
        lines = ['// Generated from runtime/classlist.txt and the slot lists by buildtools/genclasses.py. Do not edit.',
                 '#pragma once', '#include "runtime/core/selector.h"']
        lines += [f'#include "{u}/selectors.h"' for u in uses]
        records = record_types.get(library, {'includes': [], 'structs': []})
        lines += [f'#include {header}' for header in records['includes']]
        lines.append('')
        if records['structs']:
            lines += [f'struct {name};' for name in records['structs']] + ['']
        for c in ordered:
            if c is None or not c['slots'] or c.get('slot_library', 'runtime') != library:
                continue
            lines.append(f"namespace sel::{c['name']} {{")
            for n, s in enumerate(c['slots']):
                value = (c['first_slot'] + n) * 4
                kind = 'ClassSelector' if s['side'] == 'class' else 'Selector'
                lines.append(f"inline constexpr {kind}<{s['sig']}> {s['name']}{{{value}}};")
            lines.append(f"}}  // namespace sel::{c['name']}")
        lines.append('')
        headers[library] = lines

    table = ['// Generated from runtime/classlist.txt and the slot lists by buildtools/genclasses.py. Do not edit.',
             '#include "runtime/core/classsystem.h"']
    table += [f'#include "{library}/selectors.h"' for library in sorted(libraries)]
    table += ['', 'namespace {']
    for c in ordered:
        if c is None or not c['slots']:
            continue
        table.append(f"const SlotStubs kSlots_{c['name']}[] = {{")
        for s in c['slots']:
            table.append(f"    stubsFor(sel::{c['name']}::{s['name']}),")
        table.append('};')
    table += ['}  // namespace', '', 'const ClassInfo gClassInfo[kClassCount] = {']
    for i, c in enumerate(ordered):
        if c is None:
            table.append(f'    {{}},  // {i} reserved')
            continue
        a = c['attrs']
        slots = f"kSlots_{c['name']}" if c['slots'] else 'nullptr'
        table.append(
            f"    {{{c_string(c['name'])}, {c['parent_id']}, {c['base']}, {c['elem']}, "
            f"{c_string(a.get('format'))}, {c_string(a.get('indexed'))}, {c['first_slot']}, "
            f"{len(c['slots'])}, {slots}}},  // {i}")
    table += ['};', '']

    reg = ['// Generated from runtime/classlist.txt and the slot lists by buildtools/genclasses.py. Do not edit.',
           '#include "runtime/core/classsystem.h"', '']
    with_lib = [c for c in ordered if c is not None and 'lib' in c['attrs']]
    inits = [c for c in ordered if c is not None and 'init' in c['attrs']]
    for c in with_lib:
        reg.append(f"void registerClass_{c['name']}(ClassBuilder& builder);")
    def init_name(c):
        return c['attrs']['init'].lstrip('~')

    for c in inits:
        if c['attrs']['init'].startswith('~'):
            reg.append(f"void {init_name(c)}(SelectorValue, ClassId) {{}}  // not built yet")
        else:
            reg.append(f"void {init_name(c)}(SelectorValue, ClassId);")
    reg += ['', 'void registerAllClasses() {', '    beginClassRegistration();']
    for c in with_lib:
        reg.append(f"    {{ ClassBuilder builder(cls::{c['name']}); registerClass_{c['name']}(builder); }}")
    # Initialisers: the pools first, then the layout caches, then ascending class id.
    first = [c for c in inits if c['id'] in (0, 1)]
    rest = [c for c in inits if c['id'] not in (0, 1)]
    for c in first + rest:
        reg.append(f"    registerClassInitializer(cls::{c['name']}, &{init_name(c)}, \"{init_name(c)}\");")
    reg += ['    endClassRegistration();', '}', '']

    def write(path, lines):
        text = '\n'.join(lines)
        if not path.exists() or path.read_text() != text:
            path.write_text(text)

    write(rt / 'classids.h', ids)
    for library, lines in headers.items():
        (out / library).mkdir(parents=True, exist_ok=True)
        write(out / library / 'selectors.h', lines)
    write(out / 'classtable.cpp', table)
    write(out / 'classregistry.cpp', reg)


def main():
    args = sys.argv[1:]
    slot_lists, snapshot, write_snapshot, plain = [], None, None, []
    while args:
        arg = args.pop(0)
        if arg in ('--slots', '--snapshot', '--write-snapshot') and args:
            value = args.pop(0)
            if arg == '--slots':
                slot_lists.append(value)
            elif arg == '--snapshot':
                snapshot = value
            else:
                write_snapshot = value
        else:
            plain.append(arg)
    if len(plain) != 2:
        print('usage: genclasses.py CLASSLIST OUTDIR [--slots LIST]... [--snapshot FILE] '
              '[--write-snapshot FILE]', file=sys.stderr)
        return 2
    try:
        classes = parse(plain[0])
        libraries = {'runtime': []}
        record_types = {}
        for path in slot_lists:
            library, uses, records = parse_slot_list(path, classes)
            record_types[library] = records
            if library in libraries and library != 'runtime':
                raise Fail(f'{path}: a second slot list for {library}')
            libraries[library] = uses
        for library, uses in libraries.items():
            for used in uses:
                if used not in libraries:
                    raise Fail(f'{library}/slots.txt uses {used}, which has no slot list')
            if library == 'runtime' and uses:
                raise Fail('runtime/slots.txt uses no other library')

        def below(library, trail):
            if library in trail:
                raise Fail(f"the uses lines loop: {' -> '.join(trail + (library,))}")
            for used in libraries[library]:
                below(used, trail + (library,))

        for library in libraries:
            below(library, ())
        by_name = resolve(classes)
        for name, count in (('Object', 37), ('Atom', 61)):
            if by_name[name]['total_slots'] != count:
                raise Fail(f'{name} must have {count} slots')
        if write_snapshot:
            Path(write_snapshot).write_text(
                '# Selector values and slot counts, checked by buildtools/genclasses.py.\n' +
                '\n'.join(snapshot_lines(classes)) + '\n')
        elif snapshot:
            check_snapshot(snapshot, classes)
        generate(classes, by_name, libraries, record_types, Path(plain[1]))
    except Fail as error:
        print(f'genclasses: {error}', file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
