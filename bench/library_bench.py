#!/usr/bin/env python3
"""Library view figures in the real webview, for 50,000 generated tracks: the view's sort, search
index, filter and grouping beside the same operations done plainly in the same page
(Array.prototype.sort with an Intl.Collator, a Map of lower-cased texts), and the time from a set
of tracks to the view's rows on screen beside a plain table of the same rows.

Usage: bench/library_bench.py [--smoke] <build-dir>
Needs Xvfb and WebKitWebDriver.
"""
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import driver  # noqa: E402

FIGURES = r"""
const [count, repeats] = [arguments[0], arguments[1]];
const done = arguments[arguments.length - 1];
const lib = window.__dorv.libraryData;
const words = ['Blue', 'élan', 'river', 'Night', 'Ömer', 'zeal', 'Échos', 'Amber', 'dawn', 'Kite'];
const pick = (i, k) => words[(i * 7919 + k * 104729) % words.length];
const tracks = [];
for (let i = 0; i < count; i++)
  tracks.push({ id: i + 1, path: '/m/' + i + '.mp3', title: pick(i, 1) + ' ' + pick(i, 2) + ' ' + (i % 97),
    artist: 'Artist ' + (i % 900) + ' ' + pick(i, 3), albumArtist: i % 5 ? '' : 'Various',
    album: pick(i, 4) + ' ' + (i % 400), genre: pick(i, 5), track: i % 14 || null, disc: null,
    year: i % 11 ? 1960 + (i % 60) : null, duration: 100 + (i % 300), art: null });
const coll = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });
const median = (f) => {
  const times = [];
  for (let r = 0; r < repeats; r++) { const t0 = performance.now(); f(); times.push(performance.now() - t0); }
  times.sort((a, b) => a - b);
  return times[Math.floor(times.length / 2)];
};
const out = {};
out.sort = [median(() => lib.sortTracks(tracks, 'artist', false)),
            median(() => [...tracks].sort((a, b) => coll.compare(a.artist, b.artist)))];
out.index = [median(() => lib.buildSearchIndex(tracks)),
             median(() => new Map(tracks.map((t) => [t.id, (t.title + '\n' + t.artist + '\n' + t.albumArtist + '\n' + t.album).toLowerCase()])))];
const index = lib.buildSearchIndex(tracks);
const plainIndex = new Map(tracks.map((t) => [t.id, (t.title + '\n' + t.artist + '\n' + t.album).toLowerCase()]));
out.filter = [median(() => lib.filterTracks(tracks, index, 'river 4', null)),
              median(() => tracks.filter((t) => { const s = plainIndex.get(t.id); return s.includes('river') && s.includes('4'); }))];
out.group = [median(() => lib.groupTracks(tracks, 'album')),
             median(() => { const m = new Map(); for (const t of tracks) m.set(t.album.toLowerCase(), (m.get(t.album.toLowerCase()) || 0) + 1);
                            return [...m.keys()].sort(coll.compare); })];
(async () => {
  const paint = [];
  for (let r = 0; r < Math.min(repeats, 3); r++) {
    await lib.paint([]);
    paint.push(await lib.paint(tracks.map((t) => ({ ...t }))));
  }
  paint.sort((a, b) => a - b);
  const t0 = performance.now();
  const box = document.createElement('div');
  box.style.cssText = 'position:fixed;inset:0;overflow:auto;background:#0c0c0c;z-index:99';
  const table = document.createElement('table');
  for (const t of tracks) {
    const tr = table.insertRow();
    for (const v of [t.title, t.artist, t.album, t.track, t.year, t.genre, t.duration])
      tr.insertCell().textContent = v == null ? '' : String(v);
  }
  box.append(table);
  document.body.append(box);
  requestAnimationFrame(() => requestAnimationFrame(() => {
    out.paint = [paint[Math.floor(paint.length / 2)], performance.now() - t0];
    box.remove();
    done(out);
  }));
})();
"""


def main():
    args = sys.argv[1:]
    smoke = "--smoke" in args
    args = [a for a in args if a != "--smoke"]
    build = args[0] if args else "build"
    program = os.path.abspath(os.path.join(build, "varno-durav"))
    count, repeats = (2000, 2) if smoke else (50000, 7)
    with driver.Stack(program) as stack:
        session = driver.Session(stack)
        driver.wait_for(lambda: session.script("return !!window.__dorv"), 30, "the bridge")
        url = session.call("GET", "/url").split("#")[0]
        session.call("POST", "/url", {"url": url + "#library"})
        session.script("location.reload()")
        driver.wait_for(lambda: session.script(
            "return !!(window.__dorv && window.__dorv.libraryData)"), 60, "the library view")
        figures = session.call("POST", "/execute/async",
                               {"script": FIGURES, "args": [count, repeats]}, timeout=600)
    print("%d tracks, median of %d runs (first paint: of %d)" % (count, repeats, min(repeats, 3)))
    names = {"sort": "sort by artist (all tie rules)", "index": "search index",
             "filter": "filter by two words", "group": "group by album",
             "paint": "tracks to rows drawn"}
    for key in ("sort", "index", "filter", "group", "paint"):
        ours, plain = figures[key]
        print("%-34s view %9.1f ms   plain %9.1f ms   ratio %.2f" %
              (names[key], ours, plain, ours / plain if plain > 0 else float("inf")))


if __name__ == "__main__":
    main()
