#!/usr/bin/python3
"""The program's command line, as a person or a script meets it: --help and --version, reports
of every file named with each failure said on standard error under the file's name, nothing but
the report on standard output, --full in the font's own units, the exit statuses, screenshots that
cannot be written, no display, and hostile paths (a folder, a FIFO, a device, an unreadable file, a
name that is not UTF-8, a 4,000-byte name, 1,000 files at once), none of which may hang.

Usage: commandline_test.py PROGRAM SOURCE_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

PROGRAM = SOURCE = None


def run(*arguments, env=None, timeout=120, cwd=None):
    environment = dict(os.environ)
    environment.pop("FONTDESK_TRACE", None)
    environment.update(env or {})
    return subprocess.run([PROGRAM, *arguments], capture_output=True, timeout=timeout, env=environment, cwd=cwd)


def font():
    return os.path.join(SOURCE, "fuzz", "corpus", "ttimport", "DejaVuSans-subset.ttf")


class Options(unittest.TestCase):
    def test_help_lists_every_option_and_the_exit_statuses(self):
        for flag in ("--help", "-h"):
            done = run(flag)
            self.assertEqual(done.returncode, 0)
            self.assertEqual(done.stderr, b"")
            text = done.stdout.decode()
            for option in ("--help", "--version", "--report", "--full", "--headless", "--script", "--shot", "--screen"):
                self.assertIn(option, text)
            self.assertIn("0 done, 1 a file could not be read", text)
            self.assertIn("2 the command line could not be understood", text)

    def test_version(self):
        done = run("--version")
        self.assertEqual(done.returncode, 0)
        self.assertRegex(done.stdout.decode(), r"^fontdesk \d+\.\d+\.\d+\n$")

    def test_usage_errors_end_with_status_2_on_standard_error(self):
        cases = {
            "unknown option": (["--frobnicate"], "unknown option '--frobnicate'"),
            "value missing": (["--script"], "option '--script' needs a value"),
            "value given to a flag": (["--report=x"], "option '--report' takes no value"),
            "bad screen": (["--screen", "10x10"], "the screen size '10x10'"),
            "headless without script": (["--headless"], "--headless needs a --script"),
            "shot without headless": (["--shot", "x.png"], "--script and --shot belong to a --headless run"),
        }
        for name, (arguments, message) in cases.items():
            with self.subTest(name):
                done = run(*arguments)
                self.assertEqual(done.returncode, 2)
                self.assertEqual(done.stdout, b"")
                self.assertIn(message, done.stderr.decode())
                self.assertIn("Try 'fontdesk --help'", done.stderr.decode())


class Reports(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="fontdesk-cli-")

    def tearDown(self):
        for root, folders, _ in os.walk(self.folder):
            for name in folders:
                os.chmod(os.path.join(root, name), 0o755)
        shutil.rmtree(self.folder, ignore_errors=True)

    def copy(self, name):
        path = os.path.join(self.folder.encode(), name if isinstance(name, bytes) else name.encode())
        shutil.copy(font(), path)
        return path

    def test_every_file_is_reported_in_turn_and_failures_name_their_file(self):
        first, second = self.copy("a.ttf"), self.copy("b.ttf")
        missing = os.path.join(self.folder, "missing.pfb")
        done = run("--report", first, missing, second)
        self.assertEqual(done.returncode, 1)
        out = done.stdout.decode()
        self.assertEqual(out.count("file "), 2, out)
        self.assertLess(out.index(first.decode()), out.index(second.decode()))
        self.assertEqual(out.count("fonts 1\n"), 2, out)
        self.assertNotIn("fontdesk:", out)  # nothing but the reports
        self.assertEqual(done.stderr.decode(), f"fontdesk: {missing}: The file was not found. (-43)\n")
        self.assertEqual(run("--report", first, second).returncode, 0)

    def test_start_up_diagnostics_only_on_standard_error_under_the_trace(self):
        quiet = run("--report")
        self.assertEqual(quiet.returncode, 0)
        self.assertEqual(quiet.stdout.decode(), "new document\nfonts 1\nfont \"Untitled\" characters 0 bitmap fonts 0\n")
        self.assertEqual(quiet.stderr, b"")
        traced = run("--report", env={"FONTDESK_TRACE": "startup"})
        self.assertEqual(traced.stdout, quiet.stdout)
        self.assertIn("[startup] class initialisation done", traced.stderr.decode())

    def test_full_reports_in_the_fonts_own_units_with_point_kinds_as_words(self):
        done = run("--full", font())
        self.assertEqual(done.returncode, 0, done.stderr)
        lines = done.stdout.decode().splitlines()
        self.assertIn("units per em 2048", lines)
        # DejaVu Sans's B is 1405 units wide in its own 2048-unit em.
        self.assertIn("character 66 width 1405", lines)
        points = [line.split() for line in lines if line.startswith("   ")]
        self.assertTrue(points)
        kinds = {p[2] for p in points}
        self.assertLessEqual(kinds, {"corner", "curve", "tangent", "off-curve", "off-curve-quadratic",
                                     "straight-control", "jump-control"})
        self.assertIn("corner", kinds)
        for p in points:
            for number in p[:2]:
                self.assertRegex(number, r"^-?\d+(\.\d\d)?$")

    def test_hostile_paths_each_get_their_own_message(self):
        folder = os.path.join(self.folder, "a folder")
        os.mkdir(folder)
        fifo = os.path.join(self.folder, "fifo.pfb")
        os.mkfifo(fifo)
        unreadable = self.copy("locked.ttf").decode()
        os.chmod(unreadable, 0)
        odd = self.copy(b"odd-\xff\xfe.ttf")
        long_name = os.path.join(self.folder, "n" * 4000 + ".pfb")
        cases = [
            (folder, "The name is a folder's, not a file's. (12150)"),
            (fifo, "The name is a device's, a pipe's or a socket's, not a file's. (12151)"),
            ("/dev/null", "The name is a device's, a pipe's or a socket's, not a file's. (12151)"),
            (long_name, "The name is longer than the system allows. (12152)"),
            (os.path.join(self.folder, "no such folder", "x.ttf"), "The file was not found. (-43)"),
        ]
        if os.geteuid() != 0:  # the superuser reads it anyway
            cases.append((unreadable, "The file may not be opened or changed. (-54)"))
        for path, message in cases:
            with self.subTest(path[:80]):
                done = run("--report", path, timeout=30)
                self.assertEqual(done.returncode, 1)
                self.assertEqual(done.stdout, b"")
                self.assertEqual(done.stderr.decode(), f"fontdesk: {path}: {message}\n")
        # A name that is not UTF-8 is read like any other and shown with its odd bytes escaped.
        done = run("--report", odd, timeout=30)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("odd-\\xFF\\xFE.ttf", done.stdout.decode())

    def test_a_thousand_files_at_once(self):
        names = [self.copy(f"f{i}.ttf") for i in range(1000)]
        done = run("--report", *names, timeout=600)
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        self.assertEqual(done.stdout.decode().count("\nfonts 1\n") + done.stdout.decode().startswith("fonts 1"), 1000)


class Sessions(unittest.TestCase):
    def test_a_screenshot_that_cannot_be_written_fails_the_run(self):
        with tempfile.TemporaryDirectory() as folder:
            script = os.path.join(folder, "s.script")
            with open(script, "w") as f:
                f.write("wait 2\n")
            shot = os.path.join(folder, "no such folder", "shot.png")
            done = run("--headless", "--script", script, "--shot", shot, timeout=60)
            self.assertEqual(done.returncode, 1)
            self.assertIn(f"fontdesk: the screenshot {shot} could not be written: No such file or directory",
                          done.stderr.decode())
            good = os.path.join(folder, "shot.png")
            done = run("--headless", f"--script={script}", f"--shot={good}", timeout=60)
            self.assertEqual(done.returncode, 0, done.stderr)
            with open(good, "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

    def test_without_a_display_it_says_what_to_do(self):
        with tempfile.TemporaryDirectory() as runtime:  # its own hand-over socket: no other run answers
            done = run(env={"DISPLAY": "", "WAYLAND_DISPLAY": "", "SDL_VIDEODRIVER": "", "XDG_RUNTIME_DIR": runtime},
                       timeout=60)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stdout, b"")
        self.assertEqual(done.stderr.decode(),
                         "fontdesk: no display to open a window on (set DISPLAY, or use --headless or --report)\n")


if __name__ == "__main__":
    PROGRAM, SOURCE = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1])
