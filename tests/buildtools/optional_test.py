#!/usr/bin/python3
"""Configuring without the tests' and benchmarks' libraries: the program's build is configured
with a message naming what is missing, the tests and benchmarks are left out, and asking for the
tests by name fails with the same names. (CMAKE_DISABLE_FIND_PACKAGE_ stands in for a machine
without GoogleTest and Google Benchmark.)

Usage: optional_test.py SOURCE_DIR
"""
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SOURCE = None
WITHOUT = ["-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON", "-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON"]


def configure(folder, *options):
    return subprocess.run(["cmake", "-S", SOURCE, "-B", folder, "-G", "Ninja", *options], capture_output=True,
                          text=True, timeout=500)


class Optional(unittest.TestCase):
    def test_the_program_configures_without_the_test_libraries(self):
        with tempfile.TemporaryDirectory() as folder:
            done = configure(folder, *WITHOUT)
            self.assertEqual(done.returncode, 0, done.stderr)
            said = " ".join(done.stderr.split())
            self.assertIn("fontdesk: the tests are not built, for want of GoogleTest (libgtest-dev", said)
            self.assertIn("fontdesk: the benchmarks are not built, for want of Google Benchmark", said)
            rules = (Path(folder) / "build.ninja").read_text()
            self.assertIn("app/fontdesk", rules)
            self.assertNotIn("test_platform", rules)
            self.assertNotIn("bench_", rules)

    def test_asking_for_the_tests_without_their_library_fails_saying_why(self):
        with tempfile.TemporaryDirectory() as folder:
            done = configure(folder, *WITHOUT, "-DFONTDESK_TESTS=ON", "-DFONTDESK_BENCH=OFF")
            self.assertNotEqual(done.returncode, 0)
            said = " ".join(done.stderr.split())  # CMake wraps an error's lines
            self.assertIn("FONTDESK_TESTS=ON, but the tests need what is not installed: GoogleTest", said)


if __name__ == "__main__":
    SOURCE = sys.argv[1]
    unittest.main(argv=sys.argv[:1])
