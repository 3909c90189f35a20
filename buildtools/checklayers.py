#!/usr/bin/env python3
"""Checks the include structure of the layered libraries.

Within geometry/ the layers are math <- paths <- editing, within runtime/ core <- containers <- io,
within outlineops/ engine <- fitting <- operations,
within hinting/ model <- editing <- truetype:
a source may include headers of its own layer and of lower ones only. Within each layer no two
modules (a header with its source) may include each other, directly or through others.

The toolbox layer platform/ stands on floors, base <- drawing <- interaction <- hosts: a source
may include headers of its own floor and of lower ones only (modules of one floor may include
each other).

Between libraries (the folders with a CMakeLists.txt calling fontdesk_library): a source may
include headers of its own library and of the libraries it links, directly or through them, only;
so a source sees only its own library's generated selectors (LIB/selectors.h) and those below.
A slot list's uses line may name only libraries its library links.

Within every library the folders stand on each other without a loop: no folder includes the
headers of another folder that includes its own, directly or through others. The sources directly
in a library's folder are outside this check: they may put together what its folders define.

Usage: checklayers.py SOURCE_ROOT. Prints each fault and exits 1 when there is one."""
import re
import sys
from pathlib import Path

LAYERS = {
    'geometry': ['math', 'paths', 'editing'],
    'runtime': ['core', 'containers', 'io'],
    'outlineops': ['engine', 'fitting', 'operations'],
    'hinting': ['model', 'editing', 'truetype'],
}
PLATFORM_FLOORS = ['base', 'drawing', 'interaction', 'hosts']
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
LIBRARY = re.compile(r'fontdesk_library\(\s*(\w+)((?:\s+\w+)*)\s*\)')


def libraries_of(root):
    """Each library folder with the libraries it links, directly or through others."""
    direct = {}
    for cmake in sorted(root.glob('*/CMakeLists.txt')):
        match = LIBRARY.search(cmake.read_text())
        if match and match.group(1) == cmake.parent.name:
            words = match.group(2).split()
            direct[match.group(1)] = words[words.index('LIBS') + 1:] if 'LIBS' in words else []

    def below(library, trail=()):
        found = set()
        for used in direct.get(library, ()):
            if used not in trail:
                found |= {used} | below(used, trail + (library,))
        return found

    return {library: below(library) for library in direct}


def library_faults(root):
    faults = []
    linked = libraries_of(root)
    for library, below in sorted(linked.items()):
        visible = below | {library}
        for source in sorted((root / library).rglob('*')):
            if source.suffix not in ('.h', '.cpp'):
                continue
            for target in INCLUDE.findall(source.read_text()):
                top = target.split('/', 1)[0]
                if '/' in target and top in linked and top not in visible:
                    faults.append(f'{source.relative_to(root).as_posix()}: includes {target} '
                                  f'of {top}, which {library} does not link')
        slots = root / library / 'slots.txt'
        if slots.exists():
            for line in slots.read_text().splitlines():
                if line.startswith('uses '):
                    for used in line.split()[1:]:
                        if used not in below:
                            faults.append(f'{library}/slots.txt: uses {used}, which {library} '
                                          'does not link')
    return faults


def folder_faults(root, libraries):
    """Loops among the folders of each library."""
    faults = []
    for library in sorted(libraries):
        edges = {}  # folder -> {folder it includes: the first include that shows it}
        for source in sorted((root / library).rglob('*')):
            if source.suffix not in ('.h', '.cpp'):
                continue
            parts = source.relative_to(root / library).parts
            if len(parts) < 2:
                continue
            name = source.relative_to(root).as_posix()
            for target in INCLUDE.findall(source.read_text()):
                there = target.split('/')
                if there[0] == library and len(there) > 2 and there[1] != parts[0]:
                    edges.setdefault(parts[0], {}).setdefault(there[1], f'{name} includes {target}')

        state = {}
        stack = []

        def visit(folder):
            state[folder] = 'open'
            stack.append(folder)
            for other in sorted(edges.get(folder, {})):
                if state.get(other) == 'open':
                    loop = stack[stack.index(other):] + [other]
                    shown = '; '.join(edges[a][b] for a, b in zip(loop, loop[1:]))
                    faults.append(f'folder loop in {library}: {" -> ".join(loop)} ({shown})')
                elif other not in state:
                    visit(other)
            stack.pop()
            state[folder] = 'done'

        for folder in sorted(edges):
            if folder not in state:
                visit(folder)
    return faults


def platform_faults(root):
    """Includes of a higher floor of the toolbox layer, and platform sources outside the floors."""
    faults = []
    for source in sorted((root / 'platform').rglob('*')):
        if source.suffix not in ('.h', '.cpp'):
            continue
        name = source.relative_to(root).as_posix()
        parts = source.relative_to(root / 'platform').parts
        if len(parts) < 2 or parts[0] not in PLATFORM_FLOORS:
            faults.append(f'{name}: outside the floors of platform/ ({", ".join(PLATFORM_FLOORS)})')
            continue
        here = PLATFORM_FLOORS.index(parts[0])
        for target in INCLUDE.findall(source.read_text()):
            there = target.split('/')
            if there[0] != 'platform':
                continue
            if len(there) < 3 or there[1] not in PLATFORM_FLOORS:
                faults.append(f'{name}: includes {target}, outside the floors of platform/')
            elif PLATFORM_FLOORS.index(there[1]) > here:
                faults.append(f'{name}: includes {target} of a higher floor')
    return faults


def layer_of(path):
    parts = Path(path).parts
    if len(parts) >= 3 and parts[0] in LAYERS and parts[1] in LAYERS[parts[0]]:
        return parts[0], LAYERS[parts[0]].index(parts[1])
    return None


def main(root):
    root = Path(root)
    faults = library_faults(root)
    faults += folder_faults(root, libraries_of(root))
    faults += platform_faults(root)
    edges = {}  # module -> modules of the same layer it includes
    for library in LAYERS:
        for source in sorted((root / library).rglob('*')):
            if source.suffix not in ('.h', '.cpp'):
                continue
            name = source.relative_to(root).as_posix()
            here = layer_of(name)
            if here is None:
                continue
            module = name.rsplit('.', 1)[0]
            for target in INCLUDE.findall(source.read_text()):
                there = layer_of(target)
                if there is None or there[0] != here[0]:
                    continue
                if there[1] > here[1]:
                    faults.append(f'{name}: includes {target} of a higher layer')
                elif there[1] == here[1]:
                    other = target.rsplit('.', 1)[0]
                    if other != module:
                        edges.setdefault(module, set()).add(other)

    # Cycles among the modules of one layer.
    state = {}
    stack = []

    def visit(module):
        state[module] = 'open'
        stack.append(module)
        for other in sorted(edges.get(module, ())):
            if state.get(other) == 'open':
                loop = ' -> '.join(stack[stack.index(other):])
                faults.append(f'include loop: {loop} -> {other}')
            elif other not in state:
                visit(other)
        stack.pop()
        state[module] = 'done'

    for module in sorted(edges):
        if module not in state:
            visit(module)

    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else '.'))
