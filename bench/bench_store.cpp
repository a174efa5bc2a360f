// Saved playlists and preset files, each next to its floor:
//  - list_add of 10,000 library tracks to a new saved playlist (track look-up, one write
//    transaction) against a plain SQLite loop inserting the same rows in one transaction;
//  - eq_import of a 100-preset file (read, parse, store) against reading and parsing the same
//    file with the EQF reader alone.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/eqf.h"
#include "library/library.h"
#include "library/tracks_db.h"
#include "support/temp_dir.h"
#include "util/files.h"

namespace {

namespace fs = std::filesystem;
using namespace vd::library;

// Measures storing playlists and presets against doing only the underlying work. One Store, built
// on first use and shared by the benchmarks, holds a temporary library of 10,000 tracks and a file
// of 100 presets. The playlist benchmarks delete their list after each iteration with the clock
// paused, so each one starts without it. A failure while building the store aborts the program.
constexpr int TRACKS = 10'000;
constexpr int PRESETS = 100;

struct Store {
  vd::test::TempDir dir;
  std::shared_ptr<Library> library;
  std::vector<std::int64_t> ids;
  fs::path eqf;

  Store() {
    fs::create_directories(dir / "data");
    {
      // The inner scope ends this connection before Library::create opens the same data folder.
      auto db = open_library_db(library_db_path(dir / "data"));
      if (!db.ok()) std::abort();
      std::vector<ScannedTrack> rows(TRACKS);
      for (int i = 0; i < TRACKS; ++i) {
        rows[i].path = "/music/album " + std::to_string(i / 12) + "/" + std::to_string(i) + ".mp3";
        rows[i].title = "Track " + std::to_string(i);
        rows[i].artist = "Artist " + std::to_string(i % 97);
        // From 200 to 259 seconds: row 75 gets 215. Each row needs a duration, because
        // BM_PlainSqliteInsertLoop dereferences it.
        rows[i].duration = 200.0 + i % 60;
      }
      if (!db::upsert_tracks(*db, rows).ok()) std::abort();
    }
    // Counts on the new database numbering its tracks from 1 without gaps.
    for (int i = 1; i <= TRACKS; ++i) ids.push_back(i);
    library = Library::create(dir / "data", {});
    std::vector<Preset> presets(PRESETS);
    for (int i = 0; i < PRESETS; ++i) {
      presets[i].name = "Preset " + std::to_string(i);
      // Runs from -12 to 12: preset 30 gives 30 % 25 - 12 = -7. The bands shift by one per band,
      // so band 3 of that preset is 33 % 25 - 12 = -4.
      presets[i].preamp = static_cast<float>(i % 25 - 12);
      for (std::size_t b = 0; b < presets[i].bands.size(); ++b)
        presets[i].bands[b] = static_cast<float>((i + static_cast<int>(b)) % 25 - 12);
    }
    eqf = dir.write("presets.eqf", vd::audio::eqf_write(presets));
  }
};

Store& store() {
  static Store s;
  return s;
}

// Uses a connection of its own and empties the whole playlists table, which is acceptable only
// because the database is the fixture's temporary one.
void drop_saved_lists(const Store& s) {
  auto db = open_library_db(library_db_path(s.dir / "data"));
  if (!db.ok() || !db->exec("DELETE FROM playlists").ok()) std::abort();
}

void BM_ListAdd10k(benchmark::State& state) {
  auto& s = store();
  for (auto _ : state) {
    // The look-up is timed here, whereas the plain loop does it once beforehand, so the gap
    // between the two includes it.
    auto entries = s.library->tracks_by_ids(s.ids);
    if (!entries.ok() || !s.library->add_to_list(std::nullopt, "bench", *entries).ok())
      state.SkipWithError("list_add failed");
    state.PauseTiming();
    drop_saved_lists(s);
    state.ResumeTiming();
  }
  // The value is multiplied by the iterations and divided by the elapsed time: 10,000 rows at 20
  // ms an iteration show as 500,000 per second.
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(TRACKS),
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

// The same rows straight into playlist_items with SQLite's own API, one transaction.
void BM_PlainSqliteInsertLoop(benchmark::State& state) {
  auto& s = store();
  auto entries = s.library->tracks_by_ids(s.ids);
  if (!entries.ok()) std::abort();
  sqlite3* db = nullptr;
  if (sqlite3_open(library_db_path(s.dir / "data").c_str(), &db) != SQLITE_OK) std::abort();
  // Both settings belong to the connection. Foreign keys are normally off in SQLite, and without
  // them the DELETE below would trigger no action on dependent rows.
  sqlite3_exec(db, "PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL", nullptr, nullptr,
               nullptr);
  sqlite3_stmt* insert = nullptr;
  // No column names are given, so the seven values must follow the table's column order: list,
  // position, kind, path, title, artist, duration.
  sqlite3_prepare_v2(db, "INSERT INTO playlist_items VALUES (?,?,?,?,?,?,?)", -1, &insert, nullptr);
  for (auto _ : state) {
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "INSERT INTO playlists (name, kind) VALUES ('bench', 'saved')", nullptr,
                 nullptr, nullptr);
    // Must be read before the item inserts, which can change the last row id.
    sqlite3_int64 list = sqlite3_last_insert_rowid(db);
    for (std::size_t i = 0; i < entries->size(); ++i) {
      const auto& e = (*entries)[i];
      sqlite3_bind_int64(insert, 1, list);
      sqlite3_bind_int64(insert, 2, static_cast<sqlite3_int64>(i));
      sqlite3_bind_text(insert, 3, "track", -1, SQLITE_STATIC);
      // SQLITE_STATIC makes SQLite keep the pointer instead of copying; entries outlives each
      // step, so the text stays valid.
      sqlite3_bind_text(insert, 4, e.path()->c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 5, e.title.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 6, e.artist.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_double(insert, 7, *e.duration);
      if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError("insert failed");
      // A stepped statement has to be reset before it can be bound again. Old bindings survive the
      // reset, but all seven are overwritten.
      sqlite3_reset(insert);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    state.PauseTiming();
    sqlite3_exec(db, "DELETE FROM playlists", nullptr, nullptr, nullptr);
    state.ResumeTiming();
  }
  // Finalized first, because sqlite3_close refuses to close a connection with a live statement.
  sqlite3_finalize(insert);
  sqlite3_close(db);
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(TRACKS),
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

void BM_EqImport100(benchmark::State& state) {
  auto& s = store();
  // Built once, outside the timing. Nothing is deleted between iterations, so later imports bring
  // names that were already imported.
  const auto builtins = builtin_presets();
  for (auto _ : state) {
    auto bytes = vd::read_regular_file(s.eqf, MAX_PRESET_FILE_BYTES);
    if (!bytes.ok()) state.SkipWithError("read failed");
    auto presets = vd::audio::eqf_read(*bytes);
    if (!presets.ok() || !s.library->import_presets(*presets, builtins).ok())
      state.SkipWithError("import failed");
  }
  state.counters["presets_per_s"] = benchmark::Counter(
      static_cast<double>(PRESETS), benchmark::Counter::kIsIterationInvariantRate);
}

// Subtracting this from BM_EqImport100 leaves roughly the cost of storing the presets.
void BM_EqfReadOnly(benchmark::State& state) {
  auto& s = store();
  for (auto _ : state) {
    auto bytes = vd::read_whole_file(s.eqf);
    if (!bytes) state.SkipWithError("read failed");
    auto presets = vd::audio::eqf_read(*bytes);
    benchmark::DoNotOptimize(presets);
  }
  state.counters["presets_per_s"] = benchmark::Counter(
      static_cast<double>(PRESETS), benchmark::Counter::kIsIterationInvariantRate);
}

// Real time is used because waiting for the disk does not show up as processor time.
BENCHMARK(BM_PlainSqliteInsertLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ListAdd10k)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EqfReadOnly)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_EqImport100)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
