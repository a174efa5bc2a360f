// MPEG transport stream audio extraction.
#include <cstddef>
#include <cstdint>
#include <span>

#include "durav/stream/ts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto audio = vd::durav::stream::ts_extract_audio(std::span(data, size));
  // The extracted audio may be as long as the input, but a single byte more traps.
  if (audio.size() > size) __builtin_trap();
  return 0;
}
