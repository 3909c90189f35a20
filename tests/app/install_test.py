#!/usr/bin/python3
"""The installed program: `cmake --install` into a scratch prefix puts the program in bin, its
resource file and encodings in share/fontdesk, a desktop entry and an icon; the installed program
reports a font from another folder, and a copy without its resources says where it looked.

Usage: install_test.py BUILD_DIR SOURCE_DIR
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

BUILD = SOURCE = None


class Install(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.mkdtemp(prefix="fontdesk-prefix-")
        done = subprocess.run(["cmake", "--install", BUILD, "--prefix", cls.prefix], capture_output=True, text=True,
                              timeout=300)
        assert done.returncode == 0, done.stderr

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix, ignore_errors=True)

    def environment(self, **more):
        env = {k: v for k, v in os.environ.items() if k not in ("FONTDESK_RESOURCES", "FONTDESK_TRACE")}
        env.update(more)
        return env

    def test_the_files_are_where_a_desktop_looks(self):
        for path in ("bin/fontdesk", "share/fontdesk/VRNPORT.RSR", "share/fontdesk/Encodings.txt",
                     "share/applications/fontdesk.desktop", "share/icons/hicolor/64x64/apps/fontdesk.png"):
            self.assertTrue(os.path.isfile(os.path.join(self.prefix, path)), path)
        with open(os.path.join(self.prefix, "share/applications/fontdesk.desktop")) as f:
            entry = dict(line.split("=", 1) for line in f.read().splitlines() if "=" in line)
        self.assertEqual(entry["Exec"], "fontdesk %F")
        self.assertEqual(entry["Icon"], "fontdesk")
        self.assertIn("font/ttf;", entry["MimeType"])
        self.assertIn("application/x-font-type1;", entry["MimeType"])
        with open(os.path.join(self.prefix, "share/icons/hicolor/64x64/apps/fontdesk.png"), "rb") as f:
            head = f.read(24)
        self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual(struct.unpack(">II", head[16:24]), (64, 64))

    def test_the_installed_program_reports_a_font_from_another_folder(self):
        with tempfile.TemporaryDirectory() as elsewhere:
            font = os.path.join(elsewhere, "Sans.ttf")
            shutil.copy(os.path.join(SOURCE, "fuzz", "corpus", "ttimport", "DejaVuSans-subset.ttf"), font)
            done = subprocess.run([os.path.join(self.prefix, "bin", "fontdesk"), "--report", "Sans.ttf"],
                                  cwd=elsewhere, capture_output=True, text=True, timeout=60, env=self.environment())
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertTrue(done.stdout.startswith("file Sans.ttf\nfonts 1\n"), done.stdout)

    def test_without_its_resources_it_names_the_places_it_looked(self):
        with tempfile.TemporaryDirectory() as alone:
            program = os.path.join(alone, "bin", "fontdesk")
            os.mkdir(os.path.dirname(program))
            shutil.copy(os.path.join(self.prefix, "bin", "fontdesk"), program)
            done = subprocess.run([program, "--report"], capture_output=True, text=True, timeout=60,
                                  env=self.environment())
            self.assertEqual(done.returncode, 1)
            self.assertEqual(done.stderr,
                             "fontdesk: the program's resource file VRNPORT.RSR is in none of the places looked in:\n"
                             f"  {alone}/bin/VRNPORT.RSR\n  {alone}/share/fontdesk/VRNPORT.RSR\n"
                             "  (FONTDESK_RESOURCES, not set)\n")
            named = os.path.join(self.prefix, "share", "fontdesk", "VRNPORT.RSR")
            done = subprocess.run([program, "--report"], capture_output=True, text=True, timeout=60,
                                  env=self.environment(FONTDESK_RESOURCES=named))
            self.assertEqual(done.returncode, 0, done.stderr)


if __name__ == "__main__":
    BUILD, SOURCE = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1])
