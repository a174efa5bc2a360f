// Library scan throughput on a generated library (VD_BENCH_SCAN_FILES files, 5,000 by default,
// one in five with an embedded 500 x 500 cover, 20 distinct covers; VD_BENCH_SCAN_DIR keeps the
// tree between runs):
//  - a first scan's files per second next to a plain TagLib loop over the same files on the
//    same number of threads, and how many covers the scan encoded (the goal: one per cover);
//    closing the fresh database afterwards (its log's final checkpoint) is timed apart;
//  - a rescan of the unchanged library next to a plain lstat walk of the tree, and how many
//    files the rescan opened (the goal is none);
//  - the peak resident memory of the process after the scans.
// Each scan's stored rows are counted against the files of the tree: a file without its row, or
// a row of no file, fails the program.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "library/art.h"
#include "library/db.h"
#include "library/scanner.h"
#include "library/track_reader.h"
#include "support/program.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace vd::library;
using Clock = std::chrono::steady_clock;

constexpr int COVERS = 20;
constexpr std::size_t COVERED_EVERY = 5;  // one file in five has a cover

std::size_t file_count() {
  const char* n = std::getenv("VD_BENCH_SCAN_FILES");
  return n ? std::max<std::size_t>(std::strtoul(n, nullptr, 10), COVERS * COVERED_EVERY) : 5'000;
}

bool run(std::vector<std::string> args) { return vd::test::run_program(std::move(args)); }

struct Tree {
  fs::path root;
  std::string music;
  std::vector<std::string> files;
};

// 20 short MP3s, each with its own cover colour (a PNG made by ffmpeg), and 20 without a cover,
// copied round-robin into album folders until the file count is reached.
const Tree& tree() {
  static Tree t = [] {
    Tree t;
    const char* keep = std::getenv("VD_BENCH_SCAN_DIR");
    t.root = keep ? fs::path(keep) : fs::temp_directory_path() / "vd-bench-scan-covers";
    t.music = (t.root / "music").string();
    const std::size_t n = file_count();
    fs::create_directories(t.root / "seeds");
    for (int c = 0; c < COVERS; ++c) {
      auto seed = t.root / "seeds" / (std::to_string(c) + ".mp3");
      if (fs::exists(seed)) continue;
      char color[16];
      std::snprintf(color, sizeof color, "0x%02x%02x%02x", c, 255 - c, (c * 37) & 0xff);
      run({"ffmpeg",
           "-nostdin",
           "-y",
           "-f",
           "lavfi",
           "-i",
           "sine=frequency=440:duration=0.2",
           "-f",
           "lavfi",
           "-i",
           std::string("color=c=") + color + ":s=500x500:d=0.2",
           "-frames:v",
           "1",
           "-map",
           "0:a",
           "-map",
           "1:v",
           "-c:a",
           "libmp3lame",
           "-b:a",
           "32k",
           "-c:v",
           "png",
           "-id3v2_version",
           "3",
           "-metadata",
           "title=Song " + std::to_string(c),
           "-metadata",
           "artist=Artist " + std::to_string(c % 20),
           "-metadata",
           "album=Album " + std::to_string(c),
           "-disposition:v",
           "attached_pic",
           seed.string()});
    }
    for (int c = 0; c < COVERS; ++c) {
      auto seed = t.root / "seeds" / ("plain" + std::to_string(c) + ".mp3");
      if (fs::exists(seed)) continue;
      run({"ffmpeg",
           "-nostdin",
           "-y",
           "-f",
           "lavfi",
           "-i",
           "sine=frequency=440:duration=0.2",
           "-c:a",
           "libmp3lame",
           "-b:a",
           "32k",
           "-id3v2_version",
           "3",
           "-metadata",
           "title=Plain " + std::to_string(c),
           "-metadata",
           "artist=Artist " + std::to_string(c % 20),
           "-metadata",
           "album=Album " + std::to_string(c),
           seed.string()});
    }
    for (std::size_t i = 0; i < n; ++i) {
      int c = static_cast<int>((i / COVERED_EVERY) % COVERS);
      const bool covered = i % COVERED_EVERY == 0;
      auto dir = fs::path(t.music) / ("album" + std::to_string(c));
      auto file = dir / (std::to_string(i) + ".mp3");
      if (!fs::exists(file)) {
        fs::create_directories(dir);
        fs::copy_file(t.root / "seeds" / ((covered ? "" : "plain") + std::to_string(c) + ".mp3"),
                      file);
      }
      t.files.push_back(file.string());
    }
    // A kept tree from a run with more files holds the rest too; they are not this run's.
    std::set<std::string> wanted(t.files.begin(), t.files.end());
    std::vector<fs::path> extra;
    for (const auto& e : fs::recursive_directory_iterator(t.music)) {
      if (e.is_regular_file() && !wanted.count(e.path().string())) extra.push_back(e.path());
    }
    for (const auto& p : extra) fs::remove(p);
    return t;
  }();
  return t;
}

std::size_t threads() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 4 : std::min<std::size_t>(n, 8);
}

bool rows_lost = false;

// Whether every file of the tree has its row and there is no other row; a loss is recorded for
// main and ends the benchmark.
bool check_rows(benchmark::State& state, Db& library, const Tree& t) {
  auto stamps = db::track_stamps(library);
  if (!stamps.ok()) {
    rows_lost = true;
    state.SkipWithError(stamps.error().c_str());
    return false;
  }
  std::size_t found = 0;
  for (const auto& file : t.files) found += stamps->count(file);
  state.counters["rows"] = static_cast<double>(stamps->size());
  state.counters["files"] = static_cast<double>(t.files.size());
  if (found == t.files.size() && stamps->size() == t.files.size()) return true;
  rows_lost = true;
  const std::string text = std::to_string(t.files.size() - found) + " files without a row, " +
                           std::to_string(stamps->size() - found) + " rows of no file";
  state.SkipWithError(text.c_str());
  return false;
}

void fresh_data(const fs::path& data) {
  fs::remove_all(data);
  fs::create_directories(data / "art");
}

void BM_FirstScan(benchmark::State& state) {
  const Tree& t = tree();
  auto data = t.root / "data";
  const auto encodes_before = art_encode_count();
  Clock::duration closing{};
  for (auto _ : state) {
    state.PauseTiming();
    fresh_data(data);
    auto db = std::move(open_library_db(library_db_path(data))).value();
    state.ResumeTiming();
    ScanContext ctx;
    ctx.art_folder = data / "art";
    ctx.reader = read_track_and_art;
    auto outcome = scan_library(db, {t.music}, {t.music}, ctx);
    if (!outcome.ok()) {
      rows_lost = true;
      state.SkipWithError(outcome.error().c_str());
      break;
    }
    // The library keeps its connection open from one scan to the next; closing this fresh one
    // (with the final checkpoint of its log) is shown apart.
    state.PauseTiming();
    const bool whole = check_rows(state, db, t);
    auto before_close = Clock::now();
    db.close();
    closing += Clock::now() - before_close;
    if (!whole) break;
    state.ResumeTiming();
  }
  state.counters["files_per_s"] =
      benchmark::Counter(static_cast<double>(t.files.size()), benchmark::Counter::kIsRate);
  state.counters["close_ms"] = std::chrono::duration<double, std::milli>(closing).count() /
                               static_cast<double>(state.iterations());
  state.counters["art_encodes"] = static_cast<double>(art_encode_count() - encodes_before) /
                                  static_cast<double>(state.iterations());
  state.counters["covers"] = COVERS;
}

void BM_PlainTagLibLoop(benchmark::State& state) {
  const Tree& t = tree();
  for (auto _ : state) {
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> pool;
    for (std::size_t w = 0; w < threads(); ++w) {
      pool.emplace_back([&] {
        for (std::size_t i; (i = next.fetch_add(1)) < t.files.size();) {
          TagLib::FileRef f(t.files[i].c_str(), true, TagLib::AudioProperties::Average);
          if (!f.isNull() && f.tag()) benchmark::DoNotOptimize(f.tag()->title().size());
        }
      });
    }
    for (auto& th : pool) th.join();
  }
  state.counters["files_per_s"] =
      benchmark::Counter(static_cast<double>(t.files.size()), benchmark::Counter::kIsRate);
}

void BM_Rescan(benchmark::State& state) {
  const Tree& t = tree();
  auto data = t.root / "data-rescan";
  fresh_data(data);
  auto db = std::move(open_library_db(library_db_path(data))).value();
  std::atomic<std::size_t> opened{0};
  ScanContext first;
  first.art_folder = data / "art";
  first.reader = read_track_and_art;
  (void)scan_library(db, {t.music}, {t.music}, first);
  for (auto _ : state) {
    ScanContext ctx;
    ctx.art_folder = data / "art";
    ctx.reader = [&](const std::string& p, const fs::path& art) {
      ++opened;
      return read_track_and_art(p, art);
    };
    auto outcome = scan_library(db, {t.music}, {t.music}, ctx);
    if (!outcome.ok()) state.SkipWithError(outcome.error().c_str());
  }
  check_rows(state, db, t);
  state.counters["files_opened"] = static_cast<double>(opened.load());
  state.counters["files_per_s"] =
      benchmark::Counter(static_cast<double>(t.files.size()), benchmark::Counter::kIsRate);
}

std::size_t lstat_walk(const std::string& folder) {
  std::size_t n = 0;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return 0;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::string path = folder + "/" + e->d_name;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) continue;
    n += S_ISDIR(st.st_mode) ? lstat_walk(path) : 1;
  }
  closedir(dir);
  return n;
}

void BM_PlainLstatWalk(benchmark::State& state) {
  const Tree& t = tree();
  for (auto _ : state) benchmark::DoNotOptimize(lstat_walk(t.music));
  state.counters["files_per_s"] =
      benchmark::Counter(static_cast<double>(t.files.size()), benchmark::Counter::kIsRate);
}

void BM_PeakMemory(benchmark::State& state) {
  for (auto _ : state) {
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_mib"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

BENCHMARK(BM_FirstScan)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainTagLibLoop)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Rescan)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainLstatWalk)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PeakMemory)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return rows_lost ? 1 : 0;
}
