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


def run(text):
    with tempfile.TemporaryDirectory() as folder:
        source = Path(folder) / 'classlist.txt'
        source.write_text(text)
        result = subprocess.run([sys.executable, str(GENERATOR), str(source), folder],
                                capture_output=True, text=True)
        return result.returncode, result.stderr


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


if __name__ == '__main__':
    unittest.main()
