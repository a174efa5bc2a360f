#!/usr/bin/env python3
"""Memory of the windows: the PSS of the program and all its processes with the six windows
open, beside the same program with the player window alone, in the same run; then, on a 1920 x
1080 screen, the first-start layout playing beside the player window alone playing. And the time
from start to the player window's map event, a later start and a first start, against Audacious's
skinned main window in the same run.

Usage: bench/windows_bench.py [--smoke] <build-dir>
Needs Xvfb, openbox, xdotool and xwininfo; WebKitWebDriver and ffmpeg for the playing figures,
audacious for its start.
"""
import json
import os
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import driver  # noqa: E402
sys.path.insert(0, os.path.join(ROOT, "bench"))
import cpu_bench as cb  # noqa: E402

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


def other_web_processes(ours):
    """WebKit web processes running beside the measured ones. PSS splits a shared library's pages
    among all the processes that map it, so others make both figures read low and the ratio high."""
    names = ("WebKitWebProces", "WebKitNetworkPr")
    return [int(p) for p in os.listdir("/proc") if p.isdigit() and int(p) not in ours
            and (cb.stat(int(p)) or ("",))[0] in names]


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


def first_layout_playing(program, song, prepared, config, settle, readings):
    """(first-start layout, player window alone) mean PSS in kB, both playing side by side. The
    web process's garbage grows and falls every few seconds, so one reading says mostly where in
    that cycle it was taken: the mean of `readings` half a second apart says what it costs."""
    first = cb.Listener(program, song, prepared, config, "playing", windows="first")
    alone = cb.Listener(program, song, prepared, config, "playing")
    started = []
    try:
        for p in (first, alone):
            p.start()
            started.append(p)
        time.sleep(settle)
        sums = [0, 0]
        for _ in range(readings):
            trees = cb.tree(first.proc.pid), cb.tree(alone.proc.pid)
            sums[0] += pss_kb(trees[0])
            sums[1] += pss_kb(trees[1])
            time.sleep(0.5)
        others = other_web_processes(set(trees[0]) | set(trees[1]))
        if others:
            print("  (%d other WebKit processes were running: the ratio reads high)" % len(others))
        return sums[0] / readings, sums[1] / readings
    finally:
        for p in started:
            p.stop()


def build_watch(folder):
    out = os.path.join(folder, "map_watch")
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "x11"], capture_output=True,
                           text=True, check=True)
    subprocess.check_call(["cc", "-O2", os.path.join(ROOT, "bench", "peer", "map_watch.c"), "-o",
                           out] + flags.stdout.split())
    return out


def until_mapped(display, watch, argv, env, title):
    """Seconds from the program's start to the X server's map event of its window."""
    watcher = subprocess.Popen([watch, title], env=display.env, stdout=subprocess.PIPE, text=True)
    proc = None
    try:
        if watcher.stdout.readline().strip() != "ready":
            raise RuntimeError("map_watch did not start")
        start = time.monotonic()
        proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True)
        ready, _, _ = select.select([watcher.stdout], [], [], 60)
        line = watcher.stdout.readline().strip() if ready else ""
        if not line:
            raise RuntimeError("%s did not map %r" % (argv[-1], title))
        return float(line) - start
    finally:
        watcher.kill()
        watcher.wait()
        if proc:
            driver.stop_process(proc)


def start_times(program, starts, tmp):
    """{what: [seconds]}: our later start (welcomed, the player alone), our first start (an empty
    data folder), a bare WebKitGTK window of the player's size (the floor of any window showing a
    web page) and Audacious's (its registry already written), taken in turns."""
    out = {}
    display = cb.Display(dict(os.environ))
    try:
        registry = None
        if shutil.which("audacious"):
            registry = cb.audacious_registry(os.path.join(tmp, "aud"), display)
        plain = cb.build_peer(tmp)
        watch = build_watch(tmp)
        for i in range(starts):
            for what in ("later", "first", "plain") + (("audacious",) if registry else ()):
                home = os.path.join(tmp, "start-%s-%d" % (what, i))
                os.makedirs(os.path.join(home, "data"))
                env = dict(display.env, XDG_DATA_HOME=os.path.join(home, "data"),
                           XDG_CACHE_HOME=os.path.join(home, "cache"),
                           XDG_CONFIG_HOME=os.path.join(home, "config"))
                env.pop("VARNO_TEST_VOLUME", None)
                if what == "audacious":
                    folder = os.path.join(home, "config", "audacious")
                    os.makedirs(folder)
                    shutil.copy(registry, folder)
                    argv, title = ["dbus-run-session", "--", "audacious", "-G"], "Audacious"
                elif what == "plain":
                    argv, title = [plain], "Plain"
                else:
                    settings = {"updateChecked": int(time.time()),
                                "visualizersChecked": int(time.time())}
                    if what == "later":
                        settings.update(welcomed=True, defaultLayout="P", layouts=[
                            {"name": "P", "windows": [{"label": "main", "x": 0, "y": 0}]}])
                    os.makedirs(os.path.join(home, "data", "dOrv"))
                    with open(os.path.join(home, "data", "dOrv", "settings.json"), "w") as f:
                        json.dump(settings, f)
                    argv, title = [program], TITLES[0]
                if what == "later":
                    # A later start finds the web caches of the one before.
                    until_mapped(display, watch, argv, env, title)
                    time.sleep(1)
                out.setdefault(what, []).append(until_mapped(display, watch, argv, env, title))
                time.sleep(0.5)
    finally:
        display.close()
    return out


def main():
    smoke = "--smoke" in sys.argv
    args = [a for a in sys.argv[1:] if a != "--smoke"]
    program = os.path.abspath(os.path.join(args[0] if args else "build", "varno-durav"))
    settle = 1 if smoke else 5
    alone = measure(program, SIX[:1], settle)
    six = measure(program, SIX, settle)
    print("PSS, all processes: player alone %.1f MB, six windows %.1f MB, ratio %.2f (goal 1.5)"
          % (alone / 1024, six / 1024, six / alone))
    with tempfile.TemporaryDirectory(prefix="vd-bench-") as tmp:
        if shutil.which("WebKitWebDriver") and shutil.which("ffmpeg"):
            song = cb.make_song(tmp, 30 if smoke else 120)
            prepared = os.path.join(tmp, "prepared")
            cb.prepare(program, song, prepared, "spectrum")
            for config in cb.CONFIGS:
                rounds = [first_layout_playing(program, song, prepared, config,
                                               2 if smoke else 5, 4 if smoke else 30)
                          for _ in range(1 if smoke else 3)]
                first = statistics.median(r[0] for r in rounds)
                one = statistics.median(r[1] for r in rounds)
                print("PSS playing, %s mode, 1920 x 1080, side by side (median of %d means): "
                      "first-start layout %.1f MB, player alone %.1f MB, ratio %.2f (goal 1.5)"
                      % (config, len(rounds), first / 1024, one / 1024, first / one))
        else:
            print("WebKitWebDriver or ffmpeg not found: no playing figures")
        times = start_times(program, 1 if smoke else 5, tmp)
    aud = statistics.median(times["audacious"]) if "audacious" in times else None
    plain = statistics.median(times["plain"])
    for what in ("later", "first"):
        ours = statistics.median(times[what])
        print("start to the player window mapped, %s start (median of %d): %.2f s   bare WebKitGTK "
              "window %.2f s, ratio %.2f%s"
              % (what, len(times[what]), ours, plain, ours / plain, "" if aud is None else
                 "   audacious %.2f s, ratio %.2f (goal 1.8 or less)" % (aud, ours / aud)))


if __name__ == "__main__":
    main()
