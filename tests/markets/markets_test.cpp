/*
 * Tests the market quotes against a local HTTPS server that gives canned answers, and the commands
 * that read and store the key. The Quotes tests set the answers, fetch, and then look at both the
 * day and the requests sent, since the requests show whether the cache answered. Time is a
 * variable that the tests move forward by hand. The command tests run one shared list of checks
 * twice: with a store in memory, and with the real keyring in a child process that has its own
 * D-Bus session.
 */
#include "markets/markets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "markets/commands.h"
#include "markets/key_store.h"
#include "servers/fake_https.h"
#include "settings/settings.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace vd {
namespace {

namespace fs = std::filesystem;

// The three symbols differ in shape on purpose: SPY has its numbers as text, QQQ as JSON numbers,
// and DIA has no close and a time after its date. `open` changes SPY alone; QQQ stays false, so an
// open day must not need all symbols to say so.
std::string quote_answer(bool open, const char* day = "2026-12-18") {
  std::string o = open ? "true" : "false";
  return std::string(R"({"SPY":{"symbol":"SPY","datetime":")") + day +
         R"(","close":"101","previous_close":"100","is_market_open":)" + o +
         R"(},"QQQ":{"datetime":")" + day +
         R"(","close":202.0,"previous_close":200,"is_market_open":false},"DIA":{"datetime":")" +
         day + R"( 15:59:00","previous_close":"50"}})";
}

std::string bar(const char* when, const std::string& close) {
  return std::string(R"({"datetime":")") + when + R"(","close":")" + close + "\"}";
}

// A symbol without bars still appears, with an empty "values" list, so each answer covers all
// three symbols.
std::string series(const std::vector<std::string>& spy, const std::vector<std::string>& qqq = {},
                   const std::vector<std::string>& dia = {}) {
  auto list = [](const std::vector<std::string>& v) {
    std::string s;
    for (const auto& b : v) s += (s.empty() ? "" : ",") + b;
    return "{\"values\":[" + s + "]}";
  };
  return R"({"SPY":)" + list(spy) + R"(,"QQQ":)" + list(qqq) + R"(,"DIA":)" + list(dia) + "}";
}

class Quotes : public ::testing::Test {
protected:
  // The clock handed to Markets reads `now` at the time of each call, so moving `now` in a test
  // ages the cache at once.
  Quotes() : server(1), markets([this] { return now; }) {
    source.base = server.base(0);
    // Lets the client accept the certificate of the local server.
    source.ca_file = server.ca_file();
    source.timeout = std::chrono::milliseconds(5000);
  }
  // Empties the log as it reads it, so the result holds just the requests since the last call.
  // Some tests call it for that effect alone.
  std::vector<std::string> requests() {
    std::vector<std::string> out;
    for (const auto& l : server.log()) out.push_back(l.path + "?" + l.query);
    server.clear_log();
    return out;
  }
  test::FakeHttpsDirectory server;
  MarketsSource source;
  // Stands before `markets`, whose clock reads it, and so is initialised first.
  std::chrono::steady_clock::time_point now{std::chrono::hours(100)};
  Markets markets;
};

TEST_F(Quotes, OpenMarketFullFetchThenUpdates) {
  server.set_response("/quote", quote_answer(true));
  // Of SPY's eight bars two survive, 09:30 and 09:31, and they come newest first, so they must be
  // sorted. The others are from the day before, before 09:30, after 16:00, off the full minute
  // (the 999 must not win over 100.5), without a close, or without a time.
  server.set_response(
      "/time_series",
      series({bar("2026-12-18 09:31:00", "100.5"), bar("2026-12-18 09:30:00", "100"),
              bar("2026-12-17 09:35:00", "1"), bar("2026-12-18 09:29:00", "1"),
              bar("2026-12-18 16:01:00", "1"), bar("2026-12-18 09:31:30", "999"),
              R"({"datetime":"2026-12-18 09:33:00"})", bar("2026-12-18", "1")},
             {bar("2026-12-18 16:00:00", "204")}));
  auto [day, error] = markets.fetch_quotes(source, std::string("  KEY123  "));
  ASSERT_TRUE(day) << markets_error_text(error);
  auto j = market_day_json(*day);
  EXPECT_EQ(j["date"], "2026-12-18");
  EXPECT_EQ(j["open"], true);
  // The last value is that of the newest bar, not the quote's close of 101. The change is in
  // percent of the previous close: (100.5 - 100) / 100 gives 0.5.
  const auto& spy = j["series"][0];
  std::vector<std::string> keys;
  for (const auto& [k, v] : spy.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"symbol", "name", "previous_close", "last", "change",
                                            "points"}));
  EXPECT_EQ(spy["name"], "S&P 500");
  EXPECT_NEAR(spy["change"].get<double>(), 0.5, 1e-9);
  EXPECT_NEAR(spy["last"].get<double>(), 100.5, 1e-9);
  ASSERT_EQ(spy["points"].size(), 2u);
  // A point starts with its minutes since 09:30, so the bar at 16:00 below is minute 390.
  EXPECT_EQ(spy["points"][0][0], 0);
  EXPECT_EQ(spy["points"][1][0], 1);
  ASSERT_EQ(j["series"][1]["points"].size(), 1u);
  EXPECT_EQ(j["series"][1]["points"][0][0], 390);
  // No close: last is the previous close and the change 0.
  EXPECT_EQ(
      dump(j["series"][2]),
      R"({"symbol":"DIA","name":"Dow","previous_close":50.0,"last":50.0,"change":0.0,"points":[]})");
  auto sent = requests();
  ASSERT_EQ(sent.size(), 2u);
  // The blanks around the key are gone before it reaches the address.
  EXPECT_EQ(sent[0], "/quote?symbol=SPY,QQQ,DIA&apikey=KEY123");
  EXPECT_EQ(sent[1], "/time_series?symbol=SPY,QQQ,DIA&apikey=KEY123&interval=1min&outputsize=390");

  // One second before an open day's 120 s are over, so nothing may be sent.
  now += std::chrono::seconds(119);
  EXPECT_TRUE(markets.fetch_quotes(source, std::string("KEY123")).first);
  EXPECT_TRUE(requests().empty());

  // After 120 s: one update of the last five minutes, merged into the cached day.
  now += std::chrono::seconds(2);
  // The bar at 09:31 replaces the cached one (100.5 becomes 101, or 1 percent) and 09:32 is new.
  // With 09:30 kept from the first fetch that makes three points.
  server.set_response("/time_series", series({bar("2026-12-18 09:31:00", "101"),
                                              bar("2026-12-18 09:32:00", "102")}));
  auto [updated, e2] = markets.fetch_quotes(source, std::string("KEY123"));
  ASSERT_TRUE(updated) << markets_error_text(e2);
  EXPECT_EQ(requests(),
            std::vector<std::string>{
                "/time_series?symbol=SPY,QQQ,DIA&apikey=KEY123&interval=1min&outputsize=5"});
  EXPECT_TRUE(updated->open);
  ASSERT_EQ(updated->series[0].points.size(), 3u);
  EXPECT_NEAR(updated->series[0].points[1].percent, 1.0, 1e-9);
  EXPECT_NEAR(updated->series[0].change, 2.0, 1e-9);
  EXPECT_NEAR(updated->series[0].last, 102.0, 1e-9);

  // Bars that stop coming: the day counts as closed and lives 1800 s.
  now += std::chrono::seconds(121);
  // The server repeats the bars already cached, so this update brings nothing newer. It still
  // costs one request, and the day turns to closed.
  auto [stale, e3] = markets.fetch_quotes(source, std::string("KEY123"));
  ASSERT_TRUE(stale) << markets_error_text(e3);
  EXPECT_FALSE(stale->open);
  EXPECT_EQ(requests().size(), 1u);
  now += std::chrono::seconds(1799);
  EXPECT_TRUE(markets.fetch_quotes(source, std::string("KEY123")).first);
  EXPECT_TRUE(requests().empty());
  // 1799 + 2 = 1801 s since the last fetch, just over the life of a closed day.
  now += std::chrono::seconds(2);
  EXPECT_TRUE(markets.fetch_quotes(source, std::string("KEY123")).first);
  EXPECT_EQ(requests().size(), 2u);  // closed: a full fetch
  // A changed key always fetches the whole day.
  EXPECT_TRUE(markets.fetch_quotes(source, std::string("OTHER")).first);
  EXPECT_EQ(requests().size(), 2u);
}

TEST_F(Quotes, LastBarClosesTheDay) {
  server.set_response("/quote", quote_answer(true));
  server.set_response("/time_series", series({bar("2026-12-18 15:58:00", "100")}));
  ASSERT_TRUE(markets.fetch_quotes(source, std::string("K")).first);
  now += std::chrono::seconds(121);
  // All three symbols now have the 15:59 bar, the last minute before 16:00, and that closes the
  // day although the quote had said open.
  server.set_response("/time_series", series({bar("2026-12-18 15:59:00", "100")},
                                             {bar("2026-12-18 15:59:00", "200")},
                                             {bar("2026-12-18 15:59:00", "50")}));
  auto [day, error] = markets.fetch_quotes(source, std::string("K"));
  ASSERT_TRUE(day);
  EXPECT_FALSE(day->open);
  requests();
  // 1000 s is beyond the 120 s of an open day and within the 1800 s of a closed one, so silence
  // here proves which of the two applies.
  now += std::chrono::seconds(1000);
  EXPECT_TRUE(markets.fetch_quotes(source, std::string("K")).first);
  EXPECT_TRUE(requests().empty());
}

TEST_F(Quotes, ClosedMarketLivesLonger) {
  server.set_response("/quote", quote_answer(false));
  // No bars at all is not an error: the quotes alone are enough for a day.
  server.set_response("/time_series", series({}));
  auto [day, error] = markets.fetch_quotes(source, std::string("K"));
  ASSERT_TRUE(day);
  EXPECT_FALSE(day->open);
  requests();
  now += std::chrono::seconds(1799);
  EXPECT_TRUE(markets.fetch_quotes(source, std::string("K")).first);
  EXPECT_TRUE(requests().empty());
  now += std::chrono::seconds(2);
  EXPECT_TRUE(markets.fetch_quotes(source, std::string("K")).first);
  // A closed day is renewed by quote and series together, not by the short update.
  EXPECT_EQ(requests().size(), 2u);
}

TEST_F(Quotes, ConcurrentCallsQueueAndShareTheFetch) {
  server.set_response("/quote", quote_answer(true));
  server.set_response("/time_series", series({bar("2026-12-18 09:30:00", "100")}));
  std::vector<std::thread> callers;
  std::atomic<int> answered{0};
  for (int i = 0; i < 4; ++i)
    callers.emplace_back([&] {
      // EXPECT on each thread is avoided by counting successes; the count is atomic because four
      // threads raise it.
      if (markets.fetch_quotes(source, std::string("K")).first) ++answered;
    });
  for (auto& t : callers) t.join();
  EXPECT_EQ(answered, 4);
  EXPECT_EQ(requests().size(), 2u);  // one full fetch; the others answered from the cache
}

TEST_F(Quotes, ErrorCodes) {
  // `fault` is the HTTP failure the server plays, `quote` the body it sends otherwise, and `text`
  // the start of the expected message.
  struct Case {
    std::string fault, quote;
    std::string text;
  };
  // A failure can come as an HTTP status, as an error object in a normal answer, or as one under a
  // single symbol. In the case with missing closes both QQQ and DIA lack a usable one, and the
  // first in order is named.
  const Case cases[] = {
      {"429", "", "limit: the free Twelve Data allowance is used up for now; it refills soon"},
      {"", R"({"status":"error","code":401,"message":"bad"})",
       "bad-key: Twelve Data didn't accept that key"},
      {"", R"({"status":"error","code":403})", "bad-key: Twelve Data didn't accept that key"},
      {"", R"({"status":"error","code":429,"message":"x"})",
       "limit: the free Twelve Data allowance is used up for now; it refills soon"},
      {"", R"({"status":"error","code":500,"message":"down for upkeep"})",
       "other: down for upkeep"},
      {"", R"({"status":"error"})", "other: unknown error"},
      {"", R"({"SPY":{"status":"error","code":404,"message":"no such symbol"}})",
       "other: no such symbol"},
      {"", R"({"SPY":{"previous_close":"1"},"QQQ":{"previous_close":"x"},"DIA":{}})",
       "other: no previous close for QQQ"},
      {"", "not json", "other: "},
  };
  // Neither the clock nor the key changes between the cases, so each gets its own error only
  // because a failed fetch is not cached.
  for (const auto& c : cases) {
    server.set_fault(0, c.fault);
    server.set_response("/quote", c.quote);
    auto [day, error] = markets.fetch_quotes(source, std::string("SECRETKEY"));
    ASSERT_FALSE(day) << c.quote;
    EXPECT_TRUE(markets_error_text(error).starts_with(c.text)) << markets_error_text(error);
  }
  server.set_fault(0, "");
  // A key of blanks is empty once trimmed and counts the same as no key.
  EXPECT_EQ(markets_error_text(markets.fetch_quotes(source, std::string("  ")).second), "no-key");
  EXPECT_EQ(markets_error_text(markets.fetch_quotes(source, std::nullopt).second), "no-key");
  MarketsSource gone = source;
  // Nothing is expected to listen on this port, so the connection itself fails.
  gone.base = "https://127.0.0.1:1";
  auto unreachable =
      markets_error_text(markets.fetch_quotes(gone, std::string("SECRETKEY")).second);
  EXPECT_TRUE(unreachable.starts_with("other: can't reach Twelve Data (")) << unreachable;
  // The key is part of the request's address, which a transport error could quote; the message
  // must not pass it on.
  EXPECT_EQ(unreachable.find("SECRETKEY"), std::string::npos);
}

// Keeps the key in a plain member that tests can look at. With `refuse` set, write fails and
// leaves the old key alone, while read and clear go on working.
class MemoryStore final : public SecretStore {
public:
  Result<std::optional<std::string>> read() override { return key; }
  Status write(const std::string& k) override {
    if (refuse) return fail("the keyring: locked");
    key = k;
    return {};
  }
  Status clear() override {
    key.reset();
    return {};
  }
  std::optional<std::string> key;
  bool refuse = false;
};

// The command table is built anew for each call; what must last between calls, such as the key and
// the cached day, lives in the app's states. `name` has to be a registered command, since the
// entry is used without a check.
commands::Reply call(test::FakeApp& app, const char* name, json args = json::object()) {
  commands::Table table;
  add_markets_commands(table);
  commands::Call c;
  c.name = name;
  c.app = &app;
  c.args = std::move(args);
  return commands::run_handler(table.find(name)->handler, c);
}

// Everything under `dir` as one text.
std::string all_bytes(const fs::path& dir) {
  std::string out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out += test::TempDir::read(e.path());
  return out;
}

// Needs an empty `store` that is also the one managed by `app`, along with Settings, Markets and
// MarketsSource. The steps build on each other and leave the store empty again. It returns void
// because ASSERT_TRUE requires that; a failed ASSERT leaves this function, not the calling test.
void check_commands(test::FakeApp& app, SecretStore& store, const fs::path& data,
                    test::FakeHttpsDirectory& server) {
  auto settings = app.states().try_get<Settings>();
  server.set_response("/quote", quote_answer(false));
  server.set_response("/time_series", series({}));
  EXPECT_EQ(call(app, "markets_today").error, "no-key");
  // 101 letters are too many, and the dash below is not allowed. Both get the same text, and the
  // empty log shows that neither key was sent.
  EXPECT_EQ(call(app, "markets_key", {{"key", std::string(101, 'a')}}).error,
            "bad-key: a Twelve Data key is letters and numbers only");
  EXPECT_EQ(call(app, "markets_key", {{"key", "abc-def1"}}).error,
            "bad-key: a Twelve Data key is letters and numbers only");
  EXPECT_TRUE(server.log().empty());

  server.set_response("/quote", R"({"status":"error","code":401,"message":"nope"})");
  EXPECT_EQ(call(app, "markets_key", {{"key", "Rejected1"}}).error,
            "bad-key: Twelve Data didn't accept that key");
  // The new key is tried against the server before it is stored, and a rejection leaves the store
  // empty.
  EXPECT_FALSE(*store.read());

  server.set_fault(0, "503");  // any failure but a rejection stores the key
  auto stored = call(app, "markets_key", {{"key", " GoodKey42 "}});
  EXPECT_EQ(stored.kind, commands::Reply::Kind::Value) << stored.error;
  // Stored without its blanks.
  EXPECT_EQ(*store.read(), std::optional<std::string>("GoodKey42"));
  server.set_fault(0, "");
  server.set_response("/quote", quote_answer(false));
  auto today = call(app, "markets_today");
  EXPECT_EQ(today.kind, commands::Reply::Kind::Value) << today.error;
  EXPECT_EQ(today.value["series"].size(), 3u);

  // A plain key left in the settings moves into the store.
  ASSERT_TRUE(settings->set(MARKETS_KEY_NAME, "PlainKey7"));
  // The key from the settings replaces GoodKey42, and its entry there is removed, so the key does
  // not exist twice.
  EXPECT_EQ(call(app, "markets_today").kind, commands::Reply::Kind::Value);
  EXPECT_EQ(*store.read(), std::optional<std::string>("PlainKey7"));
  EXPECT_TRUE(settings->get(MARKETS_KEY_NAME).is_null());

  // A blank key is the way to delete the stored one.
  EXPECT_EQ(call(app, "markets_key", {{"key", "   "}}).kind, commands::Reply::Kind::Value);
  EXPECT_EQ(call(app, "markets_today").error, "no-key");
  // Searches the files themselves, since a key gone from the settings object could still be on
  // disk.
  std::string bytes = all_bytes(data);
  for (const char* key : {"GoodKey42", "PlainKey7", "Rejected1"})
    EXPECT_EQ(bytes.find(key), std::string::npos) << key;
}

TEST(MarketsCommands, KeyHandlingWithAFakeStore) {
  test::FakeHttpsDirectory server(1);
  test::TempDir data;
  test::FakeApp app;
  // The test keeps its own pointer to the concrete type so that it can set `refuse` later.
  auto store = std::make_shared<MemoryStore>();
  app.states().manage(std::make_shared<Markets>());
  app.states().manage(Settings::load(data / "settings.json"));
  app.states().manage(std::make_shared<MarketsSource>(
      MarketsSource{server.base(0), server.ca_file(), std::chrono::milliseconds(5000)}));
  // Passed on as the interface, the type under which the commands look for a store.
  app.states().manage(std::shared_ptr<SecretStore>(store));
  check_commands(app, *store, data.path(), server);

  // A store that refuses keeps the plain key where it was.
  store->refuse = true;
  auto settings = app.states().try_get<Settings>();
  ASSERT_TRUE(settings->set(MARKETS_KEY_NAME, "PlainKey8"));
  // The move fails as a whole: the error is reported and the settings keep the sole copy of the
  // key.
  EXPECT_EQ(call(app, "markets_today").error, "other: the keyring: locked");
  EXPECT_EQ(settings->get(MARKETS_KEY_NAME), "PlainKey8");
}

// Runs inside its own D-Bus session with a throwaway keyring (see KeyringInItsOwnSession).
TEST(MarketsCommands, KeyringInner) {
  // Set by the session script below. In an ordinary run the variable is absent and the test skips,
  // so that it does not touch the user's own keyring.
  const char* data_dir = std::getenv("VD_KEYRING_DATA");
  if (!data_dir) GTEST_SKIP() << "runs only inside the keyring session";
  test::FakeHttpsDirectory server(1);
  test::FakeApp app;
  app.states().manage(std::make_shared<Markets>());
  app.states().manage(Settings::load(fs::path(data_dir) / "settings.json"));
  app.states().manage(std::make_shared<MarketsSource>(
      MarketsSource{server.base(0), server.ca_file(), std::chrono::milliseconds(5000)}));
  auto keyring = make_keyring_store();
  // check_commands expects to start without a key.
  ASSERT_TRUE(keyring->clear());
  check_commands(app, *keyring, data_dir, server);
}

TEST(MarketsCommands, KeyringInItsOwnSession) {
  if (std::system("command -v gnome-keyring-daemon >/dev/null && command -v dbus-run-session "
                  ">/dev/null") != 0)
    GTEST_SKIP() << "gnome-keyring-daemon or dbus-run-session is missing";
  test::TempDir dir;
  fs::create_directories(dir / "home");
  fs::create_directories(dir / "data");
  fs::create_directories(dir / "run");
  // A runtime directory must be open to its owner only, as the XDG rules demand.
  fs::permissions(dir / "run", fs::perms::owner_all);
  // The child runs this same test program, filtered down to KeyringInner.
  std::string self = fs::read_symlink("/proc/self/exe").string();
  // The home and runtime folders move into the temporary folder, so the keyring files are made
  // there. The eval takes over the variables the daemon prints, among them the process id used to
  // stop it. The test's status is saved first because the kill would overwrite it. The stream is a
  // temporary, so the script is complete on disk when this statement ends.
  std::ofstream(dir / "session.sh")
      << "export HOME='" << (dir / "home").string() << "' XDG_DATA_HOME='"
      << (dir / "home").string() << "' XDG_RUNTIME_DIR='" << (dir / "run").string() << "'\n"
      << "eval \"$(printf throwaway | gnome-keyring-daemon --unlock --components=secrets)\"\n"
      << "export VD_KEYRING_DATA='" << (dir / "data").string()
      << "'\n"
      // The keyring path runs in GLib, libsecret and libgcrypt, none built with
      // ThreadSanitizer, whose own locking it cannot see: no reports from this child.
      << "export TSAN_OPTIONS=\"${TSAN_OPTIONS:-} report_bugs=0\"\n"
      << "'" << self << "' --gtest_filter=MarketsCommands.KeyringInner\n"
      << "status=$?\n"
      << "[ -n \"$GNOME_KEYRING_PID\" ] && kill \"$GNOME_KEYRING_PID\"\n"
      << "exit $status\n";
  // The time limit ends a session that hangs, for instance on a keyring prompt nobody can answer.
  std::string command = "timeout 120 dbus-run-session -- bash '" + (dir / "session.sh").string() +
                        "' >'" + (dir / "out.txt").string() + "' 2>&1";
  int status = std::system(command.c_str());
  std::string out = test::TempDir::read(dir / "out.txt");
  EXPECT_EQ(status, 0) << out;
  // A skipped test also exits with 0, so the status alone would not show that the inner test
  // really ran.
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
  for (const char* key : {"GoodKey42", "PlainKey7"})
    EXPECT_EQ(all_bytes(dir / "data").find(key), std::string::npos);
}

}  // namespace
}  // namespace vd
