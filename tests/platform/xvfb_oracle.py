#!/usr/bin/python3
"""The program under its SDL2 host in a real X server (Xvfb), driven by xdotool through a session
script, against the same script run headless: at every shot the X server's root window, cut to
the program's window, must equal the headless screenshot pixel for pixel (ImageMagick's compare).
Then a second start hands its document over and ends, and ctrl+q ends the program.

    xvfb_oracle.py PROGRAM SCRIPT

Exits 77 (skipped) when Xvfb, xdotool or ImageMagick is missing or the X server cannot start.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

WIDTH, HEIGHT = 640, 480
SKIP = 77

KEY_NAMES = {"return": "Return", "enter": "KP_Enter", "tab": "Tab", "escape": "Escape",
             "backspace": "BackSpace", "delete": "Delete", "home": "Home", "end": "End",
             "pageup": "Prior", "pagedown": "Next", "left": "Left", "right": "Right", "up": "Up",
             "down": "Down", "insert": "Insert", "space": "space"}


def skip(why):
    print("SKIPPED: " + why)
    sys.exit(SKIP)


def start_xvfb():
    read, write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "800x600x24", "-nolisten", "tcp"],
                              pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    number = b""
    deadline = time.time() + 10
    while not number.endswith(b"\n") and time.time() < deadline:
        chunk = os.read(read, 16)
        if not chunk:
            break
        number += chunk
    os.close(read)
    if not number.strip():
        server.kill()
        skip("Xvfb did not start")
    return server, ":" + number.decode().strip()


def main():
    program, script = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if os.environ.get("FONTDESK_STRESS_MOVE") or "ASAN_OPTIONS" in os.environ:
        # The script's double clicks must come within half a second as a person's do; under the
        # sanitizers and the block-moving stress the program falls behind xdotool and the words
        # stay unselected. The plain build runs the comparison.
        skip("the program under the sanitizers is too slow for a person's timing")
    for tool in ("Xvfb", "xdotool", "import", "compare"):
        if shutil.which(tool) is None:
            skip(tool + " is not installed (scripts/lib.sh lists the packages)")
    lines = [line.split("#")[0].split() if not line.startswith("type") else ["type", line[5:].rstrip("\n")]
             for line in open(script)]
    steps = [words for words in lines if words]
    shots = [words[1] for words in steps if words[0] == "shot"]

    work = tempfile.mkdtemp(prefix="fontdesk_xvfb_")
    try:
        headless = os.path.join(work, "headless")
        os.mkdir(headless)
        subprocess.run([program, "--headless", "--script", script, "--screen", "%dx%d" % (WIDTH, HEIGHT)],
                       cwd=headless, check=True, timeout=60)
        for shot in shots:
            assert os.path.exists(os.path.join(headless, shot)), shot

        server, display = start_xvfb()
        runtime = os.path.join(work, "runtime")
        os.mkdir(runtime, 0o700)
        env = dict(os.environ, DISPLAY=display, SDL_AUDIODRIVER="dummy", XDG_RUNTIME_DIR=runtime, HOME=work)
        run = None
        try:
            run = subprocess.Popen([program, "--screen", "%dx%d" % (WIDTH, HEIGHT)], env=env, cwd=work)

            def xdo(*args):
                return subprocess.run(["xdotool"] + [str(a) for a in args], env=env, check=True, timeout=30,
                                      stdout=subprocess.PIPE, text=True).stdout

            window = None
            deadline = time.time() + 20
            while window is None and time.time() < deadline:
                found = subprocess.run(["xdotool", "search", "--name", "^fontdesk$"], env=env,
                                       stdout=subprocess.PIPE, text=True).stdout.split()
                if found:
                    window = found[0]
                else:
                    time.sleep(0.1)
            if window is None:
                print("FAILED: the program's window did not appear")
                return 1
            geometry = dict(line.split("=") for line in xdo("getwindowgeometry", "--shell", window).split())
            x0, y0 = int(geometry["X"]), int(geometry["Y"])
            xdo("mousemove", x0 + WIDTH - 10, y0 + HEIGHT - 10)  # keys go to the window under the pointer
            time.sleep(0.5)

            def at(h, v):
                return [x0 + int(h), y0 + int(v)]

            failures = []
            for words in steps:
                command, rest = words[0], words[1:]
                if command == "press":
                    xdo("mousemove", *at(*rest), "mousedown", 1)
                elif command == "move":
                    xdo("mousemove", *at(*rest))
                elif command == "release":
                    xdo("mousemove", *at(*rest), "mouseup", 1)
                elif command == "click":
                    xdo("mousemove", *at(*rest), "click", 1)
                elif command == "drag":
                    points = list(zip(rest[0::2], rest[1::2]))
                    xdo("mousemove", *at(*points[0]), "mousedown", 1)
                    for point in points[1:]:
                        time.sleep(0.05)
                        xdo("mousemove", *at(*point))
                    time.sleep(0.05)
                    xdo("mouseup", 1)
                elif command == "type":
                    xdo("type", "--delay", 30, rest[0])
                elif command == "key":
                    parts = rest[0].split("+")
                    xdo("key", "+".join(parts[:-1] + [KEY_NAMES.get(parts[-1], parts[-1])]))
                elif command == "wait":
                    time.sleep(int(rest[0]) / 60)
                elif command == "shot":
                    # On a loaded machine the program may still be drawing what the last input asked
                    # for: look again for a few seconds before calling the screens different.
                    time.sleep(0.6)
                    grabbed = os.path.join(work, "x-" + rest[0])
                    deadline = time.time() + 8
                    while True:
                        subprocess.run(["import", "-window", "root", "-crop",
                                        "%dx%d+%d+%d" % (WIDTH, HEIGHT, x0, y0), "+repage", grabbed],
                                       env=env, check=True, timeout=30)
                        compared = subprocess.run(["compare", "-metric", "AE", grabbed,
                                                   os.path.join(headless, rest[0]), "null:"],
                                                  stderr=subprocess.PIPE, text=True, timeout=30)
                        differing = compared.stderr.strip()
                        if differing == "0" or time.time() > deadline:
                            break
                        time.sleep(0.5)
                    print("%s: %s differing pixels" % (rest[0], differing))
                    if differing != "0":
                        kept_dir = tempfile.mkdtemp(prefix="fontdesk_xvfb_failed_")
                        kept = os.path.join(kept_dir, rest[0])
                        shutil.copy(grabbed, kept)
                        failures.append("%s differs in %s pixels (the X server's: %s)" % (rest[0], differing, kept))
                    continue
                time.sleep(0.08)
            # A second start hands its document to this one and ends; this one runs on.
            second = subprocess.run([program, os.path.join(work, "a font.zib")], env=env, cwd=work,
                                    stdout=subprocess.PIPE, text=True, timeout=30)
            if second.returncode != 0 or "handed" not in second.stdout:
                failures.append("a second start did not hand over (%d: %s)" % (second.returncode, second.stdout))
            time.sleep(0.3)
            if run.poll() is not None:
                failures.append("the program ended on a second start")
            xdo("key", "ctrl+q")
            try:
                run.wait(timeout=10)
            except subprocess.TimeoutExpired:
                failures.append("ctrl+q did not end the program")
            if failures:
                print("FAILED: " + "; ".join(failures))
                return 1
            print("the X server showed what the headless run showed at %d shots" % len(shots))
            return 0
        finally:
            if run is not None and run.poll() is None:
                run.kill()
                run.wait()
            server.terminate()
            server.wait()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
