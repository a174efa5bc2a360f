#!/usr/bin/env python3
"""End to end: a music file and a local radio station play in the real program.

Usage: test_playback.py <path to varno-durav>
"""
import os
import select
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver  # noqa: E402

PROGRAM = None
HERE = os.path.dirname(os.path.abspath(__file__))
STATION = os.path.join(HERE, "..", "servers", "stream_server.py")
# Reads a long queue in the page: how many rows, whether the added ones came in order, their
# ids, and how many parts the answer came in.
LONG_QUEUE = """
const done = arguments[arguments.length - 1];
const answer = window.__dorvAnswer;
let parts = 0;
window.__dorvAnswer = (a) => { if (a && 'part' in a) parts++; return answer(a); };
window.__dorv.invoke('queue').then((q) => {
  window.__dorvAnswer = answer;
  const added = q.filter((t) => t.title.startsWith('Long '));
  done({rows: q.length, parts,
        ordered: added.every((t, i) => t.title.startsWith('Long ' + String(i).padStart(5, '0'))),
        ids: added.map((t) => t.id)});
}, (e) => done({error: String(e)}));
"""


def make_tone(folder):
    path = os.path.join(folder, "tone.mp3")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=440:d=20",
                    "-ac", "2", "-b:a", "128k", "-metadata", "title=E2E Tone",
                    "-metadata", "artist=Varno", path], check=True, timeout=60)
    return path


class LocalStation:
    """stream_server.py on 127.0.0.1, serving the tone with in-band titles."""

    def __init__(self, audio):
        self.proc = subprocess.Popen(
            [sys.executable, STATION, "--audio", audio, "--titles", "Night Artist - Night Song",
             "--rate", "16000"], stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("PORT "):
            self.proc.kill()
            raise RuntimeError("station server did not start: %r" % line)
        self.url = "http://127.0.0.1:%d/stream" % int(line.split()[1])

    def close(self):
        self.proc.kill()
        self.proc.wait(10)


def snapshot(session):
    answer = session.invoke("snapshot")
    if "error" in answer:
        raise AssertionError(answer["error"])
    return answer["ok"]


def player_session(stack):
    """A session with the player window alone: the first run's layout also shows the stations
    window, whose view asks the directory at once."""
    stack.update_settings(welcomed=True)
    session = driver.Session(stack)
    driver.wait_for(lambda: session.script("return !!window.__dorv"), 20, "the bridge")
    return session


def wait_playing(session, what, check):
    last = {}

    def ready():
        nonlocal last
        last = snapshot(session)
        return last.get("status") == "playing" and check(last)

    try:
        driver.wait_for(ready, 30, what)
    except Exception:
        raise AssertionError("%s; last snapshot: %r" % (what, last))
    return last


def make_varying(folder):
    """60 s of VBR MP3 without a Xing header: a quiet tone, then loud noise. The first frames'
    bit rate puts the tag library's guess near 20 s."""
    path = os.path.join(folder, "varying.mp3")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "sine=f=440:d=30,volume=0.3", "-f", "lavfi", "-i",
                    "anoisesrc=d=30:a=0.5", "-filter_complex", "[0][1]concat=n=2:v=0:a=1",
                    "-c:a", "libmp3lame", "-q:a", "2", "-write_xing", "0",
                    "-metadata", "title=Varying", path], check=True, timeout=60)
    return path


def make_chained(folder):
    """A chained Ogg stream: two seconds of Vorbis, then a link in Opus."""
    links = []
    for codec, hz in (("libvorbis", 440), ("libopus", 880)):
        path = os.path.join(folder, codec + ".ogg")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "sine=f=%d:d=2" % hz, "-ac", "2", "-c:a", codec, path],
                       check=True, timeout=60)
        with open(path, "rb") as f:
            links.append(f.read())
    path = os.path.join(folder, "chained.ogg")
    with open(path, "wb") as f:
        f.write(b"".join(links))
    return path


class TricklingStation:
    """A station on 127.0.0.1 that sends its answer's head one byte every 0.2 s, for a minute at
    most; counts the connections the player closed before that."""

    def __init__(self):
        self.left_by_peer = 0
        self.lock = threading.Lock()
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(8)
        self.server.settimeout(0.2)
        self.stopping = False
        self.url = "http://127.0.0.1:%d/live" % self.server.getsockname()[1]
        self.thread = threading.Thread(target=self.accept, daemon=True)
        self.thread.start()

    def accept(self):
        while not self.stopping:
            try:
                conn, _ = self.server.accept()
            except socket.timeout:
                continue
            threading.Thread(target=self.trickle, args=(conn,), daemon=True).start()

    def trickle(self, conn):
        head = b"ICY 200 OK\r\n" + b"x" * 1000
        with conn:
            conn.settimeout(0.2)
            try:
                conn.recv(4096)
            except OSError:
                pass
            end = time.monotonic() + 60
            for i in range(len(head)):
                if self.stopping or time.monotonic() > end:
                    return
                try:
                    conn.sendall(head[i:i + 1])
                    time.sleep(0.2)
                    readable, _, _ = select.select([conn], [], [], 0)
                    if readable and conn.recv(1, socket.MSG_PEEK) == b"":
                        raise ConnectionError
                except OSError:
                    with self.lock:
                        self.left_by_peer += 1
                    return

    def close(self):
        self.stopping = True
        self.thread.join(5)
        self.server.close()


# Opened on first use: a player that has not played anything yet maps none of them; a file
# played opens FFmpeg, the network libcurl.
FFMPEG = ("libavformat.so", "libavcodec.so", "libavutil.so")
CURL = ("libcurl.so",)
LAZY_LIBRARIES = FFMPEG + CURL


def mapped_libraries(pid, prefixes=LAZY_LIBRARIES):
    with open("/proc/%d/maps" % pid) as f:
        names = {os.path.basename(line.split()[-1]) for line in f if "/" in line}
    return sorted(n for n in names if n.startswith(prefixes))


class Playback(unittest.TestCase):
    def test_file_then_station(self):
        with tempfile.TemporaryDirectory() as folder:
            tone = make_tone(folder)
            station = LocalStation(tone)
            try:
                with driver.Stack(PROGRAM) as stack:
                    session = player_session(stack)
                    pid = stack.program_pid()
                    self.assertEqual(mapped_libraries(pid), [])

                    # A music file: tags shown, the position moves.
                    self.assertEqual(session.invoke("play_files", {"paths": [tone]}), {"ok": None})
                    first = wait_playing(session, "the file playing",
                                         lambda s: s.get("path") == tone)
                    self.assertIn("E2E Tone", first["source"] + first["title"])
                    self.assertFalse(first["live"])
                    driver.wait_for(lambda: snapshot(session)["seconds"] > first["seconds"] + 0.3,
                                    10, "the position moving")
                    queue = session.invoke("queue")["ok"]
                    self.assertEqual(len(queue), 1)
                    self.assertEqual(len(mapped_libraries(pid, FFMPEG)), len(FFMPEG),
                                     mapped_libraries(pid))
                    self.assertEqual(mapped_libraries(pid, CURL), [])

                    # A station: live, with the in-band title.
                    made = session.invoke("durav_manual", {"url": station.url, "name": "E2E Radio"})
                    self.assertIn("ok", made)
                    self.assertEqual(session.invoke("enqueue_stations",
                                                    {"stations": [made["ok"]]}), {"ok": None})
                    # The edit reaches the queue on the engine thread, after the answer.
                    driver.wait_for(lambda: len(session.invoke("queue")["ok"]) == 2, 10,
                                    "the station queued")
                    queue = session.invoke("queue")["ok"]
                    self.assertEqual(len(queue), 2)
                    radio = [t for t in queue if t["radio"]]
                    self.assertEqual(len(radio), 1)
                    session.invoke("queue_play", {"id": radio[0]["id"]})
                    live = wait_playing(session, "the station playing with its song title",
                                        lambda s: s.get("live") and
                                        s.get("title") == "Night Artist - Night Song")
                    self.assertEqual(live["stream"], station.url)
                    self.assertEqual(len(mapped_libraries(pid, CURL)), len(CURL),
                                     mapped_libraries(pid))

                    # The song the station announced lands in the heard list.
                    def heard():
                        answer = session.invoke("durav_heard", {"saved": False})
                        return [h for h in answer.get("ok", [])
                                if h["song"] == "Night Artist - Night Song"]
                    driver.wait_for(lambda: heard(), 20, "the song in the heard list")
                    self.assertEqual(heard()[0]["url"], station.url)

                    # A long queue reaches the page whole and in order, in parts.
                    many = [dict(made["ok"], name="Long %05d %s" % (i, "x" * 200))
                            for i in range(6000)]
                    self.assertEqual(session.invoke("enqueue_stations", {"stations": many}),
                                     {"ok": None})
                    long = session.call("POST", "/execute/async", {"script": LONG_QUEUE,
                                                                    "args": []})
                    self.assertEqual((long.get("rows"), long.get("ordered")), (6002, True), long)
                    self.assertGreater(long["parts"], 0)
                    self.assertEqual(session.invoke("queue_remove", {"ids": long["ids"]}),
                                     {"ok": None})

                    self.assertEqual(session.invoke("stop"), {"ok": None})
                    driver.wait_for(lambda: snapshot(session)["status"] == "stopped", 10,
                                    "stopped")
                    try:
                        session.call("DELETE", "/window", timeout=10)
                    except Exception:
                        pass
                    self.assertEqual(stack.exit_status(20), 0)

                    # The restored queue is not opened before something plays.
                    stack.reset_status()
                    session = driver.Session(stack)
                    driver.wait_for(lambda: session.script("return !!window.__dorv"), 20,
                                    "the bridge after the restart")
                    driver.wait_for(lambda: len(session.invoke("queue").get("ok", [])) == 2, 20,
                                    "the queue restored")
                    self.assertEqual(mapped_libraries(stack.program_pid()), [])
                    try:
                        session.call("DELETE", "/window", timeout=10)
                    except Exception:
                        pass
                    self.assertEqual(stack.exit_status(20), 0)
            finally:
                station.close()

    def test_variable_rate_file_without_a_length_header(self):
        with tempfile.TemporaryDirectory() as folder:
            music = os.path.join(folder, "music")
            os.makedirs(music)
            varying = make_varying(music)
            with driver.Stack(PROGRAM) as stack:
                session = player_session(stack)
                self.assertEqual(session.invoke("library_add", {"folders": [music]}),
                                 {"ok": None})

                def rows():
                    return session.invoke("library_tracks").get("ok", [])
                driver.wait_for(lambda: len(rows()) == 1, 30, "the file scanned")
                self.assertAlmostEqual(rows()[0]["duration"], 60, delta=0.5)

                self.assertEqual(session.invoke("play_files", {"paths": [varying]}),
                                 {"ok": None})
                first = wait_playing(session, "the file playing",
                                     lambda s: s.get("path") == varying)
                self.assertAlmostEqual(first["duration"], 60, delta=0.5)
                self.assertAlmostEqual(session.invoke("queue")["ok"][0]["duration"], 60,
                                       delta=0.5)
                # Past the guess: the seek lands where it was asked and the position moves on.
                self.assertEqual(session.invoke("seek", {"seconds": 30}), {"ok": None})
                landed = wait_playing(session, "the seek landing",
                                      lambda s: 29.5 <= s["seconds"] < 32)
                driver.wait_for(lambda: snapshot(session)["seconds"] > landed["seconds"] + 1, 10,
                                "the position moving past the seek")
                self.assertEqual(session.invoke("stop"), {"ok": None})

    def test_stream_changing_codec_ends_the_item(self):
        with tempfile.TemporaryDirectory() as folder:
            chained, tone = make_chained(folder), make_tone(folder)
            station = LocalStation(chained)
            try:
                with driver.Stack(PROGRAM) as stack:
                    session = player_session(stack)
                    # A file: its first link plays, then the item ends and the next one plays.
                    self.assertEqual(session.invoke("play_files", {"paths": [chained, tone]}),
                                     {"ok": None})
                    wait_playing(session, "the first link playing",
                                 lambda s: s.get("path") == chained)
                    moved_on = wait_playing(session, "the next entry",
                                            lambda s: s.get("path") == tone)
                    self.assertEqual(moved_on["error"], "chained.ogg: stream changed format")

                    # A station that had played reconnects and plays again.
                    made = session.invoke("durav_manual", {"url": station.url, "name": "Chain FM"})
                    self.assertIn("ok", made)
                    session.invoke("play_station", {"station": made["ok"]})
                    wait_playing(session, "the station playing", lambda s: s.get("live"))
                    line = "durav dropped (stream changed format); reconnecting, try 1"
                    driver.wait_for(lambda: line in stack.log_tail(100000), 30,
                                    "the reconnect after the change")
                    again = wait_playing(session, "the station after the reconnect",
                                         lambda s: s.get("live"))
                    driver.wait_for(lambda: snapshot(session)["seconds"] > again["seconds"] + 0.3,
                                    10, "the position moving after the reconnect")
                    self.assertEqual(session.invoke("stop"), {"ok": None})
            finally:
                station.close()

    def test_station_trickling_its_head_ends_at_the_start_deadline(self):
        station = TricklingStation()
        try:
            with driver.Stack(PROGRAM) as stack:
                session = player_session(stack)
                made = session.invoke("durav_manual", {"url": station.url, "name": "Slow Radio"})
                self.assertIn("ok", made)
                self.assertEqual(session.invoke("enqueue_stations", {"stations": [made["ok"]]}),
                                 {"ok": None})
                queue = session.invoke("queue")["ok"]
                session.invoke("queue_play", {"id": queue[0]["id"]})
                started = time.monotonic()
                last = {}

                def failed():
                    nonlocal last
                    last = snapshot(session)
                    return "did not start playing within 30 seconds" in (last.get("error") or "")
                try:
                    driver.wait_for(failed, 50, "the station's start time-out")
                except TimeoutError:
                    raise AssertionError("no start time-out; last snapshot: %r" % last)
                self.assertLess(time.monotonic() - started, 40, last)
                self.assertNotEqual(last["status"], "playing")
                # Both requests of the open (the normal one and the raw retry) were closed.
                driver.wait_for(lambda: station.left_by_peer >= 2, 5, "the connections closed")
        finally:
            station.close()


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: test_playback.py <program>")
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
