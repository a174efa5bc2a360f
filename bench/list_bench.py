#!/usr/bin/env python3
"""Playlist figures in the real webview: the time from a `queue` answer of 10,000 entries to its
rows on screen, and the frame times while scrolling that list, beside the same rows drawn as a
plain table in the same page, and against the 16.7 ms of a 60 Hz frame.

Usage: bench/list_bench.py [--smoke] <build-dir>
Needs Xvfb, WebKitWebDriver and ffmpeg.
"""
import os
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import driver  # noqa: E402

FRAME_60HZ = 1000 / 60

# The same rows as a plain table over the page: answer to the second frame after building it.
PLAIN_TABLE = r"""
const done = arguments[arguments.length - 1];
(async () => {
  const items = await window.__dorv.invoke('queue');
  const t0 = performance.now();
  const box = document.createElement('div');
  box.id = 'plain';
  box.style.cssText = 'position:fixed;inset:0;overflow:auto;background:#0c0c0c;z-index:99';
  const table = document.createElement('table');
  for (const [i, e] of items.entries()) {
    const tr = table.insertRow();
    tr.insertCell().textContent = (i + 1) + '. ' + (e.artist ? e.artist + ' - ' : '') + e.title;
    tr.insertCell().textContent = e.duration == null ? '' : String(Math.floor(e.duration));
  }
  box.append(table);
  document.body.append(box);
  requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - t0)));
})();
"""

# Frame deltas while scrolling an element ten rows per frame.
SCROLL = r"""
const [css, frames] = [arguments[0], arguments[1]];
const done = arguments[arguments.length - 1];
const box = document.querySelector(css);
box.scrollTop = 0;
const deltas = [];
let last = null;
const step = (t) => {
  if (last !== null) deltas.push(t - last);
  last = t;
  if (deltas.length >= frames) return done(deltas);
  box.scrollTop = (box.scrollTop + 220) % Math.max(1, box.scrollHeight - box.clientHeight);
  requestAnimationFrame(step);
};
requestAnimationFrame(step);
"""


def percentile(values, p):
    values = sorted(values)
    k = (len(values) - 1) * p
    lo, hi = int(k), min(int(k) + 1, len(values) - 1)
    return values[lo] + (values[hi] - values[lo]) * (k - lo)


def make_tone(folder):
    path = os.path.join(folder, "tone.mp3")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=440:d=1",
                    "-ac", "2", "-b:a", "64k", "-metadata", "title=Bench Tone", path],
                   check=True, timeout=60)
    return path


def ok(session, name, args=None):
    answer = session.invoke(name, args)
    if "error" in answer:
        raise RuntimeError("%s failed: %s" % (name, answer["error"]))
    return answer["ok"]


def drawn_after(session, change):
    """Makes a queue change and answers the page's time from the `queue` answer to its rows."""
    before = session.script("return window.__dorv.timing.queueDrawn || 0")
    ok(session, *change)
    driver.wait_for(lambda: session.script("return window.__dorv.timing.queueDrawn || 0") != before,
                    60, "the rows drawn")
    t = session.script("return window.__dorv.timing")
    return t["queueDrawn"] - t["queueAnswered"]


def settle_queue(session, quiet=1.5):
    """Waits until the track-details reader has stopped changing the queue."""
    import time
    seen, since = None, time.monotonic()
    deadline = since + 300
    while time.monotonic() < deadline:
        version = ok(session, "snapshot")["queueVersion"]
        if version != seen:
            seen, since = version, time.monotonic()
        elif time.monotonic() - since > quiet:
            return
        time.sleep(0.1)


def main():
    args = sys.argv[1:]
    smoke = "--smoke" in args
    args = [a for a in args if a != "--smoke"]
    build = args[0] if args else "build"
    program = os.path.abspath(os.path.join(build, "varno-durav"))
    count, repeats, frames = (500, 2, 20) if smoke else (10000, 10, 300)
    with tempfile.TemporaryDirectory(prefix="vd-bench-") as tmp, driver.Stack(program) as stack:
        tone = make_tone(tmp)
        session = driver.Session(stack)
        driver.wait_for(lambda: session.script("return !!window.__dorv"), 30, "the bridge")
        ok(session, "queue_add", {"paths": [tone] * count, "at": None})
        url = session.call("GET", "/url").split("#")[0]
        session.call("POST", "/url", {"url": url + "#playlist"})
        session.script("location.reload()")
        driver.wait_for(lambda: session.script(
            "return !!window.__dorv && document.querySelectorAll('[role=option]').length > 0"),
            60, "the playlist")
        settle_queue(session)
        ours = [drawn_after(session, ("queue_sort", {"by": "reverse"})) for _ in range(repeats)]
        ours_frames = session.call("POST", "/execute/async",
                                   {"script": SCROLL, "args": ["[role=listbox]", frames]},
                                   timeout=300)
        plain = [session.call("POST", "/execute/async", {"script": PLAIN_TABLE, "args": []},
                              timeout=300)]
        plain_frames = session.call("POST", "/execute/async",
                                    {"script": SCROLL, "args": ["#plain", frames]}, timeout=300)
        for _ in range(repeats - 1):
            session.script("document.getElementById('plain').remove()")
            plain.append(session.call("POST", "/execute/async",
                                      {"script": PLAIN_TABLE, "args": []}, timeout=300))

    def line(figure, a, b):
        print("%-44s list %8.1f ms   plain table %8.1f ms   ratio %.2f   60 Hz frame %.1f ms" %
              (figure, a, b, a / b if b > 0 else float("inf"), FRAME_60HZ))

    print("%d entries, %d draws, %d scrolled frames (ten rows a frame)" % (count, repeats, frames))
    line("queue answer to rows drawn (median)", statistics.median(ours), statistics.median(plain))
    line("frame while scrolling, median", statistics.median(ours_frames),
         statistics.median(plain_frames))
    line("frame while scrolling, p99", percentile(ours_frames, 0.99),
         percentile(plain_frames, 0.99))


if __name__ == "__main__":
    main()
