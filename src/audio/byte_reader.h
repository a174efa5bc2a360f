#pragma once
// A forward-only source of bytes: station streams hand one to the decoder.

#include <cstddef>
#include <cstdint>
#include <span>

#include "util/result.h"

namespace vd::audio {

class ByteReader {
public:
  virtual ~ByteReader() = default;
  // Blocks until at least one byte is there; 0 means the stream ended normally. Called from one
  // thread at a time (the player thread).
  virtual Result<std::size_t> read(std::span<std::uint8_t> into) = 0;
  // True once read has returned 0 because the source is complete (an on-demand list played to
  // its end), as opposed to a stream that stopped and may be reconnected.
  virtual bool finished() const { return false; }
};

}  // namespace vd::audio
