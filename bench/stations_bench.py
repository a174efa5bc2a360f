#!/usr/bin/env python3
"""Stations figure in the real webview: the time from a search answer of 200 stations (the most
a search keeps) to its rows on screen, beside the same stations drawn as a plain table in the
same page.

Usage: bench/stations_bench.py [--smoke] <build-dir>
Needs Xvfb, WebKitWebDriver and openssl; the directory is the tests' local HTTPS fake.
"""
import os
import statistics
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import driver  # noqa: E402
from test_stations import FakeDirectory, station  # noqa: E402

# The same stations as a plain table over the page: answer to the second frame after building it.
PLAIN_TABLE = r"""
const done = arguments[arguments.length - 1];
(async () => {
  const items = await window.__dorv.invoke('durav_stations',
    {by: 'filter', value: JSON.stringify({name: 'plain'}), offset: 0});
  const t0 = performance.now();
  document.getElementById('plain')?.remove();
  const box = document.createElement('div');
  box.id = 'plain';
  box.style.cssText = 'position:fixed;inset:0;overflow:auto;background:#141414;z-index:99';
  const table = document.createElement('table');
  for (const s of items) {
    const tr = table.insertRow();
    tr.insertCell().textContent = s.name;
    tr.insertCell().textContent = s.country;
    tr.insertCell().textContent = s.codec + ' ' + s.bitrate + 'k';
    tr.insertCell().textContent = s.tags;
  }
  box.append(table);
  document.body.append(box);
  requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - t0)));
})();
"""


def drawn_after(session, text):
    """Searches `text` and answers the page's time from the search answer to its rows."""
    before = session.script("return window.__dorv.timing.stationsDrawn || 0")
    session.script("const f = document.querySelector('input[type=search]');"
                   "f.value = arguments[0]; f.dispatchEvent(new Event('input', {bubbles: true}));"
                   "f.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}));", text)
    driver.wait_for(lambda: session.script("return window.__dorv.timing.stationsDrawn || 0")
                    != before, 60, "the rows drawn")
    t = session.script("return window.__dorv.timing")
    return t["stationsDrawn"] - t["stationsAnswered"]


def main():
    args = sys.argv[1:]
    smoke = "--smoke" in args
    args = [a for a in args if a != "--smoke"]
    build = args[0] if args else "build"
    program = os.path.abspath(os.path.join(build, "varno-durav"))
    repeats = 2 if smoke else 20
    with tempfile.TemporaryDirectory(prefix="vd-bench-") as tmp:
        directory = FakeDirectory(os.path.join(tmp, "directory"))
        try:
            directory.answer("/json/stations/search", [
                station("9f3c4c1e-2222-4a7e-9d7a-%012d" % i, "Bench Station %d" % i,
                        "http://127.0.0.1:9/%d" % i, 1000 - i, "Germany", "DE",
                        "jazz,night,lounge,bar,club") for i in range(200)])
            with driver.Stack(program) as stack:
                session = driver.Session(
                    stack, args=("--automation", "--test-directory=" + directory.config))
                driver.wait_for(lambda: session.script("return !!window.__dorv"), 30, "the bridge")
                url = session.call("GET", "/url").split("#")[0]
                session.call("POST", "/url", {"url": url + "#durav"})
                session.script("location.reload()")
                driver.wait_for(lambda: session.script(
                    "return !!window.__dorv && !!document.querySelector('input[type=search]')"),
                    60, "the stations view")
                ours = [drawn_after(session, "bench %d" % i) for i in range(repeats)]
                plain = [session.call("POST", "/execute/async",
                                      {"script": PLAIN_TABLE, "args": []}, timeout=120)
                         for _ in range(repeats)]
        finally:
            directory.close()
    a, b = statistics.median(ours), statistics.median(plain)
    print("%d searches of 200 stations" % repeats)
    print("%-44s view %8.1f ms   plain table %8.1f ms   ratio %.2f" %
          ("search answer to rows drawn (median)", a, b, a / b if b > 0 else float("inf")))


if __name__ == "__main__":
    main()
