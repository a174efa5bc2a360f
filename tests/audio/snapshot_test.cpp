/*
 * Checks how engine state turns into a snapshot and how that is written as JSON. Commands go
 * through rig.handle(), and source_started() plays the part of a player reporting its source.
 * Where a case needs a heard position, latency or title, it writes the shared state directly, then
 * reads the result through snapshot(), snapshot_json() or snapshot_text().
 */
#include <gtest/gtest.h>

#include "engine_rig.h"

namespace vd::audio {
namespace {

using test::EngineRig;
using test::file_track;
using test::station_track;

// Pins key order and number format as well as values: whole numbers keep their ".0", and the
// volume prints as 0.7 rather than as a float widened to 0.699999988.
TEST(Snapshot, IdleTextIsExact) {
  EngineRig rig;
  EXPECT_EQ(snapshot_text(rig.engine.snapshot()),
            R"j({"status":"stopped","source":"","title":"","detail":"","error":"","notice":"",)j"
            R"j("id":0,"index":null,"count":0,"queueVersion":0,"shuffle":false,"repeat":"off",)j"
            R"j("seconds":0.0,"duration":null,"live":false,"path":null,"stream":null,"kbps":null,)j"
            R"j("khz":0.0,"volume":0.7,"eq":{"on":false,"preamp":0.0,"bands":[0.0,0.0,0.0,0.0,)j"
            R"j(0.0,0.0,0.0,0.0,0.0,0.0]},"balance":0.0,"device":"Fake device (44100 Hz)",)j"
            R"j("underruns":0,"latencyMs":0.0})j");
  // Equal state must give equal text, since the engine events compare texts to decide whether to
  // emit.
  EXPECT_EQ(snapshot_text(rig.engine.snapshot()), snapshot_text(rig.engine.snapshot()));
}

TEST(Snapshot, Cases) {
  // Stopped keeps source, id and index but reports 0 s.
  {
    EngineRig rig;
    // The 1 selects the second track without playing it, so the snapshot already names b while its
    // status is stopped.
    rig.handle(cmd::LoadQueue{{file_track("a", 100), file_track("b", 100)}, 1});
    auto s = rig.engine.snapshot();
    EXPECT_EQ(s.status, PlayState::stopped);
    EXPECT_EQ(s.source, "Artist - b");
    EXPECT_EQ(s.index, std::optional<std::size_t>(1));
    EXPECT_EQ(s.seconds, 0.0);
    EXPECT_EQ(s.path, std::optional<std::string>("/music/b.mp3"));
  }
  // A heard position past the known length reports the length.
  {
    EngineRig rig;
    rig.handle(cmd::LoadQueue{{file_track("a", 10)}, 0});
    rig.handle(cmd::PlayId{rig.id_at(0)});
    rig.source_started(file_track("a", 10));
    // Stands in for the output callback, which publishes the generation of the source it is
    // playing next to its frame count.
    rig.shared->output->source_generation = rig.shared->generation.load();
    // 12 s of frames at 44100 Hz against a 10 s track, so the position is capped at 10.
    rig.shared->output->frames_played = 44100 * 12;
    EXPECT_EQ(rig.engine.snapshot().seconds, 10.0);
  }
  // Right after a seek the entry is still shown at the target.
  {
    EngineRig rig;
    rig.handle(cmd::LoadQueue{{file_track("a", 100)}, 0});
    rig.handle(cmd::PlayId{rig.id_at(0)});
    rig.source_started(file_track("a", 100));
    // No source_started() follows, so the status stays connecting and the 30 s come from the seek
    // target, not from frames played.
    rig.handle(cmd::Seek{30});
    auto s = rig.engine.snapshot();
    EXPECT_EQ(s.status, PlayState::connecting);
    EXPECT_EQ(s.seconds, 30.0);
    EXPECT_EQ(s.source, "Artist - a");
  }
  // Removed while playing: source kept, index null, new count.
  {
    EngineRig rig;
    rig.handle(cmd::LoadQueue{{file_track("a", 100), file_track("b", 100)}, 0});
    // Taken before the edit, because after the removal id_at(0) would name b.
    const auto a = rig.id_at(0);
    rig.handle(cmd::PlayId{a});
    rig.source_started(file_track("a", 100));
    rig.handle(cmd::EditQueue{[a](playlist::Queue& q, std::uint64_t) { q.remove({a}); }});
    auto s = rig.engine.snapshot();
    EXPECT_EQ(s.source, "Artist - a");
    EXPECT_EQ(s.index, std::nullopt);
    EXPECT_EQ(s.count, 1u);
  }
  // A station with an in-band title.
  {
    EngineRig rig;
    rig.handle(cmd::LoadQueue{{station_track("radio")}, 0});
    rig.handle(cmd::PlayId{rig.id_at(0)});
    rig.source_started(station_track("radio"));
    {
      // The timeline is shared with other threads and is written under state_lock; the scope
      // releases it before the snapshot is taken. back() needs the entry of a started source.
      std::lock_guard g(rig.shared->state_lock);
      rig.shared->state.timeline.back().title = "Song";
    }
    auto j = snapshot_json(rig.engine.snapshot());
    EXPECT_EQ(j["source"], "radio");
    EXPECT_EQ(j["title"], "Song");
    EXPECT_EQ(j["live"], true);
    EXPECT_EQ(j["stream"], "http://127.0.0.1:9/radio");
    EXPECT_TRUE(j["path"].is_null());
  }
  // Latency in milliseconds; non-finite numbers as null.
  {
    EngineRig rig;
    // Stored in microseconds and shown in milliseconds: 23220 / 1000 = 23.22.
    rig.shared->output->latency_us = 23220;
    EXPECT_EQ(snapshot_json(rig.engine.snapshot())["latencyMs"].dump(), "23.22");
    // Filled by hand to reach the writer directly; JSON has no notation for NaN or infinity, so
    // both must become null.
    EngineSnapshot s;
    s.seconds = NAN;
    s.duration = INFINITY;
    auto j = snapshot_json(s);
    EXPECT_TRUE(j["seconds"].is_null());
    EXPECT_TRUE(j["duration"].is_null());
  }
}

}  // namespace
}  // namespace vd::audio
