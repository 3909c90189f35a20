#!/usr/bin/python3
"""scripts/run and scripts/lib.sh with stand-ins for dpkg-query and cmake: the package check is
made once for a build folder and list (a stamp beside the build), asked in one dpkg-query call,
and scripts/run installs only the program's lists and keeps the build's output off the program's
standard output."""
import os
import stat
import subprocess
import tempfile
import textwrap
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]


class Scripts(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.work = Path(self.folder.name)
        self.bin = self.work / "bin"
        self.bin.mkdir()
        self.calls = self.work / "calls"
        # dpkg-query answers every package installed; cmake builds a program that says who it is.
        self.tool("dpkg-query", f'echo "dpkg-query $*" >>{self.calls}\n'
                                'for p in "${@:3}"; do echo "$p install ok installed"; done')
        self.tool("cmake", f'echo "cmake $*" >>{self.calls}\n'
                           'if [ "$1" = --build ]; then echo "ninja: no work to do."; mkdir -p "$2/app"\n'
                           '  printf \'#!/bin/sh\\necho "the program $*"\\n\' >"$2/app/fontdesk"; chmod +x "$2/app/fontdesk"\n'
                           'else for a; do [ "$prev" = -B ] && mkdir -p "$a" && : >"$a/build.ninja"; prev="$a"; done; fi')

    def tearDown(self):
        self.folder.cleanup()

    def tool(self, name, body):
        path = self.bin / name
        path.write_text("#!/bin/bash\n" + body + "\n")
        path.chmod(path.stat().st_mode | stat.S_IEXEC)

    def env(self):
        return dict(os.environ, PATH=f"{self.bin}:{os.environ['PATH']}", BUILD_DIR=str(self.work / "build"))

    def calls_of(self, tool):
        text = self.calls.read_text() if self.calls.exists() else ""
        return [line for line in text.splitlines() if line.startswith(tool + " ")]

    def lists(self, *names):
        script = f'source "{ROOT}/scripts/lib.sh"; printf "%s\\n" ' + " ".join(f'"${{{n}[@]}}"' for n in names)
        return subprocess.run(["bash", "-c", script], capture_output=True, text=True, check=True).stdout.split()

    def test_run_checks_its_packages_once_and_keeps_the_build_off_standard_output(self):
        for attempt in range(2):
            done = subprocess.run([str(ROOT / "scripts" / "run"), "--report", "x"], capture_output=True, text=True,
                                  env=self.env(), timeout=60)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(done.stdout, "the program --report x\n")
            self.assertIn("ninja: no work to do.", done.stderr)
        checks = self.calls_of("dpkg-query")
        self.assertEqual(len(checks), 1, checks)  # the second start found the stamp
        asked = checks[0].split()[4:]
        self.assertEqual(sorted(asked), sorted(self.lists("BUILD_PACKAGES", "RUN_PACKAGES")))
        self.assertFalse(set(asked) & set(self.lists("TEST_PACKAGES")))
        self.assertEqual(len([c for c in self.calls_of("cmake") if " -S " in c]), 1)  # configured once

    def test_the_stamp_is_keyed_on_the_list(self):
        script = textwrap.dedent(f'''
            source "{ROOT}/scripts/lib.sh"
            ensure_packages_once "$BUILD_DIR" a b
            ensure_packages_once "$BUILD_DIR" b a
            ensure_packages_once "$BUILD_DIR" a b c
            ensure_packages_once "$BUILD_DIR" a b
        ''')
        subprocess.run(["bash", "-c", script], check=True, env=self.env(), timeout=60)
        self.assertEqual([c.split()[4:] for c in self.calls_of("dpkg-query")], [["a", "b"], ["a", "b", "c"]])


if __name__ == "__main__":
    unittest.main()
