/*
 * Runs the radio commands' handlers against a library kept in a temporary directory and checks
 * replies, stored rows and emitted events. SetUp fills the command table and registers the engine,
 * the library and the site settings as app states, which is where handlers find them. call looks a
 * command up and runs its handler directly, without the dispatcher, and rows parses the answers
 * that come back as text. The current station and the launcher live outside the fixture, so they
 * are shared by the whole process.
 */
#include "durav/commands.h"

#include <gtest/gtest.h>

#include "durav/directory.h"
#include "durav/play.h"
#include "durav/radio_db.h"
#include "durav/sites.h"
#include "durav/texts.h"
#include "library/library.h"
#include "shell/helpers.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace vd::durav {
namespace {

using namespace std::chrono_literals;

// Reports success without opening anything and keeps the addresses in call order, so a test can
// check both what was opened and what was refused.
class RecordingLauncher final : public shell::Launcher {
public:
  Status show_items(const std::string&) override { return {}; }
  Status open_uri(const std::string& uri) override {
    opened.push_back(uri);
    return {};
  }
  std::vector<std::string> opened;
};

class CommandsTest : public testing::Test {
protected:
  void SetUp() override {
    add_durav_commands(table_);
    // The engine holds the sending end of channel_, so a test can take out of the channel what a
    // command sent to the engine.
    engine_ = std::make_shared<audio::Engine>(audio::EngineSender(channel_), shared_);
    app_.states().manage(engine_);
    library_ = library::Library::create(dir_.path(), [](const library::LibraryStatus&) {});
    app_.states().manage(library_);
    // Both callbacks capture the fixture and work on settings_, so they are valid only as long as
    // it lives. An absent key reads as null.
    app_.states().manage(std::make_shared<SiteSettings>(SiteSettings{
        [this](const std::string& k) { return settings_.contains(k) ? settings_[k] : json(); },
        [this](const std::string& k, json v) -> Status {
          settings_[k] = std::move(v);
          return {};
        }}));
  }
  void TearDown() override {
    // The library works in dir_, so it must have stopped before the members are destroyed and the
    // directory goes with them.
    library_->stop();
    EXPECT_TRUE(library_->wait_stopped(5s));
  }

  commands::Reply call(const std::string& name, json args) {
    const auto* command = table_.find(name);
    EXPECT_NE(command, nullptr) << name;
    commands::Call c;
    c.name = name;
    c.args = std::move(args);
    c.app = &app_;
    // The handler's reply is the return value, so no respond callback is set.
    return commands::run_handler(command->handler, c);
  }
  // A list answer: written as text, read back as the page would.
  ojson rows(const std::string& name, json args) {
    auto r = call(name, std::move(args));
    EXPECT_EQ(r.kind, commands::Reply::Kind::Text) << name << ": " << r.error;
    // Any other kind of reply gives a null value instead of a parse exception, so the test reports
    // the failure and runs on. ojson keeps member order, which lets dumps be compared as text.
    return r.kind == commands::Reply::Kind::Text ? ojson::parse(r.text) : ojson();
  }
  std::size_t heard_events() {
    std::size_t n = 0;
    for (const auto& e : app_.events()) n += e.first == EVENT_HEARD;
    return n;
  }

  test::TempDir dir_;
  test::FakeApp app_;
  commands::Table table_;
  std::shared_ptr<audio::CommandChannel> channel_ = std::make_shared<audio::CommandChannel>();
  std::shared_ptr<audio::EngineShared> shared_ = std::make_shared<audio::EngineShared>();
  std::shared_ptr<audio::Engine> engine_;
  std::shared_ptr<library::Library> library_;
  json settings_ = json::object();
};

TEST_F(CommandsTest, StationArgumentsAcceptObjectsAndArraysOnly) {
  auto ok = call("play_station", {{"station", {{"name", "N"}, {"url", "http://n"}}}});
  ASSERT_EQ(ok.kind, commands::Reply::Kind::Value) << ok.error;
  EXPECT_TRUE(ok.value.is_null());
  EXPECT_TRUE(channel_->try_receive().has_value());
  // The array form goes by position: the second entry is the name, as the next check shows.
  EXPECT_EQ(call("play_station", {{"station", json::array({"", "A", "http://a"})}}).kind,
            commands::Reply::Kind::Value);
  EXPECT_EQ(current_station()->name, "A");
  // The first value is a string that holds JSON text; it is refused, not parsed.
  for (json bad : {json("{\"name\":\"x\"}"), json(5), json(nullptr), json(true)}) {
    auto r = call("play_station", {{"station", bad}});
    EXPECT_EQ(r.kind, commands::Reply::Kind::Error);
    EXPECT_TRUE(r.error.starts_with("invalid args `station` for command `play_station`: "))
        << r.error;
  }
  EXPECT_EQ(call("play_station", json::object()).error,
            "invalid args `station` for command `play_station`: command play_station missing "
            "required key station");
}

TEST_F(CommandsTest, FavoritesRoundTrip) {
  json s = {{"stationuuid", "u1"}, {"name", "One"}, {"url", "http://one"}};
  EXPECT_EQ(call("durav_favorite", {{"station", s}, {"on", true}}).kind,
            commands::Reply::Kind::Value);
  // A short array is accepted; the entries after the name may be left out.
  EXPECT_EQ(call("durav_favorite", {{"station", json::array({"u2", "Two"})}, {"on", true}}).kind,
            commands::Reply::Kind::Value);
  EXPECT_EQ(library_->status().lists, 2u);
  auto list = rows("durav_favorites", json::object());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["name"], "One");
  // All 15 members are written, though only three were given for this station.
  EXPECT_EQ(list[0].size(), 15u);
  // Reads the same database file through a second handle, so the reply is compared with what was
  // really stored, member order included.
  auto stations = library::open_library_db(library::library_db_path(dir_.path()));
  ASSERT_TRUE(stations.ok());
  auto stored = db::favorite_stations(*stations);
  ASSERT_TRUE(stored.ok());
  ojson tree = ojson::array();
  for (const auto& f : *stored) tree.push_back(station_to_value(f));
  EXPECT_EQ(dump(list), dump(tree));
  // Switching off u1 must leave u2 in the list.
  call("durav_favorite", {{"station", s}, {"on", false}});
  EXPECT_EQ(rows("durav_favorites", json::object()).size(), 1u);
  EXPECT_EQ(call("durav_favorite", {{"station", "x"}, {"on", true}}).kind,
            commands::Reply::Kind::Error);
}

TEST_F(CommandsTest, HistoryCommandsEmitHeard) {
  EXPECT_TRUE(call("durav_heard", json::object()).error.find("missing required key saved") !=
              std::string::npos);
  {
    // The handle lives only inside this block, so it is gone before the commands use the database.
    auto db = library::open_library_db(library::library_db_path(dir_.path()));
    ASSERT_TRUE(add_heard_song(*db, "A", "S", "http://s", 1).ok());
    ASSERT_TRUE(add_heard_song(*db, "B", "S", "http://s", 2).ok());
  }
  auto all = rows("durav_heard", {{"saved", false}});
  ASSERT_EQ(all.size(), 2u);
  // The newest song comes first: the one heard at 2 is row 0, the one heard at 1 is row 1.
  EXPECT_EQ(dump(all[1]),
            R"({"id":1,"at":1,"song":"A","station":"S","url":"http://s","saved":false})");
  call("durav_heard_save", {{"id", 1}, {"on", true}});
  EXPECT_EQ(rows("durav_heard", {{"saved", true}}).size(), 1u);
  call("durav_history_clear", json::object());
  // Clearing the history spares saved songs, so of the two rows the saved one remains.
  EXPECT_EQ(rows("durav_heard", {{"saved", false}}).size(), 1u);
  call("durav_heard_forget", {{"id", 1}});
  call("durav_heard_forget", {{"id", 99}});
  EXPECT_TRUE(rows("durav_heard", {{"saved", false}}).empty());
  // One event for the save, one for the clear and two for the forgets, the second of which names
  // an id that has no row. The failed durav_save_song below adds none, so the count stays at 4.
  EXPECT_EQ(heard_events(), 4u);
  EXPECT_EQ(call("durav_save_song", json::object()).error, NO_SONG_NOW);
  EXPECT_EQ(heard_events(), 4u);
  EXPECT_TRUE(rows("durav_dead", json::object()).is_array());
  EXPECT_EQ(call("durav_heard_save", {{"id", 1.5}, {"on", true}}).kind,
            commands::Reply::Kind::Error);
}

TEST_F(CommandsTest, ManualStations) {
  // The address is trimmed, scheme and host are lowercased and the default port 80 is dropped. An
  // empty name falls back to the host.
  auto r = call("durav_manual", {{"url", " HTTP://Radio.Example:80/live "}, {"name", ""}});
  ASSERT_EQ(r.kind, commands::Reply::Kind::Value) << r.error;
  EXPECT_EQ(r.value["url"], "http://radio.example/live");
  EXPECT_EQ(r.value["name"], "radio.example");
  EXPECT_EQ(r.value["stationuuid"].get<std::string>().size(), 23u);
  EXPECT_EQ(call("durav_manual", {{"url", "ftp://x/"}, {"name", ""}}).error, NOT_HTTP_ADDRESS);
  EXPECT_EQ(call("durav_manual", {{"url", "x"}, {"name", ""}}).error, NOT_A_WEB_ADDRESS);
  EXPECT_EQ(call("durav_manual", {{"url", "http://x/"}}).kind, commands::Reply::Kind::Error);
}

TEST_F(CommandsTest, SearchSitesThroughTheSettingsAndTheLauncher) {
  auto launcher = std::make_shared<RecordingLauncher>();
  shell::set_launcher(launcher);
  // With no sites stored in the settings there are already two, so one added site makes three.
  EXPECT_EQ(call("search_sites", json::object()).value.size(), 2u);
  EXPECT_EQ(
      call("search_site_add", {{"name", "Mine"}, {"url", "https://m.example/?q=%song%"}}).kind,
      commands::Reply::Kind::Value);
  EXPECT_EQ(call("search_sites", json::object()).value.size(), 3u);
  EXPECT_EQ(call("search_song", {{"url", "https://m.example/?q="}, {"song", "A - B"}}).kind,
            commands::Reply::Kind::Value);
  // Refused before the launcher is reached, which is why only one address has been opened below.
  EXPECT_EQ(call("search_song", {{"url", "file:///etc/passwd"}, {"song", "x"}}).error,
            SITE_ADDRESS_TEXT);
  ASSERT_EQ(launcher->opened.size(), 1u);
  // The song is appended to the given address with spaces as %20, not as the plus sign that form
  // encoding would use.
  EXPECT_EQ(launcher->opened[0], "https://m.example/?q=A%20-%20B");
  EXPECT_EQ(call("music_search", {{"site", "youtube"}, {"song", "x y"}}).value,
            "https://music.youtube.com/search?q=x%20y");
  call("search_site_remove", {{"name", "Mine"}});
  EXPECT_EQ(call("search_sites", json::object()).value.size(), 2u);
  // The launcher is set for the whole process, so later tests must not inherit this one.
  shell::set_launcher(nullptr);
}

TEST_F(CommandsTest, DirectoryCommandsNeedTheirArguments) {
  app_.states().manage(std::make_shared<Directory>(std::nullopt));
  // "x" is no known search either, yet the offset is what gets reported: all arguments are
  // converted before the search mode is judged.
  EXPECT_TRUE(call("durav_stations", {{"by", "x"}, {"value", ""}, {"offset", -1}})
                  .error.starts_with("invalid args `offset`"));
  EXPECT_EQ(call("durav_stations", {{"by", "Name"}, {"value", ""}, {"offset", 0}}).error,
            "unknown search Name");
  EXPECT_EQ(call("durav_categories", {{"kind", "genres"}}).error, "unknown list genres");
  EXPECT_EQ(call("durav_station_by_id", {{"id", "short"}}).error, NOT_A_STATION_LINK);
}

}  // namespace
}  // namespace vd::durav
