#!/usr/bin/env python3
"""End to end: the player view's own buttons and keys drive the engine; a chosen colour theme
holds after a reload.

Usage: test_player_view.py <path to varno-durav> [<folder for screenshots>]
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver  # noqa: E402

PROGRAM = None
SHOTS = None
IDLE_TEXT = "Varno Durav - the world's radio, free - click here to tune in"
# Records the page's changes from now on as "<first class of the element>:<what changed>", and
# its requests for animation frames as "animation:frame".
WATCH_CHANGES = """
window.__watch?.disconnect();
const seen = (window.__changes = {});
const frame = (window.__frame ??= window.requestAnimationFrame.bind(window));
window.requestAnimationFrame = (f) => {
  seen['animation:frame'] = (seen['animation:frame'] ?? 0) + 1;
  return frame(f);
};
const name = (n) => ((n.nodeType === 1 ? n : n.parentElement)?.classList[0] ?? n.nodeName);
window.__watch = new MutationObserver((records) => {
  for (const r of records) {
    const key = name(r.target) + ':' + (r.type === 'attributes' ? r.attributeName : r.type);
    seen[key] = (seen[key] ?? 0) + 1;
  }
});
window.__watch.observe(document.body,
  {subtree: true, childList: true, attributes: true, characterData: true});
"""


def make_tone(folder, name, freq, title, seconds=30):
    path = os.path.join(folder, name)
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "sine=f=%d:d=%d" % (freq, seconds),
                    "-ac", "2", "-b:a", "128k", "-metadata", "title=" + title,
                    "-metadata", "artist=Varno", path], check=True, timeout=60)
    return path


class PlayerView(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="vd-player-")
        self.stack = driver.Stack(PROGRAM).__enter__()
        self.session = driver.Session(self.stack)
        driver.wait_for(lambda: self.session.script(
            "return !!window.__dorv && !!document.querySelector('.player')"), 20, "the player")
        driver.wait_first_layout(self.stack)

    def tearDown(self):
        try:
            self.session.call("DELETE", "/window", timeout=10)
        except Exception:
            pass
        self.stack.close()
        self.folder.cleanup()

    def shot(self, name):
        if SHOTS:
            driver.screenshot(self.session, os.path.join(SHOTS, name + ".png"))

    def snapshot(self):
        answer = self.session.invoke("snapshot")
        self.assertIn("ok", answer, answer)
        return answer["ok"]

    def wait(self, what, check, timeout=20):
        last = {}

        def ready():
            nonlocal last
            last = self.snapshot()
            return check(last)
        try:
            driver.wait_for(ready, timeout, what)
        except Exception:
            raise AssertionError("%s; last snapshot: %r" % (what, last))
        return last

    def text(self, css):
        return self.session.script("return document.querySelector(arguments[0]).textContent", css)

    def title(self):
        """The whole text of the title display, which scrolls when long."""
        return self.session.script("return document.querySelector('.title').ariaLabel")

    def click(self, label):
        driver.click(self.session, '[aria-label="%s"]' % label)

    def test_buttons_and_keys_drive_playback(self):
        s = self.session
        # Idle: the idle text, and only play (and open) usable among the transport.
        driver.wait_for(lambda: self.title() == IDLE_TEXT, 10, "the idle text")
        disabled = s.script("return ['Previous (Z)', 'Play (X)', 'Pause (C)', 'Stop (V)', 'Next (B)']"
                            ".map((n) => document.querySelector(`[aria-label=\"${n}\"]`).disabled)")
        self.assertEqual(disabled, [True, False, True, True, True])
        self.shot("player-idle")

        one = make_tone(self.folder.name, "one.mp3", 440, "First Tone")
        two = make_tone(self.folder.name, "two.mp3", 660, "Second Tone")
        self.assertEqual(s.invoke("play_files", {"paths": [one, two]}), {"ok": None})
        self.wait("the first file playing", lambda x: x["status"] == "playing" and x["index"] == 0)
        driver.wait_for(lambda: self.title().startswith("1. "), 10, "the index in the title")

        self.click("Stop (V)")
        self.wait("stopped", lambda x: x["status"] == "stopped")
        driver.wait_for(lambda: self.text(".clock") == "-:--", 10, "the stopped clock")
        self.click("Play (X)")
        self.wait("playing again", lambda x: x["status"] == "playing")
        self.click("Pause (C)")
        self.wait("paused", lambda x: x["status"] == "paused")
        self.click("Play (X)")
        self.wait("playing after pause", lambda x: x["status"] == "playing")

        self.click("Next (B)")
        self.wait("the second file", lambda x: x["index"] == 1 and x["status"] == "playing")
        driver.wait_for(lambda: "Second Tone" in self.title(), 10, "the second title")
        self.shot("player-playing")
        self.click("Previous (Z)")
        self.wait("back to the first file", lambda x: x["index"] == 0 and x["status"] == "playing")

        # Seeking: a click in the middle of the position bar, then the arrow keys from the page.
        driver.click(s, "input.position")
        at = self.wait("seeked to the middle", lambda x: 10 < x["seconds"] < 22)
        s.script("document.activeElement.blur()")
        driver.press_keys(s, ["\ue014"])  # Right arrow: 5 s forward
        self.wait("5 s forward", lambda x: x["seconds"] >= at["seconds"] + 4)

        # Keys from the key table: C pauses, Space plays, V stops, B skips, S and R toggle.
        driver.press_keys(s, ["c"])
        self.wait("paused by C", lambda x: x["status"] == "paused")
        driver.press_keys(s, [" "])
        self.wait("playing by Space", lambda x: x["status"] == "playing")
        driver.press_keys(s, ["b"])
        self.wait("next by B", lambda x: x["index"] == 1)
        driver.press_keys(s, ["s"])
        self.wait("shuffle by S", lambda x: x["shuffle"])
        driver.wait_for(lambda: self.title() == "Shuffle: on", 5, "the shuffle flash")
        driver.press_keys(s, ["r"])
        self.wait("repeat by R", lambda x: x["repeat"] == "all")
        driver.press_keys(s, ["\ue013"])  # Up arrow: volume + 0.04
        vol = self.snapshot()["volume"]
        self.assertTrue(driver.wait_for(lambda: self.title().startswith("Volume: "), 5,
                                        "the volume flash"))
        self.assertGreater(vol, 0)
        driver.press_keys(s, ["v"])
        self.wait("stopped by V", lambda x: x["status"] == "stopped")

        # The Equalizer button opens its window at the player's side.
        self.click("Equalizer")
        driver.wait_for(lambda: self._has_x_window("Varno Durav Equalizer"), 10,
                        "the equalizer window")
        self.assertFalse(self.title().startswith("Command "))
        self.shot("player-eq-open")

    def _has_x_window(self, title):
        try:
            return driver.x_window(self.stack, title) is not None
        except AssertionError:
            return False

    def open_menu(self):
        before = driver.x_visible(self.stack)
        driver.click(self.session, 'header [aria-label="Options: windows, skins, layouts"]')
        driver.wait_for(lambda: driver.x_new_menus(self.stack, before), 10,
                        "the native options menu")

    @unittest.skipUnless(shutil.which("xdotool"), "needs xdotool")
    def changes(self, seconds):
        """The kinds of change the page saw over `seconds` seconds, with their counts."""
        self.session.script(WATCH_CHANGES)
        time.sleep(seconds)
        return self.session.script("window.__watch.disconnect();"
                                   "window.requestAnimationFrame = window.__frame;"
                                   "return window.__changes")

    def test_page_changes_only_what_moves(self):
        """Engine events change the page only where a shown text or the bar moves, a paused clock
        blinks, a long title scrolls in every state, and with nothing moving the page is still;
        the mini visualizer, drawn by the shell, asks the page for no animation frames. Each state
        gets a few windows of time, since the last events of a change may still come."""
        s = self.session
        short = make_tone(self.folder.name, "one.mp3", 440, "Tone")
        long = make_tone(self.folder.name, "two.mp3", 660, "A Title Long Enough To Scroll Past")
        cases = [
            # (the files played first or None, the command, the state, the changes allowed, the
            # changes that must show)
            # The shell draws the mini visualizer: the page asks for no animation frames.
            ([short], None, "playing", {"clock:characterData", "position:style"},
             {"clock:characterData", "position:style"}),
            (None, "pause", "paused", {"clock:class"}, {"clock:class"}),
            (None, "stop", "stopped", set(), set()),
            ([long], "stop", "stopped", {"title:characterData"}, {"title:characterData"}),
        ]
        for files, command, state, allowed, shown in cases:
            with self.subTest(state=state, files=files):
                if files:
                    self.assertEqual(s.invoke("play_files", {"paths": files}), {"ok": None})
                    self.wait("playing", lambda x: x["status"] == "playing" and x["seconds"] > 1)
                if command:
                    self.assertIn("ok", s.invoke(command))
                    self.wait(state, lambda x: x["status"] == state)
                seen = []

                def right():
                    seen.append(self.changes(2.5))
                    return set(seen[-1]) <= allowed and shown <= set(seen[-1])
                try:
                    driver.wait_for(right, 20, "the page's changes while %s" % state)
                except Exception:
                    raise AssertionError("changes while %s: %r" % (state, seen))

    def test_clock_turns_every_second_on_few_events(self):
        """While a ten-minute song plays the page hears the engine when its clock or its bar
        changes, not ten times a second, and the clock still turns once a second, in step with
        the engine; a key seeks from the position now."""
        s = self.session
        song = make_tone(self.folder.name, "long.mp3", 440, "Long", seconds=600)
        self.assertEqual(s.invoke("play_files", {"paths": [song]}), {"ok": None})
        self.wait("playing", lambda x: x["status"] == "playing" and x["seconds"] > 1)
        s.script("""
            window.__heard = 0;
            window.__dorv.listen('engine', () => window.__heard++);
            const clocks = (window.__clocks = []);
            const start = performance.now();
            setInterval(() => {
              const text = document.querySelector('.clock').textContent;
              if (clocks.at(-1)?.[1] !== text) clocks.push([performance.now() - start, text]);
            }, 20);""")
        time.sleep(5.5)
        heard, clocks = s.script("return [window.__heard, window.__clocks]")
        engine = self.snapshot()["seconds"]
        shown = [int(t.split(":")[0]) * 60 + int(t.split(":")[1]) for _, t in clocks]
        self.assertEqual(shown, list(range(shown[0], shown[0] + len(shown))), clocks)
        self.assertGreaterEqual(len(shown), 5, clocks)
        # Each turn comes a second after the last, give or take the engine's pass and a busy
        # machine; the last one shows the engine's second.
        for (a, _), (b, _) in zip(clocks[1:], clocks[2:]):
            self.assertLess(abs(b - a - 1000), 400, clocks)
        self.assertIn(shown[-1], (int(engine), int(engine) - 1), (clocks, engine))
        # The clock and the bar of about 1.1 s steps: some two events a second, not ten.
        self.assertLess(heard, 5.5 * 3, heard)
        self.assertGreater(heard, 5, heard)
        before = self.snapshot()["seconds"]
        driver.press_keys(s, ["\ue014"])  # Right arrow: 5 s on from the position now
        after = self.wait("seeked", lambda x: x["seconds"] > before + 4.8)["seconds"]
        self.assertLess(after, before + 6.5, (before, after))

    def test_native_options_menu(self):
        s = self.session
        # Down 9 times reaches "Player Visualizer"; its submenu: Spectrum, Oscilloscope, Off.
        self.open_menu()
        if SHOTS:
            driver.screen_shot(self.stack, os.path.join(SHOTS, "screen-options-menu.png"))
        driver.x_keys(self.stack, ["Down"] * 9 + ["Right"])
        if SHOTS:
            driver.screen_shot(self.stack, os.path.join(SHOTS, "screen-options-submenu.png"))
        driver.x_keys(self.stack, ["Down", "Return"])
        driver.wait_for(lambda: s.script("return localStorage.getItem('dorv.miniVis')") == "scope",
                        10, "the oscilloscope chosen")

        # "Always on Top", the 11th item, turns the window's state over; the next menu shows it.
        self.assertEqual(s.invoke("shell:is_always_on_top"), {"ok": False})
        self.open_menu()
        driver.x_keys(self.stack, ["Down"] * 11 + ["Return"])
        driver.wait_for(lambda: s.invoke("shell:is_always_on_top") == {"ok": True}, 10,
                        "always on top")

        # "Playlist" shows the playlist window through a window command.
        self.open_menu()
        driver.x_keys(self.stack, ["Down", "Down", "Return"])
        driver.wait_for(lambda: self._has_x_window("Varno Durav Playlist"), 10,
                        "the playlist window")
        self.assertFalse(self.title().startswith("Command "))

    def test_routes_get_their_window_bar(self):
        # The route comes from the fragment, so the main window can show every route's page.
        s = self.session
        cases = [("library", "Varno Durav Library"), ("durav", "Varno Durav Stations"),
                 ("visualizer", "Varno Durav Visualizer"), ("playlist", "Varno Durav Playlist"),
                 ("eq", None)]
        for route, title in cases:
            driver.reload_page(s, "location.hash = %s" % json.dumps(route))
            bar = s.script("const b = document.querySelector('#bar .title');"
                           "return b ? b.textContent : null")
            self.assertEqual(bar, title, route)
            if title:
                names = s.script("return [...document.querySelectorAll('#bar button')]"
                                 ".map((b) => b.ariaLabel)")
                middle = "Full screen" if route == "visualizer" else "Maximize"
                self.assertEqual(names, ["Minimize", middle, "Close"])
                self.assertEqual(s.script("return document.body.className"), "original with-bar")
            self.shot("route-" + route)
            if route == "visualizer":
                # The floating bar falls asleep 2.5 s after the last mouse move; a move wakes it.
                self.assertTrue(s.script("return !!document.querySelector('.bar.floating')"))
                driver.wait_for(lambda: s.script(
                    "return !!document.querySelector('.bar.asleep')"), 10, "the bar asleep")
                s.call("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse",
                       "actions": [{"type": "pointerMove", "x": 200, "y": 120},
                                   {"type": "pointerMove", "x": 210, "y": 130}]}]})
                driver.wait_for(lambda: not s.script(
                    "return !!document.querySelector('.bar.asleep')"), 10, "the bar awake")

    def test_theme_holds_after_reload(self):
        s = self.session
        self.assertEqual(s.script("return document.body.className"), "original")
        self.assertEqual(s.script("return document.body.dataset.theme"), "")
        driver.reload_page(s, "localStorage.setItem('dorv.theme', 'amber')")
        driver.wait_for(lambda: driver.page_script(
            s, "return !!document.querySelector('.player') && document.body.dataset.theme"),
            20, "the player after the reload")
        self.assertEqual(s.script("return document.body.dataset.theme"), "amber")
        self.assertTrue(s.script(
            "return document.body.style.getPropertyValue('--c-57e544').startsWith('hsl(')"))
        self.shot("player-amber")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: test_player_view.py <program> [<screenshot folder>]")
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        SHOTS = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
