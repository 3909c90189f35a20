#!/usr/bin/python3
"""The tag-name generator: names from the string list, and what it refuses."""
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

GENERATOR = Path(__file__).resolve().parents[2] / 'buildtools' / 'gentags.py'


def run(items):
    text = "strings 'STR#' 3 \"Other\" {\n    \"Ignored\"\n}\nstrings 'STR#' 17474 \"Tag names\" {\n"
    text += ''.join(f'    {item}\n' for item in items) + '}\n'
    with tempfile.TemporaryDirectory() as folder:
        source = Path(folder) / 'tagnames.rtext'
        source.write_text(text)
        result = subprocess.run([sys.executable, str(GENERATOR), str(source), folder],
                                capture_output=True, text=True)
        header = Path(folder) / 'runtime' / 'tags.h'
        return result.returncode, result.stderr + (header.read_text() if result.returncode == 0 else '')


class TagNames(unittest.TestCase):
    def test_names_numbers_and_count(self):
        code, out = run(['"Ascent"                # 0', '# a comment', '".notdef"   # 1', '"Outline"'])
        self.assertEqual(code, 0, out)
        for line in ('Ascent = 0;', 'Notdef = 1;', 'Outline = 2;', 'Count = 3;'):
            self.assertIn(f'inline constexpr int32_t {line}', out)
        self.assertNotIn('Ignored', out)

    def test_refusals(self):
        cases = {
            'not an identifier': ['"Two words"'],
            'a name twice': ['"Ascent"', '"Ascent"'],
            'the count name taken': ['"Count"'],
            'a comment off by one': ['"Ascent" # 0', '"Descent" # 2'],
        }
        for name, items in cases.items():
            with self.subTest(name):
                code, err = run(items)
                self.assertNotEqual(code, 0)
                self.assertIn('gentags:', err)


if __name__ == '__main__':
    unittest.main()
