/*
 * Runs layout names, the stored form of layouts, saving, applying and first-run defaults against
 * the fake windows and settings of WindowsFixture. Settings are the shared state: saving, choosing
 * a default and deleting rewrite them, and applying or starting up reads them and then opens,
 * closes or moves windows. Each test builds its own fixtures, so no settings or windows carry
 * over. Checks look at both ends, the stored JSON and the positions the fake windows finish with.
 */
#include "windows/layouts.h"

#include <gtest/gtest.h>

#include "fixture.h"

namespace vd::windows {
namespace {

using test::WindowsFixture;

// Cleaning trims the ends, collapses each run of whitespace (Unicode spaces included) to one
// space, then cuts to 40 characters. The cut comes last: 39 x's, a space and y make 41 characters,
// so the y goes and the space stays at the end. Characters are counted, not bytes: the two-byte é
// plus 39 e's is kept whole.
TEST(LayoutNames, Cleaning) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"   ", std::nullopt},
      {"", std::nullopt},
      {"  Everything  ", "Everything"},
      {"a \t\n b\u00a0\u2003c", "a b c"},
      {std::string(45, 'x'), std::string(40, 'x')},
      {std::string(39, 'x') + "  y", std::string(39, 'x') + " "},
      {"\u00e9" + std::string(45, 'e'), "\u00e9" + std::string(39, 'e')},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_name(c.in), c.out) << c.in;
  EXPECT_TRUE(same_name("No Radio", "no rADIO"));
  EXPECT_FALSE(same_name("\u00c9t\u00e9", "\u00e9t\u00e9"));  // ASCII letters only
}

TEST(LayoutReading, RulesOfTheStoredForm) {
  auto read = [](const char* text) { return read_layout(json::parse(text)); };
  // In the object form unknown keys are skipped, here "extra" and "z", so an entry carrying more
  // fields still loads.
  auto object = read(R"({"name":"A","extra":1,"windows":[{"label":"main","x":1,"y":2.5,
                        "w":550,"h":232,"z":0}]})");
  ASSERT_TRUE(object);
  EXPECT_EQ(object->windows[0], (Placed{"main", 1, 2.5, 550, 232}));
  // The array form carries the same fields by position: name then windows, and label, x, y, w, h
  // inside each window.
  auto arrays = read(R"(["B",[["eq",0,0,550,232]]])");
  ASSERT_TRUE(arrays);
  EXPECT_EQ(arrays->windows[0].label, "eq");
  // A missing field or a number written as a string refuses the whole layout. Arrays must also
  // have the exact length, so a third element after the windows fails where an extra object key
  // would pass.
  EXPECT_FALSE(read(R"({"name":"A"})"));
  EXPECT_FALSE(read(R"({"name":"A","windows":[{"label":"main","x":1,"y":2,"w":3}]})"));
  EXPECT_FALSE(read(R"({"name":"A","windows":[{"label":"main","x":"1","y":2,"w":3,"h":4}]})"));
  EXPECT_FALSE(read(R"(["B",[["eq",0,0,550]]])"));
  EXPECT_FALSE(read(R"(["B",[],1])"));
  EXPECT_FALSE(read(R"(7)"));
}

TEST(LayoutReading, OneMalformedEntryListsNothing) {
  WindowsFixture f;
  // The first entry is valid by itself, yet the second one, without a name, makes the whole list
  // read as empty.
  ASSERT_TRUE(f.settings->set(LAYOUTS_KEY, json::parse(R"([{"name":"A","windows":[]},{"x":1}])")));
  EXPECT_TRUE(read_layouts(*f.settings).empty());
  // A value that isn't a list reads as no layouts too, rather than as an error.
  ASSERT_TRUE(f.settings->set(LAYOUTS_KEY, "no"));
  EXPECT_EQ(list_layouts(*f.settings).dump(), R"({"names":[],"default":null})");
}

TEST(Layouts, SaveReplaceDefaultAndDelete) {
  WindowsFixture f;
  f.system.add("main", 100, 50, 550, 232);
  // Open but hidden, so the saved layout must leave it out: the stored entry checked below lists
  // main alone.
  f.system.add("eq", 100, 282, 550, 232)->visible = false;

  // A name that cleans to nothing is refused before anything is written, so the key is still null
  // afterwards.
  auto blank = save_layout(f.app, *f.settings, "   ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "Give the layout a name.");
  EXPECT_TRUE(f.settings->get(LAYOUTS_KEY).is_null());

  EXPECT_EQ(*save_layout(f.app, *f.settings, "  Everything  "), "Everything");
  EXPECT_EQ(*save_layout(f.app, *f.settings, "No durav"), "No durav");
  EXPECT_FALSE(set_default_layout(*f.settings, "no DURAV "));  // not cleaned: unknown
  ASSERT_TRUE(set_default_layout(*f.settings, "no DURAV"));
  EXPECT_EQ(f.settings->get(DEFAULT_LAYOUT_KEY), "No durav");  // the saved spelling

  // Saved again under another spelling: same place, and the launch choice follows it.
  EXPECT_EQ(*save_layout(f.app, *f.settings, "no DURAV"), "no DURAV");
  // Replacing keeps the position in the list, so "no DURAV" stays second and no duplicate appears
  // under the old spelling.
  EXPECT_EQ(list_layouts(*f.settings).dump(),
            R"({"names":["Everything","no DURAV"],"default":"no DURAV"})");

  // Stored keys in byte order, whole numbers with one decimal place.
  EXPECT_EQ(
      f.settings->get(LAYOUTS_KEY)[0].dump(),
      R"({"name":"Everything","windows":[{"h":232.0,"label":"main","w":550.0,"x":100.0,"y":50.0}]})");

  // A refused choice leaves the previous default in place.
  auto unknown = set_default_layout(*f.settings, "Nothing");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "There's no layout called Nothing.");
  EXPECT_EQ(f.settings->get(DEFAULT_LAYOUT_KEY), "no DURAV");

  // Deleting a name that isn't saved succeeds and removes nothing. Deleting the default layout
  // also clears the default, so it can't point at a layout that is gone.
  ASSERT_TRUE(delete_layout(*f.settings, "not saved"));
  EXPECT_EQ(list_layouts(*f.settings)["names"].size(), 2u);
  ASSERT_TRUE(delete_layout(*f.settings, "NO durav"));
  EXPECT_EQ(list_layouts(*f.settings).dump(), R"({"names":["Everything"],"default":null})");
  // No name means no default, and clearing succeeds even when none is set.
  ASSERT_TRUE(set_default_layout(*f.settings, std::nullopt));
}

TEST(Layouts, DeleteWithNothingStoredWritesAnEmptyList) {
  WindowsFixture f;
  ASSERT_TRUE(delete_layout(*f.settings, "x"));
  EXPECT_EQ(f.settings->get(LAYOUTS_KEY), json::array());
}

// Returns void because the ASSERT macros need it. A failed assertion here ends this helper only;
// the calling test runs on.
void store(WindowsFixture& f, const char* text) {
  ASSERT_TRUE(f.settings->set(LAYOUTS_KEY, json::parse(text)));
}

TEST(Layouts, ApplyOpensClosesAndPlaces) {
  WindowsFixture f;
  auto main = f.system.add("main", 100, 100, 550, 232);
  auto library = f.system.add("library", 0, 0, 980, 600);
  auto durav = f.system.add("durav", 0, 0, 900, 580);
  durav->minimized = true;
  // One entry per rule: durav is open but minimized, eq and playlist must be opened, and "nobody"
  // is no known window and is skipped without failing the apply.
  store(f, R"([{"name":"Everything","windows":[
      {"label":"durav","x":300,"y":400,"w":700,"h":500},
      {"label":"eq","x":10,"y":20,"w":1,"h":1},
      {"label":"playlist","x":5000,"y":5000,"w":600,"h":300},
      {"label":"nobody","x":1,"y":1,"w":1,"h":1}]}])");

  ASSERT_TRUE(apply_layout(f.app, "everything"));
  EXPECT_FALSE(f.system.window("library"));  // not listed: closed
  EXPECT_TRUE(library->closed);
  EXPECT_FALSE(durav->minimized);
  EXPECT_EQ((std::tuple{durav->x, durav->y, durav->w, durav->h}),
            (std::tuple{300., 400., 700., 500.}));
  // Looked up after the apply because the window didn't exist before. Its listed size of 1 by 1 is
  // ignored and it keeps 550 by 232; only the position is taken.
  auto eq = f.system.window("eq");
  EXPECT_EQ((std::tuple{eq->x, eq->y, eq->w, eq->h}), (std::tuple{10., 20., 550., 232.}));
  // Pulled back inside the 1920 by 1040 work area: 1920 - 600 = 1320 and 1040 - 300 = 740.
  auto playlist = f.system.window("playlist");
  EXPECT_EQ((std::tuple{playlist->x, playlist->y}), (std::tuple{1320., 740.}));  // fitted
  EXPECT_EQ((std::tuple{main->x, main->y}), (std::tuple{100., 100.}));           // the player stays

  auto missing = apply_layout(f.app, "Other");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "There's no layout called Other.");
}

TEST(Layouts, OnlyThePlayerClosesTheRest) {
  WindowsFixture f;
  f.system.add("main", 100, 100, 550, 232);
  f.system.add("eq", 0, 0, 550, 232);
  f.system.add("visualizer", 0, 0, 640, 480);
  store(f, R"([{"name":"P","windows":[{"label":"main","x":0,"y":0,"w":550,"h":232}]}])");
  ASSERT_TRUE(apply_layout(f.app, "p"));
  // Both unlisted windows are closed. The player is listed this time, so it moves from 100 to 0.
  EXPECT_EQ(f.system.windows.size(), 1u);
  EXPECT_EQ(f.system.window("main")->x, 0);
}

TEST(Layouts, AFailingOpenerStopsTheApply) {
  WindowsFixture f;
  f.system.add("main", 100, 100, 550, 232);
  // The playlist has to be built, so its opener fails, and that error comes back from the apply
  // unchanged.
  f.system.fail_build = true;
  store(f, R"([{"name":"P","windows":[{"label":"playlist","x":0,"y":0,"w":550,"h":232},
                {"label":"main","x":0,"y":0,"w":550,"h":232}]}])");
  auto st = apply_layout(f.app, "P");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "build failed");
  EXPECT_EQ(f.system.window("main")->x, 100);  // nothing placed
}

TEST(FirstRun, WritesTheDefaultsOnce) {
  WindowsFixture f;
  first_run_defaults(f.app);
  EXPECT_EQ(f.settings->get("welcomed"), true);
  EXPECT_EQ(f.settings->get(DEFAULT_LAYOUT_KEY), "Varno Durav");
  EXPECT_EQ(f.settings->get("visualizer"), "tolvik");
  auto layouts = read_layouts(*f.settings);
  ASSERT_EQ(layouts.size(), 1u);
  // The stored default equals what build_default_layout gives for the fixture's work area, so both
  // must keep using the same area.
  EXPECT_EQ(layouts[0].windows, build_default_layout({0, 0, 1920, 1040}));

  // Emptied so that a second run that wrote anything would show up as a value here.
  ASSERT_TRUE(f.settings->set(DEFAULT_LAYOUT_KEY, nullptr));
  first_run_defaults(f.app);  // welcomed: nothing
  EXPECT_TRUE(f.settings->get(DEFAULT_LAYOUT_KEY).is_null());
}

TEST(FirstRun, EarlierUseOrAnUnknownMonitorWritesOnlyWelcomed) {
  // Any one of these keys counts as earlier use, whatever it holds: "x" is not a valid layout list
  // and still counts.
  for (const char* key : {"layouts", "defaultLayout", "look"}) {
    WindowsFixture f;
    ASSERT_TRUE(f.settings->set(key, "x"));
    first_run_defaults(f.app);
    EXPECT_EQ(f.settings->get("welcomed"), true) << key;
    EXPECT_TRUE(f.settings->get("visualizer").is_null()) << key;
  }
  WindowsFixture f;
  // Both sources are emptied, so no monitor is left to size a default layout for.
  f.system.primary.reset();
  f.system.all_monitors.clear();
  first_run_defaults(f.app);
  EXPECT_EQ(f.settings->get("welcomed"), true);
  EXPECT_TRUE(f.settings->get(LAYOUTS_KEY).is_null());

  // A visualizer already chosen isn't earlier use: the layouts are still written, but the choice
  // is kept.
  WindowsFixture chosen;
  ASSERT_TRUE(chosen.settings->set("visualizer", "other"));
  first_run_defaults(chosen.app);
  EXPECT_EQ(chosen.settings->get("visualizer"), "other");
  EXPECT_FALSE(chosen.settings->get(LAYOUTS_KEY).is_null());
}

TEST(FirstRun, TheStartUpTaskAppliesTheLaunchLayout) {
  WindowsFixture f;
  f.system.add("main", 0, 0, 550, 232);
  std::vector<std::chrono::milliseconds> waits;
  // The sleep is passed in, so the test records the 300 ms wait instead of spending it. Settings
  // start empty, so the defaults have to be written before there is a launch layout to apply.
  restore_startup_layout(f.app, [&](std::chrono::milliseconds ms) { waits.push_back(ms); });
  EXPECT_EQ(waits, (std::vector{std::chrono::milliseconds(300)}));
  for (const char* label : {"playlist", "visualizer", "durav", "library"})
    EXPECT_TRUE(f.system.window(label)) << label;
  // The player's left edge in the first-start layout is 375 and it is 550 wide, so the window
  // beside it starts at 925.
  EXPECT_EQ(f.system.window("durav")->x, 925);
  EXPECT_EQ(f.system.window("durav")->h, 384);

  // Welcomed but without a default: the task neither waits nor builds a window.
  WindowsFixture none;
  ASSERT_TRUE(none.settings->set("welcomed", true));
  waits.clear();
  restore_startup_layout(none.app, [&](std::chrono::milliseconds ms) { waits.push_back(ms); });
  EXPECT_TRUE(waits.empty());
  EXPECT_TRUE(none.system.built.empty());
}

}  // namespace
}  // namespace vd::windows
