#!/usr/bin/env python3
"""Large answers: `library_tracks` on generated libraries of 20,000 and 100,000 tracks, timed from
the page (the call and the page's parse of the answer) with the program's peak memory growth
during it and its resident size after, beside `sqlite3 -json` running the same query on the same
database in the same run (its time and peak resident size).

Usage: bench/answers_bench.py [--smoke] <build-dir>
Needs Xvfb, WebKitWebDriver and the sqlite3 command.
"""
import os
import re
import resource
import sqlite3
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import driver  # noqa: E402

# The columns and rows library_tracks answers, named as the page receives them.
QUERY = ("SELECT id, path, title, artist, album_artist AS albumArtist, album, genre, track, disc, "
         "year, duration, art_hash AS art FROM tracks WHERE NOT hidden")

ONE_CALL = r"""
const done = arguments[arguments.length - 1];
const measure = arguments[0];
(async () => {
  const t = performance.now();
  const rows = await window.__dorv.invoke('library_tracks', {});
  const ms = performance.now() - t;
  done({ ms, rows: rows.length, bytes: measure ? new Blob([JSON.stringify(rows)]).size : 0 });
})();
"""

WORDS = ["Blue", "élan", "river", "Night", "Ömer", "zeal", "Échos", "Amber", "dawn", "Kite",
         "\"quoted\"", "back\\slash", "東京", "Sigur Rós"]


def schema():
    """The program's own migrations, in order, read from its source."""
    with open(os.path.join(ROOT, "src", "library", "migrations.cpp")) as f:
        return re.findall(r'R"sql\((.*?)\)sql"', f.read(), re.S)


def make_library(path, count):
    db = sqlite3.connect(path)
    steps = schema()
    for sql in steps:
        db.executescript(sql)
    db.execute("PRAGMA user_version = %d" % len(steps))

    def pick(i, k):
        return WORDS[(i * 7919 + k * 104729) % len(WORDS)]

    def row(i):
        artist = "Artist %d %s" % (i % 900, pick(i, 3))
        album = "%s %d" % (pick(i, 4), i % 400)
        title = "%s %s %d" % (pick(i, 1), pick(i, 2), i % 97)
        path = "/music/%s/%s/%02d - %s.flac" % (artist, album, i % 14 + 1, title)
        return (path, title, artist, "Various" if i % 5 == 0 else "", album, pick(i, 5),
                i % 14 or None, 1 if i % 3 else None, 1960 + i % 60 if i % 11 else None,
                100 + (i * 37 % 30000) / 97.0, "%016x" % (i * 2654435761 % 2**64) if i % 4 else None,
                1_600_000_000 + i, 3_000_000 + i)

    db.executemany(
        "INSERT INTO tracks (path, title, artist, album_artist, album, genre, track, disc, year, "
        "duration, art_hash, mtime, size) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        (row(i) for i in range(count)))
    db.commit()
    db.close()


def status_kb(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise RuntimeError("no %s for process %d" % (key, pid))


def cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def wait_idle(pid, timeout=60):
    """Until the program has used under half a core for a second (its start-up, the library
    view's own first load of the tracks among it, is over; at rest it still draws)."""
    deadline = time.monotonic() + timeout
    hz = os.sysconf("SC_CLK_TCK")
    quiet = 0
    while quiet < 2:
        if time.monotonic() > deadline:
            raise RuntimeError("the program did not settle")
        before = cpu_ticks(pid)
        time.sleep(0.5)
        quiet = quiet + 1 if (cpu_ticks(pid) - before) / hz < 0.25 else 0


def reset_peak(pid):
    with open("/proc/%d/clear_refs" % pid, "w") as f:
        f.write("5")


def peer_run(db_path):
    """One `sqlite3 -json` run: (seconds, peak resident KB)."""
    with open(os.devnull, "wb") as out:
        start = time.perf_counter()
        proc = subprocess.Popen(["sqlite3", "-json", db_path, QUERY], stdout=out)
        _, status, usage = os.wait4(proc.pid, 0)
        seconds = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise RuntimeError("sqlite3 failed with %d" % proc.returncode)
    return seconds, usage.ru_maxrss


def measure(program, count, runs):
    stack = driver.Stack(program)
    folder = os.path.join(stack.data_home, "dOrv")
    db_path = os.path.join(folder, "dorv.db")
    make_library(db_path, count)
    with stack:
        session = driver.Session(stack)
        driver.wait_for(lambda: session.script("return !!window.__dorv"), 30, "the bridge")
        pid = stack.program_pid()
        wait_idle(pid)
        rss_before = status_kb(pid, "VmRSS")
        ours, growth = [], []
        size = rows = 0
        for i in range(runs):
            wait_idle(pid)
            reset_peak(pid)
            base = status_kb(pid, "VmRSS")
            answer = session.call("POST", "/execute/async",
                                  {"script": ONE_CALL, "args": [i == 0]}, timeout=600)
            growth.append(status_kb(pid, "VmHWM") - base)
            ours.append(answer["ms"] / 1000)
            rows = answer["rows"]
            size = answer["bytes"] or size
        time.sleep(2)
        rss_after = status_kb(pid, "VmRSS")
        peer = [peer_run(db_path) for _ in range(runs)]
    if rows != count:
        raise RuntimeError("library_tracks answered %d of %d rows" % (rows, count))
    return {
        "size": size,
        "ours": statistics.median(ours),
        "growth": statistics.median(growth) * 1024,
        "rss_before": rss_before * 1024,
        "rss_after": rss_after * 1024,
        "peer": statistics.median(p[0] for p in peer),
        "peer_peak": statistics.median(p[1] for p in peer) * 1024,
    }


def mb(n):
    return n / 1e6


def main():
    args = sys.argv[1:]
    smoke = "--smoke" in args
    args = [a for a in args if a != "--smoke"]
    build = args[0] if args else "build"
    program = os.path.abspath(os.path.join(build, "varno-durav"))
    counts, runs = ([2000], 1) if smoke else ([20000, 100000], 5)
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    print("library_tracks from the page against sqlite3 -json, the same query and database "
          "(median of %d)" % runs)
    for count in counts:
        f = measure(program, count, runs)
        print("%7d tracks, answer %.1f MB" % (count, mb(f["size"])))
        print("  time       ours %7.3f s   sqlite3 %7.3f s   ratio %.2f (goal <= 2)" %
              (f["ours"], f["peer"], f["ours"] / f["peer"]))
        print("  peak       ours +%6.1f MB  sqlite3 %6.1f MB   growth / answer %.2f (goal <= 3)" %
              (mb(f["growth"]), mb(f["peer_peak"]), f["growth"] / max(f["size"], 1)))
        print("  resident   before %6.1f MB   2 s after %6.1f MB   kept %+.1f MB" %
              (mb(f["rss_before"]), mb(f["rss_after"]), mb(f["rss_after"] - f["rss_before"])))


if __name__ == "__main__":
    main()
