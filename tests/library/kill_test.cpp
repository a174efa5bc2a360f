// A process killed at any moment of a scan, a folder removal or a queue save leaves a database
// that passes the integrity check and holds whole committed states only. The child is this
// test program itself, started with a filter that runs KillChild.Loop.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#include "helpers.h"
#include "library/playlists_db.h"
#include "library/scanner.h"
#include "library/tracks_db.h"
#include "support/temp_dir.h"

extern char** environ;

namespace vd::library {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kFiles = 300;

std::vector<Track> generation(int g) {
  std::vector<Track> out;
  for (int i = 0; i <= g % 7; ++i) {
    out.push_back(
        playlist::track_from_url("g" + std::to_string(g), "http://s/" + std::to_string(i)));
  }
  return out;
}

TEST(KillChild, Loop) {
  const char* where = std::getenv("VD_KILL_DIR");
  if (!where) GTEST_SKIP() << "runs only as the child of KillTest";
  fs::path data = fs::path(where) / "data";
  std::string music = (fs::path(where) / "music").string();
  auto db = test::must(open_library_db(library_db_path(data)));
  for (int g = 0;; ++g) {
    ASSERT_TRUE(save_queue(data, generation(g)).ok());
    if (g == 0) std::ofstream(fs::path(where) / "ready") << "1";
    auto insert = test::must(db.cached("INSERT OR IGNORE INTO folders (path) VALUES (?)"));
    ASSERT_TRUE(insert->bind_all(music).ok());
    ASSERT_TRUE(insert->run().ok());
    insert.reset();
    ScanContext ctx;
    ctx.reader = [](const std::string& p, const fs::path&) { return name_only_tags(p); };
    ctx.workers = 2;
    ASSERT_TRUE(scan_library(db, {music}, {music}, ctx).ok());
    ASSERT_TRUE(remove_library_folder(db, music).ok());
  }
}

pid_t spawn_child(const fs::path& dir) {
  std::string exe = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=KillChild.Loop";
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  env_text.push_back("VD_KILL_DIR=" + dir.string());
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  char* argv[] = {exe.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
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
  std::mt19937 random(12345);
  for (int round = 0; round < 6; ++round) {
    fs::remove(dir / "ready");
    pid_t child = spawn_child(dir.path());
    ASSERT_GT(child, 0);
    auto deadline = std::chrono::steady_clock::now() + 30s;
    int status = 0;
    while (!fs::exists(dir / "ready") && std::chrono::steady_clock::now() < deadline) {
      ASSERT_EQ(waitpid(child, &status, WNOHANG), 0) << "the child failed to start";
      std::this_thread::sleep_for(5ms);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 300));
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself in round " << round;

    auto db = test::must(open_library_db(library_db_path(dir / "data")));
    auto check = test::must(db.prepare("PRAGMA integrity_check"));
    ASSERT_TRUE(*check.step());
    EXPECT_EQ(check.text(0), "ok") << "round " << round;
    auto queue = test::must(load_saved_queue(dir / "data"));
    ASSERT_FALSE(queue.empty());
    int g = std::stoi(queue[0].title.substr(1));
    EXPECT_EQ(queue.size(), generation(g).size());
    for (auto& t : queue) EXPECT_EQ(t.title, queue[0].title);
    auto tracks = *db.query_int64("SELECT COUNT(*) FROM tracks");
    auto folders = *db.query_int64("SELECT COUNT(*) FROM folders");
    EXPECT_TRUE(tracks == 0 || tracks == kFiles) << tracks;
    // Tracks never outlive their folder.
    if (tracks > 0) {
      EXPECT_EQ(folders, 1);
    }
  }
}

}  // namespace
}  // namespace vd::library
