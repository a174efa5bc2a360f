#!/usr/bin/env python3
"""End to end: SIGTERM ends the program in order, hostile files play in bounded memory, and
hostile lists queue only their songs without holding up the windows.

Usage: test_hostile.py <path to varno-durav>
"""
import os
import signal
import sqlite3
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver  # noqa: E402
import hostile_files  # noqa: E402

PROGRAM = None


def snapshot(session):
    answer = session.invoke("snapshot")
    if "error" in answer:
        raise AssertionError(answer["error"])
    return answer["ok"]


def end_session(session):
    """Ends the driver's session of a program that is gone, so another one can start."""
    try:
        session.call("DELETE", "", timeout=10)
    except Exception:
        pass


def started(stack):
    session = driver.Session(stack)
    driver.wait_for(lambda: session.script("return !!window.__dorv"), 20, "the bridge")
    return session


def restarted(stack, session):
    """Ends the program with SIGTERM (which saves the queue) and starts it on the same data."""
    os.kill(stack.program_pid(), signal.SIGTERM)
    if stack.exit_status(30) != 0:
        raise AssertionError("the program did not exit with 0")
    end_session(session)
    stack.reset_status()
    return started(stack)


def longest_wait(session, done, settle=5.0, timeout=120):
    """Asks for the engine's snapshot over and over until done() holds and `settle` seconds more
    have passed; answers the longest wait for one answer, in seconds."""
    longest, since = 0.0, None
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        asked = time.monotonic()
        snapshot(session)
        longest = max(longest, time.monotonic() - asked)
        if since is None and done():
            since = time.monotonic()
        if since is not None and time.monotonic() - since > settle:
            return longest
        time.sleep(0.05)
    raise AssertionError("timed out; the longest wait for a snapshot was %.1f s" % longest)


def locations(session):
    return [t["location"] for t in session.invoke("queue")["ok"]]


def program_output(stack):
    with open(stack.log, "rb") as f:
        return f.read().decode(errors="replace")


HUGE_PATH = "/" + "x" * 19_000_001 + ".mp3"  # a 19,000,006-byte line: the list stays under 20 MB


def two_songs(folder):
    return [hostile_files.plain_mp3(folder, seconds=2, name=n + ".mp3") for n in ("one", "two")]


class HostileLists(unittest.TestCase):
    def test_a_19_mb_line_holds_up_neither_its_start_nor_the_next(self):
        with tempfile.TemporaryDirectory() as folder:
            songs = two_songs(folder)
            huge = os.path.join(folder, "huge.m3u")
            with open(huge, "w") as f:
                f.write(songs[0] + "\n" + HUGE_PATH + "\n" + songs[1] + "\n")
            with driver.Stack(PROGRAM) as stack:
                session = started(stack)
                session.script(
                    "window.__vdAdded = null; window.__dorv.invoke('queue_add', {paths: "
                    "[arguments[0]]}).then(() => { window.__vdAdded = 'ok'; },"
                    " (e) => { window.__vdAdded = String(e); });", huge)
                added = lambda: driver.page_script(session, "return window.__vdAdded")
                waits = [longest_wait(session, lambda: added() and
                                      snapshot(session).get("count") == 2)]
                self.assertEqual(added(), "ok")
                self.assertEqual(locations(session), songs)
                self.assertIn(huge + " line 2: entry skipped: the path is longer than 4096 bytes",
                              program_output(stack))

                session = restarted(stack, session)
                waits.append(longest_wait(session, lambda: snapshot(session).get("count") >= 2))
                self.assertEqual(locations(session), songs)
                print("longest snapshot waits at the two starts: %s s"
                      % ", ".join("%.3f" % w for w in waits), file=sys.stderr)
                for wait in waits:
                    self.assertLess(wait, 1.0)
                os.kill(stack.program_pid(), signal.SIGTERM)
                self.assertEqual(stack.exit_status(30), 0)

    def test_a_saved_queue_holding_such_a_line_drops_it(self):
        with tempfile.TemporaryDirectory() as folder:
            songs = two_songs(folder)
            with driver.Stack(PROGRAM) as stack:
                session = started(stack)
                self.assertEqual(session.invoke("queue_add", {"paths": songs}), {"ok": None})
                driver.wait_for(lambda: snapshot(session).get("count") == 2, 20, "two entries")
                os.kill(stack.program_pid(), signal.SIGTERM)
                self.assertEqual(stack.exit_status(30), 0)
                end_session(session)

                # The line added to the saved queue as a build without the limit stored it: its
                # path, and the title taken from its name.
                database = os.path.join(stack.data_home, "dOrv", "dorv.db")
                with sqlite3.connect(database) as db:
                    (queue,) = db.execute("SELECT id FROM playlists WHERE kind = 'queue'").fetchone()
                    db.execute("INSERT INTO playlist_items VALUES (?, 2, 'track', ?, ?, '', NULL)",
                               (queue, HUGE_PATH, HUGE_PATH[1:-4]))
                db.close()
                stack.reset_status()
                session = started(stack)
                wait = longest_wait(session, lambda: snapshot(session).get("count") >= 2)
                print("longest snapshot wait at the start: %.3f s" % wait, file=sys.stderr)
                self.assertEqual(locations(session), songs)
                self.assertIn("saved queue position 3: entry skipped: the path is longer than "
                              "4096 bytes", program_output(stack))
                self.assertLess(wait, 1.0)
                os.kill(stack.program_pid(), signal.SIGTERM)
                self.assertEqual(stack.exit_status(30), 0)
                with sqlite3.connect(database) as db:
                    refs = [r for (r,) in db.execute(
                        "SELECT ref FROM playlist_items WHERE playlist_id = ? ORDER BY position",
                        (queue,))]
                db.close()
                self.assertEqual(refs, songs)

    def test_lists_naming_themselves_queue_only_their_songs(self):
        with tempfile.TemporaryDirectory() as folder:
            songs = [hostile_files.plain_mp3(folder, seconds=2, name=n + ".mp3")
                     for n in ("one", "two", "three")]
            lists = {"self.m3u": [songs[0], "self.m3u"],
                     "a.m3u": [songs[1], "b.m3u"], "b.m3u": [songs[2], "a.m3u"]}
            for name, lines in lists.items():
                with open(os.path.join(folder, name), "w") as f:
                    f.write("\n".join(lines) + "\n")
            with driver.Stack(PROGRAM) as stack:
                session = started(stack)
                self.assertEqual(session.invoke(
                    "queue_add", {"paths": [os.path.join(folder, "self.m3u")]}), {"ok": None})
                self.assertEqual(session.invoke(
                    "list_enqueue", {"list": os.path.join(folder, "a.m3u")}), {"ok": None})
                # Both commands sent their entries before answering: the queue holds them all.
                driver.wait_for(lambda: len(locations(session)) >= 3, 20, "three entries")
                self.assertEqual(locations(session), songs)
                output = program_output(stack)
                for name in ("self.m3u", "b.m3u"):
                    self.assertIn(os.path.join(folder, name) + " line 2: entry skipped: the list "
                                  "is already being read", output)
                os.kill(stack.program_pid(), signal.SIGTERM)
                self.assertEqual(stack.exit_status(10), 0)


class Hostile(unittest.TestCase):
    def test_sigterm_saves_the_queue_and_exits_0(self):
        with tempfile.TemporaryDirectory() as folder:
            tone = hostile_files.plain_mp3(folder, seconds=20, name="Signal - Tone.mp3")
            with driver.Stack(PROGRAM) as stack:
                session = started(stack)
                self.assertEqual(session.invoke("play_files", {"paths": [tone]}), {"ok": None})
                driver.wait_for(lambda: snapshot(session).get("status") == "playing", 30,
                                "the tone playing")
                # At once, before the queue's own delayed save: only the shut-down saves it.
                pid = stack.program_pid()
                os.kill(pid, signal.SIGTERM)
                sent = time.monotonic()
                self.assertEqual(stack.exit_status(10), 0)
                self.assertLess(time.monotonic() - sent, 2.5)  # 2 s, and the launcher's polling
                end_session(session)

                stack.reset_status()
                again = started(stack)
                driver.wait_for(lambda: snapshot(again).get("count") == 1, 20, "the saved queue")
                queue = again.invoke("queue")["ok"]
                self.assertEqual([t["location"] for t in queue], [tone])
                os.kill(stack.program_pid(), signal.SIGINT)
                self.assertEqual(stack.exit_status(10), 0)

    def test_no_frame_holds_an_app_page_and_the_bridge_hears_only_its_document(self):
        with driver.Stack(PROGRAM) as stack:
            session = started(stack)
            session.script("const f = document.createElement('iframe'); f.id = 'probe';"
                           "f.src = location.origin + '/index.html';"
                           "document.body.appendChild(f);")
            time.sleep(2)
            framed = session.script(
                "const w = document.getElementById('probe').contentWindow;"
                "return [w.location.href, !!w.__dorv, w.document.body.innerHTML.length];")
            self.assertEqual(framed, ["about:blank", False, 0])

            # A call dispatched on a node and bubbling up to the document goes unanswered.
            ask = ("const [target, id, done] = arguments;"
                   "const on = (e) => { if (JSON.parse(e.detail).id === id) done('answered'); };"
                   "document.addEventListener('dorv:reply', on);"
                   "setTimeout(() => done('silent'), 1500);"
                   "const node = target === 'document' ? document : document.body;"
                   "node.dispatchEvent(new CustomEvent('dorv:invoke', {bubbles: true, detail:"
                   " JSON.stringify({id, name: 'get_setting', args: {key: 'x'}})}));")
            run = lambda target, id: session.call(
                "POST", "/execute/async", {"script": ask, "args": [target, id]})
            self.assertEqual(run("body", 900001), "silent")
            self.assertEqual(run("document", 900002), "answered")
            os.kill(stack.program_pid(), signal.SIGTERM)
            self.assertEqual(stack.exit_status(10), 0)

    def test_hostile_files_play_in_bounded_memory(self):
        with tempfile.TemporaryDirectory() as folder:
            files = hostile_files.all_hostile(folder)
            with driver.Stack(PROGRAM) as stack:
                session = started(stack)
                pid = stack.program_pid()
                time.sleep(2)
                if not hostile_files.reset_peak(pid):
                    self.skipTest("the peak memory of a process cannot be reset here")
                idle = hostile_files.status_kb(pid, "VmRSS")
                for path in files:
                    self.assertEqual(session.invoke("play_files", {"paths": [path]}),
                                     {"ok": None})
                    time.sleep(3)  # tags read twice, the decoder opened, the cover looked at
                    grown = (hostile_files.status_kb(pid, "VmHWM") - idle) / 1024
                    print("%s: peak %.0f MB above idle" % (os.path.basename(path), grown),
                          file=sys.stderr)
                    self.assertLess(grown, 100, os.path.basename(path))
                self.assertIn("status", snapshot(session))  # still answering
                os.kill(pid, signal.SIGTERM)
                self.assertEqual(stack.exit_status(10), 0)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: test_hostile.py <program>")
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
