#!/usr/bin/env python3
"""End to end: the classic look in the real program. Choosing the built-in skin reloads every
open window into the classic look, drawn from the skin scheme's bitmaps; the program's own look
comes back the same way. Screenshots of the three classic windows go to the given folder.

Usage: test_classic.py <path to varno-durav> [<folder for screenshots>]
"""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver  # noqa: E402
from test_skins import skin_archive  # noqa: E402

PROGRAM = None
SHOTS = None
CLASSIC = {"main": ".skin.player", "eq": ".skin.eq", "playlist": ".classic-pl"}

# Every background image of the page's elements under `root`, with the element's label.
IMAGES = """
return [...document.querySelectorAll(arguments[0] + ', ' + arguments[0] + ' *')]
  .map((el) => [el.getAttribute('aria-label') || el.className || el.tagName,
                getComputedStyle(el).backgroundImage])
  .filter(([, image]) => image && image !== 'none');
"""

# Loads one address as an image: its natural size, or an error.
LOAD = """
const done = arguments[arguments.length - 1];
const img = new Image();
img.onload = () => done([img.naturalWidth, img.naturalHeight]);
img.onerror = () => done('failed');
img.src = arguments[0];
"""


def make_tone(folder, name, freq, title):
    path = os.path.join(folder, name)
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=%d:d=40" % freq,
                    "-ac", "2", "-b:a", "128k", "-metadata", "title=" + title,
                    "-metadata", "artist=Varno", path], check=True, timeout=60)
    return path


class Classic(unittest.TestCase):
    def ok(self, answer):
        self.assertIn("ok", answer, answer)
        return answer["ok"]

    def try_switch(self, session, label):
        for handle in session.call("GET", "/window/handles"):
            session.call("POST", "/window", {"handle": handle})
            try:
                if session.script("return window.__dorv && window.__dorv.label") == label:
                    return True
            except Exception:
                continue
        return False

    def switch_to(self, session, label):
        # A page that is reloading has no bridge yet: try again until it has.
        driver.wait_for(lambda: self.try_switch(session, label), 60, "the page of " + label)

    def wait_look(self, session, label, look):
        """Waits until the window's page has reloaded into `look` and drawn its view."""
        css = CLASSIC[label] if look == "classic" else "#app > *"
        driver.wait_for(lambda: self.try_switch(session, label) and driver.in_look(
            session, look, css), 60, "the %s window in the %s look" % (label, look))

    def test_classic_look(self):
        with tempfile.TemporaryDirectory(prefix="vd-classic-") as folder, \
                driver.Stack(PROGRAM) as stack:
            tones = [make_tone(folder, "tone%d.mp3" % i, 330 + 110 * i, "Tone number %d" % i)
                     for i in range(1, 4)]
            session = driver.Session(stack)
            driver.wait_for(lambda: session.script("return !!window.__dorv"), 20, "the bridge")
            self.assertEqual(self.ok(session.invoke("skin_state"))["look"], "original")
            driver.wait_first_layout(stack)
            self.ok(session.invoke("open_eq"))
            # The driver may miss a page that appears while it is being asked about pages: wait
            # on the X server until the equalizer is up before asking the driver again.
            driver.wait_for(lambda: "IsViewable" in subprocess.run(
                ["xwininfo", "-display", stack.display, "-name", "Varno Durav Equalizer"],
                capture_output=True, text=True, timeout=10).stdout, 30, "the equalizer window")
            self.ok(session.invoke("open_playlist"))
            for label in CLASSIC:
                self.wait_look(session, label, "original")

            # The built-in skin: every open window reloads into the classic look.
            self.switch_to(session, "main")
            self.ok(session.invoke("skin_use", {"name": None}))
            for label in CLASSIC:
                self.wait_look(session, label, "classic")
            state = self.ok(session.invoke("skin_state"))
            self.assertEqual(state["look"], "classic")
            self.assertIsNone(state["current"])

            # The player's sprites point at the skin's bitmaps, and those load.
            self.switch_to(session, "main")
            images = dict(session.script(IMAGES, CLASSIC["main"]))
            version = "?v=%d" % state["version"]
            self.assertEqual(session.script(
                "return getComputedStyle(document.querySelector(arguments[0])).backgroundImage",
                CLASSIC["main"]), 'url("skin://localhost/main%s")' % version)
            self.assertEqual(images["Play (X)"], 'url("skin://localhost/cbuttons%s")' % version)
            self.assertEqual(images["Volume"], 'url("skin://localhost/volume%s")' % version)
            for _label, image in images.items():
                self.assertTrue(image.startswith('url("skin://localhost/'), image)
            for name, size in (("main", [275, 116]), ("cbuttons", [136, 36]), ("text", [155, 18])):
                self.assertEqual(session.call("POST", "/execute/async", {
                    "script": LOAD, "args": ["skin://localhost/%s%s" % (name, version)]}), size)
            self.switch_to(session, "playlist")
            frame = [image for _l, image in session.script(IMAGES, ".classic-pl .frame")]
            self.assertIn('url("skin://localhost/pledit%s")' % version, frame)
            self.assertTrue(all(image.startswith('url("skin://localhost/') for image in frame), frame)

            # Something to show: three songs, the first one playing.
            self.switch_to(session, "main")
            self.ok(session.invoke("play_files", {"paths": tones}))
            driver.wait_for(lambda: (self.ok(session.invoke("snapshot")).get("seconds") or 0) > 1.5,
                            20, "the first song to play")
            digits = lambda: session.script(  # noqa: E731
                "return document.querySelectorAll('.skin.player [style*=nums_ex]').length")
            driver.wait_for(lambda: digits() == 5, 10, "the time display")
            # Paused, the time display blinks; playing again, it stays.
            self.ok(session.invoke("pause"))
            for shown in (0, 5, 0, 5):
                driver.wait_for(lambda: digits() == shown, 10, "the paused time display blinking")
            self.ok(session.invoke("play"))
            driver.wait_for(lambda: self.ok(session.invoke("snapshot"))["status"] == "playing", 10,
                            "playing again")
            if SHOTS:
                for label in CLASSIC:
                    self.switch_to(session, label)
                    if label == "playlist":
                        driver.wait_for(lambda: session.script(
                            "return document.querySelectorAll('.classic-pl .row').length") == 3,
                            10, "the playlist rows")
                    driver.screenshot(session, os.path.join(SHOTS, "classic-%s.png" % label))

            # The other windows get the skin's title frame and its playlist colours.
            self.switch_to(session, "library")
            driver.wait_for(lambda: session.script(
                "return document.body.classList.contains('with-frame')"
                " && !!document.querySelector('#bar .skin-frame canvas')"), 20, "the skin frame")
            self.assertEqual(session.script(
                "return document.body.style.getPropertyValue('--pl-normal')"),
                state["colors"]["normal"])
            if SHOTS:
                driver.screenshot(session, os.path.join(SHOTS, "classic-library.png"))

            # An added skin in the same look: no reload, every sprite under the new version.
            self.switch_to(session, "main")
            path = os.path.join(folder, "E2E Skin.wsz")
            with open(path, "wb") as f:
                f.write(skin_archive())
            self.assertEqual(self.ok(session.invoke("skin_add", {"path": path})), "E2E Skin")
            added = self.ok(session.invoke("skin_state"))
            self.assertGreater(added["version"], state["version"])
            driver.wait_for(lambda: session.script(
                "return getComputedStyle(document.querySelector(arguments[0])).backgroundImage",
                CLASSIC["main"]) == 'url("skin://localhost/main?v=%d")' % added["version"], 10,
                "the player drawn from the added skin")
            self.assertTrue(all(image.endswith('?v=%d")' % added["version"])
                                for _l, image in session.script(IMAGES, CLASSIC["main"])))
            if SHOTS:
                for label in CLASSIC:
                    self.switch_to(session, label)
                    driver.screenshot(session, os.path.join(SHOTS, "classic-%s-added.png" % label))

            # Back to the program's own look.
            self.switch_to(session, "main")
            self.ok(session.invoke("skin_original"))
            for label in CLASSIC:
                self.wait_look(session, label, "original")
            self.assertIsNone(session.script("return document.querySelector('.skin')"))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: test_classic.py <program> [<screenshot folder>]")
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    if len(sys.argv) > 1:
        SHOTS = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
