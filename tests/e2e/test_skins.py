#!/usr/bin/env python3
"""End to end: adding, choosing and leaving classic skins in the real program, as the page sees
them through window.__dorv and the skin scheme.

Usage: test_skins.py <path to varno-durav>
"""
import io
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver  # noqa: E402

PROGRAM = None
SHOTS = None
HERE = os.path.dirname(os.path.abspath(__file__))
REAL_SKINS = "/usr/share/audacious/Skins"  # Debian's audacious-plugins-data
BUILT_IN = os.path.join(HERE, "..", "..", "resources", "skins", "dorv-default")


def solid_bmp(width, height, rgb):
    """A plain 24-bit bottom-up BMP of one colour."""
    stride = (width * 3 + 3) // 4 * 4
    row = bytes([rgb & 0xff, (rgb >> 8) & 0xff, rgb >> 16]) * width
    data = (row + b"\0" * (stride - len(row))) * height
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 54 + len(data), 0, 0, 54) + info + data


def skin_archive():
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("E2E Skin/MAIN.BMP", solid_bmp(275, 116, 0x3366CC))
        z.writestr("E2E Skin/pledit.txt", "[Text]\r\nNormal=#ABCDEF\r\nFont=E2E Sans\r\n")
    return out.getvalue()


BITMAP_STEMS = ["main", "text", "eq_ex", "posbar", "volume", "eqmain", "pledit", "numbers",
                "nums_ex", "balance", "shufrep", "titlebar", "cbuttons", "playpaus", "monoster"]
TOO_MANY_PIXELS = "That skin's pictures are too big: more than 8,388,608 pixels in all."


def rle8_bmp(side):
    """About 1 KB: a run-length BMP declaring side x side pixels that ends at once."""
    palette = bytes(4 * 256)
    data = b"\x00\x01"
    info = struct.pack("<IiiHHIIiiII", 40, side, side, 1, 8, 1, len(data), 2835, 2835, 256, 0)
    offset = 54 + len(palette)
    return b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + info + palette + data


def hostile_archive():
    """500 small entries over the bitmap names, each declaring 2048 x 2048 pixels."""
    picture = rle8_bmp(2048)
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for i in range(500):
            z.writestr("%d/%s.bmp" % (i, BITMAP_STEMS[i % len(BITMAP_STEMS)]), picture)
    return out.getvalue()


def folder_archive(folder):
    """A .wsz of every file of a skin folder."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name in sorted(os.listdir(folder)):
            z.write(os.path.join(folder, name), name)
    return out.getvalue()


def rgb_cell(picture, x, y, w, h, scale=1):
    """The RGB bytes of a rectangle of a picture, scaled up without smoothing."""
    chain = "crop=%d:%d:%d:%d,scale=%d:%d:flags=neighbor" % (w, h, x, y, w * scale, h * scale)
    return subprocess.run(["ffmpeg", "-v", "error", "-i", picture, "-vf", chain, "-f", "rawvideo",
                           "-pix_fmt", "rgb24", "-"], check=True, capture_output=True,
                          timeout=30).stdout


def distance(a, b):
    return sum(abs(x - y) for x, y in zip(a, b)) / max(1, len(a))


def picture_width(picture):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=width", "-of",
                          "csv=p=0", picture], check=True, capture_output=True, text=True,
                         timeout=30).stdout
    return int(out.strip())


# The time display's sprites in the classic player: bitmap address and background position.
TIME_SPRITES = """
return [...document.querySelectorAll('.skin.player .abs')]
  .map((el) => [getComputedStyle(el).backgroundImage, el.style.backgroundPosition])
  .filter(([image]) => /numbers|nums_ex/.test(image));
"""


# How long a snapshot takes to come back, and whether the skin add started before it is still
# waiting for its answer then.
TIMED_SNAPSHOT = """
const done = arguments[arguments.length - 1];
const start = performance.now();
window.__dorv.invoke('snapshot').then(
  () => done({ms: performance.now() - start, adding: window.__vdAdd === null}),
  (e) => done({error: String(e)}));
"""

START_ADD = """
window.__vdAdd = null;
window.__dorv.invoke('skin_add', {path: arguments[0]}).then(
  (v) => { window.__vdAdd = {ok: v}; }, (e) => { window.__vdAdd = {error: String(e)}; });
return true;
"""


# Fetches a skin address from the page: status, type and the first bytes as numbers.
FETCH = """
const done = arguments[arguments.length - 1];
fetch(arguments[0]).then(async (r) => {
  const bytes = new Uint8Array(await r.arrayBuffer());
  done({status: r.status, type: r.headers.get('Content-Type'), size: bytes.length,
        head: Array.from(bytes.slice(0, 8)), text: new TextDecoder().decode(bytes.slice(0, 64))});
}, (e) => done({error: String(e)}));
"""

class Skins(unittest.TestCase):
    def test_add_use_and_leave_a_skin(self):
        with driver.Stack(PROGRAM) as stack:
            session = driver.Session(stack)
            driver.wait_for(lambda: session.script("return !!window.__dorv"), 20, "the bridge")

            first = session.invoke("skin_state")["ok"]
            self.assertEqual(first["look"], "original")
            self.assertIsNone(first["current"])
            self.assertEqual(first["installed"], [])
            self.assertEqual(first["version"], 2)
            self.assertEqual(len(first["vis"]), 24)
            builtin_main = session.call("POST", "/execute/async",
                                        {"script": FETCH, "args": ["skin://localhost/main.bmp?v=2"]})
            self.assertEqual(builtin_main["status"], 200, builtin_main)
            self.assertEqual(builtin_main["type"], "image/png")
            self.assertEqual(builtin_main["head"], [0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A])

            path = os.path.join(stack.tmp.name, "E2E Skin.wsz")
            with open(path, "wb") as f:
                f.write(skin_archive())
            self.assertEqual(session.invoke("skin_add", {"path": path}), {"ok": "E2E Skin"})
            # A new look reloads the page into it.
            driver.wait_look(session, "classic")
            event = session.invoke("skin_state")["ok"]
            self.assertEqual(event["look"], "classic")
            self.assertEqual(event["current"], "E2E Skin")
            self.assertEqual(event["installed"], ["E2E Skin"])
            self.assertEqual(event["colors"]["normal"], "#ABCDEF")
            self.assertEqual(event["colors"]["font"], "E2E Sans")
            self.assertTrue(os.path.exists(os.path.join(stack.data_home, "dOrv", "skins",
                                                        "E2E Skin.wsz")))

            added_main = session.call("POST", "/execute/async", {
                "script": FETCH, "args": ["skin://localhost/Main.BMP?v=%d" % event["version"]]})
            self.assertEqual(added_main["status"], 200)
            self.assertEqual(added_main["head"][:4], [0x89, 0x50, 0x4E, 0x47])
            self.assertNotEqual(added_main["size"], builtin_main["size"])
            pledit = session.call("POST", "/execute/async",
                                  {"script": FETCH, "args": ["skin://localhost/pledit.txt"]})
            self.assertEqual(pledit["type"], "text/plain; charset=utf-8")
            self.assertTrue(pledit["text"].startswith("[Text]"))
            missing = session.call("POST", "/execute/async",
                                   {"script": FETCH, "args": ["skin://localhost/main%2Ebmp"]})
            self.assertEqual(missing["status"], 404)

            # Back to the built-in skin, then to the program's own look.
            self.assertEqual(session.invoke("skin_use", {"name": None}), {"ok": None})
            used = session.invoke("skin_state")["ok"]
            self.assertEqual(session.invoke("skin_original"), {"ok": None})
            driver.wait_look(session, "original")
            original = session.invoke("skin_state")["ok"]
            self.assertIsNone(used["current"])
            self.assertEqual(used["look"], "classic")
            self.assertEqual(original["look"], "original")
            self.assertGreater(original["version"], used["version"])
            again = session.call("POST", "/execute/async",
                                 {"script": FETCH, "args": ["skin://localhost/main"]})
            self.assertEqual(again["size"], builtin_main["size"])

            self.assertEqual(session.invoke("skin_use", {"name": "../E2E Skin"}),
                             {"error": "The skin ../E2E Skin isn't installed any more."})
            self.assertEqual(session.invoke("skin_remove", {"name": "E2E Skin"}), {"ok": None})
            self.assertEqual(session.invoke("skin_state")["ok"]["installed"], [])

    def test_a_hostile_skin_never_holds_up_the_windows(self):
        stack = driver.Stack(PROGRAM)
        skins = os.path.join(stack.data_home, "dOrv", "skins")
        os.makedirs(skins)
        with open(os.path.join(skins, "Hostile.wsz"), "wb") as f:
            f.write(hostile_archive())
        stack.update_settings(skin="Hostile", look="classic")
        with stack:
            session = driver.Session(stack)
            driver.wait_for(lambda: session.script("return !!window.__dorv"), 20, "the bridge")
            # The saved skin is refused at start, away from the windows.
            timed = session.call("POST", "/execute/async", {"script": TIMED_SNAPSHOT, "args": []})
            self.assertLess(timed["ms"], 1000, timed)
            driver.wait_for(lambda: "skin: " + TOO_MANY_PIXELS in stack.log_tail(1 << 20), 30,
                            "the start's refusal")
            self.assertIsNone(session.invoke("skin_state")["ok"]["current"])

            path = os.path.join(stack.tmp.name, "Hostile Too.wsz")
            with open(path, "wb") as f:
                f.write(hostile_archive())
            self.assertTrue(session.script(START_ADD, path))
            timed = session.call("POST", "/execute/async", {"script": TIMED_SNAPSHOT, "args": []})
            self.assertLess(timed["ms"], 1000, timed)
            driver.wait_for(lambda: session.script("return window.__vdAdd") is not None, 30,
                            "the add's answer")
            self.assertEqual(session.script("return window.__vdAdd"), {"error": TOO_MANY_PIXELS})
            state = session.invoke("skin_state")["ok"]
            self.assertIsNone(state["current"])
            self.assertEqual(state["installed"], ["Hostile"])

    def test_real_skins_draw_the_time_from_their_own_digits(self):
        # Skins made by others that ship nums_ex alone: two as PNG, one as BMP.
        names = ["Ivory", "Osmosis", "Debian"]
        for name in names:
            self.assertTrue(os.path.isdir(os.path.join(REAL_SKINS, name)),
                            "Debian's audacious-plugins-data is missing")
        with tempfile.TemporaryDirectory(prefix="vd-skins-") as folder, \
                driver.Stack(PROGRAM) as stack:
            tone = os.path.join(folder, "tone.mp3")
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                            "sine=f=440:d=50", "-ac", "2", "-b:a", "128k", tone],
                           check=True, timeout=60)
            session = driver.Session(stack)
            driver.wait_for(lambda: session.script("return !!window.__dorv"), 20, "the bridge")
            self.assertEqual(session.invoke("play_files", {"paths": [tone]}), {"ok": None})
            for name in names:
                path = os.path.join(folder, name + ".wsz")
                with open(path, "wb") as f:
                    f.write(folder_archive(os.path.join(REAL_SKINS, name)))
                self.assertEqual(session.invoke("skin_add", {"path": path}), {"ok": name})
                driver.wait_look(session, "classic")
                state = session.invoke("skin_state")["ok"]
                self.assertIn("nums_ex", state["bitmaps"])
                self.assertNotIn("numbers", state["bitmaps"])
                version = "?v=%d" % state["version"]

                def drawn():
                    try:
                        sprites = session.script(TIME_SPRITES)
                    except RuntimeError:
                        return None
                    return sprites if len(sprites) == 5 and all(
                        version in image for image, _ in sprites) else None
                driver.wait_for(drawn, 30, "the time drawn from " + name)
                sprites = drawn()
                self.assertEqual([image for image, _ in sprites],
                                 ['url("skin://localhost/nums_ex%s")' % version] * 5)
                # The blank before the four digits, 0 and 0 (under a minute) first.
                self.assertEqual([pos for _, pos in sprites][:3],
                                 ["-90px 0px", "0px 0px", "0px 0px"])

                shot = os.path.join(SHOTS or folder, "classic-time-%s.png" % name)
                driver.screenshot(session, shot)
                scale = picture_width(shot) // 275
                drawn_zero = rgb_cell(shot, 48 * scale, 26 * scale, 9 * scale, 13 * scale)
                own = [f for f in os.listdir(os.path.join(REAL_SKINS, name))
                       if f.lower().startswith("nums_ex.")][0]
                own_zero = rgb_cell(os.path.join(REAL_SKINS, name, own), 0, 0, 9, 13, scale)
                builtin_zero = rgb_cell(os.path.join(BUILT_IN, "numbers.png"), 0, 0, 9, 13, scale)
                self.assertLess(distance(drawn_zero, own_zero), distance(drawn_zero, builtin_zero),
                                name)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: test_skins.py <program> [<screenshot folder>]")
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        SHOTS = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
