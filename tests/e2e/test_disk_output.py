#!/usr/bin/env python3
"""End to end: two tones play through SDL's disk driver; seek, skip and the saved session.

Usage: test_disk_output.py <path to varno-durav>
"""
import array
import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver  # noqa: E402

PROGRAM = None
TONE_SECONDS = 2.0
WINDOW = 0.05  # seconds per analysis window
RATES = (44100, 48000, 22050, 32000, 88200, 96000)


def make_tone(folder, name, hz, seconds, fmt):
    path = os.path.join(folder, name + "." + fmt)
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "sine=f=%d:d=%g:r=44100" % (hz, seconds), "-ac", "2",
                    "-metadata", "title=" + name, path], check=True, timeout=60)
    return path


def snapshot(session):
    answer = session.invoke("snapshot")
    if "error" in answer:
        raise AssertionError(answer["error"])
    return answer["ok"]


def wait_snapshot(session, what, check, timeout=60):
    last = {}

    def ready():
        nonlocal last
        last = snapshot(session)
        return check(last)

    try:
        driver.wait_for(ready, timeout, what)
    except TimeoutError:
        raise AssertionError("timed out waiting for %s; last snapshot: %r" % (what, last))
    return last


def close_main(session):
    try:
        session.call("DELETE", "/window", timeout=10)
    except Exception:
        pass  # the program may be gone before the driver answers


def read_samples(path):
    samples = array.array("f")
    with open(path, "rb") as f:
        data = f.read()
    samples.frombytes(data[:len(data) - len(data) % 4])
    if sys.byteorder != "little":
        samples.byteswap()
    return samples


def channel_count(samples):
    """2 when the even and odd samples carry the same (stereo) tone, else 1."""
    loud = [i for i in range(0, len(samples) - 1, 2) if abs(samples[i]) > 0.01]
    if not loud:
        return 2
    same = sum(1 for i in loud if abs(samples[i] - samples[i + 1]) < 1e-4)
    return 2 if same > 0.9 * len(loud) else 1


def runs(samples, channels, rate):
    """[(label, seconds)] of consecutive windows: "silence", "edge" (sound over part of the
    window only: a tone starting or stopping) or a frequency rounded to 10 Hz."""
    mono = samples[0::channels]
    size = int(rate * WINDOW)
    labels = []
    for start in range(0, len(mono) - size + 1, size):
        window = mono[start:start + size]
        loud = [i for i, v in enumerate(window) if abs(v) >= 0.005]
        if not loud:
            labels.append("silence")
            continue
        # Half a window of 880 Hz then silence counts the crossings of 440 Hz.
        if loud[-1] - loud[0] < 0.9 * size:
            labels.append("edge")
            continue
        labels.append(round(window_hz(window, rate), -1))
    out = []
    for label in labels:
        if out and out[-1][0] == label:
            out[-1][1] += WINDOW
        else:
            out.append([label, WINDOW])
    return out


def tone_lengths(samples, channels, rate):
    """Seconds of 440 Hz and 880 Hz (±5%) windows in order, neighbours merged."""
    out = []
    for label, seconds in runs(samples, channels, rate):
        if label in ("silence", "edge"):
            continue
        tone = next((hz for hz in (440, 880) if abs(label - hz) <= 0.05 * hz), None)
        if tone is None:
            continue  # a window that straddles the change of tone
        if out and out[-1][0] == tone:
            out[-1][1] += seconds
        else:
            out.append([tone, seconds])
    return out


def window_hz(window, rate):
    """The frequency of a tone from the first to the last zero crossing of a window: counting the
    crossings alone gives one fewer or more by where the window starts in the tone's period."""
    at = [i for i in range(1, len(window)) if (window[i - 1] < 0) != (window[i] < 0)]
    if len(at) < 2:
        return 0.0
    return (len(at) - 1) / 2 / ((at[-1] - at[0]) / rate)


def guess_rate(samples, channels):
    """The device rate under which the first loud stretch is a 440 Hz tone."""
    mono = samples[0::channels]
    first = next((i for i, v in enumerate(mono) if abs(v) > 0.01), None)
    if first is None:
        return None
    stretch = mono[first:first + 8000]
    crossings = sum(1 for a, b in zip(stretch, stretch[1:]) if (a < 0) != (b < 0))
    per_sample = crossings / 2 / len(stretch)
    return min(RATES, key=lambda rate: abs(per_sample * rate - 440))


class DiskOutput(unittest.TestCase):
    def test_tones_seek_skip_and_restore(self):
        with tempfile.TemporaryDirectory() as folder:
            low = make_tone(folder, "Low Tone", 440, TONE_SECONDS, "wav")
            high = make_tone(folder, "High Tone", 880, TONE_SECONDS, "flac")
            written = os.path.join(folder, "output.raw")
            env = {"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": written}
            with driver.Stack(PROGRAM, env=env) as stack:
                session = driver.Session(stack)
                driver.wait_for(lambda: session.script("return !!window.__dorv"), 20, "the bridge")

                # Both tones play to the end of the list.
                self.assertEqual(session.invoke("play_files", {"paths": [low, high]}),
                                 {"ok": None})
                wait_snapshot(session, "the tones playing",
                              lambda s: s.get("status") == "playing")
                done = wait_snapshot(session, "the end of the list",
                                     lambda s: s.get("status") == "stopped")
                self.assertEqual(done["count"], 2)

                samples = []

                def heard_both():
                    nonlocal samples
                    samples = read_samples(written)
                    channels = channel_count(samples)
                    rate = guess_rate(samples, channels)
                    if rate is None:
                        return None
                    tones = tone_lengths(samples, channels, rate)
                    return (channels, rate, tones) if [t[0] for t in tones] == [440, 880] else None

                try:
                    channels, rate, tones = driver.wait_for(heard_both, 20, "both tones written")
                except TimeoutError:
                    raise AssertionError("the output holds %r" % tone_lengths(
                        samples, channel_count(samples),
                        guess_rate(samples, channel_count(samples)) or 44100))
                print("output: %d channels at %d Hz, tones %r" % (channels, rate, tones),
                      file=sys.stderr)
                for hz, seconds in tones:
                    self.assertAlmostEqual(seconds, TONE_SECONDS, delta=0.15 * TONE_SECONDS,
                                           msg="%d Hz lasted %.2f s (%r)" % (hz, seconds, tones))

                # Seek within the first tone, then skip to the second.
                queue = session.invoke("queue")["ok"]
                self.assertEqual([t["location"] for t in queue], [low, high])
                paused = {}
                for _ in range(3):  # a loaded machine may reach the end before the pause
                    session.invoke("queue_play", {"id": queue[0]["id"]})
                    try:
                        wait_snapshot(session, "the first tone again",
                                      lambda s: s.get("status") == "playing" and
                                      s.get("path") == low, timeout=10)
                    except AssertionError:
                        paused = snapshot(session)
                        continue
                    self.assertEqual(session.invoke("pause"), {"ok": None})
                    paused = wait_snapshot(session, "paused",
                                           lambda s: s.get("status") in ("paused", "stopped"))
                    if paused["status"] == "paused" and paused["path"] == low:
                        break
                else:
                    self.fail("never paused in the first tone; last snapshot: %r" % paused)
                # A target well away from where the pause left the position.
                target = 1.5 if paused["seconds"] < 1.0 else 0.3
                self.assertEqual(session.invoke("seek", {"seconds": target}), {"ok": None})
                sought = wait_snapshot(session, "the position at %g s" % target,
                                       lambda s: abs(s.get("seconds", 0) - target) < 0.2)
                self.assertEqual(sought["path"], low)
                self.assertEqual(session.invoke("skip", {"by": 1}), {"ok": None})
                skipped = wait_snapshot(session, "the second entry",
                                        lambda s: s.get("path") == high and s.get("index") == 1)
                self.assertEqual(skipped["id"], queue[1]["id"])
                if skipped["status"] != "paused":
                    self.assertEqual(session.invoke("pause"), {"ok": None})
                    wait_snapshot(session, "paused on the second entry",
                                  lambda s: s.get("status") in ("paused", "stopped"))
                current = snapshot(session)
                self.assertEqual(current["path"], high)

                # The session saves once the queue has been still for a second.
                time.sleep(2.5)
                close_main(session)
                self.assertEqual(stack.exit_status(20), 0)

                # Started again: the queue and the current entry are back.
                stack.reset_status()
                again = driver.Session(stack)
                driver.wait_for(lambda: again.script("return !!window.__dorv"), 20, "the bridge")
                restored = wait_snapshot(again, "the restored queue",
                                         lambda s: s.get("count") == 2, timeout=20)
                queue_again = again.invoke("queue")["ok"]
                self.assertEqual([t["location"] for t in queue_again], [low, high])
                self.assertEqual(restored["index"], 1)
                self.assertEqual(restored["path"], high)
                self.assertEqual(restored["id"], queue_again[1]["id"])
                close_main(again)
                self.assertEqual(stack.exit_status(20), 0)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: test_disk_output.py <program>")
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
