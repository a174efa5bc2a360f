/*
 * Tests the station directory client against a local HTTPS fake whose server 0 hands out the
 * server list and whose servers 1 to 3 act as mirrors. A test prepares responses, faults and
 * perhaps a saved list file, builds a Directory from config(), calls it and then reads the fake's
 * request log to see what went over the network. The list comes from a fresh file if there is one,
 * else from a fetch, and if that fails from the old list in memory or the fallback. The remaining
 * tests cover fail-over, query building, the adult filter and the checks on ids and host names.
 */
#include "durav/directory.h"

#include <gtest/gtest.h>

#include <thread>

#include "durav/texts.h"
#include "servers/fake_https.h"
#include "support/temp_dir.h"

namespace vd::durav {
namespace {

using namespace std::chrono_literals;
using test::FakeHttpsDirectory;

// Server 0 lists the servers; 1, 2 and 3 are the mirrors A, B and C.
class DirectoryTest : public testing::Test {
protected:
  // One fake serves the whole suite, so faults and log entries would leak from test to test if
  // SetUp did not reset them.
  static void SetUpTestSuite() { fake_ = new FakeHttpsDirectory(4); }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }
  void SetUp() override {
    // Responses are not reset here, so a test has to set the ones it depends on.
    for (int i = 0; i < 4; ++i) fake().set_fault(i, "");
    fake().clear_log();
    offset_ = 0s;
  }

  static FakeHttpsDirectory& fake() { return *fake_; }

  DirectoryConfig config(bool with_file = true) {
    DirectoryConfig c;
    // Without a path the list lives in memory only, which lets a test look at that cache alone.
    if (with_file) c.server_list_path = dir_ / "durav-servers.json";
    c.all_servers_base = fake().base(0);
    c.fallback = {fake().base(1), fake().base(2), fake().base(3)};
    // Generous: a sanitizer build on a busy machine takes far longer than 400 ms to answer. Only
    // a stalled server waits it out.
    c.timeout = 5s;
    // The fake's certificate is accepted only through this file; the certificate test clears it to
    // make requests fail.
    c.ca_file = fake().ca_file();
    // The fake's addresses carry port numbers, which the host name check refuses unless this is
    // set.
    c.allow_ports = true;
    // Adding to offset_ ages a cached list without waiting. The callback reads the fixture, so a
    // Directory built from this config must not outlive it.
    c.now = [this] { return std::chrono::system_clock::now() + offset_; };
    return c;
  }
  void write_server_file(const std::vector<std::string>& list) {
    ojson a = ojson::array();
    for (auto& s : list) a.push_back(s);
    // The space and the newline around the array are there to be tolerated by the reader. Writing
    // also sets the file's time to now, so the list counts as fresh.
    dir_.write("durav-servers.json", " " + dump(a) + "\n");
  }
  std::size_t requests_to(const std::string& path) {
    std::size_t n = 0;
    // Counts over all servers together: one path tried on two mirrors gives 2.
    for (const auto& l : fake().log()) n += l.path == path;
    return n;
  }

  static FakeHttpsDirectory* fake_;
  test::TempDir dir_;
  std::chrono::seconds offset_{0};
};

FakeHttpsDirectory* DirectoryTest::fake_ = nullptr;

TEST_F(DirectoryTest, FetchesTheServerListOnceAndKeepsItInTheFile) {
  // Of five entries two survive: the repeated name is merged, the names with a slash or a space
  // are dropped, and an extra member does no harm.
  fake().set_response("/json/servers", dump(json::array({{{"name", fake().name(1)}},
                                                         {{"name", fake().name(2)}, {"ip", "x"}},
                                                         {{"name", fake().name(1)}},
                                                         {{"name", "evil.example/path?"}},
                                                         {{"name", "a b"}}})));
  Directory directory(config());
  auto list = directory.servers();
  // The order of a fetched list is not fixed, so both sides are sorted. The file, however, must
  // hold the very order that servers() returned.
  std::vector<std::string> sorted = list;
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::string> expected = {fake().base(1), fake().base(2)};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sorted, expected);
  auto file = read_string_list(test::TempDir::read(dir_ / "durav-servers.json"));
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(*file, list);
  EXPECT_EQ(test::TempDir::read(dir_ / "durav-servers.json").find(' '), std::string::npos);
  EXPECT_EQ(directory.servers(), list);
  EXPECT_EQ(requests_to("/json/servers"), 1u);
  EXPECT_EQ(fake().log().at(0).agent, "VarnoDurav/1.0.9");

  // A restart within a day reads the file instead of the network.
  Directory again(config());
  EXPECT_EQ(again.servers(), list);
  EXPECT_EQ(requests_to("/json/servers"), 1u);
}

TEST_F(DirectoryTest, UsesAFreshFileInItsOrder) {
  write_server_file({fake().base(3), fake().base(1)});
  Directory directory(config());
  // A list from the file is used as it stands, without reordering and without a request.
  EXPECT_EQ(directory.servers(), (std::vector<std::string>{fake().base(3), fake().base(1)}));
  EXPECT_TRUE(fake().log().empty());
}

TEST_F(DirectoryTest, EmptyStaleOrFutureFilesLeadToAFetch) {
  fake().set_response("/json/servers", dump(json::array({{{"name", fake().name(2)}}})));
  auto path = dir_ / "durav-servers.json";
  struct Case {
    std::vector<std::string> list;
    std::chrono::seconds age;
  };
  // The directory's clock stands still at the time the file's age is counted from, so a slow
  // run cannot age a fresh file past the day.
  const auto now = std::chrono::system_clock::now();
  // An empty list leads to a fetch at any age, and so does a file exactly one day old or one dated
  // an hour ahead. At 86'399 seconds, one second short of a day, the file still counts: server 3
  // answers from it with no request, where the other cases get server 2 from a fetch.
  for (const Case& c : {Case{{}, 0s}, Case{{fake().base(3)}, 86'400s},
                        Case{{fake().base(3)}, -3600s}, Case{{fake().base(3)}, 86'399s}}) {
    fake().clear_log();
    write_server_file(c.list);
    // Must follow the write, which sets the time to now. The file's clock may differ from the
    // system clock, hence the conversion.
    std::filesystem::last_write_time(
        path, std::chrono::time_point_cast<std::filesystem::file_time_type::duration>(
                  std::chrono::file_clock::from_sys(now - c.age)));
    DirectoryConfig stopped = config();
    stopped.now = [now] { return now; };
    Directory directory(stopped);
    auto list = directory.servers();
    bool fresh_file = c.age == 86'399s;
    EXPECT_EQ(list, std::vector<std::string>{fake().base(fresh_file ? 3 : 2)}) << c.age.count();
    EXPECT_EQ(requests_to("/json/servers"), fresh_file ? 0u : 1u) << c.age.count();
  }
}

TEST_F(DirectoryTest, FallbackListIsNotCachedAndTheFetchIsRetried) {
  fake().set_fault(0, "500");
  Directory directory(config());
  // The fallback keeps its configured order. Two calls make two requests, because a failed fetch
  // is not remembered.
  EXPECT_EQ(directory.servers(), config().fallback);
  EXPECT_EQ(directory.servers(), config().fallback);
  EXPECT_EQ(requests_to("/json/servers"), 2u);
  // Had the fallback been saved, it would pass for a fresh list for the next day.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "durav-servers.json"));
}

TEST_F(DirectoryTest, StaleListServesWhileFetchesFail) {
  fake().set_response("/json/servers", dump(json::array({{{"name", fake().name(1)}}})));
  Directory directory(config(false));
  EXPECT_EQ(directory.servers(), std::vector<std::string>{fake().base(1)});
  // A full day makes the list in memory stale. The failing fetches then fall back to that
  // one-server list, not to the three configured servers.
  offset_ += 86'400s;
  fake().set_fault(0, "broken");
  EXPECT_EQ(directory.servers(), std::vector<std::string>{fake().base(1)});
  EXPECT_EQ(directory.servers(), std::vector<std::string>{fake().base(1)});
  // One successful fetch and two failed retries.
  EXPECT_EQ(requests_to("/json/servers"), 3u);
}

TEST_F(DirectoryTest, CallersWaitingOnAFailedFetchDoNotRepeatIt) {
  fake().set_fault(0, "stall");
  Directory directory(config());
  std::vector<std::thread> threads;
  std::vector<std::vector<std::string>> answers(4);
  auto start = std::chrono::steady_clock::now();
  // answers has its full size before the threads start, so the elements they write to do not move,
  // and no two threads share one.
  for (auto& a : answers) threads.emplace_back([&] { a = directory.servers(); });
  for (auto& t : threads) t.join();
  for (auto& a : answers) EXPECT_EQ(a, config().fallback);
  EXPECT_EQ(requests_to("/json/servers"), 1u);
  // One time limit for all of them, not one each after the other.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2 * config().timeout);
}

TEST_F(DirectoryTest, FailOverMovesTheAnsweringServerToTheFront) {
  write_server_file({fake().base(1), fake().base(2), fake().base(3)});
  // The last argument ties this response to server 2, while the one below is for the others. The
  // name "B" therefore proves which mirror answered.
  fake().set_response("/json/stations/search", R"([{"name":"B"}])", 2);
  fake().set_response("/json/stations/search", R"([{"name":"other"}])");
  for (const char* fault : {"404", "broken", "stall", "500"}) {
    // Starts every fault from the order 1, 2, 3, with a new Directory that has not yet moved
    // anything.
    write_server_file({fake().base(1), fake().base(2), fake().base(3)});
    fake().set_fault(1, fault);
    Directory directory(config());
    auto r = directory.get_stations("/json/stations/search", {{"a", "b"}});
    ASSERT_TRUE(r.ok()) << fault << ": " << r.error();
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0].name, "B") << fault;
    // Only the answering server moves; the others keep their order, so 1, 2, 3 becomes 2, 1, 3.
    EXPECT_EQ(directory.servers(),
              (std::vector<std::string>{fake().base(2), fake().base(1), fake().base(3)}));
  }
}

TEST_F(DirectoryTest, AllServersFailingGivesTheListenersText) {
  write_server_file({fake().base(1), fake().base(2)});
  fake().set_fault(1, "404");
  fake().set_fault(2, "broken");
  Directory directory(config());
  // The listener's text hides the cause; the detail goes to stderr as a single line.
  testing::internal::CaptureStderr();
  auto r = directory.get_stations("/json/stations/search", {});
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), DIRECTORY_DOWN_TEXT);
  EXPECT_TRUE(err.starts_with("Durav Browser: ")) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  // With no server answering, the order stays as it was.
  EXPECT_EQ(directory.servers().front(), fake().base(1));
}

TEST_F(DirectoryTest, CertificatesAreVerified) {
  write_server_file({fake().base(1)});
  fake().set_response("/json/stations/search", "[]");
  auto c = config();
  // The response itself is valid, so the failure can only come from the certificate check.
  c.ca_file.clear();
  Directory directory(c);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(directory.get_stations("/json/stations/search", {}).ok());
  testing::internal::GetCapturedStderr();
}

// A null query marks a search that must be refused; error is then the start of the expected text,
// not all of it.
struct QueryCase {
  const char* by;
  const char* value;
  std::uint32_t offset;
  const char* query;  // nullptr: refused with `error`
  const char* error = "";
};

TEST_F(DirectoryTest, SearchModesSendTheirQueries) {
  write_server_file({fake().base(1)});
  fake().set_response("/json/stations/search", "[]");
  // topvote and topclick leave the value out, while language sends it even when empty. name is not
  // trimmed: " a&b " becomes "+a%26b+". The filter mode does trim its tag, skips the empty
  // countrycode and lets neither bitrate "128" nor the boolean language through; its parameters
  // come in a fixed order, name before tag, whatever the order in the JSON.
  const QueryCase cases[] = {
      {"topvote", "ignored", 400, "hidebroken=true&limit=200&offset=400&order=votes&reverse=true"},
      {"topclick", "", 0, "hidebroken=true&limit=200&offset=0&order=clickcount&reverse=true"},
      {"name", " a&b ", 0,
       "hidebroken=true&limit=200&offset=0&name=+a%26b+&order=clickcount&reverse=true"},
      {"tag", "rock", 200,
       "hidebroken=true&limit=200&offset=200&tag=rock&tagExact=true&order=clickcount&reverse=true"},
      {"language", "", 0,
       "hidebroken=true&limit=200&offset=0&language=&languageExact=true&order=clickcount&"
       "reverse=true"},
      {"country", "DE", 0,
       "hidebroken=true&limit=200&offset=0&countrycode=DE&order=clickcount&reverse=true"},
      {"filter",
       R"({"tag":"  rock ","tagExact":"true","countrycode":"","bitrate":"128","language":true,"name":"caf\u00e9"})",
       0,
       "hidebroken=true&limit=200&offset=0&name=caf%C3%A9&tag=rock&tagExact=true&order=clickcount&"
       "reverse=true"},
      {"Name", "x", 0, nullptr, "unknown search Name"},
      {"filter", "[1]", 0, nullptr, "bad search: "},
      {"filter", "{", 0, nullptr, "bad search: "},
  };
  Directory directory(config());
  for (const auto& c : cases) {
    fake().clear_log();
    auto r = directory.search(c.by, c.value, c.offset);
    if (!c.query) {
      ASSERT_FALSE(r.ok()) << c.by;
      EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
      // A refused search must not cost a request.
      EXPECT_TRUE(fake().log().empty());
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.by << ": " << r.error();
    auto log = fake().log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].path, "/json/stations/search");
    EXPECT_EQ(log[0].query, c.query) << c.by;
  }
}

TEST_F(DirectoryTest, SearchDropsAdultStationsAndKeepsTheDirectoryCount) {
  write_server_file({fake().base(1)});
  fake().set_response(
      "/json/stations/search",
      R"([{"name":"Jazz"},{"name":"Night","tags":"chill,Erotica"},{"name":"Rock"}])");
  Directory directory(config());
  auto page = directory.search_page("topclick", "", 0);
  ASSERT_TRUE(page.ok()) << page.error();
  ASSERT_EQ(page->stations.size(), 2u);
  EXPECT_EQ(page->stations[1].name, "Rock");
  // fetched counts the stations before the filter, 3 here against 2 kept. The offset is sent to
  // the directory, which knows nothing of the filter, so paging by the kept count would fetch some
  // stations twice.
  EXPECT_EQ(page->fetched, 3u);
}

// "sex" counts in "sex-radio", where the hyphen ends the word, but not inside "Sexton" or "Essex";
// "18+" likewise fails after letters in "durav18+". ASCII case is ignored, but an accented capital
// E is not read as a plain E. Name and tags are both searched.
TEST(AdultFilter, MatchesWholeWordsOnly) {
  struct Case {
    const char* name;
    const char* tags;
    bool adult;
  } cases[] = {{"Sexton Radio", "", false}, {"Essex FM", "", false},
               {"sex-radio", "", true},     {"SEXY hits", "", true},
               {"Top 18+ now", "", true},   {"durav18+", "", false},
               {"Plain", "pop,NSFW", true}, {"Caf\xc3\xa9", "erotic", true},
               {"xxxtra", "", false},       {"\xc3\x89ROTICA", "", false}};
  for (const auto& c : cases) EXPECT_EQ(is_adult_station(c.name, c.tags), c.adult) << c.name;
}

TEST_F(DirectoryTest, CategoriesAreFilteredAndSorted) {
  write_server_file({fake().base(1)});
  // Two of five remain. "sexy music" falls to the adult filter and the blank name is dropped; jazz
  // with 5 stations stays while rare with 4 goes, so 5 is the lowest count kept.
  fake().set_response(
      "/json/tags",
      R"([{"name":"pop","stationcount":900},{"name":"sexy music","stationcount":50},)"
      R"({"name":"   ","stationcount":50},{"name":"jazz","stationcount":5},{"name":"rare","stationcount":4}])");
  Directory directory(config());
  auto r = directory.categories("tags");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(
      categories_to_json(*r),
      R"([{"name":"pop","stationcount":900,"code":""},{"name":"jazz","stationcount":5,"code":""}])");
  EXPECT_EQ(fake().log().at(0).query, "order=stationcount&reverse=true&hidebroken=true&limit=300");
  auto bad = directory.categories("genres");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "unknown list genres");
}

TEST_F(DirectoryTest, StationByIdChecksTheIdFirst) {
  write_server_file({fake().base(1)});
  Directory directory(config());
  // One id is too short, one has the right length but a letter that is no hex digit, and one is
  // too long. All are refused before a request, since the id becomes part of the path.
  for (std::string id : {std::string(35, 'a'), std::string(35, 'a') + "g", std::string(37, 'a')}) {
    auto r = directory.station_by_id(id);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), NOT_A_STATION_LINK);
  }
  EXPECT_TRUE(fake().log().empty());
  // Passes the check, as the places of the dashes are not examined. An empty answer is then a
  // success without a station, not an error.
  std::string dashes(36, '-');
  fake().set_response("/json/stations/byuuid/" + dashes, "[]");
  auto none = directory.station_by_id(dashes);
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_FALSE(none->has_value());
  std::string id = "9617a958-0601-11e8-ae97-52543be04c81";
  // The adult station in front is skipped and the next one is returned.
  fake().set_response("/json/stations/byuuid/" + id,
                      R"([{"name":"porn"},{"name":"Good","stationuuid":"x"}])");
  auto found = directory.station_by_id(id);
  ASSERT_TRUE(found.ok() && found->has_value());
  EXPECT_EQ((*found)->name, "Good");
}

TEST_F(DirectoryTest, ClickCountAcceptsAnyJsonAndSendsOnlyDirectoryIds) {
  write_server_file({fake().base(1), fake().base(2)});
  std::string id = "9617A958-0601-11e8-ae97-52543be04c81";
  // Text that is not JSON counts as a failed server, so the click goes on to server 2, whose
  // answer is accepted though it is no station list. That makes two requests.
  fake().set_response("/json/url/" + id, "not json", 1);
  fake().set_response("/json/url/" + id, R"({"ok":true})", 2);
  Directory directory(config());
  EXPECT_TRUE(directory.count_click(id).ok());
  EXPECT_EQ(requests_to("/json/url/" + id), 2u);
  fake().clear_log();
  // The id goes into the request path, so one that would change the path is refused, and so is the
  // id of a manually added station. Neither causes a request.
  EXPECT_FALSE(directory.count_click("../stations/search").ok());
  EXPECT_FALSE(directory.count_click("manual-0123456789abcdef").ok());
  EXPECT_TRUE(fake().log().empty());
}

TEST(ServerNames, OnlyHostNames) {
  EXPECT_TRUE(is_server_name("de1.api.example", false));
  EXPECT_FALSE(is_server_name("de1.api.example:443", false));
  EXPECT_TRUE(is_server_name("127.0.0.1:8443", true));
  // Refused even with ports allowed: empty labels, characters that belong to other parts of an
  // address, an empty port and one of six digits.
  for (const char* bad : {"", "a..b", ".a", "a/b", "a b", "user@host", "a:", "a:123456", "h?x"})
    EXPECT_FALSE(is_server_name(bad, true)) << bad;
}

TEST(FormEncode, EncodesLikeAForm) {
  // A space becomes a plus sign, the asterisk stays, the tilde is escaped, and the accented letter
  // is encoded as its two UTF-8 bytes.
  EXPECT_EQ(form_encode({{"a b", "c&d=e"}, {"x", "\xc3\xa9*~"}}), "a+b=c%26d%3De&x=%C3%A9*%7E");
  std::vector<std::string> list = {"a", "b", "a", "c"};
  // Removes every matching entry, not just the first, and keeps the order of the rest.
  remove_server(list, "a");
  EXPECT_EQ(list, (std::vector<std::string>{"b", "c"}));
}

}  // namespace
}  // namespace vd::durav
