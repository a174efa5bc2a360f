#pragma once
// Rational polyphase resampler (Kaiser-windowed sinc) for interleaved stereo floats.
// One per source, owned by the player thread; not thread-safe.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "util/result.h"

namespace vd::audio {

// Rates accepted by make_resampler (Hz, inclusive).
inline constexpr std::uint32_t RESAMPLE_MIN_RATE = 1;
inline constexpr std::uint32_t RESAMPLE_MAX_RATE = 768000;

class Resampler {
public:
  // Both rates must be above 0; use make_resampler for rates from outside input.
  Resampler(std::uint32_t source_rate, std::uint32_t output_rate);

  // Consumes interleaved stereo input; appends every output frame computable so far.
  // Non-finite samples are taken as 0.
  void process(const float* input, std::size_t samples, std::vector<float>& output);
  void process(const std::vector<float>& input, std::vector<float>& output) {
    process(input.data(), input.size(), output);
  }
  // Appends the remaining output frames; call once at the end of the source.
  void flush(std::vector<float>& output);

  bool pass_through() const { return up_ == down_; }
  std::uint64_t up() const { return up_; }
  std::uint64_t down() const { return down_; }
  std::uint64_t half() const { return half_; }
  const std::vector<float>& coefficients() const;

  // The phase tables of one rate pair, shared by every resampler of that pair.
  struct Table;

private:
  void prime();
  void produce(std::vector<float>& output, std::uint64_t limit);
  void compact();

  std::uint64_t up_ = 1;
  std::uint64_t down_ = 1;
  std::uint64_t half_ = 32;
  std::shared_ptr<const Table> table_;
  std::vector<float> left_, right_;  // the history, one plane per channel
  std::int64_t offset_ = 0;
  std::uint64_t total_input_ = 0;
  std::uint64_t output_count_ = 0;
  bool primed_ = false;
};

// The inner-product kernels this machine runs ("scalar", "sse2", "avx2"), the best chosen at
// start; the tests switch between them (any other name: the best).
std::vector<std::string> resample_kernels();
void resample_use_kernel(const std::string& name);

// Fails with "unsupported sample rate: N Hz" outside RESAMPLE_MIN_RATE..RESAMPLE_MAX_RATE.
Result<std::unique_ptr<Resampler>> make_resampler(std::uint32_t source_rate,
                                                  std::uint32_t output_rate);

}  // namespace vd::audio
