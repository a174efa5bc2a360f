/*
 * Runs the library commands through their registered handlers and checks both the replies and the
 * side effects. SetUp stores two tracks in a database on disk before the Library opens it, then
 * hands the library and an engine sender to the fake app. A handler is given just a Call, whose
 * app pointer leads to that state. Effects are read back from the engine channel, the fake
 * launcher and the events the app recorded.
 */
#include <gtest/gtest.h>

#include <thread>

#include "audio/engine.h"
#include "commands/dispatch.h"
#include "helpers.h"
#include "library/commands.h"
#include "library/library.h"
#include "shell/helpers.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace vd::library {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each uri is recorded before the failure flag is looked at, so a failed attempt still shows up in
// the lists.
class FakeLauncher final : public shell::Launcher {
public:
  Status show_items(const std::string& uri) override {
    shown.push_back(uri);
    if (bus_fails) return fail("no file manager");
    return {};
  }
  Status open_uri(const std::string& uri) override {
    opened.push_back(uri);
    if (open_fails) return fail("Failed to execute child process");
    return {};
  }
  std::vector<std::string> shown, opened;
  bool bus_fails = false, open_fails = false;
};

class LibraryCommands : public ::testing::Test {
protected:
  test::TempDir dir;
  test::FakeApp app;
  commands::Table table;
  // The engine sender made in SetUp writes into this channel, and the tests take the messages out
  // themselves.
  std::shared_ptr<audio::CommandChannel> engine_channel = std::make_shared<audio::CommandChannel>();
  std::shared_ptr<Library> library;
  std::shared_ptr<FakeLauncher> launcher = std::make_shared<FakeLauncher>();
  std::int64_t a_id = 0, b_id = 0;
  std::string a_path, b_path;

  void SetUp() override {
    add_library_commands(table);
    shell::set_launcher(launcher);
    fs::create_directories(dir / "data");
    // The files must exist on disk, because the reveal commands answer with an error once a file
    // is gone.
    a_path = dir.write("music/a.mp3", "a").string();
    b_path = dir.write("music/b.mp3", "b").string();
    {
      // The inner block closes the seeding connection before the Library is created on the same
      // database.
      auto db = test::must(open_library_db(library_db_path(dir / "data")));
      ScannedTrack a, b;
      a.path = a_path, a.title = "A", a.duration = 2.0;
      b.path = b_path, b.title = "B";
      ASSERT_TRUE(db::upsert_tracks(db, {a, b}).ok());
      a_id = *db.query_int64("SELECT id FROM tracks WHERE title = 'A'");
      b_id = *db.query_int64("SELECT id FROM tracks WHERE title = 'B'");
    }
    library = Library::create(dir / "data", notify_library_changed(app));
    app.states().manage(library);
    app.states().manage(std::make_shared<audio::Engine>(audio::EngineSender(engine_channel),
                                                        std::make_shared<audio::EngineShared>()));
  }
  void TearDown() override {
    // The launcher is set through a free function and not held by the fixture, so it has to be
    // cleared or the fake would stay in place after this test.
    shell::set_launcher(nullptr);
    library->stop();
    // The library thread must have ended before the fixture's members go, as the temporary
    // directory and the app it notifies are destroyed with them.
    EXPECT_TRUE(library->wait_stopped(10s));
  }
  commands::Reply call(const std::string& name, json args = json::object()) {
    commands::Call c;
    c.name = name;
    c.args = std::move(args);
    c.app = &app;
    // The name must be in the table, since the result of find is dereferenced at once.
    return commands::run_handler(table.find(name)->handler, c);
  }
};

TEST_F(LibraryCommands, TableKinds) {
  for (const char* sync :
       {"library_add", "library_remove", "library_rescan", "library_hide", "library_status"}) {
    ASSERT_NE(table.find(sync), nullptr) << sync;
    EXPECT_FALSE(table.find(sync)->async) << sync;
  }
  for (const char* async :
       {"library_tracks", "reveal_track", "reveal_file", "play_tracks", "enqueue_tracks"}) {
    ASSERT_NE(table.find(async), nullptr) << async;
    EXPECT_TRUE(table.find(async)->async) << async;
  }
}

TEST_F(LibraryCommands, TracksStatusAndRequests) {
  auto tracks = call("library_tracks");
  ASSERT_EQ(tracks.kind, commands::Reply::Kind::Text) << tracks.error;
  // The text is what the tree of the rows would dump to, key order and number forms included.
  auto rows = ojson::parse(tracks.text);
  ASSERT_EQ(rows.size(), 2u);
  // ojson keeps keys in the order they were read, so an equal dump shows that the text already has
  // the dump's own spacing and number forms.
  EXPECT_EQ(dump(rows), tracks.text);
  auto stored = library->tracks();
  ASSERT_TRUE(stored.ok());
  ojson tree = ojson::array();
  for (const auto& t : *stored) tree.push_back(test::track_tree(t));
  EXPECT_EQ(dump(tree), tracks.text);
  auto status = call("library_status");
  EXPECT_TRUE(status.value.contains("lists"));
  // An id that no track has is not an error for hiding.
  EXPECT_EQ(call("library_hide", {{"ids", {99999}}}).kind, commands::Reply::Kind::Value);
  auto bad = call("library_hide", {{"ids", {1.5}}});
  EXPECT_EQ(bad.kind, commands::Reply::Kind::Error);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(bad.error.rfind("invalid args `ids` for command `library_hide`", 0), 0u) << bad.error;
  auto missing = call("library_remove");
  EXPECT_NE(missing.error.find("missing required key folder"), std::string::npos);
  // The "library" event carries the status from the library thread.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  // The start-up rescan counts as the first request and the accepted hide as the second; the two
  // calls with bad arguments are not waited for.
  while (library->requests_handled() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(2ms);
  }
  auto events = app.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().first, "library");
  EXPECT_EQ(events.back().second.begin().key(), "scanning");
}

TEST_F(LibraryCommands, PlayAndEnqueueSkipMissingIds) {
  // Dropping 4242 leaves B and A. The start index is still 1 afterwards, so it now selects A,
  // where in the ids as given it pointed at the missing one.
  auto reply = call("play_tracks", {{"ids", {b_id, 4242, a_id}}, {"start", 1}});
  ASSERT_EQ(reply.kind, commands::Reply::Kind::Value) << reply.error;
  auto sent = engine_channel->try_receive();
  ASSERT_TRUE(sent);
  auto* play = std::get_if<audio::cmd::PlayTracks>(&*sent);
  ASSERT_NE(play, nullptr);
  ASSERT_EQ(play->tracks.size(), 2u);
  EXPECT_EQ(play->tracks[0].title, "B");
  EXPECT_EQ(*play->tracks[1].path(), a_path);
  EXPECT_EQ(play->tracks[1].duration, 2.0);
  EXPECT_EQ(play->start, 1u);
  EXPECT_EQ(call("play_tracks", {{"ids", {4242}}, {"start", -1}}).kind,
            commands::Reply::Kind::Error);

  ASSERT_EQ(call("enqueue_tracks", {{"ids", {a_id}}}).kind, commands::Reply::Kind::Value);
  // The play pointer refers into the old value of sent, so it must not be used after this
  // assignment.
  sent = engine_channel->try_receive();
  ASSERT_TRUE(sent);
  EXPECT_TRUE(std::holds_alternative<audio::cmd::EditQueue>(*sent));
}

TEST_F(LibraryCommands, RevealThroughTheFileManagerOrTheFolder) {
  EXPECT_EQ(call("reveal_track", {{"id", a_id}}).kind, commands::Reply::Kind::Value);
  ASSERT_EQ(launcher->shown.size(), 1u);
  EXPECT_EQ(launcher->shown[0], "file://" + a_path);
  EXPECT_TRUE(launcher->opened.empty());

  // With the file manager failing, the command falls back to opening the parent folder and still
  // succeeds.
  launcher->bus_fails = true;
  EXPECT_EQ(call("reveal_file", {{"path", b_path}}).kind, commands::Reply::Kind::Value);
  EXPECT_EQ(launcher->opened, std::vector<std::string>{"file://" + (dir / "music").string()});

  // Both ways fail now, and the reply carries the error of the second one, the folder open.
  launcher->open_fails = true;
  EXPECT_EQ(call("reveal_file", {{"path", b_path}}).error, "Failed to execute child process");

  EXPECT_EQ(call("reveal_track", {{"id", 777777}}).error, "that song is no longer in the library");
  // The row stays in the database while the file goes, so the lookup by id succeeds and the error
  // differs from the one for an unknown id.
  fs::remove(a_path);
  EXPECT_EQ(call("reveal_track", {{"id", a_id}}).error, "that file is not there any more");
}

}  // namespace
}  // namespace vd::library
