#!/usr/bin/env python3
"""Memory of the visualizer window showing an entry (the package page tolvik, the default, or
another id such as milkdrop) while a song plays: PSS, USS and anonymous memory of each process of two builds of the program, measured side
by side (each under its own Xvfb, both at the same moment, as bench/memory_bench.py explains).

Usage: bench/vis_memory_bench.py [--smoke] [--rounds N] [--entry ID] <program A> [<program B>]
A is usually the build before a change and B the one after it. Needs Xvfb, xwininfo,
WebKitWebDriver and ffmpeg.
"""
import os
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.join(ROOT, "bench"))
import driver  # noqa: E402
import cpu_bench  # noqa: E402
import memory_bench  # noqa: E402

TITLE = "Varno Durav Visualizer"


class Running:
    """One program under its own Xvfb: the visualizer window open, a song playing."""

    def __init__(self, program, song, entry):
        self.stack = driver.Stack(program).__enter__()
        try:
            self.stack.update_settings(welcomed=True, visualizer=entry)
            self.session = driver.Session(self.stack)
            s = self.session
            driver.wait_for(lambda: driver.page_script(
                s, "return !!window.__dorv && !!document.querySelector('.player')"), 60,
                "the player")
            answer = s.invoke("open_visualizer")
            if "ok" not in answer:
                raise RuntimeError("open_visualizer: %r" % answer)
            driver.wait_for(lambda: memory_bench.mapped(self.stack, TITLE), 60, "the visualizer")
            answer = s.invoke("play_files", {"paths": [song]})
            if "ok" not in answer:
                raise RuntimeError("play_files: %r" % answer)
            driver.wait_for(lambda: s.invoke("snapshot").get("ok", {}).get("status")
                            == "playing", 30, "the song playing")
            self.pid = self.stack.program_pid()
        except BaseException:
            self.close()
            raise

    def close(self):
        try:
            self.session.call("DELETE", "/window", timeout=10)
        except Exception:
            pass
        self.stack.close()


def main():
    args = sys.argv[1:]
    smoke = "--smoke" in args
    args = [a for a in args if a != "--smoke"]
    rounds = 1 if smoke else 3
    if "--rounds" in args:
        i = args.index("--rounds")
        rounds = int(args[i + 1])
        del args[i:i + 2]
    entry = "tolvik"
    if "--entry" in args:
        i = args.index("--entry")
        entry = args[i + 1]
        del args[i:i + 2]
    if len(args) not in (1, 2):
        sys.exit(__doc__)
    # A build folder stands for its program; one alone is set beside itself (the smoke run).
    programs = [os.path.abspath(os.path.join(a, "varno-durav") if os.path.isdir(a) else a)
                for a in args]
    if len(programs) == 1:
        programs *= 2
    least, most = (2, 6) if smoke else (8, 30)
    results = {0: [], 1: []}
    with tempfile.TemporaryDirectory(prefix="vd-bench-") as tmp:
        song = cpu_bench.make_song(tmp)
        for _ in range(rounds):
            running = []
            try:
                for program in programs:
                    running.append(Running(program, song, entry))
                snapshots = memory_bench.settled([r.pid for r in running], least, most)
                for i, rows in enumerate(snapshots):
                    results[i].append(rows)
            finally:
                for r in running:
                    r.close()
    totals = []
    for i, program in enumerate(programs):
        label = "%s: %s, visualizer window showing %s, playing" % ("AB"[i], program, entry)
        totals.append(memory_bench.report(label, results[i]))
    web = [memory_bench.median([sum(r[2] for r in rows if r[0].startswith("WebKitWeb"))
                                for rows in results[i]]) / 1024 for i in range(2)]
    print("web process PSS: A %.1f MB, B %.1f MB, B - A %+.1f MB" % (web[0], web[1],
                                                                    web[1] - web[0]))
    print("all processes PSS: A %.1f MB, B %.1f MB, B / A %.2f" % (
        totals[0][0] / 1024, totals[1][0] / 1024, totals[1][0] / max(1, totals[0][0])))


if __name__ == "__main__":
    main()
