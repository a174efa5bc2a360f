#!/usr/bin/env python3
"""End to end: what a listener reads stays whole and what they click stays put, under openbox in
WebKit's default compositing mode with the real pointer from the X server. The playlist shows
every duration whole beside the scroll bar, in the program's own look and with real classic
skins (Debian's audacious-plugins-data); the stations footer keeps its buttons in place and a
group that cannot load says why; an open menu shows no tooltip over it. Screenshots go to the
given folder.

Usage: test_view_fit.py <path to varno-durav> [<folder for screenshots>]
"""
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver  # noqa: E402
import test_view_looks as looks  # noqa: E402
from test_library_view import make_songs  # noqa: E402
from test_playback import LocalStation, make_tone  # noqa: E402
from test_stations import station  # noqa: E402

PROGRAM = None
# A light skin, a dark one with a small font, and one whose digits come from nums_ex alone.
SKINS = ("Refugee", "Osmosis", "Debian")
PLAYLIST = "Varno Durav Playlist"

# Each row of the playlist: its duration's text and box, its title's box and whether the title
# is cut with an ellipsis, against the list's visible box and the classic scroll handle.
ROWS = """
const box = document.querySelector('.vlist');
const b = box.getBoundingClientRect();
// The classic frame is drawn zoomed; its boxes may come in its own unzoomed pixels.
const frame = document.querySelector('.frame')?.getBoundingClientRect();
const scale = frame ? innerWidth / frame.width : 1;
const handle = document.querySelector('.handle')?.getBoundingClientRect();
return {
  visible: [b.left, b.left + box.clientWidth], sideways: box.scrollWidth - box.clientWidth,
  handle: handle ? [handle.left * scale, handle.right * scale] : null,
  rows: [...document.querySelectorAll('.row')].map((row) => {
    const name = row.querySelector('.name');
    const time = row.querySelector('.time');
    const n = name.getBoundingClientRect();
    const t = time.getBoundingClientRect();
    return { current: row.classList.contains('current'), time: time.textContent,
             timeBox: [t.left, t.right], timeCut: time.scrollWidth > time.clientWidth,
             nameRight: n.right, ellipsis: getComputedStyle(name).textOverflow === 'ellipsis',
             nameCut: name.scrollWidth > name.clientWidth };
  }),
};
"""


def song(folder, index, seconds):
    path = os.path.join(folder, "%d.mp3" % index)
    title = ("A song title far too long for one playlist row, that runs on and on past the"
             " duration and the scroll bar of any window that a screen can hold, part %d" % index)
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "sine=f=%d:d=%d" % (300 + 20 * index, seconds), "-ac", "1", "-b:a", "32k",
                    "-metadata", "title=" + title, "-metadata", "artist=Varno", path],
                   check=True, timeout=60)
    return path


def x_env(stack):
    return dict(os.environ, DISPLAY=stack.display)


def on_screen(stack, title, session, css):
    """The screen point at the middle of the left third of an element of the titled window."""
    wid = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title],
                         capture_output=True, text=True, timeout=10,
                         env=x_env(stack)).stdout.split()[0]
    subprocess.run(["xdotool", "windowactivate", "--sync", wid], timeout=10, env=x_env(stack))
    info = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True, timeout=10,
                          env=x_env(stack)).stdout
    get = lambda key: int(re.search(key + r":\s+(-?\d+)", info).group(1))  # noqa: E731
    left, top, width, height = session.script(
        "const r = document.querySelector(arguments[0]).getBoundingClientRect();"
        " return [r.left, r.top, r.width, r.height]", css)
    return (get("Absolute upper-left X") + int(left + width / 3),
            get("Absolute upper-left Y") + int(top + height / 2))


def tooltips(stack):
    """The program's tooltip windows on show now."""
    shown = []
    for wid in driver.x_visible(stack):
        kind = subprocess.run(["xprop", "-id", wid, "_NET_WM_WINDOW_TYPE"], capture_output=True,
                              text=True, timeout=10, env=x_env(stack)).stdout
        if "TOOLTIP" in kind:
            shown.append(wid)
    return shown


class ViewFit(looks.Views):
    def start(self, stack, session):
        self.stack = stack
        driver.wait_for(lambda: session.script("return !!window.__dorv"), 20, "the bridge")
        driver.wait_first_layout(stack)

    def shot(self, title, name):
        if looks.SHOTS:
            looks.window_shot(self.stack, title, os.path.join(looks.SHOTS, "fit-%s.png" % name))

    def skin_colours(self, session, skin):
        """The skin's playlist colours once it is in use; None while the page reloads."""
        try:
            state = self.ok(session.invoke("skin_state"))
        except RuntimeError:
            return None
        return state["colors"] if state["current"] == skin else None

    def use_skin(self, session, folder, skin, label, css):
        """Adds a real skin and waits until the window's page has drawn `css` in its colours."""
        path = os.path.join(folder, skin + ".wsz")
        with open(path, "wb") as f:
            f.write(looks.skin_zip(skin))
        self.switch(session, "main")
        self.assertEqual(self.ok(session.invoke("skin_add", {"path": path})), skin)
        colours = driver.wait_for(lambda: self.skin_colours(session, skin), 30,
                                  "the skin in use")
        self.switch(session, label)
        driver.wait_for(lambda: driver.page_script(
            session, "const e = document.querySelector(arguments[1]);"
            " return document.body.classList.contains('museum') && !!e &&"
            " getComputedStyle(e).getPropertyValue('--pl-bg').trim() === arguments[0]",
            colours["normal_bg"], css), 30,
            "the %s window in %s" % (label, skin))

    def test_playlist_shows_every_duration_whole(self):
        for skin in SKINS:
            self.assertTrue(os.path.isdir(os.path.join(looks.SKINS, skin)),
                            "Debian's audacious-plugins-data is missing")
        with tempfile.TemporaryDirectory(prefix="vd-fit-") as folder, \
                driver.Stack(PROGRAM, window_manager=True) as stack:
            songs = [song(folder, i, seconds) for i, seconds in enumerate((32, 60, 32))]
            session = driver.Session(stack)
            self.start(stack, session)
            # More rows than the window shows, so the classic scroll handle is drawn.
            self.ok(session.invoke("queue_add", {"paths": songs * 4}))
            self.ok(session.invoke("play"))
            self.durations_whole(session, "original", "own")
            for skin in SKINS:
                self.use_skin(session, folder, skin, "playlist", ".row.current")
                self.durations_whole(session, "museum", skin)

    def durations_whole(self, session, look, name):
        """Every row's duration whole, inside the list and left of the scroll handle; the title
        ends before it, cut with an ellipsis."""
        self.wait_look(session, "playlist", look, ".row.current")
        if look == "museum":
            driver.wait_for(lambda: session.script("return !!document.querySelector('.handle')"),
                            20, "the scroll handle")
        seen = session.script(ROWS)
        right = seen["visible"][1] if not seen["handle"] else min(seen["visible"][1],
                                                                  seen["handle"][0])
        self.assertTrue(any(r["current"] for r in seen["rows"]), name)
        self.assertLessEqual(seen["sideways"], 0, name)
        for row in seen["rows"]:
            self.assertIn(row["time"], ("0:32", "1:00"), (name, row))
            self.assertFalse(row["timeCut"], (name, row))
            self.assertLessEqual(row["timeBox"][1], right, (name, row, seen["handle"]))
            self.assertLessEqual(row["nameRight"], row["timeBox"][0], (name, row))
            self.assertTrue(row["ellipsis"] and row["nameCut"], (name, row))
        self.shot(PLAYLIST, "playlist-" + name)

    def test_stations_footer_groups_and_menu_tooltips(self):
        with tempfile.TemporaryDirectory(prefix="vd-fit-") as folder, \
                driver.Stack(PROGRAM, window_manager=True) as stack:
            radio = LocalStation(make_tone(folder))
            self.addCleanup(radio.close)
            music = os.path.join(folder, "music")
            os.makedirs(music)
            make_songs(music)
            # The station directory is a closed local port: every load fails.
            session = driver.Session(stack)
            self.start(stack, session)
            self.ok(session.invoke("open_durav"))
            self.genres_say_why(session)
            self.footer_stays(session, radio)
            self.menu_hides_tooltips(session, music)
            for skin in SKINS:
                self.use_skin(session, folder, skin, "durav", ".side .group")
                # Only a change of look reloads the page: a skin after the first finds the
                # group still open.
                if session.script("return document.querySelector('.side .group')"
                                  ".getAttribute('aria-expanded')") != "true":
                    driver.click(session, ".side .group")
                self.wait_failed_group(session)
                # The song keeps its share of the footer beside the failed load's text.
                driver.wait_for(lambda: session.script(
                    "const now = document.querySelector('footer .now');"
                    " return !!now && now.clientWidth >= innerWidth / 3"), 30,
                    "the song playing in the footer")
                self.shot(looks.TITLES["durav"], "stations-" + skin)

    def wait_failed_group(self, session):
        return driver.wait_for(lambda: session.script(
            "return document.querySelector('.cats .failed')?.textContent"), 30,
            "the group's failed load")

    def genres_say_why(self, session):
        """Offline, an opened group shows the failure's text in its list, not "Loading…"."""
        self.wait_look(session, "durav", "original", ".side .group")
        driver.wait_for(lambda: session.script(
            "return document.querySelector('.area .empty')?.textContent") == looks.OFFLINE, 30,
            "the failed load of the first list")
        driver.click(session, ".side .group")
        self.assertEqual(self.wait_failed_group(session), looks.OFFLINE)
        self.assertEqual(session.script(looks.CUT, ".cats .failed"), [])

    def footer_stays(self, session, radio):
        """The footer's buttons stay where they were when a station starts playing."""
        place = ("return [...document.querySelectorAll('footer .timer')]"
                 ".map((b) => b.getBoundingClientRect().left)")
        before = session.script(place)
        self.ok(session.invoke("play_station", {"station": station(
            "9f3c4c1e-4444-4a7e-9d7a-000000000001", "Local FM", radio.url, 1)}))
        driver.wait_for(lambda: session.script(
            "return document.querySelector('footer .now')?.textContent.includes('Night Song')"),
            30, "the song now playing in the footer")
        self.assertEqual(session.script(place), before)
        self.assertEqual(session.script(looks.CUT, "footer button"), [])
        self.shot(looks.TITLES["durav"], "stations-own")

    def menu_hides_tooltips(self, session, music):
        """A right-click at once on a saved playlist: its name's tooltip never covers the menu,
        and shows again once the menu has gone."""
        self.ok(session.invoke("library_add", {"folders": [music]}))
        driver.wait_for(lambda: len(self.ok(session.invoke("library_tracks"))) == 3, 60,
                        "three songs scanned")
        self.ok(session.invoke("queue_add", {"paths": [os.path.join(music, "0.mp3")]}))
        self.ok(session.invoke("list_save", {"name": "Road trip songs for a long summer drive"}))
        self.ok(session.invoke("open_library"))
        self.wait_look(session, "library", "original", ".side .heading[data-group=saved]")
        driver.click(session, ".side .heading[data-group=saved]")
        driver.wait_for(lambda: session.script("return !!document.querySelector('.side .entry')"),
                        20, "the saved playlist")
        x, y = on_screen(self.stack, looks.TITLES["library"], session, ".side .entry")
        env = x_env(self.stack)
        subprocess.run(["xdotool", "mousemove", str(x - 40), str(y + 60), "sleep", "0.3",
                        "mousemove", str(x), str(y), "click", "3"], check=True, timeout=10, env=env)
        driver.wait_for(lambda: session.script("return !!document.querySelector('.menu.at')"), 10,
                        "the list menu")
        # A tooltip comes half a second after the pointer rests; watch four seconds.
        deadline = time.monotonic() + 4
        while time.monotonic() < deadline:
            self.assertEqual(tooltips(self.stack), [])
            self.assertTrue(session.script("return !!document.querySelector('.menu.at')"))
            time.sleep(0.1)
        self.shot(looks.TITLES["library"], "library-menu")
        driver.x_keys(self.stack, ["Escape"])
        driver.wait_for(lambda: not session.script("return !!document.querySelector('.menu.at')"),
                        10, "the menu closed")
        subprocess.run(["xdotool", "mousemove", str(x + 4), str(y)], check=True, timeout=10, env=env)
        driver.wait_for(lambda: tooltips(self.stack), 20, "the name's tooltip back")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: test_view_fit.py <program> [<screenshot folder>]")
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    if len(sys.argv) > 1:
        looks.SHOTS = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
