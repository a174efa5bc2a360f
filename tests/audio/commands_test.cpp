/*
 * Runs the audio commands by name, as a window would, and checks what each one leaves behind.
 * CommandRig fills a command table and hands the engine and settings hooks to a fake app; call()
 * then finds a handler and runs it. Results are read from the reply, the engine's command channel,
 * the shared output state or the list of saved settings. The PCM tests also use pcm_subscribers()
 * and pcm_asleep(), which live outside the rig, so what they hold carries over from one rig to the
 * next.
 */
#include "audio/commands.h"

#include <gtest/gtest.h>

#include "audio/hooks.h"
#include "audio/position_watch.h"
#include "audio/tap.h"
#include "engine_rig.h"
#include "support/fake_app.h"
#include "support/fake_windows.h"

namespace vd::audio {
namespace {

// The set_setting hook captures this, so a rig must stay where it was built.
struct CommandRig {
  test::EngineRig rig;
  test::FakeApp app;
  commands::Table table;
  std::vector<std::pair<std::string, json>> saved;
  std::optional<std::string> save_error;

  CommandRig() {
    add_audio_commands(table);
    // The app gets a copy of the engine, yet commands sent through it arrive at rig.channel, where
    // the tests pick them up.
    app.states().manage(std::make_shared<Engine>(rig.engine));
    auto hooks = std::make_shared<AudioHooks>();
    hooks->set_setting = [this](const std::string& key, const json& value) -> Status {
      // A set save_error refuses the write before it is recorded, so saved lists only settings
      // that were accepted.
      if (save_error) return fail(*save_error);
      saved.emplace_back(key, value);
      return {};
    };
    hooks->get_setting = [](const std::string& key) -> std::optional<json> {
      if (key == "visualizer") return json("bars");
      return std::nullopt;
    };
    app.states().manage(hooks);
  }

  // The window argument is the label of the caller; commands that keep state per window file it
  // under that label.
  commands::Reply call(const std::string& name, json args = json::object(),
                       std::string window = "main") {
    const auto* command = table.find(name);
    EXPECT_NE(command, nullptr) << name;
    commands::Call c;
    c.name = name;
    c.args = std::move(args);
    c.window = std::move(window);
    c.app = &app;
    return commands::run_handler(command->handler, c);
  }
};

TEST(PlaybackCommands, ArgumentErrorsSendNothing) {
  struct Case {
    const char* name;
    json args;
    const char* key;
  };
  // Each case names the argument that must be blamed. 4294967296 is 2^32: cut to 32 bits it would
  // become 0 and pass for a valid skip, so the range has to be checked before narrowing.
  const Case cases[] = {
      {"skip", json::object(), "by"},
      {"skip", {{"by", 1.5}}, "by"},
      {"skip", {{"by", 4294967296LL}}, "by"},
      {"seek", {{"seconds", "10"}}, "seconds"},
      {"set_volume", {{"volume", nullptr}}, "volume"},
      {"set_balance", {{"balance", true}}, "balance"},
      {"eq_set",
       {{"eq", {{"on", true}, {"preamp", 0}, {"bands", {1, 2, 3}}}}, {"save", false}},
       "eq"},
      {"eq_set", {{"eq", {{"on", true}, {"bands", json::array()}}}, {"save", false}}, "eq"},
      {"pcm_awake", {{"awake", 1}}, "awake"},
      {"unsubscribe_pcm", {{"channel", 5}}, "channel"},
      {"subscribe_pcm", {{"channel", "__CHANNEL__:1"}, {"batch", "yes"}}, "batch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + (" " + c.args.dump()));
    // A new rig for each case keeps a command sent by one from being found by the next.
    CommandRig r;
    auto reply = r.call(c.name, c.args);
    ASSERT_EQ(reply.kind, commands::Reply::Kind::Error);
    // Finding the prefix at position 0 means the error starts with it; the detail after the colon
    // is left open.
    EXPECT_EQ(reply.error.rfind(
                  std::string("invalid args `") + c.key + "` for command `" + c.name + "`: ", 0),
              0u)
        << reply.error;
    // Arguments must be checked before anything is sent, so a refused call leaves the channel
    // empty.
    EXPECT_FALSE(r.rig.channel->try_receive().has_value());
  }
  CommandRig r;
  auto reply = r.call(
      "eq_set", {{"eq", {{"on", true}, {"preamp", 0}, {"bands", {1, 2, 3}}}}, {"save", false}});
  EXPECT_NE(reply.error.find("an array of length 10"), std::string::npos) << reply.error;
}

TEST(PlaybackCommands, SendsAndSetters) {
  CommandRig r;
  EXPECT_TRUE(r.call("skip", {{"by", -1}}).value.is_null());
  // Each receive takes the oldest command, so the checks below must follow the order of the calls.
  auto sent = r.rig.channel->try_receive();
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(std::get<cmd::Skip>(*sent).by, -1);
  // A negative position goes through unchanged as a command, and the JSON integer arrives as a
  // double.
  r.call("seek", {{"seconds", -10}});
  EXPECT_EQ(std::get<cmd::Seek>(*r.rig.channel->try_receive()).seconds, -10.0);
  for (const char* name : {"play", "pause", "stop"}) r.call(name);
  EXPECT_TRUE(std::holds_alternative<cmd::Play>(*r.rig.channel->try_receive()));
  EXPECT_TRUE(std::holds_alternative<cmd::PauseToggle>(*r.rig.channel->try_receive()));
  EXPECT_TRUE(std::holds_alternative<cmd::Stop>(*r.rig.channel->try_receive()));
  // Volume 2 is accepted and held to 1.0, not refused as a bad argument.
  r.call("set_volume", {{"volume", 2}});
  EXPECT_EQ(r.call("snapshot").value["volume"], 1.0);
  r.call("set_balance", {{"balance", 0.5}});
  EXPECT_EQ(r.call("snapshot").value["balance"], 0.5);
}

TEST(PlaybackCommands, FixedAnswers) {
  CommandRig r;
  EXPECT_EQ(r.call("next_sound_mode").value, "");
  // Comparing the dumped text pins the order of the keys as well as their values.
  EXPECT_EQ(r.call("output_route").value.dump(),
            R"({"airplay":false,"name":"","tv":false,"detail":""})");
  EXPECT_TRUE(r.call("airplay_picker").value.is_null());
  EXPECT_EQ(r.call("tv_check").value, "");
  auto tv = r.call("tv_state").value;
  EXPECT_EQ(tv.begin().key(), "now");
  EXPECT_TRUE(tv["station"].is_null());
  // This value comes from the get_setting hook, the one key for which it has an answer.
  EXPECT_EQ(tv["visualizer"], "bars");
  EXPECT_EQ(tv["now"]["status"], "stopped");
  // With no samples yet the reply is still of kind Bytes, only empty; it is not a null value.
  auto latest = r.call("pcm_latest");
  EXPECT_EQ(latest.kind, commands::Reply::Kind::Bytes);
  EXPECT_TRUE(latest.bytes.empty());
}

TEST(WatchPosition, KeepsEachWindowsGridsAndRefusesBadOnes) {
  CommandRig r;
  auto watch = std::make_shared<PositionWatch>();
  r.app.states().manage(watch);
  const auto everywhere = [](const std::string&) { return true; };
  ASSERT_EQ(r.call("watch_position", {{"grids", {{1, 0}, {0.5, 0.25}}}}).kind,
            commands::Reply::Kind::Value);
  ASSERT_EQ(r.call("watch_position", {{"grids", {{2, 0}}}}, "playlist").kind,
            commands::Reply::Kind::Value);
  // Grids of both windows are joined, those of "main" before those of "playlist".
  EXPECT_EQ(watch->shown(everywhere), (std::vector<PositionGrid>{{1, 0}, {0.5, 0.25}, {2, 0}}));
  // The first three are a zero step, a missing offset and an extra number. The last is an empty
  // list, which is valid, so the loop stops short of it.
  const json bad[] = {json::array({json::array({0, 0})}), json::array({json::array({1})}),
                      json::array({json::array({1, 0, 2})}), json(json::array())};
  for (std::size_t i = 0; i < std::size(bad) - 1; ++i)
    EXPECT_EQ(r.call("watch_position", {{"grids", bad[i]}}).error,
              "A position grid is a step of at least 0.001 s and an offset.")
        << bad[i].dump();
  json many = json::array();
  // 17 grids is one above the limit.
  for (int i = 0; i < 17; ++i) many.push_back({1, i});
  EXPECT_EQ(r.call("watch_position", {{"grids", many}}).error,
            "Too many position grids: at most 16.");
  EXPECT_EQ(watch->shown(everywhere).size(), 3u);  // refused calls change nothing
  // An empty list drops the calling window's two grids and leaves the other window's one.
  r.call("watch_position", {{"grids", bad[3]}});
  EXPECT_EQ(watch->shown(everywhere), (std::vector<PositionGrid>{{2, 0}}));
}

TEST(EqSet, AppliesAndSavesSanitized) {
  CommandRig r;
  // -30 is held to -12 and the preamp of 20 to 12. 1e39 is too big for a float, whose limit is
  // about 3.4e38, and is saved as 0. The 0.1 must be saved as 0.1, without the extra digits a
  // float shows when widened to double.
  json bands = json::array({-30, 0, 0, 0, 1e39, 0, 0, 0, 0, 0.1});
  auto reply =
      r.call("eq_set", {{"eq", {{"on", true}, {"preamp", 20}, {"bands", bands}}}, {"save", true}});
  ASSERT_EQ(reply.kind, commands::Reply::Kind::Value) << reply.error;
  ASSERT_EQ(r.saved.size(), 1u);
  EXPECT_EQ(r.saved[0].first, "eq");
  EXPECT_EQ(r.saved[0].second.dump(),
            R"({"bands":[-12.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.1],"on":true,"preamp":12.0})");
  EXPECT_EQ(r.rig.shared->output->load_eq().preamp, 12.0f);

  // The equalizer may also come as an array of on, preamp and bands. With save false it reaches
  // the output, but the saved count stays at 1.
  r.call("eq_set", {{"eq", json::array({false, 3, json::array({0, 0, 0, 0, 0, 0, 0, 0, 0, 0})})},
                    {"save", false}});
  EXPECT_EQ(r.saved.size(), 1u);
  EXPECT_FALSE(r.rig.shared->output->load_eq().on);

  r.save_error = "could not write settings.json";
  reply = r.call(
      "eq_set",
      {{"eq",
        {{"on", true}, {"preamp", 1}, {"bands", json::array({0, 0, 0, 0, 0, 0, 0, 0, 0, 0})}}},
       {"save", true}});
  EXPECT_EQ(reply.error, "could not write settings.json");
  // The new equalizer is in effect although saving failed: the error reports only the save.
  EXPECT_EQ(r.rig.shared->output->load_eq().preamp, 1.0f);
}

TEST(PcmCommands, SubscribeReplacesPerWindowAndAwakeToggles) {
  CommandRig r;
  // Clears what an earlier test may have left for this label, as the last line does for later
  // ones.
  pcm_subscribers().remove("main");
  auto first = r.app.fake_channel("main", 1);
  auto second = r.app.fake_channel("main", 2);
  // Set first so that the check below proves that subscribing wakes the tap.
  pcm_asleep() = true;
  EXPECT_TRUE(r.call("subscribe_pcm", {{"channel", "__CHANNEL__:1"}}).value.is_null());
  EXPECT_FALSE(pcm_asleep().load());
  EXPECT_FALSE(pcm_subscribers().batched("main"));
  r.call("subscribe_pcm", {{"channel", "__CHANNEL__:2"}, {"batch", true}});
  {
    // The list is read under its lock, and the block releases it before the next command runs.
    std::lock_guard g(pcm_subscribers().lock);
    ASSERT_EQ(pcm_subscribers().list.size(), 1u);
    EXPECT_EQ(pcm_subscribers().list[0].second, second);
    EXPECT_TRUE(pcm_subscribers().batched("main"));
  }
  // Ending the replaced subscription keeps the window's newer one; ending that one leaves none.
  EXPECT_TRUE(r.call("unsubscribe_pcm", {{"channel", "__CHANNEL__:1"}}).value.is_null());
  {
    std::lock_guard g(pcm_subscribers().lock);
    ASSERT_EQ(pcm_subscribers().list.size(), 1u);
  }
  r.call("unsubscribe_pcm", {{"channel", "__CHANNEL__:2"}});
  {
    std::lock_guard g(pcm_subscribers().lock);
    EXPECT_TRUE(pcm_subscribers().list.empty());
  }
  r.call("pcm_awake", {{"awake", false}});
  EXPECT_TRUE(pcm_asleep().load());
  r.call("pcm_awake", {{"awake", true}});
  EXPECT_FALSE(pcm_asleep().load());
  pcm_subscribers().remove("main");
}

// Whether the tap, with something new to send, still sends to `channel`.
bool tap_reaches(test::FakeChannel& channel, float sample) {
  // The clock lasts across calls and jumps a second each time, so a pass never repeats an earlier
  // time. Ring, history and asleep flag are new for each call; only the subscriber list is shared.
  static double now_ms = 1000.0;
  auto ring = make_tap_ring();
  PcmHistory history;
  OutputControls controls;
  std::atomic<bool> asleep{false};
  ring->push(sample);
  ring->push(-sample);
  now_ms += 1000.0;
  tap_pass(*ring, history, controls, pcm_subscribers(), asleep, now_ms);
  return !channel.take().empty();
}

TEST(PcmCommands, EveryWindowsSubscriptionEndsWithTheWindow) {
  for (const std::string label : {"library", "visualizer", "durav"}) {
    CommandRig r;
    test::FakeWindowSystem windows;
    r.app.windows = &windows;
    for (std::uint64_t id : {1, 2}) {  // the window, then a new one with its label
      auto window = windows.add(label, 0, 0, 620, 320);
      auto channel = r.app.fake_channel(label, id);
      const json args = {{"channel", "__CHANNEL__:" + std::to_string(id)}};
      for (int call = 0; call < 3; ++call) r.call("subscribe_pcm", args, label);
      // Three subscriptions from one window must add a single close listener, not one per call.
      EXPECT_EQ(window->listeners.size(), 1u) << label;
      EXPECT_TRUE(tap_reaches(*channel, 0.5f)) << label;
      ASSERT_TRUE(window->close());
      // After the close nothing may reach the channel. The second round shows that a new window
      // with the same label gets a listener of its own.
      EXPECT_FALSE(tap_reaches(*channel, -0.25f)) << label;
    }
  }
}

}  // namespace
}  // namespace vd::audio
