#!/usr/bin/env python3
"""Per-thread figures of the program and its web process with the player window shown, in each
state: playing a 128 kbit/s MP3 with the mini visualizer on, then taking frames without drawing
them (the page's animation frames stopped: the cost of the messages alone), then off; then paused,
then stopped. CPU seconds per minute and wake-ups a second (voluntary and involuntary context
switches) of the main threads, the program's own threads (the tap, the engine, its events thread,
the player, the device-loss watcher; unnamed ones together), SDL's audio threads, WebKit's display
link (VBlankMonitor), its IPC receive queues and JavaScriptCore's GC marker threads (HeapHelper),
beside the process totals. Given several builds, all play at once, so their figures come from the
same minutes. Audacious in its skinned interface (bench/cpu_bench.py) runs beside them, one in
each state.

With --idle: the program's own threads one by one (threads of one name ranked by their
wake-ups), playing, paused and stopped.

Usage: bench/threads_bench.py [--smoke] [--idle] [--runs N] [--seconds S] <build-dir> [<other-build-dir> ...]
A build folder or the program itself. Needs Xvfb, WebKitWebDriver and ffmpeg.
"""
import os
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cpu_bench as cb  # noqa: E402
import driver  # noqa: E402  (cpu_bench put tests/e2e on the path)

GROUPS = ("main", "vd-tap", "vd-engine", "vd-events", "vd-player", "vd-losswatch", "vd-session",
          "own threads", "SDLAudio", "VBlankMonitor", "ReceiveQueue", "HeapHelper")
PER_THREAD = ("HeapHelper", "own threads")
STATES = {"on": "playing, mini visualizer on",
          "undrawn": "playing, mini visualizer taking frames, not drawing",
          "off": "playing, mini visualizer off", "paused": "paused, mini visualizer off",
          "stopped": "stopped, mini visualizer off"}


def group_of(name, tid, pid):
    if tid == pid:
        return "main"
    if name in ("varno-durav", "audacious"):
        return "own threads"  # an unnamed thread keeps the program's name
    for prefix in ("SDLAudio", "VBlankMonitor"):
        if name.startswith(prefix):
            return prefix
    return name


def threads(pid):
    """{tid: (name, context switches, CPU ticks)} of one process."""
    out = {}
    try:
        tids = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return out
    for tid in tids:
        base = "/proc/%d/task/%s/" % (pid, tid)
        try:
            with open(base + "comm") as f:
                name = f.read().strip()
            with open(base + "status") as f:
                status = f.read()
            with open(base + "stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        switches = sum(int(status.split(key)[1].split()[0])
                       for key in ("\nvoluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"))
        out[int(tid)] = (name, switches, int(fields[11]) + int(fields[12]))
    return out


def processes(root):
    """{role: pid} of the program and its web process."""
    out = {}
    for p in cb.tree(root):
        s = cb.stat(p)
        if s:
            r = cb.role(s[0], p == root)
            if r in ("program", "web"):
                out.setdefault(r, p)
    return out


def snapshot(root):
    return {role: (pid, threads(pid)) for role, pid in processes(root).items()}


# Audacious's instance beside each state: (its state, its main window's visualizer on).
AUDACIOUS = {"on": ("playing", True), "off": ("playing", False), "paused": ("paused", True),
             "stopped": ("stopped", True)}


def audacious_snapshot(root):
    for p in cb.tree(root):
        s = cb.stat(p)
        if s and s[0] == "audacious":
            return {"audacious": (p, threads(p))}
    return {}


def figures(before, after, seconds):
    """{(role, group): (CPU s a minute, wake-ups a second)}; HeapHelper's wake-ups are those of
    one such thread on average, its CPU that of all of them."""
    out = {}
    for role, (pid, late) in after.items():
        early = before.get(role, (pid, {}))[1] if before.get(role, (None,))[0] == pid else {}
        sums = {g: [0.0, 0.0, 0] for g in GROUPS + ("all",)}
        for tid, (name, switches, ticks) in late.items():
            _, s0, t0 = early.get(tid, (name, 0, 0))
            group = group_of(name, tid, pid)
            for g in (group, "all"):
                if g in sums:
                    sums[g][0] += (ticks - t0) / cb.TICK * 60.0 / seconds
                    sums[g][1] += (switches - s0) / seconds
                    sums[g][2] += 1
        for g, (cpu, wakes, count) in sums.items():
            if not count:
                continue
            if g in PER_THREAD:
                wakes /= count
            out[(role, g)] = (cpu, wakes)
    return out


def measure(programs, song, seconds, registry):
    """One run: all programs play together; figures of each state in STATES, and of the
    Audacious beside it under "audacious"."""
    players, auds = [], {}
    try:
        for program in programs:
            p = cb.Ours(program, song)
            p.pid = p.start()
            players.append(p)
        if registry:
            for state, (aud_state, vis) in AUDACIOUS.items():
                auds[state] = cb.Audacious(song, registry, aud_state, vis)
                auds[state].pid = auds[state].start()
        result = [{} for _ in players]
        result.append({})
        for state in STATES:
            if state == "undrawn":
                for p in players:
                    driver.page_script(p.session, "window.requestAnimationFrame = () => 0; return 1")
            if state == "off":
                for p in players:
                    # spectrum -> scope -> off
                    driver.page_script(p.session, "const c = document.querySelector('canvas');"
                                       " c.click(); c.click(); return 1")
            if state in ("paused", "stopped"):
                for p in players:
                    answer = p.session.invoke("pause" if state == "paused" else "stop")
                    if "ok" not in answer:
                        raise RuntimeError("%s: %r" % (state, answer))
            time.sleep(2)  # start-up work or the switch settles
            aud = auds.get(state)
            aud_before = audacious_snapshot(aud.pid) if aud else {}
            before = [snapshot(p.pid) for p in players]
            time.sleep(seconds)
            after = [snapshot(p.pid) for p in players]
            aud_after = audacious_snapshot(aud.pid) if aud else {}
            for r, b, a in zip(result, before, after):
                r[state] = figures(b, a, seconds)
            result[-1][state] = figures(aud_before, aud_after, seconds)
        for aud in auds.values():
            aud.check()
        return result
    finally:
        for p in players + list(auds.values()):
            p.stop()


IDLE_STATES = {"playing": "playing", "paused": "paused", "stopped": "stopped"}


def per_thread(before, after, seconds):
    """{thread: (CPU s a minute, wake-ups a second)} of the program process; threads of one
    name are told apart by their rank in wake-ups (name, name#2, ...)."""
    if "program" not in after:
        return {}
    pid, late = after["program"]
    early = before.get("program", (pid, {}))[1]
    rows = []
    for tid, (name, switches, ticks) in late.items():
        _, s0, t0 = early.get(tid, (name, 0, 0))
        rows.append(("main" if tid == pid else name, (ticks - t0) / cb.TICK * 60.0 / seconds,
                     (switches - s0) / seconds))
    out = {}
    rows.sort(key=lambda r: -r[2])
    for name, cpu, wakes in rows:
        key, k = name, 1
        while key in out:
            k += 1
            key = "%s#%d" % (name, k)
        out[key] = (cpu, wakes)
    return out


def measure_idle(programs, song, seconds):
    """One run: all programs play, then pause, then stop, together."""
    players = []
    try:
        for program in programs:
            p = cb.Ours(program, song)
            p.pid = p.start()
            players.append(p)
        result = [{} for _ in players]
        for state in IDLE_STATES:
            for p in players:
                if state == "paused":
                    p.session.invoke("pause")
                elif state == "stopped":
                    p.session.invoke("stop")
            time.sleep(2)  # the fade and the device settle
            before = [snapshot(p.pid) for p in players]
            time.sleep(seconds)
            after = [snapshot(p.pid) for p in players]
            for r, b, a in zip(result, before, after):
                r[state] = per_thread(b, a, seconds)
        return result
    finally:
        for p in players:
            p.stop()


def print_idle(builds, results, runs, seconds):
    print("Median of %d run%s of %.0f s, %s together: the program's threads, CPU s a minute, "
          "wake-ups a second" % (runs, "" if runs == 1 else "s", seconds, " and ".join(builds)))
    for state in IDLE_STATES:
        print(IDLE_STATES[state])
        names = sorted({k for r in results for i in range(len(builds)) for k in r[i][state]})
        for name in names:
            cells = []
            for i in range(len(builds)):
                cells.append(cell([r[i][state][name] for r in results if name in r[i][state]]))
            print("  %-18s %s" % (name, "".join(cells)))


def cell(values):
    """The median CPU and wake-ups of (cpu, wakes) pairs as one table cell; a dash for none."""
    if not values:
        return "%22s" % "-"
    cpu = statistics.median(v[0] for v in values)
    wakes = statistics.median(v[1] for v in values)
    return "%8.2f s %7.1f /s  " % (cpu, wakes)


def program_of(path):
    path = os.path.abspath(path)
    return os.path.join(path, "varno-durav") if os.path.isdir(path) else path


def main():
    args = sys.argv[1:]
    runs, seconds = 3, 10.0
    idle = "--idle" in args
    if idle:
        args.remove("--idle")
    if "--smoke" in args:
        args.remove("--smoke")
        runs, seconds = 1, 2.0
    runs, seconds = cb.take_runs_and_seconds(args, runs, seconds)
    builds = args or ["build"]
    programs = [program_of(b) for b in builds]
    with tempfile.TemporaryDirectory(prefix="vd-bench-") as tmp:
        song = cb.make_song(tmp, 120)
        if idle:
            print_idle(builds, [measure_idle(programs, song, seconds) for _ in range(runs)], runs,
                       seconds)
            return
        registry = None
        if shutil.which("audacious"):
            display = cb.Display(dict(os.environ))
            try:
                registry = cb.audacious_registry(os.path.join(tmp, "aud"), display)
            finally:
                display.close()
        else:
            print("audacious: not installed, its figures are left out")
        results = [measure(programs, song, seconds, registry) for _ in range(runs)]

    print("Median of %d run%s of %.0f s, %s together: CPU s a minute, wake-ups a second "
          "(HeapHelper and own threads: per thread)" % (runs, "" if runs == 1 else "s", seconds,
                                                        " and ".join(builds)))
    for state in STATES:
        beside = ""
        if state in AUDACIOUS and any(r[-1].get(state) for r in results):
            beside = "; audacious %s, its visualizer %s" % (
                AUDACIOUS[state][0], "on" if AUDACIOUS[state][1] else "off")
        print(STATES[state] + beside)
        for role in ("program", "web", "audacious"):
            columns = [len(programs)] if role == "audacious" else range(len(programs))
            for g in ("all",) + GROUPS:
                if not any(r[i][state].get((role, g)) for r in results for i in columns):
                    continue  # no such thread
                cells = []
                for i in columns:
                    values = [r[i][state].get((role, g)) for r in results]
                    cells.append(cell([v for v in values if v]))
                print("  %-9s %-13s %s" % (role, "total" if g == "all" else g, "".join(cells)))


if __name__ == "__main__":
    main()
