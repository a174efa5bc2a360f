#!/usr/bin/env python3
"""End to end: the player's mini visualizer, drawn by the shell over the page, read back from the
X screen in both looks (the program's own and the classic look with a real skin): it sits exactly
on the page's canvas at twice the canvas's pixels, draws while music plays and rests when it
stops, and the page under it keeps the click, double-click, Enter and Space and the tooltip,
also after the player was minimized and restored.

Usage: test_mini_vis.py <path to varno-durav> [<folder for screenshots>]
"""
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver  # noqa: E402

PROGRAM = None
SHOTS = None
SKIN = "/usr/share/audacious/Skins/Refugee"
CANVAS = "canvas[aria-label='Player visualizer']"
# The canvas's content box in the window's pixels, as the page lays it out: WebKit gives the
# rectangle of an element under CSS zoom in the element's own pixels.
PLACE = """
const c = document.querySelector(arguments[0]);
let zoom = 1;
for (let n = c; n; n = n.parentElement) zoom *= Number(getComputedStyle(n).zoom) || 1;
const r = c.getBoundingClientRect();
return [r.left * zoom + c.clientLeft * zoom, r.top * zoom + c.clientTop * zoom,
        c.clientWidth * zoom, c.clientHeight * zoom].map(Math.round);
"""


def make_tone(folder):
    path = os.path.join(folder, "tone.mp3")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "aevalsrc='0.6*sin(2*PI*300*t)*sin(2*PI*t)':s=44100:d=60", "-ac", "2",
                    "-b:a", "128k", "-metadata", "title=Tone", path], check=True, timeout=60)
    return path


def skin_file(folder):
    """A .wsz of a classic skin that Debian ships as a folder."""
    path = os.path.join(folder, "Refugee.wsz")
    with zipfile.ZipFile(path, "w") as z:
        for name in sorted(os.listdir(SKIN)):
            z.write(os.path.join(SKIN, name), "Refugee/" + name)
    return path


def x_origin(stack):
    """The player's inner top-left corner on the screen."""
    out = subprocess.run(["xwininfo", "-display", stack.display, "-name", "Varno Durav"],
                         capture_output=True, text=True, timeout=10).stdout
    num = lambda key: int(re.search(key + r":\s+(-?\d+)", out).group(1))  # noqa: E731
    return num("Absolute upper-left X"), num("Absolute upper-left Y")


def grab(stack, x, y, w, h, png=None):
    """Rows of (r, g, b) of a part of the X screen."""
    env = dict(os.environ, DISPLAY=stack.display)
    raw = subprocess.run(["ffmpeg", "-v", "error", "-f", "x11grab", "-draw_mouse", "0", "-video_size", "%dx%d" % (w, h),
                          "-i", "%s+%d,%d" % (stack.display, x, y), "-frames:v", "1",
                          "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         capture_output=True, check=True, timeout=30, env=env).stdout
    if png:
        driver.screen_shot(stack, png)
    return [[tuple(raw[(j * w + i) * 3:(j * w + i) * 3 + 3]) for i in range(w)] for j in range(h)]


class MiniVis(unittest.TestCase):
    def picture(self, stack, session, name):
        """The screen at the canvas's place, as 76 x 16 cells of 2 x 2 screen pixels; fails when
        a cell is not one colour."""
        x, y, w, h = session.script(PLACE, CANVAS)
        self.assertEqual((w, h), (152, 32))
        ox, oy = x_origin(stack)
        shot = os.path.join(SHOTS, "minivis-%s.png" % name) if SHOTS else None
        px = grab(stack, ox + x, oy + y, w, h, shot)
        cells = [[px[2 * j][2 * i] for i in range(76)] for j in range(16)]
        for j in range(32):
            for i in range(152):
                self.assertEqual(px[j][i], cells[j // 2][i // 2], "%s: pixel %d,%d" % (name, i, j))
        return cells

    def assert_grid(self, cells, name):
        """Nothing but the background and the dot grid at odd cells."""
        back, dot = cells[0][0], cells[1][1]
        self.assertNotEqual(back, dot, name)
        for j in range(16):
            for i in range(76):
                self.assertEqual(cells[j][i], dot if i % 2 and j % 2 else back,
                                 "%s: cell %d,%d" % (name, i, j))

    def mode(self, session):
        return session.script("return localStorage.getItem('dorv.miniVis') ?? 'spectrum'")

    def x(self, stack, *args):
        subprocess.run(["xdotool"] + list(args), check=True, timeout=10,
                       env=dict(os.environ, DISPLAY=stack.display))

    def check_look(self, stack, session, look):
        self.assertEqual(session.invoke("set_volume", {"volume": 1}), {"ok": None})
        # Playing: the bars move on the screen.
        driver.wait_for(lambda: session.invoke("snapshot")["ok"]["status"] == "playing", 20,
                        "playing")
        ox, oy = x_origin(stack)
        x, y, w, h = session.script(PLACE, CANVAS)
        cx, cy = ox + x + w // 2, oy + y + h // 2
        self.x(stack, "mousemove", str(cx), str(cy))
        # A double-click (the end of the last look) leaves the mode cycled twice.
        for _ in range(3):
            if self.mode(session) == "spectrum":
                break
            time.sleep(0.8)
            self.x(stack, "click", "1")
        self.assertEqual(self.mode(session), "spectrum")
        self.x(stack, "mousemove", "0", "0")  # its tooltip off the picture
        pictures = []

        def moving():
            pictures.append(self.picture(stack, session, look + "-playing"))
            return len(pictures) > 2 and len({repr(p) for p in pictures[-3:]}) > 1 and \
                any(c != pictures[-1][0][0] and c != pictures[-1][1][1]
                    for row in pictures[-1] for c in row)
        driver.wait_for(moving, 20, "the bars moving (%s)" % look)

        # Paused, the bars fall and the picture rests as the grid, exactly at the canvas's place.
        self.assertIn("ok", session.invoke("pause"))
        driver.wait_for(lambda: session.invoke("snapshot")["ok"]["status"] == "paused", 10, "paused")
        time.sleep(1.5)
        self.assert_grid(self.picture(stack, session, look + "-paused"), look + " paused")

        # The page under it takes the pointer and the keys; its tooltip is the canvas's.
        self.x(stack, "mousemove", "0", "0")
        self.assertEqual(session.script(
            "const e = document.elementFromPoint(arguments[0], arguments[1]);"
            "return e.matches(arguments[2]) && e.title", x + w // 2, y + h // 2, CANVAS),
            "Click to switch: spectrum, oscilloscope, off")
        before = driver.x_visible(stack)
        self.x(stack, "mousemove", str(cx), str(cy))
        self.x(stack, "mousemove", str(cx + 1), str(cy))
        driver.wait_for(lambda: len(driver.x_visible(stack) - before) > 0, 10,
                        "the tooltip (%s)" % look)
        for step, want in ((["click", "1"], "scope"), (["key", "Return"], "off"),
                           (["key", "space"], "spectrum")):
            if step[0] == "key":
                session.script("document.querySelector(arguments[0]).focus()", CANVAS)
            self.x(stack, *step)
            driver.wait_for(lambda: self.mode(session) == want, 10, "%s by %s" % (want, step))
        # Off: the grid alone. Clicks apart, not to make a double-click.
        for _ in range(2):
            time.sleep(0.8)
            self.x(stack, "click", "1")
        driver.wait_for(lambda: self.mode(session) == "off", 10, "off")
        time.sleep(0.5)
        self.assert_grid(self.picture(stack, session, look + "-off"), look + " off")
        time.sleep(0.8)
        self.x(stack, "click", "1")  # off -> spectrum
        driver.wait_for(lambda: self.mode(session) == "spectrum", 10, "spectrum")

        # Minimized (its docked windows tucked) and back: in place, drawing again.
        self.assertIn("ok", session.invoke("minimize_player"))
        driver.wait_for(lambda: session.invoke("shell:is_minimized") == {"ok": True}, 10,
                        "minimized")
        self.assertIn("ok", session.invoke("play"))
        self.assertIn("ok", session.invoke("shell:unminimize"))
        driver.wait_for(lambda: session.invoke("shell:is_minimized") == {"ok": False}, 10,
                        "restored")
        pictures.clear()
        driver.wait_for(moving, 20, "the bars moving after a restore (%s)" % look)

        # A double-click opens the visualizer window.
        self.x(stack, "mousemove", str(cx), str(cy), "click", "--repeat", "2", "--delay", "80", "1")
        driver.wait_for(lambda: driver.x_window(stack, "Varno Durav Visualizer"), 20,
                        "the visualizer window")

    def test_both_looks(self):
        with tempfile.TemporaryDirectory(prefix="vd-minivis-") as folder, \
                driver.Stack(PROGRAM, window_manager=True) as stack:
            stack.update_settings(welcomed=True, defaultLayout="Player", layouts=[
                {"name": "Player", "windows": [{"label": "main", "x": 40, "y": 30,
                                                "w": 550, "h": 232}]}])
            session = driver.Session(stack)
            driver.wait_for(lambda: session.script(
                "return !!window.__dorv && !!document.querySelector(arguments[0])", CANVAS),
                30, "the player")
            tone = make_tone(folder)
            self.assertEqual(session.invoke("play_files", {"paths": [tone]}), {"ok": None})
            self.check_look(stack, session, "original")

            # The added skin brings the classic look: the page reloads into it.
            self.assertEqual(session.invoke("skin_add", {"path": skin_file(folder)}),
                             {"ok": "Refugee"})
            driver.wait_for(lambda: self.try_main(session) and driver.in_look(
                session, "classic", CANVAS), 60, "the player in the classic look")
            self.assertEqual(session.invoke("play"), {"ok": None})
            self.check_look(stack, session, "classic")

    def try_main(self, session):
        for handle in session.call("GET", "/window/handles"):
            session.call("POST", "/window", {"handle": handle})
            try:
                if session.script("return window.__dorv && window.__dorv.label") == "main":
                    return True
            except Exception:
                continue
        return False


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: test_mini_vis.py <program> [<screenshot folder>]")
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        SHOTS = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
