#!/usr/bin/env python3
"""End to end: adding, choosing and leaving classic skins in the real program, as the page sees
them through window.__dorv and the skin scheme.

Usage: test_skins.py <path to varno-durav>
"""
import io
import os
import struct
import sys
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver  # noqa: E402

PROGRAM = None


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


# Fetches a skin address from the page: status, type and the first bytes as numbers.
FETCH = """
const done = arguments[arguments.length - 1];
fetch(arguments[0]).then(async (r) => {
  const bytes = new Uint8Array(await r.arrayBuffer());
  done({status: r.status, type: r.headers.get('Content-Type'), size: bytes.length,
        head: Array.from(bytes.slice(0, 8)), text: new TextDecoder().decode(bytes.slice(0, 64))});
}, (e) => done({error: String(e)}));
"""

# A change of look reloads the page: the events are kept in the tab's session storage, and the
# listener is installed again on each new page.
LISTEN = """
if (!window.__skinListening) {
  window.__skinListening = true;
  window.__dorv.listen('skin', (payload) => {
    const all = JSON.parse(sessionStorage.getItem('e2e.skin') || '[]');
    sessionStorage.setItem('e2e.skin', JSON.stringify([...all, payload]));
  });
}
"""
EVENTS = "return JSON.parse(sessionStorage.getItem('e2e.skin') || '[]')"


def events(session):
    """The skin events seen so far; [] while a page is reloading."""
    try:
        return session.script(EVENTS)
    except RuntimeError:
        return []


def listen_again(session, look):
    """Waits until the page has reloaded into `look`, then listens there too."""
    def ready():
        try:
            return session.script("return !!window.__dorv && document.body.classList.contains("
                                  "arguments[0])", "museum" if look == "classic" else look)
        except RuntimeError:
            return False
    driver.wait_for(ready, 30, "the page in the %s look" % look)
    session.script(LISTEN)


class Skins(unittest.TestCase):
    def test_add_use_and_leave_a_skin(self):
        with driver.Stack(PROGRAM) as stack:
            session = driver.Session(stack)
            driver.wait_for(lambda: session.script("return !!window.__dorv"), 20, "the bridge")
            session.script(LISTEN)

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
            driver.wait_for(lambda: len(events(session)) == 1, 10,
                            "the skin event")
            event = events(session)[0]
            listen_again(session, "classic")
            self.assertEqual(event["look"], "classic")
            self.assertEqual(event["current"], "E2E Skin")
            self.assertEqual(event["installed"], ["E2E Skin"])
            self.assertEqual(event["colors"]["normal"], "#ABCDEF")
            self.assertEqual(event["colors"]["font"], "E2E Sans")
            self.assertEqual(session.invoke("skin_state"), {"ok": event})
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
            self.assertEqual(session.invoke("skin_original"), {"ok": None})
            driver.wait_for(lambda: len(events(session)) == 3, 10,
                            "two more skin events")
            used, original = events(session)[1:]
            listen_again(session, "original")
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


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: test_skins.py <program>")
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
