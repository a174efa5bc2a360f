#!/usr/bin/env python3
"""End to end: a sleep timer of 0 minutes silences and stops the program under SDL's disk driver.

Usage: test_sleep_timer.py <path to varno-durav>
"""
import os
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver  # noqa: E402
from test_disk_output import (close_main, make_tone, read_samples, snapshot,  # noqa: E402
                              wait_snapshot)

PROGRAM = None
LOUD = 0.01
QUIET = 0.005


def tail_peak(path, seconds, rate=48000):
    """The loudest sample of the last `seconds` written (at most the device's rate, stereo)."""
    samples = read_samples(path)
    tail = samples[-int(seconds * rate * 2):]
    return max((abs(v) for v in tail), default=0.0)


class SleepTimer(unittest.TestCase):
    def test_zero_minutes_silences_and_stops(self):
        with tempfile.TemporaryDirectory() as folder:
            tone = make_tone(folder, "Long Tone", 440, 60, "wav")
            written = os.path.join(folder, "output.raw")
            env = {"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": written}
            with driver.Stack(PROGRAM, env=env) as stack:
                session = driver.Session(stack)
                driver.wait_for(lambda: session.script("return !!window.__dorv"), 20, "the bridge")
                state = session.invoke("timers_state")["ok"]
                self.assertIsNone(state["sleep_left"])
                self.assertEqual(state["alarm"],
                                 {"on": False, "time": "", "daily": False, "station": None})

                self.assertEqual(session.invoke("play_files", {"paths": [tone]}), {"ok": None})
                wait_snapshot(session, "the tone playing", lambda s: s.get("status") == "playing")
                driver.wait_for(lambda: tail_peak(written, 0.2) > LOUD, 20, "the tone written")

                self.assertEqual(session.invoke("sleep_set", {"minutes": 1440.5}),
                                 {"error": "Pick a time up to a day."})
                self.assertEqual(session.invoke("sleep_set", {"minutes": 0}), {"ok": None})
                stopped = wait_snapshot(session, "playback stopped",
                                        lambda s: s.get("status") == "stopped", timeout=10)
                self.assertEqual(stopped["path"], tone)
                driver.wait_for(
                    lambda: session.invoke("timers_state")["ok"]["sleep_left"] is None, 10,
                    "the sleep timer to end")

                # From the stop on, the device is fed silence only, until it is closed.
                at_stop = len(read_samples(written))
                time.sleep(1.5)
                after = read_samples(written)[at_stop:]
                self.assertLess(max((abs(v) for v in after), default=0.0), QUIET)
                self.assertEqual(snapshot(session)["status"], "stopped")
                close_main(session)
                self.assertEqual(stack.exit_status(20), 0)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: test_sleep_timer.py <program>")
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
