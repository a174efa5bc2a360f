#!/usr/bin/env python3
"""The six windows under a real window manager: places and sizes, the docked drag, folding,
tucking with the minimized player and layouts, read back from the X server with xwininfo.

Usage: test_windows.py <path to varno-durav>
"""
import os
import re
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver  # noqa: E402

PROGRAM = None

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
            # Everything docked below the playlist's bottom edge moves up with it.
            folded = {k: shifted(v, 0, -212) for k, v in places.items()}
            folded.update(main=places["main"], playlist=places["playlist"][:3] + (20,))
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


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main()
