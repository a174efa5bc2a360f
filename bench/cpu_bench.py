#!/usr/bin/env python3
"""CPU figures: the CPU seconds per minute of the program playing a 128 kbit/s MP3 with the
player window shown (the program, its web process and its network process apart and together),
beside mpd playing the same file to a null output, a plain WebKitGTK page
(bench/peer/plain_webview.c) left open, and the same page drawing a canvas of the mini
visualizer's size on every animation frame (the floor of any page that draws one), all measured
over the same window of time.

Usage: bench/cpu_bench.py [--smoke] [--runs N] <build-dir>
Needs Xvfb, WebKitWebDriver and ffmpeg; mpd, a C compiler and pkg-config (webkit2gtk-4.1) for
the peers, each skipped with a line when missing.
"""
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import driver  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")
FILE_SECONDS = 70


def make_song(folder):
    """70 s of a slowly changing chord, 128 kbit/s stereo MP3."""
    path = os.path.join(folder, "song.mp3")
    expr = ("0.3*sin(2*PI*220*t)+0.2*sin(2*PI*(330+20*sin(t))*t)+0.1*sin(2*PI*440*t)*sin(3*t)|"
            "0.3*sin(2*PI*277*t)+0.2*sin(2*PI*(415+15*sin(t/2))*t)+0.05*sin(2*PI*880*t)")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "aevalsrc='%s':s=44100:d=%d" % (expr, FILE_SECONDS), "-b:a", "128k",
                    "-metadata", "title=Bench Chord", path], check=True, timeout=120)
    return path


def stat(pid):
    """(name, own ticks, reaped children's ticks, parent) of a process; None when it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            text = f.read()
    except OSError:
        return None
    name = text[text.index("(") + 1:text.rindex(")")]
    fields = text[text.rindex(")") + 2:].split()
    # fields[0] is the state (field 3): utime, stime, cutime, cstime are fields 14-17
    return name, int(fields[11]) + int(fields[12]), int(fields[13]) + int(fields[14]), int(fields[1])


def tree(pid):
    """The process and all its descendants."""
    parents = {}
    for p in os.listdir("/proc"):
        if p.isdigit():
            s = stat(int(p))
            if s:
                parents.setdefault(s[3], []).append(int(p))
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo += parents.get(p, [])
    return out


def role(name, is_root):
    if is_root:
        return "program"
    if "WebProcess" in name or name.startswith("WebKitWeb"):
        return "web"
    if "Network" in name:
        return "network"
    return "helpers"


def sample(pid):
    """CPU ticks by role for a process tree: each process's own, plus its reaped children's."""
    totals = {}
    for p in tree(pid):
        s = stat(p)
        if not s:
            continue
        r = role(s[0], p == pid)
        totals[(r, p)] = s[1] + s[2]
    return totals


def spent(before, after):
    """CPU seconds by role between two samples; a process new in `after` counts whole."""
    out = {}
    for key, ticks in after.items():
        out[key[0]] = out.get(key[0], 0.0) + (ticks - before.get(key, 0)) / TICK
    return out


class Browser:
    """A program started through WebKitWebDriver on an Xvfb of its own."""

    def start(self):
        self.stack = driver.Stack(self.program).__enter__()
        try:
            return self._start()
        except BaseException:
            self.stack.close()
            raise

    def stop(self):
        try:
            self.session.call("DELETE", "/window", timeout=10)
        except Exception:
            pass
        self.stack.close()


class Ours(Browser):
    name = "ours"

    def __init__(self, program, song):
        self.program, self.song = program, song

    def _start(self):
        # The player window alone.
        self.stack.update_settings(welcomed=True, defaultLayout="Player", layouts=[
            {"name": "Player", "windows": [{"label": "main", "x": 0, "y": 0, "w": 550, "h": 232}]}])
        self.session = driver.Session(self.stack)
        driver.wait_for(lambda: driver.page_script(
            self.session, "return !!window.__dorv && !!document.querySelector('.player')"),
            30, "the player")
        answer = self.session.invoke("play_files", {"paths": [self.song]})
        if "ok" not in answer:
            raise RuntimeError("play_files: %r" % answer)
        driver.wait_for(lambda: self.session.invoke("snapshot").get("ok", {}).get("status")
                        == "playing", 20, "the song playing")
        return self.stack.program_pid()


class Plain(Browser):
    name = "plain"
    flags = []

    def __init__(self, peer):
        self.program = self.peer = peer

    def _start(self):
        self.session = driver.Session(self.stack,
                                      ["--vd-program=" + self.peer, "--automation"] + self.flags)
        driver.wait_for(lambda: self.session.script("return document.readyState") == "complete",
                        30, "the plain page")
        return self.stack.program_pid()


class Drawing(Plain):
    """The plain page drawing a canvas of the mini visualizer's size on every animation frame."""
    name = "drawing"
    flags = ["--draw"]


class Mpd:
    """mpd with its own configuration in a temporary folder, a null output, driven over TCP."""
    name = "mpd"

    def __init__(self, song):
        self.song = song

    def command(self, line):
        self.sock.sendall(line.encode() + b"\n")
        answer = b""
        while not (answer.endswith(b"OK\n") or b"ACK " in answer):
            chunk = self.sock.recv(4096)
            if not chunk:
                raise RuntimeError("mpd closed the connection")
            answer += chunk
        if b"ACK " in answer:
            raise RuntimeError("mpd %s: %s" % (line, answer.decode(errors="replace").strip()))
        return dict(l.split(": ", 1) for l in answer.decode().splitlines() if ": " in l)

    def start(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="vd-mpd-")
        music = os.path.join(self.tmp.name, "music")
        os.makedirs(music)
        shutil.copy(self.song, os.path.join(music, "song.mp3"))
        self.port = driver.free_port()
        conf = os.path.join(self.tmp.name, "mpd.conf")
        with open(conf, "w") as f:
            for key, value in (("music_directory", music),
                               ("db_file", os.path.join(self.tmp.name, "db")),
                               ("state_file", os.path.join(self.tmp.name, "state")),
                               ("pid_file", os.path.join(self.tmp.name, "pid")),
                               ("log_file", os.path.join(self.tmp.name, "log")),
                               ("bind_to_address", "127.0.0.1"), ("port", str(self.port))):
                f.write('%s "%s"\n' % (key, value))
            f.write('audio_output {\n  type "null"\n  name "bench"\n}\n')
        self.proc = subprocess.Popen(["mpd", "--no-daemon", conf], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, start_new_session=True)

        def connect():
            try:
                return socket.create_connection(("127.0.0.1", self.port), timeout=10)
            except OSError:
                return None
        self.sock = driver.wait_for(connect, 20, "mpd")
        if not self.sock.recv(64).startswith(b"OK MPD"):
            raise RuntimeError("mpd did not greet")
        self.command("update")
        driver.wait_for(lambda: "updating_db" not in self.command("status"), 20, "mpd's scan")
        self.command('add "song.mp3"')
        self.command("play")
        driver.wait_for(lambda: self.command("status").get("state") == "play", 20, "mpd playing")
        return self.proc.pid

    def stop(self):
        try:
            self.sock.close()
        except Exception:
            pass
        driver.stop_process(self.proc)
        self.tmp.cleanup()


def measure(players, window):
    """Starts every player, then takes the same window of CPU time of all of them at once."""
    started = []
    try:
        pids = []
        for p in players:
            pids.append(p.start())
            started.append(p)
        time.sleep(2)  # start-up work settles
        before = [sample(pid) for pid in pids]
        time.sleep(window)
        after = [sample(pid) for pid in pids]
        return {p.name: spent(b, a) for p, b, a in zip(players, before, after)}
    finally:
        for p in started:
            p.stop()


def build_peer(folder):
    if not shutil.which("cc") or not shutil.which("pkg-config"):
        return None
    out = os.path.join(folder, "plain_webview")
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "webkit2gtk-4.1"],
                           capture_output=True, text=True)
    if flags.returncode != 0:
        return None
    subprocess.check_call(["cc", "-O2", os.path.join(ROOT, "bench", "peer", "plain_webview.c"),
                           "-o", out] + flags.stdout.split())
    return out


def main():
    args = sys.argv[1:]
    smoke = "--smoke" in args
    args = [a for a in args if a != "--smoke"]
    runs = 1 if smoke else 3
    if "--runs" in args:
        i = args.index("--runs")
        runs = int(args[i + 1])
        del args[i:i + 2]
    build = args[0] if args else "build"
    program = os.path.abspath(os.path.join(build, "varno-durav"))
    window = 3 if smoke else 60
    with tempfile.TemporaryDirectory(prefix="vd-bench-") as tmp:
        song = make_song(tmp)
        players = [Ours(program, song)]
        if shutil.which("mpd"):
            players.append(Mpd(song))
        else:
            print("mpd: not installed, its figures are skipped")
        peer = build_peer(tmp)
        if peer:
            players += [Plain(peer), Drawing(peer)]
        else:
            print("plain webview: no C compiler or webkit2gtk-4.1, its figures are skipped")
        results = [measure(players, window) for _ in range(runs)]

    def figure(name, part):
        """Median over the runs of a player's CPU seconds, scaled to one minute."""
        values = []
        for r in results:
            by_role = r.get(name, {})
            value = sum(by_role.values()) if part == "total" else by_role.get(part, 0.0)
            values.append(value * 60.0 / window)
        return statistics.median(values)

    print("CPU seconds per minute, median of %d run%s of %d s, all players over the same window"
          % (runs, "" if runs == 1 else "s", window))
    for part in ("program", "web", "network", "helpers", "total"):
        print("  ours  %-8s %6.3f s" % (part, figure("ours", part)))
    names = [p.name for p in players]
    def ratio(ours, theirs):
        # A peer below one clock tick in the window has no ratio.
        return "%.2f" % (ours / theirs) if theirs > 0 else "n/a (peer under one tick)"

    if "mpd" in names:
        total, mpd = figure("ours", "total"), figure("mpd", "total")
        print("  mpd   total    %6.3f s   ours/mpd %s (goal 1.00 or less)" % (mpd, ratio(total, mpd)))
    if "plain" in names:
        web, plain_web = figure("ours", "web"), figure("plain", "web")
        print("  plain web      %6.3f s   total %6.3f s   ours web/plain web %s"
              % (plain_web, figure("plain", "total"), ratio(web, plain_web)))
    if "drawing" in names:
        # The floor of a page whose canvas changes on every animation frame, as the player's
        # mini visualizer does while music plays.
        print("  drawing page   program %6.3f s   web %6.3f s   total %6.3f s   ours/drawing %s"
              % (figure("drawing", "program"), figure("drawing", "web"),
                 figure("drawing", "total"), ratio(figure("ours", "total"),
                                                   figure("drawing", "total"))))


if __name__ == "__main__":
    main()
