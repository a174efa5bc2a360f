#!/usr/bin/env python3
"""End to end: SIGTERM ends the program in order, and hostile files play in bounded memory.

Usage: test_hostile.py <path to varno-durav>
"""
import os
import signal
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
