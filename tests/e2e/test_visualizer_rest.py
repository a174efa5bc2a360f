#!/usr/bin/env python3
"""End to end: the visualizer window rests while nothing plays, as a listener leaves it: the
first-start layout at 1920 x 1080 under openbox, in WebKit's default compositing mode. At rest
the built-in pages (the spectrum and the oscilloscope) receive no frames and ask for no
animation frames, and the window's picture read back from the X server stays the same; a click
on the player's play button moves it again, a pause rests it again, and folded to its bar the
window is sent nothing while the song plays.

Usage: test_visualizer_rest.py <path to varno-durav> [<folder for screenshots>]
"""
import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver  # noqa: E402
from test_visualizer import make_clicks  # noqa: E402
from test_windows import x_info  # noqa: E402

PROGRAM = None
SHOTS = None

# Counts, in the package page, the frames the host posts and the animation frames the page asks
# for from now on.
COUNT = """
if (!window.__rest) {
  const rest = window.__rest = {frames: 0, asked: 0};
  addEventListener('message', (e) => { if (e.data && e.data.type === 'dorv-frame') rest.frames++; });
  const ask = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (f) => { rest.asked++; return ask(f); };
}
return [window.__rest.frames, window.__rest.asked];
"""


class VisualizerRest(unittest.TestCase):
    def ok(self, answer):
        self.assertIn("ok", answer, answer)
        return answer["ok"]

    def switch(self, label):
        def found():
            for handle in self.session.call("GET", "/window/handles"):
                self.session.call("POST", "/window", {"handle": handle})
                if driver.page_script(self.session,
                                      "return window.__dorv && window.__dorv.label") == label:
                    return True
            return False
        driver.wait_for(found, 60, "the page of " + label)

    def in_page(self, source):
        """Runs a script in the visualizer's package page."""
        s = self.session
        s.call("POST", "/frame", {"id": {driver.ELEMENT_KEY: driver.find(s, ".vis iframe")}})
        try:
            return s.script(source)
        finally:
            s.call("POST", "/frame/parent", {})

    def samples_taken(self):
        """The sample frames the visualizer view has taken from the program."""
        return int(self.session.script("return document.querySelector('.vis').dataset.frames"))

    def counts(self):
        """(frames received, animation frames asked) in the visualizer's package page."""
        return tuple(self.in_page(COUNT))

    def picture(self, name=None):
        """The visualizer window's pixels as the X server shows them."""
        x, y, w, h, _ = x_info(self.stack, "visualizer")
        out = subprocess.run(
            ["ffmpeg", "-v", "error", "-f", "x11grab", "-draw_mouse", "0", "-video_size",
             "%dx%d" % (w, h), "-i", "%s+%d,%d" % (self.stack.display, x, y), "-frames:v", "1",
             "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
            capture_output=True, check=True, timeout=60, env=self.stack.env).stdout
        if SHOTS and name:
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24",
                            "-video_size", "%dx%d" % (w, h), "-i", "-",
                            os.path.join(SHOTS, "visualizer-rest-%s.png" % name)],
                           input=out, check=True, timeout=60)
        return out

    def wait_rest(self, what):
        """Waits until the page has been sent nothing and asked for nothing for 1.5 s, with the
        toolbar and the floating window bar faded out; answers the counts then."""
        def still():
            before = self.counts()
            time.sleep(1.5)
            shown = self.session.script(
                "return [...document.querySelectorAll('.toolbar, #bar .bar.floating')]"
                ".some((e) => getComputedStyle(e).opacity !== '0')")
            return not shown and self.counts() == before and before
        return driver.wait_for(still, 60, "the visualizer at rest (%s)" % what)

    def assert_rests(self, what):
        counted = self.wait_rest(what)
        shots, start = [], time.monotonic()
        for at in (0, 0.37, 1.1):
            time.sleep(max(0, start + at - time.monotonic()))
            shots.append(self.picture("%s-%s" % (what, at)))
        self.assertTrue(shots[0] == shots[1] == shots[2], "the picture moves at rest (%s)" % what)
        self.assertEqual(self.counts(), counted, what)
        # A page that starts again is sent one frame; it shows the same picture, so the page
        # asks for no animation frame to draw it.
        self.in_page("parent.postMessage({type: 'dorv-ready'}, '*')")
        driver.wait_for(lambda: self.counts()[0] == counted[0] + 1, 20, "one frame (%s)" % what)
        time.sleep(1)
        self.assertEqual(self.counts(), (counted[0] + 1, counted[1]), what)
        self.assertEqual(self.picture(), shots[0], what)
        return shots[0]

    def assert_dark(self, picture, what):
        """Nothing lit but a few pixels: no glow, no caps, no text."""
        lit = sum(1 for i in range(0, len(picture), 3) if max(picture[i:i + 3]) > 24)
        self.assertLess(lit, len(picture) // 3000, what)
        self.assertEqual(self.in_page("return document.getElementById('info').textContent"), "",
                         what)

    def assert_moves(self, still, what):
        began = time.monotonic()
        driver.wait_for(lambda: self.picture() != still, 30, "the picture moving (%s)" % what)
        print("%s: the picture moved %.2f s after play" % (what, time.monotonic() - began))
        self.picture(what + "-playing")
        counted = self.counts()
        driver.wait_for(lambda: self.counts()[0] > counted[0] + 10, 30, "frames (%s)" % what)

    def status(self, want):
        driver.wait_for(lambda: self.session.invoke("snapshot")["ok"]["status"] == want, 30, want)

    def click_play(self):
        """A click of the real pointer on the player's play button."""
        self.switch("main")
        bx, by = self.session.script(
            "const r = document.querySelector('[aria-label=\"Play (X)\"]').getBoundingClientRect();"
            " return [r.x + r.width / 2, r.y + r.height / 2]")
        x, y, _, _, _ = x_info(self.stack, "main")
        subprocess.run(["xdotool", "mousemove", str(int(x + bx)), str(int(y + by)), "click", "1",
                        "mousemove", "1919", "1079"], check=True, timeout=30, env=self.stack.env)
        self.switch("visualizer")

    def fold(self):
        """A double-click on the visualizer's window bar folds it."""
        x, y, w, _, _ = x_info(self.stack, "visualizer")
        driver.x_double_click(self.stack, x + w // 3, y + 8)
        subprocess.run(["xdotool", "mousemove", "1919", "1079"], check=True, timeout=30,
                       env=self.stack.env)

    def choose(self, entry):
        """Steps through the list with the arrow key until `entry` is shown."""
        s = self.session
        shown = "return document.querySelector('.vis iframe') && document.querySelector('.vis').dataset.entry"
        driver.wait_for(lambda: driver.page_script(s, shown), 30, "the visualizer")
        for _ in range(4):
            if s.script(shown) == entry:
                break
            s.script("dispatchEvent(new KeyboardEvent('keydown', {key: 'ArrowLeft'}))")
            time.sleep(0.5)
        driver.wait_for(lambda: s.script(
            "return document.querySelector('.vis').dataset.entry === arguments[0] &&"
            " !!document.querySelector('.vis iframe')", entry), 20, entry)

    def test_rests_and_wakes(self):
        with tempfile.TemporaryDirectory(prefix="vd-visrest-") as folder, \
                driver.Stack(PROGRAM, window_manager=True, screen="1920x1080") as stack:
            self.stack = stack
            clicks = make_clicks(folder)
            self.session = driver.Session(stack)
            driver.wait_for(lambda: self.session.script("return !!window.__dorv"), 20,
                            "the bridge")
            driver.wait_first_layout(stack)
            subprocess.run(["xdotool", "mousemove", "1919", "1079"], check=True, timeout=30,
                           env=stack.env)
            self.switch("visualizer")
            self.choose("tolvik")
            self.ok(self.session.invoke("queue_add", {"paths": [clicks]}))

            # Nothing plays: the spectrum rests; the play button wakes it; a pause rests it.
            still = self.assert_rests("tolvik-stopped")
            self.assert_dark(still, "tolvik stopped")
            self.click_play()
            self.status("playing")
            self.assert_moves(still, "tolvik")
            self.ok(self.session.invoke("pause"))
            self.status("paused")
            still = self.assert_rests("tolvik-paused")
            self.assert_dark(still, "tolvik paused")

            # Folded while the song plays: nothing is sent; unfolded, the picture moves again.
            self.click_play()
            self.status("playing")
            self.assert_moves(still, "tolvik-again")
            self.fold()
            driver.wait_for(lambda: self.session.script("return innerHeight <= 40"), 20, "folded")
            counted = self.wait_rest("folded")
            taken = self.samples_taken()
            time.sleep(2)
            self.assertEqual(self.counts(), counted, "frames sent to a folded window")
            # Nothing of the samples shows folded: the view takes none from the program.
            self.assertEqual(self.samples_taken(), taken, "sample frames taken while folded")
            self.assertEqual(self.session.invoke("snapshot")["ok"]["status"], "playing")
            self.assertEqual(self.session.invoke("window_shade", {"bar": 30}), {"ok": False})
            driver.wait_for(lambda: x_info(stack, "visualizer")[3] > 300, 20, "unfolded")
            driver.wait_for(lambda: self.counts()[0] > counted[0] + 10, 30, "frames unfolded")

            # The oscilloscope, which draws on its own animation frames, rests the same way.
            self.ok(self.session.invoke("pause"))
            self.status("paused")
            self.choose("scope")
            still = self.assert_rests("scope-paused")
            self.click_play()
            self.status("playing")
            self.assert_moves(still, "scope")
            self.ok(self.session.invoke("stop"))
            self.status("stopped")
            self.assert_rests("scope-stopped")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: test_visualizer_rest.py <program> [<folder for screenshots>]")
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    if len(sys.argv) > 1:
        SHOTS = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
