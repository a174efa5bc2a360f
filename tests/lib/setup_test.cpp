/*
 * Runs setup_app and its neighbours against a fake app, a temporary folder and hooks that write
 * down what they are called with. Each recorded step also carries the set of objects registered at
 * that moment, so one list of strings checks both the order of start-up and what every step can
 * rely on. The other tests feed in a missing data folder, leftover files, odd settings and odd
 * environment values. Main window events, the choice of data folder and the library event are
 * checked directly.
 */
#include "lib/setup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dock/drag.h"
#include "lib/schemes.h"
#include "markets/markets.h"
#include "settings/settings.h"
#include "skins/skins.h"
#include "support/fake_app.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "timers/timers.h"
#include "windows/shade.h"

namespace vd::lib {
namespace {

using ::testing::ElementsAre;

using test::ScopedEnv;

// The lock lets hooks add steps from different threads. The tests read steps without it, so a test
// whose start-up uses threads has to join them first.
struct Recorder {
  std::mutex mutex;
  std::vector<std::string> steps;
  void add(std::string step) {
    std::lock_guard lock(mutex);
    steps.push_back(std::move(step));
  }
};

// Which of the objects start-up registers are there, as one letter each.
std::string registered(shell::App& app) {
  auto& s = app.states();
  std::string out;
  // The letters come out in this fixed order whatever the order of registration. A string such as
  // SMKT therefore says which objects exist, not which of them came first.
  if (s.try_get<Settings>()) out += 'S';
  if (s.try_get<Markets>()) out += 'M';
  if (s.try_get<Skins>()) out += 'K';
  if (s.try_get<Timers>()) out += 'T';
  if (s.try_get<Drags>()) out += 'D';
  if (s.try_get<Shades>()) out += 'H';
  if (s.try_get<Tucked>()) out += 'U';
  return out;
}

// The hooks hold the recorder by reference, so it has to outlive them and any thread still running
// one. Most of them call registered at the moment they run, which is how a step shows what was in
// place before it.
StartupHooks recording_hooks(Recorder& r) {
  StartupHooks h;
  h.create_engine = [&r](shell::App& a) { r.add("engine:" + registered(a)); };
  h.start_tap_thread = [&r](shell::App& a) { r.add("tap:" + registered(a)); };
  h.start_engine_events = [&r](shell::App& a) { r.add("events:" + registered(a)); };
  h.register_directory = [&r](shell::App& a, const std::string& path) {
    r.add("directory:" + registered(a) + ":" + path);
  };
  h.register_library = [&r](shell::App& a, const std::string& dir) {
    r.add("library:" + registered(a) + ":" + dir);
  };
  // std::to_string prints a float with six decimals, so 0.25 is recorded as 0.250000.
  h.set_volume = [&r](float v) { r.add("volume:" + std::to_string(v)); };
  h.register_engine = [&r](shell::App& a) { r.add("register-engine:" + registered(a)); };
  h.start_timers_thread = [&r](shell::App& a) { r.add("timers:" + registered(a)); };
  h.start_session_restore = [&r](shell::App& a) { r.add("session:" + registered(a)); };
  h.restore_startup_layout = [&r](shell::App& a) { r.add("layout:" + registered(a)); };
  h.restore_tucked_windows = [&r](shell::App&) { r.add("tucked"); };
  h.save_session = [&r](shell::App&) { r.add("save"); };
  return h;
}

TEST(SetupApp, RunsTheStepsInOrder) {
  test::TempDir dir;
  ScopedEnv volume(TEST_VOLUME_VAR, "0.25");
  test::FakeApp app;
  Recorder r;
  // The folder is named but not created, which lets the last check show that start-up leaves the
  // disk alone.
  AppPaths paths{(dir / "dOrv").string(), ""};
  ASSERT_TRUE(setup_app(app, paths, recording_hooks(r)));
  // Waits for the app's threads, since steps is read without its lock from here on.
  app.join();
  const std::string d = (dir / "dOrv").string();
  // The letters grow with start-up: the three engine steps see nothing, the library steps see
  // settings, markets and skins, the timers thread also sees the timers, and the last two steps
  // see all seven objects. Moving a registration past the step that needs it changes one of these
  // strings.
  EXPECT_THAT(r.steps, ElementsAre("engine:", "tap:", "events:",
                                   "directory:SMK:" + d + "/durav-servers.json", "library:SMK:" + d,
                                   "volume:0.250000", "register-engine:SMK", "timers:SMKT",
                                   "session:SMKTDHU", "layout:SMKTDHU"));
  EXPECT_EQ(app.states().get<Settings>().path(), dir / "dOrv" / "settings.json");
  EXPECT_EQ(app.states().get<Tucked>().labels().size(), 0u);
  EXPECT_EQ(app.states().get<Shades>().size(), 0u);
  EXPECT_FALSE(app.states().get<Drags>().window());
  EXPECT_TRUE(app.states().get<Timers>().idle());
  EXPECT_FALSE(app.states().get<Markets>().cached());
  // Start-up neither creates the data folder nor writes settings.
  EXPECT_FALSE(std::filesystem::exists(dir / "dOrv"));
}

TEST(SetupApp, NoDataFolderFailsAfterTheEngineStepsAndRegistersNothing) {
  test::FakeApp app;
  Recorder r;
  // An empty data_dir stands for a failed look-up of the folder. The engine hooks have already run
  // by the time it is noticed, so a failure does not mean that nothing was started.
  auto status = setup_app(app, AppPaths{std::nullopt, ""}, recording_hooks(r));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "unknown path");
  EXPECT_EQ(setup_failure_text(status.error()),
            "Failed to setup app: error encountered during setup hook: unknown path");
  EXPECT_THAT(r.steps, ElementsAre("engine:", "tap:", "events:"));
  EXPECT_EQ(registered(app), "");
}

TEST(SetupApp, EmptyHooksAreSkipped) {
  test::TempDir dir;
  test::FakeApp app;
  // No hook is assigned here, so setup_app has to test each one before calling it and still
  // register all seven objects.
  ASSERT_TRUE(setup_app(app, AppPaths{dir.path().string(), ""}, StartupHooks{}));
  EXPECT_EQ(registered(app), "SMKTDHU");
}

TEST(SetupApp, StrayTemporaryFilesGoBeforeTheLibraryStarts) {
  test::TempDir dir;
  // Left by writes that a killed process never finished.
  const std::vector<std::string> strays = {"settings.tmp", "art/0123456789abcdef-1.tmp",
                                           "art/fedcba9876543210-12.tmp",
                                           "favicons/0123456789abcdef.4242.tmp"};
  // Files of the caches themselves, and of the listener, named alike.
  const std::vector<std::string> kept = {"settings.json",
                                         "notes.tmp",
                                         "art/0123456789abcdef.jpg",
                                         "art/0123456789ABCDEF-1.tmp",
                                         "art/0123456789abcdef-.tmp",
                                         "art/0123456789abcdef-1.tmp.bak",
                                         "art/my cover-1.tmp",
                                         "art/0123456789abcdef.4242.tmp",
                                         "favicons/0123456789abcdef.png",
                                         "favicons/0123456789abcdef-1.tmp",
                                         "favicons/0123456789abcde.1.tmp",
                                         "music/0123456789abcdef-1.tmp",
                                         "music/settings.tmp"};
  // The names to remove are settings.tmp at the top, sixteen lower-case hex digits with a dash and
  // a number under art, and the same digits with a dot and a number under favicons. The kept names
  // each miss that by a little: upper-case digits, no number, one digit too few, a further suffix,
  // the other folder's separator or another folder.
  for (const auto& name : strays) dir.write(name, "x");
  for (const auto& name : kept) dir.write(name, "{}");
  // These two names fit the art pattern, but one is a directory and the other a symbolic link, and
  // both have to stay.
  std::filesystem::create_directory(dir / "art/0123456789abcdef-2.tmp");
  std::filesystem::create_symlink(dir / "notes.tmp", dir / "art/0123456789abcdef-3.tmp");
  std::vector<std::string> seen_by_library;
  StartupHooks hooks;
  // Looks at the disk while setup_app is still running. A check after it returned could not tell
  // whether the files went before or after the library started.
  hooks.register_library = [&](shell::App&, const std::string&) {
    for (const auto& name : strays)
      if (std::filesystem::exists(dir / name)) seen_by_library.push_back(name);
  };
  test::FakeApp app;
  ASSERT_TRUE(setup_app(app, AppPaths{dir.path().string(), ""}, hooks));
  EXPECT_THAT(seen_by_library, ElementsAre());
  for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
  EXPECT_TRUE(std::filesystem::is_directory(dir / "art/0123456789abcdef-2.tmp"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "art/0123456789abcdef-3.tmp"));
}

TEST(SetupApp, SkinsFollowStoredLook) {
  struct Case {
    const char* file;
    bool original;
  };
  // Only the exact text "classic" turns original off. Another spelling, a value of another type
  // and a file that is not JSON all read as original.
  const Case cases[] = {
      {R"({"look": "classic", "skin": null})", false},
      {R"({"look": "Classic", "skin": null})", true},
      {R"({"look": 1, "skin": 2})", true},
      {"garbage", true},
  };
  for (const auto& c : cases) {
    // A fresh folder for each case keeps one case's settings file from reaching the next.
    test::TempDir dir;
    dir.write("settings.json", c.file);
    test::FakeApp app;
    ASSERT_TRUE(setup_app(app, AppPaths{dir.path().string(), "/res"}, StartupHooks{}));
    auto& skins = app.states().get<Skins>();
    EXPECT_EQ(skins.original(), c.original) << c.file;
    EXPECT_EQ(skins.current(), std::nullopt) << c.file;
    EXPECT_EQ(skins.skins_dir(), dir.path() / "skins");
    // ResourceLookups has no letter in registered, so it is checked here.
    EXPECT_TRUE(app.states().try_get<ResourceLookups>());
  }
}

TEST(TestVolume, ParsesStrictFloats) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* text;
    std::optional<float> value;
  };
  // A sign, an exponent, a missing digit on one side of the point and infinity in any letter case
  // are accepted. Too large a number becomes infinity: 1e39 fits a double but not a float, whose
  // largest value is about 3.4e38. Too small a number becomes 0. White space, hex, a decimal comma
  // and NaN are refused.
  const Case cases[] = {
      {"0.25", 0.25f},
      {"5", 5.0f},
      {"-1", -1.0f},
      {"+0.5", 0.5f},
      {"1e-1", 0.1f},
      {"2.5E+0", 2.5f},
      {".5", 0.5f},
      {"5.", 5.0f},
      {"inf", inf},
      {"INFINITY", inf},
      {"-Inf", -inf},
      {"1e999", inf},
      {"-1e999", -inf},
      {"1e-999", 0.0f},
      {"1e39", inf},
      {" 0.25", std::nullopt},
      {"0.25 ", std::nullopt},
      {"loud", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {"1e", std::nullopt},
      {"e5", std::nullopt},
      {"0x1p3", std::nullopt},
      {"1,5", std::nullopt},
      {"nan", std::nullopt},
      {"NaN", std::nullopt},
      {"infin", std::nullopt},
      {"--1", std::nullopt},
      {"\xff", std::nullopt},
      {"0.25\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_test_volume(c.text), c.value) << c.text;
  // A null pointer is what getenv returns for an unset variable.
  EXPECT_EQ(parse_test_volume(nullptr), std::nullopt);
}

TEST(TestVolume, ReachesTheEngineOnlyWhenItParses) {
  struct Case {
    const char* env;
    bool called;
  };
  const Case cases[] = {
      {"0.5", true}, {"inf", true}, {"nan", false}, {"x", false}, {nullptr, false}};
  for (const auto& c : cases) {
    test::TempDir dir;
    ScopedEnv volume(TEST_VOLUME_VAR, c.env);
    test::FakeApp app;
    std::vector<float> seen;
    StartupHooks hooks;
    hooks.set_volume = [&](float v) { seen.push_back(v); };
    // A value that does not parse only skips the volume hook; start-up still succeeds.
    ASSERT_TRUE(setup_app(app, AppPaths{dir.path().string(), ""}, hooks));
    EXPECT_EQ(seen.size(), c.called ? 1u : 0u) << (c.env ? c.env : "(unset)");
  }
}

TEST(MainWindowEvent, OnlyMainActs) {
  test::FakeApp app;
  Recorder r;
  auto hooks = recording_hooks(r);
  // The label is compared whole and with its letter case, so a prefix, a longer name and a
  // trailing space all miss.
  for (const char* label : {"mainx", "Main", "MAIN", "main ", "playlist", "", "mai"}) {
    EXPECT_FALSE(on_main_window_event(app, label, WindowEvent::Destroyed, hooks)) << label;
    EXPECT_FALSE(on_main_window_event(app, label, WindowEvent::FocusGained, hooks)) << label;
  }
  EXPECT_TRUE(r.steps.empty());
  EXPECT_FALSE(on_main_window_event(app, "main", WindowEvent::FocusLost, hooks));
  EXPECT_FALSE(on_main_window_event(app, "main", WindowEvent::Other, hooks));
  EXPECT_TRUE(r.steps.empty());
  // Focus restores the tucked windows but returns false; of the events tried here, only the
  // destruction of main returns true, after the session is saved.
  EXPECT_FALSE(on_main_window_event(app, "main", WindowEvent::FocusGained, hooks));
  EXPECT_TRUE(on_main_window_event(app, "main", WindowEvent::Destroyed, hooks));
  EXPECT_THAT(r.steps, ElementsAre("tucked", "save"));
}

TEST(Paths, DataFolder) {
  struct Case {
    const char* xdg;
    const char* home;
    std::string expect;
  };
  // XDG_DATA_HOME counts only when it is an absolute path. Otherwise the folder lies under HOME,
  // and with HOME unset or empty there is none.
  const Case cases[] = {
      {"/x/data", "/home/u", "/x/data/dOrv"},
      {"relative", "/home/u", "/home/u/.local/share/dOrv"},
      {"", "/home/u", "/home/u/.local/share/dOrv"},
      {nullptr, "/home/u", "/home/u/.local/share/dOrv"},
      {nullptr, nullptr, "unknown path"},
      {"relative", "", "unknown path"},
  };
  for (const auto& c : cases) {
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    auto dir = find_data_dir();
    // The expect column holds either the path or the error text, so one comparison covers both
    // outcomes.
    EXPECT_EQ(dir ? *dir : dir.error(), c.expect);
    // find_app_paths turns the same failure into an empty data_dir, the input that makes setup_app
    // fail.
    EXPECT_EQ(find_app_paths().data_dir.has_value(), c.expect != "unknown path");
  }
}

TEST(NotifyLibraryChanged, EmitsLibraryEvent) {
  test::FakeApp app;
  notify_library_changed(app, ojson{{"scanning", true}});
  auto events = app.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "library");
  EXPECT_EQ(events[0].second.dump(), R"({"scanning":true})");
}

}  // namespace
}  // namespace vd::lib
