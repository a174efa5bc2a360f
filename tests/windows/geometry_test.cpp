#include "windows/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fixture.h"
#include "windows/layouts.h"

namespace vd::windows {
namespace {

using test::WindowsFixture;

TEST(Touching, EdgesGapsAndOverlaps) {
  struct Case {
    const char* what;
    Rect a, b;
    bool touch;
  } cases[] = {
      {"side by side", {0, 0, 100, 100}, {100, 0, 100, 100}, true},
      {"0.5 px gap", {0, 0, 100, 100}, {100.5, 0, 100, 100}, true},
      {"1 px gap", {0, 0, 100, 100}, {101, 0, 100, 100}, false},
      {"below, 1 px overlap", {0, 0, 100, 100}, {99, 100, 100, 100}, false},
      {"below, 2 px overlap", {0, 0, 100, 100}, {98, 100, 100, 100}, true},
      {"corner only", {0, 0, 100, 100}, {100, 100, 100, 100}, false},
      {"left side", {100, 0, 100, 100}, {0, 50, 100, 100}, true},
      {"above", {0, 100, 100, 100}, {0, 0, 100, 100}, true},
      {"overlapping, no shared edge", {0, 0, 100, 100}, {50, 50, 100, 100}, false},
      {"nan", {0, 0, 100, 100}, {std::nan(""), 0, 100, 100}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(touching(c.a, c.b), c.touch) << c.what;
    EXPECT_EQ(touching(c.b, c.a), c.touch) << c.what << " (swapped)";
  }
}

TEST(DockedGroup, ChainsInSearchOrder) {
  // main, eq below main, playlist below eq, library far away, durav right of playlist.
  std::vector<Rect> rects = {{0, 0, 550, 232},
                             {0, 232, 550, 232},
                             {0, 464, 550, 348},
                             {2000, 0, 100, 100},
                             {550, 500, 300, 300}};
  EXPECT_EQ(docked_group(rects, 0), (std::vector<std::size_t>{0, 1, 2, 4}));
  EXPECT_EQ(docked_group(rects, 3), (std::vector<std::size_t>{3}));
  EXPECT_EQ(docked_group(rects, 2), (std::vector<std::size_t>{2, 1, 4, 0}));
}

TEST(DockedBelow, OnlyWindowsAtOrBelowTheStartsBottom) {
  // start, one below, one to its right, and one right of the lower window.
  std::vector<Rect> rects = {{0, 0, 550, 232},
                             {0, 232, 550, 348},
                             {550, 0, 300, 232},
                             {550, 231, 300, 100},
                             {550, 230, 300, 20}};
  auto below = docked_below(rects, 0);
  // 3 has its top at 231 = bottom - 1: listed; 4 at 230 is above the line.
  EXPECT_EQ(below, (std::vector<std::size_t>{1, 3}));
}

// The first-start layout at 1920 x 1040: main, playlist, visualizer, stations, library.
const std::vector<Rect> FIRST_START = {{375, 20, 550, 232},
                                       {925, 20, 620, 232},
                                       {375, 252, 550, 384},
                                       {925, 252, 620, 384},
                                       {375, 636, 880, 384}};

TEST(FoldFollowers, WhatHangsBelowMovesUnlessAStayingWindowHoldsOrIsCovered) {
  struct Case {
    const char* what;
    std::vector<Rect> rects;
    std::size_t start;
    std::vector<std::size_t> moves;
  } cases[] = {
      // The stations window hangs from the playlist alone; the visualizer hangs from the
      // player and the library from both the visualizer and the stations window.
      {"first-start layout", FIRST_START, 1, {3}},
      {"a chain below", {{0, 0, 550, 348}, {0, 348, 550, 232}, {0, 580, 550, 100}}, 0, {1, 2}},
      // Beside the folded window (not below it) stays; so does what hangs only from it.
      {"beside stays", {{0, 0, 550, 348}, {550, 0, 300, 348}, {550, 348, 300, 100}}, 0, {}},
      // Moving up would put it over a window that stays.
      {"would cover", {{0, 0, 300, 348}, {0, 348, 600, 100}, {300, 0, 300, 300}}, 0, {}},
      // Two windows side by side, both below: both move, what hangs from both moves.
      {"side by side below",
       {{0, 0, 600, 348}, {0, 348, 300, 100}, {300, 348, 300, 100}, {0, 448, 600, 50}},
       0,
       {1, 2, 3}},
      // A window that moves drops what hangs from it and from a staying window beside.
      {"hangs from both",
       {{0, 0, 300, 348}, {0, 348, 300, 100}, {300, 200, 300, 248}, {0, 448, 600, 50}},
       0,
       {1}},
  };
  // Each start folds from its height to a bar of 20 (the first-start playlist to 30).
  for (const auto& c : cases) {
    double shift = c.start == 1 ? -202 : 20 - c.rects[c.start].h;
    EXPECT_EQ(fold_followers(c.rects, c.start, shift), c.moves) << c.what;
  }
}

TEST(FreePlaceNear, TheNearestPlaceThatCoversNothing) {
  Rect area{0, 0, 1920, 1040};
  using P = std::optional<std::pair<double, double>>;
  // The equalizer's place in the first-start layout: right of the library.
  EXPECT_EQ(free_place_near(FIRST_START, area, 550, 232, {375, 252}), (P{{1255, 636}}));
  // Free already: the place itself.
  EXPECT_EQ(free_place_near({{0, 0, 100, 100}}, area, 550, 232, {300, 300}), (P{{300, 300}}));
  // Pushed just clear of the one window in the way.
  EXPECT_EQ(free_place_near({{0, 0, 600, 300}}, area, 550, 232, {10, 250}), (P{{10, 300}}));
  // Nowhere free.
  EXPECT_EQ(free_place_near({{0, 0, 1920, 1040}}, area, 550, 232, {10, 10}), P{});
  EXPECT_EQ(free_place_near({}, {0, 0, 500, 500}, 550, 232, {0, 0}), P{});
}

TEST(SnapOffsets, ThresholdsAndOrder) {
  Rect other{100, 100, 300, 300};
  auto dx_for = [&](double x) { return snap_offsets({{x, 150, 200, 100}}, {other}, {}).first; };
  // Left edges aligned: the moving window's left edge 10, 12 and 13 px left of the other's.
  EXPECT_EQ(dx_for(90), 10);
  EXPECT_EQ(dx_for(88), 12);
  EXPECT_EQ(dx_for(87), 0);
  EXPECT_EQ(dx_for(113), 0);  // 13 to the right: nothing in reach
  EXPECT_EQ(dx_for(112), -12);

  // Equal distances: 5 left (right edge on o.x) and 5 right (left on o.right) with a narrow
  // gap between two windows; the first candidate met wins.
  std::vector<Rect> pair = {{0, 0, 100, 100}, {210, 0, 100, 100}};
  auto [dx, dy] = snap_offsets({{105, 0, 100, 100}}, pair, {});
  EXPECT_EQ(dx, -5);  // o[0].right - m.x, met first
  EXPECT_EQ(dy, 0);   // tops aligned already

  // The axes are chosen independently.
  auto both = snap_offsets({{395, 409, 100, 100}}, {other}, {});
  EXPECT_EQ(both.first, 5);
  EXPECT_EQ(both.second, -9);
}

TEST(SnapOffsets, WorkAreaEdgesAlignOnlyLikeEdges) {
  Rect area{0, 0, 1920, 1040};
  struct Case {
    const char* what;
    Rect m;
    double dx, dy;
  } cases[] = {
      {"8 px outside the left edge", {-8, 300, 550, 232}, 8, 0},
      {"12 px inside the left edge", {12, 300, 550, 232}, -12, 0},
      {"13 px inside the left edge", {13, 300, 550, 232}, 0, 0},
      {"right edge 10 px out", {1380, 300, 550, 232}, -10, 0},
      {"bottom edge 6 px in", {300, 802, 550, 232}, 0, 6},
      {"top 4 px above", {300, -4, 550, 232}, 0, 4},
      {"entirely left of the area", {-600, 300, 550, 232}, 0, 0},
      {"entirely below: no true overlap", {300, 1045, 550, 232}, 0, 0},
  };
  for (const auto& c : cases) {
    auto [dx, dy] = snap_offsets({c.m}, {}, {area});
    EXPECT_EQ(dx, c.dx) << c.what;
    EXPECT_EQ(dy, c.dy) << c.what;
  }
}

TEST(FitToMonitors, KeepsReachableAndMovesStray) {
  std::vector<Rect> areas = {{0, 0, 1920, 1040}, {1920, 0, 1280, 1024}};
  struct Case {
    const char* what;
    Rect in, out;
  } cases[] = {
      {"on the first", {100, 100, 550, 232}, {100, 100, 550, 232}},
      {"on the second", {2000, 100, 550, 232}, {2000, 100, 550, 232}},
      {"top 20 px above the bottom", {100, 1020, 550, 232}, {100, 1020, 550, 232}},
      {"top 19 px above the bottom", {100, 1021, 550, 232}, {100, 808, 550, 232}},
      {"40 px overlap on the left", {-510, 100, 550, 232}, {-510, 100, 550, 232}},
      {"39 px overlap on the left", {-511, 100, 550, 232}, {0, 100, 550, 232}},
      {"a monitor gone", {4000, 2000, 550, 232}, {2650, 792, 550, 232}},
      {"above the top", {100, -50, 550, 232}, {100, 0, 550, 232}},
      {"larger than the area", {-100, -100, 4000, 2000}, {0, 0, 4000, 2000}},
  };
  for (const auto& c : cases) EXPECT_EQ(fit_to_monitors(c.in, areas), c.out) << c.what;
  EXPECT_EQ(fit_to_monitors({5000, 5000, 10, 10}, {}), (Rect{5000, 5000, 10, 10}));
}

TEST(DefaultLayout, WorkedScreens) {
  auto at = [](const std::vector<Placed>& list, const char* label) {
    for (const auto& p : list)
      if (p.label == label) return p;
    return Placed{};
  };
  auto full_hd = build_default_layout({0, 0, 1920, 1040});
  ASSERT_EQ(full_hd.size(), 5u);
  EXPECT_EQ(full_hd[0], (Placed{"main", 375, 20, 550, 232}));
  EXPECT_EQ(full_hd[1], (Placed{"playlist", 925, 20, 620, 232}));
  EXPECT_EQ(full_hd[2], (Placed{"visualizer", 375, 252, 550, 384}));
  EXPECT_EQ(full_hd[3], (Placed{"durav", 925, 252, 620, 384}));
  EXPECT_EQ(full_hd[4], (Placed{"library", 375, 636, 880, 384}));

  auto laptop = build_default_layout({0, 0, 1366, 728});
  ASSERT_EQ(laptop.size(), 4u);
  EXPECT_EQ(laptop[0], (Placed{"main", 98, 37, 550, 232}));
  EXPECT_EQ(laptop[2], (Placed{"visualizer", 98, 269, 550, 423}));
  EXPECT_EQ(laptop[3], (Placed{"durav", 648, 269, 620, 423}));

  auto wide = build_default_layout({0, 0, 2560, 1400});
  EXPECT_EQ(at(wide, "main"), (Placed{"main", 695, 161, 550, 232}));
  EXPECT_EQ(at(wide, "library"), (Placed{"library", 695, 816, 880, 423}));

  auto just_under = build_default_layout({0, 0, 1920, 911});
  EXPECT_EQ(just_under.size(), 4u);
  EXPECT_EQ(just_under[2].h, 423);
  auto just_over = build_default_layout({0, 0, 1920, 912});
  EXPECT_EQ(just_over.size(), 5u);
  EXPECT_EQ(just_over[2].h, 320);

  auto short_area = build_default_layout({10, 30, 1920, 500});
  EXPECT_EQ(short_area[0].y, 30);  // the 552-high block starts at the area's top
  EXPECT_EQ(short_area[2].h, 320);
  auto narrow = build_default_layout({40, 0, 1000, 1040});
  EXPECT_EQ(narrow[0].x, 40);
}

TEST(Collect, LabelOrderScaleAndHiddenWindows) {
  WindowsFixture f;
  f.system.add("playlist", 0, 232, 550, 348);
  auto main = f.system.add("main", 100, 50, 550, 232);
  f.system.add("eq", 0, 0, 550, 232)->visible = false;
  auto library = f.system.add("library", 10, 10, 980, 600);
  library->minimized = true;
  main->scale = 2;  // answers physical pixels; rectangles come back logical
  f.system.add("durav", 0, 0, 1, 1)->failing.insert("position");

  auto rects = collect_window_rects(f.app);
  std::vector<std::string> labels;
  for (auto& [w, r] : rects) labels.push_back(w->label());
  EXPECT_EQ(labels, (std::vector<std::string>{"main", "eq", "playlist", "library"}));
  EXPECT_EQ(rects[0].second, (Rect{100, 50, 550, 232}));

  auto rows = dock_rects_json(f.app);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].dump(), R"({"label":"main","x":100.0,"y":50.0,"w":550.0,"h":232.0})");

  auto placed = visible_placements(f.app);
  ASSERT_EQ(placed.size(), 2u);  // eq hidden, library minimized, durav unreadable
  EXPECT_EQ(placed[0].label, "main");
  EXPECT_EQ(placed[1].label, "playlist");
}

TEST(Collect, NumbersNotFiniteAreNull) {
  EXPECT_EQ(number_json(std::numeric_limits<double>::infinity()).dump(), "null");
  EXPECT_EQ(number_json(std::nan("")).dump(), "null");
  EXPECT_EQ(number_json(0.5).dump(), "0.5");
}

TEST(PrimaryMonitor, FallsBackToTheFirstMonitor) {
  WindowsFixture f;
  f.system.primary.reset();
  f.system.all_monitors = {{100, 0, 2000, 1000, 2}, {0, 0, 10, 10, 1}};
  EXPECT_EQ(primary_monitor_rect(f.app), (Rect{50, 0, 1000, 500}));
  f.system.all_monitors.clear();
  EXPECT_EQ(primary_monitor_rect(f.app), std::nullopt);
  f.system.fail_monitors = true;
  EXPECT_EQ(primary_monitor_rect(f.app), std::nullopt);
  EXPECT_TRUE(monitor_areas(f.app).empty());
}

}  // namespace
}  // namespace vd::windows
