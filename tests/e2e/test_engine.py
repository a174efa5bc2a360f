#!/usr/bin/env python3
"""End to end: the engine under big queue edits, and a sound output that is missing at start.

Usage: test_engine.py <path to varno-durav>
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver  # noqa: E402
from test_disk_output import make_tone, read_samples, snapshot, wait_snapshot  # noqa: E402

PROGRAM = None
BIG_QUEUE = 50000
# A volume change answers in a few milliseconds; a clear that holds the engine's lock for
# seconds keeps it waiting far past this.
ANSWER_BOUND_MS = 500
# A queue cleared while its details are read empties within a second (tens of ms on an idle
# machine; it took seconds while each batch walked the whole queue under the engine's lock).
# Each volume change meanwhile should answer within a quarter of a second, and does in well
# under 0.15 s even on a loaded machine; the bound asserted leaves room for a CI run of many
# windows at once.
CLEARED_BOUND_MS = 1000
VOLUME_BOUND_MS = ANSWER_BOUND_MS

# Starts queue_clear and, right behind it, set_volume; answers how long the volume took and
# whether the clear's answer came first.
CLEAR_AND_VOLUME = """
const done = arguments[arguments.length - 1];
const order = [];
const started = performance.now();
const cleared = window.__dorv.invoke('queue_clear', {}).then(() => order.push('clear'));
const volume = window.__dorv.invoke('set_volume', {volume: arguments[0]}).then(() => {
  order.push('volume');
  return performance.now() - started;
});
Promise.all([cleared, volume]).then(([, ms]) => done({ms, order}),
                                    (e) => done({error: String(e)}));
"""

# A clear while the details of the queue's files are still coming in: volume changes go on every
# 25 ms from before the clear until a second after the queue is seen empty; answers the queue
# version at the clear, how long the queue took to empty and how long each volume change waited.
CLEAR_WHILE_READING = """
const done = arguments[arguments.length - 1];
const invoke = window.__dorv.invoke;
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
(async () => {
  const waits = [];
  let running = true;
  const volumes = (async () => {
    for (let i = 0; running; i++) {
      const asked = performance.now();
      await invoke('set_volume', {volume: i % 2 ? 0.4 : 0.5});
      waits.push(performance.now() - asked);
      await pause(25);
    }
  })();
  await pause(200);
  const version = (await invoke('snapshot', {})).queueVersion;
  const started = performance.now();
  await invoke('queue_clear', {});
  let emptied = null;
  while (emptied === null && performance.now() - started < 60000) {
    if ((await invoke('snapshot', {})).count === 0) emptied = performance.now() - started;
    else await pause(10);
  }
  await pause(1000);
  running = false;
  await volumes;
  await invoke('set_volume', {volume: 0.3});
  done({version, emptied, waits});
})().catch((e) => done({error: String(e)}));
"""

VOLUME_ALONE = """
const done = arguments[arguments.length - 1];
const started = performance.now();
window.__dorv.invoke('set_volume', {volume: arguments[0]}).then(
  () => done({ms: performance.now() - started}), (e) => done({error: String(e)}));
"""


def bridge(session):
    driver.wait_for(lambda: session.script("return !!window.__dorv"), 20, "the bridge")


def close_main(session):
    try:
        session.call("DELETE", "/window", timeout=10)
    except Exception:
        pass  # the program may be gone before the driver answers


def start_sound_server(folder):
    """A private PulseAudio server with one null sink on the socket folder/native."""
    env = dict(os.environ, HOME=folder, XDG_RUNTIME_DIR=folder)
    server = subprocess.Popen(
        ["pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1", "--disable-shm",
         "--use-pid-file=no", "-L", "module-null-sink sink_name=vd_test",
         "-L", "module-native-protocol-unix socket=%s/native auth-anonymous=1" % folder],
        env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    driver.wait_for(lambda: os.path.exists(os.path.join(folder, "native")), 20,
                    "the sound server's socket")
    return server


def many_files(folder, count):
    """A folder of `count` names for one MP3 (hard links): each is an entry of its own whose
    details are read from its file. Without a Xing header its frames are counted, so reading
    them all takes seconds."""
    one = os.path.join(folder, "one.mp3")
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "sine=f=440:d=20", "-ac", "2", "-b:a", "128k", "-write_xing", "0", one],
                   check=True, timeout=60)
    many = os.path.join(folder, "many")
    os.makedirs(many)
    for i in range(count):
        os.link(one, os.path.join(many, "%05d.mp3" % i))
    return many


def loud_samples(path):
    if not os.path.exists(path):
        return 0
    return sum(1 for v in read_samples(path) if abs(v) > 0.01)


class Engine(unittest.TestCase):
    def test_big_queue_clears_while_the_volume_answers(self):
        with driver.Stack(PROGRAM) as stack:
            stack.update_settings(welcomed=True)
            session = driver.Session(stack)
            bridge(session)
            made = session.invoke("durav_manual", {"url": "http://127.0.0.1:9/big",
                                                   "name": "Big"})
            self.assertIn("ok", made)
            many = [dict(made["ok"], name="Big %05d" % i) for i in range(BIG_QUEUE)]
            self.assertEqual(session.invoke("enqueue_stations", {"stations": many}),
                             {"ok": None})
            wait_snapshot(session, "the big queue", lambda s: s.get("count") == BIG_QUEUE)

            alone = session.call("POST", "/execute/async", {"script": VOLUME_ALONE,
                                                            "args": [0.4]})
            self.assertNotIn("error", alone)
            both = session.call("POST", "/execute/async", {"script": CLEAR_AND_VOLUME,
                                                           "args": [0.3]})
            self.assertNotIn("error", both)
            print("volume alone %.1f ms, during the clear %.1f ms" % (alone["ms"], both["ms"]),
                  file=sys.stderr)
            self.assertEqual(sorted(both["order"]), ["clear", "volume"])
            self.assertLess(both["ms"], alone["ms"] + ANSWER_BOUND_MS, both)

            after = wait_snapshot(session, "the queue cleared", lambda s: s.get("count") == 0)
            self.assertAlmostEqual(after["volume"], 0.3, places=5)
            self.assertEqual(session.invoke("queue"), {"ok": []})
            close_main(session)
            self.assertEqual(stack.exit_status(20), 0)

    def test_a_queue_cleared_while_its_details_are_read(self):
        with tempfile.TemporaryDirectory() as folder, driver.Stack(PROGRAM) as stack:
            many = many_files(folder, BIG_QUEUE)
            session = driver.Session(stack)
            bridge(session)
            # The first start's layout shows the playlist, which reloads the queue at every
            # batch of details.
            driver.wait_first_layout(stack)
            self.assertEqual(session.invoke("queue_add", {"paths": [many]}), {"ok": None})
            full = wait_snapshot(session, "the big queue", lambda s: s.get("count") == BIG_QUEUE)
            # Cleared five seconds after the count, while the details are still coming in.
            time.sleep(5)
            session.call("POST", "/timeouts", {"script": 120000})
            cleared = session.call("POST", "/execute/async", {"script": CLEAR_WHILE_READING,
                                                              "args": []}, timeout=150)
            self.assertNotIn("error", cleared)
            batches = cleared["version"] - full["queueVersion"]
            waits = sorted(cleared["waits"])
            print("cleared with %d of %d batches of details in; emptied after %.0f ms; %d volume "
                  "changes, median %.1f ms, slowest %.1f ms"
                  % (batches, BIG_QUEUE // 100, cleared["emptied"], len(waits),
                     waits[len(waits) // 2], waits[-1]), file=sys.stderr)
            self.assertLess(batches, BIG_QUEUE // 100)
            self.assertLess(cleared["emptied"], CLEARED_BOUND_MS)
            self.assertLess(waits[-1], VOLUME_BOUND_MS)
            self.assertAlmostEqual(snapshot(session)["volume"], 0.3, places=5)
            self.assertEqual(session.invoke("queue"), {"ok": []})
            close_main(session)
            self.assertEqual(stack.exit_status(20), 0)

    @unittest.skipIf(os.path.exists("/dev/snd"), "this machine has a sound card")
    def test_a_machine_without_sound_cards_is_told_so(self):
        # ALSA lists no device at all; SDL still answers a spec for "the default device".
        with driver.Stack(PROGRAM, env={"SDL_AUDIODRIVER": "alsa"}) as stack:
            stack.update_settings(welcomed=True)
            session = driver.Session(stack)
            bridge(session)
            failed = wait_snapshot(session, "the output's error",
                                   lambda s: s.get("status") == "error")
            self.assertEqual(failed["error"],
                             "Could not open the sound output: no sound output device")
            close_main(session)
            self.assertEqual(stack.exit_status(20), 0)

    @unittest.skipIf(os.path.exists("/dev/snd") or not shutil.which("pulseaudio"),
                     "needs a machine without sound cards, and pulseaudio")
    def test_plays_once_the_sound_server_has_started(self):
        # Started before the sound server: SDL finds no server and falls back to ALSA, which
        # lists nothing. Once the server runs, the next play starts SDL's audio afresh.
        with tempfile.TemporaryDirectory() as folder:
            tone = make_tone(folder, "Server Tone", 440, 30.0, "wav")
            socket_folder = os.path.join(folder, "pulse")
            os.makedirs(socket_folder)
            env = {"SDL_AUDIODRIVER": "", "PULSE_SERVER": "unix:%s/native" % socket_folder}
            server = None
            try:
                with driver.Stack(PROGRAM, env=env) as stack:
                    stack.update_settings(welcomed=True)
                    session = driver.Session(stack)
                    bridge(session)
                    failed = wait_snapshot(session, "the output's error",
                                           lambda s: s.get("status") == "error")
                    self.assertTrue(
                        failed["error"].startswith("Could not open the sound output: "), failed)
                    self.assertEqual(session.invoke("play_files", {"paths": [tone]}),
                                     {"ok": None})
                    wait_snapshot(session, "the play refused",
                                  lambda s: s.get("count") == 1 and s.get("status") == "error")

                    server = start_sound_server(socket_folder)
                    self.assertEqual(session.invoke("play"), {"ok": None})
                    playing = wait_snapshot(session, "the file playing",
                                            lambda s: s.get("status") == "playing")
                    self.assertEqual(playing["error"], "")
                    # The position moves only as the server takes the sound.
                    wait_snapshot(session, "the position moving",
                                  lambda s: s.get("seconds", 0) > playing["seconds"] + 1.0)
                    close_main(session)
                    self.assertEqual(stack.exit_status(20), 0)
            finally:
                if server:
                    server.terminate()
                    server.wait(10)

    def test_plays_once_the_output_can_be_opened(self):
        # A player started while its sound output cannot be opened (the device absent or
        # taken), which can be opened later: SDL's disk driver writes into a folder that is
        # made only after the start.
        with tempfile.TemporaryDirectory() as folder:
            tone = make_tone(folder, "Later Tone", 440, 3.0, "wav")
            later = os.path.join(folder, "later")
            written = os.path.join(later, "output.raw")
            env = {"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": written}
            with driver.Stack(PROGRAM, env=env) as stack:
                stack.update_settings(welcomed=True)
                session = driver.Session(stack)
                bridge(session)
                failed = wait_snapshot(session, "the output's error",
                                       lambda s: s.get("status") == "error")
                self.assertTrue(failed["error"].startswith("Could not open the sound output: "),
                                failed)

                # Commands still reach the engine: the queue takes the file, and a play
                # without an output says so and does not show "playing".
                self.assertEqual(session.invoke("queue_add", {"paths": [tone]}), {"ok": None})
                wait_snapshot(session, "the file queued", lambda s: s.get("count") == 1)
                self.assertEqual(session.invoke("play"), {"ok": None})
                again = wait_snapshot(session, "the play refused",
                                      lambda s: s.get("status") == "error" and s.get("error"))
                self.assertTrue(again["error"].startswith("Could not open the sound output: "),
                                again)
                self.assertNotEqual(snapshot(session)["status"], "playing")
                self.assertEqual(loud_samples(written), 0)

                # The output exists now: the next play is heard.
                os.makedirs(later)
                self.assertEqual(session.invoke("play"), {"ok": None})
                playing = wait_snapshot(session, "the file playing",
                                        lambda s: s.get("status") == "playing")
                self.assertEqual(playing["error"], "")
                self.assertEqual(playing["path"], tone)
                driver.wait_for(lambda: loud_samples(written) > 22050, 20,
                                "the tone written to the output")
                close_main(session)
                self.assertEqual(stack.exit_status(20), 0)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: test_engine.py <program>")
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
