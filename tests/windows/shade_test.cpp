#include "windows/shade.h"

#include <gtest/gtest.h>

#include "fixture.h"

namespace vd::windows {
namespace {

using test::WindowsFixture;

TEST(Shade, FoldsAndUnfoldsMovingTheWindowsBelow) {
  WindowsFixture f;
  f.system.add("main", 0, 0, 550, 232);
  auto playlist = f.system.add("playlist", 0, 232, 550, 348);
  playlist->min_size = std::pair{550.0, 232.0};
  auto library = f.system.add("library", 0, 580, 980, 600);
  auto durav = f.system.add("durav", 550, 0, 500, 232);  // beside, not below

  auto folded = shade_window(f.app, "playlist", 20);
  ASSERT_TRUE(folded);
  EXPECT_TRUE(*folded);
  EXPECT_EQ(playlist->h, 20);
  EXPECT_FALSE(playlist->resizable);
  EXPECT_FALSE(playlist->min_size);
  EXPECT_EQ(library->y, 252);  // up by 328
  EXPECT_EQ(durav->y, 0);
  EXPECT_TRUE(is_window_shaded(f.app, "playlist"));

  auto unfolded = shade_window(f.app, "playlist", 20);
  ASSERT_TRUE(unfolded);
  EXPECT_FALSE(*unfolded);
  EXPECT_EQ(playlist->h, 348);
  EXPECT_TRUE(playlist->resizable);
  EXPECT_EQ(playlist->min_size, (std::pair{550.0, 232.0}));
  EXPECT_EQ(library->y, 580);
  EXPECT_FALSE(is_window_shaded(f.app, "playlist"));
}

TEST(Shade, TheFirstStartLayoutFoldsWithoutCoveringAWindow) {
  // The playlist folds to its 30-pixel bar: the stations window below it comes up; the
  // visualizer beside it hangs from the player and the library from the visualizer: they stay.
  WindowsFixture f;
  f.system.add("main", 375, 20, 550, 232);
  auto playlist = f.system.add("playlist", 925, 20, 620, 232);
  auto visualizer = f.system.add("visualizer", 375, 252, 550, 384);
  auto durav = f.system.add("durav", 925, 252, 620, 384);
  auto library = f.system.add("library", 375, 636, 880, 384);
  ASSERT_TRUE(shade_window(f.app, "playlist", 30));
  auto places = [&] {
    return std::vector<std::pair<double, double>>{
        {visualizer->x, visualizer->y}, {durav->x, durav->y}, {library->x, library->y}};
  };
  using Places = std::vector<std::pair<double, double>>;
  EXPECT_EQ(places(), (Places{{375, 252}, {925, 50}, {375, 636}}));

  // Unfolding puts back what the fold moved, even where it now touches other windows.
  library->y = 50 + 384;
  ASSERT_TRUE(shade_window(f.app, "playlist", 30));
  EXPECT_EQ(playlist->h, 232);
  EXPECT_EQ(places(), (Places{{375, 252}, {925, 252}, {375, 434}}));
}

TEST(Shade, SmallestAndLargestBars) {
  WindowsFixture f;
  auto durav = f.system.add("durav", 0, 0, 900, 580);
  ASSERT_TRUE(shade_window(f.app, "durav", 3));
  EXPECT_EQ(durav->h, 8);
  ASSERT_TRUE(shade_window(f.app, "durav", 3));
  EXPECT_EQ(durav->h, 580);
  EXPECT_EQ(durav->min_size, (std::pair{620.0, 320.0}));

  auto folded = shade_window(f.app, "durav", 900);
  ASSERT_TRUE(folded);
  EXPECT_TRUE(*folded);  // folded all the same
  EXPECT_EQ(durav->h, 580);
  EXPECT_FALSE(durav->resizable);
}

TEST(Shade, TheEqualizerStaysFixed) {
  WindowsFixture f;
  auto eq = f.system.add("eq", 0, 232, 550, 232);
  eq->resizable = false;
  ASSERT_TRUE(shade_window(f.app, "eq", 14));
  EXPECT_EQ(eq->h, 14);
  ASSERT_TRUE(shade_window(f.app, "eq", 14));
  EXPECT_EQ(eq->h, 232);
  EXPECT_FALSE(eq->resizable);
  EXPECT_FALSE(eq->min_size);
}

TEST(Shade, Failures) {
  WindowsFixture f;
  f.system.add("main", 0, 0, 550, 232);
  f.system.add("library", 0, 232, 980, 600)->visible = false;
  auto main = shade_window(f.app, "main", 20);
  ASSERT_FALSE(main);
  EXPECT_EQ(main.error(), "the player doesn't fold");
  auto hidden = shade_window(f.app, "library", 20);
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error(), "that window isn't open");
  auto missing = shade_window(f.app, "durav", 20);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "that window isn't open");

  auto durav = f.system.add("durav", 600, 0, 900, 580);
  durav->failing.insert("set_size");
  auto size = shade_window(f.app, "durav", 20);
  ASSERT_FALSE(size);
  EXPECT_EQ(size.error(), "set_size failed");
  EXPECT_TRUE(is_window_shaded(f.app, "durav"));  // the entry stays
}

TEST(Shade, TheWindowsBelowFollowTheHeightTheWindowTook) {
  // A window that keeps its size does not fold, and nothing moves; one that stops short, or
  // takes its size late, moves the window below by what it took.
  struct Case {
    double least_h;
    int late_looks;                // looks after which the window takes the size anyway (0: never)
    std::optional<double> height;  // none: the fold fails
  };
  for (auto c : {Case{348, 0, std::nullopt}, Case{100, 0, 100}, Case{348, 5, 20}}) {
    WindowsFixture f;
    auto playlist = f.system.add("playlist", 0, 0, 550, 348);
    playlist->min_size = std::pair{550.0, 232.0};
    auto library = f.system.add("library", 0, 348, 980, 600);
    playlist->least_h = c.least_h;
    int looks = 0;
    auto sleep = [&](std::chrono::milliseconds) {
      if (++looks == c.late_looks) playlist->h = 20;
    };
    auto folded = shade_window(f.app, "playlist", 20, sleep);
    if (!c.height) {
      ASSERT_FALSE(folded);
      EXPECT_EQ(folded.error(), "the window kept its size");
      EXPECT_EQ(looks, SIZE_LOOKS);
      EXPECT_FALSE(is_window_shaded(f.app, "playlist"));
      EXPECT_EQ(playlist->h, 348);
      EXPECT_TRUE(playlist->resizable);
      EXPECT_EQ(playlist->min_size, (std::pair{550.0, 232.0}));
      EXPECT_EQ(library->y, 348);
      // The next double-click tries to fold again.
      playlist->least_h = 0;
      ASSERT_TRUE(shade_window(f.app, "playlist", 20, sleep));
      EXPECT_EQ(playlist->h, 20);
      EXPECT_EQ(library->y, 20);
      continue;
    }
    ASSERT_TRUE(folded);
    EXPECT_TRUE(*folded);
    EXPECT_EQ(playlist->h, *c.height);
    EXPECT_EQ(library->y, *c.height);
    playlist->least_h = 0;
    ASSERT_TRUE(shade_window(f.app, "playlist", 20, sleep));
    EXPECT_EQ(playlist->h, 348);
    EXPECT_EQ(library->y, 348);
  }
}

TEST(Shade, AClosedFoldedWindowKeepsItsEntry) {
  WindowsFixture f;
  f.system.add("playlist", 0, 0, 550, 348);
  ASSERT_TRUE(shade_window(f.app, "playlist", 20));
  ASSERT_TRUE(f.system.window("playlist")->close());
  EXPECT_TRUE(is_window_shaded(f.app, "playlist"));
  auto again = f.system.add("playlist", 0, 0, 550, 348);
  auto unfolded = shade_window(f.app, "playlist", 20);
  ASSERT_TRUE(unfolded);
  EXPECT_FALSE(*unfolded);
  EXPECT_EQ(again->h, 348);
}

TEST(Shade, AFoldedWindowIsSavedAtItsFullHeight) {
  WindowsFixture f;
  auto playlist = f.system.add("playlist", 0, 0, 550, 348);
  ASSERT_TRUE(shade_window(f.app, "playlist", 20));
  auto placed = placed_of_window(f.app, *playlist);
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed->h, 348);
}

// The tuck watcher against a clock the test drives: each sleep runs `step` first.
struct Clock {
  std::vector<std::chrono::milliseconds> sleeps;
  std::function<void(std::size_t)> step;
  void operator()(std::chrono::milliseconds ms) {
    sleeps.push_back(ms);
    if (step) step(sleeps.size());
  }
};

struct Tucking : WindowsFixture {
  Tucking() {
    main = system.add("main", 0, 0, 550, 232);
    eq = system.add("eq", 0, 232, 550, 232);
    playlist = system.add("playlist", 0, 464, 550, 348);
    library = system.add("library", 1000, 0, 980, 600);
  }
  std::shared_ptr<test::FakeWindow> main, eq, playlist, library;
  int watchers = 0;
  void minimize() {
    minimize_player_group(app, [this] { ++watchers; });
  }
};

TEST(Tuck, MinimizeHidesTheGroupAndFocusBringsItBack) {
  Tucking f;
  f.minimize();
  EXPECT_TRUE(f.main->minimized);
  EXPECT_FALSE(f.eq->visible);
  EXPECT_FALSE(f.playlist->visible);
  EXPECT_TRUE(f.library->visible);
  EXPECT_EQ(f.app.states().get<Tucked>().labels(), (std::vector<std::string>{"eq", "playlist"}));
  EXPECT_EQ(f.watchers, 1);

  f.minimize();  // already minimized: nothing at all
  EXPECT_EQ(f.watchers, 1);

  f.main->minimized = false;
  restore_tucked_windows(f.app);
  EXPECT_TRUE(f.eq->visible);
  EXPECT_TRUE(f.playlist->visible);
  EXPECT_EQ(f.eq->focus_count, 0);
  EXPECT_TRUE(f.app.states().get<Tucked>().labels().empty());
}

TEST(Tuck, TheWatcherRestoresWithoutFocus) {
  Tucking f;
  f.minimize();
  Clock clock;
  clock.step = [&](std::size_t n) {
    if (n == 4) f.main->minimized = false;  // restored by the taskbar between looks
  };
  tuck_watch(f.app, std::ref(clock));
  ASSERT_EQ(clock.sleeps.size(), 4u);
  EXPECT_EQ(clock.sleeps[0], std::chrono::milliseconds(1200));
  EXPECT_EQ(clock.sleeps[1], std::chrono::milliseconds(200));
  EXPECT_TRUE(f.eq->visible);
  EXPECT_TRUE(f.playlist->visible);
}

TEST(Tuck, WatchersEndOnceTheWindowsAreBack) {
  Tucking f;
  f.minimize();
  Clock clock;
  clock.step = [&](std::size_t n) {
    if (n == 3) {
      f.main->minimized = false;
      restore_tucked_windows(f.app);  // the focus event came first
    }
  };
  tuck_watch(f.app, std::ref(clock));
  EXPECT_EQ(clock.sleeps.size(), 3u);

  // A failing query keeps watching; a player gone ends the watch.
  f.minimize();
  f.main->failing.insert("minimized");
  Clock other;
  other.step = [&](std::size_t n) {
    if (n == 5) f.main->failing.clear(), (void)f.main->close();
  };
  tuck_watch(f.app, std::ref(other));
  EXPECT_EQ(other.sleeps.size(), 5u);
  EXPECT_FALSE(f.eq->visible);  // nothing restored once the player is gone
}

TEST(Tuck, FocusRestoresOnlyOnceThePlayerWasSeenMinimized) {
  Tucking f;
  f.main->minimized = false;  // the minimize has not taken effect yet
  f.minimize();
  f.main->minimized = false;
  restore_tucked_on_focus(f.app);  // the focus handed over by hiding the group
  EXPECT_FALSE(f.eq->visible);

  f.main->minimized = true;
  Clock clock;
  clock.step = [&](std::size_t n) {
    if (n == 3) {
      f.main->minimized = false;
      restore_tucked_on_focus(f.app);  // back through the taskbar, with focus
    }
  };
  tuck_watch(f.app, std::ref(clock));
  EXPECT_TRUE(f.eq->visible);
  EXPECT_TRUE(f.playlist->visible);
  EXPECT_EQ(clock.sleeps.size(), 3u);
}

TEST(Tuck, AWindowThatFailsToHideIsNotRecorded) {
  Tucking f;
  f.eq->failing.insert("hide");
  f.minimize();
  EXPECT_EQ(f.app.states().get<Tucked>().labels(), (std::vector<std::string>{"playlist"}));
}

}  // namespace
}  // namespace vd::windows
