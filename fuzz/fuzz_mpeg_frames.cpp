// The MPEG frame walker over arbitrary bytes: the frame headers and the length measured.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "playlist/tags_mpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size >= 4)
    (void)vd::playlist::parse_mpeg_frame_header(std::span<const std::uint8_t, 4>(data, 4));
  vd::playlist::ReadAt read = [&](std::uint64_t at, std::span<std::uint8_t> into) -> std::size_t {
    if (at >= size) return 0;
    std::size_t n = std::min<std::size_t>(into.size(), size - at);
    std::memcpy(into.data(), data + at, n);
    return n;
  };
  // From the start and from a later offset, with a budget small enough to run out.
  for (std::uint64_t first : {std::uint64_t{0}, std::uint64_t{size / 3}}) {
    for (std::uint64_t budget : {std::uint64_t{1} << 20, std::uint64_t{16} << 10}) {
      auto length = vd::playlist::measure_variable_mpeg(read, first, size, budget);
      if (length && !(length->seconds > 0)) __builtin_trap();
    }
  }
  return 0;
}
