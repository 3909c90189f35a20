#!/usr/bin/python3
"""The include checker: a clean tree passes; wrong-way includes and folder loops fail."""
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

CHECKER = Path(__file__).resolve().parents[2] / 'buildtools' / 'checklayers.py'

# Two libraries, beta linking alpha, and geometry with its layers math <- paths.
BASE = {
    'alpha/CMakeLists.txt': 'fontdesk_library(alpha)\n',
    'alpha/low/a.h': '#pragma once\n',
    'beta/CMakeLists.txt': 'fontdesk_library(beta LIBS alpha)\n',
    'beta/model/m.h': '#include "alpha/low/a.h"\n',
    'beta/fonts/f.h': '#include "beta/model/m.h"\n',
    'beta/fonts/f.cpp': '#include "beta/fonts/f.h"\n#include "beta/model/m.h"\n',
    'beta/document/d.cpp': '#include "beta/fonts/f.h"\n#include "beta/model/m.h"\n',
    # The library's own top may include any of its folders.
    'beta/services.cpp': '#include "beta/document/d.h"\n#include "beta/fonts/f.h"\n',
    'geometry/CMakeLists.txt': 'fontdesk_library(geometry)\n',
    'geometry/math/v.h': '#pragma once\n',
    'geometry/paths/p.cpp': '#include "geometry/math/v.h"\n',
    # The toolbox layer's floors: drawing stands on base.
    'platform/base/t.h': '#pragma once\n',
    'platform/drawing/d.cpp': '#include "platform/base/t.h"\n#include "platform/drawing/d.h"\n',
}


def check(extra):
    with tempfile.TemporaryDirectory() as folder:
        for name, text in {**BASE, **extra}.items():
            path = Path(folder) / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        result = subprocess.run([sys.executable, str(CHECKER), folder], capture_output=True, text=True)
        return result.returncode, result.stdout


class CheckLayers(unittest.TestCase):
    def test_clean_tree_passes(self):
        self.assertEqual(check({}), (0, ''))

    def test_faults(self):
        cases = {
            'a library including one it does not link': (
                {'alpha/low/a.cpp': '#include "beta/model/m.h"\n'}, 'which alpha does not link'),
            'a lower layer including a higher one': (
                {'geometry/math/v.cpp': '#include "geometry/paths/p.h"\n'}, 'of a higher layer'),
            'two folders including each other': (
                {'beta/model/m.cpp': '#include "beta/fonts/f.h"\n'}, 'folder loop in beta: fonts -> model -> fonts'),
            'a loop through a third folder': (
                {'beta/model/m.cpp': '#include "beta/document/d.h"\n'},
                'folder loop in beta: document -> fonts -> model -> document'),
            'a toolbox floor including a higher one': (
                {'platform/base/t.cpp': '#include "platform/drawing/d.h"\n'}, 'of a higher floor'),
            'a toolbox source outside the floors': (
                {'platform/loose.cpp': '#include "platform/base/t.h"\n'}, 'outside the floors'),
        }
        for name, (extra, expected) in cases.items():
            with self.subTest(name):
                code, out = check(extra)
                self.assertEqual(code, 1, out)
                self.assertIn(expected, out)


if __name__ == '__main__':
    unittest.main()
