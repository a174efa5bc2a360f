/*
 * Runs the engine loop one command at a time and checks the status, the players it asks for and
 * what a snapshot shows. Most tests build an EngineRig, use bring to reach a starting state, then
 * send the command under test. Two numbers carry the checks: the generation, which rises when an
 * old player must fall silent, and frames_played, from which the heard position is worked out.
 * Where a command comes from the engine handle or the backend, the test takes it off the channel
 * and hands it to the loop itself.
 */
#include <gtest/gtest.h>

#include "engine_rig.h"

namespace vd::audio {
namespace {

using test::EngineRig;
using test::file_track;
using test::station_track;

// Entries 0 to 2 are files of 200 seconds and entry 3 is a station without a set duration. The
// index values and seek limits in the tests below depend on this layout.
std::vector<playlist::Track> four_tracks() {
  return {file_track("a", 200), file_track("b", 200), file_track("c", 200), station_track("radio")};
}

// Loads the queue and brings the entry at `index` into `status`.
void bring(EngineRig& rig, PlayState status, std::size_t index) {
  // Each state is reached through the one before it: load, play, source started, pause. For
  // stopped the index is not used and the first entry stays current.
  rig.handle(cmd::LoadQueue{four_tracks(), 0});
  const auto tracks = four_tracks();
  if (status == PlayState::stopped) return;
  rig.handle(cmd::PlayId{rig.id_at(index)});
  if (status == PlayState::connecting) return;
  // The track must match the entry just played, because the timeline record takes its live flag,
  // duration and name from it.
  rig.source_started(tracks[index]);
  if (status == PlayState::playing) return;
  rig.handle(cmd::PauseToggle{});
}

// One command sent from one starting state. An empty start_seconds or output_paused means that the
// row does not check that value.
struct Row {
  const char* name;
  PlayState from;
  std::size_t index;  // 0 file, 3 station
  EngineCommand command;
  PlayState to;
  int new_players;
  std::optional<double> start_seconds;  // of the new player
  std::optional<bool> output_paused;
  std::size_t started_index = 0;  // entry the new player plays
};

TEST(EngineLoop, CommandTable) {
  // Seeks are held inside the track: -5 becomes 0, and 500 in a 200 second file becomes 199.5,
  // half a second before the end. A skip that leaves the list changes nothing: from entry 2, five
  // further would be 7 of 4. A paused file resumes with the player it has, while a station needs a
  // new one.
  const Row rows[] = {
      {"pause a playing file",
       PlayState::playing,
       0,
       cmd::PauseToggle{},
       PlayState::paused,
       0,
       {},
       true},
      {"pause a station disconnects",
       PlayState::playing,
       3,
       cmd::PauseToggle{},
       PlayState::paused,
       0,
       {},
       true},
      {"resume a paused file",
       PlayState::paused,
       0,
       cmd::PauseToggle{},
       PlayState::playing,
       0,
       {},
       false},
      {"resume a station reconnects", PlayState::paused, 3, cmd::PauseToggle{},
       PlayState::connecting, 1, 0.0, false, 3},
      {"play a paused station reconnects", PlayState::paused, 3, cmd::Play{}, PlayState::connecting,
       1, 0.0, false, 3},
      {"play a paused file", PlayState::paused, 0, cmd::Play{}, PlayState::playing, 0, {}, false},
      {"pause while connecting",
       PlayState::connecting,
       0,
       cmd::PauseToggle{},
       PlayState::connecting,
       0,
       {},
       false},
      {"play while playing", PlayState::playing, 0, cmd::Play{}, PlayState::playing, 0, {}, false},
      {"play while stopped", PlayState::stopped, 0, cmd::Play{}, PlayState::connecting, 1, 0.0,
       false, 0},
      {"seek while stopped", PlayState::stopped, 0, cmd::Seek{30}, PlayState::stopped, 0, {}, {}},
      {"seek a station", PlayState::playing, 3, cmd::Seek{30}, PlayState::playing, 0, {}, {}},
      {"seek before the start", PlayState::playing, 0, cmd::Seek{-5}, PlayState::connecting, 1, 0.0,
       false},
      {"seek past the end", PlayState::playing, 0, cmd::Seek{500}, PlayState::connecting, 1, 199.5,
       false},
      {"seek while paused", PlayState::paused, 0, cmd::Seek{30}, PlayState::connecting, 1, 30.0,
       true},
      {"stop", PlayState::playing, 0, cmd::Stop{}, PlayState::stopped, 0, {}, {}},
      {"skip while paused plays", PlayState::paused, 0, cmd::Skip{1}, PlayState::connecting, 1, 0.0,
       false, 1},
      {"skip past the end", PlayState::playing, 2, cmd::Skip{5}, PlayState::playing, 0, {}, {}},
      {"skip by three", PlayState::playing, 0, cmd::Skip{3}, PlayState::connecting, 1, 0.0, false,
       3},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh rig for each row, so that neither the queue nor the generation carries over from the
    // row before.
    EngineRig rig;
    bring(rig, row.from, row.index);
    ASSERT_EQ(rig.status(), row.from);
    // Bringing the rig into its state may already have started a player, so only the difference
    // counts.
    const auto before = rig.players.size();
    const auto generation = rig.shared->generation.load();
    rig.handle(row.command);
    EXPECT_EQ(rig.status(), row.to);
    ASSERT_EQ(rig.players.size() - before, static_cast<std::size_t>(row.new_players));
    if (row.new_players) {
      EXPECT_EQ(rig.players.back().id, rig.id_at(row.started_index));
      // The new player must carry the current generation, or its own reports would be dropped as
      // stale. The generation must also have risen, which is what cuts off the player before it.
      EXPECT_EQ(rig.players.back().generation, rig.shared->generation.load());
      EXPECT_GT(rig.shared->generation.load(), generation);
      if (row.start_seconds) {
        EXPECT_DOUBLE_EQ(rig.players.back().seconds, *row.start_seconds);
      }
    }
    if (row.output_paused) {
      EXPECT_EQ(rig.shared->output->paused.load(), *row.output_paused);
    }
  }
}

TEST(EngineLoop, PausedStationHasNoPlayerAndSeekWhilePausedStaysPaused) {
  EngineRig rig;
  bring(rig, PlayState::playing, 3);
  const auto generation = rig.shared->generation.load();
  rig.handle(cmd::PauseToggle{});
  // Pausing a station raises the generation by exactly one although no player is started: the
  // connection is given up and whatever the old player still reports is stale.
  EXPECT_EQ(rig.shared->generation.load(), generation + 1);

  EngineRig file;
  bring(file, PlayState::paused, 0);
  // The seek starts a new player and the status goes to connecting. Once that player reports its
  // source, the engine must return to paused and not begin to play.
  file.handle(cmd::Seek{30});
  file.source_started(file_track("a", 200));
  EXPECT_EQ(file.status(), PlayState::paused);
}

TEST(EngineLoop, StationThatReconnectedStillReconnectsAfterPause) {
  // After reconnects the station's record starts deep inside the player's ring.
  EngineRig rig;
  bring(rig, PlayState::stopped, 3);
  // Done by hand, not through bring, because the record has to start at frame 500000 and bring
  // would start it at 0.
  rig.handle(cmd::PlayId{rig.id_at(3)});
  rig.source_started(station_track("radio"), 500000);
  // frames_played counts for the current player only when source_generation matches the
  // generation. At frame 600000 the output is 100000 frames into the station's record, so the
  // station is what is heard, and the pause must still see it as live.
  rig.shared->output->source_generation = rig.shared->generation.load();
  rig.shared->output->frames_played = 600000;
  rig.handle(cmd::PauseToggle{});
  ASSERT_EQ(rig.status(), PlayState::paused);
  EXPECT_TRUE(rig.engine.snapshot().live);
  rig.handle(cmd::PauseToggle{});
  EXPECT_EQ(rig.status(), PlayState::connecting);
  EXPECT_EQ(rig.players.size(), 2u);
}

// Index 5 lies outside the two new tracks. The list is replaced all the same and its first entry
// is shown, but nothing plays: the status is stopped, no player is added and the raised generation
// silences the old one.
TEST(EngineLoop, PlayTracksBeyondTheListStopsTheOldPlayer) {
  EngineRig rig;
  bring(rig, PlayState::playing, 0);
  const auto generation = rig.shared->generation.load();
  rig.handle(cmd::PlayTracks{{file_track("x", 10), file_track("y", 10)}, 5});
  EXPECT_EQ(rig.status(), PlayState::stopped);
  EXPECT_GT(rig.shared->generation.load(), generation);
  EXPECT_EQ(rig.players.size(), 1u);
  auto snap = rig.engine.snapshot();
  EXPECT_EQ(snap.count, 2u);
  EXPECT_EQ(snap.source, "Artist - x");
}

TEST(EngineLoop, LoadQueueOnlyIntoAnUntouchedQueue) {
  EngineRig rig;
  // A saved index of 7 does not fit two entries, so the first becomes current. Loading does not
  // start playback.
  rig.handle(cmd::LoadQueue{{file_track("a", 1), file_track("b", 1)}, 7});
  auto snap = rig.engine.snapshot();
  EXPECT_EQ(snap.id, rig.id_at(0));
  EXPECT_EQ(snap.status, PlayState::stopped);
  // The queue already holds entries, so this load is ignored and the count stays at 2.
  rig.handle(cmd::LoadQueue{{file_track("z", 1)}, 0});
  EXPECT_EQ(rig.engine.snapshot().count, 2u);

  EngineRig empty;
  empty.handle(cmd::LoadQueue{{}, 0});
  // Id 0 stands for no current entry.
  EXPECT_EQ(empty.engine.snapshot().id, 0u);
}

TEST(EngineLoop, StaleReportsAreDropped) {
  EngineRig rig;
  bring(rig, PlayState::connecting, 0);
  const auto old_generation = rig.players.back().generation;
  // Stop raises the generation, so both reports below carry an outdated one. Neither may bring the
  // engine back to life or leave an error text in the snapshot.
  rig.handle(cmd::Stop{});
  auto [writer, reader] = make_sample_ring(8);
  rig.handle(cmd::SourceStarted{old_generation, reader});
  EXPECT_EQ(rig.status(), PlayState::stopped);
  rig.handle(cmd::SourceEnded{old_generation, std::string("late failure")});
  EXPECT_EQ(rig.status(), PlayState::stopped);
  EXPECT_EQ(rig.engine.snapshot().error, "");
}

// A message in SourceEnded leads to the error status and is shown as given; without a message the
// end is an ordinary stop. Play works from the error status too, and the old text is gone
// afterwards.
TEST(EngineLoop, SourceEndedSetsStoppedOrError) {
  EngineRig rig;
  bring(rig, PlayState::playing, 0);
  rig.handle(cmd::SourceEnded{rig.shared->generation.load(), std::string("could not play a")});
  EXPECT_EQ(rig.status(), PlayState::error);
  EXPECT_EQ(rig.engine.snapshot().error, "could not play a");
  rig.handle(cmd::Play{});
  EXPECT_EQ(rig.status(), PlayState::connecting);
  rig.handle(cmd::SourceEnded{rig.shared->generation.load(), std::nullopt});
  EXPECT_EQ(rig.status(), PlayState::stopped);
  EXPECT_EQ(rig.engine.snapshot().error, "");
}

TEST(EngineLoop, PlayAfterTheCurrentEntryWasRemovedTakesItsFollower) {
  EngineRig rig;
  bring(rig, PlayState::playing, 1);
  // Ids are read before the edit, because removing b moves c from index 2 to index 1.
  const auto b = rig.id_at(1);
  const auto c = rig.id_at(2);
  rig.engine.edit([b](playlist::Queue& q, std::uint64_t) { q.remove({b}); });
  // The edit made through the handle travels over the channel, so it takes effect only when the
  // test passes it to the loop. Dereferencing the result relies on a command waiting there.
  rig.handle(*rig.channel->try_receive());
  EXPECT_EQ(rig.players.size(), 1u);  // the heard entry plays on
  // After the stop there is no heard entry to hold on to, so Play must choose: c, which followed
  // the removed b.
  rig.handle(cmd::Stop{});
  rig.handle(cmd::Play{});
  EXPECT_EQ(rig.players.back().id, c);
}

// A player may decode past the end of one entry into the next. If that next entry is then removed,
// its audio is already in the ring, and the only way to drop it is to start the heard entry again
// from its present position. Removing an entry that has not been decoded, or the heard one, needs
// no restart.
TEST(EngineLoop, EditCheckRestartsOnlyWhenTheTakenOnEntryIsRemoved) {
  struct Case {
    const char* name;
    std::size_t remove_index;
    bool restart;
  };
  const Case cases[] = {{"taken-on follower removed", 1, true},
                        {"entry not taken on yet", 2, false},
                        {"the heard entry itself", 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineRig rig;
    bring(rig, PlayState::playing, 0);
    // The player decoded a ahead into b: b's record starts later in the ring.
    {
      std::lock_guard g(rig.shared->state_lock);
      // This locked block reads the queue directly, because id_at takes the same lock.
      TimelineEntry next;
      next.id = rig.shared->state.queue.entries()[1].id;
      // b begins at frame 8820000, 200 seconds in at 44100 Hz. With 150 seconds played below, a is
      // still the heard entry and b is only decoded ahead.
      next.start_frame = 44100 * 200;
      rig.shared->state.timeline.push_back(next);
      rig.shared->state.started_ids.push_back(next.id);
    }
    rig.shared->output->source_generation = rig.shared->generation.load();
    rig.shared->output->frames_played = 44100 * 150;
    const auto victim = rig.id_at(c.remove_index);
    const auto players = rig.players.size();
    rig.handle(cmd::EditQueue{[victim](playlist::Queue& q, std::uint64_t) { q.remove({victim}); }});
    EXPECT_EQ(rig.players.size() - players, c.restart ? 1u : 0u);
    if (c.restart) {
      // 6615000 frames at 44100 Hz are 150 seconds, so the new player continues a where it was
      // heard.
      EXPECT_NEAR(rig.players.back().seconds, 150.0, 1e-9);
      EXPECT_EQ(rig.players.back().id, rig.id_at(0));
    }
  }
}

TEST(EngineLoop, ReorderWhileStoppedMakesTheFirstEntryCurrent) {
  EngineRig rig;
  bring(rig, PlayState::stopped, 0);
  const auto a = rig.id_at(0);
  // With nothing playing, the removed current entry gives way to the entry that is now first, at
  // position 0.
  rig.handle(cmd::EditQueue{[a](playlist::Queue& q, std::uint64_t) { q.remove({a}); }});
  auto snap = rig.engine.snapshot();
  EXPECT_EQ(snap.id, rig.id_at(0));
  EXPECT_EQ(snap.seconds, 0.0);
}

TEST(EngineLoop, OutputLostRestartsOnlyOnARateChange) {
  EngineRig rig;
  bring(rig, PlayState::playing, 0);
  rig.shared->output->source_generation = rig.shared->generation.load();
  rig.shared->output->frames_played = 44100 * 20;
  // The fake device still runs at 44100 Hz, so the reopened output can go on with the samples
  // already decoded.
  rig.handle(cmd::OutputLost{});
  EXPECT_EQ(rig.players.size(), 1u);

  // At 48000 Hz the decoded samples no longer fit. The position comes from the old rate, 882000
  // frames / 44100 = 20 seconds, and the new player decodes at the new rate from there.
  rig.backend->set_device(DeviceInfo{"USB", 2, 48000, "f32"});
  rig.handle(cmd::OutputLost{});
  ASSERT_EQ(rig.players.size(), 2u);
  EXPECT_NEAR(rig.players.back().seconds, 20.0, 1e-9);
  EXPECT_EQ(rig.players.back().rate, 48000u);
  EXPECT_EQ(rig.engine.snapshot().device, "USB (48000 Hz)");
}

TEST(EngineLoop, LostOutputIsReopenedByTheNextStart) {
  EngineRig rig;
  bring(rig, PlayState::stopped, 0);
  // The device must be gone before OutputLost is handled, or the reopen would succeed at once. The
  // report puts that command on the channel through the error callback.
  rig.backend->set_device(std::nullopt);
  rig.backend->report(StreamError{"device not available", StreamErrorKind::device_not_available});
  rig.handle(*rig.channel->try_receive());  // OutputLost: the reopen fails
  EXPECT_TRUE(rig.loop.output()->lost->load());
  rig.backend->set_device(DeviceInfo{"Headset", 1, 32000, "f32"});
  // Starting an entry first reopens a lost output, so the player is created with the rate of the
  // new device, 32000.
  rig.handle(cmd::PlayId{rig.id_at(0)});
  EXPECT_FALSE(rig.loop.output()->lost->load());
  EXPECT_EQ(rig.engine.snapshot().device, "Headset (32000 Hz)");
  EXPECT_EQ(rig.players.back().rate, 32000u);
}

TEST(EngineLoop, OutputThatCannotOpenIsOpenedByTheNextStart) {
  // The rig is left unopened so that the device can be taken away before the first open.
  EngineRig rig(false);
  rig.backend->set_device(std::nullopt);
  EXPECT_FALSE(rig.loop.open());
  auto snap = rig.engine.snapshot();
  EXPECT_EQ(snap.status, PlayState::error);
  EXPECT_EQ(snap.error, "Could not open the sound output: no sound output device");
  EXPECT_EQ(snap.device, "");

  // The loop still takes commands: the saved queue loads, a play without an output says so.
  ASSERT_TRUE(rig.channel->send(cmd::LoadQueue{four_tracks(), 1}));
  rig.handle(*rig.channel->try_receive());
  EXPECT_EQ(rig.engine.snapshot().count, 4u);
  // Without an output no player may be started, as there is no rate to decode for. The request
  // ends in the same error text.
  rig.handle(cmd::Play{});
  snap = rig.engine.snapshot();
  EXPECT_TRUE(rig.players.empty());
  EXPECT_EQ(snap.status, PlayState::error);
  EXPECT_EQ(snap.error, "Could not open the sound output: no sound output device");

  rig.backend->set_device(DeviceInfo{"Speakers", 2, 48000, "f32"});
  // The same command now opens the output, clears the error and plays entry 1, the index that was
  // loaded while no device was there.
  rig.handle(cmd::Play{});
  ASSERT_EQ(rig.players.size(), 1u);
  EXPECT_EQ(rig.players.back().id, rig.id_at(1));
  EXPECT_EQ(rig.players.back().rate, 48000u);
  snap = rig.engine.snapshot();
  EXPECT_EQ(snap.status, PlayState::connecting);
  EXPECT_EQ(snap.error, "");
  EXPECT_EQ(snap.device, "Speakers (48000 Hz)");
}

TEST(EngineLoop, LostDeviceWhoseStreamCannotStartIsTriedAgain) {
  EngineRig rig;
  bring(rig, PlayState::stopped, 0);
  rig.backend->report(StreamError{"device not available", StreamErrorKind::device_not_available});
  // Here the device is still found and only starting its stream fails. The output must stay marked
  // as lost, so that each later start tries to open it again.
  rig.backend->start_error = "device busy";
  rig.handle(*rig.channel->try_receive());  // OutputLost: a device is listed, its stream fails
  EXPECT_TRUE(rig.loop.output()->lost->load());
  rig.handle(cmd::PlayId{rig.id_at(0)});
  EXPECT_TRUE(rig.players.empty());
  auto snap = rig.engine.snapshot();
  EXPECT_EQ(snap.status, PlayState::error);
  EXPECT_EQ(snap.error, "Could not open the sound output: device busy");

  rig.backend->start_error.reset();
  rig.handle(cmd::PlayId{rig.id_at(0)});
  EXPECT_EQ(rig.players.size(), 1u);
  EXPECT_FALSE(rig.loop.output()->lost->load());
  EXPECT_EQ(rig.engine.snapshot().status, PlayState::connecting);
}

// Pumps device buffers until the output has been quiet long enough to close.
void pump_quiet(EngineRig& rig) {
  // 8192 frames, about 186 ms at 44100 Hz, run through the callback in steps of 1024.
  for (int i = 0; i < 8; ++i) rig.backend->pump(1024);
}

// close_if_quiet returns true when it wants to be asked again, and false when there is nothing to
// wait for: either sound is playing or the stream is closed.
TEST(EngineLoop, QuietOutputClosesAndOpensAgainForTheNextSound) {
  EngineRig rig;
  bring(rig, PlayState::playing, 0);
  pump_quiet(rig);
  EXPECT_FALSE(rig.loop.close_if_quiet());  // playing: the stream stays
  ASSERT_NE(rig.backend->live, nullptr);

  rig.handle(cmd::PauseToggle{});
  EXPECT_TRUE(rig.loop.close_if_quiet());  // still fading: asked again later
  pump_quiet(rig);
  EXPECT_FALSE(rig.loop.close_if_quiet());
  // The fake clears live in the stream's destructor, so null shows that the stream was destroyed,
  // not just paused.
  EXPECT_EQ(rig.backend->live, nullptr);
  EXPECT_FALSE(rig.shared->output->streaming.load());

  // Resumed on the same rate: the held source plays on, no new player.
  const int starts = rig.backend->starts;
  rig.handle(cmd::PauseToggle{});
  EXPECT_EQ(rig.backend->starts, starts + 1);
  EXPECT_NE(rig.backend->live, nullptr);
  EXPECT_TRUE(rig.shared->output->streaming.load());
  EXPECT_EQ(rig.players.size(), 1u);
  EXPECT_EQ(rig.status(), PlayState::playing);

  // Paused and closed again; the default device now runs at another rate: decoded again from
  // where it was paused.
  rig.shared->output->source_generation = rig.shared->generation.load();
  // Three seconds at the old rate of 44100 Hz. The new player must start from this position
  // although the stream that played it is gone.
  rig.shared->output->frames_played = 44100 * 3;
  rig.handle(cmd::PauseToggle{});
  pump_quiet(rig);
  EXPECT_FALSE(rig.loop.close_if_quiet());
  rig.backend->set_device(DeviceInfo{"Headset", 2, 48000, "f32"});
  rig.handle(cmd::PauseToggle{});
  ASSERT_EQ(rig.players.size(), 2u);
  EXPECT_EQ(rig.players.back().rate, 48000u);
  EXPECT_NEAR(rig.players.back().seconds, 3.0, 0.05);

  // Stopped and closed; the next play opens the device first. Without one, it says so.
  rig.handle(cmd::Stop{});
  pump_quiet(rig);
  EXPECT_FALSE(rig.loop.close_if_quiet());
  EXPECT_EQ(rig.backend->live, nullptr);
  rig.backend->set_device(std::nullopt);
  // The error comes from the failed open, and the player count stays at 2. A later Play tries
  // again and adds the third.
  rig.handle(cmd::Play{});
  EXPECT_EQ(rig.players.size(), 2u);
  EXPECT_EQ(rig.engine.snapshot().error, "Could not open the sound output: no sound output device");
  rig.backend->set_device(DeviceInfo{"Headset", 2, 48000, "f32"});
  rig.handle(cmd::Play{});
  EXPECT_EQ(rig.players.size(), 3u);
  EXPECT_NE(rig.backend->live, nullptr);
}

TEST(EngineHandle, SettersClamp) {
  EngineRig rig;
  rig.engine.set_volume(1.5f);
  EXPECT_EQ(rig.engine.snapshot().volume, 1.0f);
  // The gain is the square of the volume: 1 gives 1, and 0.5 gives 0.25. The volume is limited to
  // 1 before that.
  EXPECT_EQ(rig.shared->output->gain.load(), 1.0f);
  rig.engine.set_volume(0.5f);
  EXPECT_EQ(rig.shared->output->gain.load(), 0.25f);
  rig.engine.set_balance(-3.0f);
  EXPECT_EQ(rig.engine.snapshot().balance, -1.0f);
  EqSettings eq;
  eq.on = true;
  eq.preamp = 20.0f;
  eq.bands[0] = -30.0f;
  // An infinite gain becomes 0, not the limit of 12, while finite values are limited to -12 and 12
  // dB.
  eq.bands[1] = INFINITY;
  rig.engine.set_eq(eq);
  const auto stored = rig.shared->output->load_eq();
  EXPECT_EQ(stored.preamp, 12.0f);
  EXPECT_EQ(stored.bands[0], -12.0f);
  EXPECT_EQ(stored.bands[1], 0.0f);
  EXPECT_EQ(rig.engine.snapshot().eq, stored);
}

TEST(EngineHandle, StationAddresses) {
  EngineRig rig;
  // The station's own address is left out of its list, repeated ones are kept once, and the order
  // of arrival stays.
  rig.engine.add_station_addresses("http://a", {"http://a", "http://b", "http://c"}, false);
  rig.engine.add_station_addresses("http://a", {"http://b", "http://d"}, true);
  // An empty, incomplete report must neither shorten the list nor take back the complete mark set
  // by the call before.
  rig.engine.add_station_addresses("http://a", {}, false);
  const auto& entry = rig.shared->addresses.at("http://a");
  EXPECT_EQ(entry.addresses, (std::vector<std::string>{"http://b", "http://c", "http://d"}));
  EXPECT_TRUE(entry.complete);
  rig.shared->outcomes.push_back(StationOutcome{"http://a", "", "http://b"});
  // Taking the outcomes empties the list, so each is handed out once.
  EXPECT_EQ(rig.engine.take_station_outcomes().size(), 1u);
  EXPECT_TRUE(rig.engine.take_station_outcomes().empty());
}

}  // namespace
}  // namespace vd::audio
