#!/usr/bin/env python3
"""Writes the ctest file of one test program: one test a GoogleTest suite.

Usage: listsuites.py PROGRAM SUBSYSTEM WORKING_DIR OUTPUT

A suite runs in one process with the filter "Suite.*", so the tests of a suite share a process
but tests of different suites share nothing. Starting a test program costs a noticeable part of a
short test under the sanitizers, so one process a suite instead of one a test saves most of it.
The tests of an oracle suite (its name ends in "Oracle") and the instances of a parameterised
suite ("Fonts/Urw.Case/3") stay separate tests: they are the long whole-font checks, split so that
they run side by side.
"""
import subprocess
import sys


def cmake_quote(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("$", "\\$") + '"'


def one_process_a_test(suite):
    return "/" in suite or suite.endswith("Oracle.")


def main():
    program, subsystem, workdir, output = sys.argv[1:5]
    listing = subprocess.run([program, "--gtest_list_tests"], check=True, capture_output=True,
                             text=True).stdout
    filters = []  # (ctest name, gtest filter), in the program's order
    suite = None
    for line in listing.splitlines():
        if not line.strip():
            continue
        if not line.startswith(" "):
            suite = line.split("#")[0].strip()  # "Suite." or "Prefix/Suite."
            if not one_process_a_test(suite):
                filters.append((f"{subsystem}.{suite[:-1]}", f"{suite}*"))
        elif one_process_a_test(suite):
            name = line.split("#")[0].strip()
            filters.append((f"{subsystem}.{suite}{name}", f"{suite}{name}"))
    lines = []
    for name, gtest_filter in filters:
        lines.append(f"add_test({cmake_quote(name)} {cmake_quote(program)} "
                     f"{cmake_quote('--gtest_filter=' + gtest_filter)})")
        lines.append(f"set_tests_properties({cmake_quote(name)} PROPERTIES WORKING_DIRECTORY "
                     f"{cmake_quote(workdir)} LABELS {cmake_quote(subsystem)})")
    with open(output, "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
