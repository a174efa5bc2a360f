/*
 * Drives the output callback by hand through a fake backend and checks what it writes to the
 * device buffer and to the shared controls. A Rig opens an output on the fake device; a test then
 * hands it a prefilled ring with push_output_source, and pump() runs the callback for a chosen
 * number of frames and returns the interleaved samples. Settings such as gain, balance and paused
 * go in through OutputControls, and counters such as frames_played and underruns come back the
 * same way. The OutputDevice tests cover opening, losing and reopening the device.
 */
#include "audio/output.h"

#include <gtest/gtest.h>

#include <cmath>

#include "fake_backend.h"

namespace vd::audio {
namespace {

// The loss callback captures this, so a Rig has to stay where it was built. Output is declared
// last and is therefore destroyed first, while the backend, controls, tap and lost_calls still
// exist.
struct Rig {
  std::shared_ptr<test::FakeBackend> backend = std::make_shared<test::FakeBackend>();
  std::shared_ptr<OutputControls> controls = std::make_shared<OutputControls>();
  std::shared_ptr<TapRing> tap = make_tap_ring();
  int lost_calls = 0;
  std::unique_ptr<Output> output;

  explicit Rig(std::uint16_t channels = 2, std::uint32_t rate = 44100) {
    backend->device = DeviceInfo{"Fake device", channels, rate, "f32"};
    auto opened = open_output(backend, controls, tap, [this] { ++lost_calls; });
    EXPECT_TRUE(opened.ok()) << opened.error();
    output = std::move(*opened);
    // Full gain lets the tests compare output directly with source amplitudes; those that need
    // another level set it before their first pump.
    controls->gain = 1.0f;
  }

  // A source holding `frames` frames of (l, r); its writer is kept alive when `keep` is given.
  SampleSource source(std::size_t frames, float l, float r, SampleWriter* keep = nullptr) {
    // Capacity is in samples, not frames: two per frame plus one spare frame, so 100 frames ask
    // for 202.
    auto [writer, reader] = make_sample_ring(frames * 2 + 2);
    std::vector<float> samples;
    for (std::size_t i = 0; i < frames; ++i) {
      samples.push_back(l);
      samples.push_back(r);
    }
    writer.push(samples);
    // Without keep the writer dies on return, leaving a source that can only drain. With keep the
    // ring still has a live writer, which is what makes running dry an underrun.
    if (keep) *keep = std::move(writer);
    return reader;
  }
  std::vector<float> pump(std::size_t frames) { return backend->pump(frames); }
};

TEST(OutputCallback, NothingHandedOverIsSilence) {
  Rig rig;
  auto out = rig.pump(512);
  for (float s : out) EXPECT_EQ(s, 0.0f);
  EXPECT_EQ(rig.controls->frames_played.load(), 0u);
  EXPECT_EQ(rig.controls->underruns.load(), 0u);
}

TEST(OutputCallback, FirstSourceFadesInAlongTheRamp) {
  Rig rig;
  push_output_source(*rig.output, 1, rig.source(5000, 0.5f, 0.5f));
  auto out = rig.pump(4000);
  EXPECT_EQ(rig.controls->source_generation.load(), 1u);
  EXPECT_EQ(rig.controls->frames_played.load(), 4000u);
  // The ramp closes 0.4% of the remaining distance per frame, so the first sample is 0.5 * 0.004 =
  // 0.002. After 4000 frames the remainder is 0.996^4000, about 1e-7.
  EXPECT_NEAR(out[0], 0.5f * 0.004f, 1e-6);
  EXPECT_LT(out[0], out[200]);
  EXPECT_NEAR(out[2 * 3999], 0.5f, 0.001f);
}

TEST(OutputCallback, PauseFadesOutThenHoldsThePosition) {
  Rig rig;
  rig.controls->gain = 0.49f;
  push_output_source(*rig.output, 1, rig.source(20000, 0.5f, 0.5f));
  rig.pump(8000);  // fully faded in
  rig.controls->paused = true;
  auto out = rig.pump(2000);
  // 0.49 * (1 - 0.004)^n < 0.003 after ~1,270 frames.
  std::size_t first_silent = 0;
  for (std::size_t f = 0; f < 2000; ++f) {
    if (out[2 * f] == 0.0f) {
      first_silent = f;
      break;
    }
  }
  // The ramp alone would only approach zero, so exact silence shows that it snaps to 0 below
  // 0.003. The position holds from then on, as the second pump checks.
  EXPECT_NEAR(static_cast<double>(first_silent), 1270.0, 5.0);
  const auto played = rig.controls->frames_played.load();
  rig.pump(1000);
  EXPECT_EQ(rig.controls->frames_played.load(), played);
  EXPECT_EQ(rig.controls->underruns.load(), 0u);
}

// The new source must not cut in: the old one fades first. From full gain that takes about ln(1 /
// 0.003) / 0.004, or 1450 frames, so of the 2000 pumped roughly 550 belong to the new source and
// are all that frames_played reports.
TEST(OutputCallback, SwitchWaitsForTheFadeAndRestartsTheCount) {
  Rig rig;
  SampleWriter keep;
  push_output_source(*rig.output, 1, rig.source(20000, 0.5f, 0.5f, &keep));
  rig.pump(5000);
  push_output_source(*rig.output, 2, rig.source(20000, -0.25f, -0.25f));
  auto out = rig.pump(2000);
  EXPECT_EQ(rig.controls->source_generation.load(), 2u);
  // The old source faded (positive samples shrinking), then the new one rises from near zero.
  std::size_t switched = 0;
  while (switched < 2000 && out[2 * switched] > 0.0f) ++switched;
  // Must be fatal: with no switch the index 2 * switched below would lie past the end of the
  // buffer.
  ASSERT_LT(switched, 2000u);
  EXPECT_GT(switched, 1000u);
  EXPECT_EQ(rig.controls->frames_played.load(), 2000u - switched);
  // The loop also stops on a zero, so this rules out a silent gap between the sources. The
  // expected first sample is -0.25 * 0.004 = -0.001.
  EXPECT_GT(std::fabs(out[2 * switched]), 0.0f);
  EXPECT_LT(std::fabs(out[2 * switched]), 0.003f);
}

TEST(OutputCallback, EmptyWriterlessSourceIsSilentWithoutUnderruns) {
  Rig rig;
  push_output_source(*rig.output, 1, rig.source(20000, 0.5f, 0.5f));
  rig.pump(3000);
  auto [writer, empty] = make_sample_ring(2);
  // With the writer released, an empty ring means the source has ended, not that it is late. The
  // 4000 frames leave room for the old source's fade before the empty one takes over.
  writer.release();
  push_output_source(*rig.output, 2, empty);
  auto out = rig.pump(4000);
  EXPECT_EQ(rig.controls->source_generation.load(), 2u);
  EXPECT_EQ(out[2 * 3999], 0.0f);
  EXPECT_EQ(rig.controls->underruns.load(), 0u);
}

TEST(OutputCallback, ShortSourceWithLiveWriterCountsOneUnderrunPerBuffer) {
  Rig rig;
  SampleWriter keep;
  push_output_source(*rig.output, 1, rig.source(100, 0.5f, 0.5f, &keep));
  rig.pump(512);
  rig.pump(512);
  // The first buffer gets 100 of its 512 frames and the second gets none, yet each counts once:
  // underruns are per buffer, not per frame short. After keep.release() the same empty ring no
  // longer counts.
  EXPECT_EQ(rig.controls->underruns.load(), 2u);
  EXPECT_EQ(rig.controls->frames_played.load(), 100u);
  keep.release();
  rig.pump(512);
  EXPECT_EQ(rig.controls->underruns.load(), 2u);
}

TEST(OutputCallback, ChannelLayouts) {
  struct Case {
    std::uint16_t channels;
    float balance;
    float expect0, expect1;  // steady output of samples 0 and 1 for input (0.5, 0.25)
  };
  // Balance only lowers the opposite side: at 0.5 the left becomes 0.5 * (1 - 0.5) = 0.25 and the
  // right keeps 0.25. Mono averages the pair, (0.5 + 0.25) / 2 = 0.375. With four channels the
  // extra two stay silent.
  const Case cases[] = {
      {2, 0.0f, 0.5f, 0.25f},  {2, -1.0f, 0.5f, 0.0f}, {2, 1.0f, 0.0f, 0.25f},
      {2, 0.5f, 0.25f, 0.25f}, {1, 0.0f, 0.375f, 0},   {4, 0.0f, 0.5f, 0.25f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "channels " << c.channels << " balance " << c.balance);
    Rig rig(c.channels);
    rig.controls->balance = c.balance;
    push_output_source(*rig.output, 1, rig.source(10000, 0.5f, 0.25f));
    auto out = rig.pump(8000);
    // Start of the last frame, long after the fade has settled. The stride is the device's channel
    // count, and in mono last[1] would be out of bounds, hence the check below.
    const float* last = out.data() + 7999 * c.channels;
    EXPECT_NEAR(last[0], c.expect0, 1e-4);
    if (c.channels >= 2) {
      EXPECT_NEAR(last[1], c.expect1, 1e-4);
    }
    for (std::uint16_t ch = 2; ch < c.channels; ++ch) EXPECT_EQ(last[ch], 0.0f);
  }
}

// Samples up to 0.9 pass unchanged; above that the curve bends towards 1, symmetrically for
// negative input, and huge values must not exceed it.
TEST(OutputCallback, SoftClip) {
  EXPECT_EQ(soft_clip(0.9f), 0.9f);
  EXPECT_EQ(soft_clip(-0.5f), -0.5f);
  EXPECT_NEAR(soft_clip(0.95f), 0.946f, 0.0005f);
  EXPECT_NEAR(soft_clip(2.0f), 1.0f, 1e-6);
  EXPECT_NEAR(soft_clip(-2.0f), -1.0f, 1e-6);
  EXPECT_LE(soft_clip(1e30f), 1.0f);
}

TEST(OutputCallback, NonFiniteSamplesBecomeSilence) {
  Rig rig;
  // Left is NaN and right is infinite, so both kinds go through the whole path; neither may reach
  // the device or linger in later samples.
  push_output_source(*rig.output, 1, rig.source(4000, NAN, INFINITY));
  auto out = rig.pump(4000);
  for (float s : out) EXPECT_EQ(s, 0.0f);
}

TEST(OutputCallback, LatencyFromTimingNeverNegative) {
  Rig rig;
  rig.backend->pump(64, BufferTiming{1000, 24220});
  // Latency is the second time less the first: 24220 - 1000 = 23220. In the next buffer the
  // difference would be -4000, which an unsigned field would wrap to a huge value, so it is held
  // at 0.
  EXPECT_EQ(rig.controls->latency_us.load(), 23220u);
  rig.backend->pump(64, BufferTiming{5000, 1000});
  EXPECT_EQ(rig.controls->latency_us.load(), 0u);
}

TEST(OutputCallback, BusyStateGivesASilentBufferAndChangesNothing) {
  Rig rig;
  push_output_source(*rig.output, 1, rig.source(20000, 0.5f, 0.5f));
  rig.pump(3000);
  const auto played = rig.controls->frames_played.load();
  std::vector<float> out;
  {
    // The callback runs on this same thread, so it may only try the lock; waiting for it here
    // would never end. A missed lock costs one silent buffer and leaves the position alone.
    std::lock_guard hold(rig.output->state->lock);
    out = rig.pump(256);
  }
  for (float s : out) EXPECT_EQ(s, 0.0f);
  EXPECT_EQ(rig.controls->frames_played.load(), played);
}

TEST(OutputCallback, TapCarriesTheSignalBeforeGainAndBalance) {
  Rig rig;
  rig.controls->gain = 0.25f;
  rig.controls->balance = -1.0f;
  push_output_source(*rig.output, 1, rig.source(100, 0.5f, 0.25f));
  rig.pump(100);
  float l = 0, r = 0;
  ASSERT_TRUE(rig.tap->pop(l));
  ASSERT_TRUE(rig.tap->pop(r));
  // The output's first left sample would be 0.5 * 0.25 * 0.004 and the right one 0, so exact
  // source values show that the tap is also ahead of the fade.
  EXPECT_FLOAT_EQ(l, 0.5f);
  EXPECT_FLOAT_EQ(r, 0.25f);
}

// Each step gets one stage further: no device, then a device with a refused format, then a good
// device whose stream does not start.
TEST(OutputDevice, OpenFailures) {
  auto controls = std::make_shared<OutputControls>();
  auto backend = std::make_shared<test::FakeBackend>();
  backend->device.reset();
  auto r = open_output(backend, controls, nullptr, {});
  EXPECT_EQ(r.error(), "no sound output device");
  backend->device = DeviceInfo{"x", 2, 48000, "i16"};
  r = open_output(backend, controls, nullptr, {});
  EXPECT_EQ(r.error(), "unsupported output format i16");
  backend->device = DeviceInfo{"x", 2, 48000, "f32"};
  backend->start_error = "stream refused";
  r = open_output(backend, controls, nullptr, {});
  EXPECT_EQ(r.error(), "stream refused");
}

// The lost flag latches: the second fatal error finds it set and stays quiet, and a successful
// reopen rearms it. Errors of kind other do not count as a loss.
TEST(OutputDevice, LossIsReportedOncePerLoss) {
  Rig rig;
  rig.backend->report(StreamError{"buffer hiccup", StreamErrorKind::other});
  EXPECT_EQ(rig.lost_calls, 0);
  rig.backend->report(StreamError{"device not available", StreamErrorKind::device_not_available});
  rig.backend->report(StreamError{"stream invalid", StreamErrorKind::config_invalid});
  EXPECT_EQ(rig.lost_calls, 1);
  EXPECT_TRUE(rig.output->lost->load());
  ASSERT_TRUE(reopen_output(*rig.output).ok());
  EXPECT_FALSE(rig.output->lost->load());
  rig.backend->report(StreamError{"device not available", StreamErrorKind::device_not_available});
  EXPECT_EQ(rig.lost_calls, 2);
}

TEST(OutputDevice, ReopenKeepsFilterMemoryOnlyAtTheSameRate) {
  Rig rig;
  EqSettings eq;
  eq.on = true;
  eq.bands[4] = 6.0f;
  rig.controls->store_eq(eq);
  push_output_source(*rig.output, 1, rig.source(20000, 0.5f, 0.5f));
  rig.pump(2000);
  const float gain_before = rig.output->state->bank.gains[4];
  EXPECT_EQ(gain_before, 6.0f);
  auto same = reopen_output(*rig.output);
  ASSERT_TRUE(same.ok());
  // The value tells whether the rate changed, so false here means success at the same rate, not
  // failure.
  EXPECT_FALSE(*same);
  EXPECT_EQ(rig.output->state->bank.gains[4], 6.0f);
  EXPECT_NE(rig.output->state->bank.memory[4][0], 0.0f);

  rig.backend->device = DeviceInfo{"Other device", 2, 48000, "f32"};
  auto changed = reopen_output(*rig.output);
  ASSERT_TRUE(changed.ok());
  EXPECT_TRUE(*changed);
  EXPECT_EQ(rig.output->rate, 48000u);
  EXPECT_EQ(rig.output->device_name, "Other device");
  EXPECT_EQ(rig.output->state->bank.gains[4], 0.0f);
  EXPECT_EQ(rig.output->state->bank.memory[4][0], 0.0f);
  // The source survives the reopen.
  rig.pump(100);
  // 2000 frames were played before the reopens; a restarted count would show only 100.
  EXPECT_GT(rig.controls->frames_played.load(), 2000u);
}

TEST(OutputDevice, LostFlagClearsOnlyOnceANewStreamRuns) {
  Rig rig;
  rig.backend->report(StreamError{"device not available", StreamErrorKind::device_not_available});
  struct Case {
    const char* name;
    bool device;
    std::optional<std::string> start_error;
    bool lost_after;
  };
  // The cases build on each other: the flag is set once above and not again, so the successful
  // start has to come last.
  for (const Case& c : {Case{"no device", false, std::nullopt, true},
                        Case{"a device whose stream fails", true, "device busy", true},
                        Case{"a device that starts", true, std::nullopt, false}}) {
    rig.backend->device = c.device ? std::optional(DeviceInfo{"x", 2, 44100, "f32"}) : std::nullopt;
    rig.backend->start_error = c.start_error;
    EXPECT_EQ(reopen_output(*rig.output).ok(), c.lost_after == false) << c.name;
    EXPECT_EQ(rig.output->lost->load(), c.lost_after) << c.name;
  }
}

TEST(OutputCallback, QuietFramesCountOnlyBuffersThatCarryNothing) {
  Rig rig;
  rig.pump(256);  // nothing ever handed over
  EXPECT_EQ(rig.controls->quiet_frames.load(), 256u);
  push_output_source(*rig.output, 1, rig.source(20000, 0.5f, 0.5f));
  rig.pump(256);
  EXPECT_EQ(rig.controls->quiet_frames.load(), 0u);
  rig.controls->paused = true;
  rig.pump(256);  // fading out: still sounding
  EXPECT_EQ(rig.controls->quiet_frames.load(), 0u);
  rig.pump(4000);
  rig.pump(256);
  // The 4000-frame buffer begins while the fade is still sounding, so it resets the count although
  // most of it is silent. The total is therefore 256, not 4256.
  EXPECT_EQ(rig.controls->quiet_frames.load(), 256u);
}

TEST(OutputDevice, FailedReopenKeepsTheOldStreamPlaying) {
  Rig rig;
  rig.backend->start_error = "busy";
  auto r = reopen_output(*rig.output);
  EXPECT_EQ(r.error(), "busy");
  // Guards the dereference below. A reopen that cannot start its new stream must leave the running
  // one live, unpaused and not marked lost.
  ASSERT_NE(rig.backend->live, nullptr);
  EXPECT_FALSE(rig.backend->live->paused);
  EXPECT_FALSE(rig.output->lost->load());
}

}  // namespace
}  // namespace vd::audio
