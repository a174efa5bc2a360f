#pragma once
// A library over a real database file in a temporary folder, a fake shell and an engine channel
// read by hand: the rig of the list and preset command tests.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "audio/engine.h"
#include "commands/dispatch.h"
#include "helpers.h"
#include "library/commands.h"
#include "library/library.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace vd::test {

class StoreRig : public ::testing::Test {
protected:
  TempDir dir;
  FakeApp app;
  commands::Table table;
  std::shared_ptr<audio::CommandChannel> engine_channel = std::make_shared<audio::CommandChannel>();
  std::shared_ptr<audio::EngineShared> engine_shared = std::make_shared<audio::EngineShared>();
  std::shared_ptr<library::Library> library;

  std::filesystem::path data() const { return dir / "data"; }
  library::Db db() { return must(library::open_library_db(library::library_db_path(data()))); }

  void SetUp() override {
    library::add_library_commands(table);
    std::filesystem::create_directories(data());
    (void)db();
    library = library::Library::create(data(), library::notify_library_changed(app));
    app.states().manage(library);
    app.states().manage(
        std::make_shared<audio::Engine>(audio::EngineSender(engine_channel), engine_shared));
    // The start-up rescan's events come before the test's own.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (library->requests_handled() < 1 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_GE(library->requests_handled(), 1u);
  }
  void TearDown() override {
    library->stop();
    EXPECT_TRUE(library->wait_stopped(std::chrono::seconds(10)));
  }

  commands::Reply call(const std::string& name, json args = json::object()) {
    commands::Call c;
    c.name = name;
    c.args = std::move(args);
    c.app = &app;
    auto* entry = table.find(name);
    if (!entry) return commands::Reply::fail("no command " + name);
    return commands::run_handler(entry->handler, c);
  }
  // The answer's value (read back when it came as JSON text); a failure is reported with its
  // text.
  ojson ok(const std::string& name, json args = json::object()) {
    auto reply = call(name, std::move(args));
    if (reply.kind == commands::Reply::Kind::Text) {
      auto value = parse_ojson(reply.text);
      EXPECT_TRUE(value) << name << ": " << reply.text;
      return value ? *value : ojson();
    }
    EXPECT_EQ(reply.kind, commands::Reply::Kind::Value) << name << ": " << reply.error;
    return reply.value;
  }
  std::string error(const std::string& name, json args = json::object()) {
    auto reply = call(name, std::move(args));
    EXPECT_EQ(reply.kind, commands::Reply::Kind::Error) << name;
    return reply.error;
  }
  std::uint64_t lists_counter() const { return library->status().lists; }
  // The "lists" value carried by the last "library" event, or -1 when none came.
  std::int64_t last_event_lists() {
    auto events = app.events();
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      if (it->first == "library") return it->second["lists"].get<std::int64_t>();
    }
    return -1;
  }
};

}  // namespace vd::test
