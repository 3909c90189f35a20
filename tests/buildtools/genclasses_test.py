"""The class-table generator refuses inconsistent class lists."""
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

GENERATOR = Path(__file__).resolve().parents[2] / 'buildtools' / 'genclasses.py'
COUNT = 259


def class_list(extra_lines, replace=None):
    lines = ['0 Object - base=2 elem=0 slots=37 lib=runtime']
    lines += [f'    slot S{i} void()' for i in range(37)]
    lines += ['1 Atom Object format="!" slots=61']
    lines += [f'    slot A{i} int32_t(int32_t)' for i in range(24)]
    body = {0: None, 1: None}
    for i in range(2, COUNT):
        body[i] = f'{i} -reserved-'
    for key, text in (replace or {}).items():
        body[key] = text
    for i in range(2, COUNT):
        if body[i] is not None:
            lines.append(body[i])
    return '\n'.join(lines + extra_lines) + '\n'


def run(text, slot_lists=(), snapshot=None):
    """Runs the generator over a class list, slot lists (texts) and a snapshot (a text, or a
    class list whose values it takes)."""
    with tempfile.TemporaryDirectory() as folder:
        source = Path(folder) / 'classlist.txt'
        source.write_text(text)
        args = [sys.executable, str(GENERATOR), str(source), folder]
        for n, slots in enumerate(slot_lists):
            path = Path(folder) / f'lib{n}' / 'slots.txt'
            path.parent.mkdir()
            path.write_text(slots)
            args += ['--slots', str(path)]
        if snapshot is not None:
            taken = Path(folder) / 'taken.txt'
            taken.write_text(snapshot)
            path = Path(folder) / 'selectors.snapshot'
            made = subprocess.run([sys.executable, str(GENERATOR), str(taken), folder + '/taken',
                                   '--write-snapshot', str(path)], capture_output=True, text=True)
            assert made.returncode == 0, made.stderr
            args += ['--snapshot', str(path)]
        result = subprocess.run(args, capture_output=True, text=True)
        headers = sorted(Path(folder).glob('*/selectors.h'))
        text = ''.join(f'== {h.parent.name}\n{h.read_text()}' for h in headers)
        return result.returncode, result.stderr + (text if result.returncode == 0 else '')


class Generator(unittest.TestCase):
    def test_a_consistent_list_generates(self):
        code, err = run(class_list([], {2: '2 Thing Atom format="ll"'}))
        self.assertEqual(code, 0, err)

    def test_refusals(self):
        cases = {
            'duplicate id': class_list(['2 Again Atom'], {2: '2 Thing Atom'}),
            'id out of range': class_list(['259 Beyond Atom']),
            'missing id': class_list([], {2: None}),
            'duplicate name': class_list([], {2: '2 Thing Atom', 3: '3 Thing Atom'}),
            'unknown parent': class_list([], {2: '2 Thing Nowhere'}),
            'parent cycle': class_list([], {2: '2 A B', 3: '3 B A'}),
            'slot count': class_list([], {2: '2 Thing Atom slots=62'}),
            'bad layout code': class_list([], {2: '2 Thing Atom format="lq"'}),
            'layout too long': class_list([], {2: '2 Thing Atom format="' + 'l' * 32 + '"'}),
            'bad slot': class_list(['    slot Broken'], {2: '2 Thing Atom'}),
        }
        for name, text in cases.items():
            with self.subTest(name):
                code, err = run(text)
                self.assertNotEqual(code, 0)
                self.assertIn('genclasses:', err)


    def test_slot_lists_and_the_snapshot(self):
        # Thing's slots from a library's list get the values they had in the class list.
        inline = class_list(['    slot Go void(ObjRef)', '    slot class Make ObjRef()'],
                            {258: '258 Thing Atom slots=63'})
        listed = class_list([], {258: '258 Thing Atom slots=63'})
        slots = 'Thing\n    slot Go void(ObjRef)\n    slot class Make ObjRef()\n'
        code, out = run(listed, [slots], snapshot=inline)
        self.assertEqual(code, 0, out)
        self.assertIn('inline constexpr Selector<void(ObjRef)> Go{244};', out)
        self.assertIn('inline constexpr ClassSelector<ObjRef()> Make{248};', out)
        moved = class_list([], {258: '258 Thing Atom slots=63'})
        cases = {
            'unknown class': (listed, ['Nobody\n    slot Go void()\n'], None),
            'slots given twice': (inline, [slots], None),
            'slot without a class': (listed, ['    slot Go void()\n'], None),
            'a value moved': (moved, ['Thing\n    slot Make ObjRef()\n    slot Go void(ObjRef)\n'],
                              inline),
            'a slot count changed': (class_list([], {258: '258 Thing Atom slots=64'}),
                                     [slots.replace('Make', 'Make').rstrip() + '\n    slot More void()\n'],
                                     inline),
        }
        for name, (text, lists, snapshot) in cases.items():
            with self.subTest(name):
                code, err = run(text, lists, snapshot)
                self.assertNotEqual(code, 0)
                self.assertIn('genclasses:', err)

    def test_one_header_per_library(self):
        # lib1 uses lib0: its header includes lib0's and holds its own slots only.
        text = class_list([], {257: '257 Low Atom slots=62', 258: '258 High Atom slots=62'})
        low = 'Low\n    slot Down void()\n'
        high = 'uses lib0\n\nHigh\n    slot Up void()\n'
        code, out = run(text, [low, high])
        self.assertEqual(code, 0, out)
        headers = dict(part.split('\n', 1) for part in out.split('== ')[1:])
        self.assertIn('Down{244}', headers['lib0'])
        self.assertNotIn('Up{', headers['lib0'])
        self.assertNotIn('#include "lib1/', headers['lib0'])
        self.assertIn('#include "lib0/selectors.h"', headers['lib1'])
        self.assertIn('Up{244}', headers['lib1'])
        self.assertNotIn('Down{', headers['lib1'])
        cases = {
            'uses an unknown library': [low, 'uses nowhere\n\nHigh\n    slot Up void()\n'],
            'uses lines loop': ['uses lib1\n\n' + low, high],
            'uses after a class': [low, 'High\n    slot Up void()\nuses lib0\n'],
        }
        for name, lists in cases.items():
            with self.subTest(name):
                code, err = run(text, lists)
                self.assertNotEqual(code, 0)
                self.assertIn('genclasses:', err)


if __name__ == '__main__':
    unittest.main()
