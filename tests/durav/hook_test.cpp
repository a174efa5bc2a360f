#include "durav/hook.h"

#include <gtest/gtest.h>

#include "durav/texts.h"
#include "library/library.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace vd::durav {
namespace {

using namespace std::chrono_literals;
using audio::PlayState;
using audio::StationOutcome;

audio::EngineSnapshot live(const std::string& title, const std::string& stream = "http://s",
                           PlayState status = PlayState::playing) {
  audio::EngineSnapshot s;
  s.status = status;
  s.title = title;
  s.source = "Station ";
  s.live = true;
  s.stream = stream;
  return s;
}

class HookTest : public testing::Test {
protected:
  void SetUp() override {
    auto opened = library::open_library_db(library::library_db_path(dir_.path()));
    ASSERT_TRUE(opened.ok());
    db_ = std::move(*opened);
  }
  std::size_t events(std::string_view name) {
    std::size_t n = 0;
    for (const auto& [e, payload] : app_.events()) {
      if (e == name) {
        EXPECT_TRUE(payload.is_null());
        ++n;
      }
    }
    return n;
  }
  void write(std::vector<StationOutcome> outcomes, std::optional<HeardSong> song = {}) {
    write_radio_records(app_, RadioWrite{dir_.path(), std::move(outcomes), std::move(song)});
  }
  std::vector<DeadStation> dead() { return *db::dead_stations(db_); }

  test::TempDir dir_;
  library::Db db_;
  test::FakeApp app_;
};

TEST_F(HookTest, FailedStationIsMarkedAndClearedWhenItWorksAgain) {
  write({{"http://a", "the station sent no audio", std::nullopt}});
  ASSERT_EQ(dead().size(), 1u);
  EXPECT_EQ(dead()[0].reason, "the station sent no audio");
  EXPECT_EQ(events(EVENT_DEAD), 1u);
  write({{"http://a", "", std::string("http://a")}});
  EXPECT_TRUE(dead().empty());
  EXPECT_EQ(events(EVENT_DEAD), 2u);
}

TEST_F(HookTest, AnotherAddressWorkingMovesTheFavorite) {
  Station fav;
  fav.stationuuid = "1";
  fav.name = "Fav";
  fav.url = "http://dir";
  fav.url_resolved = "http://a";
  ASSERT_TRUE(db::set_favorite(db_, fav, true).ok());
  ASSERT_TRUE(db::mark_station_dead(db_, "http://b", "old", 1).ok());
  write({{"http://a", "", std::string("http://b")}});
  auto list = dead();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].url, "http://a");
  EXPECT_EQ(list[0].reason, ANOTHER_ADDRESS_WORKED);
  auto favs = *db::favorite_stations(db_);
  ASSERT_EQ(favs.size(), 1u);
  EXPECT_EQ(favs[0].url_resolved, "http://b");
  EXPECT_EQ(favs[0].url, "http://dir");
}

TEST_F(HookTest, AFailingStatementStopsTheRestButStillTellsTheWindows) {
  ASSERT_TRUE(db_.exec("CREATE TRIGGER no_x BEFORE INSERT ON dead_stations WHEN NEW.url = "
                       "'http://x' BEGIN SELECT RAISE(ABORT, 'refused'); END")
                  .ok());
  write({{"http://x", "r", std::nullopt}, {"http://y", "r", std::nullopt}});
  EXPECT_TRUE(dead().empty());
  EXPECT_EQ(events(EVENT_DEAD), 1u);
}

TEST_F(HookTest, DatabaseThatCannotOpenStillEmitsDead) {
  dir_.write("file", "x");
  write_radio_records(app_, RadioWrite{dir_ / "file", {{"http://a", "r", std::nullopt}}, {}});
  EXPECT_EQ(events(EVENT_DEAD), 1u);
  write_radio_records(app_, RadioWrite{dir_ / "file", {}, HeardSong{"s", "st", "u"}});
  EXPECT_EQ(events(EVENT_HEARD), 0u);
}

TEST(NewHeardSong, OnlyANewTitleOfAPlayingStream) {
  LastHeard last;
  EXPECT_FALSE(new_heard_song(live("   "), last));
  EXPECT_FALSE(new_heard_song(live("A", "http://s", PlayState::paused), last));
  EXPECT_FALSE(new_heard_song(live("A", "http://s", PlayState::connecting), last));
  auto file = live("A");
  file.live = false;
  EXPECT_FALSE(new_heard_song(file, last));
  auto no_stream = live("A");
  no_stream.stream.reset();
  EXPECT_FALSE(new_heard_song(no_stream, last));

  auto a = new_heard_song(live("  A  "), last);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->song, "A");
  EXPECT_EQ(a->station, "Station ");
  EXPECT_FALSE(new_heard_song(live("A"), last));
  EXPECT_TRUE(new_heard_song(live("B"), last));
  EXPECT_TRUE(new_heard_song(live("A"), last));
  EXPECT_TRUE(new_heard_song(live("A", "http://other"), last));
}

TEST_F(HookTest, SongsAreRecordedOnceAndAnnounced) {
  write({}, HeardSong{"A", "S", "http://s"});
  write({}, HeardSong{"A", "S", "http://s"});  // after a restart: same newest row
  write({}, HeardSong{"B", "S", "http://s"});
  EXPECT_EQ(db::heard_songs(db_, false, 10)->size(), 2u);
  EXPECT_EQ(events(EVENT_HEARD), 3u);
  EXPECT_EQ(events(EVENT_DEAD), 0u);
}

TEST_F(HookTest, TheHookHandsItsWorkToTheWriterThread) {
  auto channel = std::make_shared<audio::CommandChannel>();
  auto shared = std::make_shared<audio::EngineShared>();
  audio::Engine engine(audio::EngineSender(channel), shared);
  LastHeard last;
  {
    std::lock_guard lock(shared->outcomes_lock);
    shared->outcomes.push_back({"http://a", "gone", std::nullopt});
  }
  // Without a Library nothing is taken.
  durav_outcome_hook(app_, engine, live("Song"), last);
  EXPECT_EQ(shared->outcomes.size(), 1u);
  EXPECT_TRUE(last.last_title.empty());

  auto lib = library::Library::create(dir_.path(), [](const library::LibraryStatus&) {});
  app_.states().manage(lib);
  durav_outcome_hook(app_, engine, live("Song"), last);
  durav_outcome_hook(app_, engine, live("Song"), last);
  wait_for_radio_writer();
  EXPECT_TRUE(shared->outcomes.empty());
  EXPECT_EQ(dead().size(), 1u);
  EXPECT_EQ(db::heard_songs(db_, false, 10)->size(), 1u);
  EXPECT_EQ(events(EVENT_DEAD), 1u);
  EXPECT_EQ(events(EVENT_HEARD), 1u);
  lib->stop();
  EXPECT_TRUE(lib->wait_stopped(5s));
}

TEST_F(HookTest, SavingTheAnnouncedSong) {
  RadioLibrary lib{dir_.path(), nullptr};
  auto paused = live("  Tune ", "http://s", PlayState::paused);
  EXPECT_EQ(*save_announced_song(lib, paused), "Tune");
  EXPECT_EQ(*save_announced_song(lib, paused), "Tune");
  auto saved = *db::heard_songs(db_, true, 10);
  ASSERT_EQ(saved.size(), 1u);
  auto file = live("Tune");
  file.live = false;
  EXPECT_EQ(save_announced_song(lib, file).error(), NO_SONG_NOW);
  EXPECT_EQ(save_announced_song(lib, live(" ")).error(), NO_SONG_NOW);
}

}  // namespace
}  // namespace vd::durav
