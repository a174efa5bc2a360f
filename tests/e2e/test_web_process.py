#!/usr/bin/env python3
"""The web process ending under the windows: every window's page comes back with the program's
state (what plays, the queue, the volume) and answers keys, clicks and double-clicks on a bar
again; a page that keeps ending is loaded again only a few times. WebDriver ends its session with the page, so what
follows is typed and clicked on the X server as a listener does, and read from what the program
opens, what it plays and how it ends.

Usage: test_web_process.py <path to varno-durav>
"""
import array
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver  # noqa: E402
import test_windows as windows  # noqa: E402

PROGRAM = None
LAYOUT = [{"label": "main", "x": 0, "y": 0, "w": 550, "h": 232},
          {"label": "playlist", "x": 0, "y": 232, "w": 550, "h": 300}]


def make_tone(folder, name, seconds):
    path = os.path.join(folder, name + ".mp3")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "sine=f=440:d=%d" % seconds, "-ac", "2", "-b:a", "128k",
                    "-metadata", "title=" + name, path], check=True, timeout=60)
    return path


def web_processes(pid):
    """The web processes among the program's descendants."""
    parents, names = {}, {}
    for p in os.listdir("/proc"):
        if not p.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % p) as f:
                text = f.read()
        except OSError:
            continue
        names[int(p)] = text[text.index("(") + 1:text.rindex(")")]
        parents.setdefault(int(text[text.rindex(")") + 2:].split()[1]), []).append(int(p))
    out, todo = [], list(parents.get(pid, []))
    while todo:
        p = todo.pop()
        if names[p].startswith("WebKitWebProc"):  # the name is cut at 15 characters
            out.append(p)
        todo += parents.get(p, [])
    return out


def age(pid):
    """Seconds since the process started."""
    with open("/proc/%d/stat" % pid) as f:
        start = int(f.read().rsplit(")", 1)[1].split()[19]) / os.sysconf("SC_CLK_TCK")
    with open("/proc/uptime") as f:
        return float(f.read().split()[0]) - start


def song_open(pid, path):
    try:
        fds = os.listdir("/proc/%d/fd" % pid)
    except OSError:
        return False
    for fd in fds:
        try:
            if os.readlink("/proc/%d/fd/%s" % (pid, fd)) == path:
                return True
        except OSError:
            pass
    return False


def loudness(path, seconds=0.5):
    """The peak of the last `seconds` of SDL's disk output (stereo 32-bit float, 44.1 kHz)."""
    samples = array.array("f")
    with open(path, "rb") as f:
        f.seek(max(0, os.path.getsize(path) - int(seconds * 44100) * 8))
        data = f.read()
    samples.frombytes(data[:len(data) - len(data) % 4])
    return max((abs(v) for v in samples), default=0.0)


def x(stack, *argv):
    return subprocess.run(list(argv), env=stack.env, capture_output=True, text=True,
                          timeout=10).stdout


def x_id(stack, title):
    out = x(stack, "xwininfo", "-name", title)
    return str(int(re.search(r"Window id: (0x[0-9a-f]+)", out).group(1), 16))


def key(stack, title, name):
    x(stack, "xdotool", "windowactivate", "--sync", x_id(stack, title))
    x(stack, "xdotool", "key", name)


class WebProcess(unittest.TestCase):
    def ok(self, answer):
        self.assertIn("ok", answer, answer)
        return answer["ok"]

    def start(self, stack):
        stack.update_settings(welcomed=True, defaultLayout="Two", layouts=[
            {"name": "Two", "windows": LAYOUT}])
        session = driver.Session(stack)
        driver.wait_for(lambda: len(session.call("GET", "/window/handles")) == 2, 30,
                        "both windows")
        driver.wait_for(lambda: driver.page_script(
            session, "return !!document.querySelector('[aria-label=\"Close\"]')"), 30,
            "the player")
        return session, stack.program_pid()

    def end_web_process(self, pid):
        gone = web_processes(pid)
        self.assertTrue(gone)
        for p in gone:
            os.kill(p, signal.SIGKILL)
        return gone

    def click(self, stack, title, place):
        x(stack, "xdotool", "mousemove", "--window", x_id(stack, title), str(int(place[0])),
          str(int(place[1])), "click", "1")

    def reloads(self, stack, label):
        return stack.log_tail(50000).count("loading the page of window %s again" % label)

    def test_pages_come_back_with_the_state(self):
        with tempfile.TemporaryDirectory() as folder:
            first, second = make_tone(folder, "First", 60), make_tone(folder, "Second", 60)
            heard = os.path.join(folder, "heard.raw")
            with driver.Stack(PROGRAM, window_manager=True, env={
                    "SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": heard}) as stack:
                session, pid = self.start(stack)
                self.ok(session.invoke("play_files", {"paths": [first, second]}))
                self.ok(session.invoke("set_volume", {"volume": 0.25}))
                driver.wait_for(lambda: song_open(pid, first), 20, "the first song playing")
                time.sleep(1.5)
                before = loudness(heard)
                self.assertGreater(before, 0.001)  # sound, not silence
                close = {}
                for handle in session.call("GET", "/window/handles"):
                    session.call("POST", "/window", {"handle": handle})
                    label = session.script("return window.__dorv.label")
                    close[label] = session.script(
                        "const r = document.querySelector('[aria-label^=\"Close\"]')"
                        ".getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]")

                self.end_web_process(pid)
                driver.wait_for(lambda: all(self.reloads(stack, l) == 1
                                            for l in ("main", "playlist")), 20, "both reloads")
                log = stack.log_tail(50000)
                for label in ("main", "playlist"):
                    self.assertIn("the page of window %s ended" % label, log)

                # The new player takes keys: V stops (the song is let go), X plays the kept
                # queue again, B goes on to its second entry.
                def stops():
                    key(stack, "Varno Durav", "v")
                    time.sleep(0.5)
                    return not song_open(pid, first)
                driver.wait_for(stops, 30, "the new player page stopping on V")
                key(stack, "Varno Durav", "x")
                driver.wait_for(lambda: song_open(pid, first), 10, "X playing the kept queue")
                key(stack, "Varno Durav", "b")
                driver.wait_for(lambda: song_open(pid, second), 10, "B playing its second entry")
                # ... at the volume set before (the same tone, as loud).
                time.sleep(1.5)
                self.assertAlmostEqual(loudness(heard), before, delta=before * 0.05)
                # Clicks on the new pages' close buttons: the playlist closes, then the player
                # ends the program as it should.
                self.click(stack, "Varno Durav Playlist", close["playlist"])
                driver.wait_for(lambda: "IsViewable" not in x(
                    stack, "xwininfo", "-name", "Varno Durav Playlist"), 10, "the playlist closed")
                self.click(stack, "Varno Durav", close["main"])
                self.assertEqual(stack.exit_status(20), 0)

    def places(self, stack):
        """Each window's (x, y, w, h) read back from the X server; None while one is missing."""
        return {label: (windows.x_info(stack, label) or (None,) * 4)[:4]
                for label in windows.FIRST_RUN}

    def assert_apart(self, places):
        """No two windows overlap."""
        for a, (ax, ay, aw, ah) in places.items():
            for b, (bx, by, bw, bh) in places.items():
                if a < b:
                    self.assertFalse(ax < bx + bw and bx < ax + aw and ay < by + bh and by < ay + ah,
                                     "%s covers %s: %r" % (a, b, places))

    def test_a_bar_folds_after_the_pages_came_back(self):
        with driver.Stack(PROGRAM, window_manager=True) as stack:
            driver.Session(stack)
            driver.wait_first_layout(stack)
            driver.wait_for(lambda: self.places(stack) == windows.FIRST_RUN, 30, "the first layout")
            pid = stack.program_pid()
            self.end_web_process(pid)
            driver.wait_for(lambda: all(self.reloads(stack, l) == 1 for l in windows.FIRST_RUN),
                            30, "every page loaded again")
            x, y, w, h = windows.FIRST_RUN["playlist"]
            folded = dict(windows.FIRST_RUN, playlist=(x, y, w, 30),
                          durav=windows.shifted(windows.FIRST_RUN["durav"], 0, 30 - h))

            # Double-clicks on the bar until the new page takes one: then the playlist folds and
            # the stations window below it comes up by as much.
            def double_click(expected):
                time.sleep(0.6)  # past the double-click time of the clicks before
                before = self.places(stack)
                driver.x_double_click(stack, x + w // 2, y + 15)
                try:
                    driver.wait_for(lambda: self.places(stack) != before, 3, "a change")
                except TimeoutError:
                    return False
                driver.wait_for(lambda: self.places(stack) == expected, 5, "the windows settled")
                return True
            try:
                driver.wait_for(lambda: double_click(folded), 30, "the new page folding")
            except TimeoutError:
                pass
            now = self.places(stack)
            self.assertEqual(now, folded)
            self.assert_apart(now)
            self.assertTrue(double_click(windows.FIRST_RUN), "the playlist did not unfold")
            self.assert_apart(self.places(stack))

    def test_a_page_that_keeps_ending_is_given_up(self):
        with driver.Stack(PROGRAM, window_manager=True) as stack:
            _, pid = self.start(stack)
            for n in (1, 2, 3):
                gone = self.end_web_process(pid)
                # Up for a moment: WebKit gives up the whole program when a web process ends
                # before it has told its id.
                driver.wait_for(lambda: self.reloads(stack, "main") == n and [
                    p for p in web_processes(pid) if p not in gone and age(p) > 1.5], 20,
                    "reload %d" % n)
            self.end_web_process(pid)
            driver.wait_for(lambda: "window main ended 4 times in a minute; not loaded again"
                            in stack.log_tail(50000), 20, "the reloads given up")
            time.sleep(2)
            self.assertEqual(self.reloads(stack, "main"), 3)
            self.assertEqual(web_processes(pid), [])
            os.kill(pid, 0)  # the program itself lives on


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main()
