/*
 * Feeds generated stereo signals to the sample rate converter and checks the number of frames that
 * come out, their exactness and the behaviour at both ends of a stream. Signals are interleaved
 * left and right floats, so a count of frames is doubled wherever it meets a vector's size. A
 * typical test builds a Resampler for one rate pair, passes the input to process in pieces and
 * ends with flush, which gives out the frames still waiting for later input.
 */
#include "audio/resample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace vd::audio {
namespace {

// The right channel is the left one negated, so mixing or swapping the channels changes the
// samples.
std::vector<float> sine(std::size_t frames, double freq, double rate) {
  std::vector<float> out(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    float v = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * freq * i / rate));
    out[2 * i] = v;
    out[2 * i + 1] = -v;
  }
  return out;
}

// Runs the whole signal through in chunks of `chunk` frames, then flushes.
std::vector<float> run(Resampler& r, const std::vector<float>& in, std::size_t chunk) {
  std::vector<float> out;
  // Stepping by chunk * 2 floats keeps both samples of a frame in the same call; chunk must be
  // above zero or the loop never advances.
  for (std::size_t at = 0; at < in.size(); at += chunk * 2) {
    std::size_t n = std::min(chunk * 2, in.size() - at);
    r.process(in.data() + at, n, out);
  }
  r.flush(out);
  return out;
}

TEST(Resampler, SizesMatchTheRatePair) {
  // up and down are the rates over their common divisor: 48000 / 300 = 160 and 44100 / 300 = 147.
  // Going down in rate widens half by the same ratio, 32 * 160 / 147 = 34.8, rounded up to 35. The
  // table has up rows of 2 * half values, so 147 * 70 = 10290.
  struct Case {
    std::uint32_t from, to;
    std::uint64_t up, down, half;
    std::size_t coefficients;
  } cases[] = {
      {44100, 48000, 160, 147, 32, 10240}, {48000, 44100, 147, 160, 35, 10290},
      {96000, 44100, 147, 320, 70, 20580}, {22050, 44100, 2, 1, 32, 128},
      {44100, 44100, 1, 1, 32, 0},
  };
  for (const auto& c : cases) {
    Resampler r(c.from, c.to);
    EXPECT_EQ(r.up(), c.up);
    EXPECT_EQ(r.down(), c.down);
    EXPECT_EQ(r.half(), c.half);
    EXPECT_EQ(r.coefficients().size(), c.coefficients);
  }
  Resampler r(44100, 48000);
  const auto& k = r.coefficients();
  // A row that did not sum to one would change the level of a constant input. The step of 37 picks
  // rows 0, 37, 74, 111 and 148.
  for (std::uint64_t p = 0; p < r.up(); p += 37) {
    double sum = 0;
    for (std::uint64_t i = 0; i < 64; ++i) sum += k[p * 64 + i];
    EXPECT_NEAR(sum, 1.0, 1e-5);
  }
}

TEST(Resampler, ExactOutputCountsWhateverTheChunks) {
  // expected is frames * to / from rounded up: 10 * 160 / 147 = 10.9 gives 11.
  struct Case {
    std::uint32_t from, to;
    std::size_t frames, expected;
  } cases[] = {
      {22050, 44100, 1000, 2000}, {48000, 44100, 48000, 44100}, {44100, 48000, 44100, 48000},
      {96000, 44100, 9600, 4410}, {44100, 48000, 10, 11},       {44100, 48000, 1, 2},
      {8000, 44100, 333, 1836},
  };
  for (const auto& c : cases)
    for (std::size_t chunk : {1u, 7u, 1024u, 100000u}) {
      Resampler r(c.from, c.to);
      auto out = run(r, sine(c.frames, 440, c.from), chunk);
      EXPECT_EQ(out.size(), c.expected * 2) << c.from << "->" << c.to << " chunk " << chunk;
    }
}

TEST(Resampler, ChunkingDoesNotChangeTheOutput) {
  auto in = sine(20000, 1000, 44100);
  Resampler whole(44100, 48000), bits(44100, 48000);
  auto a = run(whole, in, 20000);
  // 13 frames are fewer than the 64 a row spans, so the filter must carry its history across
  // several calls.
  auto b = run(bits, in, 13);
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << i;
}

TEST(Resampler, NoOutputUntilMoreThanHalfFrames) {
  Resampler r(44100, 48000);
  std::vector<float> out;
  // 32 is half for this rate pair; the 33rd frame is what releases the first output.
  std::vector<float> frames(32 * 2, 0.25f);
  r.process(frames, out);
  EXPECT_TRUE(out.empty());
  std::vector<float> one(2, 0.25f);
  r.process(one, out);
  EXPECT_FALSE(out.empty());
}

TEST(Resampler, HoldsDcAtBothEnds) {
  for (auto [from, to] : {std::pair{44100u, 48000u}, {48000u, 44100u}, {22050u, 44100u}}) {
    Resampler r(from, to);
    std::vector<float> in(5000 * 2);
    for (std::size_t i = 0; i < in.size(); i += 2) {
      in[i] = 0.5f;
      in[i + 1] = -0.25f;
    }
    auto out = run(r, in, 100);
    ASSERT_FALSE(out.empty());
    // The check includes the first and last frames, where the filter reaches past the signal;
    // padding with zeros there would pull the level towards 0.
    for (std::size_t i = 0; i < out.size(); i += 2) {
      ASSERT_NEAR(out[i], 0.5f, 1e-5f) << i;
      ASSERT_NEAR(out[i + 1], -0.25f, 1e-5f) << i;
    }
  }
}

TEST(Resampler, ShortSourceIsPrimedByTheFlush) {
  Resampler r(44100, 48000);
  std::vector<float> out;
  std::vector<float> in(5 * 2, 0.5f);
  r.process(in, out);
  EXPECT_TRUE(out.empty());
  r.flush(out);
  EXPECT_EQ(out.size(), 6u * 2);  // ceil(5 * 160 / 147)
  for (float v : out) EXPECT_NEAR(v, 0.5f, 1e-5f);
  Resampler empty(44100, 48000);
  std::vector<float> none;
  empty.flush(none);
  EXPECT_TRUE(none.empty());
}

TEST(Resampler, EqualRatesPassThrough) {
  Resampler r(44100, 44100);
  auto in = sine(100, 440, 44100);
  in.push_back(0.75f);  // odd last sample is passed on too
  std::vector<float> out;
  r.process(in, out);
  r.flush(out);
  EXPECT_EQ(out, in);
}

TEST(Resampler, KernelsAgreeAndTablesAreShared) {
  // Every inner-product kernel gives the same output within float rounding, across rate pairs
  // whose rows are and are not a multiple of the widest vector.
  for (auto [from, to] : {std::pair{44100u, 48000u}, {48000u, 44100u}, {96000u, 44100u}}) {
    auto in = sine(6000, 997, from);
    // Seven is odd, so the bumps fall on left and right samples in turn and the channels stop
    // mirroring each other.
    for (std::size_t i = 0; i < in.size(); i += 7) in[i] += 0.3f;
    resample_use_kernel("scalar");
    Resampler ref(from, to);
    const auto want = run(ref, in, 1000);
    for (const auto& kernel : resample_kernels()) {
      resample_use_kernel(kernel);
      Resampler r(from, to);
      EXPECT_EQ(r.coefficients(), ref.coefficients());
      EXPECT_EQ(r.coefficients().data(), ref.coefficients().data());  // one shared table
      const auto got = run(r, in, 1000);
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_NEAR(got[i], want[i], 2e-6f) << kernel << " " << from << "->" << to << " at " << i;
    }
  }
  resample_use_kernel("");
}

TEST(Resampler, KeepsASineClean) {
  auto in = sine(44100, 1000, 44100);
  Resampler r(44100, 48000);
  auto out = run(r, in, 4096);
  double err = 0;
  // Leaves out 200 frames at each end. Output frame i is compared with time i / 48000, so a delay
  // would fail here too.
  for (std::size_t i = 200; i + 200 < out.size() / 2; ++i) {
    double want = 0.5 * std::sin(2 * std::numbers::pi * 1000 * i / 48000.0);
    err = std::max(err, std::fabs(out[2 * i] - want));
  }
  EXPECT_LT(err, 1e-3);
}

TEST(Resampler, NonFiniteSamplesDoNotSpread) {
  auto in = sine(4000, 440, 44100);
  // Samples 2000 and 2001 are the left and right of frame 1000.
  in[2000] = std::numeric_limits<float>::quiet_NaN();
  in[2001] = std::numeric_limits<float>::infinity();
  Resampler r(44100, 48000);
  auto out = run(r, in, 512);
  for (float v : out) ASSERT_TRUE(std::isfinite(v));
}

TEST(Resampler, RatesFromOutsideAreChecked) {
  // 768001 is one above the highest rate accepted below; 4000000000 fits the unsigned type but
  // would be negative as a signed 32-bit number.
  for (std::uint32_t bad : {0u, 768001u, 4000000000u}) {
    auto r = make_resampler(bad, 48000);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "unsupported sample rate: " + std::to_string(bad) + " Hz");
  }
  EXPECT_TRUE(make_resampler(768000, 48000).ok());
}

}  // namespace
}  // namespace vd::audio
