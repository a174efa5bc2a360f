/*
 * Checks the equalizer at three levels: how gains move towards their target, what the filter does
 * to samples, and how settings are limited and stored as JSON. process asks its callback for the
 * target and refreshes the gains every 32 frames; filter applies the gains as they stand. Tests of
 * the filter alone therefore call refresh first until the gains have arrived.
 */
#include "audio/eq.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vd::audio {
namespace {

EqSettings with_band(std::size_t band, float db, bool on = true) {
  EqSettings eq;
  eq.on = on;
  eq.bands[band] = db;
  return eq;
}

TEST(Equalizer, FlatAndOffPassUnchanged) {
  // Both targets ask for no change, one by being flat and one by being off despite its 9 dB band.
  // The output must equal the input exactly, not nearly.
  for (const auto& target : {EqSettings{true, 0, {}}, with_band(3, 9.0f, false)}) {
    EqBank bank = eq_make_bank(44100);
    for (int i = 0; i < 2000; ++i) {
      float l = std::sin(i * 0.1f), r = std::cos(i * 0.1f);
      const float l0 = l, r0 = r;
      bank.process(l, r, [&] { return target; });
      ASSERT_EQ(l, l0);
      ASSERT_EQ(r, r0);
    }
    EXPECT_EQ(bank.preamp_factor, 1.0f);
  }
}

TEST(Equalizer, GlidesAtAQuarterDecibelPerRefresh) {
  EqBank bank = eq_make_bank(44100);
  auto up = with_band(2, 12.0f);
  int refreshes = 0;
  while (bank.gains[2] != 12.0f) {
    bank.refresh(up);
    ++refreshes;
  }
  // 12 dB in steps of 0.25 dB takes 48 refreshes.
  EXPECT_EQ(refreshes, 48);
  // Turning it off takes 48 refreshes of 32 frames back to flat.
  EqSettings off = up;
  off.on = false;
  std::uint64_t frames = 0;
  float l = 0, r = 0;
  while (bank.gains[2] != 0.0f) {
    bank.process(l, r, [&] { return off; });
    ++frames;
  }
  // The first frame already refreshes, so the 48th refresh falls on frame 47 * 32 + 1 = 1505.
  EXPECT_EQ(frames, 47u * 32 + 1);
  // A distance smaller than one step is covered at once, without overshooting.
  bank.refresh(with_band(5, 0.1f));
  EXPECT_EQ(bank.gains[5], 0.1f);
}

TEST(Equalizer, BandsNearNyquistAreSkipped) {
  EqBank bank = eq_make_bank(22050);
  // 48 refreshes bring the band to its full 12 dB, so unchanged samples show that it was skipped
  // and not merely still at zero.
  for (int i = 0; i < 48; ++i) bank.refresh(with_band(9, 12.0f));
  float l = 0.5f, r = -0.5f;
  bank.filter(l, r);
  EXPECT_EQ(l, 0.5f);
  EXPECT_EQ(r, -0.5f);
}

TEST(Equalizer, PeakGainAtTheCentre) {
  // A 1 kHz tone through +6 dB at 1 kHz comes out twice as loud.
  EqBank bank = eq_make_bank(48000);
  for (int i = 0; i < 24; ++i) bank.refresh(with_band(4, 6.0f));
  double peak = 0;
  for (int i = 0; i < 48000; ++i) {
    float l = 0.25f * std::sin(2 * M_PI * 1000 * i / 48000.0), r = l;
    bank.filter(l, r);
    // The first half second is left out, so the filter's settling does not count as the peak.
    if (i > 24000) peak = std::max(peak, std::fabs(static_cast<double>(l)));
  }
  EXPECT_NEAR(peak, 0.25 * std::pow(10.0, 6.0 / 20), 0.005);
}

TEST(Equalizer, BlocksMatchTheFrameByFrameFilter) {
  // Every count of active bands, blocks of odd sizes, gains gliding mid-block and the preamp:
  // every kernel's block filter gives the frame-by-frame scalar filter's samples exactly.
  const std::size_t sizes[] = {1, 3, 31, 32, 33, 257, 1000};
  for (const auto& kernel : eq_kernels()) {
    eq_use_kernel(kernel);
    for (std::size_t bands = 1; bands <= EQ_BANDS; ++bands) {
      EqSettings eq;
      eq.on = true;
      eq.preamp = bands % 3 ? -2.0f : 1.5f;
      // Stepping by 3 through ten bands never hits one twice, so exactly `bands` of them are
      // active. For two bands these are 2 and 5.
      for (std::size_t i = 0; i < bands; ++i)
        eq.bands[(i * 3 + bands) % EQ_BANDS] = (i % 2 ? 4.0f : -6.5f);
      EqBank block = eq_make_bank(44100);
      EqBank frame = eq_make_bank(44100);
      std::size_t k = 0;
      int t = 0;
      for (int round = 0; round < 6; ++round) {
        // Switching off after four rounds also covers the glide back to flat.
        if (round == 4) eq.on = false;
        for (std::size_t n : sizes) {
          std::vector<float> a(2 * n);
          for (std::size_t f = 0; f < n; ++f, ++t) {
            a[2 * f] = 0.6f * std::sin(t * 0.031f) + 0.2f * std::sin(t * 1.7f);
            a[2 * f + 1] = 0.5f * std::cos(t * 0.013f);
          }
          std::vector<float> b = a;
          block.process(a.data(), n, [&] { return eq; });
          for (std::size_t f = 0; f < n; ++f) {
            // Repeats by hand the refresh timing of process, whose countdown runs on across block
            // borders.
            if (frame.countdown == 0) {
              frame.refresh(eq);
              frame.countdown = EQ_REFRESH_FRAMES;
            }
            --frame.countdown;
            eq_filter_scalar(frame, &b[2 * f], 1);
          }
          for (std::size_t i = 0; i < a.size(); ++i, ++k)
            ASSERT_EQ(a[i], b[i]) << kernel << ", " << bands << " bands, block of " << n
                                  << ", sample " << i;
        }
      }
      // Equal samples are not enough: a difference in the filter memory would surface in later
      // blocks.
      EXPECT_EQ(block.memory, frame.memory) << kernel;
      EXPECT_EQ(block.gains, frame.gains) << kernel;
    }
  }
  eq_use_kernel("");
}

TEST(Equalizer, Sanitize) {
  EXPECT_EQ(eq_sanitize_gain(NAN), 0.0f);
  EXPECT_EQ(eq_sanitize_gain(INFINITY), 0.0f);
  EXPECT_EQ(eq_sanitize_gain(-30.0f), -12.0f);
  EXPECT_EQ(eq_sanitize_gain(3.5f), 3.5f);
}

TEST(Equalizer, JsonForms) {
  EqSettings eq = with_band(0, 0.7f);
  eq.preamp = 5.0f;
  EXPECT_EQ(eq_json(eq).dump(),
            R"({"on":true,"preamp":5.0,"bands":[0.7,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0]})");
  EXPECT_EQ(json::parse(eq_json(eq).dump()).get<EqSettings>(), eq);
  // The array form is read by position: on, preamp, bands. Whole numbers are accepted as gains,
  // but 1 is not accepted for on.
  EXPECT_EQ(json::parse(R"([true,5,[0.7,0,0,0,0,0,0,0,0,0]])").get<EqSettings>(), eq);
  EXPECT_THROW(json::parse(R"({"on":true,"preamp":5})").get<EqSettings>(), std::exception);
  EXPECT_THROW(
      json::parse(R"({"on":1,"preamp":5,"bands":[0,0,0,0,0,0,0,0,0,0]})").get<EqSettings>(),
      std::exception);
}

}  // namespace
}  // namespace vd::audio
