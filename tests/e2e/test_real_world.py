#!/usr/bin/env python3
"""End to end, through SDL's disk driver: a 5.1 file mixed down to both sides, and an on-demand
HLS list (made by ffmpeg's HLS muxer, named by a playlist with a byte-order mark) that ends its
entry so that the next one plays.

Usage: test_real_world.py <path to varno-durav>
"""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver  # noqa: E402
from test_disk_output import (close_main, guess_rate, read_samples, snapshot,  # noqa: E402
                              wait_snapshot, window_hz, WINDOW)

PROGRAM = None
HERE = os.path.dirname(os.path.abspath(__file__))
STATION = os.path.join(HERE, "..", "servers", "stream_server.py")
AMPLITUDE = 0.5
MIX = 0.70710678
PART = 1.2  # seconds per part of the 5.1 file


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y"] + list(args), check=True,
                   timeout=120)


def gated(hz, part):
    """A tone during part `part` of the file, silence elsewhere."""
    return "%g*sin(2*PI*%d*t)*gte(t,%g)*lt(t,%g)" % (AMPLITUDE, hz, part * PART, (part + 1) * PART)


def make_surround(folder):
    """5.1 (FL FR FC LFE BL BR): 550 Hz in the fronts, then 660 Hz in the centre only, then
    880 Hz in the two surrounds only, then 220 Hz in the low-frequency channel only."""
    path = os.path.join(folder, "surround.flac")
    exprs = [gated(550, 0), gated(550, 0), gated(660, 1), gated(220, 3), gated(880, 2),
             gated(880, 2)]
    ffmpeg("-f", "lavfi", "-i", "aevalsrc=exprs='%s':c=5.1:s=44100:d=%g" % (
        "|".join(exprs), 4 * PART), "-c:a", "flac", path)
    return path


def make_reference(folder):
    """Stereo 440 Hz at the same amplitude on both sides: the level everything is measured by."""
    path = os.path.join(folder, "reference.flac")
    ffmpeg("-f", "lavfi", "-i", "aevalsrc=exprs='%g*sin(2*PI*440*t)':c=stereo:s=44100:d=1" %
           AMPLITUDE, path)
    return path


def parts(samples, channel, rate):
    """[[hz, seconds, peak]] of one channel: runs of windows of the same tone (within 5%); silent
    windows left out; the frequency (rounded to 10 Hz) and the peak are the runs' medians."""
    mono = samples[channel::2]
    size = int(rate * WINDOW)
    out = []
    for start in range(0, len(mono) - size + 1, size):
        window = mono[start:start + size]
        peak = max(abs(v) for v in window)
        if peak < 0.005:
            continue
        hz = round(window_hz(window, rate), -1)
        if out and abs(out[-1][0][-1] - hz) <= 0.05 * hz:
            out[-1][0].append(hz)
            out[-1][1].append(peak)
        else:
            out.append([[hz], [peak]])

    def median(values):
        return sorted(values)[len(values) // 2]
    # Runs of three windows or fewer straddle a change of tone and are dropped.
    return [[median(hz), len(hz) * WINDOW, median(peaks)] for hz, peaks in out if len(hz) > 3]


def run_program(test, written, paths, what):
    """Plays `paths` in the real program until the end of the list; returns the last snapshot."""
    env = {"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": written}
    with driver.Stack(PROGRAM, env=env) as stack:
        session = driver.Session(stack)
        driver.wait_for(lambda: session.script("return !!window.__dorv"), 20, "the bridge")
        test.assertEqual(session.invoke("play_files", {"paths": paths}), {"ok": None})
        seen = []

        def ended():
            s = snapshot(session)
            seen.append((s.get("status"), s.get("index"), s.get("path") or s.get("stream")))
            return s.get("status") == "stopped" and s
        try:
            done = driver.wait_for(ended, 60, what)
        except TimeoutError:
            raise AssertionError("%s did not end; snapshots %r" %
                                 (what, sorted(set(seen), key=repr)))
        close_main(session)
        test.assertEqual(stack.exit_status(20), 0)
        return done, seen


class RealWorld(unittest.TestCase):
    def test_surround_file_is_mixed_down(self):
        with tempfile.TemporaryDirectory() as folder:
            reference = make_reference(folder)
            surround = make_surround(folder)
            written = os.path.join(folder, "output.raw")
            done, _ = run_program(self, written, [reference, surround], "the 5.1 file")
            self.assertEqual(done["count"], 2)

            samples = read_samples(written)
            rate = guess_rate(samples, 2)
            self.assertIsNotNone(rate, "nothing was heard")
            front = 1 / (1 + 2 * MIX)
            for channel, side in ((0, "left"), (1, "right")):
                heard = parts(samples, channel, rate)
                print("%s: %r" % (side, heard), file=sys.stderr)
                self.assertEqual([hz for hz, _, _ in heard], [440, 550, 660, 880],
                                 "%s side: %r" % (side, heard))
                level = heard[0][2]
                # Fronts at 1, centre and surrounds at -3 dB, scaled by 1 / (1 + 2 x -3 dB);
                # the low-frequency channel is left out (no 220 Hz above).
                for (hz, seconds, peak), gain in zip(heard[1:], (front, MIX * front, MIX * front)):
                    self.assertAlmostEqual(seconds, PART, delta=0.25 * PART, msg="%d Hz" % hz)
                    self.assertAlmostEqual(peak / level, gain, delta=0.05 * gain,
                                           msg="%s side, %d Hz: %r" % (side, hz, heard))

    def test_ended_hls_list_ends_its_entry(self):
        with tempfile.TemporaryDirectory() as folder:
            hls = os.path.join(folder, "hls")
            os.mkdir(hls)
            ffmpeg("-f", "lavfi", "-i", "sine=f=440:d=3:r=44100", "-ac", "2", "-c:a", "aac",
                   "-b:a", "128k", "-f", "hls", "-hls_time", "1", "-hls_playlist_type", "vod",
                   "-hls_segment_filename", os.path.join(hls, "seg%d.ts"),
                   os.path.join(hls, "vod.m3u8"))
            after = os.path.join(folder, "after.flac")
            ffmpeg("-f", "lavfi", "-i", "sine=f=880:d=1.5:r=44100", "-ac", "2", after)
            server = subprocess.Popen([sys.executable, STATION, "--files", hls],
                                      stdout=subprocess.PIPE, text=True)
            try:
                line = server.stdout.readline()
                self.assertTrue(line.startswith("PORT "), line)
                station = "http://127.0.0.1:%d/bom.m3u?to=/files/vod.m3u8" % int(line.split()[1])
                queue = os.path.join(folder, "queue.m3u")
                with open(queue, "w") as f:
                    f.write("#EXTM3U\n#EXTINF:-1,On Demand\n%s\n%s\n" % (station, after))
                written = os.path.join(folder, "output.raw")
                done, seen = run_program(self, written, [queue], "the HLS list and the file")
            finally:
                server.kill()
                server.wait(10)
            self.assertEqual(done["count"], 2)
            self.assertFalse(done.get("error"), done)
            self.assertIn(("playing", 1, after), seen)

            samples = read_samples(written)
            rate = guess_rate(samples, 2)
            self.assertIsNotNone(rate, "nothing was heard")
            heard = parts(samples, 0, rate)
            # The list once (no replay from its first segment), then the next entry.
            self.assertEqual([hz for hz, _, _ in heard], [440, 880], heard)
            self.assertAlmostEqual(heard[0][1], 3.0, delta=0.6, msg=repr(heard))
            self.assertAlmostEqual(heard[1][1], 1.5, delta=0.4, msg=repr(heard))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: test_real_world.py <program>")
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
