#!/usr/bin/env python3
"""CPU figures: the CPU seconds a minute of the program in each state a listener leaves it in,
in both WebKit configurations (the tests' one, WEBKIT_DISABLE_COMPOSITING_MODE=1, and WebKit's
default one listeners get), beside Audacious in its skinned interface, mpd playing to a null
output (the headless floor of decoding) and the floors of a bare 550 x 232 WebKitGTK window
(bench/peer/plain_webview.c), all measured over the same minutes, each on a 1920 x 1080 Xvfb of
its own with openbox.

The program starts as a listener starts it: its data folder is prepared beforehand (the queue
holding the song, the mini visualizer's mode, the look, the layout) by one WebDriver session that
then quits, and each measured copy starts from a copy of that folder with no driver; play and
pause are its X and C keys, typed with xdotool. Audacious runs in a D-Bus session and a
configuration folder of its own: skins interface, SDL output (dummy driver), its title scrolling
as by default, the main window's visualizer on or off. The first-start layout (five windows) is
set beside the sum of its windows one at a time: the player window alone, and for each other
window the player with it less the player alone.

The rest round sets the first-start layout beside the player window alone in WebKit's default
mode, in each state (nothing loaded, stopped, paused, playing, and playing with the visualizer
window folded), with the floor of a bare 550 x 404 WebKitGTK page redrawing 32 bars every
animation frame in the tests' (cheaper) mode; after the measure it captures the layout's
visualizer window at 0, 0.37 and 1.1 s, and at rest times how soon pressing play moves it.

Usage: bench/cpu_bench.py [--smoke] [--runs N] [--seconds S] [--only ROUNDS] <build-dir>
ROUNDS: some of playing, idle (stopped and paused), layout and rest, by commas; the cheap idle
states read at the clock's resolution (a tick of 10 ms in S seconds) unless S is long.
Needs Xvfb, openbox, xdotool, xwininfo, WebKitWebDriver, ffmpeg, audacious, mpd, a C compiler and
pkg-config (webkit2gtk-4.1). --smoke measures a few players for a moment; a peer whose package
cannot be installed on this system is left out there with a line, anywhere else it fails.
"""
import json
import os
import re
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
sys.path.insert(0, os.path.join(ROOT, "bench"))
import pictures  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")
FILE_SECONDS = 600
WARM_UP = 8
CONFIGS = {"tests": {"WEBKIT_DISABLE_COMPOSITING_MODE": "1"}, "default": {}}
REST_STATES = ("nothing", "stopped", "paused", "playing", "folded")
FIRST_LAYOUT = ("main", "playlist", "visualizer", "durav", "library")
TITLES = {"main": "Varno Durav", "playlist": "Varno Durav Playlist",
          "visualizer": "Varno Durav Visualizer", "durav": "Varno Durav Stations",
          "library": "Varno Durav Library"}


def make_song(folder, seconds=FILE_SECONDS):
    """A slowly changing chord, 128 kbit/s stereo MP3: a minute of it made sample by sample (the
    slow part of the work), looped to `seconds`."""
    path, piece = os.path.join(folder, "song.mp3"), os.path.join(folder, "chord.wav")
    expr = ("0.3*sin(2*PI*220*t)+0.2*sin(2*PI*(330+20*sin(t))*t)+0.1*sin(2*PI*440*t)*sin(3*t)|"
            "0.3*sin(2*PI*277*t)+0.2*sin(2*PI*(415+15*sin(t/2))*t)+0.05*sin(2*PI*880*t)")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "aevalsrc='%s':s=44100:d=%d" % (expr, min(seconds, 60)), piece], check=True,
                   timeout=300)
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-stream_loop", "-1", "-i", piece, "-t",
                    str(seconds), "-b:a", "128k", "-metadata", "title=Bench Chord", path],
                   check=True, timeout=300)
    os.remove(piece)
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
    if is_root or name == "audacious":  # Audacious runs under its D-Bus session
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
        totals[(role(s[0], p == pid), p)] = s[1] + s[2]
    return totals


def spent(before, after):
    """CPU seconds by role between two samples; a process new in `after` counts whole."""
    out = {}
    for key, ticks in after.items():
        out[key[0]] = out.get(key[0], 0.0) + (ticks - before.get(key, 0)) / TICK
    return out


class Display:
    """Xvfb at 1920 x 1080 with openbox, and the environment of a program shown on it."""

    def __init__(self, env):
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-noreset", "-screen", "0", "1920x1080x24",
             "-nolisten", "tcp"], pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number:
            driver.stop_process(self.xvfb)
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number
        self.env = dict(env, DISPLAY=self.name, GDK_BACKEND="x11", SDL_AUDIODRIVER="dummy")
        self.env.pop("WAYLAND_DISPLAY", None)
        self.wm = None
        try:
            driver.wait_for(self.wm_ready, 60, "openbox")
        except BaseException:
            self.close()
            raise

    def wm_ready(self):
        if self.wm is None or self.wm.poll() is not None:  # not yet, or gone as it met the display
            self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                       start_new_session=True)
            time.sleep(0.2)
        return "window id" in self.x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK")

    def x(self, *argv):
        return subprocess.run(list(argv), env=self.env, capture_output=True, text=True,
                              timeout=20).stdout

    def window(self, title):
        """(id, x, y, w, h) of the viewable window titled `title`, or None."""
        out = self.x("xwininfo", "-name", title)
        if "IsViewable" not in out:
            return None
        num = lambda key: int(re.search(key + r":\s+(-?\d+)", out).group(1))  # noqa: E731
        wid = re.search(r"Window id: (0x[0-9a-f]+)", out).group(1)
        return (wid, num("Absolute upper-left X"), num("Absolute upper-left Y"), num("Width"),
                num("Height"))

    def activate(self, title):
        self.x("xdotool", "windowactivate", "--sync", str(int(self.window(title)[0], 16)))

    def keys(self, title, *keys):
        """Types keys into the window as a listener does: activated, then the keyboard."""
        self.activate(title)
        for k in keys:
            self.x("xdotool", "key", "--clearmodifiers", k)
            time.sleep(0.3)

    def close(self):
        driver.stop_process(self.wm)
        driver.stop_process(self.xvfb)


def song_read(pid, song):
    """How far the process tree has read the song (its furthest open file's offset), or None
    while nothing holds it open: playing reads on, paused holds it still, stopped lets it go."""
    out = None
    for p in tree(pid):
        try:
            fds = os.listdir("/proc/%d/fd" % p)
        except OSError:
            continue
        for fd in fds:
            try:
                if os.readlink("/proc/%d/fd/%s" % (p, fd)) != song:
                    continue
                with open("/proc/%d/fdinfo/%s" % (p, fd)) as f:
                    pos = int(f.readline().split()[1])
                out = pos if out is None else max(out, pos)
            except (OSError, ValueError, IndexError):
                pass
    return out


def song_open(pid, song):
    return song_read(pid, song) is not None


def prepare(program, song, folder, mini_vis):
    """A data folder whose queue holds the song (stopped; empty without one), with the mini
    visualizer's mode set: one WebDriver session that quits the program as its close button
    does."""
    with driver.Stack(program) as stack:
        stack.update_settings(welcomed=True)
        session = driver.Session(stack)
        driver.wait_for(lambda: driver.page_script(
            session, "return !!window.__dorv && !!document.querySelector('.player')"),
            30, "the player")
        for name, args in (("play_files", {"paths": [song]}), ("stop", {})) if song else ():
            answer = session.invoke(name, args)
            if "ok" not in answer:
                raise RuntimeError("%s: %r" % (name, answer))
        driver.page_script(session, "localStorage.setItem('dorv.miniVis', arguments[0]); return 1",
                           mini_vis)
        time.sleep(2)  # the queue saved once it has settled
        try:
            session.call("DELETE", "/window", timeout=10)
        except Exception:
            pass
        stack.exit_status(20)
        shutil.copytree(stack.tmp.name, folder, ignore=shutil.ignore_patterns("driver.log",
                                                                              "status*"))


class Ours:
    """The program playing the song in the player window alone, started through WebKitWebDriver
    on an Xvfb of its own: for the benches that change its state from the page."""

    def __init__(self, program, song):
        self.program, self.song = program, song

    def start(self):
        self.stack = driver.Stack(self.program).__enter__()
        try:
            self.stack.update_settings(welcomed=True, defaultLayout="Player", layouts=[
                {"name": "Player", "windows": [{"label": "main", "x": 0, "y": 0, "w": 550,
                                                "h": 232}]}])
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
        except BaseException:
            self.stack.close()
            raise

    def stop(self):
        try:
            self.session.call("DELETE", "/window", timeout=10)
        except Exception:
            pass
        self.stack.close()


class Listener:
    """The program started from a copy of a prepared folder, with no driver. Its states: nothing
    (a folder with an empty queue), stopped, paused, playing, and folded: playing with the
    visualizer window folded to its bar by a double-click on the bar."""

    def __init__(self, program, song, prepared, config, state, look="own", windows=("main",),
                 name=None):
        self.program, self.song, self.prepared = program, song, prepared
        self.config, self.state, self.look, self.windows = config, state, look, windows
        self.name = name or "ours %s %s %s" % (config, state, look)
        self.places = {}

    def settings(self):
        path = os.path.join(self.folder, "data", "dOrv", "settings.json")
        with open(path) as f:
            settings = json.load(f)
        if self.windows == "first":
            for key in ("welcomed", "layouts", "defaultLayout", "look", "visualizer"):
                settings.pop(key, None)
        else:
            layout = [dict(self.places.get(label, {"x": 0, "y": 0}), label=label)
                      for label in self.windows]
            settings.update(layouts=[{"name": "Bench", "windows": layout}],
                            defaultLayout="Bench")
        if self.look == "classic":
            settings.update(skin=None, look="classic")
        with open(path, "w") as f:
            json.dump(settings, f)

    def start(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="vd-cpu-")
        self.folder = os.path.join(self.tmp.name, "home")
        shutil.copytree(self.prepared, self.folder)
        self.settings()
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(self.folder, "data"),
                   XDG_CACHE_HOME=os.path.join(self.folder, "cache"),
                   XDG_CONFIG_HOME=os.path.join(self.folder, "config"))
        for key in ("WEBKIT_DISABLE_COMPOSITING_MODE", "VARNO_TEST_VOLUME"):
            env.pop(key, None)
        env.update(CONFIGS[self.config])
        self.display = Display(env)
        self.proc = subprocess.Popen([self.program], env=self.display.env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     start_new_session=True)
        titles = [TITLES[l] for l in (FIRST_LAYOUT if self.windows == "first" else self.windows)]
        driver.wait_for(lambda: self.proc.poll() is not None or all(
            self.display.window(t) for t in titles), 60, self.name + "'s windows")
        if self.proc.poll() is not None:
            raise RuntimeError("%s exited with %d" % (self.name, self.proc.returncode))
        time.sleep(3)  # the pages up
        if self.windows == "first":
            for label in FIRST_LAYOUT:
                _, x, y, w, h = self.display.window(TITLES[label])
                self.places[label] = {"x": x, "y": y, "w": w, "h": h}
        if self.state in ("playing", "paused", "folded"):
            def plays():
                # A page still loading misses the key: pressed again, as a listener would.
                self.display.keys(TITLES["main"], "x")
                deadline = time.monotonic() + 3
                while time.monotonic() < deadline:
                    if song_open(self.proc.pid, self.song):
                        return True
                    time.sleep(0.1)
                return False
            driver.wait_for(plays, 30, self.name + " playing")
        if self.state == "paused":
            time.sleep(1)
            self.display.keys(TITLES["main"], "c")
        if self.state == "folded":
            self.fold(TITLES["visualizer"])
        return self.proc.pid

    def fold(self, title):
        _, x, y, w, h = self.display.window(title)
        self.display.x("xdotool", "mousemove", "--sync", str(x + w // 2), str(y + 12), "click",
                       "--repeat", "2", "--delay", "120", "1")
        driver.wait_for(lambda: self.display.window(title)[4] <= 40, 20, title + " folded")

    def probe(self):
        """What the first-start layout's visualizer window shows, after the measure: whether it
        stands still, and at rest how soon pressing play moves it."""
        self.seen = {}
        if self.windows != "first" or self.state == "folded":
            return
        place = self.display.window(TITLES["visualizer"])
        self.seen["still"] = pictures.still(self.display, place)
        if self.state in ("stopped", "paused"):
            self.display.activate(TITLES["main"])
            self.seen["wake"] = pictures.moves_after(self.display, place, lambda: self.display.x(
                "xdotool", "key", "--clearmodifiers", "x"))

    def mark(self):
        self.read = song_read(self.proc.pid, self.song)

    def check(self):
        """Still in its state after the measure: the song read on while playing, held still
        while paused, let go while stopped."""
        if self.proc.poll() is not None:
            raise RuntimeError(self.name + " ended while measured")
        read = song_read(self.proc.pid, self.song)
        if self.state in ("playing", "folded") and read is not None and read == self.read:
            # The decoder reads the file in blocks of several seconds: one more is due soon.
            try:
                read = driver.wait_for(lambda: (lambda r: r if r != self.read else None)(
                    song_read(self.proc.pid, self.song)), 20, self.name + " reading on")
            except TimeoutError:
                pass
        kept = {"stopped": read is None and self.read is None,
                "paused": read is not None and read == self.read,
                "playing": read is not None and self.read is not None and read > self.read}
        kept.update(nothing=kept["stopped"], folded=kept["playing"])
        if not kept[self.state]:
            raise RuntimeError("%s left its state while measured (read %r, then %r)"
                               % (self.name, self.read, read))

    def stop(self):
        driver.stop_process(self.proc)
        self.display.close()
        self.tmp.cleanup()


class Plain:
    """The bare 550 x 232 WebKitGTK window showing one floor."""

    def __init__(self, peer, config, flags, what):
        self.peer, self.config, self.flags = peer, config, flags
        self.name = "plain %s %s" % (config, what)

    def start(self):
        env = dict(os.environ)
        env.pop("WEBKIT_DISABLE_COMPOSITING_MODE", None)
        env.update(CONFIGS[self.config])
        self.display = Display(env)
        self.proc = subprocess.Popen([self.peer] + self.flags, env=self.display.env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     start_new_session=True)
        driver.wait_for(lambda: self.proc.poll() is not None or self.display.window("Plain"), 30,
                        self.name)
        return self.proc.pid

    def check(self):
        if self.proc.poll() is not None:
            raise RuntimeError(self.name + " ended while measured")

    def stop(self):
        driver.stop_process(self.proc)
        self.display.close()


def audacious_registry(folder, display):
    """A plugin registry of Audacious's own making, set to the skins interface and SDL output."""
    config = os.path.join(folder, "config")
    env = dict(display.env, XDG_CONFIG_HOME=config)
    proc = subprocess.Popen(["dbus-run-session", "--", "audacious", "-G"], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    try:
        driver.wait_for(lambda: display.window("Audacious") or display.x(
            "xwininfo", "-root", "-tree").count("Audacious"), 30, "Audacious's first start")
        registry = os.path.join(config, "audacious", "plugin-registry")
        for p in tree(proc.pid):
            s = stat(p)
            if s and s[0] == "audacious":
                os.kill(p, 15)  # it writes its registry and configuration as it quits
        driver.wait_for(lambda: os.path.exists(registry), 20, "Audacious's plugin registry")
        proc.wait(20)
    finally:
        driver.stop_process(proc)
    lines, kind = [], None
    with open(registry) as f:
        for line in f.read().split("\n"):
            head = line.split(" ", 1)
            if len(head) == 2 and head[1].startswith("/"):
                kind, path = head
            if line.startswith("enabled ") and kind in ("iface", "output"):
                line = "enabled %d" % (path.endswith("/skins.so" if kind == "iface"
                                                     else "/sdlout.so"))
            lines.append(line)
    with open(registry, "w") as f:
        f.write("\n".join(lines))
    return registry


class Audacious:
    """Audacious in its skinned interface, in a D-Bus session and configuration of its own."""

    def __init__(self, song, registry, state, vis):
        self.song, self.registry, self.state, self.vis = song, registry, state, vis
        self.name = "audacious %s vis %s" % (state, "on" if vis else "off")

    def start(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="vd-aud-")
        folder = os.path.join(self.tmp.name, "config", "audacious")
        os.makedirs(folder)
        shutil.copy(self.registry, folder)
        with open(os.path.join(folder, "config"), "w") as f:
            # The analyzer is the default visualizer; 3 is off.
            f.write("[skins]\nskin=/usr/share/audacious/Skins/Default\nvis_type=%d\n"
                    % (0 if self.vis else 3))
        self.display = Display(dict(os.environ, XDG_CONFIG_HOME=os.path.join(self.tmp.name,
                                                                             "config")))
        self.bus = os.path.join(self.tmp.name, "bus")
        files = [] if self.state == "stopped" else [self.song]
        self.proc = subprocess.Popen(
            ["dbus-run-session", "--", "sh", "-c",
             'echo "$DBUS_SESSION_BUS_ADDRESS" > "$0"; exec audacious -G "$@"', self.bus] + files,
            env=self.display.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        driver.wait_for(lambda: os.path.exists(self.bus) and "Audacious" in self.display.x(
            "xwininfo", "-root", "-tree"), 30, self.name)
        time.sleep(1)
        if self.state != "stopped":
            driver.wait_for(lambda: self.status() == "playing", 20, self.name + " playing")
        if self.state == "paused":
            self.tool("playback-pause")
            driver.wait_for(lambda: self.status() == "paused", 20, self.name + " paused")
        return self.proc.pid

    def tool(self, *argv):
        with open(self.bus) as f:
            address = f.read().strip()
        return subprocess.run(["audtool"] + list(argv), capture_output=True, text=True,
                              timeout=10, env=dict(self.display.env,
                                                   DBUS_SESSION_BUS_ADDRESS=address)).stdout.strip()

    def status(self):
        return self.tool("playback-status")

    def check(self):
        if self.status() != self.state:
            raise RuntimeError("%s is %r after the measure" % (self.name, self.status()))

    def stop(self):
        driver.stop_process(self.proc)
        self.display.close()
        self.tmp.cleanup()


class Mpd:
    """mpd with its own configuration in a temporary folder, a null output, driven over TCP."""
    name = "mpd playing"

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

    def check(self):
        if self.command("status").get("state") != "play":
            raise RuntimeError("mpd stopped playing while measured")

    def stop(self):
        try:
            self.sock.close()
        except Exception:
            pass
        driver.stop_process(self.proc)
        self.tmp.cleanup()


def measure(players, window):
    """Starts every player, lets them warm up, then takes the same window of CPU time of all of
    them at once; {name: {role: CPU s}}."""
    started = []
    try:
        pids = []
        for p in players:
            pids.append(p.start())
            started.append(p)
        time.sleep(WARM_UP)
        for p in players:
            if hasattr(p, "mark"):
                p.mark()
        before = [sample(pid) for pid in pids]
        time.sleep(window)
        after = [sample(pid) for pid in pids]
        for p in players:
            p.check()
        for p in players:
            if hasattr(p, "probe"):
                p.probe()
        return {p.name: spent(b, a) for p, b, a in zip(players, before, after)}
    finally:
        for p in started:
            try:
                p.stop()
            except Exception as e:  # the others still stop
                print("stopping %s: %s" % (p.name, e))


def build_peer(folder):
    out = os.path.join(folder, "plain_webview")
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "webkit2gtk-4.1"],
                           capture_output=True, text=True, check=True)
    subprocess.check_call(["cc", "-O2", os.path.join(ROOT, "bench", "peer", "plain_webview.c"),
                           "-o", out] + flags.stdout.split())
    return out


FLOORS = (("still", []), ("title", ["--title"]), ("native", ["--native"]),
          ("native-33", ["--native-33"]), ("native+title", ["--native", "--title"]),
          ("canvas", ["--draw"]))


def installable(package):
    """True when apt knows a candidate for the package on this system."""
    out = subprocess.run(["apt-cache", "policy", package], capture_output=True, text=True).stdout
    return bool(re.search(r"Candidate: (?!\(none\))", out))


def take_runs_and_seconds(args, runs, seconds):
    """--runs N and --seconds S taken out of `args`; the defaults where absent."""
    for flag in ("--runs", "--seconds"):
        if flag in args:
            i = args.index(flag)
            value = args[i + 1]
            del args[i:i + 2]
            if flag == "--runs":
                runs = int(value)
            else:
                seconds = float(value)
    return runs, seconds


def main():
    args = sys.argv[1:]
    smoke = "--smoke" in args
    args = [a for a in args if a != "--smoke"]
    runs, window = (1, 3.0) if smoke else (3, 30.0)
    runs, window = take_runs_and_seconds(args, runs, window)
    only = None
    if "--only" in args:
        i = args.index("--only")
        only = args[i + 1].split(",")
        del args[i:i + 2]
    build = args[0] if args else "build"
    program = os.path.abspath(os.path.join(build, "varno-durav"))
    global WARM_UP
    if smoke:
        WARM_UP = 1
    have = {}
    for peer, package in (("audacious", "audacious"), ("mpd", "mpd")):
        have[peer] = bool(shutil.which(peer))
        if not have[peer]:
            if smoke and not installable(package):
                print("%s: not installable on this system, its figures are left out" % peer)
            else:
                sys.exit("%s is not installed: run scripts/deps.sh" % peer)
    configs = ["tests"] if smoke else list(CONFIGS)
    with tempfile.TemporaryDirectory(prefix="vd-bench-") as tmp:
        song = make_song(tmp, 60 if smoke else FILE_SECONDS)
        peer = build_peer(tmp)
        prepared = {}
        for vis in ("spectrum", "off", "empty"):
            prepared[vis] = os.path.join(tmp, "prepared-" + vis)
            prepare(program, None if vis == "empty" else song, prepared[vis],
                    "spectrum" if vis == "empty" else vis)
        registry = None
        if have["audacious"]:
            display = Display(dict(os.environ))
            try:
                registry = audacious_registry(os.path.join(tmp, "aud"), display)
            finally:
                display.close()
        mpd = [Mpd(song)] if have["mpd"] else []

        def auds(states):
            return [Audacious(song, registry, s, v) for s, v in states] if registry else []

        def plains(floors):
            return [Plain(peer, c, flags, what) for c in configs for what, flags in FLOORS
                    if what in floors]

        def rest():
            out = []
            for state in ("paused",) if smoke else REST_STATES:
                folder = prepared["empty" if state == "nothing" else "spectrum"]
                out.append(Listener(program, song, folder, "default", state, windows="first",
                                    name="ours default %s layout" % state))
                if state != "folded":  # set beside the player alone playing
                    out.append(Listener(program, song, folder, "default", state,
                                        name="ours default %s player alone" % state))
            return out + [Plain(peer, "tests", ["--bars"], "bars")]

        rounds = {
            "playing": lambda: (
                [Listener(program, song, prepared[vis], c, "playing", name="ours %s playing vis %s"
                      % (c, "on" if vis == "spectrum" else "off"))
                 for c in configs for vis in (("spectrum",) if smoke else ("spectrum", "off"))]
                + auds([("playing", True)] if smoke else [("playing", True), ("playing", False)])
                + mpd + plains(("still", "title", "native+title") if smoke else
                               [f for f, _ in FLOORS])),
        }
        if not smoke:
            rounds["idle"] = lambda: (
                [Listener(program, song, prepared["spectrum"], c, s, look)
                 for c in configs for s in ("stopped", "paused") for look in ("own", "classic")]
                + auds([("stopped", True), ("paused", True)]) + plains(("still", "title")))

            def layout():
                out = []
                for c in configs:
                    first = Listener(program, song, prepared["spectrum"], c, "playing",
                                 windows="first", name="ours %s first-start layout" % c)
                    out.append(first)
                    for label in FIRST_LAYOUT:
                        windows = ("main",) if label == "main" else ("main", label)
                        one = Listener(program, song, prepared["spectrum"], c, "playing",
                                   windows=windows, name="ours %s %s" % (c, "+".join(windows)))
                        one.places = first.places  # filled as the first start maps its windows
                        out.append(one)
                return out + mpd
            rounds["layout"] = layout
        rounds["rest"] = rest
        if only:
            unknown = set(only) - set(rounds)
            if unknown:
                sys.exit("--only takes %s" % ", ".join(rounds))
            rounds = {k: v for k, v in rounds.items() if k in only}
        results, seen = {}, {}
        for _ in range(runs):
            for state, players in rounds.items():
                started = players()
                for name, by_role in measure(started, window).items():
                    results.setdefault(name, []).append(by_role)
                for p in started:
                    if getattr(p, "seen", None):
                        seen.setdefault(p.name, []).append(p.seen)
    report(results, window, runs, configs)
    report_rest(results, seen, window)


def per_minute(results, window, name, part="total"):
    """Median over the runs of a player's CPU seconds, scaled to one minute."""
    if name not in results:
        return None
    return statistics.median(
        (sum(r.values()) if part == "total" else r.get(part, 0.0)) * 60.0 / window
        for r in results[name])


def report(results, window, runs, configs):
    def figure(name, part="total"):
        return per_minute(results, window, name, part)

    print("CPU seconds a minute, median of %d run%s of %.0f s after %d s of warm-up; the players "
          "of a state measured over the same seconds" % (runs, "" if runs == 1 else "s", window,
                                                         WARM_UP))
    print("  %-40s %8s %8s %8s %8s" % ("player", "program", "web", "network", "total"))
    for name in sorted(results):
        print("  %-40s %8.2f %8.2f %8.2f %8.2f" % (name, figure(name, "program"),
                                                   figure(name, "web"), figure(name, "network"),
                                                   figure(name)))

    def line(what, ours, peer, goal, peer_name):
        if ours is None or peer is None:
            return
        ratio = "%.2f" % (ours / peer) if peer > 0 else "n/a (peer under one tick)"
        print("  %-52s %7.2f against %7.2f (%s): %s (goal %s)"
              % (what, ours, peer, peer_name, ratio, goal))

    def add(*values):
        return None if any(v is None for v in values) else sum(values)

    print("Goals")
    mpd = figure("mpd playing")
    for c in configs:
        on, off = figure("ours %s playing vis on" % c), figure("ours %s playing vis off" % c)
        line("%s: playing, mini visualizer on" % c, on,
             add(figure("plain %s native+title" % c), mpd), "1.3 x", "native+title + mpd")
        line("%s: playing, mini visualizer on" % c, on, figure("audacious playing vis on"),
             "5 x", "audacious vis on")
        line("%s: playing, visualizers off" % c, off, add(figure("plain %s title" % c), mpd),
             "1.3 x", "title + mpd")
        line("%s: playing, visualizers off" % c, off, figure("audacious playing vis off"),
             "4 x", "audacious vis off")
        title = figure("plain %s title" % c)
        for state in ("stopped", "paused"):
            for look in ("own", "classic"):
                ours = figure("ours %s %s %s" % (c, state, look))
                if ours is not None and title is not None:
                    print("  %-52s %7.2f against %7.2f (title + 0.3): %+.2f s (goal 0 or less); "
                          "audacious %s %s" % ("%s: %s, %s look" % (c, state, look), ours,
                                               title + 0.3, ours - title - 0.3, state,
                                               "%.2f" % figure("audacious %s vis on" % state)
                                               if figure("audacious %s vis on" % state)
                                               is not None else "-"))
        first = figure("ours %s first-start layout" % c)
        main = figure("ours %s main" % c)
        if first is not None and main is not None:
            pairs = [figure("ours %s main+%s" % (c, l)) for l in FIRST_LAYOUT[1:]]
            if None not in pairs:
                # Each other window's share: the pair's figure less the player's alone.
                line("%s: first-start layout playing" % c, first,
                     main + sum(p - main for p in pairs), "1.1 x", "sum of its windows")
    if "default" in configs:
        names = sorted({n.split(" ", 2)[2] for n in results if n.startswith("ours default ")})
        for rest in names:
            line("default against tests: " + rest, figure("ours default " + rest),
                 figure("ours tests " + rest), "1.1 x", "tests")

def report_rest(results, seen, window):
    """The visualizer's rest: the first-start layout beside the player window alone in each
    state, the goals as differences, and what the layout's visualizer window showed."""
    def figure(name):
        return per_minute(results, window, name)
    floor = figure("plain tests bars")
    goals = {"stopped": 0.3, "paused": 0.3, "folded": 1.0, "playing": floor}
    rows = [(s, figure("ours default %s layout" % s),
             figure("ours default %s player alone" % ("playing" if s == "folded" else s)))
            for s in REST_STATES]
    rows = [r for r in rows if r[1] is not None and r[2] is not None]
    if not rows:
        return
    print("Visualizer at rest: default mode, 1920 x 1080, the first-start layout against the "
          "player window alone in the same state (folded: alone playing), CPU s a minute")
    print("  %-8s %8s %8s %8s   %s" % ("state", "layout", "alone", "extra", "goal for the extra"))
    for state, layout, alone in rows:
        goal = goals.get(state)
        print("  %-8s %8.2f %8.2f %+8.2f   %s" % (
            state, layout, alone, layout - alone, "-" if goal is None else "%.2f or less: %s" % (
                goal, "met" if layout - alone <= goal else "NOT met")))
    if floor is not None:
        print("  the floor: a bare 550 x 404 WebKitGTK page redrawing 32 bars every animation "
              "frame, tests' mode: %.2f" % floor)
    for state in REST_STATES:
        runs = seen.get("ours default %s layout" % state)
        if not runs:
            continue
        equal = sum(1 for r in runs if r["still"])
        text = "captures at %s s equal in %d of %d runs (goal: %s)" % (
            ", ".join("%g" % t for t in pictures.REST_AT), equal, len(runs),
            "none, the picture moves" if state == "playing" else "all")
        wakes = [r["wake"] for r in runs if "wake" in r]
        if wakes:
            text += "; then play moved it after %s (goal 1 s or less)" % ", ".join(
                "never in 2 s" if w is None else "%.2f s" % w for w in wakes)
        print("  visualizer window, %s: %s" % (state, text))


if __name__ == "__main__":
    main()
