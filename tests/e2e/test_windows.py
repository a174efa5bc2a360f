#!/usr/bin/env python3
"""The six windows under a real window manager: places and sizes, the docked drag, folding,
tucking with the minimized player and layouts, read back from the X server with xwininfo.

Usage: test_windows.py <path to varno-durav> <folder for screenshots>
"""
import os
import re
import subprocess
import sys
import time
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver  # noqa: E402

PROGRAM = None
SHOTS = None
SKINS = "/usr/share/audacious/Skins"  # Debian's audacious-plugins-data

TITLES = {
    "main": "Varno Durav",
    "eq": "Varno Durav Equalizer",
    "playlist": "Varno Durav Playlist",
    "library": "Varno Durav Library",
    "durav": "Varno Durav Stations",
    "visualizer": "Varno Durav Visualizer",
}

# The first-run layout for Xvfb's 1280 x 1024 screen under openbox (no panels): columns of
# floor((984 - 232) / 2) = 376 with the library row, the 1170 x 984 block centred.
FIRST_RUN = {
    "main": (55, 20, 550, 232),
    "playlist": (605, 20, 620, 232),
    "visualizer": (55, 252, 550, 376),
    "durav": (605, 252, 620, 376),
    "library": (55, 628, 880, 376),
}


# The same layout on a 1920 x 1080 screen: columns of floor((1040 - 232) / 2) = 404.
WIDE = {
    "main": (375, 20, 550, 232),
    "playlist": (925, 20, 620, 232),
    "visualizer": (375, 252, 550, 404),
    "durav": (925, 252, 620, 404),
    "library": (375, 656, 880, 404),
}


def x_info(stack, label):
    """(x, y, w, h, mapped) of the window, or None when there is none."""
    out = subprocess.run(["xwininfo", "-display", stack.display, "-name", TITLES[label]],
                         capture_output=True, text=True, timeout=10).stdout
    if "Absolute upper-left X" not in out:
        return None
    num = lambda key: int(re.search(key + r":\s+(-?\d+)", out).group(1))  # noqa: E731
    mapped = re.search(r"Map State: (\w+)", out).group(1) == "IsViewable"
    return (num("Absolute upper-left X"), num("Absolute upper-left Y"), num("Width"),
            num("Height"), mapped)


def x_geometry(stack, window_id):
    """(x, y, w, h) of an X window by id."""
    out = subprocess.run(["xwininfo", "-display", stack.display, "-id", window_id],
                         capture_output=True, text=True, timeout=10).stdout
    num = lambda key: int(re.search(key + r":\s+(-?\d+)", out).group(1))  # noqa: E731
    return (num("Absolute upper-left X"), num("Absolute upper-left Y"), num("Width"), num("Height"))


def white_fraction(stack, area):
    """The share of nearly white pixels of the screen in `area` (x, y, w, h)."""
    x, y, w, h = area
    raw = subprocess.run(["ffmpeg", "-v", "error", "-f", "x11grab", "-video_size", "%dx%d" % (w, h),
                          "-i", "%s+%d,%d" % (stack.display, x, y), "-frames:v", "1", "-f",
                          "rawvideo", "-pix_fmt", "gray", "-"], capture_output=True, check=True,
                         timeout=30).stdout
    return sum(1 for v in raw if v > 235) / max(1, len(raw))


def shifted(place, dx, dy):
    x, y, w, h = place
    return (x + dx, y + dy, w, h)


class Windows(unittest.TestCase):
    def wait_places(self, stack, expected, mapped=True):
        def check():
            for label, place in expected.items():
                info = x_info(stack, label)
                if info is None or info[:4] != tuple(place) or info[4] != mapped:
                    return False
            return True
        try:
            driver.wait_for(check, 15, "the windows to settle")
        except TimeoutError:
            now = {label: x_info(stack, label) for label in expected}
            self.fail("expected %r, the X server has %r" % (expected, now))

    def fold_by_pointer(self, stack, label, bar, height):
        """Double-clicks a window's bar near its lower edge; the window becomes `height` high."""
        time.sleep(0.6)  # past the double-click time of the click before
        x, y, w, _, _ = x_info(stack, label)
        driver.x_double_click(stack, x + w // 2, y + bar - 6)
        self.wait_places(stack, {label: (x, y, w, height)})

    def switch_to(self, session, label):
        for handle in session.call("GET", "/window/handles"):
            session.call("POST", "/window", {"handle": handle})
            if session.script("return window.__dorv && window.__dorv.label") == label:
                return
        self.fail("no page for the window " + label)

    def ok(self, answer):
        self.assertIn("ok", answer, answer)
        return answer["ok"]

    def test_windows(self):
        with driver.Stack(PROGRAM, window_manager=True) as stack:
            session = driver.Session(stack)
            driver.wait_for(lambda: session.script("return !!window.__dorv"), 20, "the bridge")

            # A first start opens the default layout fitted to the screen.
            self.wait_places(stack, FIRST_RUN)
            self.assertEqual(self.ok(session.invoke("layouts")),
                             {"names": ["Varno Durav"], "default": "Varno Durav"})

            # The equalizer opens below the player, fixed in size; opening it again moves nothing.
            self.ok(session.invoke("open_eq"))
            places = dict(FIRST_RUN, eq=(55, 252, 550, 232))
            self.wait_places(stack, places)
            self.ok(session.invoke("open_eq"))
            rects = {r["label"]: (r["x"], r["y"], r["w"], r["h"])
                     for r in self.ok(session.invoke("dock_rects"))}
            self.assertEqual(list(rects), ["main", "eq", "playlist", "library", "durav",
                                           "visualizer"])
            self.assertEqual(rects["eq"], (55, 252, 550, 232))

            # Dragging the player takes its whole docked group along; near the work area's left
            # edge the group snaps onto it.
            self.ok(session.invoke("drag_start"))
            self.ok(session.invoke("drag_move", {"dx": 30, "dy": 40}))
            self.wait_places(stack, {k: shifted(v, 30, 40) for k, v in places.items()})
            self.ok(session.invoke("drag_move", {"dx": -45, "dy": 0}))
            self.ok(session.invoke("drag_end"))
            places = {k: shifted(v, -55, 0) for k, v in places.items()}
            self.assertEqual(places["main"][:2], (0, 20))
            self.wait_places(stack, places)
            self.ok(session.invoke("drag_move", {"dx": 200, "dy": 0}))  # ended: nothing moves
            self.wait_places(stack, places)

            # The playlist folds to its bar and the stations window below it follows.
            self.switch_to(session, "playlist")
            self.assertEqual(session.invoke("window_shade", {"bar": 20}), {"ok": True})
            # Only the stations window hangs from the playlist alone: it comes up; the windows
            # hanging from the player stay where they are.
            folded = dict(places, playlist=places["playlist"][:3] + (20,),
                          durav=shifted(places["durav"], 0, -212))
            self.wait_places(stack, folded)
            self.assertEqual(session.invoke("window_shaded", {"label": "playlist"}), {"ok": True})
            self.assertEqual(session.invoke("window_shade", {"bar": 20}), {"ok": False})
            self.wait_places(stack, places)
            self.switch_to(session, "main")
            self.assertEqual(session.invoke("window_shade", {"bar": 20}),
                             {"error": "the player doesn't fold"})

            # Minimizing the player hides its group; the player back, they come back in place.
            # A hidden page hears no engine events; shown again, it hears the latest one.
            self.switch_to(session, "playlist")
            session.script("window.__heard = [];"
                           "window.__dorv.listen('engine', (s) => window.__heard.push(s.volume))")
            self.switch_to(session, "main")
            self.ok(session.invoke("minimize_player"))
            others = {k: v for k, v in places.items() if k != "main"}
            self.wait_places(stack, others, mapped=False)
            driver.wait_for(lambda: session.invoke("shell:is_minimized") == {"ok": True}, 10,
                            "the player to be minimized")
            for volume in (0.25, 0.5):
                self.ok(session.invoke("set_volume", {"volume": volume}))
                driver.wait_for(lambda: session.invoke("snapshot")["ok"]["volume"] == volume, 10,
                                "the volume at %s" % volume)
                time.sleep(0.3)  # past the engine events' period
            self.switch_to(session, "playlist")
            self.assertEqual(session.script("return window.__heard"), [])
            self.switch_to(session, "main")
            self.ok(session.invoke("shell:unminimize"))
            self.wait_places(stack, places)
            self.switch_to(session, "playlist")
            driver.wait_for(lambda: session.script("return window.__heard") == [0.5], 10,
                            "the latest engine event in the playlist")
            self.switch_to(session, "main")

            # A saved layout brings moved windows back.
            self.assertEqual(session.invoke("layout_save", {"name": "  E2E  "}), {"ok": "E2E"})
            self.ok(session.invoke("drag_start"))
            self.ok(session.invoke("drag_move", {"dx": 80, "dy": 100}))
            self.ok(session.invoke("drag_end"))
            self.wait_places(stack, {k: shifted(v, 80, 100) for k, v in places.items()})
            self.ok(session.invoke("layout_apply", {"name": "e2e"}))
            self.wait_places(stack, places)
            self.assertEqual(session.invoke("layout_apply", {"name": "none"}),
                             {"error": "There's no layout called none."})

            # Only the six windows are ever mapped.
            tree = subprocess.run(["xwininfo", "-root", "-tree", "-display", stack.display],
                                  capture_output=True, text=True, timeout=10).stdout
            ids = re.findall(r"^\s+(0x[0-9a-f]+) ", tree, re.M)
            mapped_titles = []
            for wid in ids:
                info = subprocess.run(["xwininfo", "-display", stack.display, "-id", wid],
                                      capture_output=True, text=True, timeout=10).stdout
                name = re.search(r'xwininfo: Window id: \S+ "(.*)"', info)
                if name and "IsViewable" in info and name.group(1) != "Openbox":
                    mapped_titles.append(name.group(1))
            self.assertEqual(sorted(mapped_titles), sorted(TITLES.values()))


    def test_a_listeners_pointer(self):
        """Real pointer drags, double-clicks and the equalizer's place in the first-start
        layout on a wide screen, as a listener gets it."""
        with driver.Stack(PROGRAM, window_manager=True, screen="1920x1080") as stack:
            session = driver.Session(stack)
            driver.wait_for(lambda: session.script("return !!window.__dorv"), 20, "the bridge")
            self.wait_places(stack, WIDE)
            places = dict(WIDE)

            # A double-click on the playlist's bar folds it to the bar; the stations window
            # below it comes up, and the visualizer beside it and the library stay. Another
            # double-click puts back what moved.
            x, y = places["playlist"][:2]
            driver.x_double_click(stack, x + 300, y + 15)
            self.wait_places(stack, dict(places, playlist=(x, y, 620, 30),
                                         durav=shifted(places["durav"], 0, -202)))
            os.makedirs(SHOTS, exist_ok=True)
            time.sleep(2)  # the pages drawn, for the screenshot
            driver.screen_shot(stack, os.path.join(SHOTS, "windows-wide-folded.png"))
            time.sleep(0.6)  # past the double-click time: two more clicks are not a triple-click
            driver.x_double_click(stack, x + 300, y + 15)
            self.wait_places(stack, places)

            # The equalizer's own place, below the player, is the visualizer's: it opens at
            # the nearest free place, right of the library.
            self.ok(session.invoke("open_eq"))
            places["eq"] = (1255, 656, 550, 232)
            self.wait_places(stack, places)
            time.sleep(1)  # the new window mapped and focused before the next press

            # The playlist dragged by its bar in each direction, by small steps out and by large
            # ones back, follows the pointer exactly and leaves its group.
            legs = [(0, 150), (-150, 0), (0, -150), (150, 0)]
            for step in (5, 30):
                driver.x_press(stack, x + 300, y + 15)
                at = places["playlist"]
                for dx, dy in legs:
                    driver.x_move(stack, dx, dy, step)
                    at = shifted(at, dx, dy)
                    self.wait_places(stack, dict(places, playlist=at))
                driver.x_release(stack)
            self.wait_places(stack, places)

            # The player takes its docked group along, left and back right.
            mx, my = places["main"][:2]
            driver.x_press(stack, mx + 275, my + 12)
            for dx in (-200, 200):
                driver.x_move(stack, dx, 0, 5)
                moved = dx < 0
                self.wait_places(stack, {k: shifted(v, -200 if moved else 0, 0)
                                         for k, v in places.items()})
            driver.x_release(stack)
            self.wait_places(stack, places)
            driver.screen_shot(stack, os.path.join(SHOTS, "windows-wide.png"))

            # A native menu over a still window and over the visualizer leaves no blank where
            # it was once it is gone. The pages first draw their last frame.
            time.sleep(3)
            for label in ("library", "visualizer"):
                self.switch_to(session, label)
                before = driver.x_visible(stack)
                session.script("window.__dorv.invoke('shell:menu', {x: 40, y: 80, items: "
                               "Array.from({length: 12}, (_, i) => ({id: i, label: "
                               "'An entry long enough to cover a good part ' + i}))}); return null")
                driver.wait_for(lambda: driver.x_new_menus(stack, before), 10, "the menu")
                menu = x_geometry(stack, sorted(driver.x_new_menus(stack, before))[0])
                driver.x_keys(stack, ["Escape"])
                driver.wait_for(lambda: not driver.x_visible(stack) - before, 10, "the menu gone")
                time.sleep(1)
                self.assertLess(white_fraction(stack, menu), 0.01,
                                "a blank where the menu was over the " + label)


    def test_fold_each_by_pointer(self):
        """In the first-start layout, a double-click on the bar folds each window that folds,
        docked or not, and another on the folded bar unfolds it where it was."""
        with driver.Stack(PROGRAM, window_manager=True, screen="1920x1080") as stack:
            session = driver.Session(stack)
            driver.wait_for(lambda: session.script("return !!window.__dorv"), 20, "the bridge")
            self.wait_places(stack, WIDE)
            for label in ("visualizer", "playlist", "durav"):
                self.fold_by_pointer(stack, label, 30, 30)
                self.fold_by_pointer(stack, label, 30, WIDE[label][3])
                self.wait_places(stack, WIDE)

    def test_classic_fold(self):
        """In the classic look with skins others made, a double-click on the lower half of a bar
        drawn at twice its skin pixels folds the window to the whole bar, and unfolds it."""
        with driver.Stack(PROGRAM, window_manager=True) as stack:
            stack.update_settings(welcomed=True)
            session = driver.Session(stack)
            driver.wait_for(lambda: session.script("return !!window.__dorv"), 20, "the bridge")
            self.ok(session.invoke("open_playlist"))
            self.ok(session.invoke("open_eq"))
            driver.wait_for(lambda: all(x_info(stack, k) and x_info(stack, k)[4]
                                        for k in ("main", "eq", "playlist")), 20, "the windows")
            for skin in ("Ivory", "Osmosis", "Refugee"):
                path = os.path.join(stack.tmp.name, skin + ".wsz")
                with zipfile.ZipFile(path, "w") as z:
                    folder = os.path.join(SKINS, skin)
                    for name in sorted(os.listdir(folder)):
                        z.write(os.path.join(folder, name), name)
                self.assertEqual(session.invoke("skin_add", {"path": path}), {"ok": skin})
                driver.wait_look(session, "classic")
                time.sleep(2)  # every page reloaded and drawn in the skin
                full = {label: x_info(stack, label)[:4] for label in ("playlist", "eq")}
                bars = (("playlist", 40), ("eq", 28))
                for label, bar in bars:
                    self.fold_by_pointer(stack, label, bar, bar)
                os.makedirs(SHOTS, exist_ok=True)
                driver.screen_shot(stack, os.path.join(SHOTS, "windows-folded-%s.png" % skin))
                for label, bar in reversed(bars):
                    self.fold_by_pointer(stack, label, bar, full[label][3])
                self.wait_places(stack, full)

if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    SHOTS = os.path.abspath(sys.argv.pop(1))
    unittest.main()
