#!/usr/bin/env python3
"""End to end: a live AAC mount of a real Icecast server starts every time it is played.

Icecast (Debian's icecast2) runs on 127.0.0.1 with a configuration written here; ffmpeg feeds
it a tone as ADTS AAC in real time. Icecast hands each new listener a burst of the recent
stream that begins wherever the source's writes fell, so most starts begin inside a frame.
The station is played 40 times in a row through `durav_manual` and `play_station`; every try
must reach "playing" and put the tone into SDL's disk output.

Usage: test_icecast.py <path to varno-durav>
"""
import array
import os
import random
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver  # noqa: E402
from test_playback import player_session, snapshot  # noqa: E402

PROGRAM = None
TRIES = 40
MOUNT = "/live.aac"
PASSWORD = "source-secret"


def icecast_config(folder, port):
    # Icecast refuses to start as root unless it is told whom to become; it then drops to that
    # user after binding, so everything it touches later must be readable by nobody.
    owner = ("<changeowner><user>nobody</user><group>nogroup</group></changeowner>"
             if os.geteuid() == 0 else "")
    return """<icecast>
  <location>test</location><admin>test@127.0.0.1</admin>
  <limits><clients>20</clients><sources>2</sources><burst-on-connect>1</burst-on-connect>
    <burst-size>65536</burst-size><source-timeout>10</source-timeout></limits>
  <authentication><source-password>%s</source-password><admin-user>admin</admin-user>
    <admin-password>%s</admin-password></authentication>
  <hostname>127.0.0.1</hostname>
  <listen-socket><port>%d</port><bind-address>127.0.0.1</bind-address></listen-socket>
  <fileserve>0</fileserve>
  <paths><basedir>%s</basedir><logdir>%s</logdir><webroot>/usr/share/icecast2/web</webroot>
    <adminroot>/usr/share/icecast2/admin</adminroot></paths>
  <logging><accesslog>-</accesslog><errorlog>-</errorlog><loglevel>2</loglevel></logging>
  <security><chroot>0</chroot>%s</security>
</icecast>
""" % (PASSWORD, PASSWORD, port, folder, folder, owner)


def mount_answers(url):
    """True once the mount sends audio bytes."""
    host, port = "127.0.0.1", int(url.split(":")[2].split("/")[0])
    try:
        with socket.create_connection((host, port), timeout=2) as s:
            s.sendall(("GET %s HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n" % MOUNT).encode())
            data = b""
            while len(data) < 4096:
                chunk = s.recv(4096)
                if not chunk:
                    break
                data += chunk
            return data.startswith(b"HTTP/1.0 200") and b"\r\n\r\n" in data and \
                len(data.split(b"\r\n\r\n", 1)[1]) > 0
    except OSError:
        return False


class LiveMount:
    """icecast2 on a free port of 127.0.0.1, fed by ffmpeg with an endless AAC tone."""

    def __init__(self, folder):
        self.port = driver.free_port()
        os.chmod(folder, 0o755)
        config = os.path.join(folder, "icecast.xml")
        with open(config, "w") as f:
            f.write(icecast_config(folder, self.port))
        os.chmod(config, 0o644)
        self.log = open(os.path.join(folder, "icecast.log"), "wb")
        self.server = subprocess.Popen(["icecast2", "-c", config], stdout=self.log,
                                       stderr=subprocess.STDOUT, start_new_session=True)
        self.source = None
        self.url = "http://127.0.0.1:%d%s" % (self.port, MOUNT)
        driver.wait_for(self.listening, 20, "icecast2 listening")
        self.source = subprocess.Popen(
            ["ffmpeg", "-nostdin", "-v", "error", "-re", "-f", "lavfi", "-i",
             "sine=f=440:r=44100", "-ac", "2", "-c:a", "aac", "-b:a", "128k", "-f", "adts",
             "-content_type", "audio/aac",
             "icecast://source:%s@127.0.0.1:%d%s" % (PASSWORD, self.port, MOUNT)],
            stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)
        driver.wait_for(lambda: mount_answers(self.url), 30, "the mount on air")

    def listening(self):
        if self.server.poll() is not None:
            raise RuntimeError("icecast2 ended: " + self.log_text())
        try:
            socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
            return True
        except OSError:
            return False

    def log_text(self):
        self.log.flush()
        with open(self.log.name, "rb") as f:
            return f.read()[-3000:].decode(errors="replace")

    def close(self):
        driver.stop_process(self.source)
        driver.stop_process(self.server)
        self.log.close()


def tone_heard(path, offset):
    """True when the output after byte `offset` holds the tone (not only silence)."""
    with open(path, "rb") as f:
        f.seek(offset)
        data = f.read()
    samples = array.array("f")
    samples.frombytes(data[:len(data) - len(data) % 4])
    if sys.byteorder != "little":
        samples.byteswap()
    return sum(1 for v in samples if abs(v) > 0.01) > 4410


def play_once(session, station, written):
    """Plays the station from a stop: None when the tone is heard, else what was seen."""
    session.invoke("stop")
    driver.wait_for(lambda: snapshot(session)["status"] == "stopped", 20, "stopped")
    offset = os.path.getsize(written)
    outcome = {}

    def settled():
        s = snapshot(session)
        outcome.update(s)
        if s["status"] in ("stopped", "error"):
            return "ended"
        if s["status"] == "playing" and tone_heard(written, offset):
            return "heard"
        return None

    session.invoke("play_station", {"station": station})
    try:
        result = driver.wait_for(settled, 40, "the station playing")
    except TimeoutError:
        result = "timed out"
    return None if result == "heard" else "%s: %r" % (result, {
        k: outcome.get(k) for k in ("status", "error", "notice", "seconds")})


class IcecastMount(unittest.TestCase):
    def test_aac_mount_starts_every_time(self):
        random.seed(34)
        with tempfile.TemporaryDirectory() as folder:
            mount = LiveMount(folder)
            try:
                written = os.path.join(folder, "output.raw")
                env = {"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": written}
                with driver.Stack(PROGRAM, env=env) as stack:
                    session = player_session(stack)
                    made = session.invoke("durav_manual", {"url": mount.url, "name": "Live AAC"})
                    self.assertIn("ok", made)
                    failures = []
                    for attempt in range(TRIES):
                        # Joins at a different point of the live stream each time.
                        time.sleep(random.uniform(0, 0.5))
                        failed = play_once(session, made["ok"], written)
                        if failed:
                            failures.append("try %d: %s" % (attempt + 1, failed))
                        print("try %d: %s" % (attempt + 1, failed or "played"), file=sys.stderr)
                    print("%d of %d starts played" % (TRIES - len(failures), TRIES),
                          file=sys.stderr)
                    self.assertEqual(failures, [], "\n".join(failures))
                    self.assertNotIn("error -", stack.log_tail(200000))
                    session.invoke("stop")
                    try:
                        session.call("DELETE", "/window", timeout=10)
                    except Exception:
                        pass
                    self.assertEqual(stack.exit_status(20), 0)
            finally:
                mount.close()


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: test_icecast.py <program>")
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
