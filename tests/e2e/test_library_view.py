#!/usr/bin/env python3
"""End to end: the library view on a generated folder of tagged songs, by clicks and keys.

The songs are ffmpeg tones with tags, one with an embedded cover. The view is loaded into the
main window (index.html#library); screenshots land in <build>/e2e-shots.

Usage: test_library_view.py <path to varno-durav>
"""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver  # noqa: E402
from test_lists import Page  # noqa: E402

PROGRAM = None
ELEMENT = driver.ELEMENT_KEY
CONTROL = "\ue009"
# title, artist, album, track, year; the first carries a cover.
SONGS = [
    ("Zebra Crossing", "Ömer Band", "Stripes", 2, 2011),
    ("apple Tree", "Beyoncé", "Lemonade", 1, 2016),
    ("Middle Ground", "Ömer Band", "Stripes", 1, 2011),
]

CELLS = ("return [...document.querySelectorAll('.table [role=option]')]"
         ".map(r => [...r.querySelectorAll('.cell')].map(c => c.textContent).join(' | '))")


def make_songs(folder):
    cover = os.path.join(folder, "cover.png")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "color=c=0xd04020:s=64x64,drawbox=x=16:y=16:w=32:h=32:c=0x2040d0:t=fill",
                    "-frames:v", "1", cover], check=True, timeout=60)
    paths = []
    for i, (title, artist, album, track, year) in enumerate(SONGS):
        path = os.path.join(folder, "%d.mp3" % i)
        tags = ["-metadata", "title=" + title, "-metadata", "artist=" + artist,
                "-metadata", "album=" + album, "-metadata", "track=%d" % track,
                "-metadata", "date=%d" % year, "-metadata", "genre=Test"]
        inputs = ["-f", "lavfi", "-i", "sine=f=%d:d=%d" % (330 + 110 * i, 4 + i)]
        if i == 0:
            inputs += ["-i", cover, "-map", "0:a", "-map", "1:v", "-c:v", "png",
                       "-disposition:v", "attached_pic", "-id3v2_version", "3"]
        subprocess.run(["ffmpeg", "-v", "error", "-y"] + inputs +
                       ["-ac", "2", "-b:a", "64k"] + tags + [path], check=True, timeout=60)
        paths.append(path)
    # A file name that is not UTF-8: the scan skips it with a note.
    with open(os.path.join(os.fsencode(folder), b"bad\xff.mp3"), "wb") as f:
        f.write(b"\0" * 64)
    return paths


def row(i):
    return '.table [role=option][data-index="%d"]' % i


class LibraryView(unittest.TestCase):
    def test_library_view(self):
        shots = os.path.join(os.path.dirname(PROGRAM), "e2e-shots")
        with tempfile.TemporaryDirectory() as root:
            music = os.path.join(root, "music")
            os.makedirs(music)
            paths = make_songs(music)
            with driver.Stack(PROGRAM) as stack:
                session = driver.Session(stack)
                driver.wait_for(lambda: session.script("return !!window.__dorv"), 20, "the bridge")
                page = Page(session, shots)
                self.empty_library(page)
                page.ok("library_add", {"folders": [music]})
                page.wait(lambda: len(page.ok("library_tracks")) == 3, "three tracks scanned", 60)
                self.open_library(page)
                page.s.call("POST", "/window/rect", {"x": 0, "y": 0, "width": 1250, "height": 640})
                self.table(page)
                self.popups(page, music)
                self.sort_and_search(page)
                self.play(page, paths)
                self.saved_playlist(page)
                self.radio_favorites(page)

    def open_library(self, page):
        """The library window when the program has one, else its view in the main window."""
        if "error" in page.s.invoke("open_library"):
            page.route("library")
            return

        def switched():
            for handle in page.s.call("GET", "/window/handles"):
                page.s.call("POST", "/window", {"handle": handle})
                if page.script("return window.__dorv && window.__dorv.label") == "library":
                    return True
            return False
        page.wait(switched, "the library window's page")
        page.wait(lambda: len(page.script(CELLS)) == 3, "the library window's rows")
        page.shot("library-window")

    def empty_library(self, page):
        page.route("library")
        page.wait(lambda: page.script(
            "return document.querySelector('.welcome h2')?.textContent"), "the empty library")
        text = page.script("return document.querySelector('.welcome').textContent")
        self.assertIn("Your music goes here", text)
        self.assertIn("Choose music folder…", text)
        page.shot("library-empty")

    def table(self, page):
        cells = page.wait(lambda: len(page.script(CELLS)) == 3 and page.script(CELLS),
                          "three rows")
        # Default sort: artist with the collator (accents ignored), then album and track.
        self.assertEqual(cells, [
            "apple Tree | Beyoncé | Lemonade | 1 | 2016 | Test | 0:05",
            "Middle Ground | Ömer Band | Stripes | 1 | 2011 | Test | 0:06",
            "Zebra Crossing | Ömer Band | Stripes | 2 | 2011 | Test | 0:04",
        ])
        heads = page.script("return [...document.querySelectorAll('.hcell .sort')].map(h => h.textContent)")
        self.assertEqual(heads, ["Title", "Artist ▲", "Album", "#", "Year", "Genre", "Time"])
        footer = page.script("return document.querySelector('footer').textContent")
        self.assertIn("3 songs · 0 min", footer)
        side = page.script("return document.querySelector('.side').textContent")
        for text in ("All music", "Artists", "Beyoncé", "Ömer Band", "Albums", "Durav favorites"):
            self.assertIn(text, side)

        # The cover of the song at the cursor, through the art scheme.
        page.click(row(2))
        cover = page.wait(lambda: page.script(
            "const i = document.querySelector('img.cover');"
            " return i && i.complete && i.naturalWidth > 0 && [i.alt, i.naturalWidth]"),
            "the cover drawn")
        self.assertEqual(cover[0], "Cover of Stripes")
        page.shot("library-table")

        # An artist in the side panel filters the table; All music clears it.
        page.click(".side .entry[title='Beyoncé']")
        page.wait(lambda: len(page.script(CELLS)) == 1, "one song by the artist")
        page.click(".side .all")
        page.wait(lambda: len(page.script(CELLS)) == 3, "all songs again")

    def popups(self, page, music):
        heads = "return [...document.querySelectorAll('.hcell .sort')].map(h => h.textContent)"
        page.click(".bar .anchor:nth-of-type(1) > button")
        text = page.wait(lambda: page.script(
            "return document.querySelector('.popup[aria-label=\\'Music folders\\']')?.textContent"),
            "the folders popup")
        self.assertIn(music, text)
        self.assertIn("Rescan now", text)
        page.shot("library-folders")
        # The columns popup: the title stays; the genre column goes and comes back.
        page.click(".bar .anchor:nth-of-type(2) > button")
        boxes = page.wait(lambda: page.script(
            "return [...document.querySelectorAll('.popup .check')].map(c => [c.textContent.trim(),"
            " c.querySelector('input').checked, c.querySelector('input').disabled])"), "the columns")
        self.assertEqual(boxes[0], ["Title", True, True])
        self.assertEqual(boxes[3], ["Track number", True, False])
        page.click(".popup .check:nth-of-type(6) input")
        page.wait(lambda: "Genre" not in page.script(heads), "the genre column hidden")
        page.shot("library-columns")
        page.click(".popup .check:nth-of-type(6) input")
        page.wait(lambda: "Genre" in page.script(heads), "the genre column back")
        # A press outside closes the popup.
        page.click(".table [role=option]")
        self.assertFalse(page.script("return !!document.querySelector('.popup')"))

        # The title's grip dragged far right stops at 800 pixels.
        grip = {ELEMENT: page.find(".hcell:nth-child(1) .grip")}
        page.actions(page.pointer(
            [{"type": "pointerMove", "origin": grip, "x": 0, "y": 0},
             {"type": "pointerDown", "button": 0}] +
            [{"type": "pointerMove", "origin": "pointer", "x": 100, "y": 0, "duration": 20}] * 7 +
            [{"type": "pointerUp", "button": 0}]))
        page.wait(lambda: page.script(
            "return document.querySelector('.hcell').getBoundingClientRect().width") == 800,
            "the title column at 800 pixels")
        page.wait(lambda: (page.ok("get_setting", {"key": "libraryView"}) or {}).get("widths")
                  == {"title": 800}, "the width saved")

        # The skipped file's note behind the footer's link.
        page.wait(lambda: page.script("return document.querySelector('footer .link')?.textContent")
                  == "1 skipped", "the skipped count")
        page.click("footer .link")
        note = page.wait(lambda: page.script(
            "return document.querySelector('.popup[aria-label=\\'Skipped files\\'] p')?.textContent"),
            "the skipped files")
        self.assertIn("bad", note)
        page.shot("library-skipped")
        page.click(".table [role=option]")

    def sort_and_search(self, page):
        titles = "return [...document.querySelectorAll('.table [role=option] .cell:first-child')].map(c => c.textContent)"
        page.click(".hcell:nth-child(1) .sort")
        page.wait(lambda: page.script(titles) == ["apple Tree", "Middle Ground", "Zebra Crossing"],
                  "by title, ignoring case")
        page.click(".hcell:nth-child(1) .sort")
        page.wait(lambda: page.script(titles) == ["Zebra Crossing", "Middle Ground", "apple Tree"],
                  "by title, descending")
        self.assertEqual(page.script("return document.querySelector('.hcell .sort').textContent"), "Title ▼")
        page.shot("library-sorted")
        # The layout is written 400 ms after the change.
        page.wait(lambda: (page.ok("get_setting", {"key": "libraryView"}) or {}).get("sort")
                  == {"key": "title", "descending": True}, "the layout saved")

        # Search with folded words; Escape clears it. Ctrl+F reaches the field from the table.
        page.click(row(0))
        page.actions({"type": "key", "id": "kb", "actions": [
            {"type": "keyDown", "value": CONTROL}, {"type": "keyDown", "value": "f"},
            {"type": "keyUp", "value": "f"}, {"type": "keyUp", "value": CONTROL}]})
        self.assertTrue(page.script("return document.activeElement.classList.contains('search')"))
        driver.press_keys(page.s, list("beyonce lem"))
        page.wait(lambda: page.script(titles) == ["apple Tree"], "the search matches")
        page.keys(".search", "\ue00c")
        page.wait(lambda: len(page.script(titles)) == 3, "the search cleared")

    def play(self, page, paths):
        # A double-click plays every visible song from that one.
        page.actions(page.pointer([
            {"type": "pointerMove", "origin": {ELEMENT: page.find(row(1))}, "x": 0, "y": 0},
            {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0},
            {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]))
        page.wait(lambda: page.ok("snapshot").get("path") == paths[2], "the middle song playing")
        self.assertEqual([e["title"] for e in page.ok("queue")],
                         ["Zebra Crossing", "Middle Ground", "apple Tree"])
        page.wait(lambda: page.script(
            "return document.querySelector('.table .row.now .cell')?.textContent"),
            "the playing row marked")
        self.assertEqual(page.script(
            "return document.querySelector('.table .row.now .cell').textContent"),
            "Middle Ground")
        page.shot("library-playing")
        # Enter on the focused table plays the row at the cursor.
        page.click(row(0))
        page.keys(".table [role=listbox]", "\ue007")
        page.wait(lambda: page.ok("snapshot").get("path") == paths[0], "the first row playing")
        page.ok("stop")

    def saved_playlist(self, page):
        if "error" in page.s.invoke("lists"):
            return  # the saved-playlist commands are not in this build
        page.click(row(2))
        page.actions(page.pointer([
            {"type": "pointerMove", "origin": {ELEMENT: page.find(row(2))}, "x": 0, "y": 0},
            {"type": "pointerDown", "button": 2}, {"type": "pointerUp", "button": 2}]))
        page.wait(lambda: page.script("return !!document.querySelector('.menu.at')"), "the song menu")
        items = page.script("return [...document.querySelectorAll('.menu.at button')].map(b => b.textContent)")
        self.assertEqual(items, ["Play", "Add to current playlist", "Add to saved playlist…",
                                 "Show in File Manager", "Remove from library"])
        page.shot("library-song-menu")
        page.click(".menu.at button:nth-of-type(3)")
        page.wait(lambda: page.script("return document.querySelector('.menu.at small')?.textContent"),
                  "the add menu")
        page.click(".menu.at button:nth-of-type(1)")
        page.wait(lambda: page.script("return !!document.querySelector('[role=dialog] input')"),
                  "the name box")
        page.keys("[role=dialog] input", "road trip")
        page.shot("library-name-box")
        page.click("[role=dialog] button.on")
        saved = page.wait(lambda: page.ok("lists")["saved"], "the saved playlist")
        self.assertEqual([(s["name"], s["count"]) for s in saved], [("road trip", 1)])

        # The Playlists group lists it; a click opens it as a list.
        page.click(".side .heading[data-group=saved]")
        page.wait(lambda: page.script(
            "return document.querySelector(\".side .entry[title='road trip']\")?.textContent"),
            "the playlist in the side panel")
        page.click(".side .entry[title='road trip']")
        page.wait(lambda: page.script(CELLS) ==
                  ["apple Tree | Beyoncé | Lemonade | 1 | 2016 | Test | 0:05"], "the list's rows")
        heads = page.script("return [...document.querySelectorAll('.hcell .sort')].map(h => h.textContent)")
        self.assertEqual(heads[0], "Title")
        page.shot("library-saved-list")

        # The list menu from a right-click on the playlist; Rename… keeps the list open.
        page.actions(page.pointer([
            {"type": "pointerMove", "origin": {ELEMENT: page.find(".side .entry[title='road trip']")},
             "x": 0, "y": 0},
            {"type": "pointerDown", "button": 2}, {"type": "pointerUp", "button": 2}]))
        items = page.wait(lambda: page.script(
            "return [...document.querySelectorAll('.menu.at button')].map(b => b.textContent)"),
            "the list menu")
        self.assertEqual(items, ["Play", "Add to current playlist", "Rename…", "Delete…"])
        page.shot("library-list-menu")
        page.click(".menu.at button:nth-of-type(3)")
        page.wait(lambda: page.script("return document.querySelector('[role=dialog] input')?.value")
                  == "road trip", "the name box with the name")
        # Renaming replaces nothing, even under a name the listener already has.
        self.assertEqual(page.script(
            "return [document.querySelector('[role=dialog] button.on').textContent.trim(),"
            " document.querySelector('[role=dialog]').textContent.includes('replaces')]"),
            ["Rename", False])
        page.keys("[role=dialog] input", "\ue010 2")  # End, then more text
        page.click("[role=dialog] button.on")
        page.wait(lambda: [x["name"] for x in page.ok("lists")["saved"]] == ["road trip 2"],
                  "the playlist renamed")
        page.wait(lambda: page.script(
            "return document.querySelector(\".side .entry[title='road trip 2']\")?.classList"
            ".contains('on')"), "the renamed list still open")
        self.assertEqual(len(page.script(CELLS)), 1)

    def radio_favorites(self, page):
        station = {"stationuuid": "96062a7b-0601-11e8-ae97-52543be04c81", "name": "Test FM",
                   "url": "http://127.0.0.1:9/live", "url_resolved": "", "tags": "jazz, ,lounge,chill"}
        page.ok("durav_favorite", {"station": station, "on": True})
        page.click(".side .heading[data-group=radio]")
        cells = page.wait(lambda: page.script(CELLS) and page.script(CELLS)[0].startswith("Test FM")
                          and page.script(CELLS), "the favorite listed")
        self.assertEqual(cells, ["Test FM |  |  |  |  | jazz, lounge | LIVE"])
        page.actions(page.pointer([
            {"type": "pointerMove", "origin": {ELEMENT: page.find(row(0))}, "x": 0, "y": 0},
            {"type": "pointerDown", "button": 2}, {"type": "pointerUp", "button": 2}]))
        items = page.wait(lambda: page.script(
            "return [...document.querySelectorAll('.menu.at button')].map(b => b.textContent)"),
            "the favorite's menu")
        self.assertEqual(items, ["Play", "Add to current playlist", "Remove from favorites"])
        page.shot("library-favorites")
        page.click(".menu.at button:nth-of-type(3)")
        page.wait(lambda: page.ok("durav_favorites") == [], "the favorite removed")
        empty = page.wait(lambda: page.script("return document.querySelector('.table .empty')?.textContent"),
                          "the empty list's text")
        self.assertEqual(empty, "This playlist is empty")


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main()
