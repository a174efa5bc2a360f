#!/usr/bin/env python3
"""End to end: the stations view against a local HTTPS directory and a local ICY station.

The page of the main window is navigated to the stations view. The program reads the test
directory's addresses from a file named on its command line (honoured only under automation).
Screenshots land in <build>/e2e-shots.

Usage: test_stations.py <path to varno-durav>
"""
import json
import os
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver  # noqa: E402
from test_lists import Page  # noqa: E402
from test_playback import LocalStation, make_tone, snapshot  # noqa: E402

PROGRAM = None
HERE = os.path.dirname(os.path.abspath(__file__))
DIRECTORY = os.path.join(HERE, "..", "servers", "fake_https_directory.py")
ELEMENT = driver.ELEMENT_KEY
ENTER = "\ue007"
SONG = "Night Artist - Night Song"
RADIO_ID = "9f3c4c1e-1111-4a7e-9d7a-00000000e2e0"


def make_certificates(folder):
    """A test CA and a certificate for 127.0.0.1 signed by it, made with openssl."""
    p = lambda name: os.path.join(folder, name)  # noqa: E731
    with open(p("ext.cnf"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n")
    run = lambda *a: subprocess.run(["openssl", *a], check=True, capture_output=True,  # noqa
                                    timeout=60)
    curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run("req", "-x509", *curve, "-keyout", p("ca.key"), "-out", p("ca.pem"), "-days", "2",
        "-subj", "/CN=Test CA")
    run("req", *curve, "-keyout", p("server.key"), "-out", p("server.csr"), "-subj",
        "/CN=127.0.0.1")
    run("x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
        "-CAcreateserial", "-out", p("server.pem"), "-days", "2", "-extfile", p("ext.cnf"))


def station(uuid, name, url, clicks, country="Germany", code="DE", tags="jazz,night"):
    return {"stationuuid": uuid, "name": name, "url": url, "url_resolved": url,
            "homepage": "", "favicon": "", "tags": tags, "country": country,
            "countrycode": code, "language": "english", "codec": "MP3", "bitrate": 128,
            "hls": 0, "votes": 3, "clickcount": clicks}


class FakeDirectory:
    """fake_https_directory.py with two servers: the server list, then the one it names."""

    def __init__(self, folder):
        self.root = folder
        os.makedirs(folder)
        make_certificates(folder)
        os.makedirs(os.path.join(folder, "responses"))
        self.proc = subprocess.Popen(
            [sys.executable, DIRECTORY, os.path.join(folder, "server.pem"),
             os.path.join(folder, "server.key"), folder, "2"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.ports = json.loads(self.proc.stdout.readline())
        self.answer("/json/servers", [{"name": "127.0.0.1:%d" % self.ports[1]}])
        self.config = os.path.join(folder, "directory.json")
        with open(self.config, "w") as f:
            json.dump({"base": "https://127.0.0.1:%d" % self.ports[0],
                       "servers": ["https://127.0.0.1:%d" % self.ports[1]],
                       "ca_file": os.path.join(folder, "ca.pem")}, f)

    def answer(self, path, value):
        name = path[1:].replace("/", "_")
        with open(os.path.join(self.root, "responses", name), "w") as f:
            json.dump(value, f)

    def queries(self, path):
        try:
            with open(os.path.join(self.root, "log.jsonl")) as f:
                lines = [json.loads(line) for line in f if line.strip()]
        except OSError:
            return []
        return [urllib.parse.parse_qs(e["query"]) for e in lines if e["path"] == path]

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)


ROWS = ("return [...document.querySelectorAll('.row.station[role=option]')]"
        ".map(r => r.querySelector('.name').textContent.trim())")
SONGS = ("return [...document.querySelectorAll('.row.song[role=option]')]"
         ".map(r => r.textContent)")
FOOTER = "return document.querySelector('footer .count')?.textContent"


def shot(session, folder, name):
    # The web view's own picture: the program's other windows may lie over the main one.
    driver.screenshot(session, os.path.join(folder, name + ".png"))


class Stations(unittest.TestCase):
    def test_search_play_favorite_history(self):
        shots = os.path.join(os.path.dirname(PROGRAM), "e2e-shots")
        with tempfile.TemporaryDirectory() as folder:
            tone = make_tone(folder)
            directory = FakeDirectory(os.path.join(folder, "directory"))
            radio = None
            try:
                radio = LocalStation(tone)
                top = [station("9f3c4c1e-1111-4a7e-9d7a-00000000000%d" % i, name, radio.url,
                               100 - i, country, code, tags)
                       for i, (name, country, code, tags) in enumerate([
                           ("Kölner Nachtwelle", "Germany", "DE", "jazz,night,smooth jazz,lounge,bar"),
                           ("Radio Côte Bleue", "France", "FR", "chanson"),
                           ("Tokyo Lo-Fi", "Japan", "JP", "lofi,chill")])]
                directory.answer("/json/stations/search", top)
                directory.answer("/json/url/" + RADIO_ID, {"ok": True})
                with driver.Stack(PROGRAM) as stack:
                    session = driver.Session(
                        stack, args=("--automation", "--test-directory=" + directory.config))
                    page = Page(session, shots)
                    driver.wait_for(lambda: session.script("return !!window.__dorv"), 20,
                                    "the bridge")
                    page.route("durav")
                    # The size of the stations window, so every column shows in the pictures.
                    session.call("POST", "/window/rect", {"width": 980, "height": 560})

                    # No favorites yet: the view opens on Most played, from the directory.
                    page.wait(lambda: page.script(ROWS) == [s["name"] for s in top],
                              "the most played stations")
                    self.assertEqual(page.script(FOOTER), "Most played: 3 stations")
                    self.assertEqual(
                        page.script("return document.activeElement.getAttribute('aria-label')"),
                        "Search stations")
                    shot(session, shots, "stations-most-played")

                    # The Countries group lists the directory's countries with flags; one opens.
                    directory.answer("/json/countries", [
                        {"name": "Germany", "iso_3166_1": "DE", "stationcount": 3250},
                        {"name": "Japan", "iso_3166_1": "JP", "stationcount": 512}])
                    page.click(".side .group:nth-of-type(7)")
                    page.wait(lambda: page.script(
                        "return [...document.querySelectorAll('.side .cat')].map(c => c.textContent)"),
                        "the countries")
                    cats = page.script("return [...document.querySelectorAll('.side .cat')]"
                                       ".map(c => c.textContent)")
                    # The count is in the page's number format; the flag, a space, then the name.
                    self.assertEqual(len(cats), 2)
                    self.assertTrue(cats[0].startswith("🇩🇪 Germany") and "250" in cats[0], cats)
                    self.assertTrue(cats[1].startswith("🇯🇵 Japan") and cats[1].endswith("512"), cats)
                    page.click(".side .cat")
                    page.wait(lambda: page.script(FOOTER) == "Germany: 3 stations", "Germany's page")
                    self.assertIn(["DE"], [q.get("countrycode")
                                           for q in directory.queries("/json/stations/search")])
                    shot(session, shots, "stations-country")

                    # A search by name: the directory answers the filter queries.
                    directory.answer("/json/stations/search", [
                        station(RADIO_ID, "E2E Radio", radio.url, 50, "Germany", "DE", "jazz")])
                    page.keys("input[type=search]", "E2E Radio")
                    driver.press_keys(session, [ENTER])
                    page.wait(lambda: page.script(ROWS) == ["E2E Radio"], "the search answer")
                    # The search narrows by the country being browsed.
                    self.assertEqual(page.script(FOOTER), "“E2E Radio” · Germany: 1 station")
                    named = [(q.get("name"), q.get("countrycode"))
                             for q in directory.queries("/json/stations/search")]
                    self.assertIn((["E2E Radio"], ["DE"]), named)

                    # A double-click plays it; the song title comes from the stream.
                    row = {ELEMENT: page.find('.row.station[data-index="0"]')}
                    page.actions(page.pointer([
                        {"type": "pointerMove", "origin": row, "x": 40, "y": 0},
                        {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0},
                        {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]))
                    page.wait(lambda: snapshot(session).get("title") == SONG, "the station's song",
                              timeout=30)
                    page.wait(lambda: SONG in (page.script(
                        "return document.querySelector('footer .now')?.textContent") or ""),
                        "the song in the footer")
                    page.wait(lambda: page.script(
                        "return !!document.querySelector('.row.station.now')"), "the playing row")
                    shot(session, shots, "stations-playing")

                    # The star adds a favorite; Favorites lists it; the star removes it.
                    page.click('.row.station[data-index="0"] .star')
                    page.wait(lambda: [f["name"] for f in page.ok("durav_favorites")] ==
                              ["E2E Radio"], "the favorite stored")
                    page.wait(lambda: page.script(
                        "return document.querySelector('.side .node .count')?.textContent") == "1",
                        "the favorites count")
                    page.click(".side .node:nth-child(1)")
                    page.wait(lambda: page.script(ROWS) == ["E2E Radio"], "the Favorites node")
                    self.assertEqual(page.script(
                        "return document.querySelector('.row.station .star').getAttribute('aria-label')"),
                        "Remove from favorites")
                    shot(session, shots, "stations-favorites")
                    page.click('.row.station[data-index="0"] .star')
                    page.wait(lambda: page.script(ROWS) == [], "the favorite removed")
                    self.assertEqual(page.ok("durav_favorites"), [])
                    page.wait(lambda: page.script("return document.querySelector('.empty')"
                                                  "?.textContent") ==
                              "No favorites yet. Click ☆ next to a station to keep it here.",
                              "the empty Favorites text")

                    # History lists the song the station announced.
                    page.click(".side .node:nth-child(5)")
                    page.wait(lambda: any(SONG in r and "E2E Radio" in r
                                          for r in page.script(SONGS)), "the song in History")
                    self.assertEqual(page.script(FOOTER), "History: 1 song")
                    shot(session, shots, "stations-history")

                    # The timers popup sets the sleep timer; the button then counts it down.
                    page.click("footer .timer")
                    page.wait(lambda: page.script(
                        "return !!document.querySelector('.timers')"), "the timers popup")
                    page.click(".timers .choices button:nth-child(2)")
                    page.wait(lambda: (page.ok("timers_state").get("sleep_left") or 0) > 1700,
                              "the sleep timer set")
                    page.wait(lambda: "30 min" in page.script(
                        "return document.querySelector('footer .timer').textContent"),
                        "the timer button's minutes")
                    page.wait(lambda: page.script(
                        "return document.querySelector('.timers .choices .on')?.textContent.trim()")
                        == "30 min", "the current choice")
                    shot(session, shots, "stations-timers")
                    page.click(".timers .end button")
                    page.ok("sleep_set", {"minutes": None})

                    # The add-stream dialog: Play stays disabled while the address is blank.
                    page.click("header button")
                    page.wait(lambda: page.script(
                        "return document.querySelector('.box button[type=submit]')?.disabled"),
                        "the add-stream dialog")
                    shot(session, shots, "stations-add-stream")
                    driver.press_keys(session, ["\ue00c"])
                    page.wait(lambda: page.script("return !document.querySelector('.box')"),
                              "the dialog closed by Escape")

                    self.assertEqual(session.invoke("stop"), {"ok": None})
                    try:
                        session.call("DELETE", "/window", timeout=10)
                    except Exception:
                        pass
                    self.assertEqual(stack.exit_status(20), 0)
            finally:
                directory.close()
                if radio:
                    radio.close()


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: test_stations.py <program>")
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
