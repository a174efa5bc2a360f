#!/usr/bin/env python3
"""End to end: the stations, library and equalizer windows as a listener sees them, in the
program's own look with each colour theme and in the classic look with the built-in skin and
with real skins other players ship (Debian's audacious-plugins-data). The program runs under
openbox in WebKit's default compositing mode; pointer and keys come from the X server.

Every visible text must stand out from what is drawn behind it, and the screenshots go to the
given folder to be looked at.

Usage: test_view_looks.py <path to varno-durav> [<folder for screenshots>]
"""
import io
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
from test_library_view import make_songs  # noqa: E402
from test_playback import LocalStation, make_tone  # noqa: E402
from test_stations import FakeDirectory, station  # noqa: E402

PROGRAM = None
SHOTS = None
SKINS = "/usr/share/audacious/Skins"
# A light skin, a light skin with pale text, and a dark one.
REAL_SKINS = ("Ivory", "Debian", "Refugee")
THEMES = ("", "midnight", "amber", "dusk", "graphite")
OFFLINE = ("The station directory isn't answering. Check your internet connection, or try again"
           " in a minute.")
TITLES = {"durav": "Varno Durav Stations", "library": "Varno Durav Library",
          "visualizer": "Varno Durav Visualizer"}
# The equalizer draws from the skin's bitmaps in the classic look: its texts are ours only in
# the program's own look.
EQ = {"eq": "Varno Durav Equalizer"}

# Each visible text node's colour and the colour painted behind it (the nearest ancestor with
# an opaque background, alpha-blended up to there), with its text and where it is.
TEXTS = """
// Computed colours read rgb(), rgba() or, for a colour mix, color(srgb r g b / a) in 0..1.
const parse = (c) => {
  const m = c.match(/(rgba?|color)\\(([^)]+)\\)/);
  if (!m) return null;
  let p = m[2].replace('srgb', '').split(/[ ,\\/]+/).filter(Boolean).map(Number);
  if (m[1] === 'color') p = p.map((v, i) => (i < 3 ? v * 255 : v));
  return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1];
};
const over = (top, under) => {
  const a = top[3];
  return [0, 1, 2].map((i) => top[i] * a + under[i] * (1 - a)).concat(1);
};
const behind = (el) => {
  const layers = [];
  for (let e = el; e; e = e.parentElement) {
    const s = getComputedStyle(e);
    // A gradient counts as its first colour; a picture (a skin bitmap) is not read.
    if (s.backgroundImage.startsWith('linear-gradient')) {
      layers.push(parse(s.backgroundImage.replace(/^linear-gradient\([^r]*/, '')));
      break;
    }
    if (s.backgroundImage !== 'none') return null;
    const c = parse(s.backgroundColor);
    if (c && c[3] > 0) {
      layers.push(c);
      if (c[3] >= 1) break;
    }
  }
  let colour = [255, 255, 255, 1];
  for (const c of layers.reverse()) colour = over(c, colour);
  return colour;
};
const out = [];
const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
for (let n = walk.nextNode(); n; n = walk.nextNode()) {
  const text = n.textContent.trim();
  const el = n.parentElement;
  if (!text || !el || el.closest('svg, canvas, [aria-hidden=true]')) continue;
  const r = el.getBoundingClientRect();
  const s = getComputedStyle(el);
  if (r.width < 1 || r.height < 1 || s.visibility === 'hidden' || r.bottom < 0 || r.top > innerHeight) continue;
  let opacity = 1;
  for (let e = el; e; e = e.parentElement) opacity *= Number(getComputedStyle(e).opacity);
  // Faded out (a toolbar or bar asleep): nothing to read until it shows.
  if (opacity < 0.05) continue;
  const back = behind(el);
  if (!back) continue;
  const fg = parse(s.color);
  out.push({ text, fg: over([fg[0], fg[1], fg[2], fg[3] * opacity], back), bg: back,
             disabled: !!el.closest(':disabled'), where: el.className || el.tagName });
}
return out;
"""


# The classic frame's title: its first lit pixel and the playlist bitmap's pixel behind it.
FRAME_TITLE = """
const done = arguments[arguments.length - 1];
const title = document.querySelector('#bar .skin-frame canvas');
const d = title.getContext('2d').getImageData(0, 0, title.width, title.height).data;
let lit = null;
for (let i = 0; i < d.length && !lit; i += 4) if (d[i + 3] > 0) lit = [d[i], d[i + 1], d[i + 2]];
const gap = document.querySelector('#bar .skin-frame .gap');
const img = new Image();
img.crossOrigin = 'anonymous';
img.onload = () => {
  const c = document.createElement('canvas').getContext('2d');
  const [x, y] = getComputedStyle(gap).backgroundPosition.split(' ').map((v) => -parseFloat(v));
  c.drawImage(img, x, y + 6, 1, 1, 0, 0, 1, 1);
  done([lit, Array.from(c.getImageData(0, 0, 1, 1).data.slice(0, 3))]);
};
img.onerror = () => done('failed');
img.src = getComputedStyle(gap).backgroundImage.slice(5, -2);
"""


def luminance(rgb):
    def lin(c):
        c /= 255
        return c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (lin(c) for c in rgb[:3])
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    la, lb = sorted((luminance(a), luminance(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)


def skin_zip(name):
    out = io.BytesIO()
    folder = os.path.join(SKINS, name)
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for entry in sorted(os.listdir(folder)):
            z.write(os.path.join(folder, entry), entry)
    return out.getvalue()


def window_shot(stack, title, path):
    """What the screen shows of the window with this title, raised above the others."""
    env = dict(os.environ, DISPLAY=stack.display)
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title],
                           capture_output=True, text=True, timeout=10, env=env).stdout.split()
    subprocess.run(["xdotool", "windowactivate", "--sync", found[0]], timeout=10, env=env)
    time.sleep(0.5)
    info = subprocess.run(["xwininfo", "-id", found[0]], capture_output=True, text=True,
                          timeout=10, env=env).stdout
    get = lambda key: int(re.search(key + r":\s+(-?\d+)", info).group(1))  # noqa: E731
    x, y = max(0, get("Absolute upper-left X")), max(0, get("Absolute upper-left Y"))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "x11grab", "-video_size",
                    "%dx%d" % (min(get("Width"), 1280 - x), min(get("Height"), 1024 - y)),
                    "-i", "%s+%d,%d" % (stack.display, x, y), "-frames:v", "1", path],
                   check=True, timeout=30, env=env)


class Views(unittest.TestCase):
    def ok(self, answer):
        self.assertIn("ok", answer, answer)
        return answer["ok"]

    def switch(self, session, label):
        def found():
            for handle in session.call("GET", "/window/handles"):
                session.call("POST", "/window", {"handle": handle})
                try:
                    if session.script("return window.__dorv && window.__dorv.label") == label:
                        return True
                except RuntimeError:
                    continue
            return False
        driver.wait_for(found, 60, "the page of " + label)

    def wait_look(self, session, label, body_class, view):
        self.switch(session, label)
        driver.wait_for(lambda: driver.page_script(
            session, "return document.readyState === 'complete' && !!window.__dorv &&"
            " document.body.classList.contains(arguments[0]) && !!document.querySelector(arguments[1])",
            body_class, view), 60, "the %s window as %s" % (label, body_class))

    def check_texts(self, session, what):
        """Every text a listener sees on the page stands out from its background."""
        texts = session.script(TEXTS)
        self.assertTrue(texts, what)
        bad = ["%r (%s) %.2f" % (t["text"][:40], t["where"], contrast(t["fg"], t["bg"]))
               for t in texts if not t["disabled"] and contrast(t["fg"], t["bg"]) < 3]
        self.assertEqual(bad, [], what)

    def prepare(self, session):
        """A second row selected in both lists (a reload into another look forgets it)."""
        for label, css in (("durav", ".row.station"), ("library", ".table .row")):
            self.switch(session, label)
            driver.wait_for(lambda: session.script(
                "return document.querySelectorAll(arguments[0]).length === 3", css), 20,
                "the rows of " + label)
            if not session.script("return !!document.querySelector(arguments[0] + '.sel')", css):
                driver.click(session, css + '[data-index="1"]')

    def show_toolbar(self, session):
        """The visualizer's toolbar, shown by the pointer moving over the window."""
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name",
                                "^Varno Durav Visualizer$"], capture_output=True, text=True,
                               timeout=10, env=dict(os.environ, DISPLAY=self.stack.display))
        wid = found.stdout.split()[0]
        # Raised first: another window may lie over it.
        x_pointer(self.stack, "windowactivate", "--sync", wid)
        for dx in (60, 80, 100):
            x_pointer(self.stack, "mousemove", "--window", wid, dx, 80)
        driver.wait_for(lambda: session.script(
            "return getComputedStyle(document.querySelector('.toolbar')).opacity === '1'"), 10,
            "the toolbar shown")

    def look_at(self, session, name):
        self.prepare(session)
        for label, title in (dict(TITLES, **EQ) if name.startswith("theme-") else TITLES).items():
            self.switch(session, label)
            if label == "visualizer":
                self.show_toolbar(session)
            if label == "durav":
                driver.wait_for(lambda: session.script(
                    "return !!document.querySelector('.row.station.now') &&"
                    " !!document.querySelector('.row.station.sel')"), 20, "the playing row")
            if SHOTS:
                window_shot(self.stack, title, os.path.join(SHOTS, "looks-%s-%s.png" % (label, name)))
            self.check_texts(session, "%s in %s" % (label, name))
            if name.startswith("skin-") or name == "museum":
                lit, bar = session.call("POST", "/execute/async", {"script": FRAME_TITLE, "args": []})
                self.assertGreaterEqual(contrast(lit, bar), 3, "the frame title in " + name)

    def offline_text(self, session):
        """A failed load says why in the empty list, whole, also once other commands have
        emptied the footer's error (the library's scan alone reloads the favorites)."""
        self.switch(session, "durav")
        empty = "return document.querySelector('.area .empty')"
        driver.wait_for(lambda: session.script(empty + "?.textContent") == OFFLINE, 30,
                        "the failed load's text")
        self.assertLessEqual(session.script(empty + ".scrollWidth"),
                             session.script(empty + ".clientWidth"))
        if SHOTS:
            window_shot(self.stack, TITLES["durav"], os.path.join(SHOTS, "looks-durav-failed-load.png"))
        self.ok(session.invoke("sleep_set", {"minutes": None}))
        driver.click(session, "footer .timer")
        driver.click(session, "footer .timer")
        self.assertEqual(session.script(empty + ".textContent"), OFFLINE)


class ViewLooks(Views):
    def test_stations_and_library_in_every_look(self):
        skins = [s for s in REAL_SKINS if os.path.isdir(os.path.join(SKINS, s))]
        if len(skins) < len(REAL_SKINS):
            self.skipTest("audacious-plugins-data is not installed")
        with tempfile.TemporaryDirectory(prefix="vd-looks-") as folder:
            music = os.path.join(folder, "music")
            os.makedirs(music)
            make_songs(music)
            directory = FakeDirectory(os.path.join(folder, "directory"))
            radio = LocalStation(make_tone(folder))
            try:
                self.every_look(folder, music, directory, radio, skins)
            finally:
                directory.close()
                radio.close()

    def every_look(self, folder, music, directory, radio, skins):
        with driver.Stack(PROGRAM, window_manager=True,
                          env={"WEBKIT_DISABLE_COMPOSITING_MODE": "0"}) as stack:
            self.stack = stack
            session = driver.Session(
                stack, args=("--automation", "--test-directory=" + directory.config))
            driver.wait_for(lambda: session.script("return !!window.__dorv"), 20, "the bridge")
            driver.wait_first_layout(stack)
            self.ok(session.invoke("library_add", {"folders": [music]}))
            driver.wait_for(lambda: len(self.ok(session.invoke("library_tracks"))) == 3, 60,
                            "three songs scanned")
            self.ok(session.invoke("open_durav"))
            self.ok(session.invoke("open_library"))
            self.ok(session.invoke("open_eq"))
            self.ok(session.invoke("open_visualizer"))
            for label in dict(TITLES, **EQ):
                self.wait_look(session, label, "original", "#app > *")
            self.offline_text(session)

            # The directory answers now; the first station plays.
            stations = [station("9f3c4c1e-2222-4a7e-9d7a-00000000000%d" % i, name, radio.url,
                                90 - i, country, code, tags)
                        for i, (name, country, code, tags) in enumerate([
                            ("Kölner Nachtwelle", "Germany", "DE", "jazz,night,lounge"),
                            ("Radio Côte Bleue", "France", "FR", "chanson"),
                            ("Tokyo Lo-Fi", "Japan", "JP", "lofi,chill")])]
            directory.answer("/json/stations/search", stations)
            directory.answer("/json/url/" + stations[0]["stationuuid"], {"ok": True})
            driver.click(session, ".side .node:nth-child(2)")
            self.ok(session.invoke("play_station", {"station": stations[0]}))

            for theme in THEMES:
                self.switch(session, "main")
                session.script("localStorage.setItem('dorv.theme', arguments[0])", theme)
                self.ok(session.invoke("skin_original"))
                for label in dict(TITLES, **EQ):
                    self.switch(session, label)
                    driver.wait_for(lambda: session.script(
                        "return document.body.classList.contains('original') &&"
                        " (document.body.dataset.theme || '') === arguments[0]", theme), 20,
                        "the theme %r in %s" % (theme, label))
                self.look_at(session, "theme-" + (theme or "original"))

            self.switch(session, "main")
            self.ok(session.invoke("skin_use", {"name": None}))
            for label in TITLES:
                self.wait_look(session, label, "museum", "#bar .skin-frame canvas")
            self.look_at(session, "museum")

            for name in skins:
                path = os.path.join(folder, name + ".wsz")
                with open(path, "wb") as f:
                    f.write(skin_zip(name))
                self.switch(session, "main")
                self.assertEqual(self.ok(session.invoke("skin_add", {"path": path})), name)
                colors = self.ok(session.invoke("skin_state"))["colors"]
                for label in TITLES:
                    self.switch(session, label)
                    driver.wait_for(lambda: session.script(
                        "return document.body.style.getPropertyValue('--pl-bg')") ==
                        colors["normal_bg"], 20, "%s's colours in %s" % (name, label))
                self.look_at(session, "skin-" + name)


# Every element matching the selector whose text is cut: wider or taller than its box.
CUT = """
return [...document.querySelectorAll(arguments[0])]
  .filter((e) => e.getClientRects().length > 0)
  .filter((e) => e.scrollWidth > e.clientWidth + 1 || e.scrollHeight > e.clientHeight + 1)
  .map((e) => e.textContent.trim());
"""

# The boxes of the elements matching the selector, against the window's size.
BOXES = """
return [[innerWidth, innerHeight], [...document.querySelectorAll(arguments[0])].map((e) => {
  const r = e.getBoundingClientRect();
  return [e.textContent.trim(), r.left, r.top, r.right, r.bottom, r.height];
})];
"""


def x_pointer(stack, *args):
    subprocess.run(["xdotool", *map(str, args)], check=True, timeout=10,
                   env=dict(os.environ, DISPLAY=stack.display))


class SmallTexts(Views):
    def test_presets_toolbar_and_footer_show_whole_texts(self):
        with tempfile.TemporaryDirectory(prefix="vd-texts-") as folder, \
                driver.Stack(PROGRAM, window_manager=True,
                             env={"WEBKIT_DISABLE_COMPOSITING_MODE": "0"}) as stack:
            radio = LocalStation(make_tone(folder))
            self.addCleanup(radio.close)
            self.stack = stack
            session = driver.Session(stack)
            driver.wait_for(lambda: session.script("return !!window.__dorv"), 20, "the bridge")
            driver.wait_first_layout(stack)
            for name in ("Sunday morning", "Car with the windows down"):
                self.ok(session.invoke("eq_preset_save", {"preset": {
                    "name": name, "preamp": 0, "bands": [3] * 10, "builtin": False}}))
            self.ok(session.invoke("open_eq"))
            self.ok(session.invoke("open_visualizer"))
            self.ok(session.invoke("open_durav"))
            self.presets(session)
            self.toolbar(session)
            self.footer(session, radio)

    def presets(self, session):
        """The presets menu: every item at its full height and each reachable by scrolling."""
        self.wait_look(session, "eq", "original", ".eq")
        driver.click(session, "button[aria-label=Presets]")
        menu = ".presets button"
        (width, height), items = session.script(BOXES, menu)
        names = [i[0] for i in items]
        self.assertIn("Car with the windows down", names)
        self.assertEqual(names[-3:], ["Save current as…", "Import .eqf file…",
                                      "Export current as .eqf…"])
        self.assertTrue(all(i[5] >= 18 for i in items), items)
        self.assertEqual(session.script(CUT, menu), [])
        session.script("document.querySelector('.presets').scrollTop = 1e6")
        (width, height), items = session.script(BOXES, ".presets > button:last-child")
        self.assertLessEqual(items[0][4], height)
        if SHOTS:
            window_shot(self.stack, "Varno Durav Equalizer",
                        os.path.join(SHOTS, "looks-eq-presets.png"))
        driver.press_keys(session, ["\ue00c"])

    def toolbar(self, session):
        """The visualizer's toolbar keeps its button texts whole and inside the window."""
        self.wait_look(session, "visualizer", "original", ".toolbar")
        self.show_toolbar(session)
        self.assertEqual(session.script(CUT, ".toolbar button:not(.name)"), [])
        (width, height), items = session.script(BOXES, ".toolbar")
        self.assertTrue(0 <= items[0][1] and items[0][3] <= width, (width, items))
        # The visualization's label sits below the window bar floating over its top.
        bar = session.script("return document.querySelector('#bar .bar').getBoundingClientRect().bottom")
        session.call("POST", "/frame", {"id": {driver.ELEMENT_KEY: driver.find(session, "iframe")}})
        try:
            # Nothing plays yet, so the label is empty; its place is the same with a text.
            driver.wait_for(lambda: session.script(
                "return !!document.getElementById('info')"), 20, "the label")
            top = session.script("return document.getElementById('info').getBoundingClientRect().top")
        finally:
            session.call("POST", "/frame/parent", {})
        self.assertGreaterEqual(top, bar)
        if SHOTS:
            window_shot(self.stack, "Varno Durav Visualizer",
                        os.path.join(SHOTS, "looks-visualizer-toolbar.png"))

    def footer(self, session, radio):
        """The stations footer's buttons stay put whatever the now-playing text says."""
        self.switch(session, "durav")
        self.ok(session.invoke("play_station", {"station": station(
            "9f3c4c1e-3333-4a7e-9d7a-000000000001", "Local FM", radio.url, 1)}))
        driver.wait_for(lambda: session.script("return !!document.querySelector('footer .now')"),
                        30, "the song now playing in the footer")
        place = ("document.querySelector('footer .now').lastChild.textContent = arguments[0];"
                 " return [...document.querySelectorAll('footer button')]"
                 ".map((b) => b.getBoundingClientRect().left)")
        short = session.script(place, "A")
        long = session.script(place, "A much longer song title by an artist with a long name")
        self.assertEqual(short, long)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: test_view_looks.py <program> [<screenshot folder>]")
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    if len(sys.argv) > 1:
        SHOTS = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
