#!/usr/bin/env python3
"""End-to-end checks of the real program under Xvfb, driven through WebKitWebDriver.

Usage: test_e2e.py <path to varno-durav>
"""
import json
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver  # noqa: E402

PROGRAM = None


class MainWindow(unittest.TestCase):
    def test_a_start_removes_stray_temporary_files(self):
        with driver.Stack(PROGRAM) as stack:
            folder = os.path.join(stack.data_home, "dOrv")
            strays = ["settings.tmp", "art/0123456789abcdef-3.tmp",
                      "favicons/0123456789abcdef.4242.tmp"]
            kept = ["notes.tmp", "art/my cover-3.tmp", "favicons/0123456789abcdef.png"]
            for name in strays + kept:
                os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
                with open(os.path.join(folder, name), "w") as f:
                    f.write("left here")
            session = driver.Session(stack)
            driver.wait_for(lambda: session.script("return !!window.__dorv"), 20, "the bridge")
            self.assertEqual([n for n in strays if os.path.exists(os.path.join(folder, n))], [])
            self.assertEqual([n for n in kept if not os.path.exists(os.path.join(folder, n))], [])
            close_main(session)
            self.assertEqual(stack.exit_status(20), 0)

    def test_start_commands_and_exit(self):
        with driver.Stack(PROGRAM) as stack:
            session = driver.Session(stack)
            driver.wait_for(lambda: session.script("return !!window.__dorv"), 20, "the bridge")

            self.assertEqual(session.call("GET", "/title"), "Varno Durav")
            x_window = driver.x_window(stack, "Varno Durav")
            if x_window is not None:  # needs xwininfo (x11-utils)
                self.assertEqual(x_window, (550, 232))
            size = session.script("return [window.innerWidth, window.innerHeight]")
            self.assertEqual(size, [550, 232])
            self.assertEqual(session.script("return window.__dorv.label"), "main")

            self.assertEqual(session.invoke("Play"), {"error": "Command Play not found"})
            self.assertEqual(session.invoke("shell:no_such"),
                             {"error": "Command shell:no_such not found"})
            self.assertEqual(session.invoke("shell:is_fullscreen"), {"ok": False})

            # A sandboxed frame never reaches the bridge.
            framed = session.call("POST", "/execute/async", {"args": [], "script": """
                const done = arguments[0];
                const f = document.createElement('iframe');
                f.setAttribute('sandbox', 'allow-scripts');
                f.srcdoc = '<script>parent.postMessage(String(!!(window.webkit &&' +
                    ' window.webkit.messageHandlers)), "*")<' + '/script>';
                window.addEventListener('message', (e) => done(e.data), {once: true});
                document.body.appendChild(f);"""})
            self.assertEqual(framed, "false")
            self.assertFalse(session.script("return !!(window.webkit && window.webkit.messageHandlers)"))

            # Settings round trip through the store and its file.
            value = {"b": [1, 2.5, "x"], "a": None}
            self.assertEqual(session.invoke("set_setting", {"key": "e2e", "value": value}),
                             {"ok": None})
            self.assertEqual(session.invoke("get_setting", {"key": "e2e"}), {"ok": value})
            path = os.path.join(stack.data_home, "dOrv", "settings.json")
            with open(path) as f:
                self.assertEqual(json.load(f)["e2e"], value)

            session.script("localStorage.setItem('vd-e2e', 'kept')")
            close_main(session)
            self.assertEqual(stack.exit_status(20), 0)

            # Page storage lives in the data folder and survives a restart.
            stack.reset_status()
            again = driver.Session(stack)
            driver.wait_for(lambda: again.script("return !!window.__dorv"), 20, "the bridge")
            self.assertEqual(again.script("return localStorage.getItem('vd-e2e')"), "kept")
            self.assertEqual(again.invoke("get_setting", {"key": "e2e"}), {"ok": value})
            close_main(again)
            self.assertEqual(stack.exit_status(20), 0)


def close_main(session):
    try:
        session.call("DELETE", "/window", timeout=10)
    except Exception:
        pass  # the program may be gone before the driver answers


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: test_e2e.py <program>")
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
