/*
 * Provides audio input for the player tests in two ways: running ffmpeg on a generated sine tone,
 * or writing a WAV header and samples directly. The direct writer takes its samples from a
 * formula, so a test can recompute the value of a given frame and channel and compare it exactly
 * with what was decoded.
 */
#pragma once
// Test fixtures: WAV files written byte for byte, and files encoded by the ffmpeg program.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>
#include "support/program.h"

extern char** environ;

namespace vd::test {

// ffmpeg -f lavfi sine tone into `path` (format from its extension).
inline bool make_tone(const std::string& path, double seconds, int frequency = 440,
                      int rate = 44100, int channels = 2, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"ffmpeg",
                                   "-nostdin",
                                   "-v",
                                   "error",
                                   "-y",
                                   "-f",
                                   "lavfi",
                                   "-i",
                                   "sine=frequency=" + std::to_string(frequency) +
                                       ":sample_rate=" + std::to_string(rate) +
                                       ":duration=" + std::to_string(seconds),
                                   "-ac",
                                   std::to_string(channels)};
  // Extra arguments go after the input and before the path, so ffmpeg reads them as options for
  // the output file.
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(path);
  return run_program(args);
}

// A deterministic, non-repeating 16-bit pattern: sample i of channel c.
inline std::int16_t pattern(std::size_t i, int c) {
  // The remainder lies in 0..59999, so the result stays within -30000..29999 and fits 16 bits.
  // Frame 0 gives -30000 on channel 0 and 14729 on channel 1, so swapped channels show up.
  return static_cast<std::int16_t>(((i * 7919 + static_cast<std::size_t>(c) * 104729) % 60000) -
                                   30000);
}

// 16-bit PCM WAV with `frames` frames of `pattern`.
inline void write_wav(const std::string& path, std::size_t frames, int channels = 2,
                      int rate = 44100) {
  std::ofstream out(path, std::ios::binary);
  // Integers are written in host byte order, which is the order WAV needs on a little-endian
  // machine.
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  std::uint32_t data = static_cast<std::uint32_t>(frames * channels * 2);
  out.write("RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 36 bytes of remaining header plus the samples.
  u32(36 + data);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(static_cast<std::uint16_t>(channels));
  u32(static_cast<std::uint32_t>(rate));
  u32(static_cast<std::uint32_t>(rate * channels * 2));
  u16(static_cast<std::uint16_t>(channels * 2));
  u16(16);
  out.write("data", 4);
  u32(data);
  for (std::size_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) {
      std::int16_t v = pattern(i, c);
      out.write(reinterpret_cast<const char*>(&v), 2);
    }
}

inline void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace vd::test
