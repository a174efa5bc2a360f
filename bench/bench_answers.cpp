// The library_tracks answer text for 100,000 tracks, in its parts: the rows read from the
// database and written as JSON text, against a plain SQLite loop reading the same columns (the
// floor for the query), and the writer alone over rows already in memory.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "library/db.h"
#include "library/tracks_db.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace vd::library;

// Fills a library database once with made-up tracks, then times three ways of going through them.
// Whichever benchmark runs first builds the shared fixture, a temporary folder with the database
// and a copy of its visible rows in memory, and the later ones reuse it. Two benchmarks open their
// own read-only connection to that database and the third walks the rows in memory.
constexpr int TRACKS = 100'000;
const char* const WORDS[] = {"Blue",  "élan", "river", "Night", "Ömer", "zeal", "Échos",
                             "Amber", "dawn", "Kite",  "\"q\"", "b\\s", "東京", "Sigur Rós"};

struct Tracks {
  vd::test::TempDir dir;
  fs::path db_path;
  std::vector<LibraryTrack> rows;

  Tracks() {
    fs::create_directories(dir / "data");
    db_path = library_db_path(dir / "data");
    // The index depends on i and k alone, so each run gets the same library. For i = 0 and k = 1
    // it is 104729 % 14 = 9, "Kite". The largest product, 99,999 * 7919, is about 792 million and
    // fits an int; a TRACKS above about 271,000 would overflow it.
    auto word = [](int i, int k) { return std::string(WORDS[(i * 7919 + k * 104729) % 14]); };
    std::vector<ScannedTrack> scanned(TRACKS);
    for (int i = 0; i < TRACKS; ++i) {
      auto& t = scanned[i];
      t.artist = "Artist " + std::to_string(i % 900) + " " + word(i, 3);
      t.album = word(i, 4) + " " + std::to_string(i % 400);
      t.title = word(i, 1) + " " + word(i, 2) + " " + std::to_string(i % 97);
      // The counters 900, 400 and 97 come round together only after 349,200 tracks, so these
      // 100,000 paths all differ.
      t.path = "/music/" + t.artist + "/" + t.album + "/" + std::to_string(i % 14 + 1) + " - " +
               t.title + ".flac";
      t.album_artist = i % 5 == 0 ? "Various" : "";
      t.genre = word(i, 5);
      // A zero remainder leaves the field unset, so the rows mix present and missing values.
      if (i % 14) t.track = i % 14;
      if (i % 3) t.disc = 1;
      if (i % 11) t.year = 1960 + i % 60;
      t.duration = 100 + (i * 37 % 30000) / 97.0;
      if (i % 4) t.art = std::to_string(i * 2654435761ull);
    }
    {
      auto db = open_library_db(db_path);
      if (!db.ok() || !db::upsert_tracks(*db, scanned).ok()) std::abort();
      auto all = db::visible_tracks(*db);
      if (!all.ok()) std::abort();
      rows = std::move(*all);
    }
  }
};

// Built on the first call, which the benchmarks make before their timed loop, so filling the
// database is not timed.
Tracks& tracks() {
  static Tracks t;
  return t;
}

void BM_library_tracks_text(benchmark::State& state) {
  auto& t = tracks();
  auto db = open_library_db_readonly(t.db_path);
  if (!db.ok()) std::abort();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text;
    vd::JsonText w(text);
    w.begin_array();
    // Each row is written inside the callback, while the query is still stepping, so no list of
    // rows is built here.
    if (!db::each_visible_track(*db, [&](const LibraryTrack& row) { write_track(w, row); }).ok())
      std::abort();
    w.end_array();
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_library_tracks_text)->Unit(benchmark::kMillisecond);

// The floor for the query: the same statement stepped with every column read in its type.
void BM_sqlite_rows_floor(benchmark::State& state) {
  auto& t = tracks();
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(t.db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
    std::abort();
  for (auto _ : state) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT id, path, title, artist, album_artist, album, genre, track, disc, "
                       "year, duration, art_hash FROM tracks WHERE NOT hidden",
                       -1, &stmt, nullptr);
    std::size_t sum = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int c : {1, 2, 3, 4, 5, 6, 11}) {
        // The text is asked for first because sqlite3_column_bytes then gives the length of that
        // UTF-8 form; a NULL column adds 0.
        sqlite3_column_text(stmt, c);
        sum += static_cast<std::size_t>(sqlite3_column_bytes(stmt, c));
      }
      for (int c : {0, 7, 8, 9}) sum += static_cast<std::size_t>(sqlite3_column_int64(stmt, c));
      sum += static_cast<std::size_t>(sqlite3_column_double(stmt, 10));
    }
    sqlite3_finalize(stmt);
    benchmark::DoNotOptimize(sum);
  }
  sqlite3_close(db);
}
BENCHMARK(BM_sqlite_rows_floor)->Unit(benchmark::kMillisecond);

// The writer alone, over rows already read.
void BM_write_rows(benchmark::State& state) {
  auto& t = tracks();
  for (auto _ : state) {
    std::string text;
    vd::JsonText w(text);
    w.begin_array();
    for (const auto& row : t.rows) write_track(w, row);
    w.end_array();
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_write_rows)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
