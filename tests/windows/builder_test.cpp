/*
 * Checks where the playlist and equalizer windows open, and what happens when a window is already
 * open or cannot be built. A test puts windows with known rectangles into the fake window system,
 * calls an open function and reads the result from the window's place or from built, the list of
 * specs of the windows built so far. Unless a test sets another monitor, the fixture's work area
 * is 1920 by 1040 at scale 1.
 */
#include "windows/builder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fixture.h"

namespace vd::windows {
namespace {

using test::WindowsFixture;

// The window has to exist, since the pointer is used unchecked. The casts let places compare with
// plain int pairs.
std::pair<int, int> place_of(WindowsFixture& f, const std::string& label) {
  auto w = f.system.window(label);
  return {static_cast<int>(w->x), static_cast<int>(w->y)};
}

// The player ends at 100 + 232 = 332 and the playlist is 348 high, so it would end at 680: inside
// a work area of 1040 but past one of 600. Without room the spec carries no position.
TEST(Builder, PlaylistBelowThePlayersGroupWhenItFits) {
  WindowsFixture f;
  f.system.add("main", 40, 100, 550, 232);
  ASSERT_TRUE(open_playlist_window(f.app));
  EXPECT_EQ(place_of(f, "playlist"), (std::pair{40, 332}));
  const auto& spec = f.system.built.back();
  EXPECT_EQ(spec.page, "index.html#playlist");
  EXPECT_EQ(spec.title, "Varno Durav Playlist");
  EXPECT_EQ(spec.min_size, (std::pair{550, 232}));
  EXPECT_EQ(std::pair(spec.width, spec.height), (std::pair{550, 348}));

  WindowsFixture low;
  low.system.set_monitor({0, 0, 1280, 600, 1});
  low.system.add("main", 40, 100, 550, 232);
  ASSERT_TRUE(open_playlist_window(low.app));
  EXPECT_FALSE(low.system.built.back().position);  // the platform places it
}

// The equalizer touches the player's bottom edge, so both form one group and the playlist starts
// at the group's end, 332 + 232 = 564.
TEST(Builder, PlaylistGoesBelowTheEqualizerDockedToThePlayer) {
  WindowsFixture f;
  f.system.add("main", 0, 100, 550, 232);
  f.system.add("eq", 0, 332, 550, 232);
  ASSERT_TRUE(open_playlist_window(f.app));
  EXPECT_EQ(place_of(f, "playlist"), (std::pair{0, 564}));
}

TEST(Builder, PlaylistPlacementUsesTheFirstMonitorWithoutAPrimary) {
  WindowsFixture f;
  // With no primary monitor, the height of 600 can come only from the list of monitors.
  f.system.primary.reset();
  f.system.all_monitors = {{0, 0, 1280, 600, 1}};
  f.system.add("main", 0, 100, 550, 232);
  ASSERT_TRUE(open_playlist_window(f.app));
  EXPECT_FALSE(f.system.built.back().position);  // 332 + 348 > 600
}

// Below is the first choice: 332 + 232 = 564 fits 1040 but not 500, and then the window goes to
// 100 - 232 = -132, even though that lies above the work area. Without a player the places are
// those around one at 200, 200: 432 below or -32 above.
TEST(Builder, EqualizerBelowOrAboveThePlayer) {
  struct Case {
    const char* what;
    double work_height;
    bool with_player;
    std::pair<int, int> at;
  } cases[] = {
      {"fits below", 1040, true, {30, 332}},
      {"goes above", 500, true, {30, -132}},
      {"no player, fits", 1040, false, {200, 432}},
      {"no player, above", 600, false, {200, -32}},
  };
  for (const auto& c : cases) {
    WindowsFixture f;
    f.system.set_monitor({0, 0, 1920, c.work_height, 1});
    if (c.with_player) f.system.add("main", 30, 100, 550, 232);
    ASSERT_TRUE(open_eq_window(f.app)) << c.what;
    EXPECT_EQ(place_of(f, "eq"), c.at) << c.what;
    const auto& spec = f.system.built.back();
    EXPECT_FALSE(spec.resizable);
    EXPECT_FALSE(spec.maximizable);
    EXPECT_FALSE(spec.min_size);
    EXPECT_EQ(spec.page, "index.html#eq");
  }
}

// The visualizer holds the place below the player. The library's right edge is 375 + 880 = 1255,
// and 1255 + 550 = 1805 fits a width of 1920 but not 1280. With nothing free the equalizer covers
// the visualizer.
TEST(Builder, EqualizerTakesTheNearestFreePlaceWhenItsOwnIsTaken) {
  struct Case {
    const char* what;
    double work_width;
    std::pair<int, int> at;
  } cases[] = {
      {"first-start layout: right of the library", 1920, {1255, 636}},
      {"nothing free: below the player all the same", 1280, {375, 252}},
  };
  for (const auto& c : cases) {
    WindowsFixture f;
    f.system.set_monitor({0, 0, c.work_width, 1040, 1});
    f.system.add("main", 375, 20, 550, 232);
    f.system.add("playlist", 925, 20, 620, 232);
    f.system.add("visualizer", 375, 252, 550, 384);
    f.system.add("durav", 925, 252, 620, 384);
    f.system.add("library", 375, 636, 880, 384);
    ASSERT_TRUE(open_eq_window(f.app)) << c.what;
    EXPECT_EQ(place_of(f, "eq"), c.at) << c.what;
  }
}

TEST(Builder, EqualizerFailsWhenTheMonitorQueryFails) {
  WindowsFixture f;
  f.system.fail_monitors = true;
  auto st = open_eq_window(f.app);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "monitor query failed");
  EXPECT_TRUE(f.system.built.empty());
}

TEST(Builder, AnOpenWindowIsShownAndFocusedNotMoved) {
  WindowsFixture f;
  auto durav = f.system.add("durav", 300, 400, 700, 500);
  // Hidden first, so the test sees that opening shows the window again; place and size stay as
  // they were.
  durav->visible = false;
  ASSERT_TRUE(open_stations_window(f.app));
  EXPECT_TRUE(durav->visible);
  EXPECT_EQ(durav->focus_count, 1);
  EXPECT_EQ(durav->x, 300);
  EXPECT_EQ(durav->w, 700);
  EXPECT_TRUE(f.system.built.empty());

  // Showing comes before focusing: when it fails, its error is returned and the focus count stays
  // at 1.
  durav->failing.insert("show");
  auto st = open_stations_window(f.app);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "show failed");
  EXPECT_EQ(durav->focus_count, 1);
}

// The first call builds the window and the second finds it open, yet both ask for a rescan.
TEST(Builder, LibraryAsksForARescanOnEveryCall) {
  WindowsFixture f;
  auto services = std::make_shared<WindowServices>();
  int rescans = 0;
  services->request_rescan = [&] { ++rescans; };
  f.app.states().manage(services);
  ASSERT_TRUE(open_library_window(f.app));
  ASSERT_TRUE(open_library_window(f.app));
  EXPECT_EQ(rescans, 2);
  EXPECT_EQ(f.system.built.size(), 1u);
  EXPECT_EQ(f.system.built[0].min_size, (std::pair{620, 320}));
}

TEST(Builder, TwoCallsAtOnceGiveOneWindow) {
  WindowsFixture f;
  // The delay keeps the first build running while the other threads arrive, so a lookup and a
  // build that were not held together would give several windows.
  f.system.build_delay = std::chrono::milliseconds(20);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      if (!open_playlist_window(f.app)) ++failures;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(f.system.built.size(), 1u);
  // One of the four calls builds; the other three find the window and focus it.
  EXPECT_EQ(f.system.window("playlist")->focus_count, 3);
}

TEST(Builder, ABuildFailureIsTheResult) {
  WindowsFixture f;
  f.system.fail_build = true;
  auto st = open_playlist_window(f.app);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "build failed");
}

}  // namespace
}  // namespace vd::windows
