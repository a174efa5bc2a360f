#include "durav/play.h"

#include <gtest/gtest.h>

#include <thread>

#include "servers/fake_https.h"
#include "support/fake_app.h"

namespace vd::durav {
namespace {

using namespace std::chrono_literals;

// An engine without a thread: commands stay in the channel, addresses in the shared table.
struct RecordingEngine {
  std::shared_ptr<audio::CommandChannel> channel = std::make_shared<audio::CommandChannel>();
  std::shared_ptr<audio::EngineShared> shared = std::make_shared<audio::EngineShared>();
  audio::Engine engine{audio::EngineSender(channel), shared};

  audio::StationAddresses addresses(const std::string& played) {
    std::lock_guard lock(shared->addresses_lock);
    auto it = shared->addresses.find(played);
    return it == shared->addresses.end() ? audio::StationAddresses{} : it->second;
  }
  bool has_entry(const std::string& played) {
    std::lock_guard lock(shared->addresses_lock);
    return shared->addresses.count(played) > 0;
  }
  audio::StationAddresses wait_complete(const std::string& played) {
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto a = addresses(played);
      if (a.complete) return a;
      std::this_thread::sleep_for(5ms);
    }
    return addresses(played);
  }
  std::optional<audio::cmd::PlayTracks> played_tracks() {
    auto c = channel->try_receive();
    if (!c) return std::nullopt;
    auto* p = std::get_if<audio::cmd::PlayTracks>(&*c);
    if (!p) return std::nullopt;
    return std::move(*p);
  }
};

Station station(std::string id, std::string name, std::string url, std::string resolved) {
  Station s;
  s.stationuuid = std::move(id);
  s.name = std::move(name);
  s.url = std::move(url);
  s.url_resolved = std::move(resolved);
  return s;
}

TEST(PlayStation, PlaysTheResolvedAddressWithTheDirectoryOneAsSpare) {
  struct Case {
    const char* url;
    const char* resolved;
    const char* played;
    std::vector<std::string> further;
  } cases[] = {{"http://u", "", "http://u", {}},
               {"http://u", "http://u", "http://u", {}},
               {"http://u", "http://r", "http://r", {"http://u"}},
               {"", "http://r", "http://r", {}}};
  for (const auto& c : cases) {
    RecordingEngine rec;
    auto s = station("manual-0000000000000001", " Name ", c.url, c.resolved);
    play_station_on(rec.engine, nullptr, s);
    auto a = rec.addresses(c.played);
    EXPECT_EQ(a.addresses, c.further) << c.url << " " << c.resolved;
    EXPECT_TRUE(a.complete);
    auto tracks = rec.played_tracks();
    ASSERT_TRUE(tracks.has_value());
    ASSERT_EQ(tracks->tracks.size(), 1u);
    EXPECT_EQ(tracks->start, 0u);
    EXPECT_EQ(tracks->tracks[0].location(), c.played);
    EXPECT_EQ(tracks->tracks[0].title, "Name");
    EXPECT_EQ(current_station(), s);
  }
}

TEST(PlayStation, StationsWithoutDirectoryEntryAreCompleteAtOnce) {
  for (const char* id : {"", "manual-heard", "manual-0123456789abcdef"}) {
    EXPECT_TRUE(is_complete_at_once(station(id, "n", "u", "")));
  }
  EXPECT_FALSE(is_complete_at_once(station("9617a958-0601-11e8-ae97-52543be04c81", "", "", "")));
  test::FakeApp app;
  RecordingEngine rec;
  app.states().manage(std::make_shared<audio::Engine>(rec.engine));
  play_station(app, station("", "x", "http://x", ""));
  EXPECT_TRUE(rec.addresses("http://x").complete);
  EXPECT_EQ(current_station_value()["name"], "x");
}

TEST(AlternateAddresses, MatchesNamesIgnoringAsciiCaseAndSpaces) {
  std::vector<Station> results = {station("1", "Radio X", "http://1u", "http://1r"),
                                  station("2", "other", "http://o", ""),
                                  station("3", " radio x ", "http://3u", ""),
                                  station("4", "RADIO X", "http://4u", "http://4r"),
                                  station("5", "radio x", "http://5u", "http://5r"),
                                  station("6", "radio x", "http://6u", "http://6r"),
                                  station("7", "Radio \xc3\x89", "http://e", "")};
  auto a = alternate_addresses(results, "  Radio X");
  EXPECT_EQ(a, (std::vector<std::string>{"http://1r", "http://1u", "http://3u", "http://3u",
                                         "http://4r", "http://4u", "http://5r", "http://5u"}));
  auto accented = alternate_addresses(results, "radio \xc3\xa9");
  EXPECT_TRUE(accented.empty());
}

TEST(StationsToTracks, UsesTheResolvedAddressFirst) {
  auto tracks = stations_to_tracks(
      {station("1", "A", "http://a", "http://ar"), station("2", "", "http://b", "")});
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks[0].location(), "http://ar");
  EXPECT_EQ(tracks[1].title, "http://b");
  EXPECT_TRUE(tracks[1].is_stream());
  EXPECT_FALSE(stations_json_to_tracks(json::array({"x", 5})).ok());
  EXPECT_EQ(stations_json_to_tracks(json::array({json::array({"id", "n", "http://c"})}))->size(),
            1u);
}

class LookupTest : public testing::Test {
protected:
  static void SetUpTestSuite() { fake_ = new test::FakeHttpsDirectory(2); }
  static void TearDownTestSuite() { delete fake_; }
  void SetUp() override {
    fake_->set_fault(0, "");
    fake_->set_fault(1, "");
    fake_->clear_log();
  }
  std::shared_ptr<Directory> directory() {
    DirectoryConfig c;
    c.all_servers_base = fake_->base(0);
    c.fallback = {fake_->base(1)};
    c.timeout = 2000ms;
    c.ca_file = fake_->ca_file();
    c.allow_ports = true;
    return std::make_shared<Directory>(c);
  }
  static test::FakeHttpsDirectory* fake_;
};

test::FakeHttpsDirectory* LookupTest::fake_ = nullptr;

TEST_F(LookupTest, AddsTheAddressesOfStationsWithTheSameName) {
  fake_->set_fault(0, "404");
  std::string id = "9617a958-0601-11e8-ae97-52543be04c81";
  fake_->set_response("/json/stations/search",
                      R"([{"name":"Jazz FM","url":"http://a","url_resolved":"http://ar"},)"
                      R"({"name":"jazz fm ","url":"http://b"},{"name":"Jazz","url":"http://c"}])");
  fake_->set_response("/json/url/" + id, "{}");
  RecordingEngine rec;
  play_station_on(rec.engine, directory(), station(id, " Jazz FM", "http://a", "http://ar"));
  EXPECT_EQ(rec.addresses("http://ar").addresses, std::vector<std::string>{"http://a"});
  auto a = rec.wait_complete("http://ar");
  ASSERT_TRUE(a.complete);
  EXPECT_EQ(a.addresses, (std::vector<std::string>{"http://a", "http://b"}));
  auto deadline = std::chrono::steady_clock::now() + 5s;
  bool clicked = false, searched = false;
  while (!(clicked && searched) && std::chrono::steady_clock::now() < deadline) {
    for (const auto& l : fake_->log()) {
      clicked = clicked || l.path == "/json/url/" + id;
      if (l.path == "/json/stations/search") {
        searched = true;
        EXPECT_EQ(l.query,
                  "hidebroken=true&limit=200&offset=0&name=Jazz+FM&order=clickcount&"
                  "reverse=true");
      }
    }
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(clicked && searched);
}

TEST_F(LookupTest, TheSearchDoesNotWaitForTheClickCount) {
  // Server 1 stalls: the click count and the search both hang until their time limit, but
  // side by side, so the addresses arrive after one time limit rather than two.
  fake_->set_fault(0, "404");
  fake_->set_fault(1, "stall");
  RecordingEngine rec;
  DirectoryConfig c;
  c.all_servers_base = fake_->base(0);
  c.fallback = {fake_->base(1)};
  // A long limit, so that a slow handshake on a busy machine stays far inside the margin
  // between one limit and two.
  c.timeout = 2500ms;
  c.ca_file = fake_->ca_file();
  auto dir = std::make_shared<Directory>(c);
  auto start = std::chrono::steady_clock::now();
  testing::internal::CaptureStderr();
  play_station_on(rec.engine, dir,
                  station("9617a958-0601-11e8-ae97-52543be04c81", "X", "http://x", ""));
  auto a = rec.wait_complete("http://x");
  auto took = std::chrono::steady_clock::now() - start;
  std::this_thread::sleep_for(2600ms);  // let the click thread finish before stderr is restored
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(a.complete);
  EXPECT_TRUE(a.addresses.empty());
  EXPECT_LT(took, 2 * c.timeout - 500ms);
}

}  // namespace
}  // namespace vd::durav
