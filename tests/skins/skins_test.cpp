/*
 * Runs the skin store against temporary folders: a small built-in skin, a data folder with
 * installed archives and a settings file. Most tests place their files first, then call start,
 * then act through the command handlers or the store, and compare the files served, the state, the
 * settings and the events sent. A second kind of app holds back background work, so the moment
 * before a saved skin is loaded can be seen. The last test reads the real built-in skin from the
 * source tree.
 */
#include "skins/skins.h"

#include <gtest/gtest.h>

#include "commands/dispatch.h"
#include "settings/settings.h"
#include "skins/image.h"
#include "support/bmp_writer.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"
#include "support/zip_writer.h"
#include "util/files.h"

namespace vd {
namespace {

using test::make_zip;
using test::solid_bmp;

std::string png_of(std::uint32_t rgb) { return *skins::skin_bitmap_to_png(solid_bmp(2, 2, rgb)); }

std::string viscolors(int count, int base) {
  std::string out;
  for (int i = 0; i < count; ++i) out += std::to_string(base + i) + ",0,0\n";
  return out;
}

// A data folder and a built-in skin folder, with Settings and Skins registered on a fake app.
struct SkinFixture : ::testing::Test {
  test::TempDir dir;
  test::FakeApp app;
  commands::Table table;
  std::shared_ptr<Settings> settings;
  std::shared_ptr<Skins> skins;

  // Only the built-in skin is written here. The store is created later by start, which leaves a
  // test room to put archives into the data folder first. The odd letter case and the extra notes
  // file are there for the lookup checks.
  void SetUp() override {
    dir.write("res/skins/dorv-default/main.png", png_of(0x000001));
    dir.write("res/skins/dorv-default/CButtons.BMP", solid_bmp(2, 2, 0x000002));
    dir.write("res/skins/dorv-default/pledit.txt", "Normal=#111111\nFont=Builtin");
    dir.write("res/skins/dorv-default/viscolor.txt", viscolors(24, 100));
    dir.write("res/skins/dorv-default/notes.md", "ignored");
    add_skin_commands(table);
  }

  // Settings must be registered before the store is created, since the saved skin and look come
  // from them. A saved skin is loaded in a spawned task, so without the wait at the end a test
  // might still see the built-in one.
  void start(const std::string& settings_text = "{}") {
    dir.write("data/settings.json", settings_text);
    settings = Settings::load(dir / "data/settings.json");
    app.states().manage(settings);
    skins = create_skins_state(app, (dir / "data").string(), (dir / "res").string());
    app.states().manage(skins);
    skins->wait_for_changes();
  }

  // Runs the handler directly and returns its reply. The result of find is used unchecked, so the
  // name has to be one that add_skin_commands registered.
  commands::Reply call(const std::string& name, json args = json::object()) {
    commands::Call c;
    c.name = name;
    c.args = std::move(args);
    c.app = &app;
    return commands::run_handler(table.find(name)->handler, c);
  }

  std::string skin_archive(std::uint32_t rgb, const std::string& extra_pledit = "") {
    std::vector<test::ZipEntry> entries = {{"Skin/Main.bmp", solid_bmp(2, 2, rgb)}};
    if (!extra_pledit.empty()) entries.push_back({"pledit.txt", extra_pledit});
    return make_zip(entries);
  }
};

TEST_F(SkinFixture, FirstStartShowsTheBuiltInSkinInTheOriginalLook) {
  start();
  EXPECT_EQ(skins->version(), 2u);
  EXPECT_TRUE(skins->original());
  // Lookups ignore leading slashes, letter case and a picture's extension, so a request for a .BMP
  // is answered with PNG data. Text files are asked for by their whole name.
  EXPECT_EQ(skins->file("/Main.BMP"), png_of(0x000001));
  EXPECT_EQ(skins->file("main"), png_of(0x000001));
  EXPECT_EQ(skins->file("/cbuttons.png"), png_of(0x000002));
  EXPECT_EQ(skins->file("//pledit.txt"), "Normal=#111111\nFont=Builtin");
  EXPECT_EQ(skins->file("/"), std::nullopt);
  EXPECT_EQ(skins->file("/.png"), std::nullopt);
  EXPECT_EQ(skins->file("/notes.md"), std::nullopt);
  auto state = skins->state();
  // Comparing the start of the dumped text also fixes the order of the keys, which a comparison by
  // key would not.
  EXPECT_EQ(dump(state).substr(0, 60),
            R"({"look":"original","current":null,"installed":[],"version":2)");
  EXPECT_EQ(state["colors"]["normal"], "#111111");
  EXPECT_EQ(state["colors"]["font"], "Builtin");
  // The built-in pledit.txt sets no Current, so the general default shows through.
  EXPECT_EQ(state["colors"]["current"], "#FFFFFF");
  ASSERT_EQ(state["vis"].size(), 24u);
  EXPECT_EQ(state["vis"][0], "#640000");
}

TEST_F(SkinFixture, StoredSkinAndLookApplyAtStart) {
  dir.write("data/skins/Blue.WSZ", skin_archive(0x0000ff));
  start(R"({"skin": "Blue", "look": "classic"})");
  EXPECT_EQ(skins->current(), "Blue");
  EXPECT_FALSE(skins->original());
  EXPECT_EQ(skins->file("/main.bmp"), png_of(0x0000ff));
  // What the skin lacks comes from the built-in one.
  EXPECT_EQ(skins->file("/cbuttons.bmp"), png_of(0x000002));
}

TEST_F(SkinFixture, DeletedStoredSkinIsReportedAndTheBuiltInOneShown) {
  // Capturing has to begin before start, because the message is written while the saved skin is
  // being loaded.
  testing::internal::CaptureStderr();
  start(R"({"skin": "Gone", "look": "classic"})");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "skin: The skin Gone isn't installed any more.\n");
  EXPECT_EQ(skins->current(), std::nullopt);
  EXPECT_FALSE(skins->original());
  // The setting keeps the name of the absent skin; only the skin on show falls back. The saved
  // look is applied all the same.
  EXPECT_EQ(settings->get("skin"), "Gone");
}

TEST_F(SkinFixture, CommandsAsATable) {
  start();
  std::string blue =
      dir.write("in/  Blue Steel .zip", skin_archive(0x0000ff, "Font=Blue")).string();
  std::string red = dir.write("in/Red.wsz", skin_archive(0xff0000)).string();
  std::string junk = dir.write("in/junk.wsz", "not a zip").string();
  std::string nomain = dir.write("in/nomain.wsz", make_zip({{"pledit.txt", "x"}})).string();
  std::string missing = (dir / "in/missing.wsz").string();

  // One command and everything expected after it. The steps share one store and run in order, so
  // each expectation builds on the steps before it, and a step put in the middle can change those
  // that follow.
  struct Step {
    const char* command;
    json args;
    std::optional<std::string> error;  // else success
    ojson answer;
    const char* skin_setting;  // dump of the "skin" setting afterwards
    const char* look_setting;
    const char* look;     // of the event, "" when no event is expected
    const char* current;  // dump of the store's current
  };
  // A refused command leaves the settings, the current skin and the version alone and sends no
  // event. Choosing or adding a skin switches the look to classic, and so does skin_use without a
  // name, which returns to the built-in skin. The blanks around Blue Steel in the file name are
  // gone from the installed name.
  const std::vector<Step> steps = {
      {"skin_use", json::object(), {}, nullptr, "null", "\"classic\"", "classic", "null"},
      {"skin_add",
       {{"path", blue}},
       {},
       "Blue Steel",
       "\"Blue Steel\"",
       "\"classic\"",
       "classic",
       "\"Blue Steel\""},
      {"skin_add", {{"path", red}}, {}, "Red", "\"Red\"", "\"classic\"", "classic", "\"Red\""},
      {"skin_add",
       {{"path", junk}},
       "That isn't a skin file (.wsz).",
       nullptr,
       "\"Red\"",
       "\"classic\"",
       "",
       "\"Red\""},
      {"skin_add",
       {{"path", nomain}},
       "That skin file has no main window picture (main.bmp).",
       nullptr,
       "\"Red\"",
       "\"classic\"",
       "",
       "\"Red\""},
      {"skin_add",
       {{"path", missing}},
       "Can't open " + missing + ": No such file or directory",
       nullptr,
       "\"Red\"",
       "\"classic\"",
       "",
       "\"Red\""},
      {"skin_use",
       {{"name", "Nope"}},
       "The skin Nope isn't installed any more.",
       nullptr,
       "\"Red\"",
       "\"classic\"",
       "",
       "\"Red\""},
      {"skin_use",
       {{"name", "../in/Red"}},
       "The skin ../in/Red isn't installed any more.",
       nullptr,
       "\"Red\"",
       "\"classic\"",
       "",
       "\"Red\""},
      {"skin_use",
       {{"name", "Blue Steel"}},
       {},
       nullptr,
       "\"Blue Steel\"",
       "\"classic\"",
       "classic",
       "\"Blue Steel\""},
      {"skin_original",
       json::object(),
       {},
       nullptr,
       "\"Blue Steel\"",
       "\"original\"",
       "original",
       "\"Blue Steel\""},
      // Removing the skin in use while the look is original: built-in skin, classic look.
      {"skin_remove",
       {{"name", "Blue Steel"}},
       {},
       nullptr,
       "null",
       "\"original\"",
       "classic",
       "null"},
      {"skin_remove",
       {{"name", "Blue Steel"}},
       "No such file or directory",
       nullptr,
       "null",
       "\"original\"",
       "",
       "null"},
      {"skin_remove",
       {{"name", ".."}},
       "No such file or directory",
       nullptr,
       "null",
       "\"original\"",
       "",
       "null"},
      {"skin_use", {{"name", nullptr}}, {}, nullptr, "null", "\"classic\"", "classic", "null"},
  };
  std::uint64_t version = skins->version();
  for (const auto& s : steps) {
    // The count before the command is kept so that the checks below can tell no new event from
    // exactly one.
    std::size_t events = app.events().size();
    auto reply = call(s.command, s.args);
    std::string what = std::string(s.command) + " " + s.args.dump();
    if (s.error) {
      EXPECT_EQ(reply.kind, commands::Reply::Kind::Error) << what;
      EXPECT_EQ(reply.error, *s.error) << what;
    } else {
      EXPECT_EQ(reply.kind, commands::Reply::Kind::Value) << what << ": " << reply.error;
      EXPECT_EQ(reply.value, s.answer) << what;
    }
    EXPECT_EQ(settings->get("skin").dump(), s.skin_setting) << what;
    // The stored look and the look in the event are checked apart because they can differ: after
    // the skin in use is removed, the setting stays original while the event says classic.
    EXPECT_EQ(settings->get("look").dump(), s.look_setting) << what;
    // Turning the optional into JSON first makes no skin read as null and a name as a quoted
    // string, so both compare with the table.
    EXPECT_EQ(dump(ojson(skins->current() ? ojson(*skins->current()) : ojson(nullptr))), s.current)
        << what;
    auto all = app.events();
    if (std::string(s.look).empty()) {
      EXPECT_EQ(all.size(), events) << what;
      EXPECT_EQ(skins->version(), version) << what;
    } else {
      ASSERT_EQ(all.size(), events + 1) << what;
      EXPECT_EQ(all.back().first, "skin");
      // The event carries the whole state, so a listener needs no second request.
      EXPECT_EQ(all.back().second, skins->state()) << what;
      EXPECT_EQ(all.back().second["look"], s.look) << what;
      // A successful command may leave the version as it was, but it must never go back.
      EXPECT_GE(skins->version(), version) << what;
    }
    version = skins->version();
  }
  // Only Red is left, and the temporary file of an add never shows.
  EXPECT_EQ(skins->state()["installed"], ojson::array({"Red"}));
  EXPECT_FALSE(std::filesystem::exists(dir / "data/skins/Red.wsz.part"));
}

TEST_F(SkinFixture, ArchivesAreFoundWhateverTheCaseOfTheirExtension) {
  dir.write("data/skins/Zed.wsz", skin_archive(0x010101));
  dir.write("data/skins/alpha.WSZ", skin_archive(0x020202));
  dir.write("data/skins/Beta.Wsz", skin_archive(0x030303));
  dir.write("data/skins/readme.txt", "x");
  dir.write("data/skins/half.wsz.part", "x");
  start();
  // The list is sorted without regard to case: plain byte order would put Beta before alpha. The
  // text file and the unfinished .part file are left out because their names don't end in .wsz.
  EXPECT_EQ(skins->state()["installed"], ojson::array({"alpha", "Beta", "Zed"}));
  EXPECT_EQ(call("skin_use", {{"name", "alpha"}}).kind, commands::Reply::Kind::Value);
  EXPECT_EQ(skins->file("main"), png_of(0x020202));
  // Names are exact: another case of the name is another skin.
  EXPECT_EQ(call("skin_use", {{"name", "ALPHA"}}).error,
            "The skin ALPHA isn't installed any more.");
  EXPECT_EQ(call("skin_remove", {{"name", "Beta"}}).kind, commands::Reply::Kind::Value);
  EXPECT_FALSE(std::filesystem::exists(dir / "data/skins/Beta.Wsz"));
  // Adding Zed again replaces the stored copy, whatever its extension's case.
  std::filesystem::rename(dir / "data/skins/Zed.wsz", dir / "data/skins/Zed.WSZ");
  std::string again = dir.write("in/Zed.wsz", skin_archive(0x040404)).string();
  EXPECT_EQ(call("skin_add", {{"path", again}}).value, "Zed");
  EXPECT_EQ(skins->state()["installed"], ojson::array({"alpha", "Zed"}));
  EXPECT_EQ(skins->file("main"), png_of(0x040404));
}

TEST_F(SkinFixture, TooBigFilesAreRefusedBeforeTheyAreRead) {
  start();
  std::string path = (dir / "in/big.wsz").string();
  std::filesystem::create_directories(dir / "in");
  {
    std::ofstream f(path, std::ios::binary);
    // Seeking to the limit and writing one byte makes the file one byte too long without filling
    // the rest. The block then closes the stream, so the byte is in the file before the command
    // looks at it.
    f.seekp(static_cast<std::streamoff>(skins::MAX_SKIN_FILE));
    f.put('\0');
  }
  EXPECT_EQ(call("skin_add", {{"path", path}}).error, "That file is too big to be a skin.");
  // At exactly the limit the size is accepted, and the file is refused for its content instead.
  std::filesystem::resize_file(path, skins::MAX_SKIN_FILE);
  EXPECT_EQ(call("skin_add", {{"path", path}}).error, "That isn't a skin file (.wsz).");
}

// A shell that keeps the work handed to its pool until the test runs it.
class HeldApp final : public shell::App {
public:
  void emit(std::string_view event, const ojson&) override { events.emplace_back(event); }
  // Work for the main thread runs at once on the calling thread, so spawn is the only call that
  // delays anything.
  void post_to_main(std::function<void()> task) override { task(); }
  void run_on_main_and_wait(std::function<void()> task) override { task(); }
  void spawn(std::function<void()> task) override { held.push_back(std::move(task)); }
  std::shared_ptr<shell::ByteChannel> channel(std::string_view, std::uint64_t) override {
    return nullptr;
  }
  void quit() override {}

  std::vector<std::function<void()>> held;
  std::vector<std::string> events;
};

TEST_F(SkinFixture, SavedSkinIsDecodedOffTheStartingThreadWhileTheBuiltInOneShows) {
  dir.write("data/skins/Blue.wsz", skin_archive(0x0000ff));
  dir.write("data/settings.json", R"({"skin": "Blue"})");
  HeldApp held;
  // The store gets its own app here, so start is not used and the settings are registered by hand
  // in the same order.
  held.states().manage(Settings::load(dir / "data/settings.json"));
  auto store = create_skins_state(held, (dir / "data").string(), (dir / "res").string());
  EXPECT_EQ(store->current(), std::nullopt);
  EXPECT_EQ(store->file("main"), png_of(0x000001));
  EXPECT_EQ(store->state()["current"], nullptr);
  // Creating the store has handed over one task and has not run it, so the built-in skin is still
  // on show and no event has gone out.
  ASSERT_EQ(held.held.size(), 1u);
  EXPECT_TRUE(held.events.empty());

  std::uint64_t version = store->version();
  // Nothing else runs the held task, so it is called by hand before waiting for the change to
  // finish. The arrival of the skin then counts as one change: one version step and one event.
  held.held[0]();
  store->wait_for_changes();
  EXPECT_EQ(store->current(), "Blue");
  EXPECT_EQ(store->file("main"), png_of(0x0000ff));
  EXPECT_EQ(store->version(), version + 1);
  EXPECT_EQ(held.events, std::vector<std::string>{"skin"});
  // The saved look, not the skin's arrival, decides it.
  EXPECT_TRUE(store->original());
}

TEST_F(SkinFixture, StateListsTheBitmapsOfTheSkinItself) {
  dir.write("data/skins/Own.wsz", make_zip({{"main.bmp", solid_bmp(2, 2, 1)},
                                            {"NUMS_EX.BMP", solid_bmp(2, 2, 2)},
                                            {"viscolor.txt", viscolors(24, 0)}}));
  start();
  // The list names the pictures of the skin on show by their stems. Text files don't appear, and
  // neither do pictures borrowed from the built-in skin, so a caller can tell the two apart.
  EXPECT_EQ(skins->state()["bitmaps"], ojson::array({"cbuttons", "main"}));
  ASSERT_TRUE(skins->use_skin("Own"));
  EXPECT_EQ(skins->state()["bitmaps"], ojson::array({"main", "nums_ex"}));
  // What the skin lacks still comes from the built-in one.
  EXPECT_EQ(skins->file("cbuttons"), png_of(0x000002));
  ASSERT_TRUE(skins->use_skin(std::nullopt));
  EXPECT_EQ(skins->state()["bitmaps"], ojson::array({"cbuttons", "main"}));
}

TEST_F(SkinFixture, SkinFilesThatLieAboutTheirSizeStopAtTheCap) {
  // procfs answers a size of 0 for a file that holds more than the cap.
  const std::uint64_t cap = 4096;
  // Both checks guard the premise of the test: the reported size must pass the limit while the
  // real content exceeds it. Otherwise the refusals below would not show that reading itself stops
  // at the cap.
  ASSERT_EQ(std::filesystem::file_size("/proc/self/maps"), 0u);
  ASSERT_GT(read_whole_file("/proc/self/maps")->size(), cap);
  std::filesystem::create_directories(dir / "data/skins");
  // The link puts the same file among the installed skins, so use_skin meets it as well as add.
  std::filesystem::create_symlink("/proc/self/maps", dir / "data/skins/Proc.wsz");
  // Built directly, without an app, to pass a cap of 4096 bytes.
  Skins small(dir / "res/skins/dorv-default", dir / "data/skins", cap);
  EXPECT_EQ(small.add("/proc/self/maps").error(), "That file is too big to be a skin.");
  EXPECT_EQ(small.use_skin("Proc").error(), "That file is too big to be a skin.");
  EXPECT_EQ(small.current(), std::nullopt);
}

TEST_F(SkinFixture, StateMixesSkinAndBuiltInColours) {
  std::string pledit = "Font=Tahoma\nfont=Verdana\nNormal=00ff00";
  dir.write("data/skins/Own.wsz", make_zip({{"main.bmp", solid_bmp(2, 2, 1)},
                                            {"pledit.txt", pledit},
                                            {"VISCOLOR.TXT", viscolors(18, 0) + "300,1,1\n"}}));
  // Font appears twice and the later one counts, and Normal gains its #. The skin has 18 good
  // colour lines, 0 to 17, and a nineteenth whose 300 is out of range. From there on the built-in
  // list fills in at the same positions, so the last entry is 123, or 0x7b.
  start(R"({"skin": "Own", "look": "classic"})");
  auto state = skins->state();
  EXPECT_EQ(state["look"], "classic");
  EXPECT_EQ(state["current"], "Own");
  EXPECT_EQ(state["colors"]["font"], "Verdana");
  EXPECT_EQ(state["colors"]["normal"], "#00ff00");
  ASSERT_EQ(state["vis"].size(), 24u);
  EXPECT_EQ(state["vis"][17], "#110000");
  EXPECT_EQ(state["vis"][18], "#760000");  // the built-in list's 19th colour, 118
  EXPECT_EQ(state["vis"][23], "#7b0000");
}

}  // namespace
}  // namespace vd

namespace vd {
namespace {

TEST(BuiltInSkin, HoldsEveryFileOfTheSetAtItsClassicSize) {
  // The folder for installed skins does not exist, so whatever is served must come from the
  // built-in files in the source tree.
  Skins skins(std::filesystem::path(VD_SOURCE_DIR) / "resources/skins/dorv-default",
              "/nonexistent");
  struct Size {
    const char* stem;
    std::uint32_t width, height;
  };
  const Size sizes[] = {{"main", 275, 116},   {"titlebar", 344, 87}, {"cbuttons", 136, 36},
                        {"playpaus", 42, 9},  {"monoster", 56, 24},  {"numbers", 99, 13},
                        {"nums_ex", 108, 13}, {"text", 155, 18},     {"posbar", 307, 10},
                        {"volume", 68, 433},  {"balance", 68, 433},  {"shufrep", 92, 85},
                        {"eqmain", 275, 315}, {"eq_ex", 275, 82},    {"pledit", 280, 186}};
  for (const auto& s : sizes) {
    // The request names a .bmp, but the answer is PNG data, so the size can be read from its
    // header. A picture absent from the folder gives no value and ends the test with its stem.
    auto png = skins.file(std::string("/") + s.stem + ".bmp");
    ASSERT_TRUE(png) << s.stem;
    auto size = skins::png_size(*png);
    ASSERT_TRUE(size) << s.stem;
    EXPECT_EQ(size->first, s.width) << s.stem;
    EXPECT_EQ(size->second, s.height) << s.stem;
  }
  auto state = skins.state();
  EXPECT_EQ(state["vis"].size(), 24u);
  EXPECT_NE(state["colors"]["normal"], "#00E000");  // the skin's own colours, not the defaults
}

}  // namespace
}  // namespace vd
