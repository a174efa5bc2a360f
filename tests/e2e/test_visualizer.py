#!/usr/bin/env python3
"""End to end: the visualizer view, shown in the main window, receives the sample frames of a
playing click track; MilkDrop draws (or says that WebGL is missing); a package page written into
the data folder receives analysis frames with beats, and cannot reach the commands.

Usage: test_visualizer.py <path to varno-durav> [<folder for screenshots>]
"""
import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver  # noqa: E402

PROGRAM = None
SHOTS = None
BPM = 120
NO_WEBGL = ("MilkDrop needs WebGL 2, which this system does not offer. "
            "The other visualizations still work.")

# A test package: counts what the host posts and keeps it where the test can read it.
PAGE = """<!doctype html>
<html><body style="background:#000;color:#0f0;font:14px monospace">
<div id="out">waiting</div>
<script>
window.__seen = {frames: 0, beats: 0, kicks: 0, maxLevel: 0, keys: [], bpm: 0, title: null,
                 floats: false, markets: 0, answered: false, beatTimes: []};
document.addEventListener('dorv:reply', () => { window.__seen.answered = true; });
addEventListener('message', (e) => {
  const m = e.data, s = window.__seen;
  if (!m || m.type !== 'dorv-frame') { if (m && m.type === 'dorv-markets') s.markets++; return; }
  s.frames++;
  if (m.beat) { s.beats++; s.beatTimes.push(m.time); }
  if (m.kickHit) s.kicks++;
  s.maxLevel = Math.max(s.maxLevel, m.level);
  s.keys = Object.keys(m);
  s.bpm = m.bpm;
  s.title = m.title;
  s.floats = m.bands instanceof Float32Array && m.wave instanceof Float32Array;
  document.getElementById('out').textContent = 'frames ' + s.frames + ' beats ' + s.beats +
    ' bpm ' + m.bpm.toFixed(1);
});
parent.postMessage({type: 'dorv-ready'}, '*');
</script></body></html>
"""


def make_clicks(folder):
    """90 s of a 60 Hz thump every half second (120 BPM): longer than all the waits below, so
    the song still plays when a loaded machine makes them long."""
    path = os.path.join(folder, "clicks.mp3")
    beat = 60.0 / BPM
    expr = "0.8*sin(2*PI*60*mod(t,{b}))*exp(-mod(t,{b})/0.03)".format(b=beat)
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "aevalsrc='%s':s=44100:d=90" % expr, "-ac", "2", "-b:a", "128k",
                    "-metadata", "title=E2E Clicks", path], check=True, timeout=60)
    return path


def gray(png):
    """The grey levels of a PNG's pixels."""
    return subprocess.run(["ffmpeg", "-v", "error", "-i", png, "-f", "rawvideo", "-pix_fmt", "gray",
                           "-"], check=True, capture_output=True, timeout=30).stdout


def changed_fraction(a, b):
    """The share of pixels whose grey level differs by more than a little between two shots."""
    if len(a) != len(b):
        return 1.0
    return sum(1 for x, y in zip(a, b) if abs(x - y) > 6) / max(1, len(a))


class VisualizerView(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="vd-vis-")
        self.stack = driver.Stack(PROGRAM).__enter__()
        self.session = driver.Session(self.stack)
        driver.wait_for(lambda: self.session.script("return !!window.__dorv"), 20, "the bridge")

    def tearDown(self):
        try:
            self.session.call("DELETE", "/window", timeout=10)
        except Exception:
            pass
        self.stack.close()
        self.folder.cleanup()

    def shot(self, name):
        path = os.path.join(SHOTS or self.folder.name, name + ".png")
        driver.screenshot(self.session, path)
        return path

    def view(self, name):
        return self.session.script(
            "const v = document.querySelector('.vis'); return v && v.dataset[arguments[0]]", name)

    def show_visualizer(self, entry):
        # The catalogue lives on the maker's server: a recent check keeps the view from asking it.
        for key, value in (("visualizer", entry), ("visualizersChecked", int(time.time()))):
            answer = self.session.invoke("set_setting", {"key": key, "value": value})
            self.assertIn("ok", answer, answer)
        self.session.script("location.hash = 'visualizer'; location.reload()")
        driver.wait_for(lambda: self.session.script(
            "return !!window.__dorv && !!document.querySelector('.vis')"), 20, "the visualizer")

    def play(self, path):
        self.assertEqual(self.session.invoke("play_files", {"paths": [path]}), {"ok": None})
        driver.wait_for(lambda: self.session.invoke("snapshot")["ok"]["status"] == "playing", 20,
                        "the click track playing")

    def vis_scheme_available(self):
        return "ok" in self.session.invoke("visualizers_list")

    def test_player_page_takes_no_frames(self):
        # The shell draws the player's mini visualizer from frames it takes in the program (its
        # pixels are checked in test_mini_vis.py): the player's page gets no byte messages,
        # whatever the mode, while the tone sounds.
        s = self.session
        driver.wait_for(lambda: s.script("return !!document.querySelector("
                                         "'canvas[aria-label=\"Player visualizer\"]')"),
                        20, "the mini visualizer")
        s.script("window.__msgs = []; const take = window.__dorvBytes;"
                 " window.__dorvBytes = (channel, data) => {"
                 " window.__msgs.push(atob(data).length / 2064); take(channel, data); }")
        tone = os.path.join(self.folder.name, "tone.mp3")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "aevalsrc='0.4*sin(2*PI*(300+100*sin(t))*t)':s=44100:d=90", "-ac", "2",
                        "-b:a", "128k", tone], check=True, timeout=60)
        self.play(tone)

        def mode(name):
            # A click moves on: spectrum, oscilloscope, off.
            for _ in range(3):
                if s.script("return localStorage.getItem('dorv.miniVis') || 'spectrum'") == name:
                    return
                driver.click(s, 'canvas[aria-label="Player visualizer"]')
            self.fail("mode %s not reached" % name)

        for name in ("spectrum", "off", "scope"):
            mode(name)
            s.script("window.__msgs = []")
            time.sleep(1.0)
            self.assertEqual(s.invoke("snapshot")["ok"]["status"], "playing", name)
            self.assertEqual(s.script("return window.__msgs"), [], name)

    def test_milkdrop_receives_frames(self):
        s = self.session
        clicks = make_clicks(self.folder.name)
        self.show_visualizer("milkdrop")
        driver.wait_for(lambda: self.view("entry") == "milkdrop", 10, "MilkDrop shown")
        name = s.script("return document.querySelector('.toolbar .name').textContent")
        self.assertEqual(name, "MilkDrop classics ▾")
        self.play(clicks)
        driver.wait_for(lambda: int(self.view("frames") or 0) > 30, 20, "sample frames")
        self.assertEqual(s.script("return document.querySelector('.problem')?.textContent ?? ''"),
                         "")
        notice = s.script("return document.querySelector('.notice')?.textContent ?? null")
        if notice is not None:
            self.assertEqual(notice, NO_WEBGL)
        # A drawing picture changes from one shot to the next (some presets are dark).
        time.sleep(1.5)
        first = gray(self.shot("visualizer-milkdrop"))
        time.sleep(0.5)
        changed = changed_fraction(first, gray(self.shot("visualizer-milkdrop-later")))
        if notice is None:
            self.assertGreater(changed, 0.001, "MilkDrop draws nothing")

        # The toolbar hides after a while; a key press shows it again. The menu lists MilkDrop last.
        driver.wait_for(lambda: not s.script(
            "return document.querySelector('.toolbar').classList.contains('shown')"), 10,
            "the toolbar hidden")
        driver.press_keys(s, ["\ue008"])  # Shift
        driver.wait_for(lambda: s.script(
            "return getComputedStyle(document.querySelector('.toolbar')).opacity === '1'"), 5,
            "the toolbar shown")
        self.shot("visualizer-toolbar")

        def menu_items():
            return s.script("return [...document.querySelectorAll('.vis-menu [role=menuitem]')]"
                            ".map((b) => b.textContent.trim())")

        def open_menu():
            if not menu_items():
                # The toolbar hides again 2.5 s after the key; a slow screenshot can outlast it.
                driver.press_keys(s, ["\ue008"])
                try:
                    driver.click(s, ".toolbar .name")
                except RuntimeError:
                    return None
            return menu_items()

        items = driver.wait_for(open_menu, 15, "the visualizer menu")
        self.assertEqual(items[-1], "MilkDrop classics")
        self.shot("visualizer-menu")
        driver.press_keys(s, ["\ue00c"])  # Escape
        driver.wait_for(lambda: not s.script("return !!document.querySelector('.vis-menu')"), 5,
                        "the menu closed")

    def test_milkdrop_is_made_only_once_shown(self):
        # A package page shown from the start: no WebGL context, no renderer or preset pack.
        s = self.session
        clicks = make_clicks(self.folder.name)
        self.show_visualizer("tolvik")
        driver.wait_for(lambda: self.view("entry") == "tolvik", 10, "tolvik shown")
        self.play(clicks)
        driver.wait_for(lambda: int(self.view("frames") or 0) > 60, 20, "sample frames")
        # The page asks for the renderer's and the presets' modules when it starts MilkDrop.
        loaded = ("return [...document.querySelectorAll('link[href*=butterchurn],"
                  " script[src*=butterchurn]')].map((e) => e.href || e.src)")
        self.assertEqual(s.script(loaded), [])
        self.assertEqual(s.script("return document.querySelector('.notice')?.textContent ?? ''"),
                         "")

        # Chosen from the menu, MilkDrop starts and draws (or says that WebGL is missing).
        driver.press_keys(s, ["\ue008"])  # Shift shows the toolbar
        driver.wait_for(lambda: driver.page_script(s, "return !!document.querySelector("
                                                      "'.toolbar.shown')"), 5, "the toolbar")
        driver.click(s, ".toolbar .name")
        driver.wait_for(lambda: s.script("return !!document.querySelector('.vis-menu')"), 5,
                        "the menu")
        driver.click(s, ".vis-menu li:last-child button")
        driver.wait_for(lambda: self.view("entry") == "milkdrop", 10, "MilkDrop shown")
        self.assertEqual(s.invoke("get_setting", {"key": "visualizer"}), {"ok": "milkdrop"})
        notice = driver.wait_for(lambda: s.script(
            "return document.querySelector('.notice')?.textContent ?? ''") or
            (len(s.script(loaded)) >= 2 and "drawing"), 20, "MilkDrop loaded")
        self.assertEqual(s.script("return document.querySelector('.problem')?.textContent ?? ''"),
                         "")
        if notice != "drawing":
            self.assertEqual(notice, NO_WEBGL)
            return
        time.sleep(1.5)
        first = gray(self.shot("visualizer-milkdrop-switched"))
        time.sleep(0.5)
        changed = changed_fraction(first, gray(self.shot("visualizer-milkdrop-switched-later")))
        self.assertGreater(changed, 0.001, "MilkDrop draws nothing")

    def test_package_page_receives_analysis(self):
        s = self.session
        if not self.vis_scheme_available():
            self.skipTest("this build has no visualizer packages")
        package = os.path.join(self.stack.data_home, "dOrv", "visualizers", "e2ebeat")
        os.makedirs(package)
        with open(os.path.join(package, "manifest.json"), "w") as f:
            json.dump({"id": "e2ebeat", "name": "E2E Beat", "version": "1.0"}, f)
        with open(os.path.join(package, "index.html"), "w") as f:
            f.write(PAGE)
        clicks = make_clicks(self.folder.name)
        self.show_visualizer("e2ebeat")
        driver.wait_for(lambda: self.view("entry") == "e2ebeat", 10, "the package shown")
        self.play(clicks)

        frame = driver.find(s, ".vis iframe")
        self.assertEqual(s.script("return document.querySelector('.vis iframe').sandbox.value"),
                         "allow-scripts")

        def seen():
            s.call("POST", "/frame", {"id": {driver.ELEMENT_KEY: frame}})
            try:
                return s.script("return window.__seen")
            finally:
                s.call("POST", "/frame/parent", {})

        driver.wait_for(lambda: seen()["beats"] >= 14, 30, "beats in the package page")
        got = seen()
        self.assertEqual(got["keys"][:7], ["type", "api", "time", "dt", "playing", "title",
                                           "artist"])
        self.assertEqual(len(got["keys"]), 25)
        self.assertTrue(got["floats"])
        self.assertGreater(got["maxLevel"], 0.3)
        self.assertIn("E2E Clicks", got["title"])
        # Beats follow the clicks: the gaps between them are whole beat periods, within a fifth
        # of a period (frames come every 23 ms and the page's clock ticks at its own rate).
        period = 60.0 / BPM
        times = got["beatTimes"][-9:]
        gaps = [b - a for a, b in zip(times, times[1:])]
        self.assertTrue(gaps)
        for gap in gaps:
            off = abs(gap / period - round(gap / period)) * period
            self.assertLess(off, 0.2 * period, "beat gaps %r" % gaps)
            self.assertGreaterEqual(round(gap / period), 1, "beat gaps %r" % gaps)
        # The tempo estimate settles on the clicks; on a loaded machine dropped frames can move
        # it for a while, so it is waited for rather than read once.
        last = [None]

        def tempo_found():
            last[0] = seen()["bpm"]
            return abs(last[0] - BPM) < 4
        try:
            driver.wait_for(tempo_found, 20, "the tempo")
        except TimeoutError:
            self.fail("tempo %r, clicks at %r" % (last[0], BPM))
        self.shot("visualizer-package")

        # The page has no bridge: no __dorv, and an invoke event gets no answer.
        s.call("POST", "/frame", {"id": {driver.ELEMENT_KEY: frame}})
        try:
            self.assertFalse(s.script("return !!window.__dorv || !!window.webkit"))
            s.script("document.dispatchEvent(new CustomEvent('dorv:invoke', {detail:"
                     " JSON.stringify({id: 1, name: 'stop', args: {}})}))")
            time.sleep(1)
            self.assertFalse(s.script("return window.__seen.answered"))
        finally:
            s.call("POST", "/frame/parent", {})
        self.assertEqual(s.invoke("snapshot")["ok"]["status"], "playing")
        cost = float(self.view("analysisMs") or 0)
        print("beat analyser: %.3f ms per animation frame (frame budget 16.7 ms)" % cost)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: test_visualizer.py <program> [<folder for screenshots>]")
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    if len(sys.argv) > 1:
        SHOTS = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
