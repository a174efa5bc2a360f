#!/usr/bin/env python3
"""End to end: equalizer presets in the real program. A built-in preset from eq_presets, sent
with eq_set, reaches the engine's snapshot; a preset of the listener's own goes through the
store and a preset file.

Usage: test_presets.py <path to varno-durav>
"""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver  # noqa: E402

PROGRAM = None


def ok(session, name, args=None):
    answer = session.invoke(name, args)
    if "error" in answer:
        raise AssertionError("%s: %s" % (name, answer["error"]))
    return answer["ok"]


class Presets(unittest.TestCase):
    def test_builtin_preset_reaches_the_snapshot(self):
        with driver.Stack(PROGRAM) as stack:
            session = driver.Session(stack)
            driver.wait_for(lambda: session.script("return !!window.__dorv"), 20, "the bridge")

            presets = ok(session, "eq_presets")
            self.assertEqual(len(presets), 15)
            self.assertEqual(presets[0]["name"], "Flat")
            rock = next(p for p in presets if p["name"] == "Rock")
            self.assertTrue(rock["builtin"])
            eq = {"on": True, "preamp": rock["preamp"], "bands": rock["bands"]}
            self.assertIsNone(ok(session, "eq_set", {"eq": eq, "save": False}))

            last = {}

            def applied():
                nonlocal last
                last = ok(session, "snapshot").get("eq")
                return last == eq

            try:
                driver.wait_for(applied, 10, "the preset in the snapshot")
            except Exception:
                self.fail("snapshot eq %r, expected %r" % (last, eq))

            # A preset of our own: stored, listed after the built-in ones, exported and
            # imported again under the same name.
            mine = {"name": "E2E mine", "preamp": -2.0, "bands": [2.0] * 10, "builtin": False}
            self.assertIsNone(ok(session, "eq_preset_save", {"preset": mine}))
            self.assertEqual(ok(session, "eq_presets")[15], mine)
            path = os.path.join(stack.data_home, "mine.eqf")
            self.assertIsNone(ok(session, "eq_export", {"path": path, "presets": [mine]}))
            self.assertEqual(os.path.getsize(path), 31 + 268)
            self.assertEqual(ok(session, "eq_import", {"path": path}), 1)
            names = [p["name"] for p in ok(session, "eq_presets")]
            self.assertEqual(names[15:], ["E2E mine"])

            try:
                session.call("DELETE", "/window", timeout=10)
            except Exception:
                pass
            self.assertEqual(stack.exit_status(20), 0)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: test_presets.py <program>")
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
