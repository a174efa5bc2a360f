/*
 * Sends named commands with JSON arguments through the dispatcher and checks the replies down to
 * the exact error text. The fixture pairs the command table with a fake app; a test registers
 * shared states with manage_all, then uses call, which collects the answer in a local and so needs
 * commands that reply before dispatch returns. Leaving manage_all out is how the
 * unregistered-state texts are reached. Async commands get a table of their own, whose handlers
 * block on a promise or throw, and their replies are gathered under a mutex until the app is
 * joined.
 */
#include "commands/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include "lib/commands.h"
#include "lib/engine_ref.h"
#include "lib/setup.h"
#include "settings/settings.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace vd {
namespace {

using commands::Call;
using commands::Reply;

// Keeps the dispatcher's return value apart from the number of times respond ran, so an unknown
// name, a reply that did not come and a doubled reply can be told apart. reply stays empty until
// respond has run.
struct Answer {
  bool found = false;
  int replies = 0;
  std::optional<Reply> reply;
};

class DispatchTest : public ::testing::Test {
protected:
  void SetUp() override { settings = Settings::load(dir / "settings.json"); }

  // Not part of SetUp, because one test needs the states left out and another swaps settings
  // first. Whatever settings points to at this moment is what the handlers get.
  void manage_all() {
    app.states().manage(settings);
    app.states().manage(std::make_shared<lib::SelftestEngine>(
        audio::EngineSender{}, std::make_shared<audio::EngineShared>()));
  }

  Answer call(const std::string& name, json args, bool bytes = false) {
    Answer answer;
    Call c;
    c.name = name;
    c.args = std::move(args);
    c.bytes_payload = bytes;
    c.window = "main";
    c.app = &app;
    // Captures a local by reference, which holds only because the commands called here reply
    // before dispatch_command returns. An async command would write to a dead object.
    c.respond = [&answer](Reply r) {
      ++answer.replies;
      answer.reply = std::move(r);
    };
    answer.found = commands::dispatch_command(table, std::move(c));
    return answer;
  }

  test::TempDir dir;
  test::FakeApp app;
  std::shared_ptr<Settings> settings;
  commands::Table table = lib::build_command_table();
};

std::string missing(const std::string& key, const std::string& command) {
  return "invalid args `" + key + "` for command `" + command + "`: command " + command +
         " missing required key " + key;
}

TEST_F(DispatchTest, NamesMatchExactly) {
  manage_all();
  // Near misses in case, leading space and trailing space, plus the empty name: lookup neither
  // trims nor folds. An unknown name returns false without running respond, so the not-found text
  // has to come from not_found_text.
  for (const char* name :
       {"Get_setting", "get_setting ", " get_setting", "GET_SETTING", "", "nope"}) {
    auto a = call(name, {{"key", "a"}});
    EXPECT_FALSE(a.found) << name;
    EXPECT_EQ(a.replies, 0) << name;
  }
  EXPECT_EQ(commands::not_found_text("Play"), "Command Play not found");
  EXPECT_TRUE(call("get_setting", {{"key", "a"}}).found);
}

TEST_F(DispatchTest, ErrorTexts) {
  manage_all();
  struct Case {
    const char* name;
    json args;
    bool bytes;
    std::string error;  // empty: answers null
  };
  // An absent key and a null one differ: get_setting without key is "missing required key", with
  // null it is a type error, while set_setting takes null as a value. An array, or "Key" for
  // "key", counts as absent. For report, name is judged before data, so two bad arguments give one
  // error.
  const Case cases[] = {
      {"get_setting", json::object(), false, missing("key", "get_setting")},
      {"get_setting", json::array(), false, missing("key", "get_setting")},
      {"get_setting", {{"Key", "a"}}, false, missing("key", "get_setting")},
      {"get_setting",
       {{"key", 5}},
       false,
       "invalid args `key` for command `get_setting`: invalid type: integer `5`, expected a "
       "string"},
      {"get_setting",
       {{"key", nullptr}},
       false,
       "invalid args `key` for command `get_setting`: invalid type: null, expected a string"},
      {"set_setting", {{"key", "a"}}, false, missing("value", "set_setting")},
      // The first failing parameter decides; "value" is not looked at.
      {"set_setting",
       {{"key", 5}},
       false,
       "invalid args `key` for command `set_setting`: invalid type: integer `5`, expected a "
       "string"},
      {"set_setting", {{"key", "a"}, {"value", nullptr}}, false, ""},
      {"get_setting",
       {{"key", "a"}},
       true,
       "invalid args `key` for command `get_setting`: command get_setting expected a value for key "
       "key but the IPC call used a bytes payload"},
      {"report", {{"name", "x"}}, false, missing("data", "report")},
      {"report", {{"data", 1}}, false, missing("name", "report")},
      {"report", {{"name", "x"}, {"data", nullptr}}, false, ""},
      {"report",
       {{"name", true}, {"data", 1}},
       false,
       "invalid args `name` for command `report`: invalid type: boolean `true`, expected a string"},
      {"pending_link", json::object(), true, ""},  // no data parameters: bytes are fine
      {"selftest", {{"x", 1}}, false, ""},
  };
  for (const auto& c : cases) {
    auto a = call(c.name, c.args, c.bytes);
    ASSERT_TRUE(a.found) << c.name;
    // Has to be an ASSERT: the lines below dereference the optional reply.
    ASSERT_EQ(a.replies, 1) << c.name;
    if (c.error.empty()) {
      EXPECT_EQ(a.reply->kind, Reply::Kind::Value)
          << c.name << " " << c.args << ": " << a.reply->error;
      EXPECT_EQ(a.reply->value, nullptr) << c.name;
    } else {
      EXPECT_EQ(a.reply->kind, Reply::Kind::Error) << c.name << " " << c.args;
      EXPECT_EQ(a.reply->error, c.error) << c.name << " " << c.args;
    }
  }
}

TEST_F(DispatchTest, UnregisteredState) {
  // The key is valid, so the error can only come from the state lookup, which names the field and
  // the command.
  auto a = call("get_setting", {{"key", "a"}});
  EXPECT_EQ(a.reply->error,
            "state not managed for field `settings` on command `get_setting`. You must call "
            "`.manage()` before using this command");
  a = call("selftest", json::object());
  EXPECT_EQ(a.reply->error,
            "state not managed for field `engine` on command `selftest`. You must call "
            "`.manage()` before using this command");
}

TEST_F(DispatchTest, SettingsRoundTripAndExtraMembersIgnored) {
  manage_all();
  // The members go in as sort, a and come out as a, sort, in the reply as well as in the file. The
  // undeclared member "extra" is dropped without an error.
  auto a = call("set_setting",
                {{"key", "libraryView"}, {"value", {{"sort", "title"}, {"a", 1}}}, {"extra", 1}});
  ASSERT_EQ(a.reply->kind, Reply::Kind::Value) << a.reply->error;
  a = call("get_setting", {{"key", "libraryView"}, {"other", "x"}});
  EXPECT_EQ(a.reply->value.dump(), R"({"a":1,"sort":"title"})");
  // Setting keys are case-sensitive, and an unknown one answers null, not an error.
  EXPECT_EQ(call("get_setting", {{"key", "libraryview"}}).reply->value, nullptr);
  EXPECT_EQ(test::TempDir::read(dir / "settings.json"),
            "{\n  \"libraryView\": {\n    \"a\": 1,\n    \"sort\": \"title\"\n  }\n}");
}

TEST_F(DispatchTest, FailedSaveIsTheAnswerAndValueStays) {
  // A plain file sits where the settings path needs a directory, so nothing can be saved below it.
  // The reload must come before manage_all, or the handlers would keep the settings made in SetUp.
  dir.write("file", "x");
  settings = Settings::load(dir / "file" / "settings.json");
  manage_all();
  auto a = call("set_setting", {{"key", "look"}, {"value", "classic"}});
  ASSERT_EQ(a.reply->kind, Reply::Kind::Error);
  EXPECT_TRUE(a.reply->error.starts_with("could not save settings: ")) << a.reply->error;
  // The failed save does not roll back: the new value is still served from memory.
  EXPECT_EQ(call("get_setting", {{"key", "look"}}).reply->value, "classic");
}

TEST_F(DispatchTest, PendingLinkIsTakenOnce) {
  manage_all();
  // The link is set through a free function, outside the fixture, so this first null also relies
  // on no earlier test leaving one behind. Reading a link clears it.
  EXPECT_EQ(call("pending_link", json::object()).reply->value, nullptr);
  lib::set_pending_link("dorv://x");
  EXPECT_EQ(call("pending_link", json::object()).reply->value, "dorv://x");
  EXPECT_EQ(call("pending_link", json::object()).reply->value, nullptr);
}

TEST(CommandTable, NamesAreUniqueAndWellFormed) {
  auto table = lib::build_command_table();
  std::set<std::string_view> seen;
  for (const auto& c : table.all()) {
    EXPECT_TRUE(seen.insert(c.name).second) << c.name;
    EXPECT_GE(c.name.size(), 4u) << c.name;
    EXPECT_LE(c.name.size(), 23u) << c.name;
    for (char ch : c.name) EXPECT_TRUE((ch >= 'a' && ch <= 'z') || ch == '_') << c.name;
    EXPECT_NE(c.handler, nullptr) << c.name;
  }
  for (const char* name : {"get_setting", "set_setting", "report", "selftest", "pending_link"}) {
    auto* c = table.find(name);
    ASSERT_NE(c, nullptr) << name;
    // The fixture's call depends on this: these five commands must not be async, as their replies
    // land in a local.
    EXPECT_FALSE(c->async) << name;
  }
}

// Async handlers: answered exactly once, from a pool thread, after dispatch has returned.
std::promise<void>* gate = nullptr;
// Atomic because a pool thread writes it and the test thread reads it.
std::atomic<std::thread::id> ran_on{};

Reply slow(const Call& call) {
  ran_on = std::this_thread::get_id();
  // get_future works once per promise, so slow can run only once for each gate. The argument is
  // converted after the wait.
  gate->get_future().wait();
  return Reply::ok(commands::arg<int>(call, "n"));
}
Reply throws(const Call&) { throw std::runtime_error("boom"); }
// Not a std::exception, so there is no what() to pass on and the reply falls back to "command
// throws_other failed".
Reply throws_other(const Call&) { throw 42; }

TEST(AsyncDispatch, AnsweredOnceFromThePool) {
  test::FakeApp app;
  commands::Table table;
  table.add_async("slow_one", slow);
  table.add_async("throws", throws);
  table.add_async("throws_other", throws_other);

  std::promise<void> open;
  gate = &open;
  std::mutex mutex;
  std::vector<std::pair<std::string, Reply>> replies;
  std::vector<std::thread::id> reply_threads;
  auto dispatch = [&](const std::string& name, json args) {
    Call c;
    c.name = name;
    c.args = std::move(args);
    c.app = &app;
    // name is copied because the reply may run after this lambda has returned. The vectors and the
    // mutex are held by reference and must outlive the pool's work.
    c.respond = [&, name](Reply r) {
      std::lock_guard lock(mutex);
      replies.emplace_back(name, std::move(r));
      reply_threads.push_back(std::this_thread::get_id());
    };
    return commands::dispatch_command(table, std::move(c));
  };
  ASSERT_TRUE(dispatch("slow_one", {{"n", 7}}));
  {
    // Does not depend on timing: the handler cannot pass the closed gate, so no reply can exist
    // yet.
    std::lock_guard lock(mutex);
    EXPECT_TRUE(replies.empty());  // dispatch returned before the handler finished
  }
  EXPECT_TRUE(dispatch("throws", json::object()));
  EXPECT_TRUE(dispatch("throws_other", json::object()));
  EXPECT_FALSE(dispatch("Slow_one", json::object()));
  // The gate must open before the join, or slow would wait on it with nobody left to open it.
  // After the join the replies are read without the lock.
  open.set_value();
  app.join();
  gate = nullptr;

  // Four dispatches but three replies, since "Slow_one" matched nothing. Their order is not fixed,
  // hence the lookup by name.
  ASSERT_EQ(replies.size(), 3u);
  std::map<std::string, Reply> by_name(replies.begin(), replies.end());
  EXPECT_EQ(by_name.at("slow_one").value, 7);
  EXPECT_EQ(by_name.at("throws").error, "boom");
  EXPECT_EQ(by_name.at("throws_other").kind, Reply::Kind::Error);
  EXPECT_EQ(by_name.at("throws_other").error, "command throws_other failed");
  for (auto id : reply_threads) EXPECT_NE(id, std::this_thread::get_id());
  EXPECT_NE(ran_on.load(), std::this_thread::get_id());
}

}  // namespace
}  // namespace vd
