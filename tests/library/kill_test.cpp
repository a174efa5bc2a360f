// A process killed at any moment of a scan, a folder removal, a queue save, an append to a saved
// playlist or a preset import leaves a database that passes the integrity check and holds whole
// committed states only. The child is this test program itself, started with a filter that runs
// one of the KillChild loops.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <thread>

#include "audio/eqf.h"
#include "helpers.h"
#include "library/library.h"
#include "library/playlists_db.h"
#include "library/scanner.h"
#include "library/tracks_db.h"
#include "support/temp_dir.h"
#include "util/files.h"

// POSIX has the program declare this itself; spawn_child copies it so that the child keeps the
// parent's environment.
extern char** environ;

namespace vd::library {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The parent accepts this count or zero as the number of stored tracks, and nothing between.
constexpr int kFiles = 300;

// Makes a queue whose size can be worked out from its titles. For g = 9, 9 % 7 is 2, so i runs
// from 0 to 2 and gives three tracks titled "g9"; the parent reads the 9 back and expects three.
// The queue is never empty.
std::vector<Track> generation(int g) {
  std::vector<Track> out;
  for (int i = 0; i <= g % 7; ++i) {
    out.push_back(
        playlist::track_from_url("g" + std::to_string(g), "http://s/" + std::to_string(i)));
  }
  return out;
}

TEST(KillChild, Loop) {
  // In an ordinary run of the test program the variable is not set and the loop is skipped;
  // otherwise it would never end.
  const char* where = std::getenv("VD_KILL_DIR");
  if (!where) GTEST_SKIP() << "runs only as the child of KillTest";
  fs::path data = fs::path(where) / "data";
  std::string music = (fs::path(where) / "music").string();
  auto db = test::must(open_library_db(library_db_path(data)));
  for (int g = 0;; ++g) {
    ASSERT_TRUE(save_queue(data, generation(g)).ok());
    // The signal comes after the first queue save, so the parent can count on finding a queue
    // however early it kills. The temporary stream closes the file at the end of the statement.
    if (g == 0) std::ofstream(fs::path(where) / "ready") << "1";
    // The folder row may be left over from a child killed before its removal step, so a duplicate
    // has to be ignored.
    auto insert = test::must(db.cached("INSERT OR IGNORE INTO folders (path) VALUES (?)"));
    ASSERT_TRUE(insert->bind_all(music).ok());
    ASSERT_TRUE(insert->run().ok());
    insert.reset();
    ScanContext ctx;
    // The files hold just an "x", so tags are taken from the file name.
    ctx.reader = [](const std::string& p, const fs::path&) { return name_only_tags(p); };
    ctx.workers = 2;
    ASSERT_TRUE(scan_library(db, {music}, {music}, ctx).ok());
    // Removing the folder makes the next pass store all the tracks again, which keeps large writes
    // going for the kill to hit.
    ASSERT_TRUE(remove_library_folder(db, music).ok());
  }
}

// Starts this same executable with a filter for one test and returns its pid, or -1 if it could
// not be started. The directory travels in VD_KILL_DIR.
pid_t spawn_child(const fs::path& dir, const std::string& test = "KillChild.Loop") {
  std::string exe = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=" + test;
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  env_text.push_back("VD_KILL_DIR=" + dir.string());
  std::vector<char*> env;
  // The pointers are taken only once env_text is complete, because a later push_back could move
  // the strings and leave them dangling.
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  char* argv[] = {exe.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard output is discarded; what the child writes to standard error stays visible.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

TEST(KillTest, InterruptedWritesLeaveAWholeDatabase) {
  test::TempDir dir;
  for (int i = 0; i < kFiles; ++i) dir.write("music/" + std::to_string(i) + ".mp3", "x");
  fs::create_directories(dir / "data");
  // A fixed seed gives the same delays in every run, although where the child is when killed still
  // varies.
  std::mt19937 random(12345);
  for (int round = 0; round < 6; ++round) {
    // The marker of the previous child must go first, or the wait below would end before the new
    // child has saved anything.
    fs::remove(dir / "ready");
    pid_t child = spawn_child(dir.path());
    ASSERT_GT(child, 0);
    auto deadline = std::chrono::steady_clock::now() + 30s;
    int status = 0;
    while (!fs::exists(dir / "ready") && std::chrono::steady_clock::now() < deadline) {
      // With WNOHANG, waitpid returns 0 while the child is running, so another value means it has
      // ended early.
      ASSERT_EQ(waitpid(child, &status, WNOHANG), 0) << "the child failed to start";
      std::this_thread::sleep_for(5ms);
    }
    // The delay is between 0 and 299 ms, which spreads the kills over the steps of the loop.
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 300));
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    // A failed assertion in the child would end it with an exit code and not a signal, so this
    // tells the two apart.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself in round " << round;

    // The data directory is kept between rounds, so each child also starts from what the last kill
    // left.
    auto db = test::must(open_library_db(library_db_path(dir / "data")));
    auto check = test::must(db.prepare("PRAGMA integrity_check"));
    ASSERT_TRUE(*check.step());
    EXPECT_EQ(check.text(0), "ok") << "round " << round;
    auto queue = test::must(load_saved_queue(dir / "data"));
    ASSERT_FALSE(queue.empty());
    int g = std::stoi(queue[0].title.substr(1));
    EXPECT_EQ(queue.size(), generation(g).size());
    // A title from another generation would mean that two saves were mixed.
    for (auto& t : queue) EXPECT_EQ(t.title, queue[0].title);
    auto tracks = *db.query_int64("SELECT COUNT(*) FROM tracks");
    auto folders = *db.query_int64("SELECT COUNT(*) FROM folders");
    EXPECT_TRUE(tracks == 0 || tracks == kFiles) << tracks;
    // Tracks never outlive their folder.
    if (tracks > 0) {
      // Without tracks the folder row may be there or not, as the kill can fall between the insert
      // and the end of the scan, so only this direction is checked.
      EXPECT_EQ(folders, 1);
    }
  }
}

// Saved playlists and presets. Children work through the Library, as the commands do.

constexpr int kListTracks = 10000;
constexpr int kPresets = 100;
// Gains that the file holds exactly, so each stored preset shows which file it came from.
constexpr float kPresetGains[] = {-12.0f, 0.0f, 12.0f};

fs::path kill_dir() {
  const char* where = std::getenv("VD_KILL_DIR");
  return where ? fs::path(where) : fs::path();
}

// The parent looks only at whether the file exists, so its content does not matter.
void signal_ready(const fs::path& dir) { std::ofstream(dir / "ready") << "1"; }

// Kills the child at a random moment after it signalled, `rounds` times, checking after each.
void kill_rounds(const test::TempDir& dir, const std::string& child_test, int rounds,
                 const std::function<void(int round)>& check) {
  std::mt19937 random(777);
  for (int round = 0; round < rounds; ++round) {
    fs::remove(dir / "ready");
    pid_t child = spawn_child(dir.path(), child_test);
    ASSERT_GT(child, 0);
    // The children used here signal after a whole first pass, which takes longer than a single
    // queue save.
    auto deadline = std::chrono::steady_clock::now() + 60s;
    int status = 0;
    while (!fs::exists(dir / "ready") && std::chrono::steady_clock::now() < deadline) {
      ASSERT_EQ(waitpid(child, &status, WNOHANG), 0) << "the child failed to start";
      std::this_thread::sleep_for(5ms);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 400));
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself in round " << round;
    auto db = test::must(open_library_db(library_db_path(dir / "data")));
    auto integrity = test::must(db.prepare("PRAGMA integrity_check"));
    ASSERT_TRUE(*integrity.step());
    EXPECT_EQ(integrity.text(0), "ok") << "round " << round;
    // The check runs after the child has been reaped, so no other process is writing while it
    // reads.
    check(round);
  }
}

TEST(KillChild, ListAdds) {
  fs::path where = kill_dir();
  if (where.empty()) GTEST_SKIP() << "runs only as the child of KillTest";
  auto library = Library::create(where / "data", {});
  std::vector<std::int64_t> ids;
  // The parent filled an empty table, so the track ids are expected to run from 1; the size check
  // below fails if they do not.
  for (int i = 1; i <= kListTracks; ++i) ids.push_back(i);
  auto tracks = test::must(library->tracks_by_ids(ids));
  ASSERT_EQ(tracks.size(), static_cast<std::size_t>(kListTracks));
  std::optional<std::int64_t> previous;
  for (int round = 0;; ++round) {
    // A new list of 10,000, then 10,000 more appended to it, then the older list goes.
    ASSERT_TRUE(library->add_to_list(std::nullopt, "round " + std::to_string(round), tracks).ok());
    auto lists = test::must(library->lists()).saved;
    std::int64_t made = 0;
    // The newest list is found by its highest id, since lists from killed children may still be
    // there.
    for (const auto& l : lists) made = std::max(made, l.id);
    ASSERT_TRUE(library->add_to_list(made, "", tracks).ok());
    // Only lists made by this child are deleted. Those of killed children stay, which is why the
    // parent's limit grows with the rounds.
    if (previous) {
      ASSERT_TRUE(library->delete_list(*previous).ok());
    }
    previous = made;
    // By now one list of 20,000 is complete, so the parent always finds at least one list.
    if (round == 0) signal_ready(where);
  }
}

TEST(KillTest, AnInterruptedListAddLeavesTheListWholeOrUntouched) {
  test::TempDir dir;
  fs::create_directories(dir / "data");
  {
    auto db = test::must(open_library_db(library_db_path(dir / "data")));
    std::vector<ScannedTrack> rows(kListTracks);
    for (int i = 0; i < kListTracks; ++i) {
      rows[i].path = "/music/" + std::to_string(i) + ".mp3";
      // The title carries the row's place, so the order inside a list can be checked from the
      // titles alone.
      rows[i].title = "t" + std::to_string(i);
      rows[i].duration = 1.0;
    }
    ASSERT_TRUE(db::upsert_tracks(db, rows).ok());
  }
  kill_rounds(dir, "KillChild.ListAdds", 4, [&](int round) {
    auto db = test::must(open_library_db(library_db_path(dir / "data")));
    auto lists = test::must(db::saved_playlists(db));
    ASSERT_FALSE(lists.empty()) << "round " << round;
    // Each child leaves at most its last two lists.
    EXPECT_LE(lists.size(), static_cast<std::size_t>(2 * (round + 1))) << "round " << round;
    for (const auto& l : lists) {
      // 10,000 is a list whose append had not been committed, and 20,000 one where it had.
      EXPECT_TRUE(l.count == kListTracks || l.count == 2 * kListTracks)
          << "round " << round << ": " << l.name << " holds " << l.count;
      auto items = test::must(db::playlist_items(db, l.id));
      // Looks at a sample of the rows. Index 10967 lies in the appended half and must hold t967,
      // as 10967 % 10000 is 967.
      for (std::size_t i = 0; i < items.size(); i += 997) {
        ASSERT_EQ(items[i].title, "t" + std::to_string(i % kListTracks)) << l.name;
      }
    }
    // Positions count from 0, so a list of 20,000 must end at 19,999; a playlist where the two
    // disagree has a gap or a wrong start.
    auto gaps = *db.query_int64(
        "SELECT COUNT(*) FROM (SELECT playlist_id, COUNT(*) AS n, MAX(position) AS top FROM "
        "playlist_items GROUP BY playlist_id) WHERE top != n - 1");
    EXPECT_EQ(gaps, 0) << "round " << round;
  });
}

TEST(KillChild, PresetImports) {
  fs::path where = kill_dir();
  if (where.empty()) GTEST_SKIP() << "runs only as the child of KillTest";
  auto library = Library::create(where / "data", {});
  for (int round = 0;; ++round) {
    // The three files use the same preset names with different gains, so each import after the
    // first overwrites every row.
    auto file = where / ("presets" + std::to_string(round % 3) + ".eqf");
    auto bytes = test::must(read_regular_file(file, MAX_PRESET_FILE_BYTES));
    auto presets = test::must(audio::eqf_read(bytes));
    ASSERT_EQ(test::must(library->import_presets(presets, builtin_presets())),
              static_cast<std::size_t>(kPresets));
    if (round == 0) signal_ready(where);
  }
}

TEST(KillTest, AnInterruptedImportStoresEachPresetWholeOrNotAtAll) {
  test::TempDir dir;
  fs::create_directories(dir / "data");
  for (int f = 0; f < 3; ++f) {
    std::vector<Preset> presets(kPresets);
    for (int i = 0; i < kPresets; ++i) {
      presets[i].name = "p" + std::to_string(i);
      presets[i].preamp = kPresetGains[f];
      // Preamp and bands share one gain per file, so a row put together from two imports gives
      // itself away.
      presets[i].bands.fill(kPresetGains[f]);
    }
    dir.write("presets" + std::to_string(f) + ".eqf", audio::eqf_write(presets));
  }
  kill_rounds(dir, "KillChild.PresetImports", 4, [&](int round) {
    auto db = test::must(open_library_db(library_db_path(dir / "data")));
    auto stored = test::must(db::load_presets(db));
    auto rows = *db.query_int64("SELECT COUNT(*) FROM eq_presets");
    // The raw row count is compared with what load_presets returned, so a row it left out would
    // show.
    EXPECT_EQ(rows, static_cast<std::int64_t>(stored.size())) << "a row did not read back";
    EXPECT_EQ(stored.size(), static_cast<std::size_t>(kPresets)) << "round " << round;
    for (const auto& p : stored) {
      EXPECT_TRUE(std::find(std::begin(kPresetGains), std::end(kPresetGains), p.preamp) !=
                  std::end(kPresetGains))
          << p.name << " " << p.preamp;
      // The bands are compared with the preamp of the same preset, so presets from different files
      // may stand side by side.
      for (float b : p.bands) EXPECT_EQ(b, p.preamp) << p.name << " round " << round;
    }
  });
}

}  // namespace
}  // namespace vd::library
