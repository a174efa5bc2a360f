#!/usr/bin/env python3
"""Peak memory of the real program playing each hostile file (the fuzzer's WAV, an MP3 whose
cover is the fuzzer's BMP, an MP3 with a 100 MB tag, an MP3 whose cover is 16000 x 16000) beside
the same program playing a plain 1-minute MP3, in the same run. Peaks are read from /proc, reset
before each file, and given above the idle program's size.

Usage: bench/hostile_memory_bench.py [--smoke] <build-dir>
Needs Xvfb, WebKitWebDriver and ffmpeg.
"""
import os
import signal
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import driver  # noqa: E402
import hostile_files  # noqa: E402


def main():
    args = sys.argv[1:]
    smoke = "--smoke" in args
    args = [a for a in args if a != "--smoke"]
    program = os.path.abspath(os.path.join(args[0] if args else "build", "varno-durav"))
    settle = 2 if smoke else 5
    with tempfile.TemporaryDirectory() as folder:
        files = [hostile_files.plain_mp3(folder)] + hostile_files.all_hostile(folder)
        with driver.Stack(program) as stack:
            session = driver.Session(stack)
            driver.wait_for(lambda: session.script("return !!window.__dorv"), 20, "the bridge")
            pid = stack.program_pid()
            time.sleep(settle)
            if not hostile_files.reset_peak(pid):
                print("the peak memory of a process cannot be reset here; no figures")
                return 0
            idle = hostile_files.status_kb(pid, "VmRSS")
            rows = []
            for path in files:
                session.invoke("stop")
                time.sleep(0.5)
                hostile_files.reset_peak(pid)
                base = hostile_files.status_kb(pid, "VmRSS")
                session.invoke("play_files", {"paths": [path]})
                time.sleep(settle)
                peak = hostile_files.status_kb(pid, "VmHWM")
                rows.append((os.path.basename(path), os.path.getsize(path), (peak - idle) / 1024,
                             (peak - base) / 1024))
            os.kill(pid, signal.SIGTERM)
            stack.exit_status(10)
    plain = max(rows[0][2], 1.0)
    print("idle program: %.0f MB resident" % (idle / 1024))
    print("%-18s %12s %18s %16s %10s" % ("file", "bytes", "peak above idle", "peak above start",
                                         "vs plain"))
    for name, size, above_idle, above_start in rows:
        print("%-18s %12d %15.1f MB %13.1f MB %9.2fx" % (name, size, above_idle, above_start,
                                                          above_idle / plain))
    return 0


if __name__ == "__main__":
    sys.exit(main())
