#!/usr/bin/env python3
"""End to end: the playlist and equalizer views driven by WebDriver clicks, keys and drags.

The engine's queue and equalizer are read back through window.__dorv. Screenshots of each view
land in <build>/e2e-shots.

Usage: test_lists.py <path to varno-durav>
"""
import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver  # noqa: E402

PROGRAM = None
ELEMENT = driver.ELEMENT_KEY
SHIFT, CONTROL, DELETE, ARROW_UP = "\ue008", "\ue009", "\ue017", "\ue013"
TITLES = ["Delta", "alpha", "Charlie", "Bravo"]


def make_tones(folder):
    paths = []
    for i, title in enumerate(TITLES):
        path = os.path.join(folder, "%d-%s.mp3" % (i, title.lower()))
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi",
                        "-i", "sine=f=%d:d=3" % (300 + 100 * i), "-ac", "2", "-b:a", "64k",
                        "-metadata", "title=" + title, path], check=True, timeout=60)
        paths.append(path)
    return paths


class Page:
    """WebDriver verbs on the one window's page."""

    def __init__(self, session, shots):
        self.s = session
        self.shots = shots

    def ok(self, name, args=None):
        answer = self.s.invoke(name, args)
        if "error" in answer:
            raise AssertionError("%s failed: %s" % (name, answer["error"]))
        return answer["ok"]

    def find(self, css):
        return driver.find(self.s, css)

    def click(self, css):
        driver.click(self.s, css)

    def keys(self, css, text):
        driver.send_keys(self.s, css, text)

    def actions(self, *sources):
        self.s.call("POST", "/actions", {"actions": list(sources)})
        self.s.call("DELETE", "/actions")

    def pointer(self, steps):
        return {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
                "actions": steps}

    def click_with(self, key, css):
        """A click on `css` with a modifier key held."""
        element = {ELEMENT: self.find(css)}
        self.actions(
            {"type": "key", "id": "kb", "actions": [
                {"type": "keyDown", "value": key}, {"type": "pause"}, {"type": "pause"},
                {"type": "pause"}, {"type": "keyUp", "value": key}]},
            self.pointer([
                {"type": "pause"},
                {"type": "pointerMove", "origin": element, "x": 0, "y": 0},
                {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0},
                {"type": "pause"}]))

    def drag(self, css, dy, steps=6):
        """Presses on `css`, moves down by dy page pixels in steps, releases."""
        element = {ELEMENT: self.find(css)}
        moves = [{"type": "pointerMove", "origin": "pointer", "x": 0, "y": dy / steps,
                  "duration": 30} for _ in range(steps)]
        self.actions(self.pointer(
            [{"type": "pointerMove", "origin": element, "x": 0, "y": 0},
             {"type": "pointerDown", "button": 0}] + moves +
            [{"type": "pointerUp", "button": 0}]))

    def script(self, source, *args):
        return self.s.script(source, *args)

    def wait(self, check, what, timeout=15):
        last = [None]

        def probe():
            last[0] = check()
            return last[0]
        try:
            return driver.wait_for(probe, timeout, what)
        except TimeoutError:
            raise AssertionError("timed out waiting for %s; last: %r" % (what, last[0]))

    def route(self, name):
        """Loads the view of another window into this one (same app origin)."""
        url = self.s.call("GET", "/url").split("#")[0]
        self.s.call("POST", "/url", {"url": url + "#" + name})
        self.script("location.reload()")
        self.wait(lambda: self.script("return !!window.__dorv && document.readyState"),
                  "the page after loading #" + name)

    def shot(self, name):
        """Grabs the window from the X display, as a listener would see it."""
        os.makedirs(self.shots, exist_ok=True)
        time.sleep(0.3)
        r = self.s.call("GET", "/window/rect")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "x11grab",
                        "-video_size", "%dx%d" % (r["width"], r["height"]),
                        "-i", "%s+%d,%d" % (self.s.stack.display, r["x"], r["y"]),
                        "-frames:v", "1", os.path.join(self.shots, name + ".png")],
                       check=True, timeout=30)


ROWS = ("return [...document.querySelectorAll('[role=option]')]"
        ".map(r => r.querySelector('.name').textContent + ' | ' + r.querySelector('.time').textContent)")
SELECTED = ("return [...document.querySelectorAll('[role=option][aria-selected=true]')]"
            ".map(r => Number(r.dataset.index))")


def row(i):
    return '[role=option][data-index="%d"]' % i


class Lists(unittest.TestCase):
    def test_playlist_and_equalizer(self):
        shots = os.path.join(os.path.dirname(PROGRAM), "e2e-shots")
        with tempfile.TemporaryDirectory() as folder:
            tones = make_tones(folder)
            with driver.Stack(PROGRAM) as stack:
                session = driver.Session(stack)
                driver.wait_for(lambda: session.script("return !!window.__dorv"), 20, "the bridge")
                page = Page(session, shots)
                # The equalizer first: WebKit's automation can keep the right button of the
                # playlist's context-menu click held in its pointer state.
                self.equalizer(page)
                self.playlist(page, tones)

    def titles(self, page):
        return [t["title"] for t in page.ok("queue")]

    def playlist(self, page, tones):
        page.ok("queue_add", {"paths": tones, "at": None})
        page.route("playlist")
        rows = page.wait(lambda: len(page.script(ROWS)) == 4 and page.script(ROWS), "four rows")
        self.assertEqual(rows[0], "1. Delta | 0:03")
        self.assertIn("4 · 0 min", page.script("return document.querySelector('footer').textContent"))

        # Plain, Shift and Ctrl clicks.
        page.click(row(0))
        page.click_with(SHIFT, row(2))
        self.assertEqual(page.script(SELECTED), [0, 1, 2])
        page.click_with(CONTROL, row(1))
        self.assertEqual(page.script(SELECTED), [0, 2])
        page.shot("playlist-selected")

        # Drag the last row to the top: the engine's queue follows.
        page.click(row(3))
        page.drag(row(3), -3 * 22 - 8)
        page.wait(lambda: self.titles(page) == ["Bravo", "Delta", "alpha", "Charlie"],
                  "Bravo dragged to the top")
        page.wait(lambda: page.script(ROWS)[0] == "1. Bravo | 0:03", "the rows following the queue")
        # A press that moves less than the threshold is a click, not a drag.
        page.drag(row(2), 3, steps=1)
        self.assertEqual(self.titles(page), ["Bravo", "Delta", "alpha", "Charlie"])
        self.assertEqual(page.script(SELECTED), [2])

        # Sort from the footer menu; the natural order ignores letter case.
        page.click("footer .anchor:nth-of-type(3) > button")
        page.click("footer .menu button:nth-of-type(1)")
        page.wait(lambda: self.titles(page) == ["alpha", "Bravo", "Charlie", "Delta"], "by title")
        page.click("footer .anchor:nth-of-type(3) > button")
        page.click("footer .menu button:nth-of-type(4)")
        page.wait(lambda: self.titles(page) == ["Delta", "Charlie", "Bravo", "alpha"], "reversed")
        page.wait(lambda: page.script(ROWS)[0] == "1. Delta | 0:03", "the rows reversed")

        # Remove with the Delete key, then with the Remove menu.
        page.click(row(1))
        page.keys("[role=listbox]", DELETE)
        page.wait(lambda: self.titles(page) == ["Delta", "Bravo", "alpha"], "Charlie removed")
        page.wait(lambda: len(page.script(ROWS)) == 3, "three rows")
        page.click(row(2))
        page.click("footer .anchor:nth-of-type(2) > button")
        page.shot("playlist-remove-menu")
        page.click("footer .menu button:nth-of-type(1)")
        page.wait(lambda: self.titles(page) == ["Delta", "Bravo"], "alpha removed")

        # The context menu, from the mouse and from the keyboard.
        page.actions(page.pointer([
            {"type": "pointerMove", "origin": {ELEMENT: page.find(row(0))}, "x": 0, "y": 0},
            {"type": "pointerDown", "button": 2}, {"type": "pointerUp", "button": 2}]))
        page.wait(lambda: page.script("return !!document.querySelector('.context')"),
                  "the context menu")
        self.assertEqual(page.script(SELECTED), [0])
        page.shot("playlist-context")
        page.keys("[role=listbox]", "\ue00c")  # Escape
        page.wait(lambda: page.script("return !document.querySelector('.context')"),
                  "the context menu closed by Escape")
        page.keys("[role=listbox]", SHIFT + "\ue03a" + SHIFT)  # Shift+F10
        focused = page.wait(lambda: page.script(
            "return document.querySelector('.context') && document.activeElement.textContent"),
            "the context menu focused")
        self.assertEqual(focused, "Play")
        page.click(".context button:last-child")
        page.wait(lambda: self.titles(page) == ["Bravo"], "Delta removed from the context menu")
        page.ok("queue_add", {"paths": tones[:1], "at": 0})
        page.wait(lambda: self.titles(page) == ["Delta", "Bravo"], "Delta back")

        # Without the list commands the List menu shows their error under the list.
        page.click("footer .anchor:nth-of-type(4) > button")
        note = page.wait(lambda: page.script(
            "return document.querySelector('.note')?.textContent"), "the note")
        self.assertEqual(note, "Command lists not found")
        page.shot("playlist-list-menu")

        # Save playlist… asks for a name; the save's own error shows once confirmed.
        page.click("footer .menu button:nth-of-type(1)")
        page.wait(lambda: page.script("return document.activeElement.getAttribute('aria-label')")
                  == "playlist name", "the name box focused")
        page.keys("input[aria-label='playlist name']", "road trip")
        page.shot("playlist-name-box")
        page.keys("input[aria-label='playlist name']", "\ue007")  # Enter
        note = page.wait(lambda: page.script(
            "return !document.querySelector('input[aria-label=\"playlist name\"]') &&"
            " document.querySelector('.note')?.textContent"), "the name box closed")
        self.assertEqual(note, "Command list_save not found")

        # Shuffle and repeat buttons; a double-click plays the row.
        page.click("button[aria-label=Shuffle]")
        page.wait(lambda: page.ok("snapshot")["shuffle"] is True, "shuffle on")
        page.click("button[aria-label='Repeat: off']")
        page.wait(lambda: page.ok("snapshot")["repeat"] == "all", "repeat all")
        page.wait(lambda: page.script(
            "return document.querySelector('button[aria-label=\"Repeat: all\"]') !== null"),
            "the repeat button following")
        page.wait(lambda: len(page.script(ROWS)) == 2, "two rows")
        bravo = page.ok("queue")[1]["id"]
        page.actions(page.pointer([
            {"type": "pointerMove", "origin": {ELEMENT: page.find(row(1))}, "x": 0, "y": 0},
            {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0},
            {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]))
        page.wait(lambda: page.ok("snapshot")["id"] == bravo, "the double-clicked row playing")
        page.wait(lambda: page.script("return !!document.querySelector('.row.current')"),
                  "the current row marked")
        page.ok("stop")
        page.shot("playlist")

        # A long list draws only the rows in view; End reaches and shows the last one.
        page.ok("queue_add", {"paths": tones * 100, "at": None})
        page.wait(lambda: page.script(
            "return document.querySelector('[role=listbox]').scrollHeight") >= 402 * 22,
            "the long list's height")
        drawn = len(page.script(ROWS))
        self.assertLess(drawn, 40)
        page.keys("[role=listbox]", "\ue010")  # End
        last = page.wait(lambda: page.script(
            "const r = document.querySelector('[role=option][data-index=\"401\"]');"
            "const box = document.querySelector('[role=listbox]').getBoundingClientRect();"
            "return r && r.getAttribute('aria-selected') === 'true' &&"
            " r.getBoundingClientRect().bottom <= box.bottom + 1 && r.textContent"),
            "the last row selected and in view")
        self.assertTrue(last.startswith("402. "))
        page.shot("playlist-long")

        # Clear playlist empties the queue; the empty list invites drops.
        page.click("footer .anchor:nth-of-type(2) > button")
        page.click("footer .menu button:nth-of-type(4)")
        page.wait(lambda: page.ok("queue") == [], "the queue cleared")
        empty = page.wait(lambda: page.script(
            "return document.querySelector('.empty')?.textContent"), "the empty text")
        self.assertEqual(empty, "Drop songs, folders or playlists here")
        page.shot("playlist-empty")

    def equalizer(self, page):
        page.route("eq")
        page.wait(lambda: page.script("return document.querySelectorAll('input[type=range]').length"),
                  "the sliders")
        page.shot("eq-start")
        eq = page.ok("snapshot")["eq"]
        self.assertFalse(eq["on"])

        # Keys on the preamp: four half-dB steps up; the equalizer switches on.
        page.click("input[aria-label=Preamp]")
        page.keys("input[aria-label=Preamp]", ARROW_UP * 4)
        page.wait(lambda: page.ok("snapshot")["eq"]["preamp"] >= 2.0, "the preamp at +2")
        eq = page.ok("snapshot")["eq"]
        self.assertTrue(eq["on"])
        self.assertEqual(eq["preamp"], 2.0)

        # A pointer press near the top of the 1 kHz slider sets a high gain.
        slider = page.find("input[aria-label='1K hertz']")
        height = page.script("return arguments[0].getBoundingClientRect().height", {ELEMENT: slider})
        page.actions(page.pointer([
            {"type": "pointerMove", "origin": {ELEMENT: slider}, "x": 0, "y": -int(height / 2) + 6},
            {"type": "pointerDown", "button": 0},
            {"type": "pointerMove", "origin": "pointer", "x": 0, "y": -2, "duration": 50},
            {"type": "pointerUp", "button": 0}]))
        page.wait(lambda: page.ok("snapshot")["eq"]["bands"][4] >= 9, "the 1 kHz band high")
        status = page.script("return document.querySelector('.screen').textContent.trim()")
        self.assertRegex(status, r"^1 kHz: \+\d+\.\d dB$|^Command eq_presets not found$")
        page.shot("eq")

        # The 0 key resets the band; ON switches the equalizer off.
        page.keys("input[aria-label='1K hertz']", "0")
        page.wait(lambda: page.ok("snapshot")["eq"]["bands"][4] == 0, "the band back at 0")
        page.click("button[title='Equalizer on or off']")
        page.wait(lambda: page.ok("snapshot")["eq"]["on"] is False, "the equalizer off")
        self.assertEqual(page.ok("snapshot")["eq"]["preamp"], 2.0)

        # The presets menu opens from its button, closes with Escape, and names a preset.
        page.click("button[aria-label=Presets]")
        page.wait(lambda: page.script("return !!document.querySelector('.presets')"),
                  "the presets menu")
        page.shot("eq-presets")
        page.keys(".presets button", "\ue00c")
        page.wait(lambda: page.script("return !document.querySelector('.presets')"),
                  "the presets menu closed")
        page.click("button[aria-label=Presets]")
        page.click(".presets button:nth-last-of-type(3)")
        page.wait(lambda: page.script("return document.activeElement.getAttribute('aria-label')")
                  == "preset name", "the preset name box")
        page.shot("eq-name-box")
        page.keys("input[aria-label='preset name']", "\ue00c")
        page.wait(lambda: page.script("return !document.querySelector('[aria-label=\"preset name\"]')"),
                  "the name box closed by Escape")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: test_lists.py <program>")
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
