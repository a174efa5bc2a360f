#!/usr/bin/env python3
"""Memory of the six windows: the PSS of the program and all its processes with the six
windows open, beside the same program with the player window alone, in the same run.

Usage: bench/windows_bench.py [--smoke] <build-dir>
Needs Xvfb and xwininfo.
"""
import os
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import driver  # noqa: E402

SIX = [("main", 0, 0, 550, 232), ("eq", 0, 232, 550, 232), ("playlist", 0, 464, 550, 348),
       ("library", 550, 0, 700, 500), ("durav", 550, 500, 700, 400),
       ("visualizer", 1250, 0, 300, 300)]
TITLES = ["Varno Durav", "Varno Durav Equalizer", "Varno Durav Playlist", "Varno Durav Library",
          "Varno Durav Stations", "Varno Durav Visualizer"]


def descendants(pid):
    out = [pid]
    for p in os.listdir("/proc"):
        if not p.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % p) as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            continue
        if ppid == pid:
            out += descendants(int(p))
    return out


def pss_kb(pids):
    total = 0
    for p in pids:
        try:
            with open("/proc/%d/smaps_rollup" % p) as f:
                total += sum(int(l.split()[1]) for l in f if l.startswith("Pss:"))
        except OSError:
            pass
    return total


def mapped(stack, title):
    out = subprocess.run(["xwininfo", "-display", stack.display, "-name", title],
                         capture_output=True, text=True, timeout=10).stdout
    return "IsViewable" in out


def measure(program, windows, settle):
    with driver.Stack(program) as stack:
        settings = {"welcomed": True}
        if len(windows) > 1:
            layout = [{"label": l, "x": x, "y": y, "w": w, "h": h} for l, x, y, w, h in windows]
            settings.update(layouts=[{"name": "All", "windows": layout}], defaultLayout="All")
        stack.update_settings(**settings)
        proc = subprocess.Popen([program], env=stack.env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            titles = TITLES[:len(windows)]
            driver.wait_for(lambda: all(mapped(stack, t) for t in titles), 60, "the windows")
            time.sleep(settle)
            return pss_kb(descendants(proc.pid))
        finally:
            driver.stop_process(proc)


def main():
    smoke = "--smoke" in sys.argv
    args = [a for a in sys.argv[1:] if a != "--smoke"]
    program = os.path.join(args[0] if args else "build", "varno-durav")
    settle = 1 if smoke else 5
    alone = measure(program, SIX[:1], settle)
    six = measure(program, SIX, settle)
    print("PSS, all processes: player alone %.1f MB, six windows %.1f MB, ratio %.2f (goal 1.5)"
          % (alone / 1024, six / 1024, six / alone))


if __name__ == "__main__":
    main()
