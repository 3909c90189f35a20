#!/usr/bin/python3
"""The test batcher: one unit from several test files, written where it is told even when the
folder is not there yet (only Ninja makes an output's folder before running its command)."""
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

BATCHER = Path(__file__).resolve().parents[2] / 'buildtools' / 'testbatch.py'


class TestBatch(unittest.TestCase):
    def test_writes_into_a_folder_nobody_made(self):
        with tempfile.TemporaryDirectory() as folder:
            first, second = Path(folder) / 'a_test.cpp', Path(folder) / 'b_test.cpp'
            first.write_text('#include <vector>\nint a = 1;\n')
            second.write_text('#include <vector>\n#include <string>\nint b = 2;\n')
            output = Path(folder) / 'build' / 'tests' / 'batches' / 'test_x_0.cpp'
            result = subprocess.run([sys.executable, str(BATCHER), str(output), str(first), str(second)],
                                    capture_output=True, text=True)
            self.assertEqual(result.returncode, 0, result.stderr)
            text = output.read_text()
            self.assertEqual(text.count('#include <vector>'), 1)
            for name in ('a_test', 'b_test'):
                self.assertIn(f'namespace test_file_{name} {{', text)

    def test_refuses_a_file_that_includes_a_source(self):
        with tempfile.TemporaryDirectory() as folder:
            source = Path(folder) / 'c_test.cpp'
            source.write_text('#include "target.cpp"\n')
            output = Path(folder) / 'out' / 'batch.cpp'
            result = subprocess.run([sys.executable, str(BATCHER), str(output), str(source)],
                                    capture_output=True, text=True)
            self.assertNotEqual(result.returncode, 0)
            self.assertIn('includes a source file', result.stderr)
            self.assertFalse(output.exists())


if __name__ == '__main__':
    unittest.main()
