/*
 * Runs the queue commands from their table with no engine thread behind them. A call leaves its
 * messages in a channel, and the queue changes only when the test takes the edits out and applies
 * them to the shared state. The usual order is therefore fill, call, apply, then compare the
 * titles. Services such as saving a setting or expanding paths are replaced by lambdas that record
 * what they were given or return a chosen result.
 */
#include "audio/queue_commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "audio/engine.h"
#include "commands/call.h"
#include "durav/play.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace vd::audio {
namespace {

using test::TempDir;

struct Rig {
  test::FakeApp app;
  // The engine given to the app sends into this same channel and shares this same state, so a test
  // can see what a command sent and what it did.
  std::shared_ptr<CommandChannel> channel = std::make_shared<CommandChannel>();
  std::shared_ptr<EngineShared> shared = std::make_shared<EngineShared>();
  std::shared_ptr<QueueServices> services = std::make_shared<QueueServices>();
  commands::Table table;
  std::vector<std::pair<std::string, json>> saved;
  Status save_result;

  Rig() {
    app.states().manage(std::make_shared<Engine>(EngineSender(channel), shared));
    app.states().manage(services);
    // The lambda captures this, so a Rig has to stay where it was built. A save is recorded before
    // its result is returned, which means failed saves appear in the list too.
    services->save_setting = [this](const std::string& key, json value) {
      saved.emplace_back(key, value);
      return save_result;
    };
    add_queue_commands(table);
  }

  // Runs the handler directly, for async commands as well, so the reply is ready on return. The
  // edits it sent are still waiting in the channel.
  commands::Reply call(const std::string& name, json args = json::object()) {
    const commands::Command* command = table.find(name);
    EXPECT_TRUE(command) << name;
    commands::Call c;
    c.name = name;
    c.args = std::move(args);
    c.app = &app;
    return commands::run_handler(command->handler, c);
  }
  // Runs the queued edits on the engine's queue, as the engine thread would.
  std::size_t apply_edits() {
    std::size_t n = 0;
    // Empties the channel but counts and runs only queue edits; other messages are taken out and
    // dropped. A test that expects one of those has to receive it before calling this.
    while (auto c = channel->try_receive()) {
      if (auto* e = std::get_if<cmd::EditQueue>(&*c)) {
        std::lock_guard lock(shared->state_lock);
        e->edit(shared->state.queue, shared->state.current_id);
        ++n;
      }
    }
    return n;
  }
  std::vector<std::string> titles() {
    std::lock_guard lock(shared->state_lock);
    std::vector<std::string> out;
    for (const auto& e : shared->state.queue.entries()) out.push_back(e.track->title);
    return out;
  }
  // Sets the queue directly, without going through the channel. Titles come from the file names,
  // so "a" becomes /m/a.mp3 with the title "a". In a new rig the ids count up from 1, which the
  // tests use when they pass ids.
  void fill(std::vector<std::string> names) {
    std::vector<playlist::Track> tracks;
    for (auto& n : names) tracks.push_back(playlist::track_from_path("/m/" + n + ".mp3"));
    std::lock_guard lock(shared->state_lock);
    shared->state.queue.replace(std::move(tracks), 0);
  }
};

// A new command changes the count, and a new async one also changes the list, which follows table
// order.
TEST(QueueCommands, TableKinds) {
  commands::Table table;
  add_queue_commands(table);
  std::vector<std::string> async;
  for (const auto& c : table.all())
    if (c.async) async.emplace_back(c.name);
  EXPECT_EQ(table.all().size(), 16u);
  EXPECT_EQ(async, (std::vector<std::string>{"queue", "queue_add", "play_files", "queue_reveal",
                                             "queue_export"}));
}

// A position that is absent, null or past the end, such as 7 in a queue of two, appends. Position
// 0 inserts in front.
TEST(QueueCommands, AddAtPositions) {
  Rig rig;
  int handed = 0;
  rig.services->expand_paths = [&](shell::App&,
                                   const std::vector<std::string>& paths) -> Result<ExpandedPaths> {
    if (paths.empty()) return fail("No music found there");
    ExpandedPaths out;
    for (const auto& p : paths) out.tracks.push_back(playlist::track_from_path(p));
    out.handed = [&] { ++handed; };
    return out;
  };
  struct Case {
    json args;
    std::vector<std::string> order;
  } cases[] = {
      {{{"paths", {"/n/x.mp3"}}}, {"a", "b", "x"}},
      {{{"paths", {"/n/x.mp3"}}, {"at", nullptr}}, {"a", "b", "x"}},
      {{{"paths", {"/n/x.mp3"}}, {"at", 7}}, {"a", "b", "x"}},
      {{{"paths", {"/n/x.mp3"}}, {"at", 0}}, {"x", "a", "b"}},
  };
  for (const auto& c : cases) {
    // Refilled on each pass so that a track added by the case before does not shift the positions.
    rig.fill({"a", "b"});
    auto reply = rig.call("queue_add", c.args);
    EXPECT_EQ(reply.kind, commands::Reply::Kind::Value) << reply.error;
    EXPECT_EQ(rig.apply_edits(), 1u);
    EXPECT_EQ(rig.titles(), c.order) << c.args.dump();
  }
  // The service's error comes back unchanged and no edit is sent.
  auto none = rig.call("queue_add", {{"paths", json::array()}});
  EXPECT_EQ(none.error, "No music found there");
  EXPECT_EQ(rig.apply_edits(), 0u);

  auto play = rig.call("play_files", {{"paths", {"/n/y.mp3", "/n/z.mp3"}}});
  EXPECT_EQ(play.kind, commands::Reply::Kind::Value);
  // play_files sends a PlayTracks message and not an edit, so it is taken from the channel here;
  // apply_edits would drop it.
  auto sent = rig.channel->try_receive();
  ASSERT_TRUE(sent);
  auto* tracks = std::get_if<cmd::PlayTracks>(&*sent);
  ASSERT_TRUE(tracks);
  EXPECT_EQ(tracks->tracks.size(), 2u);
  EXPECT_EQ(tracks->start, 0u);
  // Four queue_add calls and one play_files call each ran the callback once. The failed call had
  // no callback to run.
  EXPECT_EQ(handed, 5);
}

TEST(QueueCommands, EditsAndArgumentErrors) {
  Rig rig;
  // Both "a" entries have the path /m/a.mp3, so sorting puts them side by side and removing
  // duplicates leaves one.
  rig.fill({"c", "a", "b", "a"});
  EXPECT_EQ(rig.call("queue_sort", {{"by", "title"}}).kind, commands::Reply::Kind::Value);
  rig.apply_edits();
  EXPECT_EQ(rig.titles(), (std::vector<std::string>{"a", "a", "b", "c"}));
  rig.call("queue_remove_duplicates");
  rig.apply_edits();
  EXPECT_EQ(rig.titles(), (std::vector<std::string>{"a", "b", "c"}));

  // Each row breaks one argument: a negative id, a missing list, a fraction, an unknown word, or a
  // string where a boolean or a number belongs.
  struct Bad {
    std::string name;
    json args;
    std::string key;
  } bad[] = {
      {"queue_remove", {{"ids", {-1}}}, "ids"},
      {"queue_remove", json::object(), "ids"},
      {"queue_move", {{"ids", {1}}, {"to", 1.5}}, "to"},
      {"queue_sort", {{"by", "colour"}}, "by"},
      {"set_repeat", {{"repeat", "sometimes"}}, "repeat"},
      {"set_shuffle", {{"on", "yes"}}, "on"},
      {"queue_play", {{"id", "1"}}, "id"},
  };
  for (const auto& b : bad) {
    auto reply = rig.call(b.name, b.args);
    // Finding the prefix at position 0 checks only how the message starts; the reason after the
    // colon is left open.
    EXPECT_EQ(reply.error.rfind("invalid args `" + b.key + "` for command `" + b.name + "`: ", 0),
              0u)
        << reply.error;
  }
  // Refused calls leave neither an edit nor a saved setting behind.
  EXPECT_EQ(rig.apply_edits(), 0u);
  EXPECT_TRUE(rig.saved.empty());
}

// Details still waiting in the channel when the queue is emptied were read for entries that
// are gone: the clear does not wait behind them. Details for entries that stay, or that come
// after the clear, still arrive.
TEST(QueueCommands, EmptyingTheQueueDropsTheDetailsWaitingBeforeIt) {
  Rig rig;
  rig.fill({"a", "b", "c"});
  // A second engine on the rig's channel and state, so its updates queue up in order with the
  // commands' edits.
  Engine engine(EngineSender(rig.channel), rig.shared);
  auto details = [&](const std::string& name, const std::string& title) {
    engine.update_track({{"/m/" + name + ".mp3", playlist::TrackUpdate{title, "", 1.0}}});
  };
  details("a", "Kept A");
  rig.call("queue_crop", {{"ids", {1, 2}}});
  // The crop keeps entries that may still need their details, so the waiting update survives: one
  // update and one crop make two edits. Ids 1 and 2 stay, and "c" goes.
  EXPECT_EQ(rig.apply_edits(), 2u);
  EXPECT_EQ(rig.titles(), (std::vector<std::string>{"Kept A", "b"}));

  for (int i = 0; i < 300; ++i) details("b", "Moot");
  rig.call("queue_clear");
  engine.append_tracks({playlist::track_from_path("/m/d.mp3")});
  details("d", "Late D");
  // The clear, the append and the late details are left. Had the 300 waiting updates been kept,
  // this would be 303.
  EXPECT_EQ(rig.apply_edits(), 3u);
  EXPECT_EQ(rig.titles(), (std::vector<std::string>{"Late D"}));

  details("d", "Moot");
  // Playing new tracks replaces the queue, so it drops the waiting details just as a clear does.
  // It is the first message received, and nothing follows it.
  engine.send(cmd::PlayTracks{{playlist::track_from_path("/m/e.mp3")}, 0});
  auto next = rig.channel->try_receive();
  ASSERT_TRUE(next.has_value());
  EXPECT_TRUE(std::holds_alternative<cmd::PlayTracks>(*next));
  EXPECT_FALSE(rig.channel->try_receive().has_value());
}

TEST(QueueCommands, ShuffleAndRepeatAreSaved) {
  Rig rig;
  rig.fill({"a", "b"});
  EXPECT_EQ(rig.call("set_repeat", {{"repeat", "one"}}).kind, commands::Reply::Kind::Value);
  EXPECT_EQ(rig.call("set_shuffle", {{"on", true}}).kind, commands::Reply::Kind::Value);
  rig.apply_edits();
  {
    std::lock_guard lock(rig.shared->state_lock);
    EXPECT_EQ(rig.shared->state.queue.repeat, playlist::Repeat::one);
    EXPECT_TRUE(rig.shared->state.queue.shuffle);
  }
  ASSERT_EQ(rig.saved.size(), 2u);
  // Settings are stored under "repeat" and "shuffle", not under the command names, with the values
  // as they were passed.
  EXPECT_EQ(rig.saved[0], (std::pair<std::string, json>{"repeat", "one"}));
  EXPECT_EQ(rig.saved[1], (std::pair<std::string, json>{"shuffle", true}));
  // A settings failure is answered, but the queue has changed all the same.
  rig.save_result = fail("could not save settings: disk full");
  EXPECT_EQ(rig.call("set_repeat", {{"repeat", "all"}}).error,
            "could not save settings: disk full");
  EXPECT_EQ(rig.apply_edits(), 1u);
}

TEST(QueueCommands, RevealAndExport) {
  TempDir dir;
  Rig rig;
  std::vector<std::string> revealed;
  rig.services->reveal = [&](const std::string& p) {
    revealed.push_back(p);
    return Status();
  };
  {
    std::lock_guard lock(rig.shared->state_lock);
    // The file gets id 1 and the station id 2. An id that is not in the queue, such as 99, gets
    // the same answer as a station.
    rig.shared->state.queue.replace({playlist::track_from_path((dir / "Music/x.mp3").string()),
                                     playlist::track_from_url("Radio", "http://r.example/s")},
                                    0);
  }
  EXPECT_EQ(rig.call("queue_reveal", {{"id", 2}}).error, "a radio station has no file");
  EXPECT_EQ(rig.call("queue_reveal", {{"id", 99}}).error, "a radio station has no file");
  EXPECT_EQ(rig.call("queue_reveal", {{"id", 1}}).kind, commands::Reply::Kind::Value);
  EXPECT_EQ(revealed, (std::vector<std::string>{(dir / "Music/x.mp3").string()}));

  std::filesystem::create_directory(dir / "Lists");
  auto target = (dir / "Lists/q.m3u8").string();
  // Relative paths start from the folder of the exported file, so from Lists the song is
  // ../Music/x.mp3. The song itself does not have to exist.
  EXPECT_EQ(rig.call("queue_export", {{"path", target}, {"relative", true}}).kind,
            commands::Reply::Kind::Value);
  EXPECT_EQ(TempDir::read(target),
            "#EXTM3U\n#EXTINF:-1,x\n../Music/x.mp3\n#EXTINF:-1,Radio\nhttp://r.example/s\n");
  EXPECT_FALSE(std::filesystem::exists(target + ".tmp"));
  // Written in place: a second link to the file sees the new text.
  auto link = (dir / "Lists/link.m3u8").string();
  // A hard link names the same file data. Saving to a new file and renaming it over the target
  // would leave the link with the old text.
  ASSERT_EQ(::link(target.c_str(), link.c_str()), 0);
  EXPECT_EQ(rig.call("queue_export", {{"path", target}, {"relative", false}}).kind,
            commands::Reply::Kind::Value);
  EXPECT_EQ(TempDir::read(link), TempDir::read(target));
  // Equal contents alone could both be the old text. The full path appears only in the second
  // export, so this shows that the new text arrived.
  EXPECT_NE(TempDir::read(link).find((dir / "Music/x.mp3").string()), std::string::npos);
  // A regular file used as a folder makes opening the target fail.
  dir.write("file", "x");
  EXPECT_EQ(
      rig.call("queue_export", {{"path", (dir / "file/q.m3u8").string()}, {"relative", false}})
          .error,
      "could not save the playlist: Not a directory");
}

// A station whose address no server would take is left out; the others are queued.
TEST(QueueCommands, StationsWithOverlongAddressesAreSkipped) {
  Rig rig;
  // Uses the real converter and not a stub, so the length limit and its message are tested through
  // the command.
  rig.services->stations_to_tracks = durav::stations_json_to_tracks;
  // The long address has 17 + 8192 = 8209 bytes, over the limit of 8192. The last station has only
  // url_resolved, which is enough to queue it.
  json stations = {{{"name", "One"}, {"url", "http://one.example/"}},
                   {{"name", "Huge"}, {"url", "http://h.example/" + std::string(8192, 'x')}},
                   {{"name", "Two"}, {"url_resolved", "http://two.example/"}}};
  testing::internal::CaptureStderr();
  // A skipped station does not fail the command. The message counts stations from 1, so the middle
  // one is station 2.
  EXPECT_EQ(rig.call("enqueue_stations", {{"stations", stations}}).kind,
            commands::Reply::Kind::Value);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "enqueue_stations station 2: entry skipped: the address is longer than 8192 bytes\n");
  rig.apply_edits();
  EXPECT_EQ(rig.titles(), (std::vector<std::string>{"One", "Two"}));
}

}  // namespace
}  // namespace vd::audio
