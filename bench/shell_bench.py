#!/usr/bin/env python3
"""Shell figures: the round trip of a synchronous command from the page (median and 99th
percentile) and the time from process start to the main page's first answered command, each
beside the same figures of a plain WebKitGTK page (bench/peer/plain_webview.c) in the same run.

Usage: bench/shell_bench.py [--smoke] <build-dir>
Needs Xvfb, WebKitWebDriver, a C compiler and pkg-config (webkit2gtk-4.1).
"""
import os
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import driver  # noqa: E402

ROUND_TRIPS = r"""
const [count, name, peer, batch] = [arguments[0], arguments[1], arguments[2], arguments[3]];
const done = arguments[arguments.length - 1];
const call = peer ? () => window.__call() : () => window.__dorv.invoke(name, {key: 'volume'});
(async () => {
  const times = [];
  // The page clock ticks in whole milliseconds: time batches of sequential calls.
  for (let i = 0; i < count; i++) {
    const t = performance.now();
    for (let k = 0; k < batch; k++) {
      try { await call(); } catch (_) {}
    }
    times.push((performance.now() - t) / batch);
  }
  done(times);
})();
"""


BATCH = 20


def percentile(values, p):
    values = sorted(values)
    k = (len(values) - 1) * p
    lo, hi = int(k), min(int(k) + 1, len(values) - 1)
    return values[lo] + (values[hi] - values[lo]) * (k - lo)


def build_peer(folder):
    out = os.path.join(folder, "plain_webview")
    flags = subprocess.check_output(["pkg-config", "--cflags", "--libs", "webkit2gtk-4.1"], text=True)
    subprocess.check_call(["cc", "-O2", os.path.join(ROOT, "bench", "peer", "plain_webview.c"),
                           "-o", out] + flags.split())
    return out


def pick_command(session):
    for name in ("get_setting", "pending_link"):
        answer = session.invoke(name, {"key": "volume"})
        if answer.get("error") != "Command %s not found" % name:
            return name
    return "pending_link"  # still a full trip through bridge, dispatcher and answer


def run_once(stack, program, peer, calls, command=None):
    stack.reset_status()
    session = driver.Session(stack, ["--vd-program=" + program, "--automation"])
    timing_js = "return window.__timing" if peer else \
        "return window.__dorv ? window.__dorv.timing : null"
    timing = driver.wait_for(
        lambda: (lambda t: t if t and t.get("answered") else None)(session.script(timing_js)),
        30, "the first command")
    startup_ms = timing["answered"] - stack.start_time() * 1000
    if not peer and command is None:
        command = pick_command(session)
    times = session.call("POST", "/execute/async",
                         {"script": ROUND_TRIPS, "args": [calls, command or "", peer, BATCH]}, timeout=300)
    try:
        session.call("DELETE", "/window", timeout=10)
    except Exception:
        pass
    stack.exit_status(20)
    return startup_ms, times, command


def main():
    args = sys.argv[1:]
    smoke = "--smoke" in args
    args = [a for a in args if a != "--smoke"]
    build = args[0] if args else "build"
    program = os.path.abspath(os.path.join(build, "varno-durav"))
    starts, calls = (1, 20) if smoke else (5, 300)
    with tempfile.TemporaryDirectory(prefix="vd-bench-") as tmp:
        peer = build_peer(tmp)
        results = {}
        with driver.Stack(program) as stack:
            command = None
            for _ in range(starts):
                for name, path, is_peer in (("shell", program, False), ("plain", peer, True)):
                    startup, times, used = run_once(stack, path, is_peer, calls, command)
                    if not is_peer:
                        command = used
                    r = results.setdefault(name, {"start": [], "trip": []})
                    r["start"].append(startup)
                    r["trip"].extend(times[len(times) // 10:])  # the first tenth warms up
    shell, plain = results["shell"], results["plain"]

    def line(figure, ours, theirs, unit):
        ratio = ours / theirs if theirs > 0 else float("inf")
        print("%-40s shell %9.1f %s   plain webview %9.1f %s   ratio %.2f" %
              (figure, ours, unit, theirs, unit, ratio))

    print("round trips timed in batches of %d sequential calls; figures per call" % BATCH)
    line("round trip %s median" % command, statistics.median(shell["trip"]) * 1000,
         statistics.median(plain["trip"]) * 1000, "us")
    line("round trip %s p99" % command, percentile(shell["trip"], 0.99) * 1000,
         percentile(plain["trip"], 0.99) * 1000, "us")
    line("start to first command (median of %d)" % starts, statistics.median(shell["start"]),
         statistics.median(plain["start"]), "ms")


if __name__ == "__main__":
    main()
