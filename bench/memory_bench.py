#!/usr/bin/env python3
"""Memory with the player window shown: PSS and USS of the program and of each of its child
processes (web process, network process, ...), against WebKitGTK's MiniBrowser on a blank page,
both started under the same Xvfb and measured side by side once their figures stop moving. Our
program is measured twice: idle as it starts, and playing a generated 128 kbit/s MP3 (started
through WebDriver, as bench/cpu_bench.py does, with MiniBrowser beside it on the same display).

Side by side, since the PSS and USS of a process count the pages of shared libraries it alone
touches: they fall while other programs using WebKit run on the machine, and both programs meet
the same machine at the same moment. Pages both touch are split between them, which leaves the
difference as it would be apart. The anonymous memory shown beside them is the process's own.

Usage: bench/memory_bench.py [--smoke] <build-dir>
Needs Xvfb, xwininfo and xprop; without MiniBrowser the program is measured alone; without
WebKitWebDriver or ffmpeg the playing figures are skipped.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import driver  # noqa: E402
import cpu_bench  # noqa: E402

MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
GOAL_MB = 20


def descendants(pid):
    children = {}
    for p in os.listdir("/proc"):
        if not p.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % p) as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(p))
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo += children.get(p, [])
    return out


def name_of(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return "?"


def rollup(pid):
    """(PSS, USS, anonymous) in kB, or None once the process is gone."""
    fields = {}
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                parts = line.split()
                if len(parts) >= 2 and parts[0].endswith(":") and parts[1].isdigit():
                    fields[parts[0][:-1]] = int(parts[1])
    except OSError:
        return None
    return (fields.get("Pss", 0), fields.get("Private_Clean", 0) + fields.get("Private_Dirty", 0),
            fields.get("Anonymous", 0))


def snapshot(pid):
    rows = []
    for p in descendants(pid):
        figures = rollup(p)
        if figures:
            rows.append((name_of(p), p) + figures)
    return rows


def settled(pids, least, most, step=0.5, within_kb=1024, span=2.0):
    """One snapshot per process tree, once their total PSS has moved less than `within_kb` for
    `span` seconds, after at least `least` seconds and at most `most`: of the last `span`
    seconds' snapshots, the one of the median total (a garbage collection comes and goes)."""
    start = time.monotonic()
    history = []
    while True:
        time.sleep(step)
        snapshots = [snapshot(p) for p in pids]
        history.append((sum(r[2] for rows in snapshots for r in rows), snapshots))
        elapsed = time.monotonic() - start
        window = history[-int(span / step) - 1:]
        totals = [t for t, _ in window]
        if elapsed >= most or (elapsed >= least and len(window) > 1
                               and max(totals) - min(totals) < within_kb):
            return sorted(window, key=lambda w: w[0])[len(window) // 2][1]


def mapped(stack, title):
    out = subprocess.run(["xwininfo", "-display", stack.display, "-name", title],
                         capture_output=True, text=True, timeout=10).stdout
    return "IsViewable" in out


def any_window(stack, pid):
    """True once a viewable top-level window belongs to `pid` (MiniBrowser's title varies)."""
    out = subprocess.run(["xwininfo", "-display", stack.display, "-root", "-children"],
                         capture_output=True, text=True, timeout=10).stdout
    for line in out.splitlines():
        word = line.strip().split(" ", 1)[0]
        if not word.startswith("0x"):
            continue
        info = subprocess.run(["xprop", "-display", stack.display, "-id", word, "_NET_WM_PID"],
                              capture_output=True, text=True, timeout=10).stdout
        if info.strip().endswith("= %d" % pid):
            state = subprocess.run(["xwininfo", "-display", stack.display, "-id", word],
                                   capture_output=True, text=True, timeout=10).stdout
            if "IsViewable" in state:
                return True
    return False


def side_by_side(stack, programs, least, most):
    """Starts every (argv, ready) at once and snapshots them together once settled."""
    started = []
    try:
        for argv, ready in programs:
            err = tempfile.TemporaryFile()
            proc = subprocess.Popen(argv, env=stack.env, stdout=subprocess.DEVNULL, stderr=err,
                                    start_new_session=True)
            started.append((argv, ready, proc, err))
        for argv, ready, proc, err in started:
            driver.wait_for(lambda: proc.poll() is not None or ready(proc), 60, argv[0])
            if proc.poll() is not None:
                err.seek(0)
                raise RuntimeError("%s exited with %d: %s" % (
                    argv[0], proc.returncode, err.read()[-2000:].decode(errors="replace")))
        return settled([proc.pid for _, _, proc, _ in started], least, most)
    finally:
        for _, _, proc, err in started:
            driver.stop_process(proc)
            err.close()




def playing_round(program, song, least, most, peer_found):
    """Our program playing `song` in the player window, MiniBrowser beside it once it plays;
    the settled rows of each (the peer's empty without MiniBrowser)."""
    with driver.Stack(program) as stack:
        stack.update_settings(welcomed=True)
        session = driver.Session(stack)
        peer = None
        try:
            driver.wait_for(lambda: driver.page_script(
                session, "return !!window.__dorv && !!document.querySelector('.player')"),
                30, "the player")
            answer = session.invoke("play_files", {"paths": [song]})
            if "ok" not in answer:
                raise RuntimeError("play_files: %r" % answer)
            driver.wait_for(lambda: session.invoke("snapshot").get("ok", {}).get("status")
                            == "playing", 20, "the song playing")
            pids = [stack.program_pid()]
            if peer_found:
                peer = subprocess.Popen([MINIBROWSER, "about:blank"], env=stack.env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        start_new_session=True)
                driver.wait_for(lambda: peer.poll() is not None or any_window(stack, peer.pid),
                                60, "MiniBrowser")
                if peer.poll() is not None:
                    raise RuntimeError("MiniBrowser exited with %d" % peer.returncode)
                pids.append(peer.pid)
            snapshots = settled(pids, least, most)
            if session.invoke("snapshot").get("ok", {}).get("status") != "playing":
                raise RuntimeError("the song stopped playing while measured")
            return snapshots[0], snapshots[1:]
        finally:
            driver.stop_process(peer)
            try:
                session.call("DELETE", "/window", timeout=10)
            except Exception:
                pass


def by_name(rows):
    """{process name: [PSS, USS, anonymous]}, summed over processes of one name."""
    out = {}
    for name, _pid, *figures in rows:
        total = out.setdefault(name, [0, 0, 0])
        for i, value in enumerate(figures):
            total[i] += value
    return out


def median(values):
    values = sorted(values)
    mid = len(values) // 2
    return values[mid] if len(values) % 2 else (values[mid - 1] + values[mid]) / 2


def report(label, rounds):
    """Prints the median of each process's figures over the rounds; returns the total's (PSS,
    USS). Anonymous memory is shown beside them: unlike the pages of shared libraries, whose
    share depends on what else the machine runs, it is the process's own alone."""
    tables = [by_name(rows) for rows in rounds]
    names = sorted({n for t in tables for n in t}, key=lambda n: -median(
        [t.get(n, [0, 0, 0])[0] for t in tables]))
    print("%s (median of %d):" % (label, len(rounds)))
    print("  %-24s %10s %10s %10s" % ("process", "PSS MB", "USS MB", "anon MB"))
    for name in names:
        figures = [median([t.get(name, [0, 0, 0])[i] for t in tables]) for i in range(3)]
        print("  %-24s %10.1f %10.1f %10.1f" % ((name,) + tuple(f / 1024 for f in figures)))
    totals = [median([sum(r[2 + i] for r in rows) for rows in rounds]) for i in range(3)]
    print("  %-24s %10.1f %10.1f %10.1f" % (("total",) + tuple(f / 1024 for f in totals)))
    return totals[0], totals[1]


def main():
    smoke = "--smoke" in sys.argv
    args = [a for a in sys.argv[1:] if a != "--smoke"]
    program = os.path.abspath(os.path.join(args[0] if args else "build", "varno-durav"))
    least, most = (1, 4) if smoke else (4, 20)
    peer_found = os.access(MINIBROWSER, os.X_OK)
    rounds = 1 if smoke else 3
    ours, peer, playing = [], [], []
    with driver.Stack(program) as stack:
        stack.update_settings(welcomed=True)
        # A client that stays connected: Xvfb resets itself whenever its last client leaves,
        # and a program connecting meanwhile is refused.
        keeper = subprocess.Popen(["xprop", "-display", stack.display, "-root", "-spy",
                                   "_NET_ACTIVE_WINDOW"], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            programs = [([program], lambda p: mapped(stack, "Varno Durav"))]
            if peer_found:
                programs.append(([MINIBROWSER, "about:blank"], lambda p: any_window(stack, p.pid)))
            for _ in range(rounds):
                rows = side_by_side(stack, programs, least, most)
                ours.append(rows[0])
                peer += rows[1:]
        finally:
            driver.stop_process(keeper)
    if shutil.which("WebKitWebDriver") and shutil.which("ffmpeg"):
        with tempfile.TemporaryDirectory(prefix="vd-bench-") as tmp:
            song = cpu_bench.make_song(tmp, 120)
            for _ in range(rounds):
                rows, peer_rows = playing_round(program, song, least, most, peer_found)
                playing.append(rows)
                peer += peer_rows
    else:
        print("WebKitWebDriver or ffmpeg not found: no figures while playing")
    figures = [("idle", report("Varno Durav, player window idle", ours))]
    if playing:
        figures.append(("playing", report("Varno Durav, player window playing a 128 kbit/s MP3",
                                          playing)))
    if not peer:
        print("MiniBrowser not found at %s: no peer figures" % MINIBROWSER)
        return
    peer_pss, peer_uss = report("MiniBrowser, about:blank", peer)
    for label, (pss, uss) in figures:
        print("%-8s PSS %.1f MB against %.1f MB: %+.1f MB (goal within %d MB); USS %.1f against "
              "%.1f MB" % (label, pss / 1024, peer_pss / 1024, (pss - peer_pss) / 1024, GOAL_MB,
                           uss / 1024, peer_uss / 1024))


if __name__ == "__main__":
    main()
